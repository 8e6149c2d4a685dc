#pragma once
// Host memory facts the crash handlers need without touching the heap or
// faulting: reads that stop at unreadable memory, and the table of mapped
// files read from /proc/self/maps when the handlers are installed.
#include <cstddef>
#include <cstdint>

// Reads the maps table and opens the reading pipe. Not async-signal-safe;
// called at handler install (and again to pick up modules loaded later).
void diag_memory_init();

// Copies up to len bytes from src, stopping at the first unreadable byte;
// returns the bytes copied. Async-signal-safe; one caller at a time per pipe
// (the crash path and the stack sampler each own one).
size_t diag_safe_read(const int pipe_fds[2], void *dst, uint64_t src, size_t len);
size_t diag_crash_safe_read(void *dst, uint64_t src, size_t len);

struct DiagModule {
    uint64_t base;     // lowest mapped address of the file
    const char *path;  // full path as the maps table has it
    int executable;    // the mapping that holds the address may execute
};
// Finds the mapped file that holds addr; 0 when none (anonymous memory or not mapped).
int diag_module_find(uint64_t addr, DiagModule *out);
// The program's own image: its base and the bounds of its executable mapping.
int diag_program_text(uint64_t *base, uint64_t *text_lo, uint64_t *text_hi);
// The part after the last '/'.
const char *diag_base_name(const char *path);
