#pragma once
// The shadow comparison of compiled functions against the interpreter, as
// far as dispatch and the escapes need it. Emulation thread only.
#include <cstdint>

struct CPUState;

// A comparison is running, and the candidate it compares.
bool overlay_shadow_running();
int32_t overlay_shadow_candidate();
// The dispatch gate: diff mode on, the candidate selected, the address above
// 0xFFFF, no comparison running, and a diff address set or fewer than 32
// passes.
bool overlay_shadow_wants(int32_t cand, uint32_t address);
// Runs the comparison for an exact entry; the real CPUState keeps the
// interpreter's results. Returns true (the address ran).
bool overlay_shadow_run(CPUState *ctx, int32_t cand, uint32_t address);
// Ends an open comparison after a long jump left it (epoch test unless `all`).
void overlay_shadow_escape_cleanup(bool all, uint64_t epoch);
