#pragma once
// Host time: a monotonic tick counter, a millisecond clock and a sleep. All of
// them go through one clock so tests can steer time.
#include <cstdint>

// The clock the host-time calls use. `ticks` counts at `frequency` per second
// (0 when no counter is available); `sleep_ms` sleeps the calling thread.
struct HostClock {
    uint64_t (*ticks)(void *user);
    uint64_t (*frequency)(void *user);
    void (*sleep_ms)(void *user, uint32_t ms);
    void *user;
};

// Installs `clock` (null puts the system clock back).
void host_clock_set(const HostClock *clock);
const HostClock *host_clock();

uint64_t psx_host_ticks();
uint64_t psx_host_tick_frequency();
uint64_t psx_host_mono_ms();
// Sleeps up to 1,000,000 ms; 0 returns at once.
void psx_host_sleep_ms(uint32_t ms);
