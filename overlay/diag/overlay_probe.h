#pragma once
// The dispatch probe of the overlay loader's diagnostics (defined in
// overlay_diag.cpp, whose reports are overlay/diag/overlay_diag.h): the
// dispatch asks it and notes what it found. Emulation thread only.
#include <cstdint>

// The dispatch probe: armed for one physical address, it notes each dispatch
// of that address in the continuation model.
enum OverlayProbeOutcome : int32_t {
    PROBE_NO_CANDIDATE = 0,
    PROBE_MISMATCH = 1,  // CRC or code shape
    PROBE_NATIVE = 2,
    PROBE_DEVICE_TOUCH = 3,
    PROBE_NATIVE_OFF = 4,     // native execution off, or blocklisted
    PROBE_DIFF_INTERIOR = 5,  // selected for comparison as an interior entry
};
struct OverlayProbe {
    uint32_t address;  // physical; 0 when not armed
    uint64_t hits;
    int32_t range_result;  // -2 before the first hit
    uint32_t found_entry;
    int32_t range_count;
    int32_t matched;
    int32_t outcome;
    int32_t in_range;  // non-blocked candidates whose ranges hold the address
};
void overlay_loader_cps_probe_set(uint32_t address);
void overlay_loader_cps_probe_get(uint32_t *address, uint64_t *hits, uint32_t *found_entry, int32_t *range_result,
                                  int32_t *range_count, int32_t *matched, int32_t *outcome, int32_t *in_range);
// Dispatch's side: whether the probe is armed for this address, and its notes.
bool overlay_probe_armed(uint32_t phys);
void overlay_probe_lookup(uint32_t phys, int32_t range_result);
void overlay_probe_outcome(int32_t outcome);
void overlay_probe_reset();
