// Netplay start: the seat layout and input delay, the transport (LAN, the
// LAN hub, a server relay or ICE with its STUN and TURN set-up), then the
// common tail that binds the scheduler and, in rollback mode, the rollback
// coordinator.
#include <unistd.h>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio/sio.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_front_hooks.h"
#include "netplay/session/psx_netplay_ice_setup.h"
#include "netplay/session/psx_netplay_session.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "runtime/machine/psx_services.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"
#include "state/savestate/savestate.h"

NpState g_np;
char g_np_diag_arch[24] = "off";
int g_np_slot_count, g_np_diag_configured, g_np_diag_player_count, g_np_diag_max_players;

namespace {

constexpr uint8_t kRedundancy = 3;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The settled seat values of one start. They reach g_np only in common_tail, after the transport
// has started, so a start that fails leaves none of them behind.
struct Layout {
    int seats, local, input_player, delay;
    uint32_t session_id, mask;
};

// Out-of-range settings are pulled into range rather than refused. The seat count comes first
// because it limits the local seat: 2 seats with local slot 3 gives seat 1.
Layout seat_layout(const PsxNetplayConfig &c) {
    Layout l{};
    l.seats = clamp(c.slot_count, 2, 4);
    l.local = clamp(c.local_slot, 0, l.seats - 1);
    // Unlike the clamped values, an input player outside 0 to 3 falls back to 0, so 5 becomes 0
    // and not 3.
    l.input_player = c.input_player >= 0 && c.input_player <= 3 ? c.input_player : 0;
    l.session_id = c.session_id ? c.session_id : 1;
    l.delay = clamp(c.delay, 0, 20);
    // Only delays 1 to 4 are raised, and only in rollback mode: 3 becomes 5, while 0 and 6 stay as
    // given.
    if (c.mode != 0 && l.delay >= 1 && l.delay <= 4) {
        std::fprintf(stderr, "psxtovrel: rb session delay floor %u \u2192 5 (rollback min)\n", unsigned(l.delay));
        l.delay = 5;
    }
    // A zero mask stands for a full table; otherwise the local seat's bit is forced in and bits
    // beyond the seats are dropped. With 3 seats all is 0x7, and an occupied mask of 0x4 at local
    // seat 0 gives 0x5, which leaves seat 1 empty.
    const uint32_t all = (1u << l.seats) - 1;
    if (c.occupied_mask == 0) {
        l.mask = all;
    } else {
        l.mask = (uint32_t(c.occupied_mask) | (1u << l.local)) & all;
        if (l.mask != all)
            std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", l.mask);
    }
    return l;
}

VLoxSession *create_session(const Layout &l, bool with_signal) {
    const VLoxSessionConfig cfg{
        uint8_t(l.seats), uint8_t(l.local), uint8_t(l.delay), kRedundancy, l.session_id, kVLoxMagic, l.mask};
    const VLoxSessionCallbacks cb{host_sample_local, host_publish, nullptr, with_signal ? host_on_signal : nullptr,
                                  &g_np};
    return vlox_session_create(&cfg, &cb);
}

const char *direct_arch(int seats) { return seats <= 2 ? "p2p" : "host_relay"; }

char s_refusal[192];

// LAN, the LAN hub or a server relay towards `peer`; 0 or the start's code.
int start_lan(const PsxNetplayConfig &c, const Layout &l, const char **arch) {
    VLoxSession *s = create_session(l, false);
    if (!s) return -2;
    // The hub is for a host with more than two seats and no peer to call. The relay branch of
    // psx_netplay_start never ends up here with one, because it refuses an empty peer first.
    const bool hub = !c.peer[0] && l.local == 0 && l.seats > 2;
    const int rc = hub ? vlox_session_start_lan_hub(s, c.bind) : vlox_session_start_lan(s, c.bind, c.peer);
    if (rc != 0) {
        // g_np.session is still null here, so psx_netplay_shutdown would not find this session; it
        // has to be destroyed on the spot.
        vlox_session_destroy(s);
        np_refuse(hub ? "the LAN hub could not bind its address"
                      : "the LAN transport could not bind its address or resolve the peer");
        return -3;
    }
    g_np.session = s;
    *arch = c.force_input_relay ? "server_relay" : hub ? "host_relay" : direct_arch(l.seats);
    return 0;
}

int start_ice(const PsxNetplayConfig &c, const Layout &l, const char **arch) {
    VLoxSession *s = create_session(l, true);
    if (!s) return -2;
    NpIceSetup ice;
    if (np_ice_setup(c, l.local == 0, &ice) != 0 || vlox_session_start_ice(s, &ice.config) != 0) {
        // A reason is written here only when ice.ready is set; otherwise the refusal text is left
        // as it stands. Either way the start ends with -4 and LAN is not tried.
        if (ice.ready) {
            std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
            np_refuse(
                "the ICE agent did not start (its STUN or TURN host does not resolve, or the bind address is "
                "not usable)");
        }
        vlox_session_destroy(s);
        return -4;
    }
    g_np.session = s;
    *arch = direct_arch(l.seats);
    return 0;
}

// The scheduler's force-TURN flag: the switch when set, else the record's.
int32_t sched_force_turn(const PsxNetplayConfig &c) {
    // Only the first character of the switch counts: 1 forces TURN on, 0 turns it off even if the
    // record asks for it, and other text leaves the record's choice in place.
    const char *v = psx_env_text(PsxEnv::PSX_NET_FORCE_TURN);
    if (!v) return c.force_turn ? 1 : 0;
    return v[0] == '1' || (c.force_turn && v[0] != '0');
}

void log_program_file() {
    char path[513] = "(unknown)";
    long long size = -1;
    // readlink writes no terminator, so one byte of the buffer is held back for the zero stored at
    // path[n]. If stat then fails, the size is logged as -1.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        struct stat st {};
        if (stat(path, &st) == 0) size = st.st_size;
    } else {
        np_keep(path, "(unknown)");
    }
    std::fprintf(stderr, "psxtovrel: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
                 path, size);
}

// Hands the coordinator addresses inside g_np, not copies, so the current values can be read
// through them. The table can be built once because g_np never moves. common_tail must set the
// seats, history, delay and integrity words first, since the coordinator starts here.
void bind_rollback() {
    static const PsxNetplayRbBinding binding{
        &g_np.session,       &g_np.cpu,           &g_np.history,         &g_np.hc,
        &g_np.bios_checksum, &g_np.entry_pc,      &g_np.seats,           &g_np.local_seat,
        &g_np.delay,         np_publish_hist_sio, np_rb_apply_frame_slot};
    psx_netplay_rb_bind(&binding);
    psx_netplay_rb_start();
    psx_netplay_rb_reserve_snapshots();
    std::printf("psxtovrel: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.delay, g_np.prediction);
    log_program_file();
    std::fflush(stdout);
    std::fflush(stderr);
}

void common_tail(const PsxNetplayConfig &c, const Layout &l, const char *arch) {
    np_keep(g_np_diag_arch, arch);
    g_np_diag_max_players = l.seats;
    g_np_diag_player_count = c.player_count >= 1 ? c.player_count : l.seats;
    g_np_diag_configured = 1;
    psx_netplay_front_force_sw_gpu();

    g_np.enabled = 1;
    kyt_hc_reset(&g_np.hc);
    np_commit_bookkeeping_reset();
    np_savesync_reset();
    g_np.rollback = c.mode != 0;
    kyt_ih_reset(&g_np.history, l.seats);
    g_np.input_player = l.input_player;
    g_np.seats = l.seats;
    g_np_slot_count = l.seats;
    g_np.local_seat = l.local;
    g_np.delay = l.delay;
    g_np.prediction = clamp(c.prediction, 2, 16);
    // Static because the scheduler is given its address, and assigned anew at each start because
    // the force-TURN flag is a plain value. The other four members point into g_np.
    static NpSchedBindInput sched;
    sched = NpSchedBindInput{&g_np.session, &g_np.delay, &g_np.prediction, &g_np.local_seat, sched_force_turn(c)};
    np_sched_bind(&sched);
    savestate_get_integrity(&g_np.bios_checksum, &g_np.entry_pc);
    if (g_np.rollback) bind_rollback();
    sio_set_multitap(l.seats > 2);

    g_np.admitted = g_np.tick_latched = 0;
    g_np.latched_tick = 0;
    g_np.staged_set = g_np.live_set = 0;
    g_np.sync_state = g_np.sync_slot = 0;
    g_np.sync_target = 0;
    g_np.save_staged = g_np.save_acked = g_np.load_ready_local = g_np.load_ready_peer = g_np.load_committed = 0;
    g_np.load_apply_failed = 0;
    g_np.mc_synced = 0;
    g_np.force_input_relay = c.force_input_relay != 0;
    g_np.session_id = l.session_id;
    g_np.frames_finished = 0;
    g_np.is_host = l.local == 0;
    g_np.generation++;
    np_diag_close();

    np_keep(g_np.bind, c.bind);
    np_keep(g_np.peer, c.peer);
    g_np.lobby_server[0] = g_np.lobby_id[0] = '\0';
    if (g_np.transport == kNpTransportIce) {
        np_ice_note_lobby();
        np_keep(g_np.peer, "(ice)");
    } else {
        np_keep(g_np.match_label, "direct_ip");
    }
    // np_port_count reads g_np.seats, so the pads can be set up only after the seats are stored.
    sio_netplay_canonicalize_session_pads(np_port_count());
    g_psx_netplay_active = 1;
    np_starvation_reset();
    std::fprintf(stderr,
                 "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
                 "force_turn=%d bind=%s peer=%s\n",
                 psx_netplay_transport_name(), g_np.local_seat, g_np.input_player, g_np.session_id,
                 unsigned(g_np.delay), g_np.force_input_relay, c.force_turn, g_np.bind, g_np.peer);
}

}  // namespace

int np_port_count() { return clamp(g_np.seats, 2, 4); }

void np_refuse(const char *reason) { np_keep(s_refusal, reason); }

// Points at the stored text itself, which the next start clears; a shutdown leaves it alone.
const char *psx_netplay_start_refusal() { return s_refusal; }

// The transport tests run in order of precedence: 2 is LAN even inside a lobby, then a joined
// lobby or a forced relay overrides 1, then 1 means ICE, and other values mean LAN. So transport 1
// inside a joined lobby goes to the relay and not to ICE.
int psx_netplay_start(const PsxNetplayConfig *config) {
    s_refusal[0] = '\0';
    if (!config || !config->enabled) return -1;
    // The old session ends first, which also brings a guest's own save folders back, and it stays
    // ended even if the new start fails.
    if (g_np.session) psx_netplay_shutdown();
    const PsxNetplayConfig &c = *config;
    const Layout l = seat_layout(c);

    const char *arch = nullptr;
    int rc = 0;
    int transport = kNpTransportLan;
    if (c.transport == 2) {
        rc = start_lan(c, l, &arch);
    } else if ((psx_lobby_connected() && psx_lobby_in_lobby()) || c.force_input_relay) {
        if (!c.peer[0]) {
            std::fprintf(stderr,
                         "psx_netplay: NivQ online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
            np_refuse("the server relay needs a peer or relay endpoint (the peer is empty)");
            return -4;
        }
        std::fprintf(stderr, "psx_netplay: server input relay \u2014 LAN transport to %s\n", c.peer);
        rc = start_lan(c, l, &arch);
    } else if (c.transport == 1) {
        transport = kNpTransportIce;
        rc = start_ice(c, l, &arch);
    } else {
        rc = start_lan(c, l, &arch);
    }
    if (rc != 0) return rc;
    // Must precede common_tail, which reads the transport to choose the lobby details and labels.
    // A failed start has already returned and leaves this field alone.
    g_np.transport = transport;
    common_tail(c, l, arch);
    return 0;
}
