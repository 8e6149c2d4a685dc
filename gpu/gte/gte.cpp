// GTE entry points on CPUState: the guest's COP2 commands and register moves.
#include "gpu/gte/gte.h"

#include <cstdio>

#include "diagnostics/debug_hooks.h"
#include "gpu/gte/gte_precision.h"
#include "gpu/pgxp/pgxp.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_unit_timing.h"

void gte_execute(CPUState *ctx, uint32_t command) { gte_execute_at(ctx, command, ctx->pc); }

void gte_execute_at(CPUState *ctx, uint32_t command, uint32_t pc) {
    PSXTovrel::GTE::s_gte_caller_ra = ctx->r[31];
    if (!gte_regs_execute(ctx->gte_data, ctx->gte_ctrl, command)) {
        // A word the GTE cannot run means the guest went astray; say where.
        char msg[128];
        snprintf(msg, sizeof msg, "GTE: unknown command opcode 0x%02X (command word 0x%07X) at pc 0x%08X",
                 command & 0x3F, command & 0x1FFFFFF, pc);
        psx_fatal_halt(msg);
    }
    psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

uint32_t gte_read_data(CPUState *ctx, uint32_t n) { return gte_regs_read_data(ctx->gte_data, n); }

uint32_t gte_read_ctrl(CPUState *ctx, uint32_t n) { return gte_regs_read_ctrl(ctx->gte_ctrl, n); }

void gte_write_data(CPUState *ctx, uint32_t n, uint32_t value) {
    gte_regs_write_data(ctx->gte_data, ctx->gte_ctrl, n, value);
    // Precise shadows of the screen registers no longer describe them.
    switch (n & 0xFF) {
        case 12:
        case 13: pgxp_gte_reg_written(n & 0xFF, value); break;
        case 14:
        case 15:
            pgxp_gte_reg_written(14, value);
            pgxp_gte_reg_written(15, value);
            break;
        default: break;
    }
}

void gte_write_ctrl(CPUState *ctx, uint32_t n, uint32_t value) {
    gte_regs_write_ctrl(ctx->gte_data, ctx->gte_ctrl, n, value);
}

void gte_cpu_canonicalize_backing(CPUState *ctx) { gte_regs_canonicalize(ctx->gte_data, ctx->gte_ctrl); }

void gte_canonicalize_cpu_state(CPUState *ctx) {
    gte_cpu_canonicalize_backing(ctx);
    gte_precision_timeline_invalidate();
}
