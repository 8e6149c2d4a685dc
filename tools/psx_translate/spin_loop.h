#pragma once
// Which blocks are polling loops the runtime may run ahead (runtime/cycles/psx_spin_loop.h):
// one block that branches back to its own start, made only of register
// arithmetic and main-RAM-style loads (LW, LH, LHU), storing nothing, whose
// every register it reads on entry is one it never writes. Each iteration
// then depends only on registers the loop leaves alone and on memory.
#include <cstdint>

namespace psx_translate {

// words: the block from its first instruction to the delay slot of its
// closing conditional branch (at words[n - 2]), which the caller has found
// to target the block's start.
bool psx_translate_is_spin_loop(const uint32_t *words, uint32_t n);

}  // namespace psx_translate
