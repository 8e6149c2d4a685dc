#pragma once
// The sections of the machine state, in the order a state blob holds them,
// each with its tag and its snapshot triple: the payload length, a writer of
// exactly that many bytes and a reader. Saving walks the list front to back;
// a new device with state is one more row (runtime/machine/psx_machine_state.cpp).
//
// Payloads are little-endian. A reader given a payload of the wrong length
// returns 0 and changes nothing; otherwise it restores the part and returns 1.
// After restoring a whole state the caller resyncs the clock and the devices
// (psx_cycles_resync_after_restore and the devices' own resync calls).
// Emulation thread only, at the safe point.
#include <cstdint>
#include <span>

// Section tags, as a state blob stores them. Tags are never reused.
enum PsxStateTag : uint32_t {
    kStateTagCpu = 1,
    kStateTagRam = 2,
    kStateTagScratchpad = 3,
    kStateTagInterrupts = 4,
    kStateTagTimers = 5,
    kStateTagCycles = 6,
    kStateTagGpu = 7,
    kStateTagVram = 8,
    kStateTagSpu = 9,
    kStateTagSpuRam = 10,
    kStateTagCdrom = 11,
    kStateTagDma = 12,
    kStateTagSio = 13,
    kStateTagDirtyPages = 14,
    kStateTagMdec = 15,
    kStateTagIcache = 16,
    kStateTagSpuCdInput = 17,
    kStateTagSoundLag = 18,
    kStateTagBootProgress = 19,
    kStateTagCpuTiming = 20,
    kStateTagMax = 20,
};

struct PsxStateSection {
    uint32_t tag;  // a PsxStateTag
    const char *name;
    uint32_t (*bytes)();
    void (*write)(uint8_t *out);
    int (*read)(const uint8_t *in, uint32_t length);
};

std::span<const PsxStateSection> psx_machine_state_sections();

// The SPU's frames are rendered by whoever plays the sound, by guest time:
// that host stays behind the cycle count by the guest cycles it has not
// rendered yet. The lag is part of the machine: a state keeps it (section 18)
// and a load hands it back once the cycle count is restored, so the SPU
// renders on exactly as it would have after the save. `unrendered` is asked
// at every save (0 when null); `resume` is called at every load (with 0 for a
// state written without the lag). Either may be null.
struct PsxHostClockSync {
    uint64_t (*unrendered)();
    void (*resume)(uint64_t unrendered);
};
void psx_machine_state_set_host_sync(const PsxHostClockSync &sync);
const PsxHostClockSync &psx_machine_state_host_sync();  // the hooks in force
// The CPU's timing section as a state written before it was kept holds it:
// the timing after a reset (no load latency to hide, no load pending, both
// units free). kStateCpuTimingBytes bytes.
constexpr uint32_t kStateCpuTimingBytes = 56;
void psx_machine_state_cpu_timing_at_reset(uint8_t *out);
// Brings the devices up to the cycle count: called before the sections are written.
void psx_machine_state_settle_for_save();
// The section with this tag, or null.
const PsxStateSection *psx_machine_state_section(uint32_t tag);
