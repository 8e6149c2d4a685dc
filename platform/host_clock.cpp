/*
 * Routes the host-time calls through the clock that s_clock points at, handing back its user
 * pointer with each call. host_clock_set keeps only the address, so an installed clock must stay
 * alive until it is replaced.
 */
#include "platform/host_clock.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint32_t SLEEP_CAP_MS = 1000000;

uint64_t mono_ns(void *) {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * NS_PER_S + uint64_t(ts.tv_nsec);
}

uint64_t mono_frequency(void *) { return NS_PER_S; }

void mono_sleep(void *, uint32_t ms) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // tv_nsec must stay below one second, so the sum is carried over: 900,000,000 ns plus 250 ms
    // gives 1,150,000,000 ns, which adds one second and leaves 150,000,000.
    uint64_t ns = uint64_t(until.tv_nsec) + uint64_t(ms) * 1000000ull;
    until.tv_sec += time_t(ns / NS_PER_S);
    until.tv_nsec = long(ns % NS_PER_S);
    // An absolute deadline: a signal that interrupts the sleep does not
    // stretch it when the wait resumes.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

const HostClock SYSTEM_CLOCK{mono_ns, mono_frequency, mono_sleep, nullptr};
const HostClock *s_clock = &SYSTEM_CLOCK;

}  // namespace

void host_clock_set(const HostClock *clock) { s_clock = clock ? clock : &SYSTEM_CLOCK; }
const HostClock *host_clock() { return s_clock; }

uint64_t psx_host_ticks() { return s_clock->ticks(s_clock->user); }
uint64_t psx_host_tick_frequency() { return s_clock->frequency(s_clock->user); }

uint64_t psx_host_mono_ms() {
    uint64_t f = psx_host_tick_frequency();
    uint64_t t = psx_host_ticks();
    // A clock with no counter or a zero reading falls back to the system's monotonic time, which
    // also keeps zero out of the divisions below.
    if (f == 0 || t == 0) return mono_ns(nullptr) / 1000000ull;
    // Split so the multiplication cannot overflow for long uptimes.
    return t / f * 1000 + t % f * 1000 / f;
}

void psx_host_sleep_ms(uint32_t ms) {
    if (ms == 0) return;
    if (ms > SLEEP_CAP_MS) ms = SLEEP_CAP_MS;
    s_clock->sleep_ms(s_clock->user, ms);
}
