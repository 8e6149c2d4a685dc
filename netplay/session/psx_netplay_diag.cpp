// Opt-in netplay diagnostics: the JSON-lines session log
// saves/netplay/net_diag.jsonl (PSX_NET_DIAG, PSX_NET_DIAG_HZ) and the CD-ROM
// trace window (PSX_RB_CD_BISECT, PSX_RB_CD_BISECT_ARM). Every switch is read
// once; with all off each call costs one cached test. Nothing here changes
// the match.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_session.h"
#include "netplay/transport/vlox_ice_agent.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "platform/host_clock.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupts.h"
#include "state/blob/state_digests.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

constexpr const char *kDiagDir = "saves", *kDiagSubdir = "saves/netplay", *kDiagPath = "saves/netplay/net_diag.jsonl";
constexpr uint32_t kDefaultIntervalMs = 500;
constexpr uint32_t kDefaultFirst = 150, kDefaultLast = 250, kDefaultArm = 48;

// State of the session log. The open file belongs to the generation stored beside it; a different
// g_np.generation makes open_log start over, and summary_written keeps the summary ahead of the
// tick lines.
struct Diag {
    int on = -1;  // -1: not read yet
    uint32_t interval_ms = kDefaultIntervalMs;
    FILE *file = nullptr;
    uint32_t generation = 0;
    bool summary_written = false;
    uint64_t last_line_ms = 0;
};
Diag s_diag;

// Holds two windows: the fixed one, first to last with both ends included, and the armed one,
// which stops before arm_end. last_logged is 64-bit so that -1 cannot equal a 32-bit tick.
struct CdWindow {
    int on = -1;
    uint32_t first = kDefaultFirst, last = kDefaultLast, arm_span = kDefaultArm;
    uint32_t arm_end = 0;  // 0: not armed
    int64_t last_logged = -1;
};
CdWindow s_cd;

void read_diag_switches() {
    if (s_diag.on >= 0) return;
    s_diag.on = psx_env_flag(PsxEnv::PSX_NET_DIAG);
    // Whole milliseconds, rounded down: a rate of 4 gives 250 and 3 gives 333.
    s_diag.interval_ms = uint32_t(1000 / psx_env_int(PsxEnv::PSX_NET_DIAG_HZ));
}

void read_cd_switches() {
    if (s_cd.on >= 0) return;
    s_cd.on = psx_env_flag(PsxEnv::PSX_RB_CD_BISECT);
    if (!s_cd.on) return;
    const char *v = psx_env_text(PsxEnv::PSX_RB_CD_BISECT);
    // The extra %c catches trailing text: "150-250" converts two items and is taken, "150-250x"
    // converts three and is refused. A lone "1" or a reversed "300-200" is refused too, and the
    // window keeps its defaults.
    unsigned first = 0, last = 0;
    char tail = 0;
    if (std::sscanf(v, "%u-%u%c", &first, &last, &tail) == 2 && last >= first) {
        s_cd.first = first;
        s_cd.last = last;
    }
    s_cd.arm_span = uint32_t(psx_env_int(PsxEnv::PSX_RB_CD_BISECT_ARM));
    std::fprintf(stderr,
                 "psxtovrel: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.first, s_cd.last, s_cd.arm_span);
}

// A text for a JSON string: characters below 32 dropped, '"' and '\' escaped,
// cut to `limit` characters of the source.
void json_text(char *out, size_t size, const char *text, size_t limit) {
    size_t o = 0;
    // Stopping at o + 2 < size leaves room for an escaped pair and the terminator. The limit
    // counts source characters, dropped ones included. Callers size buffers for the worst case: 78
    // characters can become 156 plus the terminator, which fits in 160.
    for (size_t i = 0; text && text[i] && i < limit && o + 2 < size; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32) continue;
        if (c == '"' || c == '\\') out[o++] = '\\';
        out[o++] = char(c);
    }
    out[o] = '\0';
}

bool ice_transport() { return g_np.transport == kNpTransportIce; }

// The selected path text, as the log names it.
const char *ice_path(const VLoxSessionStats &st) {
    // The order matters: LAN is settled before any ICE field is read, and state 5 outranks a path
    // text that is still present. With no path text, states 3 and 4 give "unknown" and the others
    // "pending".
    if (!ice_transport()) return "lan";
    if (st.ice_state == 5) return "failed";
    if (st.path[0]) return st.path;
    return st.ice_state == 3 || st.ice_state == 4 ? "unknown" : "pending";
}

const char *ice_state(const VLoxSessionStats &st) {
    const char *name = vlox_ice_state_name(st.ice_state);
    return name && name[0] ? name : "idle";
}

bool open_log() {
    // An open file is reused only within its generation. A new generation closes it and opens the
    // same path with "wb", which empties it, so sessions do not mix in one log.
    if (s_diag.file && s_diag.generation == g_np.generation) return true;
    if (s_diag.file) std::fclose(s_diag.file);
    s_diag.file = nullptr;
    mkdir(kDiagDir, 0755);
    mkdir(kDiagSubdir, 0755);
    s_diag.file = std::fopen(kDiagPath, "wb");
    if (!s_diag.file) return false;
    // Line buffering hands each finished line to the system at its newline, so the log can be
    // followed during play.
    setvbuf(s_diag.file, nullptr, _IOLBF, 0);
    s_diag.generation = g_np.generation;
    s_diag.summary_written = false;
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath,
                 s_diag.interval_ms);
    return true;
}

// Writes the line that describes the connection. The TURN host and port go in, while
// g_np.turn_user and g_np.turn_pass stay out; keep it so, since the log is plain text. Configured
// texts and addresses pass through json_text, as a bare quote would break the JSON.
void write_summary(const VLoxSessionStats &st) {
    char match[80], server[560], lobby[160], bind[160], peer[160], stun[280], turn[280], local[240], remote[240];
    json_text(match, sizeof match, g_np.match_label[0] ? g_np.match_label : "unknown", 31);
    json_text(server, sizeof server, g_np.lobby_server, 278);
    json_text(lobby, sizeof lobby, g_np.lobby_id, 78);
    json_text(bind, sizeof bind, g_np.bind, 78);
    json_text(peer, sizeof peer, g_np.peer, 78);
    json_text(stun, sizeof stun, g_np.stun_host, 138);
    json_text(turn, sizeof turn, g_np.turn_host, 138);
    json_text(local, sizeof local, st.local_address, 118);
    json_text(remote, sizeof remote, st.remote_address, 118);
    std::fprintf(s_diag.file,
                 "{\"type\":\"summary\",\"t_ms\":%llu,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
                 "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
                 (unsigned long long)psx_host_mono_ms(), match, server, lobby, g_np.is_host, g_np.local_seat,
                 g_np.session_id, g_np.delay, g_np.force_input_relay, ice_transport() ? "ice" : "lan", bind, peer,
                 g_np.turn_configured, stun, g_np.stun_port, turn, g_np.turn_port, ice_state(st), ice_path(st),
                 np_diag_ice_nat(ice_transport() ? ice_path(st) : nullptr), local, remote);
    s_diag.summary_written = true;
}

// Writes one sample. The path is computed once so that ice_path, ice_nat and turn agree: "relay"
// gives the class "turn" and the flag 1. The signed cast lets a negative lead show as such.
void write_tick(const VLoxSessionStats &st, uint64_t now) {
    char local[240], remote[240];
    json_text(local, sizeof local, st.local_address, 118);
    json_text(remote, sizeof remote, st.remote_address, 118);
    const char *path = ice_path(st);
    const char *stall = vlox_admit_stall_name(st.stall_code);
    std::fprintf(s_diag.file,
                 "{\"t_ms\":%llu,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%u,"
                 "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
                 "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
                 "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%u,\"desync\":%u,\"desync_tick\":%u,"
                 "\"state_busy\":%u,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
                 (unsigned long long)now, g_np.local_seat, psx_netplay_transport_name(), ice_state(st), path,
                 np_diag_ice_nat(ice_transport() ? path : nullptr), std::strcmp(path, "relay") == 0 ? 1 : 0, local,
                 remote, st.running, st.sim_tick, g_np.frames_finished, unsigned(st.committed_delay),
                 stall && stall[0] ? stall : "unknown", st.current_stall_ms, st.longest_stall_ms, st.stall_episodes,
                 st.consecutive_stalls, st.admitted_ticks, int32_t(st.remote_lead), st.highest_remote_tick,
                 (unsigned long long)st.since_last_datagram_ms, st.peer_said_bye, st.desync, st.desync_tick,
                 st.transfer_active, unsigned(st.transfer_kind), st.datagrams_received, st.input_bundles_sent);
}

// Clamps where a plain sum would wrap: 0xFFFFFFF0 plus 48 gives 0xFFFFFFFF, while the wrapped 0x20
// would close the armed window at once.
uint32_t saturating_add(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

}  // namespace

// Null stands for LAN, so the log writers pass null and not the "lan" text of ice_path, which
// would come out as "unknown".
const char *np_diag_ice_nat(const char *path) {
    if (!path) return "lan";
    if (!path[0] || !std::strcmp(path, "pending")) return "pending";
    if (!std::strcmp(path, "failed")) return "failed";
    if (!std::strcmp(path, "relay")) return "turn";
    if (!std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "stun";
    if (!std::strcmp(path, "host")) return "host";
    return "unknown";
}

uint32_t np_diag_interval_ms() {
    read_diag_switches();
    return s_diag.interval_ms;
}

void np_diag_forget_switches() {
    // Close before the record is replaced: Diag{} overwrites the FILE pointer, and an open file
    // could then no longer be closed.
    np_diag_close();
    s_diag = Diag{};
    s_cd = CdWindow{};
    psx_env_forget(
        {PsxEnv::PSX_NET_DIAG, PsxEnv::PSX_NET_DIAG_HZ, PsxEnv::PSX_RB_CD_BISECT, PsxEnv::PSX_RB_CD_BISECT_ARM});
}

void np_diag_tick() {
    read_diag_switches();
    if (!s_diag.on || !psx_netplay_active() || !g_np.session) return;
    VLoxSessionStats st{};
    vlox_session_get_stats(g_np.session, &st);
    const bool summary_due = !s_diag.file || s_diag.generation != g_np.generation || !s_diag.summary_written;
    // With ICE the summary waits until a path is known or the state is 3, 4 or 5, since it is not
    // repeated later in the session. State 2 with an empty path, for example, returns here, and no
    // tick line gets ahead of the summary.
    if (summary_due && ice_transport() && st.ice_state != 5 && st.ice_state != 3 && st.ice_state != 4 &&
        (!st.path[0] || !std::strcmp(st.path, "pending") || !std::strcmp(st.path, "unknown")))
        return;
    const uint64_t now = psx_host_mono_ms();
    // Only tick lines are throttled. At 500 ms, a line at 1000 lets the next through at 1500 or
    // later; missed intervals are not made up.
    if (!summary_due && now - s_diag.last_line_ms < s_diag.interval_ms) return;
    if (!open_log()) return;
    s_diag.last_line_ms = now;
    // Tested after open_log, which clears the flag for a new generation. A call writes one line at
    // most, so the first sample follows the summary by at least an interval.
    if (!s_diag.summary_written)
        write_summary(st);
    else
        write_tick(st, now);
}

void np_diag_close() {
    if (s_diag.file) std::fclose(s_diag.file);
    s_diag.file = nullptr;
    s_diag.summary_written = false;
}

void np_diag_cold_reset() {
    // Drops the armed window and the last logged tick, so a tick number that recurs after the
    // reset prints again. The switches, the fixed window and the log file stay.
    s_cd.arm_end = 0;
    s_cd.last_logged = -1;
}

void psx_netplay_cd_bisect_arm(uint32_t sim, uint32_t ticks) {
    read_cd_switches();
    if (!s_cd.on) return;
    // A count of 0 takes the configured span: sim 1000 with a span of 48 ends at 1048, so 1047 is
    // the last tick inside. A later arm replaces the end, even with an earlier one.
    s_cd.arm_end = saturating_add(sim, ticks ? ticks : s_cd.arm_span);
    std::fprintf(stderr, "psxtovrel: rb CD bisect arm sim=%u..%u (media flush_resume)\n", sim, s_cd.arm_end);
}

int psx_netplay_cd_bisect_active() {
    read_cd_switches();
    if (!s_cd.on) return 0;
    // Without a session there is no tick to compare, so the window counts as open if it starts at
    // 0 or is armed.
    if (!psx_netplay_active() || !g_np.session) return s_cd.first == 0 || s_cd.arm_end != 0;
    const uint32_t sim = vlox_session_sim_tick(g_np.session);
    // The armed test has no lower bound: after a rewind below the arming tick, the replayed ticks
    // are still inside.
    return (sim >= s_cd.first && sim <= s_cd.last) || (s_cd.arm_end && sim < s_cd.arm_end);
}

void np_cd_bisect_window(uint32_t *first, uint32_t *last) {
    read_cd_switches();
    if (first) *first = s_cd.first;
    if (last) *last = s_cd.last;
}

void np_cd_bisect_setup() { read_cd_switches(); }

void np_cd_bisect_tick() {
    if (!psx_netplay_cd_bisect_active() || !g_np.cpu) return;
    const uint32_t sim = vlox_session_sim_tick(g_np.session);
    // Only the latest tick is remembered: a second call at tick 160 is dropped, but 160 run again
    // after 161 prints another line.
    if (s_cd.last_logged == int64_t(sim)) return;
    s_cd.last_logged = sim;
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(g_np.cpu, &parts);
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    MdecDebugState md{};
    mdec_debug_get_state(&md);
    // A negative age is printed as 0, because the field is formatted as unsigned.
    const int64_t mdec_age = mdec_color_age_cycles();
    std::fprintf(stderr,
                 "psxtovrel: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d "
                 "reading=%d present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x "
                 "irq_f=%02x irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d "
                 "xa=%d fmv_pend=%d\n",
                 sim, (unsigned long long)psx_cycle_count, interrupts_get_cycles_since_vblank(), g_np.cpu->pc,
                 cd.i_stat, parts.clock, netplay_cdrom_digest().value, cd.read_delay, cd.reading,
                 int(cd.irq_present_cycles), cd.pending_active, cd.pending_companion, cd.pending_cmd, cd.speed_divisor,
                 cd.last_sector_lba, cd.read_min, cd.read_sec, cd.read_sect, cd.mode_reg, cd.irq_flag, cd.irq_enable,
                 cd.slot_unread, cd.slot_read_pos, (unsigned long long)(mdec_age < 0 ? 0 : mdec_age), unsigned(md.busy),
                 md.dma_in_words, md.out_pos, md.out_len, gpu_display_is_depth24() ? 1 : 0,
                 cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending() ? 1 : 0);
}
