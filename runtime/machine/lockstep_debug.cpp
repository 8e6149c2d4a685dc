// The debug server's lockstep modes: a compiled block (frame-window mode) or
// a compiled game function (per-function mode) is recorded as it runs, then
// replayed in the interpreter on a copy of its registers; the first place
// where the two differ is kept for the JSON reports.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/machine/lockstep_trace.h"
#include "runtime/machine/psx_services.h"

namespace {

// Checks compiled code against the interpreter by starting both from the same registers and
// comparing bus accesses, path and final registers. In frame-window mode, ls_at_leader closes and
// checks the block recorded since the previous leader, then may start on the next. Per-function
// mode arms when a dispatched call is entered and checks it when that call exits. Both modes share
// the one trace, so only one can record at a time. Both also run interpret and then judge, which
// ends the replay. Each keeps its first difference until ls_debug_reset.
constexpr uint32_t kRegfileWords = 79;  // r, pc, hi, lo, cop0 and the first GTE words
// The step caps end a replay whose path never reaches its stop address, so control still comes
// back to the emulator.
constexpr uint32_t kBlockStepCap = 512;
constexpr uint32_t kFunctionStepCap = 250000;
constexpr uint32_t kTraceShown = 48;
// The 12 bytes are pc, hi and lo. The check keeps the register copy in check_block within these
// members if their sizes change.
static_assert(kRegfileWords * 4 <= sizeof(CPUState::r) + 12 + sizeof(CPUState::cop0) + sizeof(CPUState::gte_data),
              "the register file is a prefix of CPUState");

// An inclusive frame range. With the defaults 1 and 0 no frame can match, while 5 and 5 select
// frame 5 alone.
struct Window {
    uint32_t first = 1, last = 0;  // empty until set
    int record_only = 0;
    bool contains(uint32_t frame) const { return frame >= first && frame <= last; }
};

// expected is the interpreter's side and actual the compiled one; reg stays -1 unless a general
// register differs. judge fills the hi, lo and pc results by position, so the order of the leading
// fields matters.
struct Divergence {
    bool found = false;
    const char *kind = "none";
    uint32_t frame = 0, site = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    int32_t reg = -1;
    uint32_t div_idx = 0;
    std::string trace;  // the JSON array's elements
};

// regs is the register file at the leader that opened the block. The replay starts from it, so it
// has to be taken before the block runs.
struct FrameMode {
    Window window;
    bool recording = false;
    uint32_t block = 0;
    uint32_t regs[kRegfileWords] = {};
    uint64_t blocks_checked = 0;
    Divergence div;
};

// Holds the one armed call, its registers at entry, and counters that tell why other calls were
// not compared.
struct FunctionMode {
    Window window;
    bool armed = false;
    bool saw_interrupt = false;
    uint32_t entry = 0;
    CPUState before{};
    uint64_t segments_checked = 0, skipped_irq = 0, skipped_overflow = 0, skipped_unhandled = 0, skipped_conflict = 0,
             skipped_disabled = 0, skipped_in_handler = 0, outside_window = 0;
    uint32_t trace_ops = 0, replay_ops = 0, steps = 0;
    Divergence div;
};

FrameMode s_frame;
FunctionMode s_func;

uint32_t frame_now() { return (uint32_t)s_frame_count; }
// Dropping the top three bits folds the cached and uncached mirrors together: 0x80010000 and
// 0xA0010000 both become 0x10000, the lowest address accepted. The 64 KB below it and everything
// from 2 MB up are refused.
bool in_game_ram(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x10000u && phys < 0x200000u;
}

// Routes the copy's accesses through the bus functions, where the lockstep hooks see them.
// check_block depends on this because its CPUState starts zeroed and only the register prefix is
// copied in.
void bind_bus(CPUState &c) {
    c.read_word = psx_read_word;
    c.write_word = psx_write_word;
    c.read_half = psx_read_half;
    c.write_half = psx_write_half;
    c.read_byte = psx_read_byte;
    c.write_byte = psx_write_byte;
}

// Instructions a replay must not run on a register copy: they would enter the
// exception machinery or change the real machine's cop0 state.
bool replay_refuses(uint32_t w) {
    // SYSCALL and BREAK are opcode 0 with function 0x0C and 0x0D. Opcode 0x10 is the whole COP0
    // group, so even a plain read of a cop0 register ends the replay.
    const uint32_t op = w >> 26, funct = w & 0x3F;
    return (op == 0 && (funct == 0x0C || funct == 0x0D)) || op == 0x10;
}

enum class ReplayEnd { reached, block_end, cap, refused };

// Interprets from pc on c until `stop` (or a block end when stop_at_block_end)
// with at most cap steps; *steps counts them.
ReplayEnd interpret(CPUState &c, uint32_t pc, uint32_t stop, bool stop_at_block_end, uint32_t cap, uint32_t *steps) {
    uint32_t x = pc;
    for (*steps = 0; *steps < cap;) {
        // The stop address counts only after one step, so a block that loops to its own start
        // still runs: with pc and stop both 0x80010000, the first instruction executes before the
        // address can match.
        if (*steps && x == stop) return ReplayEnd::reached;
        const uint32_t w = fetch_word(x & 0x1FFFFFu);
        if (replay_refuses(w)) return ReplayEnd::refused;
        // Set before execution, so a mismatch noted by the bus hooks carries the address of this
        // instruction.
        s_ls_cur_pc = x;
        g_unsupported_seen = 0;
        c.pc = 0;
        uint32_t next = x + 4;
        const bool block_end = exec_one_fetched_inner(&c, x, w, &next);
        if (g_unsupported_seen) return ReplayEnd::refused;
        ++*steps;
        // After a block end the target is in c.pc, which was zeroed before the step; otherwise
        // execution goes on at next.
        x = block_end ? c.pc : next;
        if (block_end && stop_at_block_end) {
            c.pc = x;
            return ReplayEnd::block_end;
        }
    }
    c.pc = x;
    return ReplayEnd::cap;
}

const char *mismatch_kind(uint32_t kind) {
    switch (kind) {
        case LS_MISMATCH_READ_ADDR: return "read-addr";
        case LS_MISMATCH_WRITE_ADDR: return "write-addr";
        default: return "write-val";
    }
}

std::string trace_json(uint32_t around) {
    uint32_t count = 0;
    const LsTraceEntry *t = ls_trace_entries(&count);
    // Puts the mismatch in the middle of the 48 entries shown: position 100 lists 76 to 123.
    // Position 10 starts at 0, because the unsigned subtraction would wrap.
    const uint32_t first = around > kTraceShown / 2 ? around - kTraceShown / 2 : 0;
    std::string out;
    for (uint32_t i = first; i < count && i < first + kTraceShown; ++i) {
        char item[40];
        snprintf(item, sizeof item, "%s\"%c%u:%08X=%08X\"", out.empty() ? "" : ",", t[i].kind ? 'W' : 'R',
                 (unsigned)t[i].size, t[i].address, t[i].value);
        out += item;
    }
    return out;
}

// Ends a replay begun with ls_replay_start and keeps the first difference:
// the bus trace first, then the path, then the registers.
void judge(Divergence &div, uint32_t frame, uint32_t site, ReplayEnd end, const CPUState &interp,
           const uint32_t *compiled_r, uint32_t compiled_hi, uint32_t compiled_lo, bool compare_pc,
           uint32_t compiled_pc, bool regs_named_reg) {
    // The replay is stopped before the early return below, so the trace is released even when an
    // earlier difference is already kept.
    LsMismatch m{};
    uint32_t count = 0;
    ls_trace_entries(&count);
    const uint32_t index = ls_replay_index();
    const bool exhausted = ls_replay_exhausted();
    ls_replay_stop(&m);
    if (div.found) return;
    Divergence d;
    d.frame = frame;
    d.site = site;
    // The last instruction the interpreter started; a bus mismatch replaces it with the PC stamped
    // on that access.
    d.pc = s_ls_cur_pc;
    if (m.found) {
        d.kind = mismatch_kind(m.kind);
        d.pc = m.pc;
        d.addr = m.address;
        d.expected = m.expected;
        d.actual = m.actual;
        d.div_idx = m.index;
    } else if (exhausted) {
        d.kind = "trace-exhausted";
        d.div_idx = index;
    } else if (end == ReplayEnd::cap) {
        d.kind = "path-cap";
    } else if (end == ReplayEnd::refused && !regs_named_reg) {
        // Only a function check ends here. For a block, a refusal is no result by itself, and the
        // tests go on to the unconsumed entries and the registers.
        d.kind = "unsupported";
    } else if (index < count) {
        // The interpreter stopped before using up the recording. With 7 of 10 entries matched,
        // div_idx is 7, the first access it did not make.
        d.kind = regs_named_reg ? "compiled-extra-ops" : "trace-leftover";
        d.div_idx = index;
    } else {
        // r0 is skipped because MIPS fixes it at zero. The loop ends at the lowest differing
        // register, so hi, lo and pc count only when the general registers agree.
        for (int r = 1; r < 32 && !d.found; ++r) {
            if (interp.r[r] == compiled_r[r]) continue;
            d.kind = regs_named_reg ? "reg" : "gpr";
            d.reg = r;
            d.expected = interp.r[r];
            d.actual = compiled_r[r];
            d.found = true;
        }
        if (!d.found && interp.hi != compiled_hi)
            d = Divergence{true, "hi", frame, site, d.pc, 0, interp.hi, compiled_hi};
        else if (!d.found && interp.lo != compiled_lo)
            d = Divergence{true, "lo", frame, site, d.pc, 0, interp.lo, compiled_lo};
        else if (!d.found && compare_pc && interp.pc != compiled_pc)
            d = Divergence{true, "pc", frame, site, d.pc, 0, interp.pc, compiled_pc};
        // Both runs agreed, so the kept result stays empty and later runs are still checked.
        if (!d.found) return;
    }
    d.found = true;
    d.trace = trace_json(d.div_idx);
    div = d;
}

// Replays the block from the registers saved at its leader and compares the outcome with the
// registers at the next leader. The pc is left out of the comparison, as it already serves as the
// stop address.
void check_block(const uint32_t *compiled_regs) {
    CPUState c{};
    std::memcpy(&c, s_frame.regs, sizeof s_frame.regs);
    bind_bus(c);
    if (!ls_replay_start()) return;
    uint32_t steps = 0;
    // Stopping at this address also ends a block that falls through to the next leader without a
    // branch.
    const uint32_t next_leader = compiled_regs[32];  // the pc word of the register file
    ReplayEnd end = interpret(c, s_frame.block, next_leader, true, kBlockStepCap, &steps);
    s_frame.blocks_checked++;
    judge(s_frame.div, frame_now(), s_frame.block, end, c, compiled_regs, compiled_regs[33], compiled_regs[34], false,
          0, true);
}

size_t json_write(const std::string &s, char *buffer, size_t size) {
    // The terminating zero needs room too: a report of 10 characters takes a size of 11 and
    // returns 10. A null or short buffer is left untouched.
    if (!buffer || s.size() + 1 > size) return 0;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return s.size();
}

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "\"0x%08X\"", v);
    return b;
}

// Leaves the JSON object open; the callers append their own fields and the closing brace.
std::string divergence_json(const Divergence &d, const char *site_name) {
    char head[256];
    snprintf(head, sizeof head, "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"%s\":", d.found ? 1 : 0, d.kind, d.frame,
             site_name);
    return std::string(head) + hex(d.site) + ",\"pc\":" + hex(d.pc) + ",\"addr\":" + hex(d.addr) +
           ",\"interp_expected\":" + hex(d.expected) + ",\"compiled_actual\":" + hex(d.actual) +
           ",\"reg\":" + std::to_string(d.reg);
}

std::string window_json(const Window &w) {
    return "\"window\":[" + std::to_string(w.first) + "," + std::to_string(w.last) + "]";
}

}  // namespace

void ls_set_window(uint32_t first_frame, uint32_t last_frame) {
    // record_only is carried over, so the window and the flag can be set in either order.
    s_frame.window = {first_frame, last_frame, s_frame.window.record_only};
}
void ls_set_record_only(int flag) { s_frame.window.record_only = flag; }
bool g_ls_func_watch;
uint64_t g_ls_func_entries;

// The dispatch path calls in only while a window is open or a call is armed.
static void refresh_func_watch() { g_ls_func_watch = s_func.window.first <= s_func.window.last || s_func.armed; }

void ls_func_set_window(uint32_t first_frame, uint32_t last_frame) {
    s_func.window = {first_frame, last_frame, s_func.window.record_only};
    // An armed call keeps the watch on after the window is closed, so its exit hook still runs and
    // stops the recording.
    refresh_func_watch();
}
void ls_func_set_record_only(int flag) { s_func.window.record_only = flag; }

bool ls_debug_modes_busy() { return s_frame.recording || s_func.armed; }

// The mark makes the exit count the call under skipped_irq instead of replaying it, since
// interpret follows the function's own path only.
void ls_debug_note_exception() {
    if (s_func.armed) s_func.saw_interrupt = true;
}

// regs serves twice: as the end state of the block just recorded and, if a new recording starts,
// as the start state of the next one.
void ls_at_leader(uint32_t pc, const uint32_t *regs) {
    if (s_frame.recording) {
        s_frame.recording = false;
        ls_record_stop();
        if (!s_frame.window.record_only && !ls_trace_overflowed()) check_block(regs);
    }
    // Comes after the closing step, so a block begun on the window's last frame is still finished.
    // Once a difference is kept, no further block is recorded until a reset.
    if (s_frame.div.found || !s_frame.window.contains(frame_now()) || !in_game_ram(pc)) return;
    if (!ls_record_start()) return;
    s_frame.recording = true;
    s_frame.block = pc;
    std::memcpy(s_frame.regs, regs, sizeof s_frame.regs);
}

void ls_func_enter_watched(CPUState *ctx, uint32_t address) {
    if (s_func.window.first > s_func.window.last) return;  // only the debug server opens a window
    if (!s_func.window.contains(frame_now()) || !in_game_ram(address)) {
        s_func.outside_window++;
        return;
    }
    if (psx_get_in_exception()) {
        s_func.skipped_in_handler++;
        return;
    }
    // ls_record_start comes last because success clears the trace and takes it over. Calls nested
    // in an armed one are turned away before that and count as conflicts.
    if (s_func.armed || s_frame.recording || !ls_record_start()) {
        s_func.skipped_conflict++;
        return;
    }
    s_func.armed = true;
    s_func.saw_interrupt = false;
    s_func.entry = address;
    s_func.before = *ctx;
    s_func.before.pc = 0;
}

void ls_func_exit_watched(CPUState *ctx, uint32_t address, bool ran) {
    if (!s_func.armed || address != s_func.entry) return;
    // Disarming and stopping come before the outcome is sorted out, so each early return below
    // leaves the trace free for the next user.
    s_func.armed = false;
    refresh_func_watch();
    ls_record_stop();
    uint32_t count = 0;
    ls_trace_entries(&count);
    s_func.trace_ops = count;
    if (!ran) {
        s_func.skipped_unhandled++;
        return;
    }
    if (s_func.window.record_only) {
        s_func.skipped_disabled++;  // recorded for the trace, not compared
        return;
    }
    if (ls_trace_overflowed()) {
        s_func.skipped_overflow++;
        return;
    }
    if (s_func.saw_interrupt) {
        s_func.skipped_irq++;
        return;
    }
    CPUState c = s_func.before;
    bind_bus(c);
    if (!ls_replay_start()) {
        s_func.skipped_conflict++;
        return;
    }
    uint32_t steps = 0;
    // r31 holds the return address at entry. Block ends do not stop this replay, so it runs
    // through inner calls until that address comes up.
    const uint32_t return_address = s_func.before.r[31];
    ReplayEnd end = interpret(c, address, return_address, false, kFunctionStepCap, &steps);
    if (end == ReplayEnd::reached) c.pc = 0;  // a plain return, as the compiled call leaves it
    s_func.steps = steps;
    // The number of recorded accesses the replay consumed, to be read against trace_ops, the
    // number recorded.
    s_func.replay_ops = ls_replay_index();
    s_func.segments_checked++;
    judge(s_func.div, frame_now(), address, end, c, ctx->r, ctx->hi, ctx->lo, true, ctx->pc, false);
}

size_t ls_get_diverge_json(char *buffer, size_t size) {
    const Divergence &d = s_frame.div;
    std::string s = divergence_json(d, "block") + ",\"blocks_checked\":" + std::to_string(s_frame.blocks_checked) +
                    "," + window_json(s_frame.window) + ",\"div_idx\":" + std::to_string(d.div_idx) + ",\"trace\":[" +
                    d.trace + "]}";
    return json_write(s, buffer, size);
}

size_t ls_get_func_json(char *buffer, size_t size) {
    const Divergence &d = s_func.div;
    const FunctionMode &f = s_func;
    std::string s = divergence_json(d, "entry") + ",\"segments_checked\":" + std::to_string(f.segments_checked) +
                    ",\"skipped_irq\":" + std::to_string(f.skipped_irq) +
                    ",\"skipped_overflow\":" + std::to_string(f.skipped_overflow) +
                    ",\"skipped_unhandled\":" + std::to_string(f.skipped_unhandled) +
                    ",\"skipped_conflict\":" + std::to_string(f.skipped_conflict) +
                    ",\"skipped_disabled\":" + std::to_string(f.skipped_disabled) + "," + window_json(f.window) +
                    ",\"trace_ops\":" + std::to_string(f.trace_ops) +
                    ",\"replay_ops\":" + std::to_string(f.replay_ops) + ",\"steps\":" + std::to_string(f.steps) +
                    ",\"div_idx\":" + std::to_string(d.div_idx) + ",\"trace\":[" + d.trace + "]}";
    return json_write(s, buffer, size);
}

void ls_debug_reset() {
    // The recording has to stop while the flags still show that a debug mode holds the trace;
    // clearing them first would leave it owned and later starts refused.
    if (s_frame.recording || s_func.armed) ls_record_stop();
    s_frame = FrameMode{};
    s_func = FunctionMode{};
    g_ls_func_entries = 0;
    refresh_func_watch();
}

void precise_slice_reset() {
    ls_debug_reset();
    ls_trace_reset();
    g_precise_mode = 0;
    g_slice_fired = g_slice_irq_taken = 0;
    g_slice_entry_deliverable = 0;
    g_slice_last_block = g_slice_last_first_pc = g_slice_last_first_insn = 0;
    g_slice_last_istat = g_slice_last_imask = g_slice_last_sr = g_slice_last_committed = 0;
    g_slice_exit_pc = g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;
}
