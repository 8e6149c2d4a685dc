#pragma once
// Shadow storage and helpers shared by the tracking's control, GTE side,
// CPU hooks and vertex lookup.
#include <cstdint>

#include "gpu/pgxp/pgxp.h"

namespace pgxp {

constexpr uint16_t kX = 1, kY = 2, kZ = 4;

extern PGXPValue s_gte[32];
extern PGXPValue s_gpr[34];  // r0-r31, HI, LO
extern uint32_t s_gen;
extern int s_enabled;
extern int s_cpu_mode;
extern float s_tolerance;
extern uint32_t s_suppress;
extern PGXPStats s_stats;

constexpr int kHi = 32, kLo = 33;

inline bool current(const PGXPValue &v) { return v.generation == s_gen; }
inline PGXPValue cleared(uint32_t word) { return PGXPValue{0, 0, 0, 0, word, s_gen}; }
// The shadow describes word w from now on: halves that changed lose their validity.
inline void validate(PGXPValue &s, uint32_t w) {
    if ((s.flags & kX) && ((w ^ s.value) & 0xFFFFu)) s.flags &= (uint16_t) ~(kX | kZ);
    if ((s.flags & kY) && ((w ^ s.value) & 0xFFFF0000u)) s.flags &= (uint16_t) ~(kY | kZ);
    s.value = w;
}
inline bool x_usable(const PGXPValue &s, uint32_t w) {
    return current(s) && (s.flags & kX) && !((w ^ s.value) & 0xFFFFu);
}
inline bool y_usable(const PGXPValue &s, uint32_t w) {
    return current(s) && (s.flags & kY) && !((w ^ s.value) & 0xFFFF0000u);
}

// The memory shadow of a guest word: null when the address has none, or when
// its RAM page was never written (such a word reads as having no shadow).
PGXPValue *mem_find(uint32_t address);
// Writes the memory shadow; a shadow without any valid component is not
// worth a page of its own and is written only where the page exists.
void mem_put(uint32_t address, const PGXPValue &v);
bool has_shadow(uint32_t address);
void advance_generation();

}  // namespace pgxp
