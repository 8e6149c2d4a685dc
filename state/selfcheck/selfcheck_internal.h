#pragma once
// The self-check's state, shared by its units (settings and mash, digests,
// window steps, snapshot and load).
//
// Plain data only: a load leaves the safe point or the present by a long jump.
#include <cstddef>
#include <cstdint>

#include "state/blob/state_digests.h"
#include "state/selfcheck/psx_selfcheck.h"

constexpr uint32_t kSelfcheckMaxSpan = 120;
constexpr uint32_t kSelfcheckSeats = 8;
constexpr uint32_t kSelfcheckFirstWindow = 900;    // boundary at which the first window may start
constexpr uint32_t kSelfcheckDeadlineFrames = 10;  // a snapshot or load must find a safe point this soon
constexpr uint32_t kSelfcheckParts = 14;           // compared parts (cpu .. sioT)

enum SelfcheckPhase : int {
    kScOff = 0,
    kScArmed = 1,
    kScSnapPending = 2,
    kScRecording = 3,
    kScLoadPending = 4,
    kScReplaying = 5,
};

// One seat's pad of one frame: u16 buttons, four stick bytes, analog, present.
struct SelfcheckPad {
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t analog;
    uint8_t present;
};
static_assert(sizeof(SelfcheckPad) == 8, "a recorded pad is 8 bytes");

// One frame of a window.
struct SelfcheckEntry {
    SelfcheckPad pads[kSelfcheckSeats];
    NetplayCoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];
};
static_assert(sizeof(SelfcheckEntry) == 128, "a record entry is 128 bytes");

// An entry with the parts whose digest was unknown (bit per compared part):
// an unknown digest never matches.
struct SelfcheckSample {
    SelfcheckEntry e;
    uint32_t unknown;
};

// A replay's result at one index, with the machine beside it.
struct SelfcheckRef {
    SelfcheckSample s;
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t csv;  // cycles since VBlank
    uint32_t pc;   // the CPU's resume PC
};

struct SelfcheckPostLoad {
    NetplayCoreDigestParts core;
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles;
    uint64_t host_frame;
    int valid;
};

struct SelfcheckState {
    int phase = kScOff;
    uint32_t boundary = 0, next_window = kSelfcheckFirstWindow;
    uint32_t interval = 600, span = 32, prime = 1;
    uint32_t window_no = 0, arm_deadline = 0;

    uint8_t *blob = nullptr;
    size_t blob_len = 0;
    uint32_t snap_boundary = 0, snap_csv = 0;
    uint64_t snap_host_frame = 0;
    uint8_t *snap_ws = nullptr;  // the widescreen engine's frame-keyed state at the snapshot

    SelfcheckSample rec[kSelfcheckMaxSpan];
    SelfcheckRef r1[kSelfcheckMaxSpan];
    SelfcheckPostLoad post_load_r1;

    int pass = 0;
    uint32_t replay_idx = 0, prime_left = 0;
    int warming = 0, load_after_present = 0;

    uint32_t drift = 0, drift_first = 0;
    char drift_parts[128] = "";
    uint32_t cold_mismatches = 0, cold_first = 0;
    uint32_t mismatches = 0, mismatch_first = 0;
    uint32_t windows_pass = 0, windows_fail = 0;

    int fault = 0;
    int retired = 0;  // netplay switched the check off for good
    CPUState *cpu = nullptr;
    uint32_t bios_checksum = 0, entry_pc = 0;

    SelfcheckPad staged[kSelfcheckSeats];

    int mash = 0;
    uint32_t mash_rate = 75, mash_rng = 12648430;
    uint16_t mash_word = 0xFFFF;
    uint32_t mash_hold_left = 0;
    int64_t mash_latched = -1;
    uint32_t mash_edges = 0;
};

extern SelfcheckState s_sc;

// Sets the phase and the core's flag that the check is on.
void selfcheck_set_phase(int phase);
// Ends the window with "psxtovrel: selfcheck win#N aborted (reason)" and re-arms.
void selfcheck_abort(const char *reason);
// Drops the blob and lets overlays load again.
void selfcheck_release_window();
// Marks a load for the present and waits for it (phase 4).
void selfcheck_schedule_load();

// The machine's CPU record (the bound one, else the one given at start-up).
CPUState *selfcheck_cpu();
// The core digest parts of `cpu`'s machine, from a copy with resume PC 0 (the
// PC a load resumes at is not the machine's state).
void selfcheck_core_parts(const CPUState *cpu, NetplayCoreDigestParts *out);
// Digests of the moment (core parts from a copy of the CPU with resume PC 0)
// with the given pads.
void selfcheck_take_sample(SelfcheckSample *out, const SelfcheckPad pads[kSelfcheckSeats]);
// Bits of the compared parts that differ (or are unknown on either side);
// their names, joined by ",", go into `names` (optional).
uint32_t selfcheck_diff(const SelfcheckSample &a, const SelfcheckSample &b, char *names, size_t names_size);
// "psxtovrel: selfcheck <label> gpr_diff n=<count> <list>" (reference/actual).
void selfcheck_dump_gpr_diff(const char *label, const uint32_t ref[32], const uint32_t act[32]);
