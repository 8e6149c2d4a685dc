#pragma once
// A value the emulation thread owns and another thread (the phase sampler)
// only peeks at. Loads and stores are relaxed atomics: plain moves on the
// hosts we build for, yet race-free for the sanitizer. Reads as and assigns
// from T, so the owner's code reads as with a plain variable.
#include <atomic>

template <class T>
class RelaxedValue {
public:
    constexpr RelaxedValue(T v = T()) noexcept : v_(v) {}
    RelaxedValue(const RelaxedValue &) = delete;
    RelaxedValue &operator=(const RelaxedValue &) = delete;
    RelaxedValue &operator=(T v) noexcept {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return v_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> v_;
};
