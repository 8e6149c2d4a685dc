#pragma once
// Runs an outside program by an argument vector (no shell, no PATH search)
// in its own process group: standard input and output go to /dev/null, the
// last bytes of its standard error are kept, no other descriptor is
// inherited, and the whole group is killed when a time or file-size limit is
// passed or the caller's watch says stop. Blocks until the program has ended.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct PsxChildLimits {
    uint32_t time_limit_ms = 0;    // 0: none
    uint64_t file_size_limit = 0;  // RLIMIT_FSIZE of the child; 0: none
    size_t stderr_tail_bytes = 4096;
    std::function<bool()> keep_going;  // asked while the child runs; false stops it
};

struct PsxChildResult {
    bool started = false;
    int start_error = 0;  // errno of a failed start
    bool timed_out = false;
    bool stopped = false;  // by keep_going
    int exit_code = -1;    // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if any
    std::string stderr_tail;
};

PsxChildResult psx_run_child(const std::vector<std::string> &argv, const PsxChildLimits &limits);
