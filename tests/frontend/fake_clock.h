#pragma once
// A steerable host clock: microsecond ticks, each read moves time on by
// `read_step` ticks (so spins end), and sleeps move it on by their length.
#include <cstdint>
#include <vector>

#include "frontend/frame/host_time.h"

struct FakeClock {
    uint64_t now = 1000000;
    uint64_t freq = 1000000;
    uint64_t read_step = 0;
    unsigned reads = 0;
    std::vector<uint32_t> sleeps;
    HostClock clock{[](void *u) {
                        auto *c = static_cast<FakeClock *>(u);
                        c->reads++;
                        uint64_t t = c->now;
                        c->now += c->read_step;
                        return t;
                    },
                    [](void *u) { return static_cast<FakeClock *>(u)->freq; },
                    [](void *u, uint32_t ms) {
                        auto *c = static_cast<FakeClock *>(u);
                        c->sleeps.push_back(ms);
                        c->now += uint64_t(ms) * c->freq / 1000;
                    },
                    this};

    FakeClock() { host_clock_set(&clock); }
    ~FakeClock() { host_clock_set(nullptr); }
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;
};
