/*
 * Runs the given work on a thread and keeps whatever it throws in slot_, which is read after the
 * join.
 */
#include "frontend/overlay_worker/overlay_worker_thread.h"

void OverlayWorkerThread::start(std::function<void()> work) {
    // Assigning to a joinable std::thread would terminate the program, so an earlier run is waited
    // for first.
    join();
    slot_ = nullptr;
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            slot_ = std::current_exception();
        }
    });
}

std::exception_ptr OverlayWorkerThread::join() {
    if (thread_.joinable()) thread_.join();
    return slot_;
}
