// The peers of a rollback episode: which seats are peers, and whether every
// one of them sent its baseline, its ready flag and its post. With two
// players that is the one other machine; with three or four an episode
// replays only once all of them loaded the same baseline, and commits only
// once all of them reached the same post.
#include "state/rollback/psx_netplay_rb_handshake.h"
#include "state/vlox/vlox_rollback.h"

namespace {

int peer_seat_total() {
    const VLoxRb *rb = rb_binding().rb;
    const uint32_t seats = rb ? rb->config.seat_count : 2;
    return seats < 1 || seats > uint32_t(kRbSeats) ? kRbSeats : int(seats);
}

template <typename Test>
bool every_peer(Test test) {
    for (int seat = 0; seat < peer_seat_total(); seat++)
        if (rb_is_peer_seat(seat) && !test(rb_handshake().peers[seat])) return false;
    return true;
}

}  // namespace

bool rb_is_peer_seat(int seat) {
    const VLoxRb *rb = rb_binding().rb;
    const uint32_t local = rb ? rb->config.local_seat : 0;
    return seat >= 0 && seat < peer_seat_total() && uint32_t(seat) != local;
}

bool rb_all_peer_baselines() {
    return every_peer([](const RbPeerExchange &p) { return p.baseline_ok != 0; });
}

bool rb_all_peer_posts() {
    return every_peer([](const RbPeerExchange &p) { return p.post_ok != 0; });
}

bool rb_any_peer_post() {
    return !every_peer([](const RbPeerExchange &p) { return p.post_ok == 0; });
}

bool rb_peers_ready() {
    const VLoxRb *rb = rb_binding().rb;
    if (rb && vlox_rb_is_from_peer_notify(rb)) {
        const int beginner = int(vlox_rb_get_epoch_id(rb) & 7);
        if (rb_is_peer_seat(beginner)) return rb_handshake().peers[beginner].baseline_ready != 0;
    }
    return every_peer([](const RbPeerExchange &p) { return p.baseline_ready != 0; });
}

void rb_mark_peers_ready() {
    for (RbPeerExchange &p : rb_handshake().peers) p.baseline_ready = 1;
}

void rb_clear_peer_posts() {
    for (RbPeerExchange &p : rb_handshake().peers) p.post_ok = 0, p.post_digest = p.post_av = 0;
}

bool rb_baseline_stashed() {
    for (const RbBaselineStash &st : rb_stash().baselines)
        if (st.valid) return true;
    return false;
}
