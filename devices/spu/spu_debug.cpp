// Read-only SPU records for the debug server.
#include "devices/spu/spu_internal.h"

namespace {

// Copies SPU state into plain records for a debugger without changing any of it. Each of the three
// entry points returns at once on a null pointer, and otherwise clears the caller's record before
// filling it from g_spu; spu_debug_info also draws on the render statistics and the CD ring. Some
// fields are raw register values, while others are levels, byte addresses or voice masks worked
// out here, with voice i at bit i.
uint32_t active_mask() {
    uint32_t m = 0;
    for (int i = 0; i < SPU_VOICES; i++)
        if (g_spu.voices[i].active) m |= 1u << i;
    return m;
}

// The main volume as the debug view shows it: the sweep level halved, or the
// register's 15-bit signed value.
int32_t main_volume_view(int side) {
    // Side 0 is left and 1 is right; this relies on the two main volume registers being
    // neighbours.
    uint16_t reg = g_spu.regs[SPU_R_MAIN_VOL_L + side];
    // Halving brings the sweep level to the scale of the register value: 0x7FFF becomes 16383.
    if (reg & 0x8000) return g_spu.sweep_main_env[side].level / 2;
    // The left shift moves bit 14 into the sign position and the right shift restores the scale,
    // so 0x3FFF stays 16383 and 0x7FFF becomes -1.
    return (int32_t)((int16_t)(uint16_t)(reg << 1) >> 1);
}

}  // namespace

void spu_debug_info(SpuDebugInfo *out) {
    if (!out) return;
    *out = SpuDebugInfo{};
    out->spucnt = g_spu.regs[SPU_R_SPUCNT];
    out->active_mask = active_mask();
    out->main_vol_l = main_volume_view(0);
    out->main_vol_r = main_volume_view(1);
    out->cd_vol_l = (int16_t)g_spu.regs[SPU_R_CD_VOL_L];
    out->cd_vol_r = (int16_t)g_spu.regs[SPU_R_CD_VOL_R];
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = g_spu_stats.render_frames;
    out->nonzero_frames = g_spu_stats.nonzero_frames;
    out->last_peak = g_spu_stats.last_peak;
    out->peak = g_spu_stats.peak;
    out->cd_frame_count = g_spu_cd.frame_count;
    out->cd_push_frames = g_spu_cd.push_frames;
    out->cd_overflow_frames = g_spu_cd.overflow_frames;
    out->cd_underflow_frames = g_spu_cd.underflow_frames;
}

void spu_get_voice_state(int voice, SpuVoiceState *out) {
    if (!out) return;
    *out = SpuVoiceState{};
    // A voice number out of range gives an all-zero record, not an untouched one.
    if (voice < 0 || voice >= SPU_VOICES) return;
    const SpuVoice &v = g_spu.voices[voice];
    // A voice owns eight consecutive halfwords, so voice 2 starts at index 16. Index 6 is not
    // copied; the envelope level comes from the voice state instead.
    const uint16_t *r = &g_spu.regs[voice * 8];
    out->active = v.active;
    out->vol_l = r[0];
    out->vol_r = r[1];
    out->pitch = r[2];
    out->start = r[3];
    out->adsr_lo = r[4];
    out->adsr_hi = r[5];
    out->repeat = r[7];
    out->cur_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->block_flags = v.block_flags;
    out->sample_pos = v.sample_pos;
    out->pitch_counter = v.pitch_counter;
    out->env_level = v.env_level;
    out->env_phase = v.env_phase;
    // Unlike vol_l, this is the level in effect: the sweep level if bit 15 is set, otherwise the
    // register doubled, so 0x1000 gives 0x2000.
    out->cur_vol_l = spu_volume_level(r[0], g_spu.sweep_voice_env[voice][0]);
    out->cur_vol_r = spu_volume_level(r[1], g_spu.sweep_voice_env[voice][1]);
}

void spu_get_global_state(SpuGlobalState *out) {
    if (!out) return;
    *out = SpuGlobalState{};
    out->spucnt = g_spu.regs[SPU_R_SPUCNT];
    out->main_vol_l = g_spu.regs[SPU_R_MAIN_VOL_L];
    out->main_vol_r = g_spu.regs[SPU_R_MAIN_VOL_R];
    // The mask keeps bits 0 to 23, one for each of the 24 voices.
    out->kon = g_spu.kon_latch & 0xFFFFFF;
    out->koff = g_spu.koff_latch & 0xFFFFFF;
    out->pmon = spu_reg32(SPU_R_PMON);
    out->non = spu_reg32(SPU_R_NON);
    out->eon = spu_reg32(SPU_R_EON);
    out->endx = g_spu.endx_latch & 0xFFFFFF;
    out->active_mask = active_mask();
    out->irq_flag = g_spu.irq_flag;
    out->reverb_write = (g_spu.regs[SPU_R_SPUCNT] >> 7) & 1;
    // The register counts in units of 8 bytes: 0x0200 means byte address 0x1000.
    out->irq_addr = (uint32_t)g_spu.regs[SPU_R_IRQ_ADDR] * 8;
    out->reverb_base = (uint32_t)g_spu.regs[SPU_R_MBASE] * 8;
    out->rev_cur = g_spu.rev_cur;
    out->capture_pos = g_spu.capture_pos;
    out->noise_lfsr = g_spu.noise_lfsr;
    for (int i = 0; i < SPU_VOICES; i++) {
        // Bit 15 of a volume register selects sweep mode; the right volume sits one halfword after
        // the left.
        if (g_spu.regs[i * 8] & 0x8000) out->sweep_l_mask |= 1u << i;
        if (g_spu.regs[i * 8 + 1] & 0x8000) out->sweep_r_mask |= 1u << i;
    }
    // Bit 0 stands for left and bit 1 for right, so 3 means both sides sweep.
    if (g_spu.regs[SPU_R_MAIN_VOL_L] & 0x8000) out->main_sweep_bits |= 1;
    if (g_spu.regs[SPU_R_MAIN_VOL_R] & 0x8000) out->main_sweep_bits |= 2;
}
