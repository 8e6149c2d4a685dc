// Exceptions, syscalls and traps: the CPU exceptions generated code cannot
// raise itself, and the dispatcher's last resort for unknown targets.
//
// Long-jump escapes leave frames here (the sentinel, nested syscall vectors):
// only plain data may live in them.
#include "runtime/interrupts/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/machine/psx_services.h"
#include "runtime/scheduler/psx_scheduler.h"

int g_pc0_reason = 0;
uint64_t g_sentinel_reach_traps = 0;
int g_psx_fail_fast_unknown = -1;

static int s_adel_hits = 0;

constexpr uint32_t KERNEL_E10_KEY = 0xE10;  // inside the kernel function spanning 0xDF0-0xEFF
constexpr uint32_t RAM_EXC_VECTOR = 0x80000080;
constexpr uint32_t ROM_EXC_VECTOR = 0xBFC00180;
constexpr uint32_t CAUSE_SYSCALL = 8 << 2;

// Zero means no next address and the sentinel only marks the end of an exception, so neither can
// be looked up as guest code.
int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_RETURN_SENTINEL; }

void trap_crash(const char *text) {
    // The file is closed before the halt, so the report is already written out when the program
    // stops. If it cannot be opened, the halt still gets the text.
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_fatal_halt(text);
}

// Formats into a fixed buffer (no heap: escapes may cross these frames).
void trap_crashf(const char *fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    trap_crash(text);
}

uint32_t traps_parity_rw(CPUState *ctx, uint32_t address) { return ctx->read_word(address); }

// --- SYSCALL ---

static void push_mode_stack(CPUState *ctx) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    // The low six bits of SR are three mode pairs: current, previous, old. Shifting by two moves
    // each pair one place up, drops the old one and leaves the current pair 00, which is kernel
    // mode with interrupts off. For example, low bits 0x01 become 0x04, and 0x0D becomes 0x34.
    // Bits 6 and up are kept.
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}

// Functions 1 to 3 are carried out here without running guest code. Any other number in a0 becomes
// a real syscall exception through the guest's vector and returns 1, because pc then holds the
// address to go on from.
int psx_syscall(CPUState *ctx, uint32_t) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    switch (ctx->r[4]) {
        case 1:  // EnterCriticalSection
            // v0 receives the interrupt-enable bit as it was before the clear, so the guest can
            // tell whether it was already in a critical section.
            ctx->r[2] = sr & 1;
            sr &= ~1u;
            g_pc0_reason = 3;
            // With return value 0, a pc of 0 is not a jump target: the caller carries on inline
            // after the SYSCALL.
            ctx->pc = 0;
            return 0;
        case 2:  // ExitCriticalSection
            // Bit 0 enables interrupts and bit 10 unmasks the hardware line IP2. Entering clears
            // bit 0 alone, so both are set here to make sure interrupts can arrive again.
            sr |= 0x401;
            ctx->r[2] = 0;
            g_pc0_reason = 3;
            ctx->pc = 0;
            return 0;
        case 3:  // ChangeThread
            return psx_change_thread(ctx, ctx->r[5]);
        default: break;
    }
    // A zero word at the RAM vector is taken to mean that no handler is installed. The test comes
    // before EPC, Cause and SR are touched, so the crash leaves them as the guest had them.
    if (ctx->read_word(RAM_EXC_VECTOR) == 0) trap_crashf("SYSCALL %u with no handler @ PC=0x%08X", ctx->r[4], ctx->pc);
    uint32_t epc = ctx->pc;
    ctx->cop0[PSX_COP0_EPC] = epc;
    // The mask clears the exception code in bits 2-6 and keeps the pending-interrupt bits; 8 << 2
    // puts in 0x20, the syscall code.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | CAUSE_SYSCALL;
    uint32_t vector = (sr & PSX_SR_BEV) ? ROM_EXC_VECTOR : RAM_EXC_VECTOR;
    // The handler's RFE pops the mode stack, so it has to be pushed before the handler runs.
    // Otherwise RFE would bring back the wrong modes.
    push_mode_stack(ctx);
    // The vector runs nested like an interrupt delivery; its RFE escapes back
    // here with pc at the address the handler returned to.
    psx_exception_run_nested(ctx, vector, epc);
    if (!ctx->pc) ctx->pc = epc + 4;  // a handler that ended without returning: continue after the SYSCALL
    return 1;
}

// --- fatal traps ---

void psx_break(CPUState *, uint32_t code, uint32_t pc) { trap_crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code); }

void psx_arith_overflow(CPUState *ctx) { trap_crashf("OVERFLOW @ PC=0x%08X", ctx->pc); }

// Appends to a fixed report buffer, never past its end.
struct ReportText {
    char *buf;
    size_t cap;
    size_t len;
    // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3.
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return;
        va_list args;
        va_start(args, fmt);
        int n = std::vsnprintf(buf + len, cap - len, fmt, args);
        va_end(args);
        // vsnprintf returns the length it wanted, not what it stored. With cap 1024 and len 1000,
        // a 50-character piece gives 1050, so len becomes 1023 and later calls return at once. A
        // negative result leaves len alone.
        if (n > 0) len = len + (size_t)n < cap ? len + (size_t)n : cap - 1;
    }
};

void psx_unaligned_access(CPUState *ctx, uint32_t address, uint32_t pc) {
    static char text[1024];
    ReportText r{text, sizeof text, 0};
    const uint32_t *g = ctx->r;
    r.add(
        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at "
        "0x800DFEE0:",
        address, pc, g[31], g[2], g[4], g[25], ++s_adel_hits);
    // These eleven words span 0x800DFEE0 to 0x800DFF08. The mask printed next is the word right
    // behind them, at 0x800DFF0C.
    for (uint32_t i = 0; i <= 10; i++) r.add(" [%u]=0x%08X", i, ctx->read_word(0x800DFEE0 + 4 * i));
    r.add("\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read_word(0x800DFF0C), g[16], g[17], g[18]);
    trap_crash(text);
}

// --- unknown dispatch targets ---

static void scan_ram_for(ReportText &r, uint32_t value) {
    r.add("\n  RAM scan for 0x%08X:\n", value);
    int found = 0;
    for (uint32_t o = 0; o < PSX_RAM_SIZE && found < 16; o += 4) {
        uint32_t w;
        std::memcpy(&w, ram + o, 4);
        if (w == value) {
            r.add("    RAM[0x%08X] = 0x%08X\n", 0x80000000u + o, w);
            found++;
        }
    }
    if (!found) r.add("    (not found in 2MB PSX RAM)\n");
}

[[noreturn]] static void misaligned_target(CPUState *ctx, uint32_t a, uint32_t key) {
    static char text[16384];
    ReportText r{text, 16320, 0};  // stops adding lines once past 16,319 characters
    const uint32_t *g = ctx->r, *c = ctx->cop0;
    r.add(
        "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
        "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
        "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
        "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
        a, a & ~3u, key, ctx->pc, g[31], g[25], g[2], g[4], g[5], g[6], g[7], c[PSX_COP0_EPC], c[PSX_COP0_SR],
        c[PSX_COP0_CAUSE]);
    uint64_t n = crash_trace_dispatch_seq_get();
    // Early in a run fewer than 32 dispatches exist, so the tail is cut to what has been recorded.
    uint32_t tail = n < 32 ? (uint32_t)n : 32;
    r.add("\n  dispatch_tail (last %u of %llu):\n", tail, (unsigned long long)n);
    // Prints oldest first: with n = 100 the sequence numbers are 68 to 99, and the last line is
    // the most recent dispatch.
    for (uint32_t i = 0; i < tail; i++)
        r.add("    [%3u] 0x%08X\n", i, crash_trace_dispatch_ring_get((uint32_t)(n - tail + i)));
    // Memory may hold the target with its low bits set or the aligned address it was derived from,
    // so both forms are searched.
    scan_ram_for(r, a);
    scan_ram_for(r, a & ~3u);
    std::fputs(text, stderr);
    trap_crash(text);
}

static uint32_t sext16(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }
static uint32_t op(uint32_t w) { return w >> 26; }
static uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// The mask leaves only the rs field free, so every other bit must match a plain JR. For example,
// 0x03200008 is accepted for register 25.
static bool is_jr(uint32_t w, uint32_t reg) { return (w & 0xFC1FFFFFu) == 0x00000008u && rs_of(w) == reg; }
static bool is_addiu_r0(uint32_t w) { return op(w) == 9 && rs_of(w) == 0; }
static void set_reg(CPUState *ctx, uint32_t reg, uint32_t v) {
    // Register 0 is hardwired to zero, so a write to it is dropped.
    if (reg) ctx->r[reg] = v;
}

// lui rt,hi; addiu|ori rt,rt,lo; then jr rt, or a jump through a word table.
static bool decode_lui_pair(CPUState *ctx, uint32_t a, uint32_t w0, uint32_t w1, uint32_t w2) {
    uint32_t rt = rt_of(w0);
    bool addiu = op(w1) == 9, ori = op(w1) == 13;
    if (op(w0) != 15 || !(addiu || ori) || rs_of(w1) != rt || rt_of(w1) != rt) return false;
    // ADDIU sign-extends its low half and ORI does not. With hi 0x8001 and lo 0x8000, ADDIU gives
    // 0x80008000 and ORI gives 0x80018000.
    uint32_t value = addiu ? (w0 << 16) + sext16(w1) : (w0 << 16) | (w1 & 0xFFFF);
    if (is_jr(w2, rt)) {
        ctx->pc = value;
        return true;
    }
    uint32_t w3 = ctx->read_word(a + 12), w4 = ctx->read_word(a + 16), w5 = ctx->read_word(a + 20);
    uint32_t ri = rt_of(w2), rd = rd_of(w2);
    // SLL by 2 turns the table index in ri into a byte offset.
    bool sll2 = op(w2) == 0 && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rs_of(w2) == 0;
    // ADD and ADDU both count, with the operands in either order, as long as the sum lands back in
    // rt.
    bool add = op(w3) == 0 && ((w3 & 0x3F) == 0x20 || (w3 & 0x3F) == 0x21) && rd_of(w3) == rt &&
               ((rs_of(w3) == rt && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == rt));
    bool lw = op(w4) == 0x23 && rs_of(w4) == rt && rt_of(w4) == rt;
    // A zero word is a NOP filling the load delay slot after the LW; the JR then sits one word
    // further on.
    uint32_t jr = w5 ? w5 : ctx->read_word(a + 24);
    if (!(sll2 && add && lw && is_jr(jr, rt))) return false;
    // With the table at 0x80020000 and index 3, the new pc is read from 0x8002000C.
    ctx->pc = ctx->read_word(value + 4 * ctx->r[ri]);  // the table word (the LW offset is not added)
    return true;
}

// Recognises short jump stubs in guest memory and works out where they lead, so they need no
// translated code. When no pattern fits it returns false, with pc and the registers as they were.
static bool decode_tiny_code(CPUState *ctx, uint32_t a) {
    uint32_t w0 = ctx->read_word(a), w1 = ctx->read_word(a + 4), w2 = ctx->read_word(a + 8);
    if (op(w0) == 2) {  // J
        // J carries 26 bits of word address; the top four bits come from the stub's own address.
        // The word 0x08004000 at 0x80001000 leads to 0x80010000.
        ctx->pc = ((w0 << 2) & 0x0FFFFFFCu) | (a & 0xF0000000u);
        return true;
    }
    // BIOS call stubs look like this: load 0xA0, 0xB0 or 0xC0, jump to it, and load the function
    // number in the delay slot. The slot has to be applied too, or the call would see a stale
    // number.
    if (is_addiu_r0(w0) && is_jr(w1, rt_of(w0))) {
        ctx->pc = sext16(w0);
        if (is_addiu_r0(w2)) set_reg(ctx, rt_of(w2), sext16(w2));  // the delay slot
        return true;
    }
    if (decode_lui_pair(ctx, a, w0, w1, w2)) return true;
    if (op(w0) == 0 && (w0 & 0x3F) == 8) {  // JR rs
        ctx->pc = ctx->r[rs_of(w0)];
        return true;
    }
    return false;
}

static int fail_fast() {
    // The environment is read on the first call only. A value of 0 or more already in the global
    // wins over it.
    if (g_psx_fail_fast_unknown < 0) g_psx_fail_fast_unknown = psx_env_flag(PsxEnv::PSX_FAIL_FAST_UNKNOWN_DISPATCH);
    return g_psx_fail_fast_unknown;
}

// Tries the explainable cases first and treats what is left as unknown. On return, pc is either
// the address a stub leads to or 0.
void psx_unknown_dispatch(CPUState *ctx, uint32_t a, uint32_t key) {
    if (a == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    bool sentinel = a == PSX_EXC_RETURN_SENTINEL;
    if (sentinel) {
        // Inside an exception, reaching the sentinel means the handler has finished. pc is cleared
        // before the long jump because control does not come back here. Outside an exception the
        // arrival is counted and handled like other targets.
        if (psx_get_in_exception()) {
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps++;
    }
    if (key == KERNEL_E10_KEY) {
        ctx->pc = 0;
        return;
    }
    // This call does not return, so the stub decoder below sees only word-aligned addresses.
    if (!sentinel && (a & 3)) misaligned_target(ctx, a, key);
    if (decode_tiny_code(ctx, a)) return;
    const uint32_t *g = ctx->r;
    // Recorded before the fail-fast test, so a target that ends the run is logged just like one
    // that is survived.
    psx_unknown_dispatch_record(a, key, g[31], g[4], g[5]);
    if (fail_fast()) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        trap_crashf(
            "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
            "see psx_last_run_report.json\n"
            "  Seed this address for the translator, or set PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive and log.",
            a, key, g[31], g[4], g[5]);
    }
    g_pc0_reason = 4;
    ctx->pc = 0;
}

// --- bail ledger and RA tripwire (diagnostics) ---

struct BailEntry {
    uint32_t function, target, sp, ra;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
constexpr uint32_t BAIL_LEDGER_SIZE = 1024;
constexpr uint32_t BAIL_PROBES = 16;
static BailEntry s_bail_ledger[BAIL_LEDGER_SIZE];
static uint64_t s_bail_unique = 0;
static int s_bail_first_latched = 0;
uint32_t g_bail_first_function, g_bail_first_target, g_bail_first_sp, g_bail_first_ra, g_bail_first_frame;
uint32_t g_bail_first_in_exception;

void psx_bail_record(uint32_t f, uint32_t sp, uint32_t t, uint32_t ra) {
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_function = f;
        g_bail_first_target = t;
        g_bail_first_sp = sp;
        g_bail_first_ra = ra;
        g_bail_first_frame = (uint32_t)s_frame_count;
        g_bail_first_in_exception = (uint32_t)psx_get_in_exception();
    }
    // Masking with the size minus 1 works only while the ledger size is a power of two.
    uint32_t h = ((t * 0x9E37u) ^ (f * 0x9E3779B1u)) & (BAIL_LEDGER_SIZE - 1);
    for (uint32_t i = 0; i < BAIL_PROBES; i++) {
        // Probing wraps at the end of the table: from slot 1020 it visits 1020 to 1023 and then 0
        // to 11.
        BailEntry &e = s_bail_ledger[(h + i) & (BAIL_LEDGER_SIZE - 1)];
        if (e.used && e.function == f && e.target == t) {
            e.count++;
            return;
        }
        // Entries are never removed, so the first free slot proves that the pair is not stored
        // further along.
        if (!e.used) {
            e = {f, t, sp, ra, 1, (uint32_t)s_frame_count, 1};
            s_bail_unique++;
            return;
        }
    }
    s_bail_ledger[h].count++;  // all probes taken by other keys
}

uint64_t psx_bail_ledger_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                             uint32_t *distinct) {
    const BailEntry *top = nullptr;
    for (const BailEntry &e : s_bail_ledger) {
        // The strict comparison keeps the lowest slot on a tie. An empty ledger leaves top null
        // and reports zeros.
        if (e.used && (!top || e.count > top->count)) top = &e;
    }
    BailEntry none{};
    const BailEntry &e = top ? *top : none;
    if (function) *function = e.function;
    if (target) *target = e.target;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (count) *count = e.count;
    if (distinct) *distinct = (uint32_t)s_bail_unique;
    return e.count;
}

int g_ra_tw_latched = 0;
uint32_t g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_site, g_ra_tw_frame, g_ra_tw_in_exception, g_ra_tw_sp;

// Returns the latch as it stood before the call: the call that first sees r31 equal to 1 records
// the details and still returns 0, and later ones return 1. A pc of 1 is ignored.
int psx_ra_tripwire(CPUState *ctx, uint32_t pc, uint32_t previous_ra, uint32_t site) {
    if (ctx->r[31] != 1 || pc == 1) return g_ra_tw_latched;
    int was = g_ra_tw_latched;
    if (!was) {
        g_ra_tw_latched = 1;
        g_ra_tw_pc = pc;
        g_ra_tw_prev_ra = previous_ra;
        g_ra_tw_site = site;
        g_ra_tw_frame = (uint32_t)s_frame_count;
        g_ra_tw_in_exception = (uint32_t)psx_get_in_exception();
        g_ra_tw_sp = ctx->r[29];
    }
    return was;
}
