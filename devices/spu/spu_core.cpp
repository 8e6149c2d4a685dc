// SPU state, sound RAM, transfers, the IRQ address check and the debug events.
#include <cstring>

#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_ram_versions.h"
#include "devices/spu/spu_shadow.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

SpuCore g_spu;
uint8_t spu_ram[SPU_RAM_BYTES];
SpuStats g_spu_stats;

namespace {

constexpr uint32_t kSpuEventRingSize = 1u << 20;
constexpr uint32_t kEventMask = kSpuEventRingSize - 1;

// Only written entries are ever read back, so clearing means resetting the
// counters; the ring's pages stay uncommitted until events arrive.
SpuEvent s_events[kSpuEventRingSize];
uint64_t s_event_seq;
uint32_t s_event_idx;

bool irq_enabled() { return (g_spu.regs[SPU_R_SPUCNT] & 0x40) != 0; }

}  // namespace

void spu_init() {
    std::memset(spu_ram, 0, sizeof spu_ram);
    spu_ram_note_replaced();
    g_spu = SpuCore{};
    g_spu_stats = SpuStats{};
    spu_cd_audio_reset();
    spu_event_reset();
    spu_shadow_reset();
}

namespace {

// Events of a run of voice work (spu_event_run_open) with the run frame each
// came at: one voice fetches at most one block a frame, so at most one event
// per voice and frame.
SpuEvent s_run_events[SPU_VOICES * SPU_RUN_FRAMES];
uint8_t s_run_event_frame[SPU_VOICES * SPU_RUN_FRAMES];
int s_run_event_count;
bool s_run_open;

void event_commit(SpuEvent e) {
    e.sequence = s_event_seq;
    s_events[s_event_idx] = e;
    s_event_seq++;
    s_event_idx = (s_event_idx + 1) & kEventMask;
}

}  // namespace

int g_spu_event_run_frame;

void spu_event_record(uint8_t kind, int voice, uint32_t address) {
    SpuEvent e{};
    e.host_frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.address = address;
    if (voice >= 0 && voice < SPU_VOICES) {
        e.voice = (uint8_t)voice;
        e.pitch = g_spu.regs[spu_voice_reg(voice, 4)];
        e.adsr_lo = g_spu.regs[spu_voice_reg(voice, 8)];
        e.adsr_hi = g_spu.regs[spu_voice_reg(voice, 10)];
        e.vol_l = g_spu.regs[spu_voice_reg(voice, 0)];
        e.vol_r = g_spu.regs[spu_voice_reg(voice, 2)];
    } else {
        e.voice = 0xFF;
    }
    if (s_run_open) {
        s_run_event_frame[s_run_event_count] = (uint8_t)g_spu_event_run_frame;
        s_run_events[s_run_event_count++] = e;
        return;
    }
    event_commit(e);
}

void spu_event_run_open() {
    s_run_open = true;
    s_run_event_count = 0;
}

void spu_event_run_close() {
    s_run_open = false;
    bool in_order = true;  // the usual case: one voice's events, or none
    for (int k = 1; k < s_run_event_count && in_order; k++) in_order = s_run_event_frame[k - 1] <= s_run_event_frame[k];
    if (in_order) {
        for (int k = 0; k < s_run_event_count; k++) event_commit(s_run_events[k]);
        s_run_event_count = 0;
        return;
    }
    // By frame, keeping the voices' order within one (a stable counting sort).
    int first[SPU_RUN_FRAMES + 1] = {};
    for (int k = 0; k < s_run_event_count; k++) first[s_run_event_frame[k] + 1]++;
    for (int f = 0; f < SPU_RUN_FRAMES; f++) first[f + 1] += first[f];
    static int order[SPU_VOICES * SPU_RUN_FRAMES];
    for (int k = 0; k < s_run_event_count; k++) order[first[s_run_event_frame[k]]++] = k;
    for (int k = 0; k < s_run_event_count; k++) event_commit(s_run_events[order[k]]);
    s_run_event_count = 0;
}

uint64_t spu_event_total() { return s_event_seq; }

int spu_event_get(SpuEvent *out, int max) {
    if (!out || max <= 0) return 0;
    uint64_t n = s_event_seq < kSpuEventRingSize ? s_event_seq : kSpuEventRingSize;
    if ((uint64_t)max < n) n = (uint64_t)max;
    uint64_t first = s_event_seq - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) & kEventMask];
    return (int)n;
}

void spu_event_reset() {
    s_event_seq = 0;
    s_event_idx = 0;
}

void spu_irq_check_armed(uint32_t address, uint32_t length) {
    if (!irq_enabled() || g_spu.irq_flag || length == 0) return;
    uint32_t a = address & 0x7FFFF;
    uint32_t lo = a >> 3;
    uint32_t hi = (a + length - 1) >> 3;
    uint32_t irq = g_spu.regs[SPU_R_IRQ_ADDR];
    if (irq < lo || irq > hi) return;
    g_spu.irq_flag = 1;
    psx_irq_raise(9, irq * 8);
    spu_event_record(5, -1, irq * 8);
}

// Transfers wrap byte by byte at the end of sound RAM, as the address
// counter does on the console.
static void ram_store(uint32_t address, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) spu_ram[(address + i) & 0x7FFFF] = (uint8_t)(value >> (8 * i));
    spu_ram_note_store(address);
    spu_ram_note_store(address + bytes - 1);
}

static uint32_t ram_load(uint32_t address, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= (uint32_t)spu_ram[(address + i) & 0x7FFFF] << (8 * i);
    return v;
}

static void transfer_irq_check(uint32_t length) {
    uint32_t a = g_spu.transfer_addr & 0x7FFFF;
    if (a + length <= SPU_RAM_BYTES) {
        spu_irq_check(a, length);
    } else {
        spu_irq_check(a, SPU_RAM_BYTES - a);
        spu_irq_check(0, a + length - SPU_RAM_BYTES);
    }
}

void spu_fifo_write(uint16_t value) {
    transfer_irq_check(2);
    ram_store(g_spu.transfer_addr, value, 2);
    g_spu.transfer_addr = (g_spu.transfer_addr + 2) & 0x7FFFF;
}

void spu_dma_write(uint32_t word) {
    transfer_irq_check(4);
    ram_store(g_spu.transfer_addr, word, 4);
    g_spu.transfer_addr = (g_spu.transfer_addr + 4) & 0x7FFFF;
}

uint32_t spu_dma_read() {
    transfer_irq_check(4);
    uint32_t v = ram_load(g_spu.transfer_addr, 4);
    g_spu.transfer_addr = (g_spu.transfer_addr + 4) & 0x7FFFF;
    return v;
}

int spu_dma_ready() { return 1; }

uint8_t *spu_get_ram() { return spu_ram; }
uint8_t *spu_get_ram_ptr() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return SPU_RAM_BYTES; }

uint32_t spu_ram_peek(uint32_t address, void *dst, uint32_t len) {
    if (!dst || address > 0x7FFFF) return 0;
    uint32_t n = SPU_RAM_BYTES - address;
    if (len < n) n = len;
    std::memcpy(dst, spu_ram + address, n);
    return n;
}
