/*
 * Opens shared libraries ahead of need on a detached low-priority thread and parks each handle in
 * its row's slot. A start claims idle slots and hands the accepted jobs to the thread, which waits
 * for the start time and then works through them one by one. Other callers steer it through the
 * atomic slot state: a cancel that lands during a load makes the thread close the library itself.
 * The mutex guards the stop flag and the thread count, and is held during each load.
 */
#include "overlay/loader/overlay_warmup.h"
#include "platform/host_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_posix.h"

std::atomic<int> g_overlay_image_warm_pending{0};
std::atomic<int> g_overlay_image_warm_loaded{0};

namespace {

struct WarmSlot {
    std::atomic<int> state{WARM_IDLE};
    // Written before the state becomes warmed, so whoever swaps warmed to idle finds the handle
    // here and has to close it.
    std::atomic<OverlayLibrary *> module{nullptr};
};
WarmSlot s_slots[CACHE_IDX_CAP];

// The thread's stop request and the count of threads still running.
std::mutex s_lock;
std::condition_variable s_wake;
bool s_stop = false;
int s_running = 0;

uint64_t warmup_now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Waits until the time or a stop request; false when stopped.
bool wait_until(uint64_t not_before_ms) {
    std::unique_lock<std::mutex> lock(s_lock);
    // The loop rechecks the clock after each wake, so an early or spurious wake-up just waits out
    // the rest.
    while (!s_stop) {
        uint64_t now = warmup_now_ms();
        if (now >= not_before_ms) return true;
        s_wake.wait_for(lock, std::chrono::milliseconds(not_before_ms - now));
    }
    return false;
}

void warm_one(const WarmJob &job, const std::string &root) {
    WarmSlot &slot = s_slots[job.row];
    int cancelled = WARM_CANCELLED;
    // A failed swap leaves the slot's real state in cancelled, so the second test lets only a
    // still queued job through; a cancelled one goes back to idle unopened.
    if (slot.state.compare_exchange_strong(cancelled, WARM_IDLE) || cancelled != WARM_QUEUED) return;
    std::string why;
    OverlayLibrary *lib = psx_overlay_posix_library_open(job.path, root, why);
    if (!lib) {
        int queued = WARM_QUEUED;
        // A failed slot stays failed until overlay_warm_reset, since a start claims only idle
        // slots.
        if (!slot.state.compare_exchange_strong(queued, WARM_FAILED)) slot.state.store(WARM_IDLE);  // cancelled
        return;
    }
    slot.module.store(lib);
    int queued = WARM_QUEUED;
    if (slot.state.compare_exchange_strong(queued, WARM_WARMED)) {
        g_overlay_image_warm_loaded++;
        return;
    }
    psx_overlay_posix_library_close(slot.module.exchange(nullptr));  // cancelled meanwhile
    slot.state.store(WARM_IDLE);
}

void warm_main(const std::vector<WarmJob> &jobs, const std::string &root, uint64_t not_before_ms) {
    setpriority(PRIO_PROCESS, pid_t(psx_host_thread_id()), 10);  // below the emulation thread
    const bool go = wait_until(not_before_ms);
    for (const WarmJob &job : jobs) {
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(s_lock);
            stopped = !go || s_stop;
            if (!stopped) warm_one(job, root);
        }
        // After a stop, the jobs not yet loaded still pass through here, so that their slots
        // return to idle and the pending count drops once per job.
        if (stopped) {
            int queued = WARM_QUEUED, cancelled = WARM_CANCELLED;
            if (!s_slots[job.row].state.compare_exchange_strong(queued, WARM_IDLE))
                s_slots[job.row].state.compare_exchange_strong(cancelled, WARM_IDLE);
        }
        g_overlay_image_warm_pending--;
    }
    std::lock_guard<std::mutex> lock(s_lock);
    s_running--;
    s_wake.notify_all();
}

}  // namespace

bool overlay_image_warm_start(std::vector<WarmJob> jobs, const std::string &root, uint64_t not_before_ms) {
    std::vector<WarmJob> queued;
    for (WarmJob &job : jobs) {
        if (job.row < 0 || job.row >= CACHE_IDX_CAP) continue;
        int idle = WARM_IDLE;
        if (!s_slots[job.row].state.compare_exchange_strong(idle, WARM_QUEUED)) continue;
        g_overlay_image_warm_pending++;
        queued.push_back(std::move(job));
    }
    if (queued.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(s_lock);
        s_stop = false;
        // Counted before the thread exists, so a reset arriving at once already waits for it.
        s_running++;
    }
    try {
        // std::thread copies its arguments, so the detached thread does not depend on the caller's
        // root.
        std::thread(warm_main, queued, root, not_before_ms).detach();
    } catch (const std::system_error &) {
        for (const WarmJob &job : queued) {
            g_overlay_image_warm_pending--;
            s_slots[job.row].state.store(WARM_IDLE);
        }
        std::lock_guard<std::mutex> lock(s_lock);
        s_running--;
        return false;
    }
    return true;
}

int overlay_warm_state(int cache_row) {
    return cache_row >= 0 && cache_row < CACHE_IDX_CAP ? s_slots[cache_row].state.load() : WARM_IDLE;
}

void overlay_warm_cancel_queued(int cache_row) {
    if (cache_row < 0 || cache_row >= CACHE_IDX_CAP) return;
    int queued = WARM_QUEUED;
    s_slots[cache_row].state.compare_exchange_strong(queued, WARM_CANCELLED);
}

void overlay_warm_release(int cache_row) {
    if (cache_row < 0 || cache_row >= CACHE_IDX_CAP) return;
    WarmSlot &slot = s_slots[cache_row];
    int warmed = WARM_WARMED;
    // Only the caller whose swap succeeds closes the library, so two releases cannot close it
    // twice.
    if (slot.state.compare_exchange_strong(warmed, WARM_IDLE))
        psx_overlay_posix_library_close(slot.module.exchange(nullptr));
}

void overlay_warm_cancel(int cache_row) {
    overlay_warm_cancel_queued(cache_row);
    overlay_warm_release(cache_row);
}

void overlay_warm_drop_all() {
    for (int i = 0; i < CACHE_IDX_CAP; ++i) overlay_warm_cancel(i);
}

void overlay_warm_reset() {
    {
        std::unique_lock<std::mutex> lock(s_lock);
        s_stop = true;
        s_wake.notify_all();
        // The wait gives up the mutex, which the thread needs to see the stop flag and to count
        // itself out.
        s_wake.wait_for(lock, std::chrono::seconds(5), [] { return s_running == 0; });
    }
    for (WarmSlot &slot : s_slots) {
        psx_overlay_posix_library_close(slot.module.exchange(nullptr));
        slot.state.store(WARM_IDLE);
    }
    g_overlay_image_warm_pending.store(0);
    g_overlay_image_warm_loaded.store(0);
}
