// The footer under every view: PLAY (and NETPLAY), the skip-launcher switch
// of the Dashboard, Restore Defaults in the Settings view, and the Netplay
// view's four lobby actions.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_media_files.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::u32;

// The noun for the tooltips of a disabled PLAY; a null or empty one falls back to "ROM".
const char *footer_noun(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// The gamepad's right face button, Start or Backspace moves the keyboard
// focus to the next footer button; not while a text field takes the keys or
// a modal or popup stands over the footer (its own Backspace and Cancel).
bool focus_jump_pressed() {
    // The buttons down at the last call, so that only a fresh press counts. With B as bit 1, the
    // first frame has now = 2 and s_held = 0 and reports a press; the next has both at 2 and does
    // not. The masks of all pads are joined, so a button held on one pad hides the same press on
    // another.
    static uint32_t s_held = 0;
    uint32_t now = 0;
    for (int i = 0; i < g_pad_count; i++) now |= launcher_input_gamepad_button_mask(g_pads[i].instance_id);
    const uint32_t wanted = (1u << SDL_CONTROLLER_BUTTON_B) | (1u << SDL_CONTROLLER_BUTTON_START);
    const bool pad = (now & ~s_held & wanted) != 0;
    // Stored before the early return below: a button that closed a popup and is still held must
    // not look like a new press in the next frame.
    s_held = now;
    if (ImGui::GetIO().WantTextInput || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopup)) return false;
    return pad || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
}

// Opens the host dialog once the disc and the player name are in order. Each failed check ends the
// call, with a status text or the name prompt, before a connection is made.
void host_lobby(LauncherModel *m) {
    if (!launcher_model_netplay_disc_ok(m)) {
        launcher_copy_text(m->netplay_status, m->disc_verify.message[0]
                                                  ? m->disc_verify.message
                                                  : "Mount the supported .cue dump before hosting.");
        return;
    }
    if (!m->settings.player_name[0]) {
        launcher_copy_text(m->lobby_player_name, "");
        m->name_prompt_open = true;
        return;
    }
    np_connect_and_list(m);
    m->host_lan_only = false;
    np_refresh_host_ip(m);
    // A lobby name already there is kept, and only an empty one gets the default, such as
    // "Player1's Lobby". The LAN switch and the password start afresh each time.
    if (!m->host_lobby_name[0])
        std::snprintf(m->host_lobby_name, sizeof m->host_lobby_name, "%s's Lobby", m->settings.player_name);
    m->host_password[0] = '\0';
    m->host_modal_open = true;
}

void network_settings(LauncherModel *m) {
    // The provider, its default_url hook and the hook's result may each be null; the field then
    // opens empty.
    const char *url = m->netplay && m->netplay->default_url ? m->netplay->default_url(m->netplay->user) : nullptr;
    launcher_copy_text(m->lobby_url, url ? url : "");
    m->network_settings_open = true;
}

void refresh(LauncherModel *m) {
    np_connect_and_list(m);
    // The old selection is dropped, as the list it was made in is being asked for again.
    m->selected_lobby = -1;
}

void netplay_actions(LauncherModel *m, float width, float top) {
    // Below this width the row gives way to a menu. At 708 the three left buttons end at 500 and
    // Join Direct, set against the right edge, starts at 518.
    if (width >= 708) {
        ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX(), top));
        const float left = ImGui::GetCursorPosX();
        if (ImGui::Button(tr("Host Lobby"), ImVec2(190, 46))) host_lobby(m);
        ImGui::SameLine(left + 200);
        if (ImGui::Button(tr("Network Settings"), ImVec2(170, 46))) network_settings(m);
        ImGui::SameLine(left + 380);
        if (ImGui::Button(tr("Refresh"), ImVec2(120, 46))) refresh(m);
        lg_tooltip_delayed(tr("Reload server lobbies and rescan LAN/Direct IP"));
        ImGui::SameLine(left + width - 190);
        if (ImGui::Button(tr("Join Direct"), ImVec2(190, 46))) m->join_direct_open = true;
        return;
    }
    ImGui::SetCursorPosY(top);
    if (ImGui::Button(tr("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    // The pick is only noted inside the popup and acted on after EndPopup. Its number is the index
    // in labels, so the order there and the tests below must change together.
    int chosen = -1;
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    const char *labels[4] = {"Host Lobby", "Network Settings", "Refresh", "Join Direct"};
    for (int i = 0; i < 4; i++)
        if (ImGui::Selectable(tr(labels[i]))) chosen = i;
    ImGui::EndChild();
    // The rows sit in a child window, where a Selectable does not close the popup by itself.
    if (chosen >= 0) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    if (chosen == 0)
        host_lobby(m);
    else if (chosen == 1)
        network_settings(m);
    else if (chosen == 2)
        refresh(m);
    else if (chosen == 3)
        m->join_direct_open = true;
}

// Gives the first reason that applies, with the BIOS ahead of the disc. The result is either a
// fixed text or buf, so buf must outlive its use. The translated text serves as the format and has
// to keep its single %s. A running job is named only when a file is selected; otherwise the text
// asks for one.
const char *disabled_tooltip(const LauncherModel *m, char *buf, size_t size) {
    if (m->bios_selectable && !m->bios_ok)
        return tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    const bool verifies = m->profile && m->profile->disc_verify_mode == 1;
    if (m->rom_selected && verifies && (m->disc_verify.status == 0 || m->disc_verify.status == 3))
        std::snprintf(buf, size, tr("Select a verified %s first"), footer_noun(m));
    else if (m->rom_selected && m->job_running)
        return tr("Wait for the current setup job to finish");
    else
        std::snprintf(buf, size, tr("Select a valid %s first"), footer_noun(m));
    return buf;
}

// Runs the last steps before a start, in order: BIOS, ROM patch, mods. exit_code is set to 1 only
// when all of them pass; a step that fails returns with the launcher still open.
void play_clicked(LauncherModel *m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
        return;
    }
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, 4);
        return;
    }
    const TovrelLauncherCModProvider *mods = m->mods;
    // Having no mod provider, or one without a commit hook, counts as success. The path is asked
    // for after the patch step has run.
    if (!mods || !mods->commit || mods->commit(mods->user_data, launcher_model_effective_rom_path(m))) {
        m->exit_code = 1;
        return;
    }
    const char *why = mods->error ? mods->error(mods->user_data) : nullptr;
    launcher_copy_text(m->mod_status, why && why[0] ? why : "The mod operation failed.");
    // PLAY says why it did not start: the Mods view's package page shows the error.
    m->mod_show_packages = 1;
    launcher_model_set_view(m, 4);
}

// PLAY: an invisible button drawn by hand (glow, gradient, outline, focus
// ring, triangle and label).
void play_button(LauncherModel *m, const LauncherTheme &th) {
    // PLAY stays enabled when the BIOS is what blocks it, because the click then leads to the
    // prompt in play_clicked.
    const bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
    const ImVec2 size(210, 46);
    const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + size.x, a.y + size.y);
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton("##play", size);
    // A disabled item normally reports no hover; the flag is needed for the tooltip and the click
    // handled further down.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SetItemDefaultFocus();
    // The focus is on PLAY from the first frame, so Space or Enter plays
    // before any other key or click.
    if (ImGui::GetFrameCount() <= 1) lg_focus_default_item(ImGui::GetItemID());
    const bool focused = ImGui::IsItemFocused();
    if (!enabled) ImGui::EndDisabled();
    const float fade = enabled ? 1.0f : ImGui::GetStyle().DisabledAlpha;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float glow = hovered && enabled ? 0.16f : 0.1f;
    // Six rectangles, the widest first: the first reaches 12 pixels out at a sixth of the glow,
    // the last 2 pixels at all of it. They overlap, so the light grows towards the button.
    for (int i = 0; i < 6; i++) {
        const float grow = float(12 - 2 * i);
        dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(b.x + grow, b.y + grow),
                          u32(th.accent, glow * float(i + 1) / 6.0f * fade), grow + th.radius_frame);
    }
    dl->AddRectFilled(a, b, u32(th.accent_dim, fade), th.radius_frame);
    dl->PushClipRect(a, b, true);
    dl->AddRectFilledMultiColor(a, b, u32(th.accent, fade), u32(th.accent, fade), u32(th.accent_dim, fade),
                                u32(th.accent_dim, fade));
    dl->PopClipRect();
    dl->AddRect(a, b, u32(th.accent, (hovered ? 0.9f : 0.5f) * fade), th.radius_frame);
    // The ring too is drawn at the disabled alpha: a disabled PLAY with the
    // focus must not look like one that plays.
    if (focused)
        dl->AddRect(ImVec2(a.x - 2, a.y - 2), ImVec2(b.x + 2, b.y + 2), u32(th.focus, fade), th.radius_frame + 2, 0,
                    th.focus_width);
    const char *label = "PLAY";
    const ImVec2 text = ImGui::CalcTextSize(label);
    // Triangle, gap and label are centred as one group. A label 40 wide makes 61, so the group
    // starts 74.5 into the 210 and the text 21 after that.
    const float group = 11 + 10 + text.x;
    const float x = a.x + (size.x - group) * 0.5f, cy = a.y + size.y * 0.5f;
    dl->AddTriangleFilled(ImVec2(x, cy - 6.05f), ImVec2(x + 11, cy), ImVec2(x, cy + 6.05f), u32(th.on_accent, fade));
    dl->AddText(ImVec2(x + 21, cy - text.y * 0.5f), u32(th.on_accent, fade), label);
    if (!enabled && hovered) {
        char buf[160];
        lg_tooltip_delayed(disabled_tooltip(m, buf, sizeof buf), true, 0.0f);
        // The disabled button gives no click of its own, so the mouse is read directly; a click
        // then opens the setup if it is enabled.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->setup_enabled) m->setup_open = true;
    }
    if (clicked && enabled) play_clicked(m);
}

}  // namespace

void draw_footer(LauncherModel *m, const LauncherTheme &th) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilledMultiColor(top, ImVec2(top.x + width, top.y + 1.5f), u32(th.border, 0.2f), u32(th.link, 0.7f),
                                u32(th.link, 0.7f), u32(th.border, 0.2f));
    const float row = ImGui::GetCursorPosY() + 1.5f + 22.25f;
    const float left = ImGui::GetCursorPosX();
    // The Netplay view gets its own row instead of the rest of the footer, so PLAY is not drawn
    // there.
    if (m->view == 3) {
        netplay_actions(m, width, row);
        return;
    }
    if (m->view == 0) {
        ImGui::SetCursorPos(ImVec2(left, row + (46 - ImGui::GetFrameHeight()) * 0.5f));
        // A copy for the checkbox to edit: the setting itself is left to the model, which is only
        // asked for the toggle.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
    } else if (m->view == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorPos(ImVec2(left, row + 6));
        if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    // Called once a frame, outside any condition on the buttons, because it keeps the pad state
    // from one call to the next.
    const bool jump = focus_jump_pressed();
    const bool netplay = m->netplay_available && m->view <= 2;
    // The buttons are placed from the right edge: with left 0 and width 1000, PLAY starts at 790
    // and NETPLAY fills 608 to 778, 12 short of it.
    float x = left + width - 210;
    if (netplay) {
        ImGui::SetCursorPos(ImVec2(x - 12 - 170, row));
        // The focus goes to the widget that follows, so this has to stand right before the button.
        // While NETPLAY is shown it takes the jump, else PLAY does.
        if (jump) ImGui::SetKeyboardFocusHere();
        if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 46))) {
            m->lobby_list_requested = false;
            launcher_copy_text(m->netplay_status, "Connecting to lobby server\u2026");
            launcher_model_set_view(m, 3);
        }
    }
    ImGui::SetCursorPos(ImVec2(x, row));
    if (jump && !netplay) ImGui::SetKeyboardFocusHere();
    play_button(m, th);
}
