#pragma once
// The one thread start-up creates before the boot: it runs the overlay worker
// while the launcher is open. A failure comes back through the exception slot,
// examined when the thread is joined.
#include <exception>
#include <functional>
#include <thread>

class OverlayWorkerThread {
public:
    OverlayWorkerThread() = default;
    OverlayWorkerThread(const OverlayWorkerThread &) = delete;
    OverlayWorkerThread &operator=(const OverlayWorkerThread &) = delete;
    ~OverlayWorkerThread() { join(); }

    // Starts `work` on the thread; an exception it throws lands in the slot.
    void start(std::function<void()> work);
    bool started() const { return thread_.joinable(); }
    // Waits for the thread (when started) and returns the slot's exception, or null.
    std::exception_ptr join();

private:
    std::thread thread_;
    std::exception_ptr slot_;
};
