#pragma once
// Host time: a monotonic tick counter, a millisecond clock, a sleep, and the
// frame pacer that holds presentation to the guest's frame rate. All of them
// go through one clock so tests can steer time. Emulation thread only.
#include <cstdint>

// The clock the host-time calls use. `ticks` counts at `frequency` per second
// (0 when no counter is available); `sleep_ms` sleeps the calling thread.
struct HostClock {
    uint64_t (*ticks)(void *user);
    uint64_t (*frequency)(void *user);
    void (*sleep_ms)(void *user, uint32_t ms);
    void *user;
};

// CLOCK_MONOTONIC in nanoseconds, sleeps with clock_nanosleep on an absolute
// deadline.
const HostClock *host_clock_system();
// Installs `clock` (null puts the system clock back).
void host_clock_set(const HostClock *clock);
const HostClock *host_clock();

uint64_t psx_host_ticks();
uint64_t psx_host_tick_frequency();
uint64_t psx_host_mono_ms();
// Sleeps up to 1,000,000 ms; 0 returns at once.
void psx_host_sleep_ms(uint32_t ms);

// Next frame deadline in host ticks; 0 means not started.
struct FramePacer {
    uint64_t deadline;
};

// Waits for the pacer's deadline and moves it on by one period. A host that
// is late keeps the cadence's phase and catches up; one that is 12 or more
// periods behind starts over from now.
void frame_pacer_wait(FramePacer *pacer, double period_ms);
