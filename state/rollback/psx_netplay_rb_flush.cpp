// Restarting the guest after a rollback load: the pending resume PC is
// checked, the episode told, the transient cycle state dropped, and the
// scheduler resumes the guest there. The resume unwinds to the scheduler
// loop by a long jump: this frame holds plain data only.
#include "devices/mdec/mdec.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "netplay/session/psx_netplay.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Charges in flight belong to the code the resume abandons.
void drop_transient_cycles() {
    if (g_psx_cyc_local_acc) {
        *g_psx_cyc_local_acc = 0;
        g_psx_cyc_local_acc = nullptr;
    }
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

void log_resume(const CPUState *cpu, uint32_t pc, bool movie) {
    CdromDebugState cd;
    cdrom_debug_snapshot(&cd);
    rb_log(
        "psxtovrel: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
        "xa=%d fmv_pending=%d i_stat=%08x sr=%08x",
        pc, gpu_display_is_depth24() ? 1 : 0, mdec_recently_active(8) ? 1 : 0, movie ? 1 : 0, cd.reading, cd.read_delay,
        cdrom_xa_stream_active() ? 1 : 0, cdrom_fmv_stream_pending() ? 1 : 0, cd.i_stat,
        cpu ? cpu->cop0[PSX_COP0_SR] : 0u);
    if (movie || cd.reading) psx_netplay_cd_bisect_arm(rb_sim_tick(), 0);
}

}  // namespace

void psx_netplay_rb_flush_resume() {
    const RbBinding &bind = rb_binding();
    RbEpisode &episode = rb_episode();
    RbPending &pending = rb_pending();
    if (!pending.resume_valid) return;
    const uint32_t phase = vlox_rb_get_phase(bind.rb);
    if (vlox_rb_is_active(bind.rb) && phase != VLOX_RB_REPLAY) return;
    CPUState *cpu = rb_cpu();
    uint32_t pc = pending.resume_pc;
    if (!psx_netplay_rb_safe_resume_pc(pc)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, pc);
        rb_log("psxtovrel: rb flush_resume unsafe pc=0x%08x alt=0x%08x", pc, alt);
        if (!alt) {
            pending.resume_valid = 0;
            pending.resume_pc = 0;
            episode.empty_span_verify_pending = 0;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        pc = alt;
    }
    if (episode.empty_span_verify_pending && vlox_rb_is_active(bind.rb) && phase == VLOX_RB_REPLAY) {
        episode.empty_span_verify_pending = 0;
        const uint32_t tip = vlox_rb_get_target_tick(bind.rb);
        rb_log("psxtovrel: rb flush_resume empty-span verify tip=%u pc=0x%08x", tip, pc);
        enter_verify_at_tip(tip);
    }
    pending.resume_valid = 0;
    pending.resume_pc = 0;
    episode.replay_progress_ms = rb_now_ms();
    rb_ring().last_good_bb_pc = psx_netplay_rb_remap_pc(pc);
    log_resume(cpu, pc, rb_movie_playing());
    gpu_vblank_clear_deferred_present();
    drop_transient_cycles();
    psx_scheduler_resume_at(pc);  // does not return
}
