#pragma once
// The shadow comparison of compiled functions against the interpreter: the
// interpreter runs a selected call for real while the load/store and
// instruction-cache shadows record it, then the candidate runs natively on a
// copy of the start state inside the replays (loads and stores, instruction
// cache, cycles, GTE side effects), so it changes nothing the machine keeps,
// and the two end states are compared. A divergence is recorded and sends the
// candidate to the interpreter for good. Emulation thread only.
#include <cstdint>

struct CPUState;

constexpr int OVERLAY_SHADOW_RECORDS = 512;
constexpr int OVERLAY_SHADOW_RECORDS_PER_ENTRY = 16;
constexpr uint32_t OVERLAY_SHADOW_PASS_LIMIT = 32;
constexpr int OVERLAY_SHADOW_CONTINUATIONS = 8192;

// What differed first, in the order the comparison looks.
enum OverlayShadowKind : int32_t {
    SHADOW_KIND_RESUME_PC = 1,
    SHADOW_KIND_GPR = 2,  // index = register
    SHADOW_KIND_HI = 3,
    SHADOW_KIND_LO = 4,
    SHADOW_KIND_COP0 = 5,
    SHADOW_KIND_GTE_DATA = 6,
    SHADOW_KIND_GTE_CTRL = 7,
    SHADOW_KIND_MULDIV_BUSY = 8,
    SHADOW_KIND_GTE_BUSY = 9,
    SHADOW_KIND_LOAD_SCOREBOARD = 10,  // index = byte
    SHADOW_KIND_LOAD_CURRENT = 11,
    SHADOW_KIND_LOAD_PREVIOUS = 12,
    SHADOW_KIND_LOAD_PENDING = 13,
    SHADOW_KIND_LOAD_LATENCY = 14,
    SHADOW_KIND_CYCLES = 15,
    SHADOW_KIND_REPLAY = 16,         // a replay did not begin, or the loads and stores differed
    SHADOW_KIND_THREAD_SWITCH = 18,  // all equal, but a guest thread switch forced a bail
};

struct OverlayShadowRecord {
    uint64_t seq;   // the comparison count
    uint32_t addr;  // candidate entry
    int32_t kind;
    int32_t index;
    uint64_t cycle_native, cycle_interp;  // cycles each run took
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;  // the register for kind 2, else -1
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;  // always -1
    uint32_t ram_native, ram_interp;
};

// The first divergence's registers (r0..r31, HI, LO) of both runs.
struct OverlayShadowDetail {
    int captured;
    uint32_t addr;
    uint32_t native[34], interp[34];
};

struct OverlayShadowCounters {
    uint64_t comparisons, divergences, skipped, escapes, escapes_native;
};

// Diff mode and the diff address (physical; 0: every candidate).
int overlay_loader_set_diff_mode(int on);
int overlay_shadow_diff_mode();
void overlay_shadow_set_diff_address(uint32_t address);
// PSX_OVERLAY_DIFF and PSX_OVERLAY_DIFF_ADDR (loader start-up).
void overlay_shadow_read_env();
// Everything off, counters, records and detail cleared.
void overlay_shadow_reset();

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
// A guest thread switch asks first: during a comparison's native run it
// requests a bail and answers 1.
int overlay_loader_shadow_native_thread_switch_bail();

// Reports.
const OverlayShadowCounters &overlay_shadow_counters();
const OverlayShadowRecord *overlay_shadow_records(int *count);
const OverlayShadowDetail &overlay_shadow_detail();
// Comparisons, divergences and the detail's entry (0 when none captured).
void overlay_loader_get_shadow_summary(uint64_t *comparisons, uint64_t *divergences, uint32_t *detail_addr);
