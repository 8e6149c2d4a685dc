// Text blocks that the heartbeat file and the freeze dumps share.
#include "diagnostics/freeze/freeze_state.h"
#include "diagnostics/traces/diag_text.h"

// Must come first, as it opens the JSON object. Its last key ends in a comma, so another key has
// to follow, and the closing brace is left to the caller.
void freeze_format_head(DiagText *t, const FreezeReading &r, int heartbeat) {
    const HeartbeatSample &s = r.s;
    diag_text_appendf(t, "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n", g_freeze_backend,
                      (long long)s.wall);
    diag_text_appendf(t, "  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n", (unsigned long long)s.frame,
                      (unsigned long long)s.cycles);
    // Addresses and register values go out as quoted strings because JSON has no hexadecimal
    // numbers; the padding keeps a fixed width, so 0x1234 reads "0x00001234".
    diag_text_appendf(t, "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n", s.cur_fn, s.store_pc);
    diag_text_appendf(t, "  \"total_checks\":%llu,\n  \"dispatch_count\":%d,\n  \"in_exception\":%u,\n",
                      (unsigned long long)r.total_checks, r.dispatch_count, (unsigned)s.in_exc);
    // The keys under this flag are left out when it is 0, so the two kinds of file differ here and
    // at the SIO interrupt keys.
    if (heartbeat) diag_text_appendf(t, "  \"post_exception_cooldown\":%llu,\n", (unsigned long long)r.cooldown);
    diag_text_appendf(t, "  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n",
                      (unsigned long long)r.exc_entries, (unsigned long long)s.exc_re);
    if (heartbeat)
        diag_text_appendf(t, "  \"sio_irq_pending\":%u,\n  \"sio_irq_countdown\":%u,\n", r.sio_pending,
                          r.sio_countdown);
    diag_text_appendf(t, "  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n",
                      s.sio_stat, s.sio_ctrl, r.sio_card_active);
    diag_text_appendf(t, "  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n", s.i_stat, r.i_mask);
    diag_text_appendf(t, "  \"mc_max_state\":%u,\n  \"tx_writes\":%llu,\n", (unsigned)s.mc_max,
                      (unsigned long long)r.tx_writes);
}

// The instruction count comes from the sample, where heartbeat_classify compares it across the
// window; the other counters exist just once per reading.
void freeze_format_dirty(DiagText *t, const FreezeReading &r) {
    diag_text_appendf(t, "  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n",
                      (unsigned long long)r.dirty_blocks, (unsigned long long)r.s.dirty_insns);
    diag_text_appendf(t, "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n",
                      (unsigned long long)r.dirty_pump_max_gap, (unsigned long long)r.dirty_pump_count);
}

void freeze_format_tcp_bail(DiagText *t, const FreezeReading &r) {
    // No debug server runs in this build, so no client was ever dropped.
    diag_text_appendf(t, "  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":0,\n",
                      (unsigned long long)r.s.tcp_ms);
    diag_text_appendf(t, "  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n",
                      (unsigned long long)r.bail_first, (unsigned long long)r.bail_resolved,
                      (unsigned long long)r.bail_flattened);
    // Ends in a comma like the blocks before it, so the caller must add at least one more key
    // before closing the object; the heartbeat follows with its dump counters and "fatal".
    diag_text_appendf(t, "  \"bail_anomaly\":%llu,\n", (unsigned long long)r.bail_anomaly);
}
