#pragma once
// The software rasterizer on a thread of its own. While the switch is on, the
// software backend's drawing operations (state, polygons, lines, rectangles,
// fills, copies) are queued in command order to one worker thread; everything
// that reads what they draw, or changes what they draw with, first waits for
// the queue to drain (gpu_worker_fence). The GPU core's registers, GPUSTAT and
// every timing stay on the emulation thread, so pictures, state and timing are
// the same with the switch on or off.
//
// Only the emulation thread queues and fences. The OpenGL and Vulkan backends
// never queue (their drawing stays on the thread that owns their context).
#include <atomic>
#include <cstdint>

struct GpuBackend;

// Commands written (emulation thread only), handed over to the worker, and
// finished by it; the worker's counter on a cache line of its own.
struct GpuWorkerProgress {
    alignas(64) uint32_t written = 0;
    std::atomic<uint32_t> queued{0};
    alignas(64) std::atomic<uint32_t> finished{0};
};
extern GpuWorkerProgress g_gpu_worker_progress;

// Waits until every queued command has run (called on the worker: returns).
void gpu_worker_drain();

// Makes VRAM and the software renderer's state current for the caller: a few
// loads when the queue is empty.
inline void gpu_worker_fence() {
    if (g_gpu_worker_progress.written != g_gpu_worker_progress.finished.load(std::memory_order_acquire))
        gpu_worker_drain();
}
// Hands the commands written so far to the worker without waiting (the
// VBlank does, so a frame's last few commands do not wait for the next).
void gpu_worker_flush();

// The switch (off until set; the first call may also read PSX_GPU_WORKER:
// "1" on, "0" off). Turning it either way drains the queue first and puts the
// matching software table in place if the software backend is current.
void gpu_worker_set_enabled(int on);
int gpu_worker_enabled();
// Applies PSX_GPU_WORKER when it is set ("0" off, anything else on), else
// `fallback`; returns the state now in force.
int gpu_worker_configure(int fallback);

// Drains the queue and ends the worker thread (a later queued command starts
// it again). Also runs at process exit.
void gpu_worker_shutdown();

// Diagnostics: commands queued to the worker.
uint64_t gpu_worker_commands_queued();

// The software table that queues its drawing (gpu_backend.cpp chooses it).
extern const GpuBackend SW_WORKER_BACKEND;
// Queues one command in two steps: the reserved slot's argument area (at most
// gpu_worker_arg_capacity() bytes, 8-aligned) is filled, then published;
// `run` is called on the worker with that area.
void *gpu_worker_reserve(void (*run)(const void *args));
void gpu_worker_publish();
constexpr uint32_t gpu_worker_arg_capacity() { return 80; }
