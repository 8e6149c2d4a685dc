// The Dashboard's controller panel: one card per visible player with the pad
// picture, the pad-mode buttons, the input-source combo and Configure.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_pad_sources.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_controller_views.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_input_rows.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::u32;
using launcher_text::v4;

bool psx(const LauncherModel *m) { return launcher_profile_is(m, "psx"); }

// Adds a pad unless its GUID is empty, already listed or the list is full.
bool add_entry(PadSourceEntry *out, int &n, const char *guid, const char *name, int instance, bool connected) {
    if (!guid || !guid[0] || n >= kPadSourceEntries) return false;
    // The first entry with a GUID wins. controller_source_entries adds known pads before the
    // connected ones, so a known pad that is plugged in keeps its earlier row, and two connected
    // pads that report the same GUID share one.
    for (int i = 0; i < n; i++)
        if (std::strcmp(out[i].guid, guid) == 0) return false;
    PadSourceEntry &e = out[n++];
    // Clears what the caller's array held. This matters most for taken, which is later set to true
    // but never back to false.
    e = {};
    launcher_copy_text(e.guid, guid);
    launcher_copy_text(e.name, name && name[0] && std::strcmp(name, "Gamepad") != 0 ? name : "Controller");
    e.instance = instance;
    e.connected = connected;
    return true;
}

const LauncherGamepadState *pad_with_guid(const LauncherGamepadState *pads, int count, const char *guid) {
    for (int i = 0; i < count; i++)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

struct ModeOption {
    int32_t value;
    const char *label;
};

// Draws the pad modes as one row of equally wide buttons. The profile's own list is used when it
// has one, cut to the 8 that fit options; otherwise the fallback is Analog and D-Pad.
void draw_pad_modes(LauncherModel *m, const LauncherTheme &th, int player) {
    ModeOption options[8];
    int n = 0;
    const SystemProfile *p = m->profile;
    if (p && p->pad_modes && p->pad_mode_count > 0) {
        for (int i = 0; i < std::min(8, int(p->pad_mode_count)); i++)
            options[n++] = {p->pad_modes[i].id, p->pad_modes[i].label};
    } else {
        options[n++] = {1, "Analog"};
        options[n++] = {2, "D-Pad"};
    }
    // There are n - 1 gaps of 4 between the buttons, so two modes in 300 pixels give (300 - 4) / 2
    // = 148 each. Both branches above add at least one option, so n is not zero.
    const float w = (ImGui::GetContentRegionAvail().x - float(n - 1) * 4) / float(n);
    for (int i = 0; i < n; i++) {
        if (i) ImGui::SameLine(0, 4);
        const bool chosen = m->settings.pad_mode[player] == options[i].value;
        // Can be true only with the fallback list, because controller_analog_disabled returns
        // false when the profile lists its own modes.
        const bool locked = options[i].value == 1 && controller_analog_disabled(m, player);
        const LauncherColor base = chosen ? th.accent : th.frame;
        ImGui::PushStyleColor(ImGuiCol_Button, v4(base));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(locked ? th.frame : chosen ? th.accent : th.frame_hover));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(locked ? th.frame : th.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, v4(locked ? th.text_muted : chosen ? th.on_accent : th.text));
        if (locked) ImGui::BeginDisabled();
        ImGui::PushID(i);
        if (ImGui::Button(tr(options[i].label), ImVec2(w, 28)))
            launcher_model_set_pad_mode(m, player, options[i].value);
        ImGui::PopID();
        if (locked) ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
}

// Draws a dot and a text centred in the given width, next to the Configure button. The 32 used for
// vertical centring is that button's height, so both have to change together.
void draw_status(const LauncherTheme &th, bool connected, float width) {
    const char *text = tr(connected ? "connected" : "not assigned");
    const float line = ImGui::GetTextLineHeight();
    // 18 is the 10 wide dot plus the gap of 8 before the text. In a width of 140, a text of 62
    // makes 80 in total and starts 30 from the left.
    const float text_w = 18 + ImGui::CalcTextSize(text).x;
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (width - text_w) * 0.5f), at.y + (32 - line) * 0.5f));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 centre(p.x + 5, p.y + line * 0.5f);
    const LauncherColor colour = connected ? th.ok : th.text_muted;
    if (connected)
        ImGui::GetWindowDrawList()->AddCircleFilled(centre, 5, u32(colour));
    else
        ImGui::GetWindowDrawList()->AddCircle(centre, 5, u32(colour), 0, 1.5f);
    ImGui::Dummy(ImVec2(10, line));
    ImGui::SameLine(0, 8);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

}  // namespace

// Builds the rows of the input-source list and returns their number. out needs room for
// kPadSourceEntries entries. The order is known psx pads, the player's own pad, then connected
// pads, and add_entry drops repeats, so an earlier step decides a pad's name and place.
int controller_source_entries(const LauncherModel *m, int player, const LauncherGamepadState *pads, int count,
                              PadSourceEntry *out) {
    int n = 0;
    if (!m || player < 0 || player >= kLauncherRows || !out) return 0;
    if (psx(m)) {
        char guid[40], name[64];
        for (int i = 0; i < launcher_binds_psx_known_count(); i++) {
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherGamepadState *pad = pad_with_guid(pads, count, guid);
            // A custom name is kept. Otherwise the connected pad's reported name replaces the
            // stored one, unless it is empty or just "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] &&
                std::strcmp(pad->name, "Gamepad") != 0)
                launcher_copy_text(name, pad->name);
            add_entry(out, n, guid, name, pad ? pad->instance_id : 0, pad != nullptr);
        }
        // Keeps the selected pad in the list even when it is unplugged and not among the known
        // ones, so the combo still has a row to mark as selected.
        const char *own = m->settings.pad_guid[player];
        if (m->settings.source[player] == 2 && own[0]) {
            const LauncherGamepadState *pad = pad_with_guid(pads, count, own);
            add_entry(out, n, own, m->pad_name[player], pad ? pad->instance_id : m->pad_instance[player],
                      pad != nullptr);
        }
    }
    for (int i = 0; i < count; i++) add_entry(out, n, pads[i].guid, pads[i].name, pads[i].instance_id, true);
    // Only visible players can claim a pad, so one left assigned to a hidden player stays free.
    // The player's own pad is skipped and remains selectable.
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < n; i++)
        for (int other = 0; other < visible; other++)
            if (other != player && m->settings.source[other] == 2 &&
                std::strcmp(m->settings.pad_guid[other], out[i].guid) == 0)
                out[i].taken = true;
    return n;
}

int controller_grid_columns(float width, float gap, int players) {
    // Each column needs 300 plus a gap, except that the last has no gap, hence the gap added to
    // the width. With a gap of 10, a width of 920 gives 930 / 310 = 3 columns and 919 gives 2.
    const int columns = int((width + gap) / (300 + gap));
    return std::clamp(columns, 1, std::max(1, players));
}

// Splits what is left after the gaps: 920 wide with a gap of 10 and 3 columns gives (920 - 20) / 3
// = 300. A result under 1 falls back to the full width.
float controller_card_width(float width, float gap, int columns) {
    const float w = (width - float(columns - 1) * gap) / float(std::max(1, columns));
    return w < 1 ? width : w;
}

// Finds the local player's seat, counted from 1. A requested launch decides first, with local_slot
// 0 becoming seat 1; then the lobby list is searched by name. Without callbacks or a match the
// answer is 1.
int controller_netplay_seat(const LauncherModel *m) {
    const TovrelLauncherCNetplayCallbacks *np = m ? m->netplay : nullptr;
    if (!np) return 1;
    TovrelLauncherCNetplayLaunch launch{};
    if (np->fill_launch && np->fill_launch(np->user, &launch) && launch.requested && launch.local_slot >= 0)
        return launch.local_slot + 1;
    // Else the seat of the first lobby member with the player's name.
    const char *name = m->settings.player_name;
    if (!name[0] && np->player_name) name = np->player_name(np->user);
    if (!name || !name[0] || !np->member_count || !np->member_get) return 1;
    const int count = np->member_count(np->user);
    for (int i = 0; i < count; i++) {
        TovrelLauncherCNetplayMember member{};
        // The length limit keeps the comparison inside member.name even if it has no terminator. A
        // member with a negative slot gets its list position instead.
        if (np->member_get(np->user, i, &member) && std::strncmp(member.name, name, sizeof member.name) == 0)
            return member.slot >= 0 ? member.slot + 1 : i + 1;
    }
    return 1;
}

bool controller_analog_disabled(const LauncherModel *m, int player) {
    const bool own_list = m && m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
    return m && !own_list && player >= 0 && player < kLauncherRows && m->settings.source[player] == 1;
}

// Returns 0 for the plain picture, 1 for digital and 2 for analog, as draw_player_panel maps them.
// With pad_mode 1, a keyboard player gets 1 on the fallback modes but 2 if the profile lists its
// own. player is not range-checked, so it must be a valid index.
int controller_pad_picture(const LauncherModel *m, int player) {
    if (!m || !m->profile || !m->profile->pad_image_analog || !m->profile->pad_image_analog[0]) return 0;
    const bool own_list = m->profile->pad_modes && m->profile->pad_mode_count > 0;
    if (m->settings.pad_mode[player] == 2 || (m->settings.source[player] == 1 && !own_list)) return 1;
    return 2;
}

// Fills an open source combo and is shared with the Controller view, so it must run between
// BeginCombo and EndCombo. The source is read once, so the rows of this frame test against the
// same value even after a click changes it.
void draw_source_selectables(LauncherModel *m, int player) {
    const bool is_psx = psx(m);
    const int32_t source = m->settings.source[player];
    if (ImGui::Selectable(tr("None"), source == 0)) {
        launcher_model_set_source(m, player, 0, 0, nullptr, nullptr);
        if (is_psx) launcher_binds_refresh(m);
    }
    if (m->mouse_offered && player == 0) {
        const bool mouse = m->settings.mouse_enabled != 0;
        if (ImGui::Selectable(tr("Keyboard + Mouse"), source == 1 && mouse)) launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(tr("Keyboard"), source == 1 && !mouse)) launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(tr("Keyboard"), source == 1)) {
        launcher_model_set_source(m, player, 1, 0, nullptr, nullptr);
        if (is_psx) launcher_binds_refresh(m);
    }
    PadSourceEntry entries[kPadSourceEntries];
    const int n = controller_source_entries(m, player, g_pads, g_pad_count, entries);
    for (int i = 0; i < n; i++) {
        const PadSourceEntry &e = entries[i];
        char label[96];
        if (e.connected)
            launcher_copy_text(label, e.name);
        else
            std::snprintf(label, sizeof label, "%s %s", e.name, tr("(disconnected)"));
        const bool selected = source == 2 && std::strcmp(m->settings.pad_guid[player], e.guid) == 0;
        // Each row's id ends in the same "###pad", so the GUID is what tells them apart; add_entry
        // has already ruled out duplicates.
        ImGui::PushID(e.guid);
        if (e.taken) ImGui::BeginDisabled();
        // The name is text from the pad or input.ini: shown after "###" so it is never read as an id.
        char shown[128];
        std::snprintf(shown, sizeof shown, "%s###pad", label);
        if (ImGui::Selectable(shown, selected) && !e.taken) {
            launcher_model_set_source(m, player, 2, e.instance, e.name, e.guid);
            if (is_psx) {
                // Runs after launcher_model_set_source so that the profile is applied for the
                // newly chosen pad, and the refresh comes last.
                launcher_binds_apply_psx_pad_profile(m, player);
                launcher_binds_refresh(m);
            }
        }
        if (e.taken) ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}

void draw_player_panel(LauncherModel *m, const LauncherTheme &th, int player, float width) {
    char title[64];
    if (player == 0 && m->netplay_available)
        std::snprintf(title, sizeof title, "%s %d / %s", tr("PLAYER"), controller_netplay_seat(m), tr("NETPLAY"));
    else
        std::snprintf(title, sizeof title, "%s %d", tr("PLAYER"), player + 1);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", player);
    if (lg_begin_child_auto(id, width, true)) {
        ImGui::PushID(player);
        eyebrow_tracked(title);
        const int picture = controller_pad_picture(m, player);
        image_fit_centered(picture == 0   ? g_pad
                           : picture == 1 ? g_pad_digital
                                          : g_pad_analog,
                           120, 78, ImGui::GetContentRegionAvail().x);
        ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
        if (m->pad_modes_offered && m->analog_allowed) draw_pad_modes(m, th, player);
        ImGui::SetNextItemWidth(-1);
        if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, player))) {
            draw_source_selectables(m, player);
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
        const float half = (ImGui::GetContentRegionAvail().x - th.space_sm) * 0.5f;
        if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, player);
        ImGui::SameLine(0, th.space_sm);
        draw_status(th, m->settings.source[player] != 0, half);
        ImGui::PopID();
    }
    lg_end_child_auto();
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme &th) {
    if (m->pad_option_flag) return;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    const float gap = th.space_md;
    const float width = ImGui::GetContentRegionAvail().x;
    const int columns = controller_grid_columns(width, gap, n);
    const float card_w = controller_card_width(width, gap, columns);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    for (int i = 0; i < n; i++) {
        // Cards fill rows from the left. With 2 columns, cards 0 and 1 share a row, and card 2
        // starts the next after a Dummy that makes the vertical gap.
        if (i % columns)
            ImGui::SameLine(0, gap);
        else if (i)
            ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
        char id[8];
        std::snprintf(id, sizeof id, "pc%d", i);
        if (lg_begin_child_auto(id, card_w, false)) draw_player_panel(m, th, i, card_w);
        lg_end_child_auto();
    }
    ImGui::PopStyleColor();
}
