/*
 * Adds up the host time spent in parts of the frame and reports it together with machine counters,
 * as rates in a periodic line and as differences over one benchmark window. Callers add ticks for
 * their part; guest work is timed from its stamp to the next frame begin, which also drives both
 * reports. Each report takes a snapshot of the running totals and subtracts an earlier one, so the
 * two can overlap without disturbing each other. The switches are read on first use, and while
 * diagnostics are off the timing calls do nothing more than check that.
 */
#include "frontend/frame/runtime_perf.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "devices/audio/audio_output.h"
#include "devices/audio/audio_trace.h"
#include "frontend/frame/frame_count.h"
#include "frontend/frame/host_time.h"
#include "gpu/opengl/gl_renderer.h"
#include "platform/env/psx_env.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"

namespace {

constexpr uint32_t INTERVAL_DEFAULT_MS = 5000;
constexpr uint32_t INTERVAL_MIN_MS = 250, INTERVAL_MAX_MS = 600000;

// `start` and `end` are frame numbers. The flags are set in the order armed, baseline_taken, done,
// so a window is reported once until the state is reset.
struct BenchWindow {
    uint64_t start = 0, end = 0;
    bool armed = false, baseline_taken = false, done = false;
    RuntimePerfSnapshot baseline{};
};

struct PerfState {
    bool read = false, enabled = false;
    uint32_t interval_ms = INTERVAL_DEFAULT_MS;
    // Host ticks per second. Never left at 0, because ms_of divides by it.
    uint64_t frequency = 1;
    // When the current stretch of guest work began; 0 means that none is open.
    uint64_t guest_work_stamp = 0;
    // Running totals in host ticks. Reports do not clear them, since both compare against their
    // own earlier snapshot.
    uint64_t sums[PERF_SUM_COUNT] = {};
    BenchWindow bench;
};
PerfState g_runtime_perf;

// What the periodic line compares against.
struct PerfPrevious {
    bool have = false;
    RuntimePerfSnapshot snap{};
    uint64_t spu_frames = 0, underruns = 0, overflows = 0;
    // Renderer totals as the periodic line uses them: upload calls, rectangles and pixels, then
    // host ticks for cpu, tex and draw.
    uint64_t gl[6] = {};
};
PerfPrevious s_prev;

double ms_of(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.frequency); }

void read_switches() {
    PerfState &p = g_runtime_perf;
    // Marks the switches as read before looking at them, so an unset switch is not looked up again
    // every frame.
    p.read = true;
    p.enabled = psx_env_flag(PsxEnv::PSX_RUNTIME_PERF_DIAG);
    // With the diagnostics off, the interval and the benchmark window are not even parsed.
    if (!p.enabled) return;
    p.frequency = psx_host_tick_frequency();
    if (p.frequency == 0) p.frequency = 1;
    if (const char *v = psx_env_text(PsxEnv::PSX_RUNTIME_PERF_DIAG_MS)) {
        if (!runtime_perf_parse_interval(v, &p.interval_ms)) {
            psx_env_report(PsxEnv::PSX_RUNTIME_PERF_DIAG_MS, v);
            p.interval_ms = INTERVAL_DEFAULT_MS;
        }
    }
    if (const char *v = psx_env_text(PsxEnv::PSX_BENCH_WINDOW)) {
        // A malformed window is reported and stays unarmed; the periodic line runs regardless.
        p.bench.armed = runtime_perf_parse_bench_window(v, &p.bench.start, &p.bench.end);
        if (!p.bench.armed) psx_env_report(PsxEnv::PSX_BENCH_WINDOW, v);
    }
    std::printf("psxtovrel: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench.armed) std::printf(", bench=%" PRIu64 ":%" PRIu64, p.bench.start, p.bench.end);
    std::printf("\n");
    std::fflush(stdout);
}

// Parses the digits at the start of `text` and leaves the rest to the caller through `end`. The
// first character must be a digit because strtoull would also take blanks and signs, turning "-1"
// into a huge value.
bool parse_u64(const char *text, const char **end, uint64_t *out) {
    if (!text || *text < '0' || *text > '9') return false;
    char *stop = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &stop, 10);
    if (errno != 0) return false;
    *out = v;
    *end = stop;
    return true;
}

// `a` is the snapshot at the window's start and `b` the one at its end. The fields printed are
// differences, except the last dispatch delta, which is shown as `b` holds it.
void print_bench(const RuntimePerfSnapshot &a, const RuntimePerfSnapshot &b) {
    const BenchWindow &w = g_runtime_perf.bench;
    std::printf(
        "[BENCH] window=%" PRIu64 ":%" PRIu64 " frames=%" PRIu64
        " wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f"
        " dirty_insns=+%" PRIu64 " dirty_dispatches=+%" PRIu64 " overlay_native=+%" PRIu64 " overlay_interp=+%" PRIu64
        " overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u"
        " overlay_stale=+%" PRIu64
        " overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d"
        " capture_last_dispatch_delta=%" PRIu64 "\n",
        w.start, w.end, b.frame - a.frame, ms_of(b.ticks - a.ticks),
        ms_of(b.sums[PERF_GUEST_WORK] - a.sums[PERF_GUEST_WORK]), ms_of(b.sums[PERF_PACER] - a.sums[PERF_PACER]),
        ms_of(b.sums[PERF_AUTOCAPTURE] - a.sums[PERF_AUTOCAPTURE]),
        ms_of(b.sums[PERF_PROVIDER_POLL] - a.sums[PERF_PROVIDER_POLL]), b.dirty_insns - a.dirty_insns,
        b.dirty_dispatches - a.dirty_dispatches, b.overlay_native - a.overlay_native,
        b.overlay_interp - a.overlay_interp, b.overlay_loads - a.overlay_loads,
        b.overlay_invalidations - a.overlay_invalidations, b.overlay_unregistered - a.overlay_unregistered,
        b.overlay_stale - a.overlay_stale, b.overlay_revalidations - a.overlay_revalidations,
        b.capture_triggers - a.capture_triggers, b.capture_overlays - a.capture_overlays,
        b.capture_last_dispatch_delta);
    std::fflush(stdout);
}

// With "600:1200" the baseline is taken when the frame count is 600 and the line is printed at
// 1200, covering 600 frames. Both tests are for equality, so if the count has already passed the
// start when stepping begins, no baseline exists and nothing is printed.
void bench_window_step() {
    BenchWindow &w = g_runtime_perf.bench;
    if (!w.armed || w.done) return;
    if (s_frame_count == w.start) {
        runtime_perf_snapshot(&w.baseline, psx_host_ticks());
        w.baseline_taken = true;
    } else if (s_frame_count == w.end && w.baseline_taken) {
        RuntimePerfSnapshot end{};
        runtime_perf_snapshot(&end, psx_host_ticks());
        print_bench(w.baseline, end);
        w.done = true;
    }
}

}  // namespace

// Values out of range are moved to the nearest limit, not refused: "100" gives 250. Trailing text
// such as "5x" fails and leaves *ms as it was.
bool runtime_perf_parse_interval(const char *text, uint32_t *ms) {
    uint64_t v = 0;
    const char *end = nullptr;
    if (!parse_u64(text, &end, &v) || *end) return false;
    *ms = uint32_t(v < INTERVAL_MIN_MS ? INTERVAL_MIN_MS : v > INTERVAL_MAX_MS ? INTERVAL_MAX_MS : v);
    return true;
}

// Expects "start:end" and nothing after it. "0:5" and "10:10" fail, as the start must be at least
// 1 and the end later; the outputs are written only on success.
bool runtime_perf_parse_bench_window(const char *text, uint64_t *start, uint64_t *end) {
    uint64_t a = 0, b = 0;
    const char *p = nullptr;
    // The order of the tests matters: each one uses the position the number before it left in `p`.
    if (!parse_u64(text, &p, &a) || *p != ':' || !parse_u64(p + 1, &p, &b) || *p) return false;
    if (a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// The single place where the switches get read, on the first call. The other entry points ask here
// first.
bool runtime_perf_enabled() {
    if (!g_runtime_perf.read) read_switches();
    return g_runtime_perf.enabled;
}

// Does not read the switches itself, so before the first runtime_perf_enabled call it gives the
// default.
uint32_t runtime_perf_interval_ms() { return g_runtime_perf.interval_ms; }

void runtime_perf_frame_begin() {
    if (!runtime_perf_enabled()) return;
    PerfState &p = g_runtime_perf;
    const uint64_t now = psx_host_ticks();
    // Closed before the reports run, so a snapshot taken in this frame includes the guest work
    // that has just ended. Without a stamp, as on the first frame, nothing is added.
    if (p.guest_work_stamp) p.sums[PERF_GUEST_WORK] += now - p.guest_work_stamp;
    // Cleared so that a second frame begin without a new stamp does not count the same stretch
    // twice.
    p.guest_work_stamp = 0;
    bench_window_step();
    runtime_perf_diag_tick();
}

void runtime_perf_stamp_guest_work() {
    if (runtime_perf_enabled()) g_runtime_perf.guest_work_stamp = psx_host_ticks();
}

void runtime_perf_add(RuntimePerfSum which, uint64_t ticks) {
    // `which` is used as an array index, so values outside the enum's range are dropped.
    if (runtime_perf_enabled() && which >= 0 && which < PERF_SUM_COUNT) g_runtime_perf.sums[which] += ticks;
}

// The time comes from the caller, so runtime_perf_diag_tick can use one clock reading both for its
// interval test and for its snapshot.
void runtime_perf_snapshot(RuntimePerfSnapshot *out, uint64_t now) {
    *out = RuntimePerfSnapshot{};
    out->ticks = now;
    out->frame = s_frame_count;
    for (int i = 0; i < PERF_SUM_COUNT; i++) out->sums[i] = g_runtime_perf.sums[i];
    out->dirty_insns = g_dirty_ram_insns_run;
    out->dirty_dispatches = g_dirty_window_dispatches;
}

// The first call only stores a snapshot to compare against; lines start one interval later.
void runtime_perf_diag_tick() {
    if (!runtime_perf_enabled()) return;
    const uint64_t now = psx_host_ticks();
    // The interval in host ticks: 5000 ms at 1000000 ticks per second are 5000000.
    const double interval_ticks = double(g_runtime_perf.interval_ms) * double(g_runtime_perf.frequency) / 1000.0;
    if (s_prev.have && double(now - s_prev.snap.ticks) < interval_ticks) return;
    PerfPrevious cur;
    cur.have = true;
    runtime_perf_snapshot(&cur.snap, now);
    AudioTraceStats trace{};
    audio_trace_get_stats(&trace);
    cur.spu_frames = trace.frames_written[0];
    double fill_ms = 0, target_ms = 0, adjust = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill_ms, &target_ms, &cur.underruns, &cur.overflows, &adjust, &legacy, &rate);
    gl_renderer_runtime_diag(cur.gl);
    if (s_prev.have) {
        const RuntimePerfSnapshot &a = s_prev.snap, &b = cur.snap;
        // The real time since the last line, which can exceed the interval because the test runs
        // once per frame. Rates are divided by this and so stay correct.
        const double secs = ms_of(b.ticks - a.ticks) / 1000.0;
        // 300 frames in 5.0 s give 60.00. Zero elapsed time gives a rate of 0 instead of a
        // division by zero.
        auto per_s = [secs](uint64_t d) { return secs > 0 ? double(d) / secs : 0.0; };
        // Host milliseconds used per second of wall time: 3500 ms of guest work in 5.0 s print as
        // 700.0, or 70 percent of the time.
        auto ms_per_s = [secs](uint64_t ticks) { return secs > 0 ? ms_of(ticks) / secs : 0.0; };
        const uint64_t *g0 = s_prev.gl, *g1 = cur.gl;
        std::printf(
            "psxtovrel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%" PRIu64
            ", overflows=+%" PRIu64
            ", corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s "
            "%.0f dispatch/s; overlay native=+%" PRIu64 " interp=+%" PRIu64 " hot_native=0x%08X/+%" PRIu64
            " shadow=+%" PRIu64 " div=+%" PRIu64
            " first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms "
            "max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%" PRIu64 "\n",
            per_s(b.frame - a.frame), per_s(cur.spu_frames - s_prev.spu_frames), fill_ms,
            cur.underruns - s_prev.underruns, cur.overflows - s_prev.overflows, adjust, per_s(g1[0] - g0[0]),
            per_s(g1[1] - g0[1]), per_s(g1[2] - g0[2]) / 1e6, ms_per_s(g1[3] - g0[3]), ms_per_s(g1[4] - g0[4]),
            ms_per_s(g1[5] - g0[5]), ms_per_s(b.sums[PERF_GUEST_WORK] - a.sums[PERF_GUEST_WORK]),
            ms_per_s(b.sums[PERF_PACER] - a.sums[PERF_PACER]),
            ms_per_s(b.sums[PERF_AUTOCAPTURE] - a.sums[PERF_AUTOCAPTURE]),
            ms_per_s(b.sums[PERF_PROVIDER_POLL] - a.sums[PERF_PROVIDER_POLL]), per_s(b.dirty_insns - a.dirty_insns),
            per_s(b.dirty_dispatches - a.dirty_dispatches), b.overlay_native - a.overlay_native,
            b.overlay_interp - a.overlay_interp, 0u, uint64_t(0), uint64_t(0), uint64_t(0), 0u,
            b.overlay_loads - a.overlay_loads, b.overlay_revalidations - a.overlay_revalidations, 0.0, 0.0, 0.0,
            b.capture_triggers - a.capture_triggers, b.capture_overlays - a.capture_overlays,
            b.capture_last_dispatch_delta);
    }
    // Replaced as a whole, so all counters of the next line start from the same moment.
    s_prev = cur;
}

// Clears the read flag along with the sums and the window, so the next call reads the switches
// again and can arm a new window. Dropping the previous snapshot keeps new, smaller totals from
// being subtracted from old ones.
void runtime_perf_reset() {
    g_runtime_perf = PerfState{};
    psx_env_forget(PsxEnv::PSX_RUNTIME_PERF_DIAG);
    s_prev = PerfPrevious{};
}
