/*
 * Times the stages of each host frame and reports them as JSON. latency_ring_frame_begin opens a
 * slot with the input time, and later marks and restamps apply to the newest frame only, so they
 * have to come before the next begin. A stamp of 0 means the stage was not reached. The two
 * reports read the ring over a window of recent frames, convert host ticks to microseconds and
 * write through Out, one as statistics and the other frame by frame.
 */
#include "diagnostics/traces/latency_ring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/host_clock.h"

namespace {

LatencyEntry s_latency_ring[kLatencyRingSize];
uint64_t s_head;  // frames begun
char s_backend[16] = "?";
int s_present_mode = 1;

LatencyEntry &slot(uint64_t frame) { return s_latency_ring[frame & (kLatencyRingSize - 1)]; }

// Frame i is still held (its slot was not reused by a later frame).
bool valid(uint64_t i) { return i < s_head && slot(i).seq == i; }

// Microseconds per host tick.
double us_per_tick() {
    const uint64_t f = psx_host_tick_frequency();
    return f ? 1e6 / (double)f : 1e6;
}

// Appends formatted text while it fits; returns false once the buffer is full.
struct Out {
    char *buf;
    std::size_t size, len;
    bool add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= size) return false;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf + len, size - len, format, args);
        va_end(args);
        if (n < 0 || (std::size_t)n >= size - len) {
            // vsnprintf has already cut the text and closed it with a zero, so len becomes the
            // real string length. Later additions find only the place of the zero and fail as
            // well.
            len = size ? size - 1 : 0;
            return false;
        }
        len += (std::size_t)n;
        return true;
    }
};

struct Stat {
    double values[kLatencyRingSize];
    int n = 0;
    void add(uint64_t from, uint64_t to, double scale) {
        // Leaves out pairs with a missing stamp or a backward step, so n can differ between the
        // statistics of one report.
        if (from && to && to >= from && n < (int)kLatencyRingSize) values[n++] = (double)(to - from) * scale;
    }
    void write(Out &o, const char *name) {
        // Sorting in place makes minimum, maximum and percentiles plain lookups: with n 240 the
        // median is values[120] and the 95th percentile values[228]. The integer division keeps
        // both indices below n.
        std::sort(values, values + n);
        double sum = 0;
        for (int i = 0; i < n; i++) sum += values[i];
        const bool any = n > 0;
        o.add("\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
              name, any ? sum / n : 0.0, any ? values[0] : 0.0, any ? values[n - 1] : 0.0, any ? values[n / 2] : 0.0,
              any ? values[(int64_t)n * 95 / 100] : 0.0, n);
    }
};

// The first frame of the last `count` frames (never older than the ring holds).
uint64_t window_start(int count) {
    uint64_t span = (uint64_t)count;
    if (span > kLatencyRingSize) span = kLatencyRingSize;
    // With 1,000 frames begun, a count of 240 starts at frame 760; with 100 begun it starts at 0.
    return s_head > span ? s_head - span : 0;
}

}  // namespace

uint64_t latency_ring_frame_begin() {
    LatencyEntry &e = slot(s_head);
    // Clears the marks left by the frame that used this slot before, so an unmarked stage reads as
    // 0 rather than as an old time.
    e = LatencyEntry{};
    e.seq = s_head++;
    e.input = psx_host_ticks();
    return e.input;
}

void latency_ring_mark(int mark) {
    if (mark < 1 || mark > 3 || !s_head) return;
    LatencyEntry &e = slot(s_head - 1);
    const uint64_t now = psx_host_ticks();
    (mark == 1 ? e.paced : mark == 2 ? e.swap_begin : e.swap_end) = now;
}

void latency_ring_restamp_input() {
    if (s_head) slot(s_head - 1).input = psx_host_ticks();
}

uint64_t latency_ring_newest(LatencyEntry *out) {
    if (s_head && out) *out = slot(s_head - 1);
    return s_head;
}

void latency_ring_set_backend(const char *name) { std::snprintf(s_backend, sizeof s_backend, "%s", name ? name : ""); }

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

void latency_ring_reset() {
    std::memset(s_latency_ring, 0, sizeof s_latency_ring);
    s_head = 0;
    latency_ring_set_backend("?");
    s_present_mode = 1;
}

std::size_t latency_ring_summary_json(char *buffer, std::size_t size, int window) {
    if (!buffer || !size) return 0;
    if (window <= 0) window = 240;
    static Stat period, to_swap, swap_block, to_paced;  // 4,096 values each: kept off the stack
    // The statics keep their values between calls, so the counts must go back to 0 first; they
    // also mean that two summaries must not run at once.
    for (Stat *s : {&period, &to_swap, &swap_block, &to_paced}) s->n = 0;
    const double scale = us_per_tick();
    for (uint64_t i = window_start(window); i < s_head; i++) {
        if (!valid(i)) continue;
        const LatencyEntry &e = slot(i);
        // The previous frame may lie just before the window, so the first frame in it still has a
        // period as long as that slot is held.
        if (i > 0 && valid(i - 1)) {
            const uint64_t before = slot(i - 1).input;
            if (before) period.add(before, e.input, scale);
        }
        to_swap.add(e.input, e.swap_begin, scale);
        swap_block.add(e.swap_begin, e.swap_end, scale);
        to_paced.add(e.input, e.paced, scale);
    }
    Out o{buffer, size, 0};
    buffer[0] = 0;
    o.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
          (unsigned long long)s_head);
    period.write(o, "frame_period");
    o.add(",");
    to_swap.write(o, "input_to_swap");
    o.add(",");
    swap_block.write(o, "swap_block");
    o.add(",");
    to_paced.write(o, "input_to_paced");
    o.add("}");
    return o.len;
}

std::size_t latency_ring_dump_json(char *buffer, std::size_t size, int count) {
    if (!buffer || !size) return 0;
    if (count <= 0) count = 120;
    const double scale = us_per_tick();
    Out o{buffer, size, 0};
    buffer[0] = 0;
    o.add("[");
    bool first = true;
    uint64_t base = 0;
    // Times are relative to the input of the first frame listed, and a stage not reached shows as
    // -1.0. Converting to double before subtracting keeps an earlier stamp from wrapping around.
    auto rel = [&](uint64_t stamp) { return stamp ? ((double)stamp - (double)base) * scale : -1.0; };
    for (uint64_t i = window_start(count); i < s_head && size - o.len >= 128; i++) {
        if (!valid(i)) continue;
        const LatencyEntry &e = slot(i);
        if (first) base = e.input;
        o.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", first ? "" : ",",
              (unsigned long long)e.seq, rel(e.input), rel(e.paced), rel(e.swap_begin), rel(e.swap_end));
        first = false;
    }
    o.add("]");
    return o.len;
}
