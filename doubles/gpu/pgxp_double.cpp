/*
 * Keeps the latest pushed vertex and a push count, and lists the numbers of written GTE registers
 * without their values. The CPU-side hooks are empty, and the active flag starts at 0.
 */
#include "doubles/gpu/pgxp_double.h"

#include "gpu/pgxp.h"

PgxpDouble g_pgxp_double;

void pgxp_double_reset() { g_pgxp_double = PgxpDouble{}; }

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint16_t z, uint32_t word) {
    ++g_pgxp_double.push_count;
    g_pgxp_double.last_push = {x, y, z, word};
}

void pgxp_gte_reg_written(uint32_t n, uint32_t value) { g_pgxp_double.written_regs.push_back(n); }

int g_pgxp_active = 0;
void psx_pgxp_load(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(CPUState *, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(CPUState *, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(CPUState *, uint32_t, uint32_t, uint32_t) {}
