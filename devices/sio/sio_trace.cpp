// The port's byte trace, interrupt ring and acknowledge-arming audit for the
// debug server. Recording reads state only.
#include "devices/sio/sio_internal.h"
#include "diagnostics/debug_hooks.h"
#include "platform/lazy_pages.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"

// Records what the serial port did, for a reader that looks at it later. The sio_trace_* functions
// add a record to a ring and the sio_audit_* functions bump per-device counters, both copying from
// the live state in g_sio; the sio_get_* functions hand the results out. A ring's total numbers
// its records and, masked by the ring size, gives the next slot.
int32_t &g_sio_timing_active = g_sio.pace.timing_active;

namespace {

LazyRing<SioTraceRecord, kSioTraceSize> s_trace;
LazyRing<SioIrqRecord, kSioIrqRingSize> s_irqs;
SioArmAudit s_audit;
// Holds ack_remaining as it stood at the latest armed card acknowledge; pad acknowledges leave it
// alone.
int32_t s_countdown_after;

// Register 12 of coprocessor 0 is the MIPS status register; it reads as 0 while debug_cpu_ptr is
// null.
uint32_t guest_sr() { return debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0; }

// Returns a reference, so callers count straight into s_audit; a device that is neither card nor
// pad lands in the none block.
SioArmAuditBlock &audit_block(int32_t device) {
    return device == SIO_DEV_CARD ? s_audit.card : device == SIO_DEV_PAD ? s_audit.pad : s_audit.none;
}

}  // namespace

// The earlier values come from the caller and are stored beside the current ones. The abort count
// is reduced to a flag: 0 if it still equals aborts_before, 1 if it moved.
void sio_trace_byte(uint8_t tx, int mc_pre, int dev_pre, uint32_t aborts_before) {
    SioTraceRecord *r = s_trace.next();
    if (!r) return;
    *r = SioTraceRecord{(uint32_t)s_trace.total,
                        tx,
                        g_sio.regs.rx_data,
                        (uint8_t)mc_pre,
                        (uint8_t)g_sio.mc.state,
                        (uint8_t)dev_pre,
                        (uint8_t)g_sio.active_device,
                        g_sio.regs.ctrl,
                        g_debug_current_func_addr,
                        (uint8_t)(g_sio_counters.mc_aborts != aborts_before),
                        (uint8_t)((i_stat >> 2) & 1),
                        (uint8_t)psx_get_in_exception(),
                        (uint8_t)g_sio.pace.bus_byte_index,
                        guest_sr(),
                        (uint8_t)g_sio.mc_slots[0].state,
                        (uint8_t)g_sio.mc_slots[1].state};
    // Advanced after the record is filled, so the first record carries number 0.
    s_trace.total++;
}

// Must run while g_sio.pace still holds the pending fields of the interrupt being recorded.
void sio_trace_irq(uint32_t i_stat_before) {
    SioIrqRecord *r = s_irqs.next();
    if (!r) return;
    const SioPacing &p = g_sio.pace;
    *r = SioIrqRecord{
        (uint32_t)s_irqs.total,         p.irq_pending_byte_seq,        i_stat_before,      i_stat,
        p.irq_pending_mc_state,         (uint32_t)g_sio.active_device, g_sio.regs.ctrl,    g_debug_current_func_addr,
        psx_read_word_raw(0x80007514u), p.irq_pending_source,          p.irq_pending_slot, p.irq_pending_delay};
    s_irqs.total++;
}

void sio_audit_tx(uint16_t stat_before) {
    SioArmAuditBlock &b = audit_block(g_sio.active_device);
    b.tx_writes++;
    b.last_ctrl = g_sio.regs.ctrl;
    b.last_stat_before = stat_before;
    b.last_stat_after = g_sio.regs.stat;
}

void sio_audit_ack(bool armed, bool irq_enabled) {
    SioArmAuditBlock &b = audit_block(g_sio.active_device);
    // An unarmed byte ignores irq_enabled, so ack_irq_not_enabled counts a subset of ack_armed.
    if (!armed) {
        b.no_ack++;
        return;
    }
    b.ack_armed++;
    if (!irq_enabled) b.ack_irq_not_enabled++;
    if (g_sio.active_device == SIO_DEV_CARD) s_countdown_after = g_sio.pace.ack_remaining;
}

uint64_t sio_get_trace(const SioTraceRecord **ring, int *next_slot) {
    if (ring) *ring = s_trace.slots;
    // The mask acts as a modulo only while the ring size is a power of two.
    if (next_slot) *next_slot = (int)(s_trace.total & (kSioTraceSize - 1));
    return s_trace.total;
}

uint64_t sio_get_irq_ring(const SioIrqRecord **ring, int *next_slot) {
    if (ring) *ring = s_irqs.slots;
    if (next_slot) *next_slot = (int)(s_irqs.total & (kSioIrqRingSize - 1));
    return s_irqs.total;
}

void sio_get_card_arm_audit(SioArmAudit *out) {
    // Copies all three device blocks, not just the card's.
    if (out) *out = s_audit;
}

int32_t sio_get_card_arm_countdown_after() { return s_countdown_after; }
