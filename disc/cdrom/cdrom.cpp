// CD-ROM controller: register file, response and interrupt path, data FIFO as
// seen by the CPU and DMA channel 3, the lid, start-up and the device service.
#include "disc/cdrom/cdrom.h"

#include <cstdlib>
#include <cstring>

#include "devices/spu/spu.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom_internal.h"
#include "disc/image/iso_reader_c.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

CdromDrive g_cd;
CdromCounters g_cd_counters;

static const uint8_t kUnityVolume[4] = {0x80, 0, 0, 0x80};

int cd_disc_present() { return g_cd.iso && !g_cd.lid.open; }
int cdrom_has_disc() { return cd_disc_present(); }

static void note_starved_if_newer_slot() {
    if (g_cd.ring_read != g_cd.ring_write) g_cd_counters.ring_starved++;
}

// --- responses and the interrupt line ---

void cd_signal(int irq, const uint8_t *bytes, int count) {
    if (count > 16) count = 16;
    if (count > 0) std::memcpy(g_cd.response_fifo, bytes, (size_t)count);
    g_cd.response_count = count;
    g_cd.response_read = 0;
    g_cd.irq_generation++;
    g_cd.irq_flag = (uint8_t)irq;
    g_cd.intc_request_latched = 0;
    g_cd.irq_present_due = cd_now() + kCdIrqPresentDelay;
    cd_trace('I', 0, (uint32_t)irq);
    event_ring_record_aux(10, 19, (uint32_t)irq);
    if (irq == 1) cd_timing_note_signalled();
}

void cd_signal_stat(int irq, uint8_t stat) { cd_signal(irq, &stat, 1); }

void cd_raise_test(bool trace_masked) {
    if (!g_cd.irq_flag) return;
    if (!(g_cd.irq_flag & g_cd.irq_enable & 7)) {
        if (trace_masked) cd_trace('f', 0, g_cd.irq_flag);
        return;
    }
    if (g_cd.irq_present_due && cd_now() < g_cd.irq_present_due) return;
    if (g_cd.intc_request_latched) return;
    psx_irq_raise(2, g_cd.irq_flag);
    g_cd.intc_request_latched = 1;
    g_cd.intc_latched_generation = g_cd.irq_generation;
    event_ring_record(3, 2);
    cd_trace('F', 0, g_cd.irq_flag);
    if ((g_cd.irq_flag & 7) == 1) cd_timing_note_raised();
}

// --- lid ---

static void deliver_lid_irq() {
    static const uint8_t bytes[2] = {0x11, 0x08};
    g_cd.stat_reg = 0x11;
    cd_signal(5, bytes, 2);
}

static void lid_state() {
    if (g_cd.lid_irq_pending && g_cd.irq_flag == 0) {
        deliver_lid_irq();
        g_cd.lid_irq_pending = 0;
    }
    if (g_cd.lid.open && g_cd.lid.close_cycle && cd_now() >= g_cd.lid.close_cycle) {
        g_cd.lid.open = 0;
        g_cd.lid.close_cycle = 0;
        int disc = g_cd.iso != nullptr;
        g_cd.stat_reg = disc ? (uint8_t)((g_cd.stat_reg & 0x0C) | 0x12) : (uint8_t)((g_cd.stat_reg & 0x0E) | 0x10);
        cd_trace('w', 0, (uint32_t)disc);
    }
}

void debug_force_cd_reinsert() {
    psx_device_events_changed();
    cd_stop_read();
    cd_cdda_stop();
    cd_xa_reset();
    spu_cd_audio_reset();
    cd_drop_held_dataready();
    g_cd.stat_reg = 0x11;
    g_cd.lid.open = 1;
    g_cd.lid.shell_latch = 1;
    g_cd.lid.close_cycle = cd_now() + kCdLidCloseDelay;
    g_cd.lid_irq_pending = 1;
    if (g_cd.irq_flag == 0) {
        deliver_lid_irq();
        g_cd.lid_irq_pending = 0;
        cd_raise_test(true);
    }
    cd_trace('O', 0, (uint32_t)kCdLidCloseDelay);
}

// --- start-up ---

namespace {

// The controller at reset; with `replace`, `image` (may be null) takes the
// place of the drive's disc.
void init_drive(bool replace, void *image) {
    psx_device_events_changed();
    void *iso = g_cd.iso;
    g_cd = CdromDrive{};
    g_cd.iso = iso;
    g_cd.irq_enable = 0x1F;
    std::memcpy(g_cd.pending_vol, kUnityVolume, 4);
    std::memcpy(g_cd.decode_vol, kUnityVolume, 4);
    g_cd.last_sector_lba = -1;
    g_cd.setloc_lba = -1;
    cd_reset_read_state();
    cd_cdda_stop();
    cd_xa_reset();
    spu_cd_audio_reset();
    cd_speed_reset();
    if (replace) {
        if (g_cd.iso) iso_close(g_cd.iso);
        g_cd.iso = image;
    }
    g_cd.stat_reg = cd_disc_present() ? 0x02 : 0x10;
    cd_trace_reset();
    cd_trace('N', 0, (uint32_t)cd_disc_present());
}

}  // namespace

void cdrom_init(const char *path) { init_drive(path != nullptr, path ? iso_open(path) : nullptr); }

void cdrom_init_image(void *image) { init_drive(true, image); }

// --- registers ---

// The status, response and data registers (out of line, so that the commonest
// reads below need no stack frame).
static bool data_requested(const CdromRingSlot &slot) { return (g_cd.request_reg & 0x80) && cd_slot_unread(slot); }

// The status register (the index, the FIFOs' states and a command's wait).
static uint32_t status_register(const CdromRingSlot &slot) {
    uint32_t v = g_cd.index_reg & 3;
    if (g_cd.param_count == 0) v |= 0x08;
    if (g_cd.param_count < 16) v |= 0x10;
    if (g_cd.response_read < g_cd.response_count) v |= 0x20;
    if (data_requested(slot)) v |= 0x40;
    if (g_cd.queued_cmd.waiting) v |= 0x80;
    return v;
}

// Register 3: the interrupt flag or enable, which a wait for the drive polls.
static uint32_t flag_register() { return (g_cd.index_reg & 1) ? (uint32_t)(g_cd.irq_flag | 0xE0) : g_cd.irq_enable; }

[[gnu::noinline]] static uint32_t read_fifo_side(uint32_t address) {
    const uint32_t reg = address & 3;
    uint32_t v = 0;
    CdromRingSlot &slot = cd_current_slot();
    bool data = data_requested(slot);
    switch (reg) {
        case 0:
            v = status_register(slot);
            if (!cd_slot_unread(slot)) note_starved_if_newer_slot();
            break;
        case 1:
            if (g_cd.response_read < g_cd.response_count) v = g_cd.response_fifo[g_cd.response_read++];
            break;
        case 2:
            if (data) {
                psx_device_rows_changed(kPsxRowDma);
                v = slot.data[slot.read_pos++];
            } else if (!cd_slot_unread(slot)) {
                note_starved_if_newer_slot();
            }
            break;
    }
    cd_trace('R', address, v);
    return v;
}

// A read changes none of the drive's events; a data read moves the slot the
// DMA channel looks at.
uint32_t cdrom_read(uint32_t address) {
    if ((address & 3) != 3) return read_fifo_side(address);
    const uint32_t v = flag_register();
    cd_trace('R', address, v);
    return v;
}

static void queue_command(uint8_t cmd) {
    CdromQueuedCmd &q = g_cd.queued_cmd;
    q.cmd = cmd;
    q.count = g_cd.param_count < 0 ? 0 : (g_cd.param_count > 16 ? 16 : g_cd.param_count);
    std::memcpy(q.params, g_cd.param_fifo, sizeof q.params);
    q.waiting = 1;
    g_cd.param_count = 0;
    cd_trace('Q', 0, cmd);
    cd_history('Q', cmd, q.params, q.count);
    if (cd_bisect_active()) cd_bisect_line("QUEUE", cmd, q.params, q.count);
}

static void release_queued_command() {
    if (!g_cd.queued_cmd.waiting || g_cd.irq_flag != 0) return;
    CdromQueuedCmd q = g_cd.queued_cmd;
    std::memcpy(g_cd.param_fifo, q.params, sizeof q.params);
    g_cd.param_count = q.count;
    g_cd.queued_cmd = CdromQueuedCmd{};
    exec_command(q.cmd);
}

static void acknowledge(uint8_t value) {
    uint8_t before = g_cd.irq_flag & 0x1F;
    g_cd.irq_flag &= (uint8_t) ~(value & 0x1F);
    if (before && (g_cd.irq_flag & 0x1F) == 0) {
        g_cd.intc_request_latched = 0;
        if (g_cd.lid_irq_pending && g_cd.irq_flag == 0) {
            deliver_lid_irq();
            g_cd.lid_irq_pending = 0;
        }
    }
    if (value & 0x40) g_cd.param_count = 0;
    if (g_cd.pending_dataready && g_cd.pending_present_due == 0)
        g_cd.pending_present_due = cd_now() + kCdHeldDataReadyDelay;
    if (g_cd.pending.active && cd_now() >= g_cd.pending.due) {
        if (g_cd.irq_flag) return;
        cd_process_pending();
    }
    release_queued_command();
}

// Writes that only select the index, fill the parameter FIFO or set a volume
// change no device's events.
static bool write_changes_events(uint32_t reg, uint8_t idx) {
    switch (reg * 4 + idx) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 7:
        case 8:
        case 10:
        case 11:
        case 14:
        case 15: return false;
        default: return true;
    }
}

// Registers 1 to 3 (out of line, so that the index select below needs no
// stack frame).
[[gnu::noinline]] static void write_register(uint32_t address, uint8_t v) {
    const uint32_t reg = address & 3;
    const uint8_t idx = g_cd.index_reg & 3;
    const bool changes = write_changes_events(reg, idx);
    if (changes) psx_device_events_changed();
    cd_trace('W', address, v);
    switch (reg * 4 + idx) {
        case 4:
            if (g_cd.irq_flag == 0)
                exec_command(v);
            else
                queue_command(v);
            break;
        case 7: g_cd.pending_vol[3] = v; break;
        case 8:
            if (g_cd.param_count < 16) g_cd.param_fifo[g_cd.param_count++] = v;
            break;
        case 9: g_cd.irq_enable = v & 0x1F; break;
        case 10: g_cd.pending_vol[0] = v; break;
        case 11: g_cd.pending_vol[2] = v; break;
        case 12:
            g_cd.request_reg = v;
            if (!(v & 0x80)) cd_current_slot().read_pos = 0;
            break;
        case 13: acknowledge(v); break;
        case 14: g_cd.pending_vol[1] = v; break;
        case 15:
            if (v & 0x20) std::memcpy(g_cd.decode_vol, g_cd.pending_vol, 4);
            break;
        default: break;  // register 1 with index 1 or 2
    }
    if (changes) psx_device_events_changed();
}

void cdrom_write(uint32_t address, uint32_t value) {
    const uint8_t v = (uint8_t)value;
    if ((address & 3) != 0) return write_register(address, v);
    // The index select, which comes before nearly every other access, changes
    // nothing else.
    cd_trace('W', address, v);
    g_cd.index_reg = v & 3;
}

int cdrom_poll_read_steady(uint32_t address) { return (address & 3) == 0 || (address & 3) == 3; }

int cdrom_poll_write_steady(uint32_t address, uint32_t value) {
    return (address & 3) == 0 && (value & 3) == g_cd.index_reg;
}

uint64_t cdrom_poll_run(const CdromPollAccess *accesses, uint32_t count, uint64_t from, uint64_t start, uint64_t cycles,
                        uint64_t n) {
    if (!count || !n || count > kCdromPollAccesses) return 0;
    // A held read counts its waits (not stepped here).
    if (g_cd.reading && cd_warm_route_holding()) return 0;
    const CdromRingSlot &slot = cd_current_slot();
    uint32_t values[kCdromPollAccesses];
    uint64_t starved = 0;
    for (uint32_t k = 0; k < count; k++) {
        const CdromPollAccess &a = accesses[k];
        const uint32_t reg = a.address & 3;
        // Each access comes after the one before, the next iteration's first after this one's last.
        if (k ? a.offset <= accesses[k - 1].offset : start + a.offset <= from) return 0;
        if (a.store) {
            if (!cdrom_poll_write_steady(a.address, a.value)) return 0;
            values[k] = a.value & 0xFF;
        } else {
            if (!cdrom_poll_read_steady(a.address)) return 0;
            values[k] = reg == 3 ? flag_register() : status_register(slot);
            if (values[k] != a.value) return 0;
            if (reg == 0 && !cd_slot_unread(slot) && g_cd.ring_read != g_cd.ring_write) starved++;
        }
    }
    if (accesses[count - 1].offset >= cycles + accesses[0].offset) return 0;
    // The quiet advance counts the read's and the CD audio's delays down by
    // the cycles stepped; a record shows the read's as its step left it.
    const bool reading = g_cd.reading != 0;
    const int32_t read_delay = g_cd.read_delay;
    const uint64_t steps = n * count;
    CdromTraceEntry models[kCdromPollAccesses];  // each access's record but for its cycle
    uint64_t offsets[kCdromPollAccesses];
    for (uint32_t k = 0; k < count; k++) {
        cd_trace_fill(models[k], accesses[k].store ? 'W' : 'R', accesses[k].address, values[k]);
        offsets[k] = accesses[k].offset;
    }
    cd_trace_run(models, offsets, count, start, cycles, n, from, reading, read_delay);
    const uint64_t last = start + (n - 1) * cycles + accesses[count - 1].offset;
    const uint64_t elapsed = last - from;
    if (g_cd.reading) g_cd.read_delay -= (int32_t)elapsed;
    if (g_cd.cdda_playing) g_cd.cdda_delay -= (int32_t)elapsed;
    g_cd_counters.ring_starved += starved * n;
    return steps;
}

// --- device service ---

// Nothing due, raised, queued, read or played: advancing changes nothing and
// no interrupt can come until a register access or a command starts something.
static bool drive_idle() {
    return !g_cd.irq_flag && !g_cd.lid_irq_pending && !g_cd.lid.open && !g_cd.pending.active &&
           !g_cd.queued_cmd.waiting && !g_cd.pending_present_due && !g_cd.pending_dataready && !g_cd.reading &&
           !g_cd.cdda_playing && !g_cd.cdda_data_end_pending && !g_cd.xa_data_end_pending;
}

void cdrom_advance(uint32_t elapsed) {
    if (drive_idle()) return;
    lid_state();
    cd_raise_test(false);
    bool pending_blocked = false;
    if (g_cd.pending.active && cd_now() >= g_cd.pending.due) {
        if (g_cd.irq_flag)
            pending_blocked = true;
        else
            cd_process_pending();
    }
    if (!pending_blocked) release_queued_command();
    cd_read_schedule(elapsed);
    process_cdda_stream(elapsed);
    if (g_cd.xa_data_end_pending && g_cd.irq_flag == 0) {
        cd_signal_stat(4, g_cd.stat_reg);
        g_cd.xa_data_end_pending = 0;
    }
    lid_state();
    cd_raise_test(false);
}

// What cdrom_advance does when it ends before the drive's next event while the
// distance is steady: every check there finds nothing due, and only the read
// and CD audio delays count down (or a held warm-route read counts its wait).
void cdrom_advance_quiet(uint32_t elapsed) {
    if (g_cd.reading) cd_read_count_down(elapsed);
    if (g_cd.cdda_playing) g_cd.cdda_delay -= (int32_t)elapsed;
}

void cdrom_tick() { cdrom_advance(33868); }

// An idle drive has none of the terms below, so it needs no test of its own.
uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    if (!(mask & 4)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](uint32_t d) {
        if (d < best) best = d;
    };
    // A raised interrupt needs no further service until it is acknowledged.
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) && !g_cd.intc_request_latched) take(cd_distance(g_cd.irq_present_due));
    if (g_cd.pending.active) {
        if (cd_now() < g_cd.pending.due)
            take(cd_distance(g_cd.pending.due));
        else if (g_cd.irq_flag == 0)
            take(0);
    }
    if (g_cd.pending_present_due) take(cd_distance(g_cd.pending_present_due));
    if (g_cd.reading && g_cd.read_delay > 0 && !cd_warm_route_holding()) take((uint32_t)g_cd.read_delay);
    if (g_cd.cdda_playing && g_cd.cdda_delay > 0) take((uint32_t)g_cd.cdda_delay);
    if (g_cd.lid.open && g_cd.lid.close_cycle) take(cd_distance(g_cd.lid.close_cycle));
    if (g_cd.lid_irq_pending && g_cd.irq_flag == 0) take(0);
    return best;
}

// Every term above is a due cycle or a delay the advance counts down, so the
// answer shrinks by the cycles advanced, unless the next advance does what no
// term announces (releases a queued command, delivers a held data-ready or a
// data end, reads a sector or plays CD audio whose delay ran out) or a read
// waits for its consumer (its delay stands still meanwhile).
int cdrom_distance_steady() {
    if (g_cd.irq_flag == 0 && (g_cd.queued_cmd.waiting || g_cd.cdda_data_end_pending || g_cd.xa_data_end_pending ||
                               (g_cd.pending_dataready && !g_cd.pending_present_due)))
        return 0;
    if (g_cd.reading && (g_cd.read_delay <= 0 || !cd_read_delay_counts_down())) return 0;
    return !(g_cd.cdda_playing && g_cd.cdda_delay <= 0);
}

// --- DMA channel 3 ---

static int dma_trace_enabled() { return psx_env_flag(PsxEnv::PSX_CD_DMA_TRACE); }

int cdrom_dma_has_word() {
    const CdromRingSlot &slot = cd_current_slot();
    return (g_cd.request_reg & 0x80) && slot.size - slot.read_pos >= 4;
}

int cdrom_dma_ready() {
    if (cdrom_dma_has_word()) return 1;
    if (!cd_slot_unread(cd_current_slot())) note_starved_if_newer_slot();
    return 0;
}

uint32_t cdrom_dma_read() {
    CdromRingSlot &slot = cd_current_slot();
    if (!(g_cd.request_reg & 0x80) || slot.size - slot.read_pos < 4) return 0;
    const uint8_t *p = slot.data + slot.read_pos;
    uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    slot.read_pos += 4;
    if (dma_trace_enabled()) cd_trace('D', 0, w, 4);
    return w;
}

int cdrom_dma_sector_word_count() {
    const CdromRingSlot &slot = cd_current_slot();
    if (slot.size > 0) return (slot.size + 3) / 4;
    return (g_cd.mode_reg & 0x20) ? 585 : 512;
}

int cdrom_get_setloc_lba() { return g_cd.setloc_lba; }
