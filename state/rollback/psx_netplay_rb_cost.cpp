// The host time of a rollback episode: the CPU time its load and replay take
// on the emulation thread, and where it goes (the load, the pins, the
// replay's snapshots, the digests; the rest is the replayed frames and the
// passes that wait for them).
#include <ctime>

#include "state/rollback/psx_netplay_rb_common.h"
#include "state/rollback/psx_netplay_rb_cost.h"
#include "state/vlox/vlox_rollback.h"

namespace {

double ms(uint64_t us) { return double(us) / 1000.0; }

}  // namespace

uint64_t rb_thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void rb_episode_cost_start() {
    RbStats &stats = rb_stats();
    if (stats.episode_cpu_t0_us) return;
    stats.episode_cpu_t0_us = rb_thread_cpu_us() | 1;
    for (uint64_t &part : stats.episode_cost_us) part = 0;
    stats.episode_cost_depth = 0;
}

// CPU time, not wall time: the replay's frames may be paced, and the baseline
// handshake between the load and the replay waits for the peer without
// using the host.
void rb_episode_cost_report(uint32_t tip) {
    const RbBinding &bind = rb_binding();
    RbStats &stats = rb_stats();
    if (!stats.episode_cpu_t0_us || !bind.rb) return;
    const uint64_t used = rb_thread_cpu_us() - (stats.episode_cpu_t0_us & ~uint64_t(1));
    stats.episode_cpu_t0_us = 0;
    rb_log("psxtovrel: rb episode host load+replay=%.2f ms ticks=%u", ms(used), tip - vlox_rb_get_load_tick(bind.rb));
    const uint64_t *part = stats.episode_cost_us;
    uint64_t parts = 0;
    for (int k = 0; k < int(RbCost::count); k++) parts += part[k];
    rb_log("psxtovrel: rb episode host split load=%.2f pin=%.2f saves=%.2f digests=%.2f frames+waits=%.2f ms",
           ms(part[int(RbCost::load)]), ms(part[int(RbCost::pin)]), ms(part[int(RbCost::saves)]),
           ms(part[int(RbCost::digests)]), ms(used > parts ? used - parts : 0));
}

RbCostScope::RbCostScope(RbCost kind) : kind_(kind), t0_(0) {
    RbStats &stats = rb_stats();
    if (!stats.episode_cpu_t0_us || stats.episode_cost_depth++) return;
    t0_ = rb_thread_cpu_us();
}

RbCostScope::~RbCostScope() {
    RbStats &stats = rb_stats();
    if (!stats.episode_cpu_t0_us) return;
    if (stats.episode_cost_depth) stats.episode_cost_depth--;
    if (t0_) stats.episode_cost_us[int(kind_)] += rb_thread_cpu_us() - t0_;
}
