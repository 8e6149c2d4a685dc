// The modal pass after the view: each confirmation, prompt and small form in
// its order. A modal opens while its flag in the model is set and closes
// when the flag is cleared, by its own buttons or by the model.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_netplay_settings.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_modal_common.h"
#include "launcher/views/launcher_save_panel.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;

// A confirmation's button: its label, size and action.
struct ConfirmButton {
    const char *label;
    ImVec2 size;
    // A plain function pointer with the model as its only argument, so an action must find all it
    // needs in the model.
    void (*press)(LauncherModel *);
};

// Begins the modal `name` with its text (a confirmation's question) wrapped
// at `width` px; false when it is not shown this frame.
bool modal_begin_with_text(const char *name, bool open, float width, const char *text) {
    // On true the caller must finish with modal_end, directly or through confirm_end; on false it
    // must not, because modal_begin has already closed what it opened.
    if (!modal_begin(name, open)) return false;
    modal_wrapped(width, text);
    return true;
}

// A confirmation's row of two buttons, and its end.
void confirm_end(LauncherModel *m, const bool &open, const ConfirmButton &first, const ConfirmButton &second) {
    if (ImGui::Button(first.label, first.size)) first.press(m);
    ImGui::SameLine();
    if (ImGui::Button(second.label, second.size)) second.press(m);
    // `open` is a reference to the model's flag, so it is read here after the buttons have acted:
    // an action that clears the flag closes the modal in the same frame. A copy would still hold
    // the old value.
    modal_end(open);
}

// Either callback is enough for the model to offer generating.
bool generate_offered(const LauncherModel *m) { return m->prepare_disc_cb || m->rebuild_cb; }

// "Generate & rebuild…" of both BIOS prompts.
bool generate_button(const LauncherModel *m) {
    // Needs both a chosen disc and a way to generate. The button is drawn disabled otherwise, and
    // the tooltip names what is lacking: the disc if generating is offered, else the generator
    // itself.
    const bool enabled = m->rom_selected && generate_offered(m);
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(tr("Generate & rebuild\u2026"), ImVec2(200, 32));
    if (!enabled) {
        ImGui::EndDisabled();
        lg_tooltip_delayed(generate_offered(m) ? tr("Select a disc image first")
                                               : tr("Generate is unavailable (project/SDK not found).\nLaunch from "
                                                    "Sembrix, or run the game from its source tree (src/current)."),
                           true);
    }
    // Reports a press only when the action is possible, so callers can act on true without
    // checking again.
    return pressed && enabled;
}

// The row of both BIOS prompts: "Generate & rebuild…", "Use OpenBIOS", "Cancel".
void bios_buttons(LauncherModel *m, void (*generate)(LauncherModel *), void (*openbios)(LauncherModel *),
                  void (*cancel)(LauncherModel *)) {
    // The two prompts differ only in what their buttons do, so the actions come in as functions
    // and the layout stays the same. Each action updates the model; the caller then ends the modal
    // with its own flag.
    if (generate_button(m)) generate(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) openbios(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) cancel(m);
}

// Settles the open question before making a new request, so the retail BIOS that was waiting for
// an answer is dropped first and the prompt doesn't stay open over the new choice.
void use_openbios_instead(LauncherModel *m) {
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

// Shows which BIOS a prompt is about: the caption and path on one line if there is a path, else
// the ready-made OpenBIOS text. A message from the model follows in either case.
void bios_line(const char *caption, const char *path, const char *openbios_text, const LauncherModel *m,
               const LauncherTheme &th) {
    if (path[0]) {
        modal_text_colored(th.text_muted, caption);
        ImGui::SameLine();
        ImGui::TextUnformatted(path);
    } else {
        modal_text_colored(th.text_muted, openbios_text);
    }
    if (m->bios_message[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        modal_text_colored(th.warn, m->bios_message);
    }
}

// Asked when a retail BIOS is chosen that this build doesn't contain. The choice is still pending,
// so the path shown is bios_pending_path and not the one in the settings.
void switch_bios_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin_with_text("Switch BIOS?", m->bios_confirm_open, 420,
                               tr("This retail BIOS is not compiled into the current build yet. Generate & rebuild "
                                  "will emit its BIOS C and rebuild the game binary with your current disc and "
                                  "toolchain. OpenBIOS switches never need this \u2014 use Use OpenBIOS instead.")))
        return;
    ImGui::Dummy(ImVec2(0, 8));
    bios_line(tr("Selected:"), m->bios_pending_path, tr("Selected: OpenBIOS"), m, th);
    ImGui::Dummy(ImVec2(0, 12));
    bios_buttons(m, launcher_model_bios_confirm_accept, use_openbios_instead, launcher_model_bios_confirm_cancel);
    // The flag is read from the model again, as one of the buttons may just have cleared it;
    // modal_end then closes the popup without waiting for the next frame.
    modal_end(m->bios_confirm_open);
}

// Asked on the way to Play, when the BIOS in the settings isn't compiled in. It uses the same
// buttons as the switch prompt but with its own set of actions, because here a selection has
// already been stored.
void bios_play_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin_with_text("BIOS not ready to Play", m->bios_play_prompt_open, 440,
                               tr("The selected retail BIOS is not compiled into this build. Generate & rebuild with "
                                  "it (same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or "
                                  "cancel and keep the current selection.")))
        return;
    bios_line(tr("Current selection:"), m->settings.bios_path, tr("Current selection: OpenBIOS"), m, th);
    bios_buttons(m, launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                 launcher_model_bios_play_cancel);
    modal_end(m->bios_play_prompt_open);
}

// Asks before the long training run. Only Start training begins it, through the model's accept
// function; the modal itself just explains the cost and the netplay condition.
void pgo_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin_with_text("Optimize FMV Playback?", m->pgo_confirm_open, 460,
                               tr("This will rebuild an instrumented binary, run the intro FMV in PGO training mode "
                                  "(video window open \u2014 do not close or interact with it), then rebuild the game "
                                  "with those profiles. Existing generated C is reused; the setup wizard is not run.")))
        return;
    ImGui::Dummy(ImVec2(0, 8));
    modal_text_colored(th.warn,
                       tr("Expect several minutes. Keep this launcher open until training finishes, then the "
                          "optimized binary relaunches."),
                       460);
    ImGui::Dummy(ImVec2(0, 6));
    modal_text_colored(th.text_muted,
                       tr("Each peer may run this independently for rollback netplay. Digests must "
                          "still match."),
                       460);
    // The first argument after the model is the flag itself, passed by reference, so confirm_end
    // sees what the pressed button did to it.
    confirm_end(m, m->pgo_confirm_open, {tr("Start training"), ImVec2(160, 32), launcher_model_pgo_confirm_accept},
                {tr("Cancel"), ImVec2(100, 32), launcher_model_pgo_confirm_cancel});
}

// Asks before regenerating and rebuilding with the FMV timing option. It has the same form as the
// training prompt, with its own flag and pair of actions.
void fmv_timing_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin_with_text("Apply FMV Timing Opt?", m->fmv_timing_confirm_open, 460,
                               tr("This regenerates game C from game.toml (including load_charge_batch for VLC "
                                  "leaves), then rebuilds. It does not disable load-delay and does not run PGO "
                                  "training.")))
        return;
    modal_text_colored(th.warn,
                       tr("Expect a few minutes for generate + rebuild. The launcher will relaunch the new "
                          "binary when done."),
                       460);
    modal_text_colored(th.text_muted,
                       tr("Both peers need the same load_charge_batch setting for matching rollback digests."), 460);
    confirm_end(m, m->fmv_timing_confirm_open,
                {tr("Generate & rebuild"), ImVec2(180, 32), launcher_model_fmv_timing_confirm_accept},
                {tr("Cancel"), ImVec2(100, 32), launcher_model_fmv_timing_confirm_cancel});
}

// Asks before the launcher hides itself on later starts, and tells how to get it back, since its
// own pages can't be reached by then.
void skip_modal(LauncherModel *m) {
    if (!modal_begin_with_text("Skip the launcher on boot?", m->skip_confirm_open, 440,
                               tr("The launcher will no longer appear: the game boots straight in. To bring it back, "
                                  "start the game with --launcher, or set skip_launcher = false in the [launcher] "
                                  "table of settings.toml.")))
        return;
    ImGui::Spacing();
    // Cancel comes first here and in the restore prompt, while the two rebuild prompts put the
    // action first. confirm_end treats both buttons alike, so only the order of the arguments
    // decides this.
    confirm_end(m, m->skip_confirm_open, {tr("Cancel"), ImVec2(120, 0), launcher_model_skip_cancel},
                {tr("Skip on Boot"), ImVec2(140, 0), launcher_model_skip_confirm});
}

// Asks before the settings are reset; the wording must keep matching what
// launcher_model_restore_defaults leaves alone.
void restore_modal(LauncherModel *m) {
    if (!modal_begin_with_text("Restore default settings?", m->restore_confirm_open, 440,
                               tr("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                                  "SRAM, and save states are not changed.")))
        return;
    confirm_end(m, m->restore_confirm_open, {tr("Cancel"), ImVec2(120, 0), launcher_model_cancel_restore_defaults},
                {tr("Restore Defaults"), ImVec2(150, 0), launcher_model_restore_defaults});
}

}  // namespace

// Stores a new player name, renames the default lobby to match and tells the netplay layer. A null
// or empty name is ignored, so the stored name can't be blanked this way.
void np_save_player_name(LauncherModel *m, const char *name) {
    if (!m || !name || !name[0]) return;
    char old_default[160], new_default[160];
    // The old default has to be built before the stored name is overwritten below, or there would
    // be nothing to recognise it by.
    std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
    std::snprintf(new_default, sizeof new_default, "%s's Lobby", name);
    // The lobby name follows the player only while it is empty or still the default. Going from
    // "Red" to "Blue" turns "Red's Lobby" into "Blue's Lobby", but a lobby the user called "Friday
    // Night" is kept.
    if (!m->host_lobby_name[0] || std::strcmp(m->host_lobby_name, old_default) == 0)
        launcher_copy_text(m->host_lobby_name, new_default);
    launcher_copy_text(m->settings.player_name, name);
    // The callbacks count only while netplay is available. Without them the name is still kept in
    // the settings; only the notification is skipped.
    const TovrelLauncherCNetplayCallbacks *np = m->netplay_available ? m->netplay : nullptr;
    if (np && np->set_player_name) np->set_player_name(np->user, m->settings.player_name);
}

// Throws away the edited name by copying the stored one back into the input field, so the next
// prompt doesn't start with the abandoned text.
void np_cancel_player_name(LauncherModel *m) {
    if (!m) return;
    launcher_copy_text(m->lobby_player_name, m->settings.player_name);
    m->name_prompt_open = false;
    // With no stored name there is nothing to go on with, so cancelling also switches the view to
    // 0. A user who already has a name stays where they are.
    if (!m->settings.player_name[0]) {
        m->name_prompt_from_netplay = false;
        launcher_model_set_view(m, 0);
    }
}

namespace {

void player_name_modal(LauncherModel *m) {
    if (!modal_begin("Player Name", m->name_prompt_open)) return;
    ImGui::SetNextItemWidth(320);
    // Focus is set only in the frame in which the window appears. Doing it each frame would pull
    // the focus back from the buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("##player_name", m->lobby_player_name, sizeof m->lobby_player_name,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) np_cancel_player_name(m);
    ImGui::SameLine();
    // Taken after the input field and after Cancel, which may both have changed the text. Being a
    // fixed value, it also keeps BeginDisabled and EndDisabled paired.
    const bool empty = !m->lobby_player_name[0];
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    // Enter in the field works even while Save is disabled, so the empty case has to be ruled out
    // here once more.
    if ((save || enter) && !empty) {
        np_save_player_name(m, m->lobby_player_name);
        m->name_prompt_open = m->name_prompt_from_netplay = false;
    }
    modal_end(m->name_prompt_open);
}

// Edits the lobby server's URL. The input field writes straight into m->lobby_url, so Cancel has
// to put a value back and can't simply close.
void network_settings_modal(LauncherModel *m) {
    if (!modal_begin("Network Settings", m->network_settings_open, 520)) return;
    const TovrelLauncherCNetplayCallbacks *np = m->netplay_available ? m->netplay : nullptr;
    ImGui::TextUnformatted(tr("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    const bool enter =
        ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        // Cancel restores the URL that the netplay layer gives as its default, or an empty one if
        // the callback is absent or returns null. What the field held when the modal opened isn't
        // remembered.
        const char *url = np && np->default_url ? np->default_url(np->user) : nullptr;
        launcher_copy_text(m->lobby_url, url ? url : "");
        m->network_settings_open = false;
    }
    ImGui::SameLine();
    const bool empty = !m->lobby_url[0];
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button(tr("Save"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((save || enter) && !empty) {
        // The order matters: the netplay layer gets the new URL and the settings are written
        // before connecting, so that the connection and the lobby list belong to the new server.
        if (np && np->set_lobby_url) np->set_lobby_url(np->user, m->lobby_url);
        np_write_network_settings(m, kNpNetworkSettingsPath);
        np_connect_and_list(m);
        m->network_settings_open = false;
    }
    modal_end(m->network_settings_open);
}

// Asks for the password of the lobby selected in the list. It stays open after a failed attempt,
// so the user can correct the password and try again.
void join_lobby_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin("Join Lobby", m->join_password_open)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(tr("Password"), m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) modal_text_colored(th.warn, m->netplay_status);
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->join_password_open = false;
    ImGui::SameLine();
    const TovrelLauncherCNetplayCallbacks *np = m->netplay_available ? m->netplay : nullptr;
    // The button comes first in the condition because it must be drawn even without netplay; in
    // that case a press does nothing.
    if (ImGui::Button(tr("Join"), ImVec2(120, 0)) && np && np->join) {
        TovrelLauncherCNetplayLobby row{};
        // The lobby is looked up by its index at the moment of the press, so a row that is no
        // longer there ends the attempt before any join is made.
        if (np->list_get && np->list_get(np->user, m->selected_lobby, &row)) {
            // The id is used as a C string below, so its last byte is forced to zero in case the
            // callback filled the whole array.
            row.id[sizeof row.id - 1] = '\0';
            if (np_join_lobby(m, row.id, m->join_password, row.max_slots, "No LAN/Direct IP lobby at that address.",
                              "Could not join lobby.")) {
                // Only a successful join clears the message and the flag; after a failure both
                // stay, and the status line is drawn above the buttons.
                m->netplay_status[0] = '\0';
                m->join_password_open = false;
            }
        }
    }
    modal_end(m->join_password_open);
}

// Joins a lobby by typed host and port, without a list entry. The password field is the same model
// buffer that Join Lobby uses, so text left by one modal shows up in the other.
void join_direct_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin_with_text("Join Direct", m->join_direct_open, 460,
                               tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after "
                                  "Refresh \u2014 hosts announce via UDP broadcast). The host must create with "
                                  "LAN/Direct IP Only checked and keep the waiting room open. Use their LAN IP on the "
                                  "same network, or their Public IP with UDP port-forwarded to the host PC. Online "
                                  "(NivQ) lobbies: join from the server list instead.")))
        return;
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(tr("Host IP"), m->join_ip, sizeof m->join_ip);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText(tr("Port"), m->join_port, sizeof m->join_port, ImGuiInputTextFlags_CharsDecimal);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(tr("Password (optional)"), m->join_password, sizeof m->join_password,
                     ImGuiInputTextFlags_Password);
    if (m->netplay_status[0]) modal_text_colored(th.warn, m->netplay_status, 460);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) m->join_direct_open = false;
    ImGui::SameLine();
    // Needs a host text and a port that np_port_text_valid accepts. The input filter for the port
    // only limits the characters, so an empty or out-of-range number must be caught here.
    const bool enabled = m->join_ip[0] && np_port_text_valid(m->join_port);
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Join Direct"), ImVec2(140, 0))) {
        // Puts both fields into one lobby id in the form "lan:host:port", so port 7000 on "mypc"
        // gives "lan:mypc:7000", and the join takes the same function as a listed lobby.
        char id[160];
        std::snprintf(id, sizeof id, "lan:%s:%s", m->join_ip, m->join_port);
        // The slot count is 0 because there is no list row to read it from; Join Lobby passes the
        // row's max_slots in its place.
        if (np_join_lobby(m, id, m->join_password, 0,
                          "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                          "forwarded, and the firewall allows the game port.",
                          "Could not join (lobby full, already started, or game/version mismatch).")) {
            m->netplay_status[0] = '\0';
            m->join_direct_open = false;
        }
    }
    // Tests the value taken before the button, so it matches the BeginDisabled above even if the
    // join has changed the model meanwhile.
    if (!enabled) ImGui::EndDisabled();
    modal_end(m->join_direct_open);
}

}  // namespace

// Runs the modals in a fixed order. Those in this file are called with their flag off as well:
// modal_begin needs that call to close a popup whose flag the model has cleared since the last
// frame.
void draw_launcher_modals(LauncherModel *m, const LauncherTheme &th) {
    switch_bios_modal(m, th);
    bios_play_modal(m, th);
    pgo_modal(m, th);
    fmv_timing_modal(m, th);
    draw_builtin_picker_modal(m, th);
    skip_modal(m);
    player_name_modal(m);
    network_settings_modal(m);
    draw_netplay_host_modal(m, th);
    join_lobby_modal(m, th);
    join_direct_modal(m, th);
    draw_netplay_room_modal(m, th);
    restore_modal(m);
    // This modal is skipped entirely while the model's tpak_count is zero.
    if (m->tpak_count > 0) draw_tpak_modal(m, th);
}
