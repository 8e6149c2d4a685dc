// The per-frame netplay work outside the barrier: the network pump, the end
// of frame, the safe-point hook, the catch-up budget, liveness and the text
// that says what the barrier waits for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/interrupts/interrupt_check.h"
#include "runtime/interrupts/traps.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/rollback/psx_netplay_sched.h"

namespace {

constexpr uint32_t kLivenessMs = 1500;
constexpr uint32_t kNoLivenessBelowTick = 48;
constexpr int kBusyExtraPumps = 12;

// PSX_NET_CATCHUP_CAP as a whole number 1..64, else 0.
int catchup_cap() {
    int64_t n = 0;
    psx_env_number(PsxEnv::PSX_NET_CATCHUP_CAP, &n);
    return int(n);
}

uint32_t poll_pc(const CPUState *cpu) {
    if (uint32_t pc = psx_compiled_irq_resume_pc(); pc && psx_is_dispatchable(pc)) return pc;
    if (uint32_t pc = psx_last_irq_check_pc(); pc && psx_is_dispatchable(pc)) return pc;
    return cpu->pc;
}

void clear_frame_flags() {
    g_np.frames_finished++;
    g_np.admitted = 0;
    g_np.tick_latched = 0;
}

const char *phase_name(uint32_t phase, char *buf, size_t size) {
    static const char *const names[] = {"rb_live",   "rb_seal",   "rb_baseline", "rb_replay",
                                        "rb_verify", "rb_commit", "rb_abort"};
    if (phase < 7) return names[phase];
    std::snprintf(buf, size, "rb_phase_%d", int(phase));
    return buf;
}

bool stalled_on_boot_tags() {
    const char *tag = np_sched_admit_stall_tag();
    return tag && (!std::strcmp(tag, "boot_tip_wait") || !std::strcmp(tag, "boot_dig0_wait") ||
                   !std::strcmp(tag, "pcap_freeze"));
}

// A frame the front admitted live, in which an episode began (a peer's BEGIN
// drained by a pump inside the frame): until the episode's snapshot is
// loaded the machine holds what this frame ran, so it ends as a live frame
// and its tick is counted. Ended as a replayed frame it was not, and when
// the peer aborted the episode before the load, every later tick carried
// the label of the one before it.
bool live_frame_before_episode_load() { return g_np.admitted && !psx_netplay_rb_episode_state_loaded(); }

}  // namespace

void np_pump_session() {
    np_lobby_pump_if_used();
    drain_lobby_signals();
    vlox_session_pump(g_np.session);
    if (vlox_session_state_busy(g_np.session))
        for (int i = 0; i < kBusyExtraPumps; i++) vlox_session_pump(g_np.session);
    np_drain_peer_frame_commits();
    if (g_np.rollback && vlox_session_is_running(g_np.session)) {
        np_rollback_reconcile_wire();
        np_send_final_commits();
        psx_netplay_rb_pump();
    }
    np_sync_steps();
}

void psx_netplay_pump() {
    if (!psx_netplay_active()) return;
    if (psx_netplay_is_resimulating()) {
        np_lobby_pump_if_used();
        drain_lobby_signals();
        vlox_session_pump(g_np.session);
        np_drain_peer_frame_commits();
        psx_netplay_rb_poll_replay_stall();
        return;
    }
    np_pump_session();
    np_diag_tick();
}

void psx_netplay_finish_frame() {
    if (!psx_netplay_active()) return;
    VLoxSession *s = g_np.session;
    const bool running = vlox_session_is_running(s);
    if (g_np.rollback && psx_netplay_rb_is_resimulating() && !live_frame_before_episode_load()) {
        const uint32_t t = vlox_session_sim_tick(s);
        vlox_session_pump(s);
        if (running) np_rollback_reconcile_wire();
        np_rb_produce_local_tip_for_sim(t);
        psx_netplay_rb_pump();
        psx_netplay_rb_ownership_step();
        psx_netplay_rb_finish_frame();
        np_emit_frame_commit(t);
        np_cd_bisect_tick();
        np_drain_peer_frame_commits();
        clear_frame_flags();
        return;
    }
    if (!g_np.admitted) return;
    const uint32_t t = vlox_session_sim_tick(s);
    if (g_np.rollback && psx_netplay_rb_live_realign_queued()) {
        // A realign queued while this frame ran sets the machine back to its
        // snapshot and the count to the tick after it: the frame is void (no
        // commit, no snapshot under that tick's label), and that tick runs next.
        if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, poll_pc(g_np.cpu));
        clear_frame_flags();
        return;
    }
    np_emit_frame_commit(t);
    np_cd_bisect_setup();
    np_cd_bisect_tick();
    if (g_np.rollback) {
        if (psx_netplay_rb_tip_holding() && running) np_rollback_reconcile_wire();
        psx_netplay_rb_pump();
        psx_netplay_rb_request_snap(t);
        if (g_np.cpu) psx_netplay_rb_poll(g_np.cpu, poll_pc(g_np.cpu));
    }
    // A realign the pump above queued set the count to the tick after its
    // snapshot, which runs next (advanced, that tick was never run).
    if (vlox_session_sim_tick(s) == t) vlox_session_advance(s);
    np_sched_sync_delay_from_session();
    clear_frame_flags();
}

void psx_netplay_barrier_flush_resume() {
    // The guest resumes at a live realign's snapshot once the tick after it
    // is admitted. Resumed before, it ran that frame on the pads the
    // snapshot held and the local player's held buttons, uncounted, and the
    // peers' machines parted.
    if (psx_netplay_active() && vlox_session_is_running(g_np.session) && !g_np.admitted &&
        psx_netplay_rb_live_resume_pending())
        return;
    psx_netplay_rb_flush_resume();
}

void psx_netplay_poll_snap(CPUState *cpu, uint32_t pc) {
    if (!psx_netplay_active() || !g_np.rollback) return;
    // A live realign queued inside the frame is not applied here: the guest
    // resumed at its snapshot would run the rest of this frame as the tick
    // after it on the pads the snapshot held. The frame's end applies it and
    // the barrier admits that tick.
    psx_netplay_rb_poll_saves(cpu, pc);
    psx_netplay_rb_flush_resume();
}

int np_catchup_budget_for(int credit, int lead, int delay) {
    const int cap = catchup_cap();
    if (!cap) return 0;
    const int behind = lead - delay;
    const int want = (credit > 0 ? credit : 0) > behind ? (credit > 0 ? credit : 0) : behind;
    return want < 0 ? 0 : want < cap ? want : cap;
}

int psx_netplay_catchup_budget() {
    if (!psx_netplay_active() || psx_start_bisect_no_catchup()) return 0;
    if (psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_sticky()) return 0;
    return np_catchup_budget_for(np_catchup_credit(), psx_netplay_remote_lead(), psx_netplay_input_delay());
}

void psx_netplay_catchup_consume_frame() { np_catchup_credit_use(); }

int psx_netplay_wait_recv(int ms) { return psx_netplay_active() ? vlox_session_wait_recv(g_np.session, ms) : 0; }

uint32_t psx_netplay_running_liveness_timeout_ms() {
    if (!psx_netplay_active()) return kLivenessMs;
    if (vlox_session_sim_tick(g_np.session) < kNoLivenessBelowTick || stalled_on_boot_tags()) return 0;
    return kLivenessMs;
}

int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
    return psx_netplay_active() && vlox_session_peer_disconnected(g_np.session, timeout_ms);
}

void psx_netplay_touch_peer_liveness() {
    if (psx_netplay_active()) vlox_session_touch_peer_liveness(g_np.session);
}

int psx_netplay_input_desync(uint32_t *tick, uint32_t *local, uint32_t *remote) {
    uint32_t t = 0, l = 0, r = 0;
    const int desync = psx_netplay_active() && vlox_session_input_desync(g_np.session, &t, &l, &r);
    if (tick) *tick = t;
    if (local) *local = l;
    if (remote) *remote = r;
    return desync;
}

void psx_netplay_admit_wait_info(char *buf, int size, uint32_t *sim, int *lead) {
    if (sim) *sim = 0;
    if (lead) *lead = 0;
    if (!psx_netplay_active()) {
        if (buf && size > 0) std::snprintf(buf, size_t(size), "inactive");
        return;
    }
    VLoxSessionStats st{};
    vlox_session_get_stats(g_np.session, &st);
    const char *stall = vlox_admit_stall_name(st.stall_code);
    if (!stall || !stall[0]) stall = "unknown";
    char text[96];
    char phase[24];
    const auto xfer = [&](const char *name) {
        if (st.transfer_size)
            std::snprintf(text, sizeof text, "%s_%u/%u", name, st.transfer_progress, st.transfer_size);
        else
            std::snprintf(text, sizeof text, "%s", name);
    };
    text[0] = '\0';
    switch (g_np.sync_state) {
        case 1: std::snprintf(text, sizeof text, "mc_probe"); break;
        case 2: xfer("mc_xfer"); break;
        case 3: std::snprintf(text, sizeof text, "save_coord"); break;
        case 4: std::snprintf(text, sizeof text, "save_probe"); break;
        case 5: xfer("save_xfer"); break;
        case 6: std::snprintf(text, sizeof text, "load_probe"); break;
        case 7: xfer("load_xfer"); break;
        case 8:
            if (np_load_pending())
                std::snprintf(text, sizeof text,
                              np_starvation_latched() ? "load_applying+starv_%s" : "load_applying+%s", stall);
            else
                std::snprintf(text, sizeof text, "load_apply_done+%s", stall);
            break;
        case 9:
            if (g_np.load_ready_local && g_np.load_ready_peer)
                std::snprintf(text, sizeof text, "load_ready_admit+%s", stall);
            else if (g_np.load_ready_local)
                std::snprintf(text, sizeof text, "load_ready_wait_peer+%s", stall);
            else
                std::snprintf(text, sizeof text, "load_ready+%s", stall);
            break;
        default: break;
    }
    if (!text[0] && g_np.rollback && psx_netplay_rb_active())
        std::snprintf(text, sizeof text, "%s", phase_name(psx_netplay_rb_phase(), phase, sizeof phase));
    if (!text[0] && g_np.sync_state == 0) {
        const char *tag = np_sched_admit_stall_tag();
        if (tag && tag[0]) std::snprintf(text, sizeof text, "%s", tag);
    }
    if (!text[0]) std::snprintf(text, sizeof text, "%s", stall);
    if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", text);
    if (sim) *sim = st.sim_tick;
    if (lead) *lead = int32_t(st.remote_lead);
}
