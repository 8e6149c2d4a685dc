#include "runtime/dirty_ram/dirty_ram_interp.h"

#include <bit>
#include <cstring>

#include "gpu/gte/gte.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "gpu/widescreen/widescreen.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/cycles/psx_icache.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/dirty_ram/dirty_ram_interp_internal.h"
#include "runtime/interrupts/interrupt_delivery.h"
#include "runtime/interrupts/traps.h"
#include "runtime/psx_contract.h"
#include "runtime/psx_dispatch_tables.h"
#include "runtime/psx_translated_ops.h"

int32_t g_unsupported_seen;
uint32_t g_unsupported_pc;
uint32_t g_unsupported_insn;
const char *g_unsupported_reason = "";
uint64_t g_dirty_ram_aborts;

namespace {

// The load delay slot of BIOS code: one pending load, committed before the
// second instruction after it.
int32_t s_ld_pend_armed;
uint32_t s_ld_pend_rt;
uint32_t s_ld_pend_val;
int32_t s_ld_pend_age;  // 0: loaded by the previous instruction; 1: one instruction has passed

// Set when an instruction raised the address-error exception, so that a branch
// whose delay slot faulted keeps the exception vector instead of its target.
bool s_exception_raised;

// A control transfer of the run loop, whose delay slot the loop executes
// itself: where execution goes once the slot has run (the target is left in
// the instruction's next PC). Taken at once, so nested runs never see it.
enum : uint32_t { AFTER_NONE, AFTER_JUMP, AFTER_JAL, AFTER_JALR };
uint32_t s_after_kind;
uint32_t s_after_link;  // calls: the link register written
uint32_t s_after_sp;    // calls: r29 when the call was made

enum : uint8_t { ROLE_RS = 1, ROLE_RT = 2, ROLE_RD = 4, ROLE_RA = 8, ROLE_LOAD = 16 };

// Registers each instruction names, for the load-delay scoreboard.
constexpr auto make_op_roles() {
    struct T {
        uint8_t v[64]{};
    } t;
    t.v[0x01] = ROLE_RS;  // REGIMM (BLTZAL/BGEZAL add r31)
    t.v[0x03] = ROLE_RA;  // JAL
    t.v[0x04] = t.v[0x05] = ROLE_RS | ROLE_RT;
    t.v[0x06] = t.v[0x07] = ROLE_RS;
    for (int op = 0x08; op <= 0x0E; ++op) t.v[op] = ROLE_RS | ROLE_RT;
    t.v[0x0F] = ROLE_RT;
    for (int op = 0x20; op <= 0x26; ++op) t.v[op] = ROLE_RS;
    t.v[0x28] = t.v[0x29] = t.v[0x2A] = t.v[0x2B] = t.v[0x2E] = ROLE_RS | ROLE_RT;
    return t;
}
constexpr auto make_special_roles() {
    struct T {
        uint8_t v[64]{};
    } t;
    t.v[0x00] = t.v[0x02] = t.v[0x03] = ROLE_RT | ROLE_RD;
    t.v[0x04] = t.v[0x06] = t.v[0x07] = ROLE_RS | ROLE_RT | ROLE_RD;
    t.v[0x08] = t.v[0x09] = ROLE_RS | ROLE_RD;
    t.v[0x10] = t.v[0x12] = ROLE_RD;
    t.v[0x11] = t.v[0x13] = ROLE_RS;
    for (int f = 0x18; f <= 0x1B; ++f) t.v[f] = ROLE_RS | ROLE_RT;
    for (int f = 0x20; f <= 0x27; ++f) t.v[f] = ROLE_RS | ROLE_RT | ROLE_RD;
    t.v[0x2A] = t.v[0x2B] = ROLE_RS | ROLE_RT | ROLE_RD;
    return t;
}
constexpr auto k_op_roles = make_op_roles();
constexpr auto k_special_roles = make_special_roles();

// Which encodings the interpreter runs: 1 always, 2 SPECIAL by function,
// 3 REGIMM by rt, 4 COP0, 5 COP2, 0 never.
constexpr auto make_primary_kind() {
    struct T {
        uint8_t v[64]{};
    } t;
    t.v[0x00] = 2;
    t.v[0x01] = 3;
    for (int op = 0x02; op <= 0x0F; ++op) t.v[op] = 1;
    t.v[0x10] = 4;
    t.v[0x12] = 5;
    for (int op = 0x20; op <= 0x26; ++op) t.v[op] = 1;
    t.v[0x28] = t.v[0x29] = t.v[0x2A] = t.v[0x2B] = t.v[0x2E] = 1;
    t.v[0x32] = t.v[0x3A] = 1;
    return t;
}
constexpr auto k_primary_kind = make_primary_kind();
constexpr uint64_t k_special_ok = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x03) | (1ull << 0x04) | (1ull << 0x06) |
                                  (1ull << 0x07) | (1ull << 0x08) | (1ull << 0x09) | (1ull << 0x0C) | (1ull << 0x0D) |
                                  (1ull << 0x0F) | (0xFull << 0x10) | (0xFull << 0x18) | (0xFFull << 0x20) |
                                  (1ull << 0x2A) | (1ull << 0x2B);

inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t f_sa(uint32_t w) { return (w >> 6) & 31; }
inline uint32_t simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)w; }

// nullptr when the interpreter runs the word, else the reason it does not.
inline const char *unsupported_reason(uint32_t w) {
    switch (k_primary_kind.v[w >> 26]) {
        case 1: return nullptr;
        case 2: return (k_special_ok >> (w & 63)) & 1 ? nullptr : "SPECIAL funct";
        case 3: return (f_rt(w) & 0x1E) == 0 || (f_rt(w) & 0x1E) == 0x10 ? nullptr : "REGIMM rt";
        case 4: {
            uint32_t rs = f_rs(w);
            bool ok = (rs < 8 && !(rs & 1)) || (rs == 16 && (w & 63) == 0x10);
            return ok ? nullptr : "COP0 op";
        }
        case 5: {
            uint32_t rs = f_rs(w);
            bool ok = (w & (1u << 25)) || (rs < 8 && !(rs & 1));
            return ok ? nullptr : "COP2 op";
        }
        default: return "primary opcode";
    }
}

// Dispatch index of a word: the primary opcode, or 64 + funct for SPECIAL,
// so one table lookup and one jump decode every instruction.
inline uint32_t op_index(uint32_t w) {
    uint32_t op = w >> 26;
    return op ? op : 64 + (w & 63);
}

// Registers named, by dispatch index; ROLE_LOAD marks the loads into general
// registers, which take no instruction step.
constexpr auto make_roles() {
    struct T {
        uint8_t v[128]{};
    } t;
    for (int i = 1; i < 64; ++i) t.v[i] = k_op_roles.v[i];
    for (int i = 0x20; i <= 0x26; ++i) t.v[i] |= ROLE_LOAD;
    for (int f = 0; f < 64; ++f) t.v[64 + f] = k_special_roles.v[f];
    return t;
}
// Indices whose word needs a closer look before it runs: opcodes the
// interpreter never runs, and the groups decided by further fields.
constexpr auto make_needs_check() {
    struct T {
        uint8_t v[128]{};
    } t;
    t.v[0] = 1;  // SPECIAL words never use index 0
    for (int op = 1; op < 64; ++op) t.v[op] = k_primary_kind.v[op] != 1;
    for (int f = 0; f < 64; ++f) t.v[64 + f] = !((k_special_ok >> f) & 1);
    return t;
}
constexpr auto k_roles = make_roles();
constexpr auto k_needs_check = make_needs_check();

// One interpreted cycle is committed at once rather than batched, so devices
// see interpreted code at instruction granularity.
[[gnu::always_inline]] inline void interp_charge_one() {
    if (__builtin_expect((g_ls_replay_active | g_event_step_conservative) != 0, 0)) {
        if (g_ls_replay_active) {  // counted only while a shadow run replays cycles from its start
            psx_advance_cycles_slow(1);
            return;
        }
        uint32_t batch = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_advance_cycles_slow(batch + 1);
        return;
    }
    uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += uint64_t{batch} + 1;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// psx_cyc_step with the interpreter's immediate commit. The roles are a
// constant of each dispatch case, so the named registers are cleared by index
// without building a mask; slot 0 (r0 is never cleared) gets its value back.
template <uint32_t ROLES>
[[gnu::always_inline]] inline void interp_step(CPUState *ctx, uint32_t w, bool link) {
    uint8_t *c = ctx->ld_count;
    uint8_t &hide = c[ctx->ld_current];
    if (hide) {
        hide--;
    } else {
        interp_charge_one();
    }
    uint8_t keep0 = c[0];
    if constexpr ((ROLES & ROLE_RS) != 0) c[f_rs(w)] = 0;
    if constexpr ((ROLES & ROLE_RT) != 0) c[f_rt(w)] = 0;
    if constexpr ((ROLES & ROLE_RD) != 0) c[f_rd(w)] = 0;
    if constexpr ((ROLES & ROLE_RA) != 0) c[31] = 0;
    if (link) c[31] = 0;
    c[0] = keep0;
    uint8_t pending = ctx->ld_pending;
    c[pending] = (uint8_t)ctx->ld_latency;
    ctx->ld_current = (uint8_t)(ctx->ld_current | (pending & 31));
    ctx->ld_previous = pending;
    ctx->ld_pending = PSX_LD_NONE;
}

[[gnu::always_inline]] inline void note_executed(uint32_t pc) {
    if (pc & 0x1F800003u) return;  // not a word-aligned RAM address
    uint32_t word = (pc & 0x1FFFFFu) >> 2;
    // The test reads the 32 bits holding the word's bit (the bitmap's words are
    // little-endian), which compiles to one load and a bit test.
    static_assert(std::endian::native == std::endian::little);
    uint32_t half;
    std::memcpy(&half, reinterpret_cast<const char *>(g_dirty_ram_exec_pc_bitmap) + ((pc >> 5) & 0xFFFCu), 4);
    if ((half >> ((pc >> 2) & 31)) & 1) return;
    uint64_t bit = 1ull << (word & 63);
    uint64_t &cell = g_dirty_ram_exec_pc_bitmap[word >> 6];
    cell |= bit;
    uint32_t page = word >> 10;
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
}

// A hit is one tag compare. During a lockstep replay only a shadow run's
// instruction-cache replay charges (psx_icache_fetch decides).
[[gnu::always_inline]] inline void icache_fetch(CPUState *ctx, uint32_t pc) {
    int active = g_psx_icache_active;
    if (active > 0) {
        if (g_psx_icache_tv[(pc >> 2) & (PSX_ICACHE_WORDS - 1)] != pc) psx_icache_fetch_miss(ctx, pc);
    } else if (active < 0) {
        psx_icache_fetch(ctx, pc);
    }
}

bool unsupported(uint32_t pc, uint32_t w, const char *reason) {
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = w;
    g_unsupported_reason = reason;
    g_dirty_ram_aborts++;
    return true;
}

// The console's address-error exception (code 4 load/fetch, 5 store).
bool address_error(CPUState *ctx, uint32_t pc, uint32_t address, uint32_t code) {
    psx_tr_address_error(ctx, pc, address, code);
    s_exception_raised = true;
    return true;
}

// Runs the delay slot, then ends the block at `target` (unless the slot faulted).
// DEFER leaves the slot to the run loop.
template <bool DEFER>
inline bool branch_end(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t *next) {
    if constexpr (DEFER) {
        *next = target;
        s_after_kind = AFTER_JUMP;
        return true;
    }
    s_exception_raised = false;
    exec_delay_slot(ctx, pc + 4);
    if (!s_exception_raised) ctx->pc = target;
    return true;
}

[[gnu::always_inline]] inline void set_reg(CPUState *ctx, uint32_t n, uint32_t v) {
    ctx->r[n] = v;
    ctx->r[0] = 0;
}

[[gnu::always_inline]] inline void pgxp_alu(CPUState *ctx, uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (g_pgxp_active) psx_pgxp_alu(ctx, w, result, a, b);
}

// The handlers below take their opcode (or funct) as a constant from the
// dispatch switch, so each inlined copy keeps only its own case.
template <bool DEFER>
[[gnu::always_inline]] inline bool exec_special(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next,
                                                uint32_t funct) {
    uint32_t *r = ctx->r;
    uint32_t rs = f_rs(w), rt = f_rt(w), rd = f_rd(w), sa = f_sa(w);
    uint32_t a = r[rs], b = r[rt];
    uint32_t res;
    switch (funct) {
        case 0x00:
            res = b << sa;
            pgxp_alu(ctx, w, res, b, sa);
            break;
        case 0x02:
            res = b >> sa;
            pgxp_alu(ctx, w, res, b, sa);
            break;
        case 0x03:
            res = (uint32_t)((int32_t)b >> sa);
            pgxp_alu(ctx, w, res, b, sa);
            break;
        case 0x04:
            res = b << (a & 31);
            pgxp_alu(ctx, w, res, b, a);
            break;
        case 0x06:
            res = b >> (a & 31);
            pgxp_alu(ctx, w, res, b, a);
            break;
        case 0x07:
            res = (uint32_t)((int32_t)b >> (a & 31));
            pgxp_alu(ctx, w, res, b, a);
            break;
        case 0x08:  // JR
            if (a & 3) return address_error(ctx, pc, a, 4);
            return branch_end<DEFER>(ctx, pc, a, next);
        case 0x09: {  // JALR: rd 0 links r31, never r0
            if (a & 3) return address_error(ctx, pc, a, 4);
            uint32_t link = rd ? rd : 31;
            uint32_t sp = r[29];
            r[link] = pc + 8;
            if constexpr (DEFER) {
                *next = a;
                s_after_kind = AFTER_JALR;
                s_after_link = link;
                s_after_sp = sp;
                return true;
            }
            s_exception_raised = false;
            exec_delay_slot(ctx, pc + 4);
            if (s_exception_raised) return true;
            return dirty_ram_interp_call(ctx, a, pc + 8, false, link, sp, next);
        }
        case 0x0C:  // SYSCALL
            ctx->pc = pc;
            psx_syscall(ctx, w >> 6);
            if (ctx->pc) return true;
            return false;
        case 0x0D: psx_break(ctx, w >> 6, pc); return true;
        case 0x0F: return false;  // SYNC
        case 0x10:
            psx_muldiv_stall(ctx);
            res = ctx->hi;
            pgxp_alu(ctx, w, res, res, 0);
            break;
        case 0x12:
            psx_muldiv_stall(ctx);
            res = ctx->lo;
            pgxp_alu(ctx, w, res, res, 0);
            break;
        case 0x11:
            ctx->hi = a;
            pgxp_alu(ctx, w, a, a, 0);
            return false;
        case 0x13:
            ctx->lo = a;
            pgxp_alu(ctx, w, a, a, 0);
            return false;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
            switch (funct) {
                case 0x18: psx_tr_mult(ctx, a, b); break;
                case 0x19: psx_tr_multu(ctx, a, b); break;
                case 0x1A: psx_tr_div(ctx, a, b); break;
                default: psx_tr_divu(ctx, a, b); break;
            }
            if (g_pgxp_active) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo);
            return false;
        case 0x20:
        case 0x21:  // ADD wraps like ADDU: no overflow exception here
            if (ws_mode && interp_ws_backdrop(ctx, pc, w)) return false;
            res = a + b;
            pgxp_alu(ctx, w, res, a, b);
            break;
        case 0x22:
        case 0x23:
            res = a - b;
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            pgxp_alu(ctx, w, res, a, b);
            break;
        case 0x24: res = a & b; break;
        case 0x25:
            if (ws_mode && interp_ws_backdrop(ctx, pc, w)) return false;
            res = a | b;
            pgxp_alu(ctx, w, res, a, b);
            break;
        case 0x26: res = a ^ b; break;
        case 0x27: res = ~(a | b); break;
        case 0x2A:
            res = (int32_t)a < (int32_t)b;
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            break;
        case 0x2B:
            res = a < b;
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            break;
        default: return unsupported(pc, w, "SPECIAL funct");
    }
    set_reg(ctx, rd, res);
    return false;
}

bool exec_cop0(CPUState *ctx, uint32_t pc, uint32_t w) {
    uint32_t rt = f_rt(w), rd = f_rd(w);
    uint32_t *c0 = ctx->cop0;
    switch (f_rs(w)) {
        case 0:
        case 2:  // MFC0, CFC0: the value arrives like a load of latency 0
            set_reg(ctx, rt, c0[rd]);
            ctx->ld_pending = (uint8_t)rt;
            ctx->ld_latency = 0;
            return false;
        case 4:
        case 6: {
            if (!psx_cop0_write(c0, rd, ctx->r[rt])) return false;
            // A software interrupt just became pending and enabled: take it now.
            dirty_ram_ld_delay_flush(ctx->r);
            ctx->pc = pc + 4;
            g_dirty_safe_resume_pc = pc + 4;
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = 0;
            if (ctx->pc && ctx->pc != pc + 4) return true;
            ctx->pc = 0;
            return false;
        }
        default:  // RFE: pop the mode stack
            c0[PSX_COP0_SR] = (c0[PSX_COP0_SR] & ~0xFu) | ((c0[PSX_COP0_SR] >> 2) & 0xFu);
            psx_rfe_mark_escape();
            return false;
    }
}

bool exec_cop2(CPUState *ctx, uint32_t pc, uint32_t w) {
    uint32_t rt = f_rt(w), rd = f_rd(w);
    if (w & (1u << 25)) {
        gte_execute_at(ctx, w & 0x1FFFFFFu, pc);
        return false;
    }
    uint32_t v;
    switch (f_rs(w)) {
        case 0:
            psx_gte_read(ctx, (int)rt);
            v = gte_read_data(ctx, rd);
            set_reg(ctx, rt, v);
            break;
        case 2:
            psx_gte_read(ctx, (int)rt);
            v = gte_read_ctrl(ctx, rd);
            set_reg(ctx, rt, v);
            break;
        case 4:
            psx_gte_stall(ctx);
            v = ctx->r[rt];
            gte_write_data(ctx, rd, v);
            break;
        default:
            psx_gte_stall(ctx);
            v = ctx->r[rt];
            gte_write_ctrl(ctx, rd, v);
            break;
    }
    if (g_pgxp_active) psx_pgxp_cop2(ctx, w, v, 0);
    return false;
}

[[gnu::always_inline]] inline bool exec_load(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t op) {
    uint32_t rs = f_rs(w), rt = f_rt(w);
    uint32_t addr = ctx->r[rs] + simm(w);
    uint32_t mask = 1u << rs;
    uint32_t v;
    switch (op) {
        case 0x20: v = (uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(ctx, addr, (int)rt, mask); break;
        case 0x24: v = psx_cyc_load_byte(ctx, addr, (int)rt, mask) & 0xFFu; break;
        case 0x21:
            if (addr & 1) return address_error(ctx, pc, addr, 4);
            v = (uint32_t)(int32_t)(int16_t)psx_cyc_load_half(ctx, addr, (int)rt, mask);
            break;
        case 0x25:
            if (addr & 1) return address_error(ctx, pc, addr, 4);
            v = psx_cyc_load_half(ctx, addr, (int)rt, mask);
            break;
        case 0x23:
            if (addr & 3) return address_error(ctx, pc, addr, 4);
            v = psx_cyc_load_word(ctx, addr, (int)rt, mask);
            if (ws_mode) v = interp_ws_result(ctx, pc, w, v);
            break;
        case 0x22: v = psx_lwl(ctx, addr, ctx->r[rt], (int)rt, mask); break;
        default: v = psx_lwr(ctx, addr, ctx->r[rt], (int)rt, mask); break;
    }
    set_reg(ctx, rt, v);
    if (g_pgxp_active) psx_pgxp_load(ctx, w, addr, v);
    return false;
}

[[gnu::always_inline]] inline bool exec_store(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t op) {
    uint32_t rt = f_rt(w);
    uint32_t addr = ctx->r[f_rs(w)] + simm(w);
    uint32_t v = ctx->r[rt];
    switch (op) {
        case 0x28:
            g_debug_last_store_pc = pc;
            psx_store_byte(ctx, addr, v);
            break;
        case 0x29:
            if (addr & 1) return address_error(ctx, pc, addr, 5);
            g_debug_last_store_pc = pc;
            if (ws_mode && psx_ws_is_backdrop_site(pc)) v = psx_ws_backdrop_x((uint16_t)v);
            psx_store_half(ctx, addr, v);
            break;
        case 0x2B:
            if (addr & 3) return address_error(ctx, pc, addr, 5);
            g_debug_last_store_pc = pc;
            psx_store_word(ctx, addr, v);
            break;
        case 0x2A:
            g_debug_last_store_pc = pc;
            psx_swl(ctx, addr, v);
            break;
        default:
            g_debug_last_store_pc = pc;
            psx_swr(ctx, addr, v);
            break;
    }
    if (g_pgxp_active) psx_pgxp_store(ctx, w, addr, v);
    return false;
}

[[gnu::always_inline]] inline bool exec_immediate(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t op) {
    uint32_t rs = f_rs(w), rt = f_rt(w);
    uint32_t a = ctx->r[rs];
    uint32_t res;
    switch (op) {
        case 0x08:
        case 0x09:  // ADDI wraps like ADDIU: no overflow exception here
            if (ws_mode && interp_ws_backdrop(ctx, pc, w)) return false;
            res = a + simm(w);
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            pgxp_alu(ctx, w, res, a, simm(w));
            break;
        case 0x0A:
            res = (int32_t)a < (int32_t)simm(w);
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            break;
        case 0x0B:
            res = a < simm(w);
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            break;
        case 0x0C: res = a & (w & 0xFFFFu); break;
        case 0x0D:
            res = a | (w & 0xFFFFu);
            pgxp_alu(ctx, w, res, a, w & 0xFFFFu);
            break;
        case 0x0E: res = a ^ (w & 0xFFFFu); break;
        default:
            res = w << 16;
            if (ws_mode) res = interp_ws_result(ctx, pc, w, res);
            pgxp_alu(ctx, w, res, 0, 0);
            break;
    }
    set_reg(ctx, rt, res);
    return false;
}

template <bool DEFER>
[[gnu::always_inline]] inline bool exec_branch(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next, uint32_t op) {
    uint32_t *r = ctx->r;
    uint32_t a = r[f_rs(w)], b = r[f_rt(w)];
    uint32_t taken_pc = pc + 4 + (simm(w) << 2);
    bool taken;
    switch (op) {
        case 0x01: {
            uint32_t rt = f_rt(w);
            if (rt == 0 && ws_mode && psx_ws_auto_cull_on()) {
                taken = interp_ws_bltz_taken(pc, a);
            } else {
                taken = (rt & 1) ? (int32_t)a >= 0 : (int32_t)a < 0;
            }
            if (rt & 0x10) set_reg(ctx, 31, pc + 8);  // BLTZAL/BGEZAL link whether taken or not
            break;
        }
        case 0x02:
        case 0x03: {
            uint32_t target = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
            if (op == 0x02) return branch_end<DEFER>(ctx, pc, target, next);
            uint32_t sp = r[29];
            r[31] = pc + 8;
            if constexpr (DEFER) {
                *next = target;
                s_after_kind = AFTER_JAL;
                s_after_link = 31;
                s_after_sp = sp;
                return true;
            }
            s_exception_raised = false;
            exec_delay_slot(ctx, pc + 4);
            if (s_exception_raised) return true;
            return dirty_ram_interp_call(ctx, target, pc + 8, true, 31, sp, next);
        }
        case 0x04: taken = a == b; break;
        case 0x05: taken = a != b; break;
        case 0x06: taken = (int32_t)a <= 0; break;
        default: taken = (int32_t)a > 0; break;
    }
    return branch_end<DEFER>(ctx, pc, taken ? taken_pc : pc + 8, next);
}

bool exec_lwc2_swc2(CPUState *ctx, uint32_t pc, uint32_t w) {
    uint32_t rt = f_rt(w);
    uint32_t addr = ctx->r[f_rs(w)] + simm(w);
    psx_gte_stall(ctx);
    uint32_t v;
    if ((w >> 26) == 0x32) {
        v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, rt, v);
    } else {
        g_debug_last_store_pc = pc;
        v = gte_read_data(ctx, rt);
        psx_store_word(ctx, addr, v);
        gte_precision_store_word(addr, rt);
    }
    if (g_pgxp_active) psx_pgxp_cop2(ctx, w, v, addr);
    return false;
}

bool in_load_delay_window(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFFu;
    return phys < 0x10000u || phys - 0x1FC00000u < 0x80000u;
}

// The RAM word holding the instruction at a guest address (fetch_word).
[[gnu::always_inline]] inline uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, ram + (address & 0x1FFFFCu), 4);
    return v;
}

void ld_commit(uint32_t *regs) {
    regs[s_ld_pend_rt] = s_ld_pend_val;
    regs[0] = 0;
    s_ld_pend_armed = 0;
}

constexpr bool is_load_index(uint32_t i) { return i >= 0x20 && i <= 0x26; }
constexpr bool is_store_index(uint32_t i) { return (i >= 0x28 && i <= 0x2B) || i == 0x2E; }
// Indices that run once the word passed the screening of unsupported_reason.
constexpr bool index_runs(uint32_t i) { return !k_needs_check.v[i] || i == 0x01 || i == 0x10 || i == 0x12; }

// A load in ROM or the first 64 KiB that changed rt: the next instruction
// still sees the old value; the one after it the new.
[[gnu::always_inline]] inline void delay_tracked_load(CPUState *ctx, uint32_t rt, uint32_t old) {
    uint32_t loaded = ctx->r[rt];
    if (loaded == old) return;
    if (s_ld_pend_armed && s_ld_pend_rt != rt) ld_commit(ctx->r);
    ctx->r[rt] = old;
    s_ld_pend_armed = 1;
    s_ld_pend_rt = rt;
    s_ld_pend_val = loaded;
    s_ld_pend_age = 0;
}

// The effect of one supported instruction; LOAD_DELAY applies the load delay
// slot of BIOS code to loads; DEFER leaves delay slots to the run loop.
template <uint32_t I, bool LOAD_DELAY, bool DEFER>
[[gnu::always_inline]] inline bool exec_index(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next) {
    if constexpr (!index_runs(I)) {
        return unsupported(pc, w, "primary opcode");  // screened before: never reached
    } else {
        if constexpr (!(k_roles.v[I] & ROLE_LOAD)) {            // loads charge through their helper
            bool link = I == 0x01 && (f_rt(w) & 0x1E) == 0x10;  // BLTZAL/BGEZAL name r31
            interp_step<k_roles.v[I]>(ctx, w, link);
        }
        if constexpr (I >= 64)
            return exec_special<DEFER>(ctx, pc, w, next, I - 64);
        else if constexpr (I <= 0x07)
            return exec_branch<DEFER>(ctx, pc, w, next, I);
        else if constexpr (I <= 0x0F)
            return exec_immediate(ctx, pc, w, I);
        else if constexpr (I == 0x10)
            return exec_cop0(ctx, pc, w);
        else if constexpr (I == 0x12)
            return exec_cop2(ctx, pc, w);
        else if constexpr (is_load_index(I) && LOAD_DELAY) {
            uint32_t rt = f_rt(w);
            bool tracked = rt != 0 && in_load_delay_window(pc);
            uint32_t old = tracked ? ctx->r[rt] : 0;
            bool end = exec_load(ctx, pc, w, I);
            if (tracked) delay_tracked_load(ctx, rt, old);
            return end;
        } else if constexpr (is_load_index(I))
            return exec_load(ctx, pc, w, I);
        else if constexpr (is_store_index(I))
            return exec_store(ctx, pc, w, I);
        else
            return exec_lwc2_swc2(ctx, pc, w);
    }
}

// Executes one instruction (exec_one_fetched_inner; with LOAD_DELAY the part
// of exec_one_fetched after the pending load's turn).
template <bool LOAD_DELAY, bool DEFER = false>
[[gnu::always_inline]] inline bool exec_core(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next_pc) {
    uint32_t idx = op_index(w);
    if (k_needs_check.v[idx]) {
        if (const char *reason = unsupported_reason(w)) return unsupported(pc, w, reason);
    }
    note_executed(pc);
    *next_pc = pc + 4;
    icache_fetch(ctx, pc);
#define PSX_EXEC_CASE(i) \
    case i:              \
        return exec_index<i, LOAD_DELAY, DEFER>(ctx, pc, w, next_pc);
#define PSX_EXEC_CASE4(i) PSX_EXEC_CASE(i) PSX_EXEC_CASE(i + 1) PSX_EXEC_CASE(i + 2) PSX_EXEC_CASE(i + 3)
#define PSX_EXEC_CASE16(i) PSX_EXEC_CASE4(i) PSX_EXEC_CASE4(i + 4) PSX_EXEC_CASE4(i + 8) PSX_EXEC_CASE4(i + 12)
    // clang-format off
    switch (idx) {
        PSX_EXEC_CASE16(0) PSX_EXEC_CASE16(16) PSX_EXEC_CASE16(32) PSX_EXEC_CASE16(48)
        PSX_EXEC_CASE16(64) PSX_EXEC_CASE16(80) PSX_EXEC_CASE16(96) PSX_EXEC_CASE16(112)
    default: __builtin_unreachable();
    }
    // clang-format on
#undef PSX_EXEC_CASE16
#undef PSX_EXEC_CASE4
#undef PSX_EXEC_CASE
}

// exec_core with the load delay slot of BIOS code (exec_one_fetched).
template <bool DEFER = false>
[[gnu::always_inline]] inline bool exec_with_load_delay(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next_pc) {
    if (s_ld_pend_armed) {
        uint32_t op = w >> 26;
        if (s_ld_pend_age >= 1 || ((op == 0x22 || op == 0x26) && f_rt(w) == s_ld_pend_rt)) {
            ld_commit(ctx->r);
        } else {
            s_ld_pend_age = 1;
        }
    }
    return exec_core<true, DEFER>(ctx, pc, w, next_pc);
}

// Branches and jumps (opcodes 1 to 7), JR and JALR (SPECIAL 8 and 9): never
// run as a delay slot.
inline bool is_control_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    return op ? op < 8 : (w & 0x3Eu) == 0x08u;
}

// exec_delay_slot, also inlined into the run loop: there a copy of the
// instruction switch beside the loop's own instead of a call per branch.
[[gnu::always_inline]] inline void exec_slot_inline(CPUState *ctx, uint32_t pc) {
    uint32_t w = ram_word(pc);
    if (is_control_transfer(w)) {
        unsupported(pc, w, "control-transfer in delay slot");
        return;
    }
    uint32_t ignored;
    exec_with_load_delay(ctx, pc, w, &ignored);
    g_dirty_ram_insns_run++;
}

// The delay slot of the run loop's branch or jump at pc, then the transfer
// (exec_branch and exec_special without DEFER, from the slot on); `kind` and
// *next are what the branch left.
[[gnu::always_inline]] inline bool run_slot_then_transfer(CPUState *ctx, uint32_t pc, uint32_t kind, uint32_t *next) {
    const uint32_t target = *next;
    s_exception_raised = false;
    if (kind == AFTER_JUMP) {
        exec_slot_inline(ctx, pc + 4);
        if (!s_exception_raised) ctx->pc = target;
        return true;
    }
    const uint32_t link = s_after_link, sp = s_after_sp;
    exec_slot_inline(ctx, pc + 4);
    if (s_exception_raised) return true;
    return dirty_ram_interp_call(ctx, target, pc + 8, kind == AFTER_JAL, link, sp, next);
}

}  // namespace

bool exec_one_fetched_inner(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next_pc) {
    return exec_core<false>(ctx, pc, w, next_pc);
}

bool exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t *next_pc) {
    return exec_with_load_delay(ctx, pc, w, next_pc);
}

InterpRunStop dirty_ram_interp_run(CPUState *ctx, uint32_t *pc, uint64_t *count, const InterpRunLimits &limits) {
    uint32_t x = *pc;
    uint64_t n = *count;
    InterpRunStop stop;
    for (;;) {
        uint32_t next;
        bool block_end = exec_with_load_delay<true>(ctx, x, ram_word(x), &next);
        if (block_end && s_after_kind != AFTER_NONE) {
            const uint32_t kind = s_after_kind;
            s_after_kind = AFTER_NONE;
            block_end = run_slot_then_transfer(ctx, x, kind, &next);
        }
        if (g_unsupported_seen) {
            stop = INTERP_STOP_UNSUPPORTED;
            break;
        }
        n++;
        g_dirty_ram_insns_run++;
        if (block_end) {
            stop = INTERP_STOP_BLOCK_END;
            break;
        }
        uint32_t prev = x;
        x = next;
        if (limits.watch_entries && psx_game_text_native_ok_full(x) && interp_enter_compiled(ctx, x)) {
            stop = INTERP_STOP_HANDOFF;
            break;
        }
        if (limits.expected && x == limits.expected) {
            stop = INTERP_STOP_EXPECTED;
            break;
        }
        if (((x ^ prev) & ~0xFFFu) && !dirty_ram_is_dirty_inline(x & 0x1FFFFFFFu)) {
            stop = INTERP_STOP_CLEAN_PAGE;
            break;
        }
        if (n >= limits.max_count) {
            stop = INTERP_STOP_GUARD;
            break;
        }
    }
    *pc = x;
    *count = n;
    return stop;
}

void exec_delay_slot(CPUState *ctx, uint32_t pc) { exec_slot_inline(ctx, pc); }

uint32_t dirty_ram_ld_delay_flush(uint32_t *regs) {
    if (!s_ld_pend_armed) return 0;
    uint32_t rt = s_ld_pend_rt;
    ld_commit(regs);
    return rt;
}

void dirty_ram_ld_delay_discard() { s_ld_pend_armed = 0; }

uint32_t fetch_word(uint32_t phys) { return ram_word(phys); }

bool dirty_ram_word_looks_decodable(uint32_t w) {
    uint32_t op = w >> 26;
    switch (op) {
        case 0x00: {
            constexpr uint64_t ok = (1ull << 0x00) | (0x7ull << 0x02) | (0xFull << 0x06) | (0x3ull << 0x0C) |
                                    (0xFull << 0x10) | (0xFull << 0x18) | (0xFFull << 0x20) | (1ull << 0x2A) |
                                    (1ull << 0x2B);
            return (ok >> (w & 63)) & 1;
        }
        case 0x01: {
            uint32_t rt = f_rt(w);
            return rt == 0 || rt == 1 || rt == 16 || rt == 17;
        }
        case 0x12:
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x2E:
        case 0x30:
        case 0x32:
        case 0x38:
        case 0x3A: return true;
        default: return op >= 0x02 && op <= 0x10;
    }
}
