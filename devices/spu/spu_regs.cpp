// SPU register window: every register keeps its last written value; the
// handlers below add the side effects and the computed reads.
#include "devices/audio/audio_trace.h"
#include "devices/spu/spu_internal.h"

namespace {

// Decodes guest accesses to the SPU registers. spu_write stores the value first and then runs the
// side effects of the voice or global register, such as keying voices, moving addresses or
// checking the IRQ. spu_read answers from the same array, except where live state counts: envelope
// and sweep levels, the end flags and the status word.
constexpr uint32_t kBase = 0x1F801C00;

// Only valid for volume registers. Eight registers a voice, left then right: index 9 is voice 1,
// right. Any other index is taken as a main volume.
SweepEnv &sweep_for(int index) {
    if (index < SPU_VOICES * 8) return g_spu.sweep_voice_env[index / 8][index & 1];
    return g_spu.sweep_main_env[index - SPU_R_MAIN_VOL_L];
}

// A volume register in fixed mode sets the sweep level; either mode restarts the counter.
void volume_write(int index, uint16_t value) {
    SweepEnv &env = sweep_for(index);
    // In sweep mode the level is left as it is, so a sweep starts from where the volume stood.
    if (!(value & 0x8000)) env.level = (int16_t)(uint16_t)(value * 2);
    env.counter = 0;
}

int16_t volume_read(int index) { return spu_volume_level(g_spu.regs[index], sweep_for(index)); }

void transfer_check() { spu_irq_check(g_spu.transfer_addr, 2); }

void global_write(int index, uint16_t value) {
    switch (index) {
        case SPU_R_MAIN_VOL_L:
        case SPU_R_MAIN_VOL_R: volume_write(index, value); break;
        case spu_reg(0x1F801D88):
            // Each half replaces only its own 16 bits of the latch, and key_on gets just the bits
            // of this write; bit 0 of the upper half is voice 16.
            g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | value;
            key_on(value);
            break;
        case spu_reg(0x1F801D8A):
            g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | ((uint32_t)value << 16);
            key_on((uint32_t)value << 16);
            break;
        case spu_reg(0x1F801D8C):
            g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | value;
            key_off(value);
            break;
        case spu_reg(0x1F801D8E):
            g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | ((uint32_t)value << 16);
            key_off((uint32_t)value << 16);
            break;
        // Writing the base also moves the reverb's current address to the start of the work area.
        case SPU_R_MBASE: g_spu.rev_cur = (uint32_t)value * 8; break;
        // The transfer address may already match the new IRQ address, so it is checked at once.
        case SPU_R_IRQ_ADDR: transfer_check(); break;
        case spu_reg(0x1F801DA6):
            g_spu.transfer_addr = (uint32_t)value * 8;
            transfer_check();
            break;
        case spu_reg(0x1F801DA8): spu_fifo_write(value); break;
        case SPU_R_SPUCNT:
            // Clearing bit 6 is what acknowledges the IRQ; writing it as 1 leaves a raised flag
            // standing.
            if (value & 0x40)
                transfer_check();
            else
                g_spu.irq_flag = 0;
            break;
        default: break;
    }
}

uint16_t spustat() {
    uint16_t cnt = g_spu.regs[SPU_R_SPUCNT];
    // Built from live state, so a value written to the status register is never read back. The low
    // six bits follow SPUCNT at once, and bit 11 tells which half of the capture buffers is being
    // written.
    uint16_t s = cnt & 0x3F;
    if (cnt & 0x20) s |= 0x80;
    if (g_spu.irq_flag) s |= 0x40;
    if (g_spu.capture_pos >= 0x200) s |= 0x800;
    return s;
}

}  // namespace

void spu_write(uint32_t address, uint32_t value32) {
    uint16_t value = (uint16_t)value32;
    audio_trace_event(1, address, value);
    // The window repeats every 0x400 bytes, and the shift below drops the low bit of an odd
    // address.
    uint32_t off = (address - kBase) & 0x3FF;
    if (off >= 0x200) return;  // current volumes and the unused tail ignore writes
    int index = (int)(off >> 1);
    g_spu.regs[index] = value;
    if (index < SPU_VOICES * 8) {
        int voice = index / 8;
        switch (index & 7) {
            case 0:
            case 1: volume_write(index, value); break;
            // Rounded down to a 16-byte boundary: 3 gives 24, kept as 16.
            case 7: g_spu.voices[voice].repeat_addr = (int32_t)(((uint32_t)value * 8) & 0x7FFF0); break;
            default: break;
        }
        return;
    }
    global_write(index, value);
}

uint16_t spu_read(uint32_t address) {
    uint32_t off = (address - kBase) & 0x3FF;
    if (off >= 0x200) {
        uint32_t rel = off - 0x200;
        // Current volumes take four bytes a voice, left then right: offset 0x206 is voice 1,
        // right. Past the last voice reads give 0.
        if (rel >= SPU_VOICES * 4) return 0;
        int voice = (int)(rel / 4);
        int index = spu_voice_reg(voice, (rel & 2) ? 2 : 0);
        return (uint16_t)volume_read(index);
    }
    int index = (int)(off >> 1);
    if (index < SPU_VOICES * 8) {
        switch (index & 7) {
            case 0:
            // A fixed volume reads back as written, a sweeping one as its present level.
            case 1: return (g_spu.regs[index] & 0x8000) ? (uint16_t)sweep_for(index).level : g_spu.regs[index];
            case 6: return (uint16_t)g_spu.voices[index / 8].env_level;
            default: return g_spu.regs[index];
        }
    }
    switch (index) {
        case SPU_R_MAIN_VOL_L:
        case SPU_R_MAIN_VOL_R:
            return (g_spu.regs[index] & 0x8000) ? (uint16_t)sweep_for(index).level : g_spu.regs[index];
        case spu_reg(0x1F801D9C): return (uint16_t)(g_spu.endx_latch & 0xFFFF);
        // The upper half holds only eight flags, for voices 16 to 23.
        case spu_reg(0x1F801D9E): return (uint16_t)((g_spu.endx_latch >> 16) & 0xFF);
        case spu_reg(0x1F801DAE): return spustat();
        case spu_reg(0x1F801DB8): return (uint16_t)volume_read(SPU_R_MAIN_VOL_L);
        case spu_reg(0x1F801DBA): return (uint16_t)volume_read(SPU_R_MAIN_VOL_R);
        default: return g_spu.regs[index];
    }
}

uint16_t spu_ctrl_read() { return g_spu.regs[SPU_R_SPUCNT]; }
