#include "runtime/machine/psx_machine_state.h"

#include <cstring>
#include <iterator>

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_ram_versions.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_backend.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma_snapshot.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/snapshot_codec.h"
#include "runtime/psx_contract.h"

namespace {

constexpr int kVramWidth = 1024;
constexpr int kVramHeight = 512;
constexpr uint32_t kVramBytes = kVramWidth * kVramHeight * 2;

// A section whose payload is a fixed block of storage, copied as it is.
template <uint32_t Size, uint8_t *(*Storage)()>
struct Block {
    static uint32_t bytes() { return Size; }
    static void write(uint8_t *out) { std::memcpy(out, Storage(), Size); }
    static int read(const uint8_t *in, uint32_t length) {
        if (length != Size) return 0;
        std::memcpy(Storage(), in, Size);
        return 1;
    }
};

// A section listed field by field once, run with the writer or the reader.
template <uint32_t Size, class Fields>
struct Record {
    static uint32_t bytes() { return Size; }
    static void write(uint8_t *out) {
        SnapWriter w{out};
        Fields::save(w);
    }
    static int read(const uint8_t *in, uint32_t length) {
        if (length != Size) return 0;
        SnapReader r{in, in + length};
        Fields::load(r);
        return r.complete() ? 1 : 0;
    }
};

uint8_t *cpu_words() {
    // Before the first power-on there is no CPU: its section reads as zeros.
    static CPUState s_none;
    CPUState *cpu = psx_machine_cpu();
    return reinterpret_cast<uint8_t *>(cpu ? cpu : &s_none);
}
uint8_t *icache_words() { return reinterpret_cast<uint8_t *>(g_psx_icache_tv); }

struct InterruptFields {
    template <class S>
    static void fields(S &s, uint32_t &stat, uint32_t &mask, uint32_t &since) {
        s.field("stat", stat);
        s.field("mask", mask);
        s.field("since", since);
    }
    static void save(SnapWriter &w) {
        uint32_t stat = i_stat, mask = i_mask, since = interrupts_get_cycles_since_vblank();
        fields(w, stat, mask, since);
    }
    static void load(SnapReader &r) {
        uint32_t stat = 0, mask = 0, since = 0;
        fields(r, stat, mask, since);
        i_stat = stat;
        i_mask = mask;
        interrupts_set_cycles_since_vblank(since);
    }
};

struct CycleFields {
    // Cycles still in the charging batch belong to the count being saved.
    static void save(SnapWriter &w) {
        psx_cyc_batch_flush();
        uint64_t count = psx_cycle_count;
        w.field("count", count);
    }
    static void load(SnapReader &r) {
        uint64_t count = 0;
        r.field("count", count);
        psx_cycle_count = count;
    }
};

PsxHostClockSync s_host_sync{};

// The guest cycles the sound's host has not rendered yet. Listed after the
// cycle counter, so a load hands them over at the restored count.
struct SoundLagFields {
    static void save(SnapWriter &w) {
        uint64_t lag = s_host_sync.unrendered ? s_host_sync.unrendered() : 0;
        w.field("unrendered", lag);
    }
    static void load(SnapReader &r) {
        uint64_t lag = 0;
        r.field("unrendered", lag);
        if (s_host_sync.resume) s_host_sync.resume(lag);
    }
};

// How far the boot has come: whether the game has started (its start clears
// the game text's dirty pages and low scratch RAM and sets the disc speed) and
// whether the BIOS's shell was skipped. Both happen once; a state from before
// them must see them happen again when it runs on, as they did the first time.
struct BootProgressFields {
    template <class S>
    static void fields(S &s, uint32_t &started, uint32_t &skipped) {
        s.field("game_started", started);
        s.field("shell_skipped", skipped);
    }
    static void save(SnapWriter &w) {
        uint32_t started = (uint32_t)fntrace_is_game_started(), skipped = (uint32_t)psx_bios_hle_shell_skipped();
        fields(w, started, skipped);
    }
    static void load(SnapReader &r) {
        uint32_t started = 0, skipped = 0;
        fields(r, started, skipped);
        fntrace_restore_game_started((int)started);
        psx_bios_hle_restore_shell_skipped((int)skipped);
    }
};

// The CPU's timing beside its registers: the load-delay scoreboard and the
// cycles the multiply/divide unit and the GTE stay busy. Without it a load
// resumed the next instruction as after a reset, a cycle or more off the run
// that was saved (a load's latency no longer hidden, a busy unit free).
// Listed after the cycle counter: the busy stamps travel as cycles left and
// come back against the restored count.
struct CpuTiming {
    uint8_t ld_count[33] = {};
    uint8_t ld_current = 0, ld_previous = PSX_LD_NONE, ld_pending = PSX_LD_NONE;
    uint32_t ld_latency = 0;
    uint64_t muldiv_left = 0, gte_left = 0;
};

struct CpuTimingFields {
    template <class S>
    static void fields(S &s, CpuTiming &t) {
        for (int i = 0; i < 33; i++) s.field("ld_count", i, t.ld_count[i]);
        s.field("ld_current", t.ld_current);
        s.field("ld_previous", t.ld_previous);
        s.field("ld_pending", t.ld_pending);
        s.field("ld_latency", t.ld_latency);
        s.field("muldiv_left", t.muldiv_left);
        s.field("gte_left", t.gte_left);
    }
    static uint64_t left(uint64_t busy_until) {
        return busy_until > psx_cycle_count ? busy_until - psx_cycle_count : 0;
    }
    static void save(SnapWriter &w) {
        psx_cyc_batch_flush();  // the stamps count from the committed count
        CpuTiming t;            // before the first power-on: as after a reset
        if (const CPUState *cpu = psx_machine_cpu()) {
            std::memcpy(t.ld_count, cpu->ld_count, sizeof t.ld_count);
            t.ld_current = cpu->ld_current;
            t.ld_previous = cpu->ld_previous;
            t.ld_pending = cpu->ld_pending;
            t.ld_latency = cpu->ld_latency;
            t.muldiv_left = left(cpu->muldiv_busy_until);
            t.gte_left = left(cpu->gte_busy_until);
        }
        fields(w, t);
    }
    static void load(SnapReader &r) {
        CpuTiming t;
        fields(r, t);
        // The scoreboard's registers index its counters: slots 0 to 32.
        if (t.ld_current > PSX_LD_NONE || t.ld_previous > PSX_LD_NONE || t.ld_pending > PSX_LD_NONE) r.ok = false;
        CPUState *cpu = psx_machine_cpu();
        if (!r.ok || !cpu) return;
        std::memcpy(cpu->ld_count, t.ld_count, sizeof t.ld_count);
        cpu->ld_current = t.ld_current;
        cpu->ld_previous = t.ld_previous;
        cpu->ld_pending = t.ld_pending;
        cpu->ld_latency = t.ld_latency;
        cpu->muldiv_busy_until = psx_cycle_count + t.muldiv_left;
        cpu->gte_busy_until = psx_cycle_count + t.gte_left;
    }
};

// VRAM goes through the renderer backend, one row at a time.
struct Vram {
    static uint32_t bytes() { return kVramBytes; }
    static void write(uint8_t *out) {
        uint16_t row[kVramWidth];
        for (int y = 0; y < kVramHeight; y++) {
            gr_vram_transfer_out(0, y, kVramWidth, 1, row);
            std::memcpy(out + y * sizeof row, row, sizeof row);
        }
    }
    static int read(const uint8_t *in, uint32_t length) {
        if (length != kVramBytes) return 0;
        // Rows at an even address go to the renderer as they lie.
        const bool aligned = reinterpret_cast<uintptr_t>(in) % alignof(uint16_t) == 0;
        uint16_t row[kVramWidth];
        for (int y = 0; y < kVramHeight; y++) {
            const uint8_t *from = in + y * sizeof row;
            const uint16_t *pixels = reinterpret_cast<const uint16_t *>(from);
            if (!aligned) pixels = static_cast<const uint16_t *>(std::memcpy(row, from, sizeof row));
            gr_vram_transfer_in(0, y, kVramWidth, 1, pixels);
        }
        return 1;
    }
};

struct SpuRam {
    static uint32_t bytes() { return spu_get_ram_bytes(); }
    static void write(uint8_t *out) { std::memcpy(out, spu_get_ram_ptr(), spu_get_ram_bytes()); }
    static int read(const uint8_t *in, uint32_t length) {
        if (length != spu_get_ram_bytes()) return 0;
        std::memcpy(spu_get_ram_ptr(), in, length);
        spu_ram_note_replaced();
        return 1;
    }
};

struct DirtyPages {
    static uint32_t bytes() { return 4 * dirty_ram_get_bitmap_word_count(); }
    static void write(uint8_t *out) {
        SnapWriter w{out};
        for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++) {
            uint32_t word = dirty_ram_get_bitmap_word(i);
            w.field("word", word);
        }
    }
    static int read(const uint8_t *in, uint32_t length) {
        const uint32_t count = dirty_ram_get_bitmap_word_count();
        if (length != 4 * count || count > 64) return 0;
        uint32_t words[64];
        SnapReader r{in, in + length};
        for (uint32_t i = 0; i < count; i++) r.field("words[i]", words[i]);
        dirty_ram_set_bitmap_words(words, count);
        return 1;
    }
};

// A device's own snapshot triple, whatever integer types it uses.
template <auto Bytes, auto Write, auto Read>
struct Device {
    static uint32_t bytes() { return (uint32_t)Bytes(); }
    static void write(uint8_t *out) { Write(out); }
    static int read(const uint8_t *in, uint32_t length) {
        if (length != bytes()) return 0;
        return Read(in, length) ? 1 : 0;
    }
};

// A device whose record length follows its contents; its reader checks the length.
template <auto Bytes, auto Write, auto Read>
struct VariableDevice {
    static uint32_t bytes() { return (uint32_t)Bytes(); }
    static void write(uint8_t *out) { Write(out); }
    static int read(const uint8_t *in, uint32_t length) { return Read(in, length) ? 1 : 0; }
};

template <class S>
constexpr PsxStateSection section(uint32_t tag, const char *name) {
    return {tag, name, S::bytes, S::write, S::read};
}

using Gpu = Device<gpu_snapshot_bytes, gpu_snapshot_write, gpu_snapshot_read>;
using Spu = Device<spu_snapshot_bytes, spu_snapshot_write, spu_snapshot_read>;
using Cdrom = Device<cdrom_snapshot_bytes, cdrom_snapshot_write, cdrom_snapshot_read>;
using Dma = Device<dma_snapshot_bytes, dma_snapshot_write, dma_snapshot_read>;
using Sio = Device<sio_snapshot_bytes, sio_snapshot_write, sio_snapshot_read>;
using Timers = Device<timers_snapshot_bytes, timers_snapshot_write, timers_snapshot_read>;
using Mdec = VariableDevice<mdec_snapshot_bytes, mdec_snapshot_write, mdec_snapshot_read>;
using SpuCdInput = VariableDevice<spu_cd_snapshot_bytes, spu_cd_snapshot_write, spu_cd_snapshot_read>;

// The instruction cache, the CD audio queued for the SPU, the sound's lag, the
// boot's progress and the CPU's timing (the newest sections) come before the
// dirty-RAM pages, which come last.
constexpr PsxStateSection kSections[] = {
    section<Block<PSX_CPU_SAVED_BYTES, cpu_words>>(kStateTagCpu, "cpu"),
    section<Block<PSX_RAM_SIZE, memory_get_ram_ptr>>(kStateTagRam, "ram"),
    section<Block<PSX_SCRATCHPAD_SIZE, memory_get_scratchpad_ptr>>(kStateTagScratchpad, "scratchpad"),
    section<Record<12, InterruptFields>>(kStateTagInterrupts, "interrupts"),
    section<Timers>(kStateTagTimers, "timers"),
    section<Record<8, CycleFields>>(kStateTagCycles, "cycles"),
    section<Gpu>(kStateTagGpu, "gpu"),
    section<Vram>(kStateTagVram, "vram"),
    section<Spu>(kStateTagSpu, "spu"),
    section<SpuRam>(kStateTagSpuRam, "spu ram"),
    section<Cdrom>(kStateTagCdrom, "cdrom"),
    section<Dma>(kStateTagDma, "dma"),
    section<Sio>(kStateTagSio, "sio"),
    section<Mdec>(kStateTagMdec, "mdec"),
    section<Block<PSX_ICACHE_WORDS * 4, icache_words>>(kStateTagIcache, "icache"),
    section<SpuCdInput>(kStateTagSpuCdInput, "spu cd input"),
    section<Record<8, SoundLagFields>>(kStateTagSoundLag, "sound lag"),
    section<Record<8, BootProgressFields>>(kStateTagBootProgress, "boot progress"),
    section<Record<kStateCpuTimingBytes, CpuTimingFields>>(kStateTagCpuTiming, "cpu timing"),
    section<DirtyPages>(kStateTagDirtyPages, "dirty pages"),
};

}  // namespace

std::span<const PsxStateSection> psx_machine_state_sections() { return kSections; }

void psx_machine_state_set_host_sync(const PsxHostClockSync &sync) { s_host_sync = sync; }
const PsxHostClockSync &psx_machine_state_host_sync() { return s_host_sync; }

void psx_machine_state_cpu_timing_at_reset(uint8_t *out) {
    CpuTiming reset;
    SnapWriter w{out};
    CpuTimingFields::fields(w, reset);
}

void psx_machine_state_settle_for_save() {
    // Devices run lazily behind the count; a load resumes them at the count,
    // so they are brought up to it before their sections are read.
    psx_devices_mmio_sync();
}

const PsxStateSection *psx_machine_state_section(uint32_t tag) {
    for (const PsxStateSection &s : kSections)
        if (s.tag == tag) return &s;
    return nullptr;
}
