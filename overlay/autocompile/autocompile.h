#pragma once
// Automatic compilation: runs the overlay compile command, one run at a time,
// as a child process leading its own process group; two threads watch its
// output and load the shards it publishes, the emulation thread commits one
// per frame and finishes the run. Failed runs back off; a command that cannot
// work is reported once and the game stays interpreted.
#include <cstdint>
#include <string>
#include <vector>

// A compile command: the default one is an argument vector that never meets a
// shell; one the user configured on purpose is a text run by /bin/sh -c.
struct AutocompileCommand {
    std::vector<std::string> argv;
    std::string shell;
    bool empty() const { return argv.empty() && shell.empty(); }
};

// Overlay worker thread, before the emulation thread uses the module.
void autocompile_configure(const AutocompileCommand &command, const char *cwd);
void autocompile_set_cache_paths(const char *cache_dir, const char *captures);

int autocompile_configured();
// Emulation thread.
int autocompile_busy();
int autocompile_request();
void autocompile_poll_main();
void autocompile_shutdown();

// Any thread: one JSON object on one line; returns what snprintf returns.
int autocompile_status_json(char *buf, int size);
// Null when not degraded.
const char *autocompile_degraded_reason();

// 1 when gcc, cc or clang is executable in a PATH folder; cached.
int autocompile_toolchain_available();

// Tests: the millisecond clock (CLOCK_MONOTONIC by default; null restores it),
// and a return to the state before configuration (runs shut down first).
void autocompile_set_clock(uint64_t (*now_ms)());
void autocompile_reset();
