// The Dashboard: the game panel (cover, disc verdict, file and Browse) and
// the controller, identity, save and Transfer Pak panels, in one column below
// 820 px and two from there.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_media_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_panels.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

// Lays out the Dashboard and draws its game panel and disc verdict block. draw_dashboard looks up
// the profile's panels, picks one column or one of three two-column layouts, and calls each
// panel's draw function with just the model and theme. What a panel must know about its column
// therefore travels in three globals, set before the draw and reset after it. The game panel comes
// back through panel_game_draw, which hands this flag to draw_game_panel: true means fill a column
// of fixed height, false means fit the content.
bool g_game_fill_h = false;
// The height the body has where the Dashboard starts (0 outside it).
float g_game_given_h = 0;
// True just while the save panel is drawn in the layout for three or more visible players, whose
// right column has a fixed height. It must be lowered again straight after that draw, or the flag
// would carry over into the next frame's layout.
bool g_save_fill_h = false;

namespace {

using launcher_text::muted;
using launcher_text::tr;
using launcher_text::u32;
using launcher_text::v4;

// A null or empty media_noun falls back to "ROM", so callers can format the result without a
// check.
const char *noun(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
// Decides between the two forms of the game panel: the verdict block with its checklist, or the
// single verified line. A model without a profile gets the second.
bool verifies_discs(const LauncherModel *m) { return m->profile && m->profile->disc_verify_mode == 1; }
const LauncherColor kFailedRed = {0.945f, 0.322f, 0.322f, 1};

// The style's item spacing is added around the dummy, so the visible distance is larger than px.
void gap(float px) { ImGui::Dummy(ImVec2(0, px)); }

// The placeholder case drawn where the box art is missing.
void placeholder_case(const LauncherTheme &th, float cover_h, float width) {
    // The case is 0.72 times as wide as it is high, unless the panel is narrower: a height of 300
    // gives 216 px.
    const float w = std::min(cover_h * 0.72f, width);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + cover_h);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, u32(th.card), 6);
    dl->AddRect(a, b, u32(th.border), 6);
    const float lw = w * 0.52f, lh = lw * 1.04f;
    const ImVec2 la(a.x + (w - lw) * 0.5f, a.y + (cover_h - lh) * 0.5f), lb(la.x + lw, la.y + lh);
    dl->AddRectFilled(la, lb, u32(th.accent_dim), lw * 0.1f);
    // Three notches, each 0.12 of the label's width, with 0.12 between them and 0.2 left at both
    // ends (the last one ends at 0.68 + 0.12 = 0.80). They start slightly above the label's top
    // edge.
    for (float start : {0.2f, 0.44f, 0.68f})
        dl->AddRectFilled(ImVec2(la.x + lw * start, la.y - lh * 0.05f),
                          ImVec2(la.x + lw * (start + 0.12f), la.y + lh * 0.1f), u32(th.accent), lw * 0.03f);
    dl->AddRectFilled(ImVec2(la.x + lw * 0.16f, la.y + lh * 0.3f), ImVec2(lb.x - lw * 0.16f, lb.y - lw * 0.16f),
                      u32(th.panel), lw * 0.04f);
    // Draw list calls do not move the layout cursor, so this dummy claims the space; without it
    // the next item would be drawn over the case.
    ImGui::Dummy(ImVec2(w, cover_h));
}

// Scales the box art to cover_h and keeps its aspect ratio; art that comes out wider than the
// panel is shrunk in both directions. A 1000x500 picture at cover_h 300 would be 600 wide, so in a
// 300 px panel it becomes 300x150. The space claimed is the final size, which can therefore be
// lower than cover_h.
void draw_cover(const LauncherTheme &th, float cover_h, float width) {
    if (!g_boxart.id) {
        placeholder_case(th, cover_h, width);
        return;
    }
    float w = float(g_boxart.width) * cover_h / float(std::max(1, g_boxart.height)), h = cover_h;
    if (w > width) {
        h *= width / w;
        w = width;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - w) * 0.5f);
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + w, a.y + h);
    ImGui::GetWindowDrawList()->AddImageRounded(lg_texture(g_boxart.id), a, b, ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, 4);
    ImGui::GetWindowDrawList()->AddRect(a, b, u32(th.border), 4);
    ImGui::Dummy(ImVec2(w, h));
}

void meta_row(const LauncherTheme &th, const char *key, const char *value) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    muted(th, key);
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value);
}

// The button and the picker's title carry a disc number just when the game has several discs and
// one is selected. The number is the index plus one, so index 1 of 3 reads as 2; 0 stands for no
// number.
void browse_button(LauncherModel *m, float width) {
    char label[96], title[96];
    const int disc = m->disc_count > 1 && m->disc_selected >= 0 ? m->disc_selected + 1 : 0;
    if (disc) {
        std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), noun(m), disc);
        // The translated text is itself the format string, so a translation must keep %s and then
        // %d in this order.
        std::snprintf(title, sizeof title, tr("Select %s %d"), noun(m), disc);
    } else {
        std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), noun(m));
        std::snprintf(title, sizeof title, tr("Select %s"), noun(m));
    }
    if (ImGui::Button(label, ImVec2(width, 34))) {
        // Without a profile the picker is opened with no patterns, a count of 0 and no filter.
        const SystemProfile *p = m->profile;
        request_file_picker(m, kPickerGame, title, p ? p->file_patterns : nullptr, p ? p->file_pattern_count : 0,
                            p ? p->file_filter : nullptr, false);
    }
}

void draw_game_panel(LauncherModel *m, const LauncherTheme &th, bool fill) {
    // A column sized to its content has no height of its own to give: the
    // panel is given what the body had where the column starts.
    const float outer_avail = g_game_given_h > 0 ? g_game_given_h : ImGui::GetContentRegionAvail().y;
    const bool open = fill ? ImGui::BeginChild("game", ImVec2(0, 0), true) : lg_begin_child_auto("game", 0, true);
    if (open) {
        const float width = ImGui::GetContentRegionAvail().x;
        // Height kept free below the cover for the verdict or status line, file table and Browse
        // button; each optional feature adds its share. A plain ROM game with a battery save
        // reserves 198 + 96 = 294 px. Whoever adds a block to this panel has to raise the sum, or
        // the panel outgrows the height it was given.
        float reserve = verifies_discs(m) ? 318.0f : 198.0f;
        reserve += m->disc_count > 1 ? 62.0f : 0.0f;
        reserve += m->has_battery_save ? 96.0f : 0.0f;
        reserve += m->password_text_path ? 96.0f : 0.0f;
        reserve += m->msu1_patch_offer ? 198.0f : 0.0f;
        // Inside the panel: what it was given less its own padding.
        const float avail =
            fill ? ImGui::GetContentRegionAvail().y : outer_avail - 2 * ImGui::GetStyle().WindowPadding.y;
        // With 600 px available and 294 reserved the cover gets 306. The lower bound wins in a
        // short window, so the panel may then become taller than the space it was given.
        const float cover_h = std::clamp(avail - reserve, 248.0f, 368.0f);
        draw_cover(th, cover_h, width);
        gap(10);
        if (verifies_discs(m)) {
            draw_verdict_block(m, th, width);
            gap(10);
            if (ImGui::BeginTable("meta", 2)) {
                ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
                ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
                meta_row(th, tr("File"), m->rom_selected ? m->rom_display_name : "--");
                ImGui::EndTable();
            }
        } else {
            char line[96];
            // A missing file is tested before the checksum flag, so a leftover rom_crc_ok cannot
            // show as verified when nothing is selected.
            const bool ok = m->rom_selected && m->rom_crc_ok;
            std::snprintf(line, sizeof line,
                          tr(!m->rom_selected ? "No %s loaded"
                             : ok             ? "%s verified"
                                              : "%s not recognized"),
                          noun(m));
            // The row is centred as a whole: one text line height for the mark, the 6 px passed to
            // SameLine, and the text.
            const float w = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(line).x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
            state_mark(ok, th);
            ImGui::SameLine(0, 6);
            ImGui::PushStyleColor(ImGuiCol_Text, v4(ok ? th.ok : th.warn));
            ImGui::TextUnformatted(line);
            ImGui::PopStyleColor();
            if (ImGui::BeginTable("meta", 2)) {
                ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
                ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
                if (m->region_label && m->region_label[0]) meta_row(th, tr("Region"), m->region_label);
                meta_row(th, tr("File"), m->rom_selected ? m->rom_display_name : "--");
                ImGui::EndTable();
            }
        }
        gap(12);
        browse_button(m, width);
        if (m->msu1_patch_offer) {
            gap(10);
            // Two colours are pushed here and two popped after the block. They have to stay pushed
            // until the child is ended, and the pop stands outside the test so that it also runs
            // when the child reports itself closed.
            ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th.card));
            ImGui::PushStyleColor(ImGuiCol_Border, v4(th.warn));
            if (lg_begin_child_auto("msu1_patch_block", 0, true)) {
                ImGui::TextUnformatted(tr("MSU-1 patch available"));
                ImGui::TextWrapped("%s", m->msu1_help && m->msu1_help[0]
                                             ? m->msu1_help
                                             : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM "
                                                  "(the original is never modified)?"));
                if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
                if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
            }
            lg_end_child_auto();
            ImGui::PopStyleColor(2);
        }
        if (m->has_battery_save || m->password_text_path) {
            gap(8);
            ImGui::Separator();
            gap(6);
        }
    }
    // Dear ImGui wants a child ended even if its begin returned false, so this stands outside the
    // test on open. The kind of end must match the kind of begin chosen by fill.
    if (fill)
        ImGui::EndChild();
    else
        lg_end_child_auto();
}

// The panels found for this frame. A null pointer means the panel is left out: draw_panel skips
// it, and draw_dashboard chooses its layout by whether save and tpak are set.
struct Composed {
    const LauncherPanel *game, *controller, *save, *tpak, *identity;
};

void draw_panel(LauncherModel *m, const LauncherTheme &th, const LauncherPanel *p) {
    if (p) p->draw(m, th);
}

}  // namespace

void panel_game_draw(LauncherModel *m, const LauncherTheme &th) { draw_game_panel(m, th, g_game_fill_h); }

// Draws the centred verdict title, the disc combo for games with several discs, and the checklist.
// Status 1 is verified, 2 verified with warnings and 3 failed; another value with a file selected
// reads as not recognized. Without a file the status is ignored and the title stays "No disc
// selected".
void draw_verdict_block(LauncherModel *m, const LauncherTheme &th, float width) {
    const int status = m->disc_verify.status;
    const bool file = m->rom_selected;
    const char *title = tr("No disc selected");
    const LauncherTexture *icon = &g_verdict_none;
    LauncherColor colour = th.text_muted;
    if (file && status == 1)
        title = tr("Disc verified"), icon = &g_verdict_ok, colour = th.ok;
    else if (file && status == 2)
        title = tr("Disc verified (warnings)"), icon = &g_verdict_warn, colour = th.warn;
    else if (file && status == 3)
        title = tr("Disc verification failed"), icon = &g_verdict_bad, colour = kFailedRed;
    else if (file)
        title = tr("Disc not recognized"), colour = th.warn;
    const float h = ImGui::GetTextLineHeight() * 1.35f;
    // The icon is 1.35 text lines high and keeps its aspect ratio; with no texture a square of
    // that height is assumed. A missing texture is replaced by the state mark, or by blank space
    // when no file is selected.
    const float w = icon->id ? h * float(icon->width) / float(std::max(1, icon->height)) : h;
    const float total = w + 6 + ImGui::CalcTextSize(title).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - total) * 0.5f));
    if (icon->id)
        ImGui::Image(lg_texture(icon->id), ImVec2(w, h));
    else if (file)
        state_mark(status == 1, th);
    else
        ImGui::Dummy(ImVec2(w, h));
    ImGui::SameLine(0, 6);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
    gap(8);
    if (m->disc_count > 1) {
        muted(th, tr("Disc Selection"));
        gap(4);
        ImGui::SetNextItemWidth(width);
        if (ImGui::BeginCombo("##disc_selection", launcher_model_disc_label(m, m->disc_selected))) {
            for (int i = 0; i < m->disc_count; i++) {
                // Two discs may have the same label, and Dear ImGui identifies a selectable by its
                // label, so the index is pushed to keep the ids apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == m->disc_selected))
                    launcher_model_select_disc(m, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        gap(10);
    }
    // EndTable may be called only after BeginTable returned true. Leaving here also skips the
    // netplay message under the table.
    if (!ImGui::BeginTable("verdict_checklist", 3)) return;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("mark", ImGuiTableColumnFlags_WidthFixed, 28);
    const TovrelLauncherCDiscVerify &v = m->disc_verify;
    // The mark column stays empty while no file is selected, whatever mark says; the callers blank
    // the value with a dash in the same case.
    auto row = [&](const char *label, const char *value, bool mark) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        muted(th, label);
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(value);
        ImGui::TableSetColumnIndex(2);
        if (file) state_mark(mark, th);
    };
    const char *dash = "\u2014";
    row(tr("Serial"), file && v.serial[0] ? v.serial : dash, v.serial[0] != 0);
    row(tr("Region"), file && v.region[0] ? v.region : dash, v.region[0] != 0);
    row(tr("ISO header"), !file ? dash : v.header_readable ? "OK" : "Mismatch", v.header_readable != 0);
    if (file && m->netplay_available) {
        char tracks[16];
        std::snprintf(tracks, sizeof tracks, "%d", v.track_count);
        // The row also appears when the count is 0 but there is a message; it then shows a dash,
        // with the mark still taken from netplay_ok.
        if (v.track_count > 0 || v.message[0]) row(tr("Tracks"), v.track_count > 0 ? tracks : dash, v.netplay_ok != 0);
    }
    ImGui::EndTable();
    if (m->netplay_available && file && !v.netplay_ok && v.message[0]) {
        gap(4);
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
        // The wrap position is an x inside the window rather than a width, hence the cursor
        // position is added.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextUnformatted(v.message);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

// Measures the body height before a column is opened, since a column fitted to its content cannot
// supply it, and clears it at both exits. Below 820 px the panels are stacked. Above that the
// layout depends on the save panel first, then on the Transfer Pak panel.
void draw_dashboard(LauncherModel *m, const LauncherTheme &th, float window_width) {
    const char *const *list = m->profile ? m->profile->dashboard_panels : nullptr;
    const Composed c = {find_composed(list, "game", m), find_composed(list, "controller", m),
                        find_composed(list, "save", m), find_composed(list, "tpak", m),
                        find_composed(list, "identity", m)};
    const float g = th.space_md;
    g_game_fill_h = false;
    g_game_given_h = ImGui::GetContentRegionAvail().y;
    if (window_width < 820) {
        bool any = false;
        for (const LauncherPanel *p : {c.game, c.controller, c.identity, c.save, c.tpak}) {
            if (!p) continue;
            // The gap goes in front of each panel but the first one present, so absent panels
            // leave no double spacing.
            if (any) gap(g);
            any = true;
            draw_panel(m, th, p);
        }
        g_game_given_h = 0;
        return;
    }
    const ImVec4 clear(0, 0, 0, 0);
    // Keeps the column containers transparent. The colour stays pushed while the panels draw, so a
    // child inside them that needs its own background must push one, as the MSU-1 block does.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, clear);
    if (c.save) {
        if (c.game) {
            lg_begin_child_auto("dash_l", 400, false);
            draw_panel(m, th, c.game);
            lg_end_child_auto();
            ImGui::SameLine(0, g);
        }
        if (launcher_model_visible_player_count(m) < 3) {
            lg_begin_child_auto("dash_r", 0, false);
            draw_panel(m, th, c.controller);
            if (c.identity) {
                gap(g);
                draw_panel(m, th, c.identity);
            }
            gap(g);
            draw_panel(m, th, c.save);
            lg_end_child_auto();
        } else {
            ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y)), false,
                              ImGuiWindowFlags_NoScrollbar);
            // About 300 px are held back for the identity and save panels and the controller cards
            // scroll in the rest: 700 px of height with a gap of 12 leaves 388. The floors of 80
            // and 100 keep both heights positive in a very low window.
            const float ctrl_h = std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - g);
            ImGui::BeginChild("dash_ctrl", ImVec2(0, ctrl_h), false);
            draw_panel(m, th, c.controller);
            ImGui::EndChild();
            draw_panel(m, th, c.identity);
            gap(g);
            g_save_fill_h = true;
            draw_panel(m, th, c.save);
            g_save_fill_h = false;
            ImGui::EndChild();
        }
        if (c.tpak) {
            // SameLine put both columns on one line, so this panel starts below the taller of them
            // and spans the full width.
            gap(g);
            draw_panel(m, th, c.tpak);
        }
    } else if (!c.tpak) {
        if (c.game) {
            // With neither save nor Transfer Pak panel nothing has to fit below, so both columns
            // take the whole remaining height (a height of 0) and the game panel is told to fill
            // its own.
            ImGui::BeginChild("dash_l", ImVec2(400, 0), false);
            g_game_fill_h = true;
            draw_panel(m, th, c.game);
            g_game_fill_h = false;
            ImGui::EndChild();
            ImGui::SameLine(0, g);
        }
        ImGui::BeginChild("dash_r", ImVec2(0, 0), false);
        draw_panel(m, th, c.controller);
        draw_panel(m, th, c.identity);
        ImGui::EndChild();
    } else {
        if (c.game) {
            // With a Transfer Pak panel but no save panel both columns fit their content, because
            // the panel drawn under them needs the remaining height.
            lg_begin_child_auto("dash_l", 400, false);
            draw_panel(m, th, c.game);
            lg_end_child_auto();
            ImGui::SameLine(0, g);
        }
        lg_begin_child_auto("dash_r", 0, false);
        draw_panel(m, th, c.controller);
        draw_panel(m, th, c.identity);
        lg_end_child_auto();
        gap(g);
        draw_panel(m, th, c.tpak);
    }
    ImGui::PopStyleColor();
    g_game_given_h = 0;
}
