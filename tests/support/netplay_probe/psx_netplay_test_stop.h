#pragma once
// The test switch PSX_TEST_NET_STOP_TICK=N: a match ends at sim tick N with
// "psxtovrel: test netplay stop tick N ram=R vram=V spu_ram=S core=C" (CRC-32s
// of the guest RAM, VRAM and sound RAM, and the core digest of the CPU), so
// that tests compare the machines of the processes of one match.
#include <cstdint>

// True once the running session reached the stop tick (in rollback mode,
// and no episode needs frames run). Rollback: also keeps every episode from
// replaying past the tick before it (called at every admission barrier).
bool psx_netplay_test_stop_due();
// Rollback: at or past the stop tick no live tick is admitted, also while an
// episode's handshake runs (its replay frames still are): a live tick let in
// there was replayed with the rest and the match stopped a tick late.
bool psx_netplay_test_stop_holds_live();
// Rollback: after the stop tick nothing more is admitted; pumps until every
// remote input the machine ran on is final, no episode is open and no
// correction waits, and every peer said it is done too (with a frame commit
// at the stop tick, top bit and seat set, that carries the digest of its
// machine at the stop). Equal machines settle (a fork found on the way and
// healed is named as healed); machines that stay different print a DESYNC
// line naming the first mismatch of the frame commits, or the last tick when
// the ring holds none; a peer silent for 5 s or the time-out prints why it
// did not settle. False when an episode began and needs its frames run
// first (the time-out runs from the first call). Delay-sync: true at once.
bool psx_netplay_test_stop_settle(uint32_t max_ms);
// Prints the stop line, then keeps the session answering (pump, resent
// inputs, confirms and digests) until every peer reached the tick too
// (rollback: printed its line), or `max_ms`.
void psx_netplay_test_stop(uint32_t max_ms);
// Rollback: a peer's frame commit with the top bit of its tick set (its seat
// in the three bits below) is its word at the stop (the stop tick: done; the tick after it: stopped), taken
// here: true when it was.
bool psx_netplay_test_stop_take_commit(uint32_t tick, uint32_t digest);
// Rollback: true once this side reached the tick at which a peer's mark said
// it stopped, short of this side's stop: that peer admits nothing more, so
// neither can this side.
bool psx_netplay_test_stop_out_of_reach();
// PSX_TEST_NET_FAULT_TICK=N: when the match reaches sim tick N, one byte of
// main RAM is flipped in this process only (a divergence for the frame
// commits to find).
void psx_netplay_test_fault_step();
