#pragma once
// Helpers for SPU tests: reset, sound RAM through the transfer port, ADPCM blocks.
#include <cstdint>
#include <vector>

#include "devices/audio/audio_trace.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_shadow.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/support/diag_rings.h"

namespace spu_test {

constexpr uint32_t SPUCNT = 0x1F801DAA;
constexpr uint32_t KON_LO = 0x1F801D88;
constexpr uint32_t KOFF_LO = 0x1F801D8C;
constexpr uint32_t TRANSFER_ADDR = 0x1F801DA6;
constexpr uint32_t IRQ_ADDR = 0x1F801DA4;
constexpr uint32_t MAIN_VOL_L = 0x1F801D80;
constexpr uint32_t MAIN_VOL_R = 0x1F801D82;
constexpr uint32_t NON_LO = 0x1F801D94;
constexpr uint32_t EON_LO = 0x1F801D98;
constexpr uint32_t MBASE = 0x1F801DA2;
constexpr uint32_t REV_REGS = 0x1F801DC0;  // the 32 reverb registers from dAPF1 on

inline uint32_t voice_reg(int v, int off) { return 0x1F801C00 + 16 * v + off; }

inline void reset() {
    spu_shadow_set_enabled(0);
    spu_init();
    i_stat = 0;
    fntrace_reset();
    psx_test::diag_rings_reset();
    audio_trace_init();
}

// Writes bytes at a multiple of 8 through the DMA entry point.
inline void write_ram(uint32_t address, const std::vector<uint8_t> &bytes) {
    spu_write(TRANSFER_ADDR, (uint16_t)(address / 8));
    std::vector<uint8_t> b = bytes;
    while (b.size() % 4) b.push_back(0);
    for (size_t i = 0; i < b.size(); i += 4)
        spu_dma_write(b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | ((uint32_t)b[i + 3] << 24));
}

// One 16-byte ADPCM block: header (filter << 4 | shift), flags, 28 nibbles.
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, const std::vector<int> &nibbles) {
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    for (size_t i = 0; i < 28 && i < nibbles.size(); i++)
        b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << ((i & 1) * 4));
    return b;
}

// Voice v set up to play from `start` at pitch 0x1000 with instant full level
// (attack rate 0) and a sustain that never moves.
inline void setup_voice(int v, uint32_t start, uint16_t pitch = 0x1000) {
    spu_write(voice_reg(v, 0), 0x3FFF);
    spu_write(voice_reg(v, 2), 0x3FFF);
    spu_write(voice_reg(v, 4), pitch);
    spu_write(voice_reg(v, 6), (uint16_t)(start / 8));
    spu_write(voice_reg(v, 8), 0x00FF);   // attack rate 0, decay 15, sustain level 15
    spu_write(voice_reg(v, 10), 0x1FC0);  // sustain rate 127: never changes
}

inline void enable(uint16_t extra = 0) {
    spu_write(SPUCNT, (uint16_t)(0x8000 | extra));
    spu_write(MAIN_VOL_L, 0x3FFF);
    spu_write(MAIN_VOL_R, 0x3FFF);
}

inline void write_kon(uint32_t mask) {
    spu_write(KON_LO, (uint16_t)mask);
    if (mask >> 16) spu_write(KON_LO + 2, (uint16_t)(mask >> 16));
}

// Events of one type in the audio trace since the last reset.
inline size_t trace_events_of_type(uint16_t type) {
    std::vector<AudioTraceEvent> events(audio_trace_events_total());
    events.resize((size_t)audio_trace_events_get(events.data(), (int)events.size()));
    size_t n = 0;
    for (const AudioTraceEvent &e : events) n += e.type == type;
    return n;
}

inline std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(2 * (size_t)frames);
    spu_render(out.data(), frames);
    return out;
}

}  // namespace spu_test
