// The hooks the rest of the system calls into the debug server: the CPU
// registration and register getters, the RAM read watch, the pad overrides,
// the turbo flag, the watchpoint check and the fixed call points that do
// nothing here.
#include <cstring>

#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_charging.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"

CPUState *debug_cpu_ptr = nullptr;
CPUState *s_cpu = nullptr;
int g_ram_read_watch_active = 0;
uint32_t s_rwatch_lo, s_rwatch_hi;
DebugWatchpoint s_watchpoints[kDebugWatchpoints];
int32_t s_turbo_enabled;
InputRouteStep s_input_route[kInputRouteCap];
int32_t s_input_route_count, s_input_route_index, s_input_route_active;
uint32_t s_input_route_remaining;
int32_t s_input_override = -1, s_input_frames, s_axis_override;
uint8_t s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};

void debug_server_set_cpu(CPUState *cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
}
uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->r[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->r[29] : 0; }

void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
    if (ram_offset < s_rwatch_lo || ram_offset >= s_rwatch_hi) return;
    if (s_rec_frame < 0 || (uint64_t)s_rec_frame != s_frame_count || !s_rec_buf) return;
    if (s_rec_count < kReadRecordCap)
        s_rec_buf[s_rec_count++] = ReadRecord{4, ram_offset, value, 0, 0, psx_get_cycle_count()};
    else
        s_rec_overflow++;
}

void debug_server_log_call_entry_fn(uint32_t address) { g_psx_last_fn_entry = address; }

uint32_t debug_server_get_input_override() {
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        const uint16_t buttons = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining == 0) return buttons;  // a step of 0 frames holds
        if (--s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return buttons;
    }
    const int32_t word = s_input_override;
    if (word >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return (uint32_t)word;
}

int debug_server_get_axis_override(uint8_t axes[4]) {
    if (!s_axis_override) return 0;
    if (axes) std::memcpy(axes, s_axis_st, 4);
    return 1;
}

int debug_server_turbo_enabled() { return s_turbo_enabled != 0; }

void debug_server_check_watchpoints() {
    // The FMV-quiet switch and a client socket gate the check; no connection is
    // ever kept as a client here, so the pass ends at once.
    if (debug_server_fmv_quiet() || !debug_server_is_connected()) return;
    for (DebugWatchpoint &w : s_watchpoints) {
        if (!w.active) continue;
        const uint8_t now = (uint8_t)psx_read_byte(w.addr);
        if (now == w.last) continue;
        debug_server_send_fmt(
            "{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"frame\":%llu}",
            w.addr, w.last, now, (unsigned long long)s_frame_count);
        w.last = now;
    }
}

void debug_hooks_reset() {
    s_input_route_count = s_input_route_index = s_input_route_active = 0;
    s_input_route_remaining = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_turbo_enabled = 0;
    for (DebugWatchpoint &w : s_watchpoints) w = DebugWatchpoint{};
}

// Fixed call points: they take their arguments and return.
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_wait_if_paused() {}
void debug_server_log_thread_event(int, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_probe() {}
void debug_server_cyc_observe() {}
void debug_server_log_call_entry_cpu() {}
