// The save panel: a memory card tile per slot (picture, Enabled switch, file
// name, used blocks, the 15-block gauge, Browse and New) for consoles with
// cards, and the battery-save and password row for cartridge consoles.
#include <imgui.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_media_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_password.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_save_panel.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::muted;
using launcher_text::tr;
using launcher_text::u32;
using launcher_text::v4;

// The picker calls below pass the lengths 3 and 2 of these arrays by hand, so adding a pattern
// means changing those counts too.
const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
const char *const kSramPatterns[] = {"*.srm", "*.sav"};
// One message per slot that outlives the frame; empty means no error. memcard_create writes or
// clears it, and picking a file with Browse clears it.
char g_card_error[2][300];
// Holds the password while it is typed, at most 127 bytes plus the terminator, so the model keeps
// its old value until Save commits the text.
char s_pw_buf[128];
bool s_pw_editing = false;

// Returns a pointer into `path`, just past the last slash or backslash, so it lives only as long
// as the path: "a/b.mcd" gives "b.mcd", and "a/" gives an empty string.
const char *file_name_of(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Both buttons only ask for a path; the change to the slot happens in the callback. The callbacks
// capture `slot` by value, so they do not depend on this call's stack frame.
void card_buttons(LauncherModel *m, const LauncherTheme &th, int slot, float width) {
    const float half = (width - th.space_sm) * 0.5f;
    ImGui::PushID(slot);
    if (ImGui::Button(tr("Browse"), ImVec2(half, 32)))
        request_path_picker(m, kPickOpenFile, tr("Select memory card image"), kCardPatterns, 3,
                            tr("PS1 memory card (.mcd .mcr .mc)"), [slot](LauncherModel *mm, const std::string &path) {
                                g_card_error[slot][0] = 0;
                                launcher_model_set_memcard_path(mm, slot, path.c_str());
                            });
    ImGui::SameLine(0, th.space_sm);
    if (ImGui::Button(tr("New"), ImVec2(half, 32)))
        request_path_picker(
            m, kPickSaveName, tr("Create new memory card"), kCardPatterns, 3, tr("PS1 memory card (.mcd)"),
            [slot](LauncherModel *mm, const std::string &path) { memcard_create(mm, slot, path.c_str()); });
    ImGui::PopID();
}

void card_gauge(const LauncherTheme &th, uint32_t mask, float width) {
    // Fifteen squares and fourteen 4-pixel gaps (56 pixels) must fit the width: 296 pixels give
    // squares of 16, and from 326 on they stay at 18.
    const float side = std::min(18.0f, (width - 56) / 15);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float alpha = ImGui::GetStyle().Alpha;
    for (int i = 0; i < 15; i++) {
        const ImVec2 a(p.x + float(i) * (side + 4), p.y), b(a.x + side, a.y + side);
        LauncherColor fill = mask >> i & 1u ? th.accent : th.frame;
        LauncherColor edge = th.border;
        // Draw-list shapes ignore the style alpha, so it is multiplied in here for the gauge to
        // dim with the rest of a disabled slot.
        fill.a *= alpha;
        edge.a *= alpha;
        dl->AddRectFilled(a, b, u32(fill), 3);
        dl->AddRect(a, b, u32(edge), 3);
    }
    ImGui::Dummy(ImVec2(15 * side + 14 * 4, side));
}

}  // namespace

uint32_t memcard_shown_mask(const LauncherModel *m, int slot) {
    if (!m || slot < 0 || slot > 1) return 0;
    if (m->card_inspected[slot]) return m->card_used_mask[slot] & 0x7FFFu;
    if (m->card_new[slot]) return 0;
    return slot == 0 ? 37u : 9u;
}

void memcard_label(const LauncherModel *m, int slot, char *out, size_t size) {
    const char *path = m && slot >= 0 && slot < 2 ? m->settings.card_path[slot] : "";
    const char *name = file_name_of(path);
    if (name[0])
        launcher_copy_text(out, size, name);
    else
        std::snprintf(out, size, "%s %d", launcher_i18n_text("Memory Card"), slot + 1);
}

bool memcard_side_by_side(float width, float space_sm) { return width >= 300 * 2 + space_sm; }

void memcard_create(LauncherModel *m, int slot, const char *path) {
    if (!m || slot < 0 || slot > 1 || !path || !path[0]) return;
    launcher_model_new_memcard(m, slot, path);
    // The outcome of launcher_model_new_memcard is read from the model: it worked when the slot
    // now holds this path and is flagged new. Otherwise the message is stored, cut to the 300-byte
    // buffer if the path is long.
    if (std::strcmp(m->settings.card_path[slot], path) == 0 && m->card_new[slot])
        g_card_error[slot][0] = 0;
    else
        std::snprintf(g_card_error[slot], sizeof g_card_error[slot], "%s %s", launcher_i18n_text("Could not create"),
                      path);
}

const char *memcard_error(int slot) { return slot >= 0 && slot < 2 ? g_card_error[slot] : ""; }

// The model must be non-null and `slot` 0 or 1, because the settings are indexed here without a
// check.
void draw_memcard_slot(LauncherModel *m, const LauncherTheme &th, int slot, bool fill) {
    const uint32_t mask = memcard_shown_mask(m, slot);
    const int used = int(std::bitset<15>(mask).count());
    const float width = ImGui::GetContentRegionAvail().x;
    float pic_h = 108;
    // The factor 1.1081082 is the inverse of the 0.902439 fallback proportion below, so a picture
    // of that shape takes at most half the width unless the 92-pixel minimum applies: a width of
    // 270 allows a height of about 150 and so a picture 135 wide.
    if (fill)
        pic_h = std::clamp(std::min(width * 0.5f * 1.1081082f, ImGui::GetContentRegionAvail().y - 110), 92.0f, 200.0f);
    const float pic_w =
        g_memcard.id ? pic_h * float(g_memcard.width) / float(std::max(1, g_memcard.height)) : pic_h * 0.902439f;
    const ImVec2 top = ImGui::GetCursorPos();
    if (g_memcard.id)
        ImGui::Image(lg_texture(g_memcard.id), ImVec2(pic_w, pic_h));
    else
        ImGui::Dummy(ImVec2(pic_w, pic_h));
    const float below = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(top.x + pic_w + 14, top.y));
    ImGui::BeginGroup();
    ImGui::PushID(slot);
    bool on = m->settings.card_enabled[slot] != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    ImGui::PopID();
    char label[160];
    memcard_label(m, slot, label, sizeof label);
    // Read again after the checkbox, so a change made by the toggle shows in the label colour and
    // the dimming of the same frame.
    const bool enabled = m->settings.card_enabled[slot] != 0;
    ImGui::PushStyleColor(ImGuiCol_Text, v4(enabled ? th.accent : th.text_muted));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    char count[32];
    std::snprintf(count, sizeof count, "%d / 15", used);
    muted(th, count);
    ImGui::EndGroup();
    // Continues under the taller of picture and text. Both positions already include the item
    // spacing, so taking it off leaves a gap of exactly 14 pixels.
    ImGui::SetCursorPos(ImVec2(top.x, std::max(below, ImGui::GetCursorPosY()) + 14 - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    card_gauge(th, mask, width);
    // In fill mode the gap grows to push the buttons down, leaving 32 pixels for them and 32
    // beneath, but it does not shrink below 16.
    const float rest = fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32 - 32) : 16.0f;
    ImGui::Dummy(ImVec2(0, rest - ImGui::GetStyle().ItemSpacing.y));
    card_buttons(m, th, slot, width);
    ImGui::PopStyleVar();
    if (g_card_error[slot][0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.warn));
        ImGui::TextWrapped("%s", g_card_error[slot]);
        ImGui::PopStyleColor();
    }
}

void draw_save_row(LauncherModel *m, const LauncherTheme &th) {
    const float sm = th.space_sm;
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (m->password_text_path || m->password_save_path) {
        ImGui::AlignTextToFramePadding();
        muted(th, tr("Password"));
        ImGui::SameLine(0, th.space_md);
        if (s_pw_editing) {
            ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * sm));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0, sm);
            if (ImGui::Button(tr("Save"), ImVec2(84, 30))) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, sm);
            if (ImGui::Button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
        } else {
            muted(th, m->password[0] ? m->password : tr("(Not set)"));
            ImGui::SameLine(right - 84);
            if (ImGui::Button(tr("Edit"), ImVec2(84, 30))) {
                launcher_copy_text(s_pw_buf, m->password);
                s_pw_editing = true;
            }
        }
        // Leaves before the spacer, so a password row with no battery save under it adds no empty
        // space.
        if (!m->battery_save_path) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    if (!m->battery_save_path) return;
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    muted(th, tr("Save"));
    ImGui::SameLine(row_x + 76);
    // The file is probed on every draw, so the row follows an import or a clear; an empty file
    // still counts as a save.
    FILE *f = std::fopen(m->battery_save_path, "rb");
    const bool present = f && std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
    if (f) std::fclose(f);
    if (!present) {
        muted(th, tr("no save yet"));
    } else {
        char shown[512];
        const char *name = file_name_of(m->battery_save_path);
        const float room = ImGui::GetContentRegionAvail().x - sm - 168 - th.space_md;
        int n = int(std::strlen(name));
        while (n > 0 && ImGui::CalcTextSize(name, name + n).x > room) n--;
        // `n` still equals the full length only when nothing was dropped, so a name that fits is
        // shown without an ellipsis.
        if (n == int(std::strlen(name)))
            launcher_copy_text(shown, name);
        else
            std::snprintf(shown, sizeof shown, "%.*s\xE2\x80\xA6", n, name);
        ImGui::TextUnformatted(shown);
    }
    ImGui::SameLine(right - 168 - sm);
    if (ImGui::Button(tr("Import"), ImVec2(84, 30)))
        request_path_picker(
            m, kPickOpenFile, tr("Import SRAM save"), kSramPatterns, 2, tr("Battery save (.srm .sav)"),
            [](LauncherModel *mm, const std::string &path) { launcher_model_import_sram(mm, path.c_str()); });
    ImGui::SameLine(0, sm);
    if (!present) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(84, 30))) launcher_model_clear_sram(m);
    if (!present) ImGui::EndDisabled();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme &th) {
    // A one-shot request: the flag is taken and cleared at once, before the early return, so it
    // affects this draw only and must be set again for each frame that should fill.
    const bool fill_mode = g_save_fill_h;
    g_save_fill_h = false;
    if (!m->profile || m->profile->save_kind != 2) {
        if (lg_begin_child_auto("save", 0, true)) {
            eyebrow_tracked(tr("SAVES"));
            draw_save_row(m, th);
        }
        lg_end_child_auto();
        return;
    }
    const float width = ImGui::GetContentRegionAvail().x;
    const bool fill = fill_mode && ImGui::GetContentRegionAvail().y > 180;
    const bool side = memcard_side_by_side(width, th.space_sm);
    const float card_w = side ? 300.0f : std::min(width, 300.0f);
    for (int slot = 0; slot < 2; slot++) {
        char outer[8], inner[8];
        std::snprintf(outer, sizeof outer, "mcc%d", slot);
        std::snprintf(inner, sizeof inner, "mcp%d", slot);
        if (slot == 1) {
            if (side)
                ImGui::SameLine(0, th.space_sm);
            else
                ImGui::Dummy(ImVec2(0, th.space_sm - ImGui::GetStyle().ItemSpacing.y));
        }
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        const ImGuiWindowFlags no_scroll = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        // Height 0 means all that remains. Stacked cards split the space, so slot 0 takes half
        // after the gap (508 high with a gap of 8 gives 250) and slot 1 the rest.
        const float fill_h = side || slot == 1 ? 0.0f : (ImGui::GetContentRegionAvail().y - th.space_sm) * 0.5f;
        const bool open = fill ? ImGui::BeginChild(outer, ImVec2(card_w, fill_h), false, no_scroll)
                               : lg_begin_child_auto(outer, card_w, false);
        // Popped before the inner child opens, so only the outer wrapper is transparent and the
        // tile keeps its own background.
        ImGui::PopStyleColor();
        if (open) {
            const bool inner_open =
                fill ? ImGui::BeginChild(inner, ImVec2(0, 0), true, no_scroll) : lg_begin_child_auto(inner, 0, true);
            if (inner_open) draw_memcard_slot(m, th, slot, fill);
            if (fill)
                ImGui::EndChild();
            else
                lg_end_child_auto();
        }
        // ImGui wants EndChild even when BeginChild returned false, so the ends sit outside the
        // `open` test and follow the same `fill` choice as the begins.
        if (fill)
            ImGui::EndChild();
        else
            lg_end_child_auto();
    }
}
