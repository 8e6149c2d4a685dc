#pragma once
// The rollback coordinator around the game's movies: the media window and
// the lockstep after a movie, the media keyframes that give every machine
// one state to replay from, the heal after a movie and platform divergence
// mode.
#include <cstddef>
#include <cstdint>

#include "state/rollback/psx_netplay_rb_common.h"

constexpr int kRbMediaCrc = 32;
// The state-probe kind of a media keyframe offer.
constexpr uint8_t kRbKeyframeKind = 3;

// The game's movies: the media window, the lockstep that follows a movie
// until the cores confirm again, and the desync hold when they never do.
struct RbFmv {
    int was_in_fmv;
    uint32_t settle_until, lockstep_until;
    int lockstep_released;
    uint32_t media_end_sim, media_lo, media_hi, dense_through, core_match_streak;
    int unmatched_desync;
    uint32_t unmatched_desync_arm_sim;
    // The sim tick the match streak last counted.
    int streak_tick_valid;
    uint32_t streak_tick;
    // The hash-confirm ring's prime count at the end of the media.
    uint32_t end_primes;
    // The media as the last finished tick left it (its tick), and the sim
    // ticks at which the notes saw the newest movie start and end (0: none).
    int media_sample_valid, media_sample;
    uint32_t media_sample_tick, media_start_noted, media_end_noted;
};
RbFmv &rb_fmv();
// A movie plays: a 24-bit display, recent MDEC work or a CD-XA stream.
bool rb_movie_playing();
// Notes the media as a finished tick left it.
void rb_note_tick_end_media(uint32_t t);
// Tests script the media activity with a probe of their own (null: the machine's).
void rb_set_media_probe(bool (*probe)());
// The settle step (media window, lockstep, release) and the windows it feeds.
void rb_update_fmv_windows();
bool rb_fmv_tick_unsafe_for_episode(uint32_t tick);
bool rb_in_fmv_defer_rewind_window();
bool rb_in_fmv_lockstep_window();
// Whether the movie lockstep holds at `tick` (an episode's mismatch tick):
// the ticks of a movie playing now from its first on, those before the end of
// the lockstep after a movie, and every tick under the desync hold or the
// heal's invent hold as they stand now. A follower asks this rather than the
// window at its own sim tick: the peers stand a few ticks apart, and a
// beginner short of the movie, or already past the lockstep's end, could
// invent and mispredict while its follower, inside the lockstep, refused the
// episode that had to repair it.
bool rb_fmv_lockstep_covers(uint32_t tick);
// Clears the desync hold (and platform mode); reason may be null.
void rb_clear_fmv_desync_hold(const char *reason);

// The media keyframe of the episode (cleared with the wire state).
struct RbKeyframe {
    int episode;     // the episode replays from a keyframe
    int ready;       // the keyframe is installed as the pin
    int host_armed;  // the host's probe is out
    int sending;     // the host's blob is being transferred
};
RbKeyframe &rb_keyframe();
// An episode that touches a movie, or heals after one, is a keyframe episode.
bool rb_want_heal_kf(uint32_t mismatch, uint32_t tick);
// Media keyframes: a blob installed as the pin and the ring's snapshot of
// tick; the ring's own snapshot of tick installed.
bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t *blob, size_t size);
bool rb_media_kf_seal_local(uint32_t tick);
// The pump's movie steps: the media keyframe host and the keyframe stream.
void rb_media_kf_host_step();
void rb_platform_kf_stream_step();

// A media snapshot's tick and size, and its checksum once one was taken
// (a peer's probe matched it); the load-tick choice asks only for the tick.
struct RbMediaCrc {
    uint32_t tick, size, checksum;
    bool checksum_known;
};

// The media snapshots of movies, newest at head - 1.
struct RbMediaCrcRing {
    RbMediaCrc entries[kRbMediaCrc];
    int head, n;
    uint32_t peer_match_through;  // a peer holds the same snapshots through here
};
RbMediaCrcRing &rb_media_crc();
// The checksum ring entry (with the checksum, or of a snapshot saved during
// movie media, whose checksum is not taken: hashing a whole blob at every
// save would cost more than the save, and only a probe compares checksums).
void rb_record_media_crc(uint32_t tick, uint32_t size, uint32_t checksum);
void rb_record_media_snap(uint32_t tick, uint32_t size);

// The heal after a movie: a keyframe episode for a silent core fork.
struct RbHeal {
    int request;  // the next begin is a heal
    int kf;       // the episode is a heal keyframe episode
    int fork_kf;  // the request is the host's fork recovery outside the movie windows
    uint32_t fork_tick;
    int loop_fork;
    uint32_t loop_count, sticky_until;
};
RbHeal &rb_heal();
bool rb_post_fmv_heal_eligible();
bool rb_post_fmv_heal_sticky_invent_hold(uint32_t sim);
void rb_clear_heal_sticky(const char *reason);

// Platform divergence mode: repeated heals at one fork keep the session
// live, invention off, and keyframes streamed.
struct RbPlatform {
    int nondet;
    uint32_t keep_tick, kf_next_sim, kf_stream_count, accepted_fork;
    // The movie lockstep's end before the mode raised it (restored when the
    // mode ends), and whether the mode raised it.
    uint32_t lockstep_before;
    int lockstep_raised;
};
RbPlatform &rb_platform();
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char *why);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char *why);
