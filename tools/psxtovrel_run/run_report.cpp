/*
 * Turns a run's raw counters into printed speeds: cycles over the clock rate give guest seconds,
 * and those over host seconds give the real-time factor. Both reports divide through the same two
 * helpers, so their figures compare directly. Nothing is kept between calls.
 */
#include "tools/psxtovrel_run/run_report.h"

#include <cinttypes>

namespace {
constexpr double kCpuHz = 33868800.0;
}

double run_guest_seconds(const GuestRunFigures &f) { return (double)f.guest_cycles / kCpuHz; }

// A zero or negative host time becomes a nanosecond, which keeps the divisions finite.
static double host_seconds(const GuestRunFigures &f) { return f.host_seconds > 0 ? f.host_seconds : 1e-9; }

void run_report_print_idle_skip(std::FILE *out, const IdleSkipFigures &r) {
    const double host = host_seconds(r.run);
    std::fprintf(
        out, "idle skip on: %.1fx real time, %.1f interpreted MIPS (%" PRIu64 " skips, %" PRIu64 " cycles skipped)\n",
        run_guest_seconds(r.run) / host, (double)r.run.interpreted_instructions / host / 1e6, r.skips,
        r.cycles_skipped);
}

void run_report_print(std::FILE *out, const GuestRunFigures &f) {
    const double host = host_seconds(f);
    std::fprintf(out, "vblanks: %" PRIu64 "%s\n", f.vblanks, f.program_ended ? " (program ended)" : "");
    std::fprintf(out, "guest cycles: %" PRIu64 "\n", f.guest_cycles);
    std::fprintf(out, "interpreted instructions: %" PRIu64 "\n", f.interpreted_instructions);
    // The measured time, without that floor, so it can read 0.000.
    std::fprintf(out, "host seconds: %.3f\n", f.host_seconds);
    std::fprintf(out, "speed: %.1fx real time, %.1f interpreted MIPS\n", run_guest_seconds(f) / host,
                 (double)f.interpreted_instructions / host / 1e6);
}
