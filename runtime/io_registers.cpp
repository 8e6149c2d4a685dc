/*
 * Routes guest loads and stores in the hardware register area to the device that owns the address,
 * and keeps the memory-control words and the RAM-size register itself. psx_io_read and
 * psx_io_write bring the devices up to the current cycle, pick a handler by access width, and
 * report device event changes around the access. The handlers strip the segment bits and compare
 * address ranges; narrow accesses to word registers are shifted into their lane and merged or
 * masked. Changes to the interrupt registers end with a refresh of the CPU's interrupt line.
 */
#include "runtime/io_registers.h"
#include "runtime/io_registers_diag.h"

#include "devices/mdec.h"
#include "diagnostics/debug_cpu.h"
#include "diagnostics/debug_server.h"
#include "runtime/psx_services.h"
#include "runtime/cpu_state.h"
#include "runtime/memory.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "runtime/dma.h"
#include "runtime/interrupt_check.h"
#include "runtime/interrupts.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

// Stored and read back only; no value written here changes behaviour in this code.
static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg;

namespace {

constexpr uint32_t kIoBase = 0x1F801000;
constexpr uint32_t kExp2Base = 0x1F802000;
constexpr uint32_t kExp2End = 0x1F802FFF;

// Both ends are included, so ranges are written with their last byte address.
bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }
// Drops the segment bits, so the cached, uncached and user views of a register match the same
// ranges: 0x9F801070 and 0xBF801070 both become 0x1F801070.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFF; }
uint32_t word_of(uint32_t p) { return p & 0x1FFFFFFC; }
// Bit position of the halfword inside its word: 0 at offset 0, 16 at offset 2.
uint32_t half_shift(uint32_t a) { return 16 * ((a >> 1) & 1); }
uint32_t byte_shift(uint32_t a) { return 8 * (a & 3); }

// GP0 words from the CPU carry the port address as their source. The BIOS
// copy loop at 0xBFC38B1C feeds GP0 from a RAM pointer in r4: its words are
// attributed to the RAM word just behind that pointer.
uint32_t gp0_cpu_source(uint32_t p) {
    // The pointer has already moved past the word being sent, hence the 4. With r4 at 0x80012344
    // the source is 0x012340, an offset into the 2 MB of RAM.
    if (g_debug_last_store_pc == 0xBFC38B1Cu && debug_cpu_ptr)
        return (debug_cpu_ptr->r[4] - 4) & 0x1FFFFC;
    return p;
}

// Takes the bits under the mask from value and the rest from old: 0x11223344 with value 0xAA00 and
// mask 0xFF00 gives 0x1122AA44.
uint32_t merge(uint32_t old, uint32_t value, uint32_t mask) { return (old & ~mask) | (value & mask); }

uint32_t open_bus_read() {
    g_io_openbus_reads++;
    return 0;
}

void open_bus_write() { g_io_openbus_writes++; }

// Every access first brings the devices up to the current cycle.
void begin_access() {
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

// The shift drops the byte offset, so narrow accesses reach the word that contains them:
// 0x1F801012 gives index 4.
uint32_t *mem_ctrl_word(uint32_t p) { return &mem_ctrl[((p - kIoBase) >> 2) & 15]; }

uint32_t read_i_stat() {
    // Runs before i_stat is sampled, so an interrupt bit the tick sets is seen by this same read.
    sio_tick(0);
    return i_stat;
}

// Writing 0 bits acknowledges; 1 bits never set anything.
void acknowledge_i_stat(uint32_t value, uint32_t lane_mask) {
    uint32_t old = i_stat;
    // The lane mask protects the bytes that were not written; their zeros would otherwise count as
    // acknowledgements. With i_stat 0x101, a byte write of 0xFE at offset 0 clears bit 0 only and
    // leaves 0x100.
    uint32_t cleared = old & ~value & lane_mask & 0x7FF;
    i_stat = old & ~cleared;
    // Counts only the change of the vblank bit from 1 to 0, not repeated acknowledgements.
    if ((old & 1) && !(i_stat & 1)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

void write_gp0(uint32_t p, uint32_t value) {
    // The source is set before the word is sent, so that the word is attributed to it.
    gpu_set_gp0_source((int32_t)gp0_cpu_source(p));
    gpu_write_gp0(value);
}

}  // namespace

// Clears only the registers kept here and the interrupt pair; the devices are not reset by this
// call.
void psx_io_reset() {
    for (uint32_t &w : mem_ctrl) w = 0;
    ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}

static uint32_t io_read_word(uint32_t address) {
    uint32_t p = phys(address);
    if (in(p, 0x1F801000, 0x1F80103F)) return *mem_ctrl_word(p);
    if (in(p, 0x1F801040, 0x1F80105F)) return sio_read(p);
    if (p == 0x1F801060) return ram_size_reg;
    if (p == 0x1F801070) return read_i_stat();
    if (p == 0x1F801074) return i_mask;
    if (in(p, 0x1F801080, 0x1F8010FF)) return dma_read(p);
    if (in(p, 0x1F801100, 0x1F80112F)) return timers_read(p);
    if (in(p, 0x1F801800, 0x1F801803)) return cdrom_read(p);
    if (p == 0x1F801810) return gpu_read_gpuread();
    if (p == 0x1F801814) return gpu_read_gpustat();
    // The MDEC receives the address as the guest gave it, segment bits included; the other devices
    // here get the physical one.
    if (p == 0x1F801820 || p == 0x1F801824) return mdec_read(address);
    if (in(p, 0x1F801C00, 0x1F801FFF)) return spu_read(p);
    // Expansion region 2 answers 0 without being counted as open bus.
    if (in(p, kExp2Base, kExp2End)) return 0;
    return open_bus_read();
}

static void io_write_word(uint32_t address, uint32_t value) {
    uint32_t p = phys(address);
    if (in(p, 0x1F801000, 0x1F80103F)) *mem_ctrl_word(p) = value;
    else if (in(p, 0x1F801040, 0x1F80105F)) sio_write(p, value);
    else if (p == 0x1F801060) ram_size_reg = value;
    else if (p == 0x1F801070) acknowledge_i_stat(value, 0xFFFFFFFFu);
    else if (p == 0x1F801074) interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
    else if (in(p, 0x1F801080, 0x1F8010FF)) dma_write(p, value);
    else if (in(p, 0x1F801100, 0x1F80112F)) timers_write(p, value);
    else if (in(p, 0x1F801800, 0x1F801803)) cdrom_write(p, value);
    else if (p == 0x1F801810) write_gp0(p, value);
    else if (p == 0x1F801814) gpu_write_gp1(value);
    else if (p == 0x1F801820 || p == 0x1F801824) mdec_write(address, value);
    else if (in(p, 0x1F801C00, 0x1F801FFF)) spu_write(p, value);
    else if (!in(p, kExp2Base, kExp2End)) open_bus_write();
}

static uint32_t io_read_half(uint32_t address) {
    uint32_t p = phys(address), w = word_of(p), k = half_shift(address);
    // The shift brings the wanted half down to bits 0-15. With a shift of 0 the other half still
    // stands above it, since nothing here masks it off.
    if (in(p, 0x1F801000, 0x1F80103F)) return *mem_ctrl_word(p) >> k;
    if (in(p, 0x1F801040, 0x1F80105F)) return sio_read(p);
    if (in(p, 0x1F801060, 0x1F801063)) return ram_size_reg >> k;
    if (in(p, 0x1F801070, 0x1F801073)) return read_i_stat() >> k;
    if (in(p, 0x1F801074, 0x1F801077)) return i_mask >> k;
    if (in(p, 0x1F801080, 0x1F8010FF)) return dma_read(w) >> k;
    // The exact address is passed on: timer registers answer at offsets 0, 4 and 8, so the upper
    // half of one reads 0 and does not acknowledge its status bits.
    if (in(p, 0x1F801100, 0x1F80112F)) return timers_read(p);
    if (in(p, 0x1F801820, 0x1F801827)) return mdec_read(w) >> k;
    if (in(p, 0x1F801C00, 0x1F801FFF)) return spu_read(p);
    return open_bus_read();
}

static void io_write_half(uint32_t address, uint32_t value) {
    uint32_t p = phys(address), w = word_of(p), k = half_shift(address);
    // Cut before shifting, so that stray upper bits of the guest register cannot reach a
    // neighbouring lane.
    value &= 0xFFFF;
    uint32_t lane = 0xFFFFu << k;
    if (in(p, 0x1F801000, 0x1F80103F)) {
        uint32_t *reg = mem_ctrl_word(p);
        *reg = merge(*reg, value << k, lane);
    } else if (in(p, 0x1F801040, 0x1F80105F)) {
        sio_write(p, value);
    } else if (in(p, 0x1F801060, 0x1F801063)) {
        ram_size_reg = merge(ram_size_reg, value << k, lane);
    } else if (in(p, 0x1F801070, 0x1F801073)) {
        acknowledge_i_stat(value << k, lane);
    } else if (in(p, 0x1F801074, 0x1F801077)) {
        interrupt_write_mask_masked(value << k, lane, 16);
    } else if (in(p, 0x1F801080, 0x1F8010FF)) {
        dma_write_masked(w, value << k, lane);
    } else if (in(p, 0x1F801100, 0x1F80112F)) {
        timers_write(p, value);
    } else if (in(p, 0x1F801820, 0x1F801827)) {
        // The MDEC is written in whole words, so the half the guest did not write is filled in
        // from a read.
        uint32_t m = mdec_read(w);
        mdec_write(w, (address & 2) ? (value << 16) | (m & 0xFFFF) : (m & 0xFFFF0000u) | value);
    } else if (in(p, 0x1F801C00, 0x1F801FFF)) {
        spu_write(p, value);
    } else {
        open_bus_write();
    }
}

static uint32_t io_read_byte(uint32_t address) {
    uint32_t p = phys(address), w = word_of(p), k = byte_shift(address);
    if (in(p, 0x1F801000, 0x1F80103F)) return *mem_ctrl_word(p) >> k;
    if (in(p, 0x1F801040, 0x1F80104F)) return sio_read(w);
    if (in(p, 0x1F801060, 0x1F801063)) return ram_size_reg >> k;
    if (in(p, 0x1F801070, 0x1F801073)) return read_i_stat() >> k;
    if (in(p, 0x1F801074, 0x1F801077)) return i_mask >> k;
    if (in(p, 0x1F801080, 0x1F8010FF)) return dma_read(w) >> k;
    if (in(p, 0x1F801800, 0x1F801803)) return cdrom_read(p);
    if (in(p, 0x1F801820, 0x1F801827)) return mdec_read(w) >> k;
    if (in(p, kExp2Base, kExp2End)) return 0;
    return open_bus_read();
}

static void io_write_byte(uint32_t address, uint32_t value) {
    uint32_t p = phys(address), w = word_of(p), k = byte_shift(address);
    value &= 0xFF;
    uint32_t lane = 0xFFu << k;
    if (in(p, 0x1F801000, 0x1F80103F)) {
        uint32_t *reg = mem_ctrl_word(p);
        *reg = merge(*reg, value << k, lane);
    } else if (in(p, 0x1F801040, 0x1F80105F)) {
        sio_write(w, value);
    } else if (in(p, 0x1F801060, 0x1F801063)) {
        ram_size_reg = merge(ram_size_reg, value << k, lane);
    } else if (in(p, 0x1F801070, 0x1F801073)) {
        acknowledge_i_stat(value << k, lane);
    } else if (in(p, 0x1F801074, 0x1F801077)) {
        interrupt_write_mask_masked(value << k, lane, 8);
    } else if (in(p, 0x1F801080, 0x1F8010FF)) {
        dma_write_masked(w, value << k, lane);
    } else if (in(p, 0x1F801100, 0x1F80112F)) {
        // Reading first acknowledges a mode register's status bits, as the console does.
        timers_write(w, (value << k) | (timers_read(w) & ~lane));
    } else if (in(p, 0x1F801800, 0x1F801803)) {
        cdrom_write(p, value);
    } else if (in(p, 0x1F801820, 0x1F801827)) {
        mdec_write(w, (value << k) | (mdec_read(w) & ~lane));
    } else if (!in(p, kExp2Base, kExp2End)) {
        open_bus_write();
    }
}

// Reading I_STAT or I_MASK changes no device (the SIO tick reports its own changes).
static bool reads_interrupt_registers(uint32_t address) { return in(phys(address), 0x1F801070, 0x1F801077); }

uint32_t psx_io_read(uint32_t address, uint32_t size) {
    begin_access();
    // A read can change a device too, for example a timer mode read clears its status bits, so
    // reads announce event changes just as writes do.
    const bool touches_devices = !reads_interrupt_registers(address);
    if (touches_devices) psx_device_events_changed();
    uint32_t value;
    switch (size) {
    case 1: value = io_read_byte(address); break;
    case 2: value = io_read_half(address); break;
    default: value = io_read_word(address); break;
    }
    if (touches_devices) psx_device_events_changed();
    // Traced after the access because the value is known only then. Writes are traced before they
    // run, so the trace shows a write ahead of whatever it causes.
    debug_server_trace_mmio_read(phys(address), value, size);
    return value;
}

void psx_io_write(uint32_t address, uint32_t value, uint32_t size) {
    begin_access();
    psx_device_events_changed();
    debug_server_trace_mmio_write(phys(address), value, size);
    switch (size) {
    case 1: io_write_byte(address, value); break;
    case 2: io_write_half(address, value); break;
    default: io_write_word(address, value); break;
    }
    psx_device_events_changed();
}

// Expects value already shifted into its lane; width is used only for the trace. Bit 7, the SIO0
// line, gets special care because a memory card transfer may still depend on it.
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, uint32_t width) {
    uint32_t old = i_mask;
    uint32_t merged = merge(old, value, lane_mask);
    uint32_t next = merged & 0x7FF;
    uint8_t enabled = 0, disabled = 0;
    if (old & 0x80) {
        // Clearing bit 7 is honoured only when the card code does not object. From 0x81, writing
        // 0x01 gives 0x01 with disabled set; if the card holds the line, the mask stays 0x81 and
        // neither flag is set.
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
        // Set only when bit 7 goes from 0 to 1, as in 0x01 to 0x81.
        enabled = (merged & 0x80) != 0;
    }
    io_imask_trace_note(old, i_mask, width, enabled, disabled);
    // Gets the mask that really took effect, including a held bit 7, so it must follow the
    // branches above.
    sio_card_handoff_on_imask(old, i_mask);
    // Comes last because both i_stat and i_mask may have changed by now, and the CPU's interrupt
    // line depends on the two together.
    psx_irq_refresh_cause_ip2();
}
