/*
 * Draws the launcher's full-window interface once per frame: backdrop, header, one scrolling body,
 * footer and then the modals. The model's `view` number is the hub: the header offers buttons that
 * change it and draw_body picks the page from it. Panels and pages keep their state in the model,
 * apart from the last view shown, which draw_ui remembers to reset the scroll. The heading and the
 * check or cross mark are drawn by hand through ImGui's draw lists, so each reserves its own
 * layout space afterwards.
 */
#include "launcher/views/launcher_views.h"
#include "launcher/model/launcher_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_media_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_panels.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"

namespace {

using launcher_text::tr;
using launcher_text::u32;
using launcher_text::v4;

// Two gradients meet at 42% of the height, where the band colour is strongest. They go to the
// background list, behind all windows, and show only because draw_ui makes its window transparent.
void draw_backdrop(const LauncherTheme &th) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImDrawList *bg = ImGui::GetBackgroundDrawList();
    const ImVec2 a = vp->Pos, b = ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    const float split = a.y + vp->Size.y * 0.42f;
    bg->AddRectFilledMultiColor(a, ImVec2(b.x, split), u32(th.bg), u32(th.bg), u32(th.bg_band), u32(th.bg_band));
    bg->AddRectFilledMultiColor(ImVec2(a.x, split), b, u32(th.bg_band), u32(th.bg_band), u32(th.bg), u32(th.bg));
    // An accent glow that fades from 10% to nothing over the top 90 px.
    const ImU32 glow = u32(th.accent, 0.10f), clear = u32(th.accent, 0.0f);
    bg->AddRectFilledMultiColor(a, ImVec2(b.x, a.y + 90), glow, glow, clear, clear);
    if (th.scanlines) {
        // The foreground list lies over every window, so the lines also cross the modals: 1 px
        // drawn, 2 px left free.
        ImDrawList *fg = ImGui::GetForegroundDrawList();
        for (float y = a.y; y < b.y; y += 3) fg->AddRectFilled(ImVec2(a.x, y), ImVec2(b.x, y + 1), u32(th.scanline));
    }
}

struct HeaderButton {
    const char *label;
    int view;
};

// Places its parts by explicit cursor moves: image and title at the left, buttons counted back
// from the right edge. The cursor has to end below the taller side, or the rule would run through
// the header.
void draw_header(LauncherModel *m) {
    const float top = ImGui::GetCursorPosY();
    const float line = ImGui::GetTextLineHeight();
    const float title_block = line * 1.55f + line + ImGui::GetStyle().ItemSpacing.y;
    if (g_brand.id) {
        const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
        const float box_w = named ? 130.0f : 44.0f, box_h = named ? 32.0f : 33.0f;
        // The smaller ratio fits the image into the box without distortion: 260x32 in a box of
        // 130x32 gives 0.5, so 130x16.
        const float scale = std::min(box_w / float(g_brand.width), box_h / float(g_brand.height));
        const ImVec2 size(float(g_brand.width) * scale, float(g_brand.height) * scale);
        ImGui::SetCursorPosY(top + std::max(0.0f, (title_block - size.y) * 0.5f));
        ImGui::Image(lg_texture(g_brand.id), size);
        ImGui::SameLine(0, 12);
        // Centring the image moved the cursor down; going back to `top` starts the title at the
        // same height with or without an image.
        ImGui::SetCursorPosY(top);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    // The scale belongs to the window and would enlarge all later text if it were not reset.
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit_centered(g_wordmark, 240, 20, 240);
    }
    ImGui::EndGroup();
    // Saved now because the buttons move the cursor back up.
    const float header_bottom = ImGui::GetCursorPosY();

    HeaderButton buttons[4];
    int n = 0;
    if (m->view == 0) {
        buttons[n++] = {"Settings", 1};
        if (m->mods) buttons[n++] = {"Mods", 4};
        if (m->assist_count > 0) buttons[n++] = {"Assist Tools", 5};
    } else {
        buttons[n++] = {"< Back", 0};
    }
    const bool name_button = m->view == 3 && m->netplay_available;
    // Buttons are 110 wide with gaps of 6, so three take 342. The name button adds 176, its 170
    // plus one gap.
    const float row_w = float(n) * 110 + float(n - 1) * 6 + (name_button ? 176.0f : 0.0f);
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPos(ImVec2(right - row_w, top + 6));
    if (name_button) {
        const char *name = m->settings.player_name[0] ? m->settings.player_name : tr("Set player name");
        // The name is drawn as text: "##" in it must not cut it or change the id.
        if (ImGui::Button("##player_name", ImVec2(170, 34))) {
            // The prompt gets a copy to work on; the stored name is not changed here.
            launcher_copy_text(m->lobby_player_name, m->settings.player_name);
            m->name_prompt_open = true;
        }
        // These refer to the last item drawn, so they must be read before another widget follows.
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const ImVec2 size = ImGui::CalcTextSize(name);
        ImGui::GetWindowDrawList()->PushClipRect(a, b, true);
        // Centred, but starting at least 6 px inside: a 200 px name on the 170 px button would
        // begin 15 px left of it, so it starts at 6 and the clip rectangle cuts its end.
        ImGui::GetWindowDrawList()->AddText(
            ImVec2(std::max(a.x + 6, (a.x + b.x - size.x) * 0.5f), (a.y + b.y - size.y) * 0.5f),
            ImGui::GetColorU32(ImGuiCol_Text), name);
        ImGui::GetWindowDrawList()->PopClipRect();
        ImGui::SameLine(0, 6);
    }
    for (int i = 0; i < n; i++) {
        if (i) ImGui::SameLine(0, 6);
        if (ImGui::Button(tr(buttons[i].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[i].view);
    }
    // 6 + 34 is the lower edge of the button row; a title with a wordmark may reach further down.
    ImGui::SetCursorPosY(std::max(header_bottom, top + 6 + 34 + ImGui::GetStyle().ItemSpacing.y));
}

void draw_header_rule(const LauncherTheme &th) {
    // ImGui adds one item spacing after this filler, so the gap comes to 8 px in total.
    ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Three rounded boxes under the left half, from 6 px wider at 1/60 opacity to 2 px wider at
    // 3/60; they overlap, so the glow grows stronger towards the line.
    for (int i = 0; i < 3; i++) {
        const float grow = float(6 - 2 * i);
        dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(p.x + w * 0.5f + grow, p.y + 2 + grow),
                          u32(th.link, float(i + 1) / 60.0f), grow);
    }
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u32(th.link, 0.9f), u32(th.link, 0.15f),
                                u32(th.link, 0.15f), u32(th.link, 0.9f));
    ImGui::Dummy(ImVec2(w, 2));
    // Two spacings are taken off, one added after the line and one after this filler, which leaves
    // 12 px.
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y * 2));
}

void draw_rom_patch(LauncherModel *m, const LauncherTheme &th) {
    ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true);
    eyebrow_tracked(tr("ROM PATCH"));
    // A copy for the check box only; the change itself is left to the model's toggle function.
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(m);
    // Leaves 171 px at the right: Browse 95, a gap of 6 and Clear 70.
    ImGui::SameLine(ImGui::GetContentRegionMax().x - 95 - 70 - 6);
    if (ImGui::Button(tr("Browse..."), ImVec2(95, 28))) {
        // Static, so the pointers outlive this call. The callback captures nothing and is handed
        // the model, so it holds no reference to this frame's locals.
        static const char *const kPatterns[] = {"*.ips", "*.ips32", "*.bps"};
        request_path_picker(
            m, kPickOpenFile, tr("Select ROM patch"), kPatterns, 3, tr("ROM patches"),
            [](LauncherModel *mm, const std::string &path) { launcher_model_set_rom_patch(mm, path.c_str()); });
    }
    ImGui::SameLine(0, 6);
    // Read once, because Clear may change the path between BeginDisabled and EndDisabled, and the
    // two must stay paired.
    const bool has_patch = m->settings.rom_patch_path[0] != 0;
    if (!has_patch) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    if (!has_patch) ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(has_patch ? m->settings.rom_patch_path : tr("No patch selected"));
    ImGui::PopStyleColor();
    if (has_patch) lg_tooltip_delayed(m->settings.rom_patch_path);
    if (m->rom_patch_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
        ImGui::TextWrapped("%s", m->rom_patch_status);
        ImGui::PopStyleColor();
    }
    ImGui::EndChild();
}

// The ROM patch box does not depend on a mod provider; everything below it does and is left out
// when there is none.
void draw_mods_view(LauncherModel *m, const LauncherTheme &th) {
    if (m->rom_patch_offered) draw_rom_patch(m, th);
    const TovrelLauncherCModProvider *mods = m->mods;
    if (!mods) return;
    ImGui::Dummy(ImVec2(0, 8));
    draw_mod_load_failures(m, th);
    if (mod_feature_mode(mods)) {
        // RadioButton works on an int while the model keeps a byte, hence the copy and the write
        // back.
        int page = m->mod_show_packages ? 1 : 0;
        ImGui::RadioButton(tr("Features"), &page, 0);
        ImGui::SameLine();
        ImGui::RadioButton(tr("Installed packages"), &page, 1);
        m->mod_show_packages = uint8_t(page);
    } else {
        // Without feature mode there is only the package list; setting the flag also overrides a
        // page chosen earlier.
        m->mod_show_packages = 1;
    }
    if (m->mod_show_packages)
        draw_mod_packages(m, th);
    else
        draw_mod_features(m, th);
}

// The case numbers are the same ones draw_header gives its buttons. An unknown view leaves the
// body empty, as does view 2 when the lookup finds no panel.
void draw_body(LauncherModel *m, const LauncherTheme &th, float window_width) {
    switch (m->view) {
        case 0: draw_dashboard(m, th, window_width); break;
        case 1: draw_settings(m, th); break;
        case 2:
            if (const LauncherPanel *p =
                    find_composed(m->profile ? m->profile->controller_panels : nullptr, "controller_config", m))
                p->draw(m, th);
            break;
        case 3: draw_netplay(m, th); break;
        case 4: draw_mods_view(m, th); break;
        case 5: draw_assist_tools(m, th); break;
        case 6: draw_credits(m, th); break;
        default: break;
    }
}

}  // namespace

// Returns the key itself, so the result lives only as long as the caller's string; null becomes an
// empty text.
const char *launcher_i18n_text(const char *key) { return key ? key : ""; }
const char *launcher_i18n_language() { return "en"; }

// Places each character separately to get wider letter spacing, beside a 3 px bar. Drawing this
// way does not move ImGui's cursor, so the Dummy at the end claims the space.
void eyebrow_tracked(const char *label) {
    // Falls back to a fixed blue while no theme is set.
    const LauncherColor c = g_th ? g_th->link : LauncherColor{0.18f, 0.49f, 1, 1};
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + h * 0.12f), ImVec2(p.x + 3, p.y + h * 0.9f), u32(c), 1.5f);
    float x = p.x + 10;
    char glyph[8];
    for (const char *s = label ? label : ""; *s;) {
        // One UTF-8 character at a time.
        int n = 1;
        const unsigned char lead = static_cast<unsigned char>(*s);
        // The lead byte gives the length: 0xE2 starts a three-byte character, and anything below
        // 0xC0 is taken as one byte.
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        for (int i = 0; i < n && s[i]; i++) glyph[i] = s[i], glyph[i + 1] = 0;
        // Counted again because the text may end inside a character: if 0xE2 is the last byte, n
        // drops from 3 to 1 and `s` stops at the terminator instead of jumping over it.
        n = int(std::strlen(glyph));
        dl->AddText(ImVec2(x, p.y), u32(c), glyph);
        x += ImGui::CalcTextSize(glyph).x + 2.2f;
        s += n;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme &th) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetTextLineHeight();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Maps fractions of the line height to the screen, so the mark grows with the font.
    auto at = [&](float x, float y) { return ImVec2(p.x + x * h, p.y + y * h); };
    if (ok) {
        const ImVec2 pts[3] = {at(0.16f, 0.5f), at(0.4f, 0.76f), at(0.84f, 0.24f)};
        dl->AddPolyline(pts, 3, u32(th.ok), 0, 2.0f);
    } else {
        dl->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), u32(th.warn), 2.0f);
        dl->AddLine(at(0.22f, 0.74f), at(0.78f, 0.26f), u32(th.warn), 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void draw_ui(LauncherModel *m, const LauncherTheme &th, float window_width) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already taken these values; popping them now keeps them from reaching the child
    // windows and modals.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    draw_backdrop(th);
    draw_header(m);
    draw_header_rule(th);
    // Keeps 92 px for the footer but gives the body at least 80: 600 px left makes 508, and 150 px
    // left makes 80.
    const float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Every view shares the one body: a view opens at its top, not where the
    // last one was scrolled to.
    static int s_body_view = -1;
    // Runs after the header, so a view changed there is noticed in the same frame, and directly
    // before BeginChild, because the scroll applies to the next window begun. The initial -1
    // matches no view that draw_body handles.
    if (m->view != s_body_view) lg_set_next_window_scroll(ImVec2(0, 0));
    s_body_view = m->view;
    ImGui::BeginChild("body", ImVec2(0, body_h), false);
    ImGui::PopStyleColor();
    draw_body(m, th, window_width);
    ImGui::EndChild();
    draw_footer(m, th);
    draw_setup_wizard_modal(m, th);
    draw_launcher_modals(m, th);
    ImGui::End();
}
