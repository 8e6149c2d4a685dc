// The Netplay view: the network settings read once per process, the
// reconnect on entry, the session pump and the lobby table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_netplay_settings.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_netplay_view.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::coloured;
using launcher_text::tr;
using launcher_text::v4;

// Set on the first np_view_frame even when the settings file cannot be read, so a failed read is
// not repeated every frame.
bool g_network_settings_loaded = false;

// Text centred vertically in a row of `row_h`.
void cell_text(const char *text, float row_h, const LauncherColor *color = nullptr) {
    // Moves down from the current position, so the cursor must be at the top of the row. A 16 high
    // line in a 48 high row starts 16 lower.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
    if (color)
        coloured(*color, text);
    else
        ImGui::TextUnformatted(text);
}

void join_pressed(LauncherModel *m, int row) {
    // The row is selected before the join, because np_join_selected receives only the model and no
    // row number.
    m->selected_lobby = row;
    m->netplay_status[0] = '\0';
    // The disc check's own message is preferred, since it can say what is wrong; the general hint
    // is for when it left none.
    if (!launcher_model_netplay_disc_ok(m)) {
        launcher_copy_text(m->netplay_status, m->disc_verify.message[0]
                                                  ? m->disc_verify.message
                                                  : "Mount the supported .cue dump before joining.");
        return;
    }
    np_join_selected(m);
}

void lobby_table(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    coloured(th.link, tr("LOBBIES"));
    if (m->netplay_status[0]) coloured(th.warn, m->netplay_status);
    ImGui::Spacing();
    // Without a count callback the list is treated as empty, and the placeholder row is shown.
    const int rows = np->list_count ? np->list_count(np->user) : 0;
    const float row_h = 48;
    // Pushed before BeginTable and popped after the whole block, so the style stack stays balanced
    // even when the table is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(tr("Game"), ImGuiTableColumnFlags_WidthStretch, 0.7f);
        ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 88);
        ImGui::TableHeadersRow();
        if (rows <= 0) {
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            cell_text(tr("No lobbies yet - host one."), row_h);
        }
        for (int i = 0; i < rows; i++) {
            TovrelLauncherCNetplayLobby row{};
            // A row the session cannot deliver is skipped without renumbering, so `i` remains the
            // session's index for selection and joining.
            if (!np->list_get || !np->list_get(np->user, i, &row)) continue;
            // Both names are fixed arrays filled by the callback; the drawing below reads them up
            // to a terminator.
            row.name[sizeof row.name - 1] = row.game_name[sizeof row.game_name - 1] = '\0';
            // All rows use the same widget labels, so the row index is what gives each selectable
            // and Join button its own ID.
            ImGui::PushID(i);
            ImGui::TableNextRow(0, row_h);
            ImGui::TableSetColumnIndex(0);
            // The selectable moves the cursor down, so the top is kept and restored below to draw
            // the label over it. Overlap is allowed because the Join button lies inside the
            // selectable's area and must still receive its clicks.
            const float top = ImGui::GetCursorPosY();
            if (ImGui::Selectable("##lobby_row", m->selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                                      kLgSelectableAllowOverlap,
                                  ImVec2(0, row_h))) {
                m->selected_lobby = i;
                m->netplay_status[0] = '\0';
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
            }
            ImGui::SetCursorPosY(top);
            // Names come from other players: drawn as text, never as a format or label.
            char label[96];
            np_lobby_label(row, label, sizeof label);
            cell_text(label, row_h);
            ImGui::TableSetColumnIndex(1);
            cell_text(row.game_name[0] ? row.game_name : "\u2014", row_h, &th.text_muted);
            ImGui::TableSetColumnIndex(2);
            char text[48];
            std::snprintf(text, sizeof text, "%d / %d", row.player_count, row.max_slots);
            cell_text(text, row_h);
            ImGui::TableSetColumnIndex(3);
            // A negative latency means there is no measurement and shows a dash; 0 is a real value
            // and shows as "0 ms".
            if (row.latency_ms < 0) {
                cell_text("\u2014", row_h, &th.text_muted);
            } else {
                std::snprintf(text, sizeof text, "%d ms", row.latency_ms);
                cell_text(text, row_h);
            }
            ImGui::TableSetColumnIndex(4);
            // Centres the 72 by 30 button in the cell: with 88 available it starts 8 to the right
            // and 9 down.
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 72) * 0.5f,
                                       ImGui::GetCursorPosY() + (row_h - 30) * 0.5f));
            // Read once before the button, so BeginDisabled and EndDisabled stay paired even if
            // the click changes the model.
            const bool disc_ok = launcher_model_netplay_disc_ok(m);
            if (!disc_ok) ImGui::BeginDisabled();
            if (ImGui::Button(tr("Join"), ImVec2(72, 30))) join_pressed(m, i);
            if (!disc_ok) ImGui::EndDisabled();
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

void np_lobby_label(const TovrelLauncherCNetplayLobby &row, char *out, size_t size) {
    // The tag depends on kind 1 and on the password: "Room" of another kind with a password
    // becomes "Room  [locked]".
    const char *tag = row.kind == 1 && row.has_password ? "  [PSX-Link] [locked]"
                      : row.kind == 1                   ? "  [PSX-Link]"
                      : row.has_password                ? "  [locked]"
                                                        : "";
    // The length is bounded by the array, so a name that fills it without a terminator is read no
    // further than its end.
    std::string name(row.name, strnlen(row.name, sizeof row.name));
    if (name.empty()) name = "Unnamed lobby";
    // The limit holds even for a larger buffer. The tag comes last, so a very long name pushes it
    // out first.
    std::snprintf(out, std::min<size_t>(size, 96), "%s%s", name.c_str(), tag);
}

void np_forget_network_settings_loaded() { g_network_settings_loaded = false; }

void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme &th) {
    // The same darkened frame colour serves the normal, hovered and active states, so the field
    // does not react like an editable one. With the text colour that makes four pushes, matching
    // the pop of 4.
    const ImVec4 bg(th.frame.r * 0.65f, th.frame.g * 0.65f, th.frame.b * 0.65f, th.frame.a);
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

void np_view_frame(LauncherModel *m) {
    const TovrelLauncherCNetplayCallbacks *np = m && m->netplay_available ? m->netplay : nullptr;
    if (!np) return;
    // Comes before the connection below, so a saved lobby address reaches the session before the
    // first connect.
    if (!g_network_settings_loaded) {
        g_network_settings_loaded = true;
        if (np_read_network_settings(m, kNpNetworkSettingsPath) && m->lobby_url[0] && np->set_lobby_url)
            np->set_lobby_url(np->user, m->lobby_url);
        // Runs whether or not a settings file was read.
        np_refresh_host_ip(m);
    }
    // Without a player name the prompt opens again on the next frame after it is closed. The open
    // flag keeps this block from wiping the text while the player types.
    if (!m->settings.player_name[0] && !m->name_prompt_open) {
        launcher_copy_text(m->lobby_player_name, "");
        m->name_prompt_open = true;
        m->name_prompt_from_netplay = true;
    }
    if (!m->lobby_list_requested) {
        np_connect_and_list(m);
        // A row index from the earlier list may point at a different lobby in the new one.
        m->selected_lobby = -1;
    }
    // The session is pumped first, so the error, launch and connection checks below work on this
    // frame's state.
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    // Picks up a launch that was not yet pending when np_start_match returned.
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    // The first 10 characters mark a status as connection progress. Only such a status is cleared
    // or replaced below, so other messages, such as a failed join, survive.
    const bool connecting_status = std::strncmp(m->netplay_status, "Connecting", 10) == 0;
    if (np->connected && np->connected(np->user)) {
        if (np->connecting) np->connecting(np->user);
        if (connecting_status) m->netplay_status[0] = '\0';
    } else if ((!np->connecting || !np->connecting(np->user)) && m->lobby_list_requested && connecting_status) {
        launcher_copy_text(m->netplay_status, "Could not reach lobby server.");
    }
}

void draw_netplay(LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCNetplayCallbacks *np = m && m->netplay_available ? m->netplay : nullptr;
    if (!np) return;
    np_view_frame(m);
    // Checked after the frame's work, so an exit code set during np_view_frame already skips the
    // drawing.
    if (m->exit_code != 0) return;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0), false);
    lobby_table(m, th, np);
    ImGui::EndChild();
    ImGui::PopStyleColor();
}
