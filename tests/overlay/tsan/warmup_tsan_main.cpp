// The image warm-up thread against the emulation thread's cancels and
// releases, built with ThreadSanitizer. A plain program (GoogleTest's library
// is not instrumented): it exits 1 when a slot ends in a wrong state, and
// ThreadSanitizer fails it on a data race.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/loader/overlay_warmup.h"

namespace fs = std::filesystem;

namespace {

constexpr int kShards = 12;
int s_failures = 0;

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void expect(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "warm-up: %s\n", what);
    s_failures++;
}

void wait_done() {
    for (int i = 0; i < 10000 && g_overlay_image_warm_pending.load() > 0; ++i) usleep(1000);
    expect(g_overlay_image_warm_pending.load() == 0, "jobs still pending after 10 s");
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/psxwarm-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string root = tmpl;
    std::vector<WarmJob> jobs;
    for (int i = 0; i < kShards; ++i) {
        std::string path = root + "/" + std::to_string(i) + ".so";
        fs::copy_file(fs::path(OVERLAY_SHARD_DIR) / "gcc" / "basic.so", path);
        chmod(path.c_str(), 0644);
        jobs.push_back({i, path});
    }

    // Every job warmed, then released by the emulation thread.
    expect(overlay_image_warm_start(jobs, root, now_ms()), "first start");
    wait_done();
    for (int i = 0; i < kShards; ++i) expect(overlay_warm_state(i) == WARM_WARMED, "not warmed");
    expect(g_overlay_image_warm_loaded.load() == kShards, "loaded count");
    for (int i = 0; i < kShards; ++i) overlay_warm_release(i);

    // Half cancelled before the thread wakes: those go back to idle. The wake
    // is a second away, so a loaded machine still cancels in time.
    expect(overlay_image_warm_start(jobs, root, now_ms() + 1000), "second start");
    for (int i = 0; i < kShards; i += 2) overlay_warm_cancel_queued(i);
    wait_done();
    for (int i = 0; i < kShards; ++i)
        expect(overlay_warm_state(i) == (i % 2 ? WARM_WARMED : WARM_IDLE), "state after cancels");
    overlay_warm_drop_all();

    // Cancels and releases racing the thread, then a reset.
    expect(overlay_image_warm_start(jobs, root, now_ms()), "third start");
    for (int round = 0; round < 200; ++round)
        for (int i = 0; i < kShards; ++i) overlay_warm_cancel(i);
    wait_done();
    overlay_warm_drop_all();
    for (int i = 0; i < kShards; ++i) expect(overlay_warm_state(i) == WARM_IDLE, "idle after drop");
    overlay_warm_reset();
    fs::remove_all(root);
    return s_failures ? 1 : 0;
}
