/*
 * Answers the launcher's netplay calls from the fields of one FakeNp, which each callback finds
 * through the table's user pointer. The test plays the server: it sets connection flags, lists and
 * result codes beforehand or between frames, and the callbacks mostly just report them. Few calls
 * change the state by themselves: leaving ends the lobby, and the clear calls reset the error and
 * the pending launch. The rest is kept in calls or in fields for the test to check. The FakeNp
 * must outlive the table.
 */
#pragma once
// A recording stand-in for the netplay callback table: the session as the
// launcher's lobby views see it (lobbies, members, addresses, results), and
// every call they make. For the views' tests and their screenshots.
#include <string>
#include <utility>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/tovrel_launcher_c.h"

namespace psx_test {

// The session as the table shows it, and every call made.
struct FakeNp {
    std::vector<std::string> calls;
    bool connected = false, connecting = false;
    std::vector<TovrelLauncherCNetplayLobby> lobbies;
    std::vector<TovrelLauncherCNetplayMember> members;
    std::vector<std::pair<std::string, std::string>> addresses;
    std::string last_error;
    // These codes are handed back unchanged by the matching callbacks. A test starts out as host
    // unless it clears is_host.
    int join_result = 0, create_result = 0, start_result = 0, max_slots = 0, is_host = 1;
    int launch_pending = 0, in_lobby = 0;
    std::string url = "https://lobby.example.net";
    TovrelLauncherCNetplayLaunch launch{};
    std::string joined_id, joined_password, created_endpoint;
    // -1 means the callback has not been called, which tells it apart from a value of 0 being set.
    int delay_set = -1, prediction_set = -1, ready = -1;

    static FakeNp &of(void *u) { return *static_cast<FakeNp *>(u); }
    void log(const std::string &c) { calls.push_back(c); }
};

// Captureless lambdas convert to the C function pointers of the table, and entries not assigned
// here stay null.
inline TovrelLauncherCNetplayCallbacks make_table(FakeNp &f) {
    TovrelLauncherCNetplayCallbacks t{};
    t.user = &f;
    // Connecting is logged but does not raise connected; the test sets that flag when the session
    // should appear online.
    t.connect = [](void *u) {
        FakeNp::of(u).log("connect");
        return 0;
    };
    t.connected = [](void *u) { return int(FakeNp::of(u).connected); };
    t.connecting = [](void *u) { return int(FakeNp::of(u).connecting); };
    t.request_list = [](void *u) {
        FakeNp::of(u).log("request_list");
        return 0;
    };
    t.set_player_name = [](void *u, const char *n) { FakeNp::of(u).log(std::string("name ") + n); };
    t.pump = [](void *u) { FakeNp::of(u).log("pump"); };
    t.list_count = [](void *u) { return int(FakeNp::of(u).lobbies.size()); };
    t.list_get = [](void *u, int i, TovrelLauncherCNetplayLobby *out) {
        FakeNp &f = FakeNp::of(u);
        if (i < 0 || i >= int(f.lobbies.size())) return 0;
        *out = f.lobbies[size_t(i)];
        return 1;
    };
    // This table sets no count for addresses, so the end of the list is known by the 0 returned
    // for the first index past it.
    t.local_address_get = [](void *u, int i, TovrelLauncherCNetplayLocalAddress *out) {
        FakeNp &f = FakeNp::of(u);
        if (i >= int(f.addresses.size())) return 0;
        launcher_copy_text(out->address, f.addresses[size_t(i)].first.c_str());
        launcher_copy_text(out->label, f.addresses[size_t(i)].second.c_str());
        return 1;
    };
    // Id and password are copied into fields, and just the bind address goes into the log line. A
    // join does not set in_lobby; that is left to the test.
    t.join = [](void *u, const char *id, const char *password, char *bind) {
        FakeNp &f = FakeNp::of(u);
        f.joined_id = id;
        f.joined_password = password;
        f.log(std::string("join ") + bind);
        return f.join_result;
    };
    // The seats and the LAN flag can be checked from the log alone: a lobby named Room gives
    // "create Room lan=1 seats=4". The settings are ignored, and no lobby is added to the list.
    t.create = [](void *u, const char *name, char *bind, const char *password, const TovrelLauncherCSettings *, int lan,
                  int seats) {
        FakeNp &f = FakeNp::of(u);
        f.created_endpoint = bind;
        f.log(std::string("create ") + name + " lan=" + std::to_string(lan) + " seats=" + std::to_string(seats));
        return f.create_result;
    };
    t.is_host = [](void *u) { return FakeNp::of(u).is_host; };
    t.member_count = [](void *u) { return int(FakeNp::of(u).members.size()); };
    t.member_get = [](void *u, int i, TovrelLauncherCNetplayMember *out) {
        *out = FakeNp::of(u).members[size_t(i)];
        return 1;
    };
    t.lobby_max_slots = [](void *u) { return FakeNp::of(u).max_slots; };
    t.last_error = [](void *u) { return FakeNp::of(u).last_error.c_str(); };
    t.clear_last_error = [](void *u) { FakeNp::of(u).last_error.clear(); };
    // Delay, prediction and readiness keep the last value given and write no log line.
    t.input_delay_set = [](void *u, int v) {
        FakeNp::of(u).delay_set = v;
        return 0;
    };
    t.input_prediction_set = [](void *u, int v) {
        FakeNp::of(u).prediction_set = v;
        return 0;
    };
    t.set_ready = [](void *u, int v) {
        FakeNp::of(u).ready = v;
        return 0;
    };
    // Gives the prepared result without raising launch_pending, so a test that wants a launch sets
    // that flag itself.
    t.request_start = [](void *u, const TovrelLauncherCSettings *) { return FakeNp::of(u).start_result; };
    t.launch_pending = [](void *u) { return FakeNp::of(u).launch_pending; };
    // Clears the flag alone; the launch record stays and can still be fetched.
    t.clear_launch_pending = [](void *u) { FakeNp::of(u).launch_pending = 0; };
    t.fill_launch = [](void *u, TovrelLauncherCNetplayLaunch *out) {
        *out = FakeNp::of(u).launch;
        return 1;
    };
    t.in_lobby = [](void *u) { return FakeNp::of(u).in_lobby; };
    // The member and lobby lists are left as they are.
    t.leave = [](void *u) {
        FakeNp::of(u).in_lobby = 0;
        FakeNp::of(u).log("leave");
    };
    // Kicking and moving are logged by seat number, as in "kick 1" or "move 0 2", while members
    // keeps its contents and order.
    t.kick_member = [](void *u, int seat) {
        FakeNp::of(u).log("kick " + std::to_string(seat));
        return 0;
    };
    t.move_member = [](void *u, int from, int to) {
        FakeNp::of(u).log("move " + std::to_string(from) + " " + std::to_string(to));
        return 0;
    };
    t.default_url = [](void *u) { return FakeNp::of(u).url.c_str(); };
    return t;
}

// Fields without a parameter stay zero; a nonzero locked marks the lobby as having a password.
inline TovrelLauncherCNetplayLobby lobby(const char *id, const char *name, int max_slots, int locked = 0) {
    TovrelLauncherCNetplayLobby l{};
    launcher_copy_text(l.id, id);
    launcher_copy_text(l.name, name);
    l.max_slots = max_slots;
    l.has_password = locked;
    return l;
}

// Members count as ready and remote by default, so a test spells out the local player and those
// still waiting.
inline TovrelLauncherCNetplayMember member(int slot, const char *name, int latency, int is_local = 0, int ready = 1) {
    TovrelLauncherCNetplayMember w{};
    w.slot = slot;
    launcher_copy_text(w.name, name);
    w.latency_ms = latency;
    w.is_local = is_local;
    w.ready = ready;
    return w;
}

}  // namespace psx_test
