#pragma once
// The register fingerprint log (PSX_OVERLAY_FP_LOG): one record per dispatched
// call, native or interpreted, with the registers going in and coming out and
// a CRC-32 of each side, in a ring of the newest 65,536 calls.
#include <cstdint>
#include <string>

#include "runtime/cpu_state.h"
#include "runtime/machine/psx_services.h"

constexpr uint32_t OVERLAY_FP_RING = 65536;

struct OverlayFpRecord {  // 304 bytes
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;  // physical
    uint32_t in_crc, out_crc;
    int32_t native;
    uint32_t in_regs[34];  // r0..r31, HI, LO
    uint32_t out_regs[34];
};
static_assert(sizeof(OverlayFpRecord) == 304, "fingerprint records are 304 bytes");

// CRC-32 of r1..r31, HI and LO (132 bytes).
uint32_t overlay_regs_crc(const CPUState *ctx);
// Records logged since start-up (the ring keeps the newest 65,536).
uint64_t overlay_fp_count();

// Writes the ring, oldest first, as a JSON array into `name` inside the
// diagnostics folder under the working folder (created when missing). `name`
// must be one file name: no folder, no "..", no absolute path; a link there is
// refused. The bytes go through a temporary file renamed over the target.
// Returns the records written, or -1 (with `error` set when given).
int overlay_loader_write_fp_file(const char *name, std::string *error = nullptr);
// The same into a path the caller has already confined (relative to the
// working folder or absolute); a link there is refused.
int overlay_loader_write_fp_path(const char *path, std::string *error = nullptr);

// Tests: the switch as if read from the environment (-1: read it again), and
// an empty ring.
void overlay_fp_reset(int enabled = -1);
