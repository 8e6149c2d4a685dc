// The lobby room's side windows: the seat-swap exchange, the Lobby Mods
// window (the host's mod picker, a guest's view of the host's plan) and the
// host's Lobby Settings. Session calls go through the netplay table, mod
// calls through the provider; null slots hide what needs them.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_mods.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_lobby_mods.h"
#include "launcher/views/launcher_modal_common.h"
#include "launcher/views/launcher_netplay_room.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;

// The room's side windows close by the title bar's close box or this button;
// both clear the flag they are open by.
void close_button(bool &flag) {
    // Call it between the popup's begin and end: CloseCurrentPopup acts on the popup being drawn,
    // while the cleared flag keeps the window from being opened again on the next frame.
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
        flag = false;
        ImGui::CloseCurrentPopup();
    }
}

// Hover help: wrapped at 360 after the usual delay (also over disabled items).
void help(const char *text) { lg_tooltip_delayed(tr(text), true, 0.5f, 360); }

// Polled every frame. The session holds the request and its outcome, so nothing about a swap is
// stored here: the first half asks the player who received a request, the second half reports to
// the one who sent it.
void swap_windows(const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    if (np->swap_request_pending) {
        char name[64] = {};
        int seat = -1;
        if (np->swap_request_pending(np->user, name, sizeof name, &seat)) {
            // The session filled this buffer, so the terminator is forced before the name is
            // printed.
            name[sizeof name - 1] = '\0';
            // The request stays pending over many frames; the popup is opened only on the first of
            // them.
            if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
            // The null flag means no close box, so the player leaves by one of the two answers.
            // While the session still reports the request, a closed popup would be opened again.
            if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                char line[128];
                std::snprintf(line, sizeof line, "%s wants to swap seats with you.", name[0] ? name : "Another player");
                ImGui::TextUnformatted(line);
                // Seats count from 0 and are shown from 1, so seat 2 reads "P3". The initial -1
                // stays when the session gives no seat, and the line is left out.
                if (seat >= 0) {
                    std::snprintf(line, sizeof line, "They are in P%d; you would move there.", seat + 1);
                    modal_text_colored(th.text_muted, line);
                }
                if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
                    if (np->swap_request_answer) np->swap_request_answer(np->user, 1);
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SameLine();
                if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
                    if (np->swap_request_answer) np->swap_request_answer(np->user, 0);
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
        }
    }
    if (!np->swap_request_status) return;
    switch (np->swap_request_status(np->user)) {
        case 1:
            modal_text_colored(th.text_muted, tr("Waiting for the other player to accept the seat swap\u2026"));
            break;
        // A refusal stays on screen until the player presses OK, which clears it in the session.
        case -1:
            modal_text_colored(th.warn, tr("That player kept their seat."));
            ImGui::SameLine();
            if (ImGui::SmallButton("OK##swapres") && np->swap_request_clear) np->swap_request_clear(np->user);
            break;
        // This outcome needs no message, so it is cleared as soon as it is seen.
        case 2:
            if (np->swap_request_clear) np->swap_request_clear(np->user);
            break;
        default: break;
    }
}

// The list is read afresh from the provider every frame and edits go straight back to it. m->mods
// must not be null; lobby_mods_window checks that before calling.
void host_mod_list(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    const TovrelLauncherCModProvider *p = m->mods;
    modal_text_colored(th.text_muted, tr("Everyone in this lobby runs the mods you pick here."));
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    // With either call missing the count is 0, and the list ends in the "No mod features
    // installed" line.
    const int n = p->feature_count && p->feature_get ? p->feature_count(p->user_data) : 0;
    int listed = 0;
    for (int i = 0; i < n; i++) {
        static TovrelLauncherCModFeature f;  // large: kept off the stack
        // The static keeps the previous feature's data, so it is cleared before each fill;
        // otherwise fields the provider leaves untouched would show the wrong mod's text.
        f = TovrelLauncherCModFeature{};
        // A hidden feature is still listed while it is enabled, so the host can see it and switch
        // it off.
        if (!p->feature_get(p->user_data, i, &f) || (f.hidden && !f.enabled)) continue;
        listed++;
        // Every checkbox is labelled "##en", so the package and feature ids together keep the
        // widgets apart, even when two packages use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            // The session is told only after the provider accepted the change. On a refusal the
            // box falls back by itself, because it is drawn from f.enabled again on the next
            // frame.
            if (p->feature_enable && p->feature_enable(p->user_data, f.package_id, f.id, on)) {
                if (np->lobby_mods_changed) np->lobby_mods_changed(np->user);
            } else {
                launcher_copy_text(m->mod_status, mod_error_text(p));
            }
        }
        if (f.has_diagnostic) {
            ImGui::SameLine();
            modal_text_colored(th.warn, "!");
            // Hover is tested against the last item drawn, the "!" mark, so nothing may be drawn
            // in between.
            if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
        }
        ImGui::SameLine();
        ImGui::TextUnformatted(f.name);
        if (f.package_name[0] || f.package_version[0]) {
            char from[200];
            std::snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                          f.package_version);
            ImGui::SameLine();
            modal_text_colored(th.text_muted, from);
        }
        // f still holds the state from before a click in this frame, so the options of a feature
        // just switched on appear one frame later.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24);
            for (int k = 0; k < f.option_count; k++) {
                static TovrelLauncherCModOption o;  // large: kept off the stack
                o = TovrelLauncherCModOption{};
                if (p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    // Two different empty lists: the provider has no features at all, or it has some but each was
    // hidden or could not be read.
    if (n <= 0)
        modal_text_colored(th.text_muted, tr("No mod features installed."));
    else if (listed == 0)
        modal_text_colored(th.text_muted, tr("No mods enabled \u2014 vanilla match."));
    // ImGui wants EndChild whatever BeginChild returned, so no early return may be added above.
    ImGui::EndChild();
}

// Read-only view of the plan the session received. The rows come from mod_plan_get, but the
// section below them depends on the separate mods_missing count, not on the rows' installed flags.
void guest_plan(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    modal_text_colored(th.text_muted,
                       tr("The host picks this lobby's mods. You will run this set when the match starts."));
    const int entries = np->mod_plan_count ? np->mod_plan_count(np->user) : 0;
    const int missing = np->mods_missing ? np->mods_missing(np->user) : 0;
    // Without a progress call the value is -1, which the range test further down reads as "no
    // download running".
    const int progress = np->mod_download_progress ? np->mod_download_progress(np->user) : -1;
    bool other_dump = false;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    if (entries <= 0) modal_text_colored(th.text_muted, tr("The host has not enabled any mods \u2014 vanilla match."));
    for (int i = 0; i < entries; i++) {
        TovrelLauncherCModPlanEntry e{};
        if (!np->mod_plan_get || !np->mod_plan_get(np->user, i, &e)) continue;
        // The texts come from the session, so all three are terminated before they are printed or
        // searched.
        e.name[sizeof e.name - 1] = e.note[sizeof e.note - 1] = e.detail[sizeof e.detail - 1] = '\0';
        modal_text_colored(e.installed ? th.ok : th.warn, e.installed ? "OK" : "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(e.name);
        char status[240];
        std::snprintf(status, sizeof status, "%s%s%s%s", e.detail, e.installed ? "" : "  \u2014 ",
                      e.installed ? "" : (e.note[0] ? e.note : "not installed"), e.built_in ? "  [built-in]" : "");
        modal_text_colored(th.text_muted, status);
        ImGui::Separator();
        // The word "image" in a missing entry's note is what tells a disc mismatch from a plain
        // missing mod. If the session words that note differently, the disc hint below no longer
        // appears.
        other_dump = other_dump || (!e.installed && std::strstr(e.note, "image"));
    }
    ImGui::EndChild();
    if (missing > 0) {
        char line[128];
        std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        modal_text_colored(th.warn, line);
        if (other_dump)
            modal_text_colored(th.warn,
                               tr("One or more mods target a different dump of this game than yours. Downloading "
                                  "will not help \u2014 the host and you need the same disc image."),
                               520);
        modal_text_colored(th.text_muted,
                           tr("Downloading runs the host's code on your machine. Only accept mods from a host you "
                              "trust."),
                           520);
        // One test covers both ends: -1 turns into a huge unsigned number, so only 0 to 99 counts
        // as a running download. At 100 or more the button is back for as long as mods are still
        // missing.
        if (unsigned(progress) > 99u) {
            if (ImGui::Button(tr("Download from host"), ImVec2(200, 0))) {
                // Zero means the download started. A session without this call is treated like a
                // failed start, so the player gets the message instead of a button that does
                // nothing.
                if (!np->mod_download_start || np->mod_download_start(np->user) != 0)
                    launcher_copy_text(m->mod_status,
                                       "Could not start the download \u2014 ask the host to re-open "
                                       "the lobby, or install the mods manually.");
                else
                    m->mod_status[0] = '\0';
            }
        } else {
            ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && np->mod_download_cancel)
                np->mod_download_cancel(np->user);
        }
        char error[160] = {};
        // Shown below the button or the progress bar, whichever is up, since a failed transfer can
        // leave either of them on screen.
        if (np->mod_transfer_error && np->mod_transfer_error(np->user, error, sizeof error) && error[0]) {
            error[sizeof error - 1] = '\0';
            char line[200];
            std::snprintf(line, sizeof line, "Transfer failed: %s", error);
            modal_text_colored(th.warn, line);
        }
    } else if (entries > 0) {
        // Only for a plan with entries; with an empty plan the vanilla line in the list has said
        // enough.
        modal_text_colored(th.ok, tr("You have every mod this lobby needs."));
    }
}

void lobby_mods_window(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                       bool is_host) {
    // The flag is passed both as the open state and as the target of the title bar's close box. On
    // false the function leaves without EndPopup, which ImGui allows only after a popup has begun.
    if (!m->mods || !modal_begin("Lobby Mods", m->lobby_mods_open, 0, &m->lobby_mods_open)) return;
    if (is_host)
        host_mod_list(m, th, np);
    else
        guest_plan(m, th, np);
    // Shared by both roles: a refused mod change on the host's side and a failed download start on
    // the guest's side both write this text.
    if (m->mod_status[0]) modal_text_colored(th.warn, m->mod_status, 520);
    close_button(m->lobby_mods_open);
    ImGui::EndPopup();
}

// Display text only; this window does not compute D. By the delay-sync formula given here, 100 ms
// makes ceil(100 / 33) + 3 = 4 + 3 = 7. If the session's rule changes, this text has to be changed
// by hand.
const char *const kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer "
    "RTT:\n  0\u201349 ms \u2192 3, 50\u201379 \u2192 4, 80\u2013119 \u2192 6,\n  120\u2013159 \u2192 7, "
    "160\u2013199 \u2192 8, 200\u2013259 \u2192 9, then 10.\nForced TURN counts the relay path as 40 ms longer "
    "and at least 120 ms, so D is at least 7.\n\nWith delay-sync (Disable Rollback on), auto D covers the RTT at "
    "60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33) + 3  (4 when no latency is known, max 20)\n\nToo low "
    "stalls when packets arrive late. Too high adds input lag for everyone.";

// A frame-count field with its manual box's gate: every change and the end
// of an edit clamp the value and send it.
void frames_field(const char *id, int32_t &value, int lo, int hi, int (*send)(void *, int), void *user) {
    ImGui::SetNextItemWidth(140);
    int v = value;
    const bool changed = ImGui::InputInt(id, &v, 1, 0);
    // ImGui keeps its own text while the field is active, so clamping does not disturb typing:
    // entering 12 in a 2..20 field sends 2 after the "1" and then 12.
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        // Stored before it is sent, so the model and the session get the same clamped number.
        value = std::clamp(v, lo, hi);
        if (send) send(user, value);
    }
}

void square_help(const char *id, const char *text) {
    ImGui::SameLine();
    const float h = ImGui::GetFrameHeight();
    // The click result is ignored: the button is there to be hovered, and help() must follow it
    // directly because the tooltip belongs to the last item.
    ImGui::Button(id, ImVec2(h, h));
    help(text);
}

void lobby_settings_window(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    if (!modal_begin("Lobby Settings", m->lobby_settings_open, 0, &m->lobby_settings_open)) return;
    // The session's answer wins over the model's flag when it can give one. The box is the inverse
    // of both: rollback 0 shows as ticked.
    bool disable = np->rollback_get ? np->rollback_get(np->user) == 0 : !m->lobby_rollback;
    if (ImGui::Checkbox(tr("Disable Rollback"), &disable)) {
        // Turned back from "disable" to "enabled" before it is stored and sent.
        m->lobby_rollback = !disable;
        if (np->rollback_set) np->rollback_set(np->user, m->lobby_rollback);
    }
    help(
        "Off (default): invent missing remote inputs and correct with rollback episodes "
        "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is locked out; "
        "only Input Delay applies.");

    ImGui::TextUnformatted(tr("Manual Input Delay"));
    ImGui::SameLine();
    modal_text_colored(th.text_muted, tr("(frames)"));
    ImGui::Checkbox("##manual_input_delay", &m->manual_input_delay);
    help(
        "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
        "On: use the frame value to the right for every player.");
    ImGui::SameLine();
    // The help button sits inside the disabled block as well; its tooltip still works because
    // help() also covers disabled items.
    ImGui::BeginDisabled(!m->manual_input_delay);
    frames_field("##lobby_input_delay", m->lobby_input_delay, 2, 20, np->input_delay_set, np->user);
    square_help("?##input_delay_help", kDelayHelp);
    ImGui::EndDisabled();

    ImGui::TextUnformatted(tr("Manual Input Prediction"));
    ImGui::SameLine();
    modal_text_colored(th.text_muted, tr("(frames)"));
    // Two nested blocks: this one locks the whole row while rollback is off, the inner one locks
    // only the number until the manual box is ticked. Each needs its own EndDisabled.
    ImGui::BeginDisabled(!m->lobby_rollback);
    ImGui::Checkbox("##manual_input_prediction", &m->manual_input_prediction);
    help(
        "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value "
        "to the right.\n\nLocked when Disable Rollback is on (delay-sync).");
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->manual_input_prediction);
    // Following the tip of 4 + delay, a delay of 6 asks for 10 here; a delay above 12 would pass
    // 16 and is held there.
    frames_field("##lobby_input_prediction", m->lobby_input_prediction, 2, 16, np->input_prediction_set, np->user);
    square_help("?##input_prediction_help",
                "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
                "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: "
                "keep the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer "
                "freezes until the buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    ImGui::EndDisabled();

    if (launcher_model_multitap_analog_available(m)) {
        // As with rollback, the session's value is shown if it reports one, otherwise the stored
        // setting.
        bool analog = np->multitap_analog_get ? np->multitap_analog_get(np->user) != 0 : m->settings.multitap_analog;
        if (ImGui::Checkbox(tr("Multitap analog (hack)"), &analog)) {
            m->settings.multitap_analog = analog;
            if (np->multitap_analog_set) np->multitap_analog_set(np->user, analog);
        }
        help(
            "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off "
            "= faithful digital taps. Peers apply the host setting at launch.");
    }
    close_button(m->lobby_settings_open);
    ImGui::EndPopup();
}

}  // namespace

void draw_lobby_plan_note(const LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                          const NpSeats &seats) {
    if (!m->mods || !np->mod_plan_count) return;
    ImGui::Spacing();
    // Measured once before any text is drawn, so all the lines wrap at the same width.
    const float wrap = ImGui::GetContentRegionAvail().x;
    if (np->mod_plan_count(np->user) <= 0) {
        modal_text_colored(th.text_muted, tr("No mods required \u2014 vanilla match."));
        return;
    }
    // The seats' waiting count decides between the two messages; the plan itself is used only to
    // tell whether mods are needed at all.
    if (seats.waiting_count > 0) {
        char line[400];
        // A long list of names is cut at the buffer's end, which shortens the sentence but does
        // not overrun it.
        std::snprintf(line, sizeof line,
                      "Waiting on: %s \u2014 this lobby's mods are not confirmed installed there yet. They can open "
                      "'View Mods' to download them from the host. The match cannot start until then.",
                      seats.waiting[0] ? seats.waiting : "another player");
        modal_text_colored(th.warn, line, wrap);
    } else {
        modal_text_colored(th.ok, tr("All players have this lobby's mods installed and are ready."), wrap);
    }
    modal_text_colored(th.text_muted,
                       tr("Mods are code that runs on your machine. Only download them from a host you trust."), wrap);
}

void draw_lobby_side_windows(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                             bool is_host) {
    // Both sides of the lobby can send or receive a swap, so this runs whatever the role. np is
    // used unchecked from here on and must not be null.
    swap_windows(th, np);
    lobby_mods_window(m, th, np, is_host);
    // Guests get no settings window, even if the model's open flag is set.
    if (is_host) lobby_settings_window(m, th, np);
}
