#pragma once
// Buffers of the rollback ring's snapshots. A buffer the ring lets go of still
// holds an older snapshot, and the next snapshot is written over the one
// whose tick is closest, copying only the RAM pages, VRAM rows and sound RAM
// blocks that changed since (BootStateContents): a replayed tick goes over
// the snapshot its tick had before the rollback.
// A blob made here is known by its buffer until it comes back, so a load of
// it keeps its contents' versions and the saves after the load stay small.
// Such a blob can have several holders (the ring and the rollback pin): it is
// never written while held, and comes back once the last one gives it back.
// Emulation thread only.
#include <cstddef>
#include <cstdint>

struct BootStateContents;

// The machine's state at `tick` as a raw blob (malloc'd): hand it to a
// snapshot ring, which gives it back through snap_pool_release.
bool snap_pool_save(uint32_t bios_id, uint32_t entry_pc, uint32_t tick, uint8_t **out, size_t *size);
// A malloc'd copy of a blob (null when out of memory); the copy of one the
// pool knows is known with the same contents until it comes back.
uint8_t *snap_pool_copy(const uint8_t *blob, size_t size);
// One more holder of a blob made here and not given back (the same buffer);
// null for any other blob.
uint8_t *snap_pool_share(const uint8_t *blob);
// The contents of a blob made by snap_pool_save or snap_pool_copy and not
// given back, else null.
const BootStateContents *snap_pool_contents(const uint8_t *blob);
// Takes a buffer back (null is ignored) from one of its holders; from the
// last, one made here is kept for a later save (up to 32, enough for the
// ticks a rollback drops and replays, or what a reserve asked for; beyond
// that the oldest given back is freed), others are freed.
void snap_pool_release(uint8_t *blob);
// Makes `count` buffers in all (handed out and kept) with the first `bytes`
// of each new one written, and keeps that many from now on: snapshots written
// into them later do not wait for fresh memory pages (a rollback's replay
// saves one a tick).
void snap_pool_reserve(size_t count, size_t bytes);
// Frees the buffers kept for later saves; the count kept goes back to 32.
void snap_pool_trim();
