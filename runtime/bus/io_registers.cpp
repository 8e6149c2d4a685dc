#include "runtime/bus/io_registers.h"
#include "runtime/bus/io_register_map.h"
#include "runtime/bus/io_registers_diag.h"

#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/processor/gpu.h"
#include "runtime/bios_hle/guest_tty.h"
#include "runtime/bus/memory_plain_store.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_services.h"

#include <array>
#include <iterator>
#include <utility>

static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg;

namespace {

constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kExp2Base = 0x1F802000;
constexpr uint32_t kExp2End = 0x1F802FFF;
constexpr uint32_t kDmaGpuChcr = 0x1F8010A8;  // its reads are counted (dma_count_chcr2_read)
constexpr uint32_t kDmaDicr = 0x1F8010F4;

constexpr bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFF; }
uint32_t word_of(uint32_t p) { return p & 0x1FFFFFFC; }
uint32_t half_shift(uint32_t a) { return 16 * ((a >> 1) & 1); }
uint32_t byte_shift(uint32_t a) { return 8 * (a & 3); }

// GP0 words from the CPU carry the port address as their source. The BIOS
// copy loop at 0xBFC38B1C feeds GP0 from a RAM pointer in r4: its words are
// attributed to the RAM word just behind that pointer.
uint32_t gp0_cpu_source(uint32_t p) {
    if (g_debug_last_store_pc == 0xBFC38B1Cu && debug_cpu_ptr) return (debug_cpu_ptr->r[4] - 4) & 0x1FFFFC;
    return p;
}

uint32_t merge(uint32_t old, uint32_t value, uint32_t mask) { return (old & ~mask) | (value & mask); }

uint32_t open_bus_read() {
    g_io_openbus_reads++;
    return 0;
}

void open_bus_write() { g_io_openbus_writes++; }

// Every access first brings the devices up to the current cycle (the row
// alone that the access reads and changes, when nothing else is due).
void begin_access(uint32_t alone_row) {
    if (alone_row)
        psx_devices_mmio_sync_row(alone_row);
    else
        psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

uint32_t *mem_ctrl_word(uint32_t p) { return &mem_ctrl[((p - kIoBase) >> 2) & 15]; }

uint32_t read_i_stat() {
    sio_tick(0);
    return i_stat;
}

// Writing 0 bits acknowledges; 1 bits never set anything.
void acknowledge_i_stat(uint32_t value, uint32_t lane_mask) {
    uint32_t old = i_stat;
    uint32_t cleared = old & ~value & lane_mask & 0x7FF;
    i_stat = old & ~cleared;
    if ((old & 1) && !(i_stat & 1)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

void write_gp0(uint32_t p, uint32_t value) {
    gpu_set_gp0_source((int32_t)gp0_cpu_source(p));
    gpu_write_gp0(value);
}

}  // namespace

void psx_io_reset() {
    for (uint32_t &w : mem_ctrl) w = 0;
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}

namespace {

// Handlers the tables share; each gets what its range's lane rule gives it.
uint32_t rd_mem_ctrl(uint32_t w) { return *mem_ctrl_word(w); }
void wr_mem_ctrl(uint32_t w, uint32_t v, uint32_t lane) {
    uint32_t *reg = mem_ctrl_word(w);
    *reg = merge(*reg, v, lane);
}
uint32_t rd_ram_size(uint32_t) { return ram_size_reg; }
void wr_ram_size(uint32_t, uint32_t v, uint32_t lane) { ram_size_reg = merge(ram_size_reg, v, lane); }
uint32_t rd_i_stat(uint32_t) { return read_i_stat(); }
void wr_i_stat(uint32_t, uint32_t v, uint32_t lane) { acknowledge_i_stat(v, lane); }
uint32_t rd_i_mask(uint32_t) { return i_mask; }
void wr_i_mask(uint32_t, uint32_t v, uint32_t lane) {
    interrupt_write_mask_masked(v, lane, (uint32_t)__builtin_popcount(lane));
}
uint32_t rd_sio(uint32_t a) { return sio_read(a); }
void wr_sio(uint32_t a, uint32_t v, uint32_t) { sio_write(a, v); }
uint32_t rd_dma(uint32_t a) { return dma_read(a); }
void wr_dma(uint32_t a, uint32_t v, uint32_t) { dma_write(a, v); }
void wr_dma_lane(uint32_t w, uint32_t v, uint32_t lane) { dma_write_masked(w, v, lane); }
uint32_t rd_timers(uint32_t a) { return timers_read(a); }
void wr_timers(uint32_t a, uint32_t v, uint32_t) { timers_write(a, v); }
// Reading first acknowledges a mode register's status bits, as the console does.
void wr_timers_lane(uint32_t w, uint32_t v, uint32_t lane) { timers_write(w, merge(timers_read(w), v, lane)); }
uint32_t rd_cdrom(uint32_t a) { return cdrom_read(a); }
void wr_cdrom(uint32_t a, uint32_t v, uint32_t) { cdrom_write(a, v); }
uint32_t rd_gpuread(uint32_t) { return gpu_read_gpuread(); }
void wr_gp0(uint32_t p, uint32_t v, uint32_t) { write_gp0(p, v); }
uint32_t rd_gpustat(uint32_t) { return gpu_read_gpustat(); }
void wr_gp1(uint32_t, uint32_t v, uint32_t) { gpu_write_gp1(v); }
uint32_t rd_mdec(uint32_t a) { return mdec_read(a); }
void wr_mdec(uint32_t a, uint32_t v, uint32_t) { mdec_write(a, v); }
void wr_mdec_lane(uint32_t w, uint32_t v, uint32_t lane) { mdec_write(w, merge(mdec_read(w), v, lane)); }
uint32_t rd_spu(uint32_t a) { return spu_read(a); }
void wr_spu(uint32_t a, uint32_t v, uint32_t) { spu_write(a, v); }
// Expansion region 2: reads 0, writes dropped, neither counted as open bus,
// except the bytes written to its serial port's transmit register: the TTY.
constexpr uint32_t kExp2TtyData = 0x1F802023;
uint32_t rd_zero(uint32_t) { return 0; }
void wr_drop(uint32_t, uint32_t, uint32_t) {}
void wr_exp2_byte(uint32_t p, uint32_t v, uint32_t) {
    if (p == kExp2TtyData) psx_guest_tty_put(uint8_t(v));
}

using L = IoLane;

constexpr IoRange kWordMap[] = {
    {0x1F801000, 0x1F80103F, rd_mem_ctrl, wr_mem_ctrl, L::Lanes},
    {0x1F801040, 0x1F80105F, rd_sio, wr_sio, L::Exact, kPsxRowSio},
    {0x1F801060, 0x1F801060, rd_ram_size, wr_ram_size, L::Lanes},
    {0x1F801070, 0x1F801070, rd_i_stat, wr_i_stat, L::Lanes},
    {0x1F801074, 0x1F801074, rd_i_mask, wr_i_mask, L::Lanes},
    {0x1F801080, 0x1F8010FF, rd_dma, wr_dma, L::Exact, kPsxRowDma},
    {0x1F801100, 0x1F80112F, rd_timers, wr_timers, L::Exact},
    {0x1F801800, 0x1F801803, rd_cdrom, wr_cdrom, L::Exact, kPsxRowCdrom, kPsxRowCdrom},
    {0x1F801810, 0x1F801810, rd_gpuread, wr_gp0, L::Exact},
    {0x1F801814, 0x1F801814, rd_gpustat, wr_gp1, L::Exact},
    {0x1F801820, 0x1F801820, rd_mdec, wr_mdec, L::Issued},
    {0x1F801824, 0x1F801824, rd_mdec, wr_mdec, L::Issued},
    {0x1F801C00, 0x1F801FFF, rd_spu, wr_spu, L::Exact},
    {kExp2Base, kExp2End, rd_zero, wr_drop, L::Exact},
};

constexpr IoRange kHalfMap[] = {
    {0x1F801000, 0x1F80103F, rd_mem_ctrl, wr_mem_ctrl, L::Lanes},
    {0x1F801040, 0x1F80105F, rd_sio, wr_sio, L::Exact, kPsxRowSio},
    {0x1F801060, 0x1F801063, rd_ram_size, wr_ram_size, L::Lanes},
    {0x1F801070, 0x1F801073, rd_i_stat, wr_i_stat, L::Lanes},
    {0x1F801074, 0x1F801077, rd_i_mask, wr_i_mask, L::Lanes},
    {0x1F801080, 0x1F8010FF, rd_dma, wr_dma_lane, L::Lanes, kPsxRowDma},
    {0x1F801100, 0x1F80112F, rd_timers, wr_timers, L::Exact},
    {0x1F801820, 0x1F801827, rd_mdec, wr_mdec_lane, L::Lanes},
    {0x1F801C00, 0x1F801FFF, rd_spu, wr_spu, L::Exact},
};

constexpr IoRange kByteMap[] = {
    {0x1F801000, 0x1F80103F, rd_mem_ctrl, wr_mem_ctrl, L::Lanes},
    {0x1F801040, 0x1F80104F, rd_sio, wr_sio, L::Word, kPsxRowSio},
    {0x1F801050, 0x1F80105F, nullptr, wr_sio, L::Word},
    {0x1F801060, 0x1F801063, rd_ram_size, wr_ram_size, L::Lanes},
    {0x1F801070, 0x1F801073, rd_i_stat, wr_i_stat, L::Lanes},
    {0x1F801074, 0x1F801077, rd_i_mask, wr_i_mask, L::Lanes},
    {0x1F801080, 0x1F8010FF, rd_dma, wr_dma_lane, L::Lanes, kPsxRowDma},
    {0x1F801100, 0x1F80112F, nullptr, wr_timers_lane, L::Lanes},
    {0x1F801800, 0x1F801803, rd_cdrom, wr_cdrom, L::Exact, kPsxRowCdrom, kPsxRowCdrom},
    {0x1F801820, 0x1F801827, rd_mdec, wr_mdec_lane, L::Lanes},
    {kExp2Base, kExp2End, rd_zero, wr_exp2_byte, L::Exact},
};

uint32_t lane_shift(uint32_t a, uint32_t size) { return size == 1 ? byte_shift(a) : size == 2 ? half_shift(a) : 0; }
uint32_t width_mask(uint32_t size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

[[gnu::always_inline]] inline uint32_t handler_address(const IoRange &r, uint32_t a) {
    uint32_t p = phys(a);
    switch (r.lane) {
        case L::Exact: return p;
        case L::Issued: return a;
        default: return word_of(p);
    }
}

// The device-service rows whose events an access may change, told before and
// after it. Reading these registers changes no device's events (the I_STAT
// read's SIO tick and the drive tell their own changes; DMA's registers read
// back what they hold); the serial port's handlers tell the port's changes
// themselves (sio_read, sio_write); any other access may change any device.
constexpr uint32_t rows_a_read_changes(const IoRange &r) {
    const bool quiet = r.read == rd_i_stat || r.read == rd_i_mask || r.read == rd_gpustat || r.read == rd_cdrom ||
                       r.read == rd_mem_ctrl || r.read == rd_ram_size || r.read == rd_zero || r.read == rd_dma ||
                       r.read == rd_sio;
    return quiet ? 0 : kPsxRowsAll;
}
constexpr uint32_t rows_a_write_changes(const IoRange &r) {
    if (r.write == wr_cdrom || r.write == wr_drop || r.write == wr_sio) return 0;
    return kPsxRowsAll;
}

// Most accesses change no row: those skip the call.
void tell_rows_changed(uint32_t rows) {
    if (rows) psx_device_rows_changed(rows);
}

}  // namespace

std::span<const IoRange> psx_io_map(uint32_t size) {
    if (size == 1) return kByteMap;
    if (size == 2) return kHalfMap;
    return kWordMap;
}

namespace {

// Every range lies in 0x1F801000-0x1F802FFF: per width, which range (plus 1;
// 0 = open bus) serves each byte address there, so a lookup is one load.
constexpr uint32_t kMapBase = kIoBase;
constexpr uint32_t kMapBytes = kExp2End + 1 - kIoBase;

constexpr std::size_t kMaxRanges = 16;
struct IoLookup {
    uint8_t v[kMapBytes]{};
};

template <std::size_t N>
constexpr IoLookup make_lookup(const IoRange (&map)[N]) {
    static_assert(N <= kMaxRanges);
    IoLookup t;
    for (uint32_t i = 0; i < kMapBytes; i++) {
        for (std::size_t r = 0; r < N; r++) {
            if (in(kMapBase + i, map[r].lo, map[r].hi)) {
                t.v[i] = (uint8_t)(r + 1);
                break;
            }
        }
    }
    return t;
}

template <std::size_t N>
constexpr bool inside_lookup(const IoRange (&map)[N]) {
    for (const IoRange &r : map)
        if (r.lo < kMapBase || r.hi > kExp2End) return false;
    return true;
}
static_assert(inside_lookup(kWordMap) && inside_lookup(kHalfMap) && inside_lookup(kByteMap),
              "every range lies inside the lookup's span");

constexpr auto kWordLookup = make_lookup(kWordMap);
constexpr auto kHalfLookup = make_lookup(kHalfMap);
constexpr auto kByteLookup = make_lookup(kByteMap);

}  // namespace

namespace {

const IoLookup &lookup_for(uint32_t size) { return size == 1 ? kByteLookup : size == 2 ? kHalfLookup : kWordLookup; }

// The lookup's index of the range serving p (0: open bus).
uint32_t route_of(const IoLookup &t, uint32_t p) {
    const uint32_t i = p - kMapBase;
    return i < kMapBytes ? t.v[i] : 0;
}

const IoRange *range_at(uint32_t size, uint32_t k) {
    return k ? (size == 1 ? kByteMap : size == 2 ? kHalfMap : kWordMap) + (k - 1) : nullptr;
}

}  // namespace

const IoRange *psx_io_find(uint32_t size, uint32_t p) { return range_at(size, route_of(lookup_for(size), p)); }

namespace {

// One range's access at one width with everything about it known at compile
// time (K: the lookup's index, 0 = open bus): its rows, its handler called
// directly and its lane rule fold away, so an access is the route's one load
// and a call through the width's table of these.
template <uint32_t W>
constexpr const IoRange *map_of() {
    return W == 1 ? kByteMap : W == 2 ? kHalfMap : kWordMap;
}
template <uint32_t W>
constexpr std::size_t map_size() {
    return W == 1 ? std::size(kByteMap) : W == 2 ? std::size(kHalfMap) : std::size(kWordMap);
}

// The range of index K at width W (K = 0: open bus, no handlers, no rows).
template <uint32_t W, std::size_t K>
constexpr IoRange range_for() {
    if constexpr (K == 0)
        return IoRange{};
    else
        return map_of<W>()[K - 1];
}

template <uint32_t W, std::size_t K>
uint32_t read_route(uint32_t address, uint32_t size) {
    constexpr IoRange r = range_for<W, K>();
    constexpr auto read = r.read;
    uint32_t value;
    begin_access(r.read_row);
    if constexpr (read == nullptr) {
        value = open_bus_read();
    } else {
        tell_rows_changed(rows_a_read_changes(r));
        const uint32_t v = read(handler_address(r, address));
        tell_rows_changed(rows_a_read_changes(r));
        value = r.lane == L::Lanes ? v >> lane_shift(address, W) : v;
    }
    debug_server_trace_mmio_read(phys(address), value, size);
    return value;
}

template <uint32_t W, std::size_t K>
void write_route(uint32_t address, uint32_t value, uint32_t size) {
    constexpr IoRange r = range_for<W, K>();
    constexpr auto write = r.write;
    begin_access(r.write_row);
    debug_server_trace_mmio_write(phys(address), value, size);
    if constexpr (write == nullptr) {
        open_bus_write();
    } else {
        tell_rows_changed(rows_a_write_changes(r));
        value &= width_mask(W);
        if constexpr (r.lane == L::Lanes) {
            const uint32_t k = lane_shift(address, W);
            write(handler_address(r, address), value << k, width_mask(W) << k);
        } else {
            write(handler_address(r, address), value, width_mask(W));
        }
        tell_rows_changed(rows_a_write_changes(r));
    }
}

using IoReadFn = uint32_t (*)(uint32_t address, uint32_t size);
using IoWriteFn = void (*)(uint32_t address, uint32_t value, uint32_t size);

template <uint32_t W, std::size_t... K>
constexpr std::array<IoReadFn, sizeof...(K)> make_reads(std::index_sequence<K...>) {
    return {read_route<W, K>...};
}
template <uint32_t W, std::size_t... K>
constexpr std::array<IoWriteFn, sizeof...(K)> make_writes(std::index_sequence<K...>) {
    return {write_route<W, K>...};
}

// Per width, by the lookup's index: the access of that range.
template <uint32_t W>
constexpr auto kReads = make_reads<W>(std::make_index_sequence<map_size<W>() + 1>());
template <uint32_t W>
constexpr auto kWrites = make_writes<W>(std::make_index_sequence<map_size<W>() + 1>());

template <uint32_t W>
[[gnu::always_inline]] inline IoReadFn io_read_route(uint32_t address) {
    return kReads<W>[route_of(lookup_for(W), phys(address))];
}

template <uint32_t W>
[[gnu::always_inline]] inline void io_write_at(uint32_t address, uint32_t value, uint32_t size) {
    kWrites<W>[route_of(lookup_for(W), phys(address))](address, value, size);
}

}  // namespace

PsxIoReadRoute psx_io_read_route(uint32_t address, uint32_t size) {
    switch (size) {
        case 1: return io_read_route<1>(address);
        case 2: return io_read_route<2>(address);
        default: return io_read_route<4>(address);
    }
}

uint32_t psx_io_read(uint32_t address, uint32_t size) { return psx_io_read_route(address, size)(address, size); }

void psx_io_write(uint32_t address, uint32_t value, uint32_t size) {
    switch (size) {
        case 1: return io_write_at<1>(address, value, size);
        case 2: return io_write_at<2>(address, value, size);
        default: return io_write_at<4>(address, value, size);
    }
}

uint32_t psx_io_poll_access_row(uint32_t address, uint32_t size, bool store, uint32_t value) {
    const uint32_t width = size == 1 || size == 2 ? size : 4;
    const IoRange *r = range_at(width, route_of(lookup_for(width), phys(address)));
    if (!r) return 0;
    const uint32_t at = handler_address(*r, address);
    bool steady;
    if (store)
        steady = r->write == wr_cdrom && cdrom_poll_write_steady(at, value);
    else if (r->read == rd_cdrom)
        steady = cdrom_poll_read_steady(at);
    else if (r->read == rd_sio)
        steady = sio_poll_read_steady(at);
    else
        steady = r->read == rd_dma;  // DMA's registers read back what they hold
    return steady ? (store ? r->write_row : r->read_row) : 0;
}

namespace {

// What a register access of a polling loop counts, for `steps` accesses made
// in one go that stepped `row` alone up to `last`.
void note_poll_accesses(uint32_t row, uint64_t last, uint64_t steps) {
    psx_devices_row_stepped_alone(row, last, steps);
    g_mmio_access_count += steps;
    g_shadow_mmio_hits += steps * (uint64_t)(int64_t)g_shadow_mmio_watch;
}

// A read of the DMA's registers gives what they hold and does nothing but
// step the row alone (channel 2's control is left out: its reads are counted
// on their own, as are those of the unused words past DICR), and the row's
// steps before its next event give the same state whatever their sizes: the
// row steps once, to the last read. The reads made, or 0 (nothing done).
uint64_t dma_poll_run(const PsxIoPollAccess *accesses, uint32_t count, uint64_t first, uint64_t last, uint64_t n) {
    for (uint32_t k = 0; k < count; k++) {
        const PsxIoPollAccess &a = accesses[k];
        const uint32_t width = a.size == 1 || a.size == 2 ? a.size : 4;
        const IoRange *r = range_at(width, route_of(lookup_for(width), phys(a.address)));
        const uint32_t word = word_of(phys(a.address));
        if (a.store || !r || r->read != rd_dma || word == kDmaGpuChcr || word > kDmaDicr) return 0;
        const uint32_t v = dma_read(handler_address(*r, a.address));
        if (((r->lane == L::Lanes ? v >> lane_shift(a.address, width) : v) & width_mask(width)) != a.value) return 0;
    }
    uint64_t from = 0;
    if (!psx_devices_row_steps_alone(kPsxRowDma, first, last, from)) return 0;
    psx_devices_row_step_quietly(kPsxRowDma, from, last);
    return n * count;
}

}  // namespace

bool psx_io_poll_run(const PsxIoPollAccess *accesses, uint32_t count, uint64_t start, uint64_t cycles, uint64_t n) {
    if (!count || !n) return false;
    const uint64_t first = start + accesses[0].offset, last = start + (n - 1) * cycles + accesses[count - 1].offset;
    if (const uint64_t reads = dma_poll_run(accesses, count, first, last, n)) {
        note_poll_accesses(kPsxRowDma, last, reads);
        return true;
    }
    if (count > kCdromPollAccesses) return false;
    CdromPollAccess drive[kCdromPollAccesses];
    uint32_t stores = 0;
    for (uint32_t k = 0; k < count; k++) {
        const PsxIoPollAccess &a = accesses[k];
        const IoRange *r = a.size == 1 ? range_at(1, route_of(kByteLookup, phys(a.address))) : nullptr;
        if (!r || r->read != rd_cdrom) return false;
        drive[k] = {a.offset, handler_address(*r, a.address), a.value, a.store};
        stores += a.store;
    }
    if (stores && !psx_bus_io_store_is_plain()) return false;
    // Each access steps the drive's row alone first (begin_access).
    uint64_t from = 0;
    if (!psx_devices_row_steps_alone(kPsxRowCdrom, first, last, from)) return false;
    const uint64_t steps = cdrom_poll_run(drive, count, from, start, cycles, n);
    if (!steps) return false;
    note_poll_accesses(kPsxRowCdrom, last, steps);
    g_guest_store_count += n * stores;
    return true;
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width) {
    uint32_t old = i_mask;
    uint32_t merged = merge(old, value, lane_mask);
    uint32_t next = merged & 0x7FF;
    uint8_t enabled = 0, disabled = 0;
    if (old & 0x80) {
        if ((merged & 0x80) || !sio_card_should_hold_imask_bit7()) {
            i_mask = next;
            disabled = !(merged & 0x80);
        } else {
            // The card protocol still needs SIO0: keep the line enabled and pending.
            i_stat |= 0x80;
            i_mask = next | 0x80;
        }
    } else {
        i_mask = next;
        enabled = (merged & 0x80) != 0;
    }
    io_imask_trace_note(old, i_mask, width, enabled, disabled);
    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}
