#pragma once
// GTE (coprocessor 2): fixed-point vector unit for projection, lighting and
// depth cueing. Its registers are the gte_data/gte_ctrl words of CPUState;
// nothing else holds a copy between commands. Emulation thread only.
#include <cstdint>

#include "gpu/gte/gte_state.h"

struct CPUState;

// Runs one COP2 command (the instruction's low 25 bits) and charges its
// latency. An opcode the GTE does not have stops the process, naming ctx->pc
// (callers that only hold a CPUState, such as compiled overlays).
void gte_execute(CPUState *ctx, uint32_t command);
// The same, naming the COP2 instruction's own guest address in that message.
// The interpreter and translated code use this entry: in translated code
// ctx->pc holds a resume or next address (often 0), never the instruction's.
void gte_execute_at(CPUState *ctx, uint32_t command, uint32_t pc);
// MFC2/SWC2 and CFC2 reads; n modulo 256, n >= 32 reads 0.
uint32_t gte_read_data(CPUState *ctx, uint32_t n);
uint32_t gte_read_ctrl(CPUState *ctx, uint32_t n);
// MTC2/LWC2 and CTC2 writes; n modulo 256, n >= 32 is ignored.
void gte_write_data(CPUState *ctx, uint32_t n, uint32_t value);
void gte_write_ctrl(CPUState *ctx, uint32_t n, uint32_t value);
// Re-establishes the canonical register forms (FLAG untouched).
void gte_cpu_canonicalize_backing(CPUState *ctx);
// After a machine state is loaded: canonical forms and a fresh precision timeline.
void gte_canonicalize_cpu_state(CPUState *ctx);

// The same commands on the raw register words; false for an unknown opcode
// (nothing changed then). Charges no latency.
bool gte_regs_execute(uint32_t *data, uint32_t *ctrl, uint32_t command);

// Equivalent entry set on a record alone (FLAG cleared and summarised as in
// gte_execute; register moves without precise-vertex notifications).
using PSXTovrel::GTE::GTEState;
void gte_rtps(GTEState &s, uint32_t command);
void gte_rtpt(GTEState &s, uint32_t command);
void gte_nclip(GTEState &s, uint32_t command);
void gte_avsz3(GTEState &s, uint32_t command);
void gte_avsz4(GTEState &s, uint32_t command);
void gte_nccs(GTEState &s, uint32_t command);
void gte_ncct(GTEState &s, uint32_t command);
void gte_ncds(GTEState &s, uint32_t command);
void gte_ncdt(GTEState &s, uint32_t command);
void gte_ncs(GTEState &s, uint32_t command);
void gte_nct(GTEState &s, uint32_t command);
void gte_dpcs(GTEState &s, uint32_t command);
void gte_dpct(GTEState &s, uint32_t command);
void gte_dpcl(GTEState &s, uint32_t command);
void gte_intpl(GTEState &s, uint32_t command);
void gte_cdp(GTEState &s, uint32_t command);
void gte_cc(GTEState &s, uint32_t command);
void gte_mvmva(GTEState &s, uint32_t command);
void gte_op(GTEState &s, uint32_t command);
void gte_sqr(GTEState &s, uint32_t command);
void gte_gpf(GTEState &s, uint32_t command);
void gte_gpl(GTEState &s, uint32_t command);
uint32_t gte_mfc2(const GTEState &s, uint32_t n);
uint32_t gte_cfc2(const GTEState &s, uint32_t n);
void gte_mtc2(GTEState &s, uint32_t n, uint32_t value);
void gte_ctc2(GTEState &s, uint32_t n, uint32_t value);
