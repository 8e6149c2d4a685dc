#pragma once
// What the rollback coordinator measures: replayed ticks, the round trip,
// and the host time of an episode's load and replay with its split.
#include <cstdint>

// Parts of an episode's host time besides its replayed frames.
enum class RbCost { load, pin, saves, digests, count };

// What the coordinator measures: replayed ticks, the round trip, and the
// host time of an episode.
struct RbStats {
    uint64_t replay_ticks;        // since the last take
    uint64_t replay_ticks_total;  // since start
    uint32_t rtt_ema_ms;          // smoothed, from POST to peer POST
    int rtt_sampled;
    // This thread's CPU time when the episode's load began (0: not yet),
    // and the parts of it counted since (RbCost), with the open scopes.
    uint64_t episode_cpu_t0_us;
    uint64_t episode_cost_us[int(RbCost::count)];
    int episode_cost_depth;
};
RbStats &rb_stats();

// The CPU time this thread used so far, in microseconds.
uint64_t rb_thread_cpu_us();
// The episode's load begins or its replay starts: the host time of the
// episode counts from the first of them.
void rb_episode_cost_start();
// The replay reached `tip`: prints the host time the load and replay took,
// and its split.
void rb_episode_cost_report(uint32_t tip);
// Counts the thread's CPU time from construction to destruction toward the
// open episode's part (only the outermost of nested scopes counts).
class RbCostScope {
public:
    explicit RbCostScope(RbCost kind);
    ~RbCostScope();
    RbCostScope(const RbCostScope &) = delete;
    RbCostScope &operator=(const RbCostScope &) = delete;

private:
    RbCost kind_;
    uint64_t t0_;
};
