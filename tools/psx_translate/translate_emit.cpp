#include "tools/psx_translate/translate_emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

#include "runtime/cycles/psx_loop_shape.h"
#include "tools/psx_translate/mips_decode.h"

namespace psx_translate {

std::string emit_fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

namespace {

std::string fn_name(uint32_t entry) { return emit_fmt("func_%08X", entry); }
std::string label(uint32_t address) { return emit_fmt("L_%08X", address); }
std::string reg(uint32_t n) { return n ? emit_fmt("ctx->r[%u]", n) : "0u"; }

// How an expression names guest register n (r0 is always 0u).
using Namer = std::function<std::string(uint32_t)>;

// The value of a register-arithmetic word that cannot trap (shifts, the
// logic and compare operations, ADDU, SUBU and the immediate forms but ADDI),
// and the register it goes to (0: none); false for every other word.
bool alu_expr(uint32_t w, const Namer &name, uint32_t &dest, std::string &value) {
    const uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w), sa = sa_of(w);
    const std::string a = name(rs), b = name(rt);
    const uint32_t imm = simm_of(w), zimm = w & 0xFFFF;
    dest = rt;
    switch (op_of(w)) {
        case 0x00:
            dest = rd;
            switch (funct_of(w)) {
                case 0x00: value = emit_fmt("%s << %u", b.c_str(), sa); return true;
                case 0x02: value = emit_fmt("%s >> %u", b.c_str(), sa); return true;
                case 0x03: value = emit_fmt("(uint32_t)((int32_t)%s >> %u)", b.c_str(), sa); return true;
                case 0x04: value = b + " << (" + a + " & 31)"; return true;
                case 0x06: value = b + " >> (" + a + " & 31)"; return true;
                case 0x07: value = "(uint32_t)((int32_t)" + b + " >> (" + a + " & 31))"; return true;
                case 0x21: value = a + " + " + b; return true;
                case 0x23: value = a + " - " + b; return true;
                case 0x24: value = a + " & " + b; return true;
                case 0x25: value = a + " | " + b; return true;
                case 0x26: value = a + " ^ " + b; return true;
                case 0x27: value = "~(" + a + " | " + b + ")"; return true;
                case 0x2A: value = "(int32_t)" + a + " < (int32_t)" + b + " ? 1u : 0u"; return true;
                case 0x2B: value = a + " < " + b + " ? 1u : 0u"; return true;
                default: return false;
            }
        case 0x09: value = emit_fmt("%s + 0x%Xu", a.c_str(), imm); return true;
        case 0x0A: value = emit_fmt("(int32_t)%s < (int32_t)0x%Xu ? 1u : 0u", a.c_str(), imm); return true;
        case 0x0B: value = emit_fmt("%s < 0x%Xu ? 1u : 0u", a.c_str(), imm); return true;
        case 0x0C: value = emit_fmt("%s & 0x%Xu", a.c_str(), zimm); return true;
        case 0x0D: value = emit_fmt("%s | 0x%Xu", a.c_str(), zimm); return true;
        case 0x0E: value = emit_fmt("%s ^ 0x%Xu", a.c_str(), zimm); return true;
        case 0x0F: value = emit_fmt("0x%08Xu", zimm << 16); return true;
        default: return false;
    }
}

// The condition under which a conditional branch is taken.
std::string branch_condition(uint32_t w, const Namer &name) {
    const std::string s = name(rs_of(w)), t = name(rt_of(w));
    switch (op_of(w)) {
        case 0x01: return (rt_of(w) & 1) ? "(int32_t)" + s + " >= 0" : "(int32_t)" + s + " < 0";
        case 0x04: return s + " == " + t;
        case 0x05: return s + " != " + t;
        case 0x06: return "(int32_t)" + s + " <= 0";
        default: return "(int32_t)" + s + " > 0";
    }
}

// A polling loop of the function (runtime/cycles/psx_loop_shape.h): its path
// from the head to the back branch's delay slot, and its record's number.
struct PollLoop {
    uint32_t head = 0, back = 0;  // the head, the back branch
    uint32_t index = 0;
    PsxLoopShape shape{};
    // A loop that calls a leaf (psx_call_loop_shape_of): the path's addresses
    // in the order an iteration runs them; empty for a straight loop.
    std::vector<uint32_t> path;
    uint32_t callee = 0;
    uint32_t end() const { return back + 8; }
    bool calls() const { return !path.empty(); }
};

// Writes one function's C++ body.
class FunctionWriter {
public:
    FunctionWriter(const GuestProgram &p, const GuestFunction &f, const FunctionStyle &style)
        : p_(p), f_(f), style_(style) {}

    std::string write() {
        std::ostringstream body;
        body_ = &body;
        find_poll_loops();
        uint32_t a = f_.entry;
        while (a < f_.end) a = write_block(a);
        if (!ends_in_transfer_) write_run_off_end();
        if (uses_out_pc_) {
            line("out_pc:  // an exception or a redirect left pc where execution goes on");
            line("    t_ = ctx->pc;");
            line("    psx_tr_block_end(ctx, t_, c_);");
            line("    ctx->pc = t_;");
        }
        line("leave:");
        line("    psx_tr_commit(c_);");
        line(style_.shard ? "    overlay_flush_cycles();" : "    psx_cyc_bb_defer_end();");

        std::ostringstream out;
        out << "void " << style_.name(f_.entry) << "(CPUState *ctx) {\n";
        out << "    uint32_t t_ = 0, a_ = 0;  // branch condition or target; effective address\n";
        out << "    uint32_t c_ = 0;  // cycles charged since the last commit\n";
        // Shards count their cycles through the table (overlay/overlay_shard_ops.h).
        out << (style_.shard ? "    const int C_ = 0;\n" : "    const PsxChargeLocal C_{c_};\n");
        out << "    (void)t_;\n    (void)a_;\n    (void)C_;\n";
        if (!loops_.empty()) out << "    uint32_t v_ = 0;  // a polling loop's loaded value\n    (void)v_;\n";
        for (const PollLoop &l : loops_) {
            const PsxLoopShape &sh = l.shape;
            if (l.calls()) {
                // The function is left at every call and entered again at the
                // return: the record outlives each of its frames.
                out << emit_fmt("    static PsxSpinLoop spin_%u;  // the loop at %08X, calling %08X\n", l.index, l.head,
                                l.callee);
                out << emit_fmt("    static constexpr PsxSpinCall spin_call_%u = {0x%08Xu, 0x%08Xu};\n", l.index,
                                l.callee, call_return(l));
            } else {
                out << emit_fmt("    PsxSpinLoop spin_%u;  // the loop at %08X\n    spin_%u.seen = false;\n", l.index,
                                l.head, l.index);
            }
            out << emit_fmt("    static constexpr PsxSpinShape spin_shape_%u = {%u, %u, 0x%Xu, {%u, %u, %u, %u}};\n",
                            l.index, sh.transfers, sh.accesses, sh.stores, sh.sizes[0], sh.sizes[1], sh.sizes[2],
                            sh.sizes[3]);
        }
        if (style_.shard) out << "    (void)c_;\n";
        if (!style_.shard) out << "    g_psx_cyc_bb_defer++;\n";
        out << (style_.shard ? "    const uint32_t resume_ = psx_tr_take_resume(ctx);\n    switch (resume_) {\n"
                             : "    switch (psx_tr_take_resume(ctx)) {\n");
        for (uint32_t l : f_.labels) out << emit_fmt("    case 0x%08Xu: goto %s;\n", l & 0x1FFFFFFFu, label(l).c_str());
        if (style_.shard) {
            out << emit_fmt("    case 0u:\n    case 0x%08Xu: break;\n", f_.entry & 0x1FFFFFFFu);
            out << "    default: psx_shard_bad_entry(resume_); return;\n    }\n";
        } else {
            out << "    default: break;\n    }\n";
            out << emit_fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", f_.entry);
        }
        out << body.str();
        out << "}\n";
        return out.str();
    }

private:
    const GuestProgram &p_;
    const GuestFunction &f_;
    const FunctionStyle &style_;
    std::ostringstream *body_ = nullptr;
    bool uses_out_pc_ = false;
    bool ends_in_transfer_ = false;
    // The next instruction of the block being written, 0 when none follows:
    // a store before it may rewrite the rest of the block.
    uint32_t next_in_block_ = 0;
    // What the scoreboard is known to hold at this point of the block.
    enum class Board { unknown, after_step, settled } board_ = Board::unknown;
    // The function's polling loops, and where their accesses and back branches lie.
    std::vector<PollLoop> loops_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> loop_access_;  // pc -> loop, access number
    std::map<uint32_t, uint32_t> loop_back_;                         // back branch pc -> loop

    void line(const std::string &s) { *body_ << s << "\n"; }
    // A call loop's return address: the word after its call's delay slot.
    uint32_t call_return(const PollLoop &l) const {
        for (uint32_t a : l.path)
            if (inside(a) && psx_translate_decode(a, word(a)).flow == Flow::call) return a + 8;
        return 0;
    }
    uint32_t word(uint32_t a) const { return *p_.word(a); }
    bool is_label(uint32_t a) const { return f_.labels.count(a) != 0; }
    bool inside(uint32_t a) const { return a >= f_.entry && a < f_.end; }

    // Instructions of the block starting at a: up to the delay slot of the
    // first transfer, the next label or the function's end.
    uint32_t block_length(uint32_t a) const {
        uint32_t n = 0;
        for (uint32_t x = a; x < f_.end; x += 4) {
            if (x != a && is_label(x)) break;
            n++;
            if (is_transfer(psx_translate_decode(x, word(x)).flow)) return n + 1;
        }
        return n;
    }

    bool jumps_to(uint32_t target) const {
        return inside(target) && (is_label(target) || (target == f_.entry && f_.entry_is_target));
    }

    // Polling loops (runtime/cycles/psx_loop_shape.h): a branch back to a label
    // whose path from there is a loop's shape gets a record the runtime runs
    // the loop ahead with. Loops do not overlap.
    void find_poll_loops() {
        if (style_.shard) return;
        uint32_t taken_until = 0;
        for (uint32_t x = f_.entry; x + 4 < f_.end; x += 4) {
            const uint32_t w = word(x);
            const Decoded d = psx_translate_decode(x, w);
            if (d.flow != Flow::branch || d.target > x || d.target < taken_until || !jumps_to(d.target)) continue;
            const uint32_t n = (x + 8 - d.target) / 4;
            if (n > kPsxLoopMaxWords) continue;
            uint32_t words[kPsxLoopMaxWords];
            for (uint32_t i = 0; i < n; i++) words[i] = word(d.target + 4 * i);
            PollLoop l;
            l.head = d.target;
            l.back = x;
            l.index = (uint32_t)loops_.size();
            if (psx_loop_shape_of(words, n, l.shape)) {
                uint32_t j = 0;
                for (uint32_t i = 0; i < n; i++) {
                    uint32_t size = 0;
                    bool store = false;
                    if (psx_loop_is_access(words[i], size, store)) loop_access_[l.head + 4 * i] = {l.index, j++};
                }
            } else if (!find_call_path(l)) {
                continue;
            }
            loop_back_[x] = l.index;
            loops_.push_back(l);
            taken_until = l.end();
        }
    }

    // A call loop's path from a, on the loop's words and its leaf's: the
    // fall-through of a branch first, then its forward target inside the
    // loop; true (the path, shape and callee in l) at the first path whose
    // shape is a call loop's.
    bool walk_call_path(PollLoop &l, uint32_t a, bool called, std::vector<uint32_t> &at) {
        for (; at.size() < kPsxLoopMaxWords; a += 4) {
            if (a < l.head || a > l.back || !inside(a)) return false;
            const Decoded d = psx_translate_decode(a, word(a));
            at.push_back(a);
            if (!is_transfer(d.flow)) continue;
            at.push_back(a + 4);
            if (a == l.back) return call_path_fits(l, at);
            if (d.flow == Flow::branch) {
                const size_t keep = at.size();
                if (walk_call_path(l, a + 8, called, at)) return true;
                at.resize(keep);
                return d.target > a + 8 && d.target <= l.back && walk_call_path(l, d.target, called, at);
            }
            if (d.flow != Flow::call || called || !add_leaf(d.target, at)) return false;
            called = true;
            a += 4;  // on at the return address
        }
        return false;
    }

    // The leaf's words from its entry to its first transfer's delay slot.
    bool add_leaf(uint32_t entry, std::vector<uint32_t> &at) const {
        const GuestFunction *leaf = p_.function_entered_at(entry);
        if (!leaf || leaf == &f_) return false;
        for (uint32_t x = entry; x + 4 < leaf->end && at.size() + 2 <= kPsxLoopMaxWords; x += 4) {
            const std::optional<uint32_t> w = p_.word(x);
            if (!w) return false;
            at.push_back(x);
            if (is_transfer(psx_translate_decode(x, *w).flow)) {
                at.push_back(x + 4);
                return p_.word(x + 4).has_value();
            }
        }
        return false;
    }

    bool call_path_fits(PollLoop &l, const std::vector<uint32_t> &at) const {
        uint32_t words[kPsxLoopMaxWords];
        for (size_t i = 0; i < at.size(); i++) words[i] = *p_.word(at[i]);
        if (!psx_call_loop_shape_of(at.data(), words, (uint32_t)at.size(), l.shape)) return false;
        // Each label the path runs into without a transfer ends a block too.
        for (size_t i = 1; i < at.size(); i++) {
            const GuestFunction *fn = p_.function_at(at[i]);
            const bool fall_in =
                at[i] == at[i - 1] + 4 && (i < 2 || !is_transfer(psx_translate_decode(at[i - 2], words[i - 2]).flow));
            if (fn && fn->labels.count(at[i]) && fall_in) l.shape.transfers++;
            if (psx_translate_decode(at[i - 1], words[i - 1]).flow == Flow::call) l.callee = at[i + 1];
        }
        l.path = at;
        return true;
    }

    bool find_call_path(PollLoop &l) {
        std::vector<uint32_t> at;
        if (!walk_call_path(l, l.head, false, at)) return false;
        uint32_t j = 0;
        for (size_t i = 0; i < l.path.size(); i++) {
            uint32_t size = 0;
            bool store = false;
            if (inside(l.path[i]) && psx_loop_is_access(word(l.path[i]), size, store))
                loop_access_[l.path[i]] = {l.index, j++};
        }
        return true;
    }

    // Every fetch of the loop's path hits the cache, as an expression.
    std::string loop_fetches(const PollLoop &l) const {
        std::string e = emit_fmt("psx_tr_fetch_hits(0x%08Xu)", l.head);
        if (l.calls()) {
            for (size_t i = 1; i < l.path.size(); i++)
                if ((l.path[i] & 15) == 0 || l.path[i] != l.path[i - 1] + 4)
                    e += emit_fmt(" && psx_tr_fetch_hits(0x%08Xu)", l.path[i]);
            return e;
        }
        for (uint32_t x = l.head + 4; x < l.end(); x += 4)
            if ((x & 15) == 0) e += emit_fmt(" && psx_tr_fetch_hits(0x%08Xu)", x);
        return e;
    }

    // The access at pc records itself for its loop's run-ahead: its address,
    // value and the count after it.
    void note_loop_access(uint32_t pc, const std::string &value) {
        const auto it = loop_access_.find(pc);
        if (it == loop_access_.end()) return;
        line(emit_fmt("    spin_%u.access[%u] = {a_, %s, psx_cycle_count};", it->second.first, it->second.second,
                      value.c_str()));
    }
    bool loop_access(uint32_t pc) const { return loop_access_.count(pc) != 0; }

    // The back edge of a polling loop: the runtime may run iterations ahead;
    // the counter slice (its words on copies of the registers it computes)
    // then advances the counters by as many iterations, stopping before the
    // first that would leave the loop.
    void write_loop_back_edge(const PollLoop &l) {
        const PsxLoopShape &sh = l.shape;
        if (l.calls()) {  // no counters: every iteration alike
            line(
                emit_fmt("        if (const uint64_t n_ = psx_tr_call_loop_back_edge(ctx, spin_%u, spin_shape_%u, "
                         "spin_call_%u, %s))",
                         l.index, l.index, l.index, loop_fetches(l).c_str()));
            line(emit_fmt("            psx_spin_loop_run_ahead(ctx, spin_%u, spin_shape_%u, n_, &spin_call_%u);",
                          l.index, l.index, l.index));
            return;
        }
        const std::string back_edge = emit_fmt("psx_tr_spin_back_edge(ctx, spin_%u, spin_shape_%u, %s)", l.index,
                                               l.index, loop_fetches(l).c_str());
        const std::string run = emit_fmt("psx_spin_loop_run_ahead(ctx, spin_%u, spin_shape_%u, ", l.index, l.index);
        if (!sh.slice_regs) {
            line("        if (const uint64_t n_ = " + back_edge + ") " + run + "n_);");
            return;
        }
        std::string declare, from_ctx, copies, keep, put;
        for (uint32_t r = 1; r < 32; r++) {
            if (!(sh.slice_regs & (1u << r))) continue;
            declare += emit_fmt("%sq%u_ = ctx->r[%u]", declare.empty() ? "" : ", ", r, r);
            from_ctx += emit_fmt(" q%u_ = ctx->r[%u];", r, r);
            copies += emit_fmt("%sp%u_ = q%u_", copies.empty() ? "" : ", ", r, r);
            keep += emit_fmt(" q%u_ = p%u_;", r, r);
            if (sh.carried & (1u << r)) put += emit_fmt(" ctx->r[%u] = q%u_;", r, r);
        }
        const Namer in_slice = [&sh](uint32_t r) {
            return r && (sh.slice_regs & (1u << r)) ? emit_fmt("p%u_", r) : reg(r);
        };
        line("        if (const uint64_t n_ = " + back_edge + ") {");
        line("            uint32_t " + declare + ";");
        line("            // The iterations the counters let run: each on copies, kept unless it leaves.");
        line("            const auto counted_ = [&](uint64_t most) {");
        line("                uint64_t k = 0;");
        line("                for (; k < most; k++) {");
        line("                    uint32_t " + copies + ";");
        std::string leave;  // a branch's leaving, tested after its delay slot
        for (uint32_t i = 0; i < sh.words; i++) {
            const uint32_t x = l.head + 4 * i, w = word(x);
            uint32_t dest;
            std::string value;
            if ((sh.slice >> i) & 1) {
                if (!alu_expr(w, in_slice, dest, value)) {
                    leave = emit_fmt("leave%u_", i);
                    line(emit_fmt("                    const bool %s = %s(%s);", leave.c_str(), x == l.back ? "!" : "",
                                  branch_condition(w, in_slice).c_str()));
                    continue;
                }
                if (dest) line(emit_fmt("                    p%u_ = %s;", dest, value.c_str()));
            }
            if (!leave.empty()) {
                line("                    if (" + leave + ") return k;");
                leave.clear();
            }
        }
        line("                   " + keep);
        line("                }");
        line("                return k;");
        line("            };");
        line("            const uint64_t want_ = counted_(n_), ran_ = " + run + "want_);");
        line("            if (ran_ != want_) {  // a device answered otherwise: count again from the start");
        line("               " + from_ctx);
        line("                counted_(ran_);");
        line("            }");
        if (!put.empty()) line("           " + put);
        line("        }");
    }

    // Control goes to target after the block end.
    void go(uint32_t target, const char *indent) {
        if (jumps_to(target)) {
            line(emit_fmt("%sgoto %s;", indent, label(target).c_str()));
        } else {
            line(emit_fmt("%sctx->pc = 0x%08Xu;", indent, target));
            line(emit_fmt("%sgoto leave;", indent));
        }
    }

    uint32_t write_block(uint32_t a) {
        uint32_t n = block_length(a);
        if (a != f_.entry || f_.entry_is_target) {
            line(label(a) + ":");
            // A store into this function's own bytes since the last block:
            // the dispatcher takes the patched code from here.
            if (style_.leave_on_text_patch) line(emit_fmt("    if (psx_tr_text_patched(ctx, 0x%08Xu)) goto leave;", a));
        }
        line(emit_fmt("    // block %08X, %u instructions", a, n));
        board_ = Board::unknown;  // entered from elsewhere
        line(emit_fmt("    if (psx_tr_slice_block(ctx, 0x%08Xu, %u, c_)) goto leave;", a, n));
        line(emit_fmt("    psx_tr_icache(ctx, 0x%08Xu, c_);", a));
        ends_in_transfer_ = false;
        uint32_t x = a;
        for (uint32_t i = 0; i < n; i++, x += 4) {
            if (x != a && (x & 15) == 0) line(emit_fmt("    psx_tr_icache(ctx, 0x%08Xu, c_);", x));
            next_in_block_ = i + 1 < n ? x + 4 : 0;
            Decoded d = psx_translate_decode(x, word(x));
            if (is_transfer(d.flow)) {
                write_transfer(x, d);
                return x + 8;
            }
            write_plain(x, word(x));
        }
        return x;
    }

    void write_step(uint32_t w) {
        if (psx_translate_is_gpr_load(w)) {
            board_ = Board::unknown;  // the load leaves its register pending
            return;
        }
        static const char *const step[] = {"psx_cyc_step", "psx_tr_step_unloaded", "psx_tr_step_settled"};
        line(emit_fmt("    %s(ctx, 0x%Xu, C_);", step[(int)board_], psx_translate_step_mask(w)));
        board_ = board_ == Board::unknown ? Board::after_step : Board::settled;
    }

    // The cycles counted so far go to the contract before a call out of line.
    // The call may change anything, the scoreboard too.
    void commit() {
        line("    psx_tr_commit(c_);");
        board_ = Board::unknown;
    }

    void write_delay_slot(uint32_t pc) {
        uint32_t slot = pc + 4;
        next_in_block_ = 0;  // the next block's start tests the text
        if ((slot & 15) == 0) line(emit_fmt("    psx_tr_icache(ctx, 0x%08Xu, c_);", slot));
        write_plain(slot, word(slot));
    }

    std::string condition(uint32_t w) { return branch_condition(w, reg); }

    void write_transfer(uint32_t pc, const Decoded &d) {
        uint32_t w = word(pc);
        line(emit_fmt("    // %08X: %08X", pc, w));
        write_step(w);
        ends_in_transfer_ = d.flow != Flow::branch && d.flow != Flow::branch_link;
        switch (d.flow) {
            case Flow::branch:
            case Flow::branch_link:
                line("    t_ = " + condition(w) + ";");
                if (d.flow == Flow::branch_link) line(emit_fmt("    ctx->r[31] = 0x%08Xu;", pc + 8));
                write_delay_slot(pc);
                line("    if (t_) {");
                line(emit_fmt("        psx_tr_block_end(ctx, 0x%08Xu, c_);", d.target));
                if (const auto back = loop_back_.find(pc); back != loop_back_.end())
                    write_loop_back_edge(loops_[back->second]);
                go(d.target, "        ");
                line("    }");
                line(emit_fmt("    psx_tr_block_end(ctx, 0x%08Xu, c_);", pc + 8));
                if (!inside(pc + 8)) {
                    ends_in_transfer_ = true;
                    go(pc + 8, "    ");
                }
                return;
            case Flow::jump:
                write_delay_slot(pc);
                line(emit_fmt("    psx_tr_block_end(ctx, 0x%08Xu, c_);", d.target));
                go(d.target, "    ");
                return;
            case Flow::call:
                line(emit_fmt("    ctx->r[31] = 0x%08Xu;", pc + 8));
                write_delay_slot(pc);
                line(emit_fmt("    psx_tr_block_end(ctx, 0x%08Xu, c_);", d.target));
                line(emit_fmt("    ctx->pc = 0x%08Xu;", d.target));
                line("    goto leave;");
                return;
            case Flow::jump_reg:
            case Flow::call_reg: {
                uses_out_pc_ = true;
                line("    t_ = " + reg(rs_of(w)) + ";");
                line(
                    emit_fmt("    if (t_ & 3) {\n        psx_tr_address_error(ctx, 0x%08Xu, t_, 4);\n        goto "
                             "out_pc;\n    }",
                             pc));
                if (d.flow == Flow::call_reg) {
                    uint32_t link = rd_of(w) ? rd_of(w) : 31;
                    line(emit_fmt("    ctx->r[%u] = 0x%08Xu;", link, pc + 8));
                }
                write_delay_slot(pc);
                line("    psx_tr_block_end(ctx, t_, c_);");
                line("    ctx->pc = t_;");
                line("    goto leave;");
                return;
            }
            case Flow::none: return;
        }
    }

    void set(uint32_t n, const std::string &value) {
        if (n) line(emit_fmt("    ctx->r[%u] = %s;", n, value.c_str()));
    }

    void address_check(uint32_t pc, uint32_t align_mask, uint32_t code) {
        uses_out_pc_ = true;
        line(emit_fmt(
            "    if (a_ & %u) {\n        psx_tr_address_error(ctx, 0x%08Xu, a_, %u);\n        goto out_pc;\n    }",
            align_mask, pc, code));
    }

    void write_special(uint32_t pc, uint32_t w) {
        uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
        std::string a = reg(rs), b = reg(rt), value;
        uint32_t dest;
        if (alu_expr(w, reg, dest, value)) return set(dest, value);
        switch (funct_of(w)) {
            case 0x0C:
                uses_out_pc_ = true;
                commit();
                line(emit_fmt("    ctx->pc = 0x%08Xu;", pc));
                line(emit_fmt("    if (psx_syscall(ctx, 0x%05Xu)) goto out_pc;", w >> 6));
                line("    ctx->pc = 0;");
                break;
            case 0x0D:
                commit();
                line(emit_fmt("    psx_break(ctx, 0x%05Xu, 0x%08Xu);", w >> 6, pc));
                break;
            case 0x10:
                commit();
                line("    psx_muldiv_stall(ctx);");
                set(rd, "ctx->hi");
                break;
            case 0x12:
                commit();
                line("    psx_muldiv_stall(ctx);");
                set(rd, "ctx->lo");
                break;
            case 0x11: line("    ctx->hi = " + a + ";"); break;
            case 0x13: line("    ctx->lo = " + a + ";"); break;
            case 0x18:
                commit();
                line("    psx_tr_mult(ctx, " + a + ", " + b + ");");
                break;
            case 0x19:
                commit();
                line("    psx_tr_multu(ctx, " + a + ", " + b + ");");
                break;
            case 0x1A:
                commit();
                line("    psx_tr_div(ctx, " + a + ", " + b + ");");
                break;
            case 0x1B:
                commit();
                line("    psx_tr_divu(ctx, " + a + ", " + b + ");");
                break;
            case 0x20: write_trapping(pc, rd, "psx_tr_add", a, b); break;
            case 0x22: write_trapping(pc, rd, "psx_tr_sub", a, b); break;
            default: break;  // refused by the analysis
        }
    }

    // ADD, ADDI and SUB: an overflowing result ends the run with the
    // instruction's address (the interpreter wraps instead), also into r0.
    void write_trapping(uint32_t pc, uint32_t rd, const char *op, const std::string &a, const std::string &b) {
        const std::string call = emit_fmt("%s(ctx, 0x%08Xu, %s, %s)", op, pc, a.c_str(), b.c_str());
        commit();  // an overflow leaves the run
        if (rd) {
            set(rd, call);
        } else {
            line("    (void)" + call + ";");
        }
    }

    void write_load(uint32_t pc, uint32_t w) {
        uint32_t rt = rt_of(w), rs = rs_of(w);
        uint32_t mask = 1u << rs;
        line(emit_fmt("    a_ = %s + 0x%Xu;", reg(rs).c_str(), simm_of(w)));
        std::string call;
        switch (op_of(w)) {
            case 0x20:
                commit();
                call = emit_fmt("(uint32_t)(int32_t)(int8_t)psx_cyc_load_byte(ctx, a_, %u, 0x%Xu)", rt, mask);
                break;
            case 0x24:
                commit();
                call = emit_fmt("psx_cyc_load_byte(ctx, a_, %u, 0x%Xu) & 0xFFu", rt, mask);
                break;
            case 0x21:
                address_check(pc, 1, 4);
                call = emit_fmt("(uint32_t)(int32_t)(int16_t)psx_cyc_load_half(ctx, a_, %u, 0x%Xu, C_)", rt, mask);
                break;
            case 0x25:
                address_check(pc, 1, 4);
                call = emit_fmt("(uint32_t)psx_cyc_load_half(ctx, a_, %u, 0x%Xu, C_)", rt, mask);
                break;
            case 0x23:
                address_check(pc, 3, 4);
                call = emit_fmt("psx_cyc_load_word(ctx, a_, %u, 0x%Xu, C_)", rt, mask);
                break;
            case 0x22: call = emit_fmt("psx_lwl(ctx, a_, %s, %u, 0x%Xu, C_)", reg(rt).c_str(), rt, mask); break;
            default: call = emit_fmt("psx_lwr(ctx, a_, %s, %u, 0x%Xu, C_)", reg(rt).c_str(), rt, mask); break;
        }
        if (loop_access(pc)) {
            line("    v_ = " + call + ";");
            if (rt) line(emit_fmt("    ctx->r[%u] = v_;", rt));
            note_loop_access(pc, "v_");
        } else if (rt) {
            line(emit_fmt("    ctx->r[%u] = %s;", rt, call.c_str()));
        } else {
            line("    (void)(" + call + ");");  // the load still runs: its timing and any I/O read
        }
    }

    // Debuggers name the last store's instruction; shards keep no such global.
    void store_pc(uint32_t pc) {
        if (!style_.shard) line(emit_fmt("    g_debug_last_store_pc = 0x%08Xu;", pc));
    }

    // Stores to plain RAM take the bus's inline path; shards call through the CPU.
    std::string store_call(const char *width) const {
        return style_.shard ? std::string("ctx->write_") + width + "(" : std::string("psx_store_") + width + "(ctx, ";
    }

    // A store that may rewrite the rest of its block in watched game text.
    bool store_may_patch_ahead() const { return style_.leave_on_text_patch && next_in_block_; }

    // A store of size bytes of the value v: where it may rewrite the rest of
    // its block, the store leaves at the next instruction once it has.
    void write_sized_store(const char *width, uint32_t size, const std::string &v) {
        if (store_may_patch_ahead()) {
            line(emit_fmt("    if (psx_tr_store_patching<%u>(ctx, a_, %s, 0x%08Xu)) goto leave;", size, v.c_str(),
                          next_in_block_));
        } else {
            line("    " + store_call(width) + "a_, " + v + ");");
        }
    }

    // After a store through the CPU's callbacks (unaligned halves, SWC2).
    void leave_if_patched_ahead() {
        if (store_may_patch_ahead())
            line(emit_fmt("    if (psx_tr_text_patched(ctx, 0x%08Xu)) goto leave;", next_in_block_));
    }

    void write_store(uint32_t pc, uint32_t w) {
        std::string v = reg(rt_of(w));
        commit();
        line(emit_fmt("    a_ = %s + 0x%Xu;", reg(rs_of(w)).c_str(), simm_of(w)));
        switch (op_of(w)) {
            case 0x28:
                store_pc(pc);
                write_sized_store("byte", 1, v + " & 0xFFu");
                break;
            case 0x29:
                address_check(pc, 1, 5);
                store_pc(pc);
                write_sized_store("half", 2, v + " & 0xFFFFu");
                break;
            case 0x2B:
                address_check(pc, 3, 5);
                store_pc(pc);
                write_sized_store("word", 4, v);
                break;
            case 0x2A:
                store_pc(pc);
                line("    psx_swl(ctx, a_, " + v + ");");
                leave_if_patched_ahead();
                break;
            default:
                store_pc(pc);
                line("    psx_swr(ctx, a_, " + v + ");");
                leave_if_patched_ahead();
                break;
        }
        note_loop_access(pc, v);
    }

    void write_cop0(uint32_t pc, uint32_t w) {
        uint32_t rt = rt_of(w), rd = rd_of(w);
        switch (rs_of(w)) {
            case 0:
            case 2:
                line(emit_fmt("    psx_tr_mfc0(ctx, %u, %u);", rt, rd));
                board_ = Board::unknown;  // its register arrives like a load's
                break;
            case 4:
            case 6:
                uses_out_pc_ = true;
                commit();
                line(emit_fmt("    if (psx_tr_mtc0(ctx, 0x%08Xu, %u, %s)) goto out_pc;", pc, rd, reg(rt).c_str()));
                break;
            default:
                commit();
                line("    psx_tr_rfe(ctx);");
                break;
        }
    }

    // COP2: the stall, the register read through the contract, then the GTE.
    void write_cop2(uint32_t pc, uint32_t w) {
        uint32_t rt = rt_of(w), rd = rd_of(w);
        commit();
        if (w & (1u << 25)) {
            line(emit_fmt("    gte_execute_at(ctx, 0x%07Xu, 0x%08Xu);", w & 0x1FFFFFFu, pc));
            return;
        }
        switch (rs_of(w)) {
            case 0:
            case 2: {
                const char *read = rs_of(w) == 0 ? "gte_read_data" : "gte_read_ctrl";
                line(emit_fmt("    psx_gte_read(ctx, %u);", rt));
                if (rt) {
                    line(emit_fmt("    ctx->r[%u] = %s(ctx, %u);", rt, read, rd));
                } else {
                    line(emit_fmt("    (void)%s(ctx, %u);", read, rd));
                }
                break;
            }
            case 4:
                line("    psx_gte_stall(ctx);");
                line(emit_fmt("    gte_write_data(ctx, %u, %s);", rd, reg(rt).c_str()));
                break;
            default:
                line("    psx_gte_stall(ctx);");
                line(emit_fmt("    gte_write_ctrl(ctx, %u, %s);", rd, reg(rt).c_str()));
                break;
        }
    }

    void write_plain(uint32_t pc, uint32_t w) {
        line(emit_fmt("    // %08X: %08X", pc, w));
        write_step(w);
        uint32_t op = op_of(w), rs = rs_of(w), rt = rt_of(w);
        std::string a = reg(rs), value;
        uint32_t imm = simm_of(w), dest;
        if (op != 0x00 && alu_expr(w, reg, dest, value)) return set(dest, value);
        switch (op) {
            case 0x00: write_special(pc, w); break;
            case 0x08: write_trapping(pc, rt, "psx_tr_add", a, emit_fmt("0x%Xu", imm)); break;
            case 0x10: write_cop0(pc, w); break;
            case 0x12: write_cop2(pc, w); break;
            case 0x32:
                commit();
                line(emit_fmt("    a_ = %s + 0x%Xu;", a.c_str(), imm));
                line(emit_fmt("    psx_tr_lwc2(ctx, a_, %u);", rt));
                break;
            case 0x3A:
                commit();
                line(emit_fmt("    a_ = %s + 0x%Xu;", a.c_str(), imm));
                line(emit_fmt("    psx_tr_swc2(ctx, 0x%08Xu, a_, %u);", pc, rt));
                leave_if_patched_ahead();
                break;
            default:
                if (op >= 0x20 && op <= 0x26)
                    write_load(pc, w);
                else
                    write_store(pc, w);
                break;
        }
    }

    // Running off the end into the next function's entry: no block end.
    void write_run_off_end() {
        uint32_t next = f_.end;
        line("    // runs off its end");
        commit();
        const GuestFunction *callee = style_.call_next_on_run_off ? p_.function_entered_at(next) : nullptr;
        if (callee) {
            line(emit_fmt("    if (psx_game_text_native_ok(0x%08Xu)) {", next));
            if (style_.leave_on_text_patch) {
                line(emit_fmt("        static const uint32_t next_text[2] = {0x%08Xu, 0x%Xu};", callee->entry,
                              callee->end - callee->entry));
                line("        psx_tr_running_text(next_text);");
            }
            line(emit_fmt("        %s(ctx);", style_.name(next).c_str()));
            line("    } else {");
            line(emit_fmt("        ctx->pc = 0x%08Xu;", next));
            line("    }");
        } else {
            line(emit_fmt("    ctx->pc = 0x%08Xu;", next));
        }
        line("    goto leave;");
    }
};

bool write_file(const std::string &path, const std::string &text, std::string &error) {
    // Unchanged files keep their time stamps, so a rebuild compiles only what changed.
    std::string old;
    if (psx_file_read_whole(path, text.size(), old) && old == text) return true;
    // Whole or not at all: a failed write keeps the old file, which still builds.
    return psx_write_file_atomic(path, text, &error);
}

std::string open_ns(const EmitOptions &o) { return o.name_space.empty() ? "" : "namespace " + o.name_space + " {\n\n"; }
std::string close_ns(const EmitOptions &o) {
    return o.name_space.empty() ? "" : "\n}  // namespace " + o.name_space + "\n";
}

const char *kBanner = "// Generated by psx-translate from a guest program: do not edit.\n";

std::string header_text(const GuestProgram &p, const EmitOptions &o) {
    std::ostringstream s;
    s << kBanner << "#pragma once\n#include \"runtime/cpu_state.h\"\n\n" << open_ns(o);
    for (const GuestFunction &f : p.functions) s << "void " << fn_name(f.entry) << "(CPUState *ctx);\n";
    s << "void psx_translated_install();\n";
    s << close_ns(o);
    return s.str();
}

std::string unit_text(const GuestProgram &p, const EmitOptions &o, size_t first, size_t last) {
    std::ostringstream s;
    s << kBanner << "#include \"runtime/psx_translated_ops.h\"\n#include \"functions.h\"\n\n";
    s << "#pragma GCC diagnostic ignored \"-Wunused-label\"\n";
    s << "#pragma GCC diagnostic ignored \"-Wtype-limits\"\n\n";
    s << open_ns(o);
    for (size_t i = first; i < last; i++) s << psx_translate_function_source(p, p.functions[i]) << "\n";
    s << close_ns(o);
    return s.str();
}

std::string table_text(const GuestProgram &p, const EmitOptions &o) {
    struct Row {
        uint32_t key, resume, range;
        uint32_t fn;
    };
    std::vector<Row> rows;
    for (uint32_t i = 0; i < p.functions.size(); i++) {
        const GuestFunction &f = p.functions[i];
        rows.push_back({f.entry, 0, i, f.entry});
        for (uint32_t l : f.labels) rows.push_back({l, l, i, f.entry});
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row &x, const Row &y) { return (x.key & 0x1FFFFFFFu) < (y.key & 0x1FFFFFFFu); });
    std::ostringstream s;
    s << kBanner << "#include \"runtime/psx_dispatch_tables.h\"\n#include \"functions.h\"\n\n" << open_ns(o);
    s << "namespace {\n\n";
    s << "// One code range per function: the bytes it was translated from.\n";
    s << "const PsxCodeRange k_psx_game_code_ranges[] = {\n";
    for (const GuestFunction &f : p.functions) s << emit_fmt("    {0x%08Xu, 0x%Xu},\n", f.entry, f.end - f.entry);
    s << "};\n\n";
    s << "// Entry rows (resume 0) and resume rows, sorted by key AND 0x1FFFFFFF.\n";
    s << "const PsxGameDispatchRow k_psx_game_dispatch[] = {\n";
    for (const Row &r : rows)
        s << emit_fmt("    {0x%08Xu, 0x%08Xu, %u, 1, %s},\n", r.key, r.resume, r.range, fn_name(r.fn).c_str());
    s << "};\n\n}  // namespace\n\n";
    s << "void psx_translated_install() {\n";
    s << "    psx_dispatch_set_game_table(k_psx_game_dispatch, sizeof k_psx_game_dispatch / sizeof "
         "k_psx_game_dispatch[0],\n";
    s << "                                k_psx_game_code_ranges,\n";
    s << "                                sizeof k_psx_game_code_ranges / sizeof k_psx_game_code_ranges[0]);\n";
    s << "}\n\n";
    s << "namespace {\n\n// Marks that this code follows the resume convention";
    s << (o.name_space.empty() ? " and hands the table over before main runs.\n" : ".\n");
    s << "struct ContractMark {\n    ContractMark() {\n        psx_cps_mark_game_ctor();\n";
    if (o.name_space.empty()) s << "        psx_translated_install();\n";
    s << "    }\n} s_contract_mark;\n\n}  // namespace\n";
    s << close_ns(o);
    return s.str();
}

// A generated folder usable as PSX_GENERATED_DIR: these units, the table and
// the built-in BIOS backend of the stand-in (no BIOS is translated yet).
const char *kCmakeText =
    "# Generated by psx-translate: translated game functions and their dispatch table.\n"
    "file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
    "add_library(psx_generated OBJECT ${srcs} ${CMAKE_SOURCE_DIR}/generated/standin/openbios_standin.cpp)\n"
    "target_include_directories(psx_generated PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})\n";

}  // namespace

bool psx_translate_write_file(const std::string &path, const std::string &text, std::string &error) {
    return write_file(path, text, error);
}

std::string FunctionStyle::name(uint32_t entry) const {
    return emit_fmt("%s%08X", prefix.c_str(), name_address ? name_address(entry) : entry);
}

std::string psx_translate_function_source(const GuestProgram &program, const GuestFunction &function,
                                          const FunctionStyle &style) {
    return FunctionWriter(program, function, style).write();
}

bool psx_translate_emit(const GuestProgram &p, const EmitOptions &o, std::string &error) {
    const std::string dir = o.out_dir + "/";
    if (!write_file(dir + "functions.h", header_text(p, o), error)) return false;
    uint32_t units = std::max(1u, o.units);
    size_t n = p.functions.size();
    for (uint32_t u = 0; u < units; u++) {
        size_t first = n * u / units, last = n * (u + 1) / units;
        if (!write_file(dir + emit_fmt("unit_%u.cpp", u), unit_text(p, o, first, last), error)) return false;
    }
    if (!write_file(dir + "table.cpp", table_text(p, o), error)) return false;
    return o.name_space.empty() ? write_file(dir + "CMakeLists.txt", kCmakeText, error) : true;
}

}  // namespace psx_translate
