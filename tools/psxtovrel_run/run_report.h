#pragma once
// What psxtovrel-run prints about a run.
#include <cstdio>

#include "tools/psxtovrel_run/guest_runner.h"

// Guest seconds of a run: the console's CPU clock is 33.8688 MHz.
double run_guest_seconds(const GuestRunFigures &f);
// The figures, then the closing `speed:` line.
void run_report_print(std::FILE *out, const GuestRunFigures &f);
