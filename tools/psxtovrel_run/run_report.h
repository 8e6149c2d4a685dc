#pragma once
// What psxtovrel-run prints about a run.
#include <cstdio>

#include "tools/psxtovrel_run/guest_runner.h"

// Guest seconds of a run: the console's CPU clock is 33.8688 MHz.
double run_guest_seconds(const GuestRunFigures &f);
// A run with the idle-loop skip on, for comparison with the default run.
struct IdleSkipFigures {
    GuestRunFigures run;
    uint64_t skips = 0;
    uint64_t cycles_skipped = 0;
};

// One line: the idle-skip run's speed and what it skipped.
void run_report_print_idle_skip(std::FILE *out, const IdleSkipFigures &r);
// The figures, then the closing `speed:` line.
void run_report_print(std::FILE *out, const GuestRunFigures &f);
