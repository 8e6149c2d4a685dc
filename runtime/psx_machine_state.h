#pragma once
// The sections of the machine state, in the order a state blob holds them,
// each with its tag and its snapshot triple: the payload length, a writer of
// exactly that many bytes and a reader. Saving walks the list front to back;
// a new device with state is one more row (runtime/psx_machine_state.cpp).
//
// Payloads are little-endian. A reader given a payload of the wrong length
// returns 0 and changes nothing; otherwise it restores the part and returns 1.
// After restoring a whole state the caller resyncs the clock and the devices
// (psx_cycles_resync_after_restore and the devices' own resync calls).
// Emulation thread only, at the safe point.
#include <cstdint>
#include <span>

struct PsxStateSection {
    uint32_t tag;      // 1..17
    const char *name;
    uint32_t (*bytes)();
    void (*write)(uint8_t *out);
    int (*read)(const uint8_t *in, uint32_t length);
};

std::span<const PsxStateSection> psx_machine_state_sections();

// Parts of the machine a host loop drives by guest time (the SPU's frames are
// rendered by whoever plays the sound) keep their own place on the guest
// clock. Before a state is written `before_save` brings them up to the cycle
// count, so what is saved is exact at that count; after a state is restored
// `after_load` re-anchors them at the restored count. Either may be null.
struct PsxHostClockSync {
    void (*before_save)();
    void (*after_load)();
};
void psx_machine_state_set_host_sync(const PsxHostClockSync &sync);
// Brings the devices and the host-driven parts up to the cycle count: called
// before the sections are written.
void psx_machine_state_settle_for_save();
// Re-anchors the host-driven parts after every section was restored.
void psx_machine_state_note_loaded();
// The section with this tag, or null.
const PsxStateSection *psx_machine_state_section(uint32_t tag);
