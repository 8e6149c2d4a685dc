/*
 * Computes CRC-32 digests of the emulated machine's parts. CPU, clock, timers and RAM are hashed
 * from their values, while most devices are first serialised into a scratch buffer. Those digests
 * settle the machine before reading it, so one state gives one value. Combined digests hash the
 * values of their parts and are known only when those parts are. Several devices take turns in
 * s_shared, so one digest must be finished before the next begins.
 */
#include "state/blob/state_digests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "disc/cdrom/cdrom.h"
#include "disc/hash/crc32.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma_snapshot.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine_state.h"

namespace {

// Running CRC-32. Integers go in low byte first whatever the host's byte order: add32(0x11223344)
// hashes 44 33 22 11. Arrays passed to add go in as they lie in memory.
struct Crc {
    uint32_t r = 0xFFFFFFFF;
    void add(const void *p, size_t n) { r = crc32_update(r, p, n); }
    void add32(uint32_t v) {
        const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        add(b, 4);
    }
    void add16(uint16_t v) {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        add(b, 2);
    }
    void add64(uint64_t v) {
        add32((uint32_t)v);
        add32((uint32_t)(v >> 32));
    }
    uint32_t done() const { return r ^ 0xFFFFFFFF; }
};

size_t s_buffer_limit = SIZE_MAX;

// The machine as its snapshot holds it: the charging batch committed and the
// devices run up to the count, as a save does first. Between two services
// the devices lag the count (a snapshot taken in between moved them on), so
// one state digested before and after one differed.
void settle_machine() { psx_machine_state_settle_for_save(); }

// Scratch buffers grow to the largest snapshot seen and never shrink.
std::vector<uint8_t> s_cdrom, s_gpu, s_sio, s_sio_parts, s_shared;

// Makes room for n bytes, or returns false. The limit is tested before the current size, so a
// lowered limit also refuses a buffer that is already big enough.
bool grow(std::vector<uint8_t> &buffer, size_t n) {
    if (n > s_buffer_limit) return false;
    // The buffer may stay longer than n, so callers must hash n bytes and not buffer.size().
    if (buffer.size() >= n) return true;
    try {
        buffer.resize(n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The CRC of one device snapshot; unknown when its buffer cannot grow.
template <class Write>
NetplayDigest snapshot_digest(std::vector<uint8_t> &buffer, size_t n, Write write) {
    settle_machine();
    // An empty snapshot is a known 0, so two machines that both have none still match.
    if (n == 0) return {0, true};
    if (!grow(buffer, n)) return {};
    write(buffer.data());
    return {crc32_compute(buffer.data(), n), true};
}

// List order goes into the result, so both sides must combine in the same order. An unknown part
// still has its value hashed, but the flag makes the result unmatchable.
NetplayDigest combine(std::initializer_list<NetplayDigest> parts) {
    Crc c;
    bool known = true;
    for (NetplayDigest d : parts) {
        c.add32(d.value);
        known = known && d.known;
    }
    return {c.done(), known};
}

bool spu_registers_only() {
    // The static initialiser runs once: the flag is read, and the line printed, on the first call.
    static const int mode = [] {
        const bool on = psx_env_flag(PsxEnv::PSX_RB_SPU_DIG_REGS_ONLY) != 0;
        if (on)
            std::fprintf(stderr,
                         "psxtovrel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
        return on ? 1 : 0;
    }();
    return mode != 0;
}

}  // namespace

bool netplay_digest_match(NetplayDigest a, NetplayDigest b) { return a.known && b.known && a.value == b.value; }

void netplay_digest_set_buffer_limit(size_t bytes) { s_buffer_limit = bytes; }

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out) {
    if (!out) return;
    *out = {};
    // A null CPU leaves the zeroed parts in place and does not settle the machine.
    if (!cpu) return;
    settle_machine();
    Crc c;
    c.add(cpu->r, sizeof cpu->r);
    c.add32(cpu->pc);
    c.add32(cpu->hi);
    c.add32(cpu->lo);
    // Status, Cause and EPC in MIPS numbering; the other cop0 registers stay out of the digest.
    c.add32(cpu->cop0[12]);
    c.add32(cpu->cop0[13]);
    c.add32(cpu->cop0[14]);
    c.add(cpu->gte_data, sizeof cpu->gte_data);
    c.add(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    out->cpu = c.done();

    Crc clock;
    clock.add64(psx_cycle_count);
    clock.add32(i_stat);
    clock.add32(i_mask);
    clock.add32(interrupts_get_cycles_since_vblank());
    for (uint32_t word : g_psx_icache_tv) clock.add32(word);
    out->clock = clock.done();

    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(counts, modes, targets, toggles, fractions);
    // Counts and targets go in as two bytes, the rest as four. Changing order or width changes the
    // digest, so both sides must do it together.
    Crc t;
    for (uint16_t v : counts) t.add16(v);
    for (uint32_t v : modes) t.add32(v);
    for (uint16_t v : targets) t.add16(v);
    for (uint32_t v : toggles) t.add32(v);
    for (uint32_t v : fractions) t.add32(v);
    out->timers = t.done();

    const uint8_t *ram = memory_get_ram_ptr();
    out->ram = ram ? crc32_compute(ram, 2 * 1024 * 1024) : 0;

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (words) {
        Crc d;
        for (uint32_t i = 0; i < words; i++) d.add32(dirty_ram_get_bitmap_word(i));
        out->dirty_map = d.done();
    }
    // Hashes the five part digests, not their bytes again, so a differing core can be traced by
    // comparing the parts.
    Crc core;
    for (uint32_t part : {out->cpu, out->clock, out->timers, out->ram, out->dirty_map}) core.add32(part);
    out->core = core.done();
}

uint32_t netplay_core_digest(const CPUState *cpu) {
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    return parts.core;
}

NetplayDigest netplay_av_digest() {
    settle_machine();
    Crc c;
    const uint32_t n = gpu_snapshot_bytes();
    if (n) {
        if (!grow(s_gpu, n)) return {};
        gpu_snapshot_write(s_gpu.data());
        c.add(s_gpu.data(), n);
    }
    // VRAM continues the same CRC: 1024 x 512 pixels of 2 bytes, 1 MiB, read in place without a
    // scratch buffer.
    if (const uint16_t *vram = gpu_get_vram()) c.add(vram, 1024 * 512 * 2);
    return {c.done(), true};
}

NetplayDigest netplay_cdrom_digest() {
    return snapshot_digest(s_cdrom, (size_t)cdrom_snapshot_bytes(), cdrom_snapshot_write);
}

NetplayDigest netplay_spu_digest() {
    const NetplayDigest registers = snapshot_digest(s_shared, spu_snapshot_bytes(), spu_snapshot_write);
    Crc c;
    c.add32(registers.value);
    const uint8_t *spu_ram = spu_get_ram_ptr();
    // With the registers-only flag SPU RAM is left out, so two machines need the same setting for
    // their digests to agree.
    if (!spu_registers_only() && spu_ram && spu_get_ram_bytes()) c.add(spu_ram, spu_get_ram_bytes());
    return {c.done(), registers.known};
}

NetplayDigest netplay_mdec_digest() { return snapshot_digest(s_shared, mdec_snapshot_bytes(), mdec_snapshot_write); }

NetplayDigest netplay_aux_digest() { return combine({netplay_spu_digest(), netplay_mdec_digest()}); }

// A plain value without a known flag, as no buffer has to grow for it.
uint32_t netplay_spad_digest() {
    const uint8_t *spad = memory_get_scratchpad_ptr();
    return spad ? crc32_compute(spad, 1024) : 0;
}

NetplayDigest netplay_dma_digest() { return snapshot_digest(s_shared, dma_snapshot_bytes(), dma_snapshot_write); }

NetplayDigest netplay_sio_digest() {
    settle_machine();
    const uint32_t n = sio_snapshot_bytes();
    if (n == 0) return {0, true};
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // A section table that does not fit the snapshot falls back to hashing the whole of it.
    if (ends[4] != n || ends[3] > n) return snapshot_digest(s_shared, n, sio_snapshot_write);
    if (!grow(s_sio, n)) return {};
    sio_snapshot_write(s_sio.data());
    // Ends at the fourth section, leaving the fifth out: ends of 10, 20, 30, 40, 50 hash bytes 0
    // to 39. The buffer still needs n bytes, because the whole snapshot is written.
    return {crc32_compute(s_sio.data(), ends[3]), true};
}

bool netplay_sio_digest_parts(uint32_t out[5]) {
    settle_machine();
    std::memset(out, 0, 5 * sizeof out[0]);
    const uint32_t n = sio_snapshot_bytes();
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    if (n == 0 || ends[4] != n) return false;
    // A falling end would make ends[i] - begin wrap to a huge length below. Equal ends are fine
    // and give an empty section.
    for (int i = 1; i < 5; i++)
        if (ends[i] < ends[i - 1]) return false;
    if (!grow(s_sio_parts, n)) return false;
    sio_snapshot_write(s_sio_parts.data());
    uint32_t begin = 0;
    for (int i = 0; i < 5; i++) {
        out[i] = crc32_compute(s_sio_parts.data() + begin, ends[i] - begin);
        begin = ends[i];
    }
    return true;
}

NetplayDigest netplay_baseline_ext_digest() {
    return combine({netplay_aux_digest(),
                    netplay_cdrom_digest(),
                    {netplay_spad_digest(), true},
                    netplay_dma_digest(),
                    netplay_sio_digest()});
}

NetplayDigest netplay_master_digest(const CPUState *cpu) {
    if (!cpu) return {0, true};
    return combine({{netplay_core_digest(cpu), true}, netplay_cdrom_digest()});
}
