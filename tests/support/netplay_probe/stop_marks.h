#pragma once
// What each peer of a rollback match said at the stop: done (with its
// machine's digest) or stopped (it printed its line). A done mark counts
// only when it was sent after the last episode here: an episode here changes
// the peer's machine too (it follows, or honours the episode's abort), and a
// mark it sent before that, still on its way, spoke for the machine it had
// before. Marks go out every 50 ms while a peer is done, so a dropped one
// comes again.
#include <cstdint>
#include <iterator>

struct StopMark {
    bool done = false, stopped = false;
    uint32_t digest = 0;
};

class StopMarks {
public:
    // How long after an episode here a peer's done mark may still be one it
    // sent before it heard of the episode's end: the datagrams of a round
    // trip on the way, with their spread (at least 500 ms).
    static uint64_t guard_ms(uint32_t rtt_ms) { return rtt_ms * 4u > 500u ? uint64_t(rtt_ms) * 4u : 500u; }

    // An episode is open here at `now_ms` (a begun or followed one, or a
    // load of one still pending): the peers' done marks are forgotten.
    void episode_open(uint64_t now_ms) {
        last_open_ms_ = now_ms ? now_ms : 1;
        for (StopMark &p : peers_) p.done = p.done && p.stopped;
    }
    // A peer's mark arrived at `now_ms`. A stopped peer runs no more frames:
    // its mark always counts.
    void take(uint32_t seat, bool stopped, uint32_t digest, uint64_t now_ms, uint32_t rtt_ms) {
        if (seat >= std::size(peers_)) return;
        StopMark &p = peers_[seat];
        if (!stopped && last_open_ms_ && now_ms < last_open_ms_ + guard_ms(rtt_ms)) return;
        p.done = true;
        p.digest = digest;
        p.stopped = p.stopped || stopped;
    }
    const StopMark &operator[](int seat) const { return peers_[seat]; }
    static constexpr int kSeats = 8;  // the mark has three bits for the seat

private:
    StopMark peers_[kSeats];
    uint64_t last_open_ms_ = 0;
};
