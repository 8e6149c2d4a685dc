#pragma once
// An episode's handshake with its peers: the baselines and posts they
// exchange, the peer messages stashed before their episode is taken, and the
// follower with its refusal.
#include <cstdint>

#include "state/kyt/kyt_input_row.h"
#include "state/rollback/psx_netplay_rb_common.h"

// Seats an episode can hold (the episode object's seat columns).
constexpr int kRbSeats = 8;
constexpr int kRbSealStash = 8;
// The longest round trip a verify wait or the RTT average takes, in ms.
constexpr uint32_t kRttMaxMs = 2000;

// One peer's side of an episode's baseline and post exchange: with more than
// two players an episode waits for, and compares, every peer's.
struct RbPeerExchange {
    int baseline_ok, baseline_ready;
    uint32_t baseline_digest, baseline_av, baseline_aux;
    int post_ok;
    uint32_t post_digest, post_av;
};

// The episode wire state: this machine's baseline and post, the peers', the
// handshake's timers and its lines logged once. Cleared at every begin and
// abort (the seal export's line only at begin).
struct RbHandshake {
    int local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_aux;
    int local_baseline_ready_sent;
    int local_post_sent;
    uint32_t post_target, post_digest, post_av;
    RbPeerExchange peers[kRbSeats];  // by seat; the local seat's stays empty
    uint64_t seal_wait_ms, verify_wait_ms, baseline_handshake_ms, last_baseline_burst_ms, last_seal_rexmit_ms,
        last_begin_rexmit_ms;
    int baseline_rexmit_logged, ready_timeout_logged, wait_peer_bl_logged, seal_rexmit_logged, seal_wait_logged,
        begin_rexmit_logged, verify_wait_logged;
    int seal_export_logged;  // cleared at begin only
    uint32_t begin_rexmits;
};
RbHandshake &rb_handshake();
void clear_episode_wire_state();

// The peers of an episode: every seat of the episode object but the local one.
bool rb_is_peer_seat(int seat);
// Every peer's baseline arrived; every peer's post arrived; any post arrived.
bool rb_all_peer_baselines();
bool rb_all_peer_posts();
bool rb_any_peer_post();
// The replay may start: a beginner heard every peer's ready flag, a follower
// its beginner's (which the beginner sends only once every peer was ready).
bool rb_peers_ready();
// Marks every peer ready (a light tip waits for none).
void rb_mark_peers_ready();
void rb_clear_peer_posts();
// The post exchange cleared (its local digests stay); the posts compared.
void rb_clear_post_exchange();
void rb_compare_posts();

// The baseline exchange.
void enter_awaiting_baseline();
void maybe_send_baseline();
void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext);
// A burst of 8 baselines at most every 40 ms; the ready ones log their first.
void rb_baseline_burst(uint32_t ready);
void rb_baseline_ready_burst();
// The local seat's sealed rows to the peers; a seat's wire rows promoted.
void export_local_seals();
void host_prefresh_seal_range(int seat, uint32_t first, uint32_t last);
void maybe_rexmit_begin();

// A peer's seal rows that came before their episode was taken here.
struct RbSealStash {
    uint32_t used, epoch, seal_base, target;
    uint8_t seat;
    uint32_t start;
    KytInputRow rows[24];
    uint16_t count;
};

// A peer's baseline that came before its episode was taken here.
struct RbBaselineStash {
    int valid;
    uint32_t epoch, load, core, ready, av, ext;
};

// Peer messages of an episode not yet active here.
struct RbStash {
    int begin_valid;
    uint32_t begin_epoch, begin_mismatch, begin_load, begin_target;
    uint8_t begin_slot, begin_flags;
    int begin_logged;
    RbSealStash seal_rows[kRbSealStash];
    int seal_rows_logged;
    RbBaselineStash baselines[kRbSeats];  // by sending seat
    int baselines_logged;
};
RbStash &rb_stash();
// Drops the stashed BEGIN when it is of epoch.
void rb_drop_stashed_begin_of(uint32_t epoch);
// Any baseline stashed for a peer seat.
bool rb_baseline_stashed();
void apply_stashed_baseline();
bool apply_stashed_begin();

// The follower's refusal of an episode, resent a number of times.
struct RbFollowNack {
    int pending;
    uint32_t epoch, mismatch, load, target;
    uint32_t frontier;  // this machine's frontier at the refusal, in every copy
    uint8_t slot;
    uint32_t sends;
};
RbFollowNack &rb_nack();
// The follower: a peer's BEGIN taken, or refused with a follow NACK.
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, uint8_t flags);
bool follow_refuse_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int seat, const char *text);
// This machine's frontier for a refusal: the agreed tick, or the hash
// confirms' resolved tick, when the ring still reaches it (0: none).
uint32_t follow_nack_frontier();
void send_follow_nack(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier, int seat, bool log);
