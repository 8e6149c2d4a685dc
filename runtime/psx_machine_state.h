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
    uint32_t tag;      // 1..16
    const char *name;
    uint32_t (*bytes)();
    void (*write)(uint8_t *out);
    int (*read)(const uint8_t *in, uint32_t length);
};

std::span<const PsxStateSection> psx_machine_state_sections();
// The section with this tag, or null.
const PsxStateSection *psx_machine_state_section(uint32_t tag);
