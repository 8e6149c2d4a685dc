#pragma once
// The BIOS-call record: a ring of the newest 65,536 BIOS calls and a count
// per (table, function) pair in 2,048 slots. Nothing calls the recorder yet;
// bioscall_dump reads it. Emulation thread only.
#include <cstdint>

constexpr uint32_t kBiosCallRing = 65536;
constexpr uint32_t kBiosCallUnique = 2048;

struct BiosCallEntry {
    uint64_t seq;
    uint32_t table;  // guest address of the table's call vector
    uint32_t index;  // function number within the table
    uint32_t func;   // guest address of the function
    uint32_t a0, a1, a2, a3, ra;
    uint32_t current_func;  // the last BIOS-table function dispatched
    uint32_t frame;         // debug frame counter, low 32 bits
    uint8_t in_exc;
};

// Records one call; returns the count slot it updated, or -1 when every slot
// holds another pair (the call is then in the ring but not counted).
int32_t psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3, uint32_t ra);
// Forgets every call (tests).
void psx_bioscall_reset();
