// The dispatch observer hub. Its common path is a handful of stores and
// tests: no allocation, no lock, rings indexed by masking the sequence.
#include "diagnostics/traces/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "diagnostics/traces/fntrace_ring.h"
#include "diagnostics/traces/parity_trace.h"
#include "disc/cdrom/cdrom.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_watch.h"
#include "runtime/interrupts/traps.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"
#include "runtime/psx_dispatch_tables.h"

int32_t s_game_started;
uint32_t s_game_entry_phys;
DispatchTailEntry g_disp_tail[kDispatchTailSize];
uint64_t g_disp_tail_seq;
StackSwitchEntry g_spdom_ring[kStackSwitchRingSize];
// Entries ever written; the slot is this number masked by the ring size, which must stay a power
// of two.
uint64_t g_spdom_seq;
uint32_t s_spdom_prev_sp;
int s_arm_count;
int s_arm_record_all;
int s_record_all_env = -1;  // PSX_FNTRACE_ALL, read on the first dispatch
// Holds the OR of the three switches. The -1 of an unread PSX_FNTRACE_ALL makes it nonzero until
// record_all has read the variable.
int s_arm_wanted = -1;
uint64_t g_fntrace_last_flat;

namespace {

constexpr int kArmCap = 32;
uint32_t s_arm_targets[kArmCap];

uint32_t ram_word(uint32_t offset) {
    const uint8_t *ram = memory_get_ram_ptr();
    // Keeps the offset inside the 2 MiB of RAM and on a word boundary, so the four-byte copy
    // cannot run past the end.
    offset &= 0x1FFFFCu;
    if (!ram) return 0;
    uint32_t w;
    std::memcpy(&w, ram + offset, 4);
    return w;
}

// The guest's current thread control block (the kernel's cell at 0x108), or 0.
uint32_t current_tcb() {
    const uint32_t cell = ram_word(0x108);
    return cell ? ram_word(cell & 0x1FFFFFu) & 0x1FFFFFFFu : 0;
}

uint32_t parity_rw_cb(CPUState *, uint32_t address) { return ram_word(address & 0x1FFFFFu); }

// Must run after every change to one of the three switches; two targets with the other switches 0
// give 2, and all three at 0 give 0.
void note_arm_change() { s_arm_wanted = s_arm_count | s_arm_record_all | s_record_all_env; }

bool record_all() {
    if (s_record_all_env < 0) {
        s_record_all_env = psx_env_flag(PsxEnv::PSX_FNTRACE_ALL);
        note_arm_change();
    }
    return s_record_all_env || s_arm_record_all;
}

// Compares the full address without removing segment bits: a target armed as 0x80010000 does not
// match 0x00010000.
bool is_armed_target(uint32_t address) {
    for (int i = 0; i < s_arm_count; i++)
        if (s_arm_targets[i] == address) return true;
    return false;
}

// Accepts the entry point in any segment, as 0x80010000 and 0xA0010000 both mask to 0x00010000.
// Otherwise an address inside the game's text counts once a text image is registered and the
// native check accepts it. An entry of 0 turns detection off.
bool starts_game(uint32_t address) {
    if (s_game_started || !s_game_entry_phys) return false;
    if ((address & 0x1FFFFFFFu) == s_game_entry_phys) return true;
    return dirty_ram_text_image_registered() && psx_game_address_in_text(address) && psx_game_text_native_ok(address);
}

}  // namespace

int fntrace_is_game_started() { return s_game_started; }

void fntrace_set_game_range(uint32_t entry_pc, uint32_t) {
    s_game_entry_phys = entry_pc & 0x1FFFFFFFu;
    s_game_started = 0;
}

void fntrace_mark_game_started(CPUState *ctx) {
    if (s_game_started) return;
    // Set before the actions run, so a nested call returns at once and they happen a single time.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    g_psx_services.boot_state_trigger_capture(ctx);
}

// Sets only the flag; unlike fntrace_mark_game_started it runs none of the start actions.
void fntrace_restore_game_started(int started) { s_game_started = started ? 1 : 0; }

void fntrace_maybe_mark_game_started_slow(CPUState *ctx, uint32_t pc) {
    if (starts_game(pc)) fntrace_mark_game_started(ctx);
}

void fntrace_note_stack_switch(CPUState *ctx, uint32_t address) {
    const uint32_t ra = ctx ? ctx->r[31] : 0, sp = ctx ? ctx->r[29] : 0;
    // The first switch after a reset has no earlier stack pointer, so it is only remembered and
    // the ring starts with the second.
    if (s_spdom_prev_sp) {
        g_spdom_ring[g_spdom_seq & (kStackSwitchRingSize - 1)] = StackSwitchEntry{
            g_spdom_seq, psx_cycle_count, s_spdom_prev_sp, sp, address, ra, current_tcb(), (uint32_t)s_frame_count};
        g_spdom_seq++;
    }
    s_spdom_prev_sp = sp;
}

void fntrace_record_observers(CPUState *ctx, uint32_t address) {
    const uint32_t ra = ctx ? ctx->r[31] : 0, sp = ctx ? ctx->r[29] : 0;
    // 4. Text translation.
    if (g_text_xlate_dispatch_on) g_psx_services.text_xlate_on_dispatch(ctx, address);
    // 5. Parity trace.
    if (g_parity_trace_armed) parity_trace_record(0, address, ra, sp, address, parity_rw_cb, ctx);
    // 6. Flattened call bails.
    if (g_psx_bail_flattened != g_fntrace_last_flat) {
        // Catches up with the counter in one step, so several bails since the last dispatch yield
        // one record.
        g_fntrace_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, address, ra);
    }
    // 7. Game start.
    if (!s_game_started && s_game_entry_phys && starts_game(address)) fntrace_mark_game_started(ctx);
    // 8. A wild jump into the first 64 bytes freezes the instruction log.
    const uint32_t was_frozen = g_insn_log_frozen;
    // The mask drops the segment bits and the low six: 0x80000020 gives 0 and freezes the log,
    // 0x80000040 gives 0x40 and does not.
    if ((address & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    // 9. Armed entry trace.
    if (!record_all() && !is_armed_target(address)) return;
    // Tests the state from before this dispatch, so the jump that causes the freeze is itself
    // still traced and the ones after it are not.
    if (was_frozen || !ctx) return;
    fntrace_ring_push(
        FntraceEntry{(uint32_t)s_frame_count, address, ra, ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7], ctx->r[19], sp});
}

void fntrace_arm(uint32_t address) {
    if (address == 0) return fntrace_arm_clear();
    if (address == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return note_arm_change();
    }
    // A repeated target, or one beyond the 32 places, is ignored without a sign to the caller.
    if (is_armed_target(address) || s_arm_count >= kArmCap) return;
    s_arm_targets[s_arm_count++] = address;
    note_arm_change();
}

// Leaves s_record_all_env alone, so with PSX_FNTRACE_ALL set every dispatch goes on being
// recorded.
void fntrace_arm_clear() {
    s_arm_count = 0;
    s_arm_record_all = 0;
    note_arm_change();
}

int fntrace_arm_count() { return s_arm_count; }
uint32_t fntrace_arm_get(int index) { return index >= 0 && index < s_arm_count ? s_arm_targets[index] : 0; }
int fntrace_arm_record_all() { return s_arm_record_all; }

// Tokens are handled from left to right: "0x80010000,all" arms one target and then record-all,
// while a 0 clears whatever stood before it. Base 0 reads a 0x prefix as hexadecimal and a leading
// 0 as octal. Tokens that start with anything but a digit are skipped, apart from "all".
void fntrace_arm_from_env() {
    const char *v = psx_env_text(PsxEnv::PSX_FNTRACE_ARM);
    if (!v) return;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; };
    const char *p = v;
    while (*p) {
        while (*p && separator(*p)) p++;
        if (!*p) break;
        if ((p[0] == 'a' || p[0] == 'A') && (p[1] == 'l' || p[1] == 'L') && (p[2] == 'l' || p[2] == 'L') &&
            (!p[3] || separator(p[3]))) {
            s_arm_record_all = 1;
            note_arm_change();
            p += 3;
            continue;
        }
        if (std::isdigit((unsigned char)*p)) {
            char *end = nullptr;
            fntrace_arm((uint32_t)std::strtoul(p, &end, 0));
            p = end;
        }
        while (*p && !separator(*p)) p++;
    }
}

void fntrace_reset() {
    s_game_started = 0;
    s_game_entry_phys = 0;
    std::memset(g_disp_tail, 0, sizeof g_disp_tail);
    g_disp_tail_seq = 0;
    std::memset(g_spdom_ring, 0, sizeof g_spdom_ring);
    g_spdom_seq = 0;
    s_spdom_prev_sp = 0;
    // Goes before fntrace_arm_clear, which recomputes s_arm_wanted from it; the variable is then
    // read again on the next record_all.
    s_record_all_env = -1;
    fntrace_arm_clear();
    // Takes over the current count, so bails from before the reset are not recorded as new.
    g_fntrace_last_flat = g_psx_bail_flattened;
}
