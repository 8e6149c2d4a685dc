#pragma once
// Data shards: memoised guest routines. The first call of a routine with a
// key and arguments records every byte it reads and writes in RAM and the
// scratchpad until it returns; the shard is kept in memory and written to a
// "PDS1" file. A later call whose recorded reads still hold is replayed: the
// writes applied, the caller-saved registers set, the cycle cost credited.
// Anything the recording cannot capture (device access, DMA, a thread switch,
// too many bytes) poisons the capture. Dormant until switched on; nothing in
// this build enters a routine. Emulation thread only.
#include <cstdint>
#include <string>

#include "disc/cdrom/data_shards_hooks.h"

struct CPUState;

// Sets the shard folder <cache_dir>/<game_id>/datashards and creates it; the
// game id must be one plain path component. Returns 1, or 0 (folder unset)
// with a message when the id or the folder is refused.
int ds_init(const char *cache_dir, const char *game_id);
void ds_set_enabled(int flag);
// 1 when a shard was replayed (the routine must not run); else 0.
int psx_datashard_enter(CPUState *ctx, uint32_t key);
// Ends the capture when the armed routine returns.
void psx_datashard_ret(CPUState *ctx);

// Statistics as JSON members without braces; returns the characters written.
int ds_stats_json(char *buffer, int size);
// Back to the start-up state: disabled, no folder, no shards, counters zero.
void ds_reset();

// Shard files.
struct DsShard;
// Reads one shard file of `key`; false with a one-line reason when the file
// is not a complete, consistent shard of that key.
bool ds_read_shard_file(const std::string &path, uint32_t key, DsShard &out, std::string &error);
// Writes a shard to its file in `folder` atomically; false with a reason.
bool ds_write_shard_file(const std::string &folder, const DsShard &shard, std::string &error);
