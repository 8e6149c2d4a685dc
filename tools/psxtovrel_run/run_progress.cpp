/*
 * Compares two clocks from a common start: guest cycles turned into seconds, and the host's steady
 * clock. Beginning a run sets all the shared state, each VBlank moves only the next redraw time,
 * and ending the run nulls the stream, so later VBlanks do nothing.
 */
#include "tools/psxtovrel_run/run_progress.h"

#include <unistd.h>

#include <chrono>

#include "runtime/cycles/psx_clock.h"

namespace {

constexpr double kCpuHz = 33868800.0;

std::FILE *s_out;  // null: no progress is shown
uint64_t s_limit;
uint64_t s_cycles0;
std::chrono::steady_clock::time_point s_start, s_next;

}  // namespace

void run_progress_begin(std::FILE *out, uint64_t vblank_limit, bool enabled) {
    s_out = enabled && out && isatty(fileno(out)) ? out : nullptr;
    s_limit = vblank_limit;
    s_cycles0 = psx_cycle_count;
    // The first redraw is due at once, not after 250 ms.
    s_start = s_next = std::chrono::steady_clock::now();
}

// Runs inside the guest's VBlank: plain values only, nothing with a destructor.
void run_progress_vblank(uint64_t vblank) {
    if (!s_out) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < s_next) return;
    s_next = now + std::chrono::milliseconds(250);
    const double host = std::chrono::duration<double>(now - s_start).count();
    const double guest = (double)(psx_cycle_count - s_cycles0) / kCpuHz;
    // 67,737,600 cycles in 0.5 host seconds give 4.0x; the erase code removes leftovers of a
    // longer line.
    std::fprintf(s_out, "\rVBlank %llu/%llu  %.1fx real time\033[K", (unsigned long long)vblank,
                 (unsigned long long)s_limit, host > 0 ? guest / host : 0.0);
    std::fflush(s_out);
}

void run_progress_end() {
    if (!s_out) return;
    std::fprintf(s_out, "\r\033[K");
    std::fflush(s_out);
    s_out = nullptr;
}
