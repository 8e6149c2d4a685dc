// The Host Lobby form and the lobby room ("LOBBY") with its seat table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_netplay_actions.h"
#include "launcher/model/launcher_netplay_settings.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_lobby_mods.h"
#include "launcher/views/launcher_modal_common.h"
#include "launcher/views/launcher_netplay_room.h"
#include "launcher/views/launcher_netplay_view.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::tr;
using launcher_text::v4;

// Outlives a single frame because the form is rebuilt on each draw: np_create_lobby gets this
// buffer on a click, and later frames keep showing the text until Cancel or a hidden modal empties
// it.
char g_host_create_status[160];

void max_players_row(LauncherModel *m) {
    // Keeps the upper bound within 2 to 8: players 0 gives 2, 4 gives 4, 12 gives 8. The lower
    // limit also matters for the clamp below, since std::clamp needs its low value not to exceed
    // its high one.
    const int bound = m->players < 2 ? 2 : std::min(m->players, 8);
    const bool fixed = m->players <= 2;
    // Runs on each draw, so a value left over from a game with more players drops into range
    // before the combo shows it or a lobby is created with it.
    m->host_max_players = std::clamp(m->host_max_players, 2, bound);
    ImGui::TextUnformatted(tr("Max Players"));
    ImGui::SetNextItemWidth(140);
    if (fixed) ImGui::BeginDisabled();
    char current[8];
    std::snprintf(current, sizeof current, "%d", m->host_max_players);
    if (ImGui::BeginCombo("##host_max_players", current)) {
        for (int n = 2; n <= bound; n++) {
            char item[8];
            std::snprintf(item, sizeof item, "%d", n);
            if (ImGui::Selectable(item, n == m->host_max_players)) m->host_max_players = n;
        }
        ImGui::EndCombo();
    }
    // Tests the same local flag as the BeginDisabled above, so the disabled block is closed
    // exactly when it was opened. The hint is drawn after EndDisabled and so isn't greyed out.
    if (fixed) {
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::TextUnformatted(tr("(this game is 2-player)"));
    }
}

// Shows host_ip as a read-only field while there is no real choice, and as a combo once two or
// more addresses are known. Picking an entry changes the model and saves the settings at once.
void address_cell(LauncherModel *m) {
    if (m->host_address_count < 2) {
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_ip", m->host_ip, sizeof m->host_ip, ImGuiInputTextFlags_ReadOnly);
        return;
    }
    // Index 0 remains when no listed address equals host_ip. The loop doesn't stop at a match, so
    // with duplicates the last one is marked.
    int current = 0;
    for (int i = 0; i < m->host_address_count; i++)
        if (std::strcmp(m->host_addresses[i].address, m->host_ip) == 0) current = i;
    // Shared by the preview and the list so both read the same: "label (address)" with a label,
    // the bare address without one. snprintf cuts text that doesn't fit in the 160 bytes.
    const auto entry = [&](int i, char *out, size_t size) {
        const LauncherHostAddress &a = m->host_addresses[i];
        if (a.label[0])
            std::snprintf(out, size, "%s (%s)", a.label, a.address);
        else
            std::snprintf(out, size, "%s", a.address);
    };
    char shown[160];
    entry(current, shown, sizeof shown);
    ImGui::SetNextItemWidth(-1);
    // The combo's preview is drawn as text: adapter names are not labels.
    if (ImGui::BeginCombo("##host_ip", "", ImGuiComboFlags_NoPreview | ImGuiComboFlags_None)) {
        for (int i = 0; i < m->host_address_count; i++) {
            char item[160];
            entry(i, item, sizeof item);
            // The selectables below all use the ID "##address"; the pushed index is what tells the
            // entries apart.
            ImGui::PushID(i);
            if (ImGui::Selectable("##address", i == current)) {
                // host_ip is the address in use now and preferred_ip is the choice kept beside it.
                // Both are set before the write so that the settings are saved from an up-to-date
                // model.
                launcher_copy_text(m->host_ip, m->host_addresses[i].address);
                launcher_copy_text(m->preferred_ip, m->host_addresses[i].address);
                np_write_network_settings(m, kNpNetworkSettingsPath);
            }
            // Zero spacing puts the text directly after the empty-labelled selectable. Drawn this
            // way, a "##" inside an adapter name is shown rather than being cut off as an ImGui
            // ID.
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted(item);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(shown);
}

}  // namespace

// Draws the form for one frame and edits the model's fields in place. Nothing is sent until Create
// Lobby is pressed, but the address and the port are saved as soon as they change.
void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!modal_begin("Host Lobby", m->host_modal_open, 520)) {
        // Clearing here as well as on Cancel covers the other ways the modal can go away, so an
        // old message doesn't greet the user on reopening.
        g_host_create_status[0] = '\0';
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, v4(th.text_muted));
    ImGui::TextUnformatted(tr("Lobby name"));
    ImGui::PopStyleColor();
    ImGui::SetNextItemWidth(430);
    // 96 is the buffer capacity including the terminating zero, so at most 95 bytes can be typed.
    // UTF-8 letters beyond ASCII take more than one of them.
    ImGui::InputText("##host_lobby_name", m->host_lobby_name, 96);
    max_players_row(m);
    // Read before the checkbox so the refresh depends on the state before this click. Checkbox
    // returns true for a change in either direction, so unticking also triggers a lookup while the
    // list is empty.
    const bool had_addresses = m->host_address_count > 0;
    if (ImGui::Checkbox(tr("LAN/Direct IP Only"), &m->host_lan_only) && !had_addresses) np_refresh_host_ip(m);
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn(tr("Advertised IP Address"), ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn(tr("Port"), ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableHeadersRow();
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        address_cell(m);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##host_port", m->host_port, sizeof m->host_port, ImGuiInputTextFlags_CharsDecimal);
        // True once, when the field loses focus after a change, so the settings are written once
        // per edit and not for every digit typed.
        if (ImGui::IsItemDeactivatedAfterEdit()) np_write_network_settings(m, kNpNetworkSettingsPath);
        ImGui::EndTable();
    }
    ImGui::TextUnformatted(tr("Password (optional)"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        // Only lowers the flag. The rest of the form is still drawn in this frame, and modal_end
        // receives the flag so that begin and end stay paired.
        m->host_modal_open = false;
        g_host_create_status[0] = '\0';
    }
    ImGui::SameLine();
    // Evaluated after all the input fields, so it judges the values as edited in this frame.
    const bool allowed = np_create_allowed(m);
    if (!allowed) ImGui::BeginDisabled();
    const bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
    if (!allowed) {
        ImGui::EndDisabled();
        // Explains the greyed button only when the disc is the reason, preferring the verifier's
        // own message over the general text. A refusal for another cause gets no tooltip here.
        if (!launcher_model_netplay_disc_ok(m))
            lg_tooltip_delayed(
                m->disc_verify.message[0] ? m->disc_verify.message : tr("Mount the supported .cue dump for netplay."),
                true);
    }
    // The result text goes into the static buffer, and the next line can show it in this same
    // frame.
    if (create && allowed) np_create_lobby(m, g_host_create_status, sizeof g_host_create_status);
    if (g_host_create_status[0]) modal_text_colored(th.warn, g_host_create_status);
    modal_end(m->host_modal_open);
}

namespace {

// The boot symbol of the Kick column, drawn with lines (the font's 16-bit
// glyphs have no U+1F97E).
void draw_boot(ImDrawList *dl, ImVec2 centre, ImU32 colour) {
    const float s = 7;
    dl->AddLine(ImVec2(centre.x - s * 0.4f, centre.y - s), ImVec2(centre.x - s * 0.4f, centre.y + s * 0.5f), colour,
                2.5f);
    dl->AddLine(ImVec2(centre.x + s * 0.3f, centre.y - s), ImVec2(centre.x + s * 0.3f, centre.y), colour, 2.5f);
    dl->AddRectFilled(ImVec2(centre.x - s * 0.6f, centre.y + s * 0.2f), ImVec2(centre.x + s, centre.y + s * 0.8f),
                      colour, 2);
}

// Centres one line of text vertically by moving the cursor down half of the spare height: a
// 42-pixel row with 16-pixel text moves it by 13. A null colour keeps the current text colour.
void cell(const char *text, float row_h, const LauncherColor *c = nullptr) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
    if (c) ImGui::PushStyleColor(ImGuiCol_Text, v4(*c));
    ImGui::TextUnformatted(text);
    if (c) ImGui::PopStyleColor();
}

}  // namespace

// Draws one seat across the table's six columns, also when it is empty, since an open seat can
// still be a drop target. It must be called between BeginTable and EndTable, and seat must be a
// valid index into seats.
void draw_lobby_seat_row(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np, int seat,
                         const NpSeats &seats, float line_h) {
    const float row_h = std::max(42.0f, line_h);
    const TovrelLauncherCNetplayMember &who = seats.member[seat];
    const bool occupied = seats.occupied[seat];
    // Widget IDs such as "##grip" and "##kick" repeat in each row; the seat number keeps them
    // distinct.
    ImGui::PushID(seat);
    ImGui::TableNextRow(0, row_h);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorPosY();
    // An unselected item across all columns makes the whole row accept a drop. The overlap flag
    // lets the grip and kick button, submitted later on top of it, still receive the mouse.
    ImGui::Selectable("##member_row_drop", false, ImGuiSelectableFlags_SpanAllColumns | kLgSelectableAllowOverlap,
                      ImVec2(0, row_h));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
            int from = -1;
            // The payload is a plain int written by the drag source below. Copying the bytes
            // avoids assuming anything about the alignment of ImGui's buffer.
            std::memcpy(&from, p->Data, sizeof from);
            // Checks the index before it is used on seats.member, and ignores a row dropped on
            // itself.
            if (from >= 0 && from < 8 && from != seat) {
                // Moving your own seat goes through a request, even for the host; moving someone
                // else needs the host role and the callback. A host dropping P3 on P1 calls
                // move_member with 2 and 0.
                if (seats.member[from].is_local) {
                    np_request_own_seat(m, np, seats, seat);
                } else if (seats.is_host && np->move_member) {
                    np->move_member(np->user, from, seat);
                }
            }
        }
        ImGui::EndDragDropTarget();
    }
    // The selectable has moved the cursor below itself. Going back to the saved top puts the grip
    // on the same row instead of doubling its height.
    ImGui::SetCursorPosY(top);
    // The host may drag any occupied seat if move_member exists. Others may drag only their own,
    // and only if a move or swap request can be sent.
    const bool draggable = occupied && ((seats.is_host && np->move_member) ||
                                        (who.is_local && (np->seat_move_request || np->seat_swap_request)));
    // The invisible button gives the three grip lines an item to hover and drag; lines in a draw
    // list take no input themselves.
    ImGui::InvisibleButton("##grip", ImVec2(28, row_h));
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImU32 grip = ImGui::GetColorU32(v4(draggable ? th.text_muted : th.border));
    for (int i = -1; i <= 1; i++) {
        const float y = a.y + row_h * 0.5f + float(i) * 4;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x + 7, y), ImVec2(a.x + 21, y), grip, 1.5f);
    }
    if (draggable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource()) {
            // ImGui copies the payload, so passing the address of a parameter is fine. The seat is
            // zero-based here, while the preview shows it plus one.
            ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &seat, sizeof seat);
            ImGui::Text("P%d", seat + 1);
            ImGui::TextUnformatted(who.name);
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.ok));
            ImGui::TextUnformatted(who.is_host ? tr("Host") : tr("Connected"));
            ImGui::PopStyleColor();
            ImGui::EndDragDropSource();
        }
    }
    ImGui::TableSetColumnIndex(1);
    char slot[16];  // "P" and any int
    std::snprintf(slot, sizeof slot, "P%d", seat + 1);
    cell(slot, row_h);
    ImGui::TableSetColumnIndex(2);
    if (occupied)
        cell(who.name, row_h);
    else
        cell(tr("Open slot"), row_h, &th.text_muted);
    ImGui::TableSetColumnIndex(3);
    if (occupied) {
        cell(who.is_host ? tr("Host") : tr("Connected"), row_h, &th.ok);
        // Refers to the status text that cell has just submitted, so no other item may come
        // between the two.
        if (who.has_bios_offer && ImGui::IsItemHovered()) {
            char bios[64];
            std::snprintf(bios, sizeof bios, "BIOS: %s%s", who.prefer_openbios ? "OpenBIOS" : "SCPH-1001",
                          who.can_scph1001 ? "" : " (no SCPH dump)");
            ImGui::SetTooltip("%s", bios);
        }
    } else {
        cell(tr("Waiting"), row_h, &th.text_muted);
    }
    ImGui::TableSetColumnIndex(4);
    // A dash covers empty seats, the local player and negative latencies. Zero counts as a
    // measurement and is printed as "0 ms".
    if (!occupied || who.is_local || who.latency_ms < 0) {
        cell("\u2014", row_h, &th.text_muted);
    } else {
        char ms[24];
        std::snprintf(ms, sizeof ms, "%d ms", who.latency_ms);
        cell(ms, row_h);
    }
    ImGui::TableSetColumnIndex(5);
    // Centres the 34-pixel button: in a 42-pixel row it moves down by 4.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row_h - 34) * 0.5f);
    const bool can_kick = seats.is_host && occupied && !who.is_host && np->kick_member;
    if (can_kick) {
        if (ImGui::Button("##kick", ImVec2(34, 34))) np->kick_member(np->user, seat);
        // Drawing adds no ImGui item, so the item rectangle and the tooltip after it still belong
        // to the button. The boot comes second so that it lies on top of the button's background.
        draw_boot(ImGui::GetWindowDrawList(),
                  ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                         (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_Text));
        lg_tooltip_delayed(tr("Kick player"));
    } else {
        // Takes the same space as the real button and gives the tooltip something to hover, so the
        // user can learn why kicking is not possible.
        ImGui::InvisibleButton("##kick_off", ImVec2(34, 34));
        const ImVec2 b0 = ImGui::GetItemRectMin(), b1 = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddRect(b0, b1, ImGui::GetColorU32(v4(th.border)), th.radius_frame);
        draw_boot(ImGui::GetWindowDrawList(), ImVec2((b0.x + b1.x) * 0.5f, (b0.y + b1.y) * 0.5f),
                  ImGui::GetColorU32(ImGuiCol_TextDisabled));
        // Reasons are tested in order, and the first that applies is shown. The last one is
        // reached only when the host looks at an occupied guest seat and there is no kick_member
        // callback.
        lg_tooltip_delayed(!seats.is_host ? tr("Only the host can kick")
                           : !occupied    ? tr("Open slot")
                           : who.is_host  ? tr("Cannot kick the host")
                                          : tr("Kick unavailable"),
                           true);
    }
    ImGui::PopID();
}

namespace {

// A LAN room shows its endpoint and public address; other lobbies show just the server. np must
// not be null.
void connection_header(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np) {
    if (m->in_lan_room) {
        char ip[96] = "", port[16] = "7777";
        // Splits at the last colon, so "myhost:9000" becomes "myhost" and "9000". Without a colon
        // the whole text is the address and the port stays at 7777.
        const char *colon = std::strrchr(m->room_endpoint, ':');
        if (colon) {
            std::snprintf(ip, sizeof ip, "%.*s", int(colon - m->room_endpoint), m->room_endpoint);
            std::snprintf(port, sizeof port, "%s", colon + 1);
        } else {
            std::snprintf(ip, sizeof ip, "%s", m->room_endpoint);
        }
        if (!m->public_ip_fetched) {
            // Set before the lookup, so a failed one isn't repeated on each frame.
            m->public_ip_fetched = true;
            m->public_ip[0] = '\0';
            // A missing callback, a failed call and an empty answer all end in the same
            // placeholder, so the field below is not blank.
            if (!np->external_ip || !np->external_ip(np->user, m->public_ip, sizeof m->public_ip) || !m->public_ip[0])
                launcher_copy_text(m->public_ip, "Unavailable");
        }
        if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn(tr("LAN IP Address"), ImGuiTableColumnFlags_WidthFixed, 360);
            ImGui::TableSetupColumn(tr("Port"), ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableHeadersRow();
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::SetNextItemWidth(-1);
            np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
            ImGui::TableSetColumnIndex(1);
            ImGui::SetNextItemWidth(-1);
            np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
            ImGui::EndTable();
        }
        ImGui::TextUnformatted(tr("Public IP Address"));
        if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
            ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::SetNextItemWidth(-1);
            np_copyable_readonly_input("##lobby_public", m->public_ip, sizeof m->public_ip, th);
            ImGui::TableSetColumnIndex(1);
            ImGui::Button("?", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360);
                ImGui::TextUnformatted(tr(
                    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                    "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. "
                    "Remote friends Join Direct with your Public IP and that Port.\n3. Players on your local network "
                    "can keep using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or "
                    "NAT). Leave the lobby open while they connect."));
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            ImGui::EndTable();
        }
        return;
    }
    ImGui::TextUnformatted(tr("Lobby Server"));
    const char *url = np->default_url ? np->default_url(np->user) : nullptr;
    char server[256];
    // The first non-empty source wins: the callback's URL, then the model's lobby_url, then a
    // fixed text.
    launcher_copy_text(server, url && url[0] ? url : m->lobby_url[0] ? m->lobby_url : "lobby server");
    ImGui::SetNextItemWidth(480);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
}

void mods_line(const LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCModProvider *mods = m->mods;
    if (!mods) return;
    int enabled = 0;
    char first[128] = "";
    // Both callbacks are needed to list features. If either is missing the count is 0 and the line
    // reads as a vanilla match.
    const int count = mods->feature_count && mods->feature_get ? mods->feature_count(mods->user_data) : 0;
    for (int i = 0; i < count; i++) {
        static TovrelLauncherCModFeature f;  // large: kept off the stack
        // The static object is reused, so it is reset for each feature; otherwise fields from the
        // previous one could remain.
        f = TovrelLauncherCModFeature{};
        if (!mods->feature_get(mods->user_data, i, &f) || !f.enabled) continue;
        // Only the first enabled name is kept, while the count goes on. Three enabled mods give
        // "Mods: A +2 more", where A is the first.
        if (enabled++ == 0) launcher_copy_text(first, f.name);
    }
    char line[200];
    if (enabled == 0) {
        modal_text_colored(th.text_muted, tr("Mods: vanilla match."));
        return;
    }
    if (enabled == 1)
        std::snprintf(line, sizeof line, "Mods: %s", first);
    else
        std::snprintf(line, sizeof line, "Mods: %s +%d more", first, enabled - 1);
    modal_text_colored(th.link, line);
}

// Tells the players which BIOS the session will use, based on what each occupied seat offers. It
// only displays the result and changes no setting.
void bios_note(const NpSeats &seats, const LauncherTheme &th) {
    int host = -1;
    bool all_scph = true;
    for (int s = 0; s < seats.count; s++) {
        if (!seats.occupied[s]) continue;
        const TovrelLauncherCNetplayMember &w = seats.member[s];
        if (w.is_host) host = s;
        // One occupied seat without an offer, or without the SCPH1001 image, makes this false for
        // good. Empty seats are skipped and don't count against it.
        all_scph = all_scph && w.has_bios_offer && w.can_scph1001;
    }
    if (host < 0) return;
    const TovrelLauncherCNetplayMember &h = seats.member[host];
    const char *note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char text[320];
    // A host that has sent no offer is treated as having picked OpenBIOS.
    const bool host_openbios = !h.has_bios_offer || h.prefer_openbios;
    const char *head = host_openbios ? "Host has selected OpenBIOS for this session."
                       : all_scph    ? "All users agree on proprietary BIOS SCPH1001.bin for this session."
                                     : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session "
                                       "instead.";
    std::snprintf(text, sizeof text, "%s%s", head, note);
    // The warning colour is used only when the host wants SCPH1001 but someone lacks it, which is
    // the case where the host's choice is overridden.
    modal_text_colored(host_openbios || all_scph ? th.ok : th.warn, text, ImGui::GetContentRegionAvail().x);
}

// Draws seats from "from" up to but not including "to". The six columns set up here must match the
// indices 0 to 5 that draw_lobby_seat_row fills.
void seat_table(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                const NpSeats &seats, const char *id, int from, int to) {
    const ImGuiTableFlags flags =
        ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int s = from; s < to; s++) draw_lobby_seat_row(m, th, np, s, seats, ImGui::GetTextLineHeight());
    ImGui::EndTable();
}

// Leaves two colours on ImGui's style stack, which the caller has to pop.
void colored_button_begin(float r, float g, float b) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(r, g, b, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

void button_row(LauncherModel *m, const LauncherTheme &th, const TovrelLauncherCNetplayCallbacks *np,
                const NpSeats &seats) {
    // Remembers the start of the row because each button moves the cursor to the next line. Later
    // buttons are placed from x0 and y, so leaving one out doesn't shift the line.
    const float x0 = ImGui::GetCursorPosX(), y = ImGui::GetCursorPosY();
    colored_button_begin(0.72f, 0.2f, 0.24f);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    if (ImGui::Button(tr("Leave Lobby"), ImVec2(130, 36))) {
        // Local room state is cleared before the leave callback runs, so the side windows close
        // and in_lan_room is false even when no callback exists.
        m->in_lan_room = m->lobby_settings_open = m->lobby_mods_open = false;
        m->room_seats = 0;
        if (np->leave) np->leave(np->user);
        ImGui::CloseCurrentPopup();
    }
    // Four pops: two colours from colored_button_begin and two pushed here.
    ImGui::PopStyleColor(4);
    if (seats.is_host) {
        ImGui::SetCursorPos(ImVec2(x0 + 140, y));
        if (ImGui::Button(tr("Settings"), ImVec2(110, 36))) {
            // Loads the match settings before the window is flagged open, so its first draw has
            // them.
            np_load_match_settings(m, np);
            m->lobby_settings_open = true;
        }
    }
    if (m->mods) {
        // For the host, Mods follows Settings: 140 + 110 + a gap of 10 = 260. For guests there is
        // no Settings button, so Mods takes its place at 140.
        ImGui::SetCursorPos(ImVec2(x0 + (seats.is_host ? 260 : 140), y));
        if (ImGui::Button(seats.is_host ? tr("Mods") : tr("View Mods"), ImVec2(110, 36))) m->lobby_mods_open = true;
        lg_tooltip_delayed(seats.is_host ? tr("Pick the mods everyone in this lobby will run")
                                         : tr("See the mods the host has enabled for this lobby"));
    }
    if (seats.is_host) {
        // The previous button has returned the cursor to the start of a line, so the available
        // width is the full row, and the 150-wide button ends at its right edge.
        ImGui::SetCursorPos(ImVec2(x0 + ImGui::GetContentRegionAvail().x - 150, y));
        // Play needs at least two occupied seats and nobody waiting. With two seats taken and one
        // waiting, it stays disabled and the tooltip mentions the mods.
        const bool enabled = seats.occupied_count >= 2 && seats.waiting_count == 0;
        // Derives the hover and pressed shades from the theme colour, capped at 1: 0.9 times 1.15
        // would be 1.035 and becomes 1. Alpha is left as it is.
        const auto scaled = [&](float k) {
            return ImVec4(std::min(1.0f, th.ok.r * k), std::min(1.0f, th.ok.g * k), std::min(1.0f, th.ok.b * k),
                          th.ok.a);
        };
        ImGui::PushStyleColor(ImGuiCol_Button, v4(th.ok));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, scaled(1.15f));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, scaled(0.85f));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button(tr("\u25B6 Play"), ImVec2(150, 36))) np_start_match(m, np);
        if (!enabled) {
            ImGui::EndDisabled();
            lg_tooltip_delayed(seats.occupied_count < 2 ? tr("Waiting for another player to join")
                                                        : tr("Waiting for every player to install this lobby's mods"),
                               true);
        }
        ImGui::PopStyleColor(4);
    }
}

}  // namespace

// Called once per frame whether or not a lobby exists: it also drives the netplay callbacks and
// opens or closes the popup to follow the lobby state.
void draw_netplay_room_modal(LauncherModel *m, const LauncherTheme &th) {
    const TovrelLauncherCNetplayCallbacks *np = m && m->netplay_available ? m->netplay : nullptr;
    if (!np) return;
    // Comes before the queries below so that they see the state after this frame's processing.
    if (np->pump) np->pump(np->user);
    np_ingest_last_error(m, np);
    // Stands before the lobby test and its early return, so a pending launch is still tried when
    // no lobby is reported.
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    // The callback decides if it exists; otherwise the model's own LAN flag does.
    const bool in_lobby = np->in_lobby ? np->in_lobby(np->user) != 0 : m->in_lan_room;
    if (!in_lobby) {
        m->in_lan_room = m->lobby_settings_open = m->lobby_mods_open = false;
        // ImGui closes the current popup only from inside it, so the popup is begun once more just
        // to be closed.
        if (ImGui::IsPopupOpen("LOBBY") && ImGui::BeginPopupModal("LOBBY")) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    // Opened only when it isn't already, so the popup isn't reopened on each frame.
    if (!ImGui::IsPopupOpen("LOBBY")) ImGui::OpenPopup("LOBBY");
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // The width is fixed at 640; a height of 0 lets the window fit its content as seats and notes
    // come and go.
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(
            "LOBBY", nullptr,
            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    connection_header(m, th, np);
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mods_line(m, th);
    if (m->netplay_status[0]) modal_text_colored(th.warn, m->netplay_status, ImGui::GetContentRegionAvail().x);
    NpSeats seats;
    // Built once per frame and passed to the table, the BIOS note and the buttons, so they all
    // agree on who is seated and who is host.
    np_build_seats(m, np, seats);
    seat_table(m, th, np, seats, "lobby_players", 0, seats.count);
    bios_note(seats, th);
    button_row(m, th, np, seats);
    draw_lobby_plan_note(m, th, np, seats);
    draw_lobby_side_windows(m, th, np, seats.is_host);
    ImGui::EndPopup();
}
