#pragma once
// The test switch PSX_TEST_NET_STOP_TICK=N: a match ends at sim tick N with
// "psxtovrel: test netplay stop tick N ram=R vram=V spu_ram=S core=C" (CRC-32s
// of the guest RAM, VRAM and sound RAM, and the core digest of the CPU), so
// that tests compare the machines of the processes of one match.
#include <cstdint>

// True once the running session reached the stop tick (in rollback mode,
// and no episode needs frames run).
bool psx_netplay_test_stop_due();
// Rollback: at or past the stop tick no live tick is admitted, also while an
// episode's handshake runs (its replay frames still are): a live tick let in
// there was replayed with the rest and the match stopped a tick late.
bool psx_netplay_test_stop_holds_live();
// Rollback: after the stop tick nothing more is admitted; pumps until every
// remote input the machine ran on is final, no episode is open and the frame
// commits agree on the last tick (a mismatch there or before prints a DESYNC
// line).
// False when an episode began and needs its frames run first. Delay-sync:
// true at once.
bool psx_netplay_test_stop_settle(uint32_t max_ms);
// Prints the stop line, then keeps the session answering (pump, resent
// inputs and confirms) until every peer reached the tick too, or `max_ms`.
void psx_netplay_test_stop(uint32_t max_ms);
// PSX_TEST_NET_FAULT_TICK=N: when the match reaches sim tick N, one byte of
// main RAM is flipped in this process only (a divergence for the frame
// commits to find).
void psx_netplay_test_fault_step();
