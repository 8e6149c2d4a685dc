/*
 * The hooks here count or log the core's reports in one global record and have no other effect.
 * The install call empties that record and then points the service table at them. Dispatches and
 * native calls are logged by address and answered with false.
 */
#include "tests/support/doubles/overlay_loader_double.h"

#include "platform/standin_log.h"
#include "runtime/machine/psx_services.h"

OverlayLoaderDouble g_overlay_loader_double;

namespace {

OverlayLoaderDouble &d() { return g_overlay_loader_double; }

void note_code_write() { d().code_writes++; }
void active_write_check(uint32_t address, uint32_t) { standin_log(d().active_write_checks, address); }
void resync() { d().resyncs++; }
void escape_fixup(uint64_t, uint64_t) { d().escape_fixups++; }
void scheduler_escape_fixup() { d().scheduler_escape_fixups++; }
// The answer is whatever the test last stored; the call is counted either way.
int thread_switch_bail() {
    d().thread_switch_bails++;
    return d().thread_switch_bail;
}
bool dispatch(CPUState *, uint32_t pc) {
    standin_log(d().dispatches, pc);
    return false;
}
bool call_native(CPUState *, uint32_t target) {
    standin_log(d().native_calls, target);
    return false;
}
bool is_candidate(uint32_t) { return false; }

}  // namespace

void overlay_loader_double_install() {
    // The whole record is replaced, so a thread_switch_bail set before this call falls back to 0:
    // steer after installing.
    g_overlay_loader_double = OverlayLoaderDouble{};
    g_overlay_flush_pending_cycles = nullptr;
    g_shadow_mmio_watch = 0;
    PsxServices &s = g_psx_services;
    s.overlay_loader_dispatch = dispatch;
    s.overlay_loader_call_native = call_native;
    s.overlay_loader_is_candidate = is_candidate;
    s.overlay_loader_note_code_write = note_code_write;
    s.overlay_loader_active_write_check = active_write_check;
    s.overlay_loader_resync_validation_after_restore = resync;
    s.overlay_loader_shadow_escape_fixup = escape_fixup;
    s.overlay_loader_shadow_native_thread_switch_bail = thread_switch_bail;
    s.overlay_loader_shadow_scheduler_escape_fixup = scheduler_escape_fixup;
}
