#pragma once
// The test switch PSX_TEST_NET_STOP_TICK=N: a match ends at sim tick N with
// "psxtovrel: test netplay stop tick N ram=R vram=V spu_ram=S core=C" (CRC-32s
// of the guest RAM, VRAM and sound RAM, and the core digest of the CPU), so
// that tests compare the machines of the processes of one match.
#include <cstdint>

// True once the running session reached the stop tick.
bool psx_netplay_test_stop_due();
// Prints the stop line, then keeps the session answering (pump, resent
// inputs and confirms) until every peer reached the tick too, or `max_ms`.
void psx_netplay_test_stop(uint32_t max_ms);
// PSX_TEST_NET_FAULT_TICK=N: when the match reaches sim tick N, one byte of
// main RAM is flipped in this process only (a divergence for the frame
// commits to find).
void psx_netplay_test_fault_step();
