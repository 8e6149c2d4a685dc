// The memory bus: storage, address decode, raw and hooked accesses, BIOS load.
#include "runtime/bus/memory.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/sio/memcard.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/data_shards_hooks.h"
#include "disc/hash/crc32.h"
#include "platform/psx_file_read.h"
#include "runtime/bios_hle/kernel_bless.h"
#include "runtime/bus/io_registers.h"
#include "runtime/bus/memory_decode.h"
#include "runtime/bus/memory_internal.h"
#include "runtime/bus/memory_plain_store.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dma/dma.h"
#include "runtime/machine/lockstep.h"
#include "runtime/machine/psx_services.h"

uint8_t ram[PSX_RAM_SIZE];
uint8_t scratchpad[PSX_SCRATCHPAD_SIZE];
uint8_t bios_rom[PSX_BIOS_SIZE];
uint32_t cache_ctrl = 0;

uint64_t g_mmio_access_count = 0;
uint64_t g_guest_store_count = 0;

int g_druv_card_evcb_protect = -1;

static uint32_t s_no_sr = 0;  // read while no Status register is bound
uint32_t *g_bus_sr = &s_no_sr;
static uint32_t s_bios_checksum = 0;
static bool s_bios_loaded = false;  // the ROM holds an image
static int s_ls_op_active = 0;      // a hooked access is inside its raw access under recording

PsxDecoded psx_decode_address(uint32_t a, uint32_t size) {
    if (a == PSX_CACHE_CTRL_ADDR && size == 4) return {PsxRegion::CacheCtrl, 0};
    if (a > 0xBFFFFFFFu) return {PsxRegion::Kseg2, 0};
    if ((a & 0x1F800000u) == 0) return {PsxRegion::Ram, a & 0x1FFFFFu};
    uint32_t low = a & 0xFFFFFFu;
    if (low >= 0xF00000u && (uint64_t)(low - 0xF00000u) + size <= mod_gpu_dma_memory_used)
        return {PsxRegion::ModGpuDma, low - 0xF00000u};
    uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x1F000000u) return {PsxRegion::Unmapped, 0};
    uint32_t o = p - 0x1F000000u;
    if ((uint64_t)o + size <= mod_memory_used) return {PsxRegion::ModMemory, o};
    if (o <= 0x7FFFFFu) return {PsxRegion::Expansion1, 0};
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return {PsxRegion::Scratchpad, p - 0x1F800000u};
    if (p >= 0x1F801000u && p <= 0x1F803FFFu) return {PsxRegion::Io, p};
    if (p >= 0x1FC00000u && p <= 0x1FC7FFFFu) return {PsxRegion::Bios, p - 0x1FC00000u};
    return {PsxRegion::Unmapped, 0};
}

// Little-endian, byte by byte; offsets wrap inside the storage (mask = size - 1).
static uint32_t load_le(const uint8_t *mem, uint32_t mask, uint32_t o, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; i++) v |= (uint32_t)mem[(o + i) & mask] << (8 * i);
    return v;
}

static void store_le(uint8_t *mem, uint32_t mask, uint32_t o, uint32_t size, uint32_t v) {
    for (uint32_t i = 0; i < size; i++) mem[(o + i) & mask] = (uint8_t)(v >> (8 * i));
}

// Main RAM access at offset o; an access that runs past the end wraps to the
// start. The host is little-endian like the console; each width is a copy of
// its own fixed size (one move, where a copy of a variable size is a call).
[[gnu::always_inline]] static inline uint32_t ram_load(uint32_t o, uint32_t size) {
    if (o + size > PSX_RAM_SIZE) return load_le(ram, PSX_RAM_SIZE - 1, o, size);
    switch (size) {
        case 4: {
            uint32_t v;
            std::memcpy(&v, ram + o, 4);
            return v;
        }
        case 2: {
            uint16_t v;
            std::memcpy(&v, ram + o, 2);
            return v;
        }
        default: return ram[o];
    }
}

[[gnu::always_inline]] static inline void ram_put(uint32_t o, uint32_t size, uint32_t v) {
    if (o + size > PSX_RAM_SIZE) return store_le(ram, PSX_RAM_SIZE - 1, o, size, v);
    psx_ram_put_within(o, size, v);
}

static uint32_t ram_read(uint32_t o, uint32_t size) {
    uint32_t v = ram_load(o, size);
    if (size == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(o, v);
    return v;
}

static uint32_t raw_read(uint32_t a, uint32_t size) {
    // RAM (DMA's list walks read it here) and the polled registers skip the full decode.
    if (psx_is_ram_address(a)) return ram_read(a & 0x1FFFFFu, size);
    if (psx_is_io_address(a)) return psx_io_read(a, size);
    PsxDecoded d = psx_decode_address(a, size);
    switch (d.region) {
        case PsxRegion::CacheCtrl: return cache_ctrl;
        case PsxRegion::Kseg2: g_kseg2_ignored_reads++; return 0;
        case PsxRegion::Ram: return ram_read(d.offset, size);
        case PsxRegion::ModGpuDma: return load_le(mod_gpu_dma_memory, ~0u, d.offset, size);
        case PsxRegion::ModMemory: return load_le(mod_memory, ~0u, d.offset, size);
        case PsxRegion::Expansion1: return 0xFFFFFFFFu;
        case PsxRegion::Scratchpad: return load_le(scratchpad, PSX_SCRATCHPAD_SIZE - 1, d.offset, size);
        case PsxRegion::Io: return psx_io_read(a, size);
        case PsxRegion::Bios: return load_le(bios_rom, PSX_BIOS_SIZE - 1, d.offset, size);
        case PsxRegion::Unmapped: return 0;
    }
    return 0;
}

// BIOS and game stores known to scribble over the low boot scratch words.
static bool low_ram_store_is_guarded(uint32_t o, uint32_t pc) {
    if (o < 0x10 && pc == 0xBFC10A00u) return true;
    if (o != 0) return false;
    static const uint32_t GUARDED_PCS[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u,
                                           0xBFC0D634u, 0xBFC3EEB4u, 0xBFC405E4u, 0xBFC40788u, 0xBFC41C50u};
    for (uint32_t g : GUARDED_PCS) {
        if (pc == g) return true;
    }
    return false;
}

static uint32_t ram_word(uint32_t o) { return ram_load(o, 4); }

// A memory-card event whose status is already 0x4000 is not set back to
// 0x2000 by this BIOS store (class, status, spec, mode words of the event block).
static bool card_event_store_is_guarded(uint32_t o, uint32_t value) {
    if (g_druv_card_evcb_protect < 0) g_druv_card_evcb_protect = psx_env_flag(PsxEnv::PSX_DRUV_CARD_EVCB_PROTECT);
    if (!g_druv_card_evcb_protect || g_debug_last_store_pc != 0xBFC117E4u || value != 0x2000) return false;
    if (o < 4 || o + 8 > 0x1FFFFF) return false;
    if (ram_word(o) != 0x4000 || ram_word(o - 4) != 0xF0000011u || ram_word(o + 8) != 0x2000) return false;
    uint32_t mode = ram_word(o + 4);
    return mode == 4 || mode == 0x100 || mode == 0x200 || mode == 0x2000 || mode == 0x8000;
}

// The guest PC a store is charged to: a DMA transfer's stores name the PC
// that started the channel.
static uint32_t store_pc() {
    return (g_dma_exec_depth >= 1 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
}

static void ram_store(uint32_t o, uint32_t size, uint32_t value) {
    if (size == 4 && s_game_started) {
        if (low_ram_store_is_guarded(o, g_debug_last_store_pc)) return;
        if (card_event_store_is_guarded(o, value)) return;
    }
    uint32_t old = ram_load(o, size);
    if (size == 4 && o == PSX_D44_WATCH_OFFSET) memory_note_d44_store(value, old);
    debug_server_trace_write_check(o, old, value, size);
    parity_trace_note_write(o, size, store_pc());
    card_data_writes_check(o, value, size);
    dirty_ram_note_store(o, size, value);
    ram_put(o, size, value);
}

static void raw_write(uint32_t a, uint32_t value, uint32_t size) {
    PsxDecoded d = psx_decode_address(a, size);
    switch (d.region) {
        case PsxRegion::CacheCtrl: cache_ctrl = value; return;
        case PsxRegion::Kseg2: g_kseg2_ignored_writes++; return;
        case PsxRegion::Ram: ram_store(d.offset, size, value); return;
        case PsxRegion::ModGpuDma: store_le(mod_gpu_dma_memory, ~0u, d.offset, size, value); return;
        case PsxRegion::ModMemory: store_le(mod_memory, ~0u, d.offset, size, value); return;
        case PsxRegion::Scratchpad: {
            uint32_t old = load_le(scratchpad, PSX_SCRATCHPAD_SIZE - 1, d.offset, size);
            debug_server_trace_write_check(d.offset, old, value, size);
            parity_trace_note_write(a & 0x1FFFFFFFu, size, store_pc());
            store_le(scratchpad, PSX_SCRATCHPAD_SIZE - 1, d.offset, size, value);
            return;
        }
        case PsxRegion::Io: psx_io_write(a, value, size); return;
        case PsxRegion::Expansion1:
        case PsxRegion::Bios:
        case PsxRegion::Unmapped: return;
    }
}

uint32_t psx_read_word_raw(uint32_t a) { return raw_read(a, 4); }
uint32_t psx_read_half_raw(uint32_t a) { return raw_read(a, 2); }
uint32_t psx_read_byte_raw(uint32_t a) { return raw_read(a, 1); }
void psx_write_word_raw(uint32_t a, uint32_t v) { raw_write(a, v, 4); }
void psx_write_half_raw(uint32_t a, uint32_t v) { raw_write(a, v & 0xFFFFu, 2); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { raw_write(a, v & 0xFFu, 1); }

static bool recording_this_access() {
    return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth < 1;
}

// A read a hook follows: a shard recording, a load/store shadow run.
[[gnu::noinline]] static uint32_t hooked_read(uint32_t a, uint32_t size) {
    if (g_ds_recording && g_dma_exec_depth < 1) ds_note_read(a, size);
    if (g_ls_mode == 2) return ls_read_hook(a, size, 0);  // replay: the recorded value
    if (recording_this_access()) {
        s_ls_op_active = 1;
        uint32_t v = raw_read(a, size);
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(a, size, v);
        return v;
    }
    return raw_read(a, size);
}

[[gnu::always_inline]] static inline uint32_t bus_read(uint32_t a, uint32_t size) {
    if (g_ds_recording | g_ls_mode) return hooked_read(a, size);
    return raw_read(a, size);
}

uint32_t psx_read_word(uint32_t a) { return bus_read(a, 4); }
uint32_t psx_read_half(uint32_t a) { return bus_read(a, 2); }
uint32_t psx_read_byte(uint32_t a) { return bus_read(a, 1); }

static bool cache_isolated() { return (*g_bus_sr & PSX_BUS_SR_ISOLATE_CACHE) != 0; }

// Which stores reach the bus: cache control even while isolated, KSEG2 counted.
[[gnu::always_inline]] static inline void decide_store(uint32_t a, uint32_t value, uint32_t size) {
    if (psx_is_ram_address(a)) {  // the common case, decided without the full decode
        if (!cache_isolated()) ram_store(a & 0x1FFFFFu, size, value);
        return;
    }
    if (psx_is_io_address(a)) {  // the next commonest, a device register
        if (!cache_isolated()) psx_io_write(a, value, size);
        return;
    }
    if (size == 4) {
        if (a == PSX_CACHE_CTRL_ADDR) {
            cache_ctrl = value;
        } else if (a > 0xBFFFFFFFu) {
            g_kseg2_ignored_writes++;
        } else if (!cache_isolated()) {
            raw_write(a, value, 4);
        }
        return;
    }
    if (cache_isolated()) return;
    if (a > 0xBFFFFFFFu) {
        g_kseg2_ignored_writes++;
        return;
    }
    raw_write(a, value, size);
}

// A store a hook follows: a pending overlay flush, a shard recording, a
// load/store shadow run.
[[gnu::noinline]] static void hooked_store(uint32_t a, uint32_t value, uint32_t size) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_ds_recording) {
        if (g_dma_exec_depth > 0) {
            ds_note_dma_write();
        } else {
            ds_note_write(a, size);
        }
    }
    if (g_ls_mode == 2) {
        ls_write_hook(a, size, value);  // replay: nothing is stored
        return;
    }
    if (recording_this_access()) {
        if (!psx_get_in_exception()) ls_write_hook(a, size, value);
        g_guest_store_count++;
        s_ls_op_active = 1;
        decide_store(a, value, size);
        s_ls_op_active = 0;
        return;
    }
    g_guest_store_count++;
    decide_store(a, value, size);
}

void psx_bus_store(uint32_t a, uint32_t value, uint32_t size) {
    if (g_overlay_flush_pending_cycles || (g_ds_recording | g_ls_mode)) return hooked_store(a, value, size);
    g_guest_store_count++;
    decide_store(a, value, size);
}

bool psx_bus_io_store_is_plain() {
    return !g_overlay_flush_pending_cycles && !(g_ds_recording | g_ls_mode) && !cache_isolated();
}

// A plain RAM store is done inline; the chain takes every other.
void psx_write_word(uint32_t a, uint32_t v) {
    if (!psx_plain_ram_store(a, v, 4)) psx_bus_store(a, v, 4);
}
void psx_write_half(uint32_t a, uint32_t v) {
    if (!psx_plain_ram_store(a, v & 0xFFFFu, 2)) psx_bus_store(a, v & 0xFFFFu, 2);
}
void psx_write_byte(uint32_t a, uint32_t v) {
    if (!psx_plain_ram_store(a, v & 0xFFu, 1)) psx_bus_store(a, v & 0xFFu, 1);
}

// RAM, scratchpad, the bus-kept registers and the RAM tracking, as at power-on.
static void reset_bus() {
    std::memset(ram, 0, sizeof ram);
    std::memset(scratchpad, 0, sizeof scratchpad);
    cache_ctrl = 0;
    psx_io_reset();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
}

void memory_init_without_bios() {
    reset_bus();
    std::memset(bios_rom, 0, sizeof bios_rom);
    s_bios_checksum = 0;
    s_bios_loaded = false;
}

// The ROM holds the first `got` bytes of the image `name`: a short image ends
// the process; otherwise the ROM's sums are taken.
static void take_bios_rom(size_t got, const char *name) {
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", name, got, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    uint32_t sum = 0;
    for (uint32_t o = 0; o < PSX_BIOS_SIZE; o += 4) sum += load_le(bios_rom, PSX_BIOS_SIZE - 1, o, 4);
    s_bios_checksum = sum;
    s_bios_loaded = true;
}

void memory_init(const char *bios_path) {
    reset_bus();
    const char *path = bios_path ? bios_path : "(null)";
    std::string not_regular;
    if (bios_path && !psx_file_check_regular(bios_path, &not_regular)) {
        std::fprintf(stderr, "FATAL: BIOS file: %s\n", not_regular.c_str());
        std::exit(1);
    }
    FILE *f = bios_path ? std::fopen(bios_path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
        std::exit(1);
    }
    size_t got = std::fread(bios_rom, 1, PSX_BIOS_SIZE, f);
    std::fclose(f);
    take_bios_rom(got, path);
}

void memory_init_image(const void *image, size_t size, const char *name) {
    reset_bus();
    std::memcpy(bios_rom, image, std::min<size_t>(size, PSX_BIOS_SIZE));
    take_bios_rom(size, name);
}

bool memory_bios_loaded() { return s_bios_loaded; }
uint32_t memory_compute_bios_crc32() { return s_bios_loaded ? crc32_compute(bios_rom, PSX_BIOS_SIZE) : 0; }

uint8_t *memory_get_ram_ptr() { return ram; }
uint8_t *memory_get_scratchpad_ptr() { return scratchpad; }
void memory_set_sr_ptr(uint32_t *sr) { g_bus_sr = sr ? sr : &s_no_sr; }

void psx_cpu_bind_bus(CPUState *ctx) {
    ctx->read_word = psx_read_word;
    ctx->write_word = psx_write_word;
    ctx->read_half = psx_read_half;
    ctx->write_half = psx_write_half;
    ctx->read_byte = psx_read_byte;
    ctx->write_byte = psx_write_byte;
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
}
uint32_t memory_get_sr() { return *g_bus_sr; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
void memory_clear_low_boot_scratch() {
    std::memset(ram, 0, 16);
    dirty_ram_note_host_write(0, 16);
    dirty_ram_note_bytes_replaced();
}
