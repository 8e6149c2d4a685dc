// The drawing queue: a ring of fixed-size commands written by the emulation
// thread and run in order by one worker thread. Commands are handed over in
// small batches, and the worker reports progress in batches too, so the two
// threads seldom touch each other's cache lines. Each side waits by spinning
// briefly, then sleeping on the other side's counter; a flag tells the other
// side to wake it (the flag and the counter are both sequentially consistent,
// so one of the two always sees the other).
#include "gpu/processor/gpu_worker.h"

#include "gpu/processor/gpu_backend.h"
#include "platform/env/psx_env.h"

#include <cstdlib>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PSX_WORKER_PAUSE() _mm_pause()
#else
#define PSX_WORKER_PAUSE() ((void)0)
#endif

GpuWorkerProgress g_gpu_worker_progress;

namespace {

constexpr uint32_t kSlots = 4096;      // a power of two
constexpr uint32_t kHandOver = 16;     // commands written before the worker is told
constexpr uint32_t kReportEvery = 64;  // commands run before the worker reports
constexpr int kSpins = 1000;           // a few microseconds before a side sleeps

struct Command {
    void (*run)(const void *args);
    alignas(8) unsigned char args[gpu_worker_arg_capacity()];
};

Command s_ring[kSlots];

// Each thread's flag on a line of its own: the other side reads it often.
struct alignas(64) Flag {
    std::atomic<uint32_t> v{0};
};
Flag s_worker_sleeping, s_emulation_waiting;

// Emulation thread only.
uint32_t s_room_until;  // the ring has free slots up to here (exclusive)
uint64_t s_commands_queued;
std::thread *s_thread;
int s_enabled = -1;  // -1: not decided yet (off)

thread_local bool t_on_worker;
thread_local bool t_quit;

GpuWorkerProgress &progress() { return g_gpu_worker_progress; }

// Runs commands as they are handed over until the quit command.
void worker_main() {
    t_on_worker = true;
    std::atomic<uint32_t> &queued = progress().queued, &finished = progress().finished;
    uint32_t done = finished.load(std::memory_order_relaxed);
    while (!t_quit) {
        uint32_t end = queued.load(std::memory_order_acquire);
        for (int i = 0; end == done && i < kSpins; i++) {
            PSX_WORKER_PAUSE();
            end = queued.load(std::memory_order_acquire);
        }
        if (end == done) {
            s_worker_sleeping.v.store(1);
            if (queued.load() == done) queued.wait(done);
            s_worker_sleeping.v.store(0);
            continue;
        }
        while (done != end && !t_quit) {
            const Command &c = s_ring[done & (kSlots - 1)];
            c.run(c.args);
            done++;
            if (done == end || done % kReportEvery == 0) {
                finished.store(done);
                if (s_emulation_waiting.v.load()) finished.notify_all();
            }
        }
    }
}

// Tells the worker about every command written so far.
void hand_over() {
    GpuWorkerProgress &p = progress();
    if (p.queued.load(std::memory_order_relaxed) == p.written) return;
    p.queued.store(p.written);
    if (s_worker_sleeping.v.load()) p.queued.notify_one();
}

// Waits on the emulation thread until the worker has finished `target`
// commands (all of them handed over).
void wait_finished(uint32_t target) {
    std::atomic<uint32_t> &finished = progress().finished;
    auto reached = [target](uint32_t f) { return (int32_t)(f - target) >= 0; };
    uint32_t f = finished.load(std::memory_order_acquire);
    if (reached(f)) return;
    for (int i = 0; i < kSpins; i++) {
        PSX_WORKER_PAUSE();
        if (reached(f = finished.load(std::memory_order_acquire))) return;
    }
    s_emulation_waiting.v.store(1);
    while (!reached(f = finished.load())) finished.wait(f);
    s_emulation_waiting.v.store(0);
}

void quit_worker(const void *) { t_quit = true; }

void start_worker() {
    s_thread = new std::thread(worker_main);
    static bool registered;
    if (!registered) {
        registered = true;
        std::atexit(gpu_worker_shutdown);
    }
}

}  // namespace

void *gpu_worker_reserve(void (*run)(const void *args)) {
    if (!s_thread) start_worker();
    GpuWorkerProgress &p = progress();
    if (p.written == s_room_until) {
        hand_over();
        wait_finished(p.written - kSlots + 1);
        s_room_until = progress().finished.load(std::memory_order_acquire) + kSlots;
    }
    Command &c = s_ring[p.written & (kSlots - 1)];
    c.run = run;
    return c.args;
}

void gpu_worker_publish() {
    GpuWorkerProgress &p = progress();
    p.written++;
    s_commands_queued++;
    if (p.written - p.queued.load(std::memory_order_relaxed) >= kHandOver) hand_over();
}

void gpu_worker_flush() {
    if (s_thread) hand_over();
}

void gpu_worker_drain() {
    if (t_on_worker) return;
    hand_over();
    wait_finished(progress().written);
}

void gpu_worker_shutdown() {
    if (!s_thread || t_on_worker) return;
    gpu_worker_reserve(quit_worker);
    gpu_worker_publish();
    hand_over();
    s_thread->join();
    delete s_thread;
    s_thread = nullptr;
}

int gpu_worker_enabled() { return s_enabled > 0; }

void gpu_worker_set_enabled(int on) {
    on = on ? 1 : 0;
    if (s_enabled == on) return;
    gpu_worker_fence();
    s_enabled = on;
    gr_refresh_software_table();
}

int gpu_worker_configure(int fallback) {
    const int wish = psx_env_flag(PsxEnv::PSX_GPU_WORKER);
    gpu_worker_set_enabled(wish >= 0 ? wish : fallback);
    return gpu_worker_enabled();
}

uint64_t gpu_worker_commands_queued() { return s_commands_queued; }
