#pragma once
// Run-time overlay compilation for a psxtovrel-run session, as the game
// program has it: the game's settings file names its id, configuration hash,
// native block list and compile command; guest code loaded into RAM runs
// natively from the shards in the cache folder, and the compile command's
// runs publish more. The game counts as started when its entry point runs
// (capture waits for that), and its translation tables apply.
#include <cstdio>
#include <string>

// After the program is loaded (the load resets the loader's page watches).
// The compile command's toolchain is overlay_toolchain in `toolchain_root`
// (empty: beside the program). False with one line in `error` when the
// settings file cannot be read or the overlay start-up fails.
bool run_overlays_start(const std::string &game_toml, const std::string &cache_dir, const char *argv0,
                        const std::string &toolchain_root, std::string &error);
// The line "overlays: N shards loaded, N calls native, N interpreted" (the
// loader's dispatches into RAM code); nothing when the overlays never started.
void run_overlays_report(FILE *out);
// Once per VBlank: the autocapture and the compile job's commits.
void run_overlays_frame();
// Ends a compile run still going and writes the last capture, as the game
// program does at its end; nothing when the overlays never started.
void run_overlays_stop();
