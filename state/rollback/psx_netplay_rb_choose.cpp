// The load-tick choice of a rollback episode: the tick whose snapshot every
// machine loads. It starts from what is known to be identical everywhere (the
// agreed watermark, the hash-confirm ring, the peers' resolved tick), walks
// the ring down from there, and falls back to any snapshot at or below the
// bound.
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_agreement.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_tip.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Reach of the walk below its start, both ends tested: from start 300 it looks at 300 down to 45,
// which is 256 ticks.
constexpr uint32_t kWalkTicks = 255;

// The facts of one choice, gathered once by choose_load_tick_inner. x is the hash-confirmed top
// (0: none), p the peers' resolved tick, hc_iv the newest snapshot on the interval grid that is
// confirmed at or below x (0: none).
struct Choice {
    uint32_t interval, oldest, newest;
    uint32_t x, p, hc_iv;
    bool agreed, media;
};

bool has(uint32_t t) { return kyt_snap_ring_has(rb_binding().snaps, t); }
bool confirmed(uint32_t t) { return kyt_hc_confirm_through(rb_binding().slots.hash_confirm, t); }
// An interval of 0 counts as 1, which also keeps the modulo from dividing by zero.
bool on_grid(uint32_t t, uint32_t interval) { return interval <= 1 || t % interval == 0; }
bool within(uint32_t t, uint32_t lo, uint32_t hi) { return lo <= t && t <= hi; }

bool acceptable(const Choice &c, uint32_t t) {
    const RbAgreement &agreed = rb_agreed();
    const RbFmv &fmv = rb_fmv();
    if (!has(t)) return false;
    // Without an agreement a snapshot on the grid is enough, confirmed or not. With one, the test
    // below also asks for the agreed span, a confirmation or the peers' resolved tick.
    if (!c.agreed && (confirmed(t) || on_grid(t, c.interval) ||
                      (fmv.dense_through && within(t, fmv.media_end_sim, fmv.dense_through))))
        return true;
    if (c.agreed &&
        (within(t, agreed.span_lo, agreed.through) || (on_grid(t, c.interval) && (confirmed(t) || t <= c.p))))
        return true;
    // Only matters with an agreement, since a confirmed tick has already passed above without one:
    // it admits confirmed snapshots that are off the grid and outside the agreed span.
    if (c.x && t <= c.x && confirmed(t)) return true;
    if (!c.media) return false;
    const uint32_t m = rb_fmv_media_snap_interval();
    return m < 2 || t % m == 0 || (fmv.dense_through && within(t, fmv.media_lo, fmv.dense_through));
}

// The first candidate n, or false when there is none.
bool candidate(const Choice &c, uint32_t *n) {
    const RbAgreement &agreed = rb_agreed();
    const bool holdoff = rb_tip_hold_holdoff();
    uint32_t b = 0;
    if (c.agreed) {
        *n = agreed.through;
        if (holdoff) return true;
        // b is the best tick known from the agreement and the confirmed grid; the raise below
        // starts from it. During a holdoff the agreed tick stands as it is.
        b = agreed.through > c.hc_iv ? agreed.through : c.hc_iv;
    } else if (c.x) {
        *n = b = c.hc_iv ? c.hc_iv : c.x;
        if (holdoff) return true;
    } else {
        *n = c.p;
        return !holdoff && c.p != 0;
    }
    uint32_t hc_dense = 0, z;
    if (rb_snap_dense() != 0 && b < c.x && c.p >= c.x && has(c.x)) {
        hc_dense = c.x;
        z = c.x > c.p ? c.x : c.p;
    } else {
        z = c.p > b ? c.p : b;
    }
    // The candidate is only ever raised here. With agreed 100, hc_iv 104 and the peers resolved
    // through 110, b is 104, z is 110 and n goes from 100 to 110.
    if (*n < z) {
        if (rb_once(RbOnce::choose_raise, z))
            rb_log("psxtovrel: rb choose_load raise %u→%u (agreed=%u hc_iv=%u hc_dense=%u peer_resolved=%u)", *n, z,
                   c.agreed ? agreed.through : 0, c.hc_iv, hc_dense, c.p);
        *n = z;
    }
    return true;
}

// Lowers the candidate after the raise, so it must run after candidate(). Both caps can apply, the
// second to the result of the first.
void clamp(const Choice &c, uint32_t *n) {
    if (rb_tip_hold_holdoff()) {
        const uint32_t r = vlox_rb_resolved_through(rb_binding().rb);
        if (r && r < *n) {
            if (rb_once(RbOnce::choose_clamp_commit, r))
                rb_log("psxtovrel: rb choose_load clamp %u→%u (commit frontier; tip-hold agreed holdoff)", *n, r);
            *n = r;
        }
    }
    if (peer_resolved_gate_blocks(*n)) {
        const uint32_t cap = c.hc_iv > c.p ? c.hc_iv : c.p;
        if (cap < *n) {
            if (rb_once(RbOnce::choose_clamp_peer, cap))
                rb_log("psxtovrel: rb choose_load clamp %u→%u (peer RESOLVED; hc_iv=%u)", *n, cap, c.hc_iv);
            *n = cap;
        }
    }
}

// 1: found, 0: nothing found, -1: the choice fails.
int walk(const Choice &c, uint32_t n, uint32_t bound, uint32_t *out) {
    // No tick lies below a bound of 0. Returning 0 rather than -1 lets the fallbacks still look
    // for a snapshot.
    if (!bound) return 0;
    // The walk stays strictly below the mismatch: bound 50 and n 60 start it at 49.
    uint32_t start = n < bound - 1 ? n : bound - 1;
    // The media raise stops at the commit frontier while a tip hold's
    // holdoff lasts: the begin refuses a load above it, and a correction
    // found just before a movie waited as a deferred rewind that the movie
    // held back, its tick's digest going out as it ran (the machines parted
    // until the host's heal).
    uint32_t media_top = bound - 1;
    if (rb_tip_hold_holdoff()) {
        const uint32_t r = vlox_rb_resolved_through(rb_binding().rb);
        if (r && r < media_top) media_top = r > n ? r : n;
    }
    if (c.media && bound > 1 && n < media_top) {
        if (rb_once(RbOnce::choose_media_raise, media_top))
            rb_log("psxtovrel: rb choose_load MEDIA-KF raise walk %u→%u (mismatch=%u agreed=%u hc_iv=%u)", start,
                   media_top, bound, c.agreed ? rb_agreed().through : 0, c.hc_iv);
        start = media_top;
    }
    // The ring no longer reaches back to the candidate. This is 0 and not -1, so even with an
    // agreement the last resort gets its turn.
    if (!c.media && n < c.oldest) return 0;
    const uint32_t floor = start >= kWalkTicks ? start - kWalkTicks : 0;
    const uint32_t lo = floor > c.oldest ? floor : c.oldest;
    // The unsigned countdown tests start first and lo last, and ends properly when lo is 0. With
    // start 5 and lo 3 it tests 5, 4 and 3.
    for (uint32_t t = start + 1; t-- > lo;)
        if (acceptable(c, t)) return *out = t, 1;
    // With an agreement and no media keyframe the whole choice fails here, so that no snapshot
    // outside the agreed rules is loaded by the fallbacks.
    return !c.media && c.agreed ? -1 : 0;
}

bool in_media_crc(uint32_t t) {
    const RbMediaCrcRing &media_crc = rb_media_crc();
    // Goes from the newest entry back, head being the slot after it. Adding the ring size wraps
    // the index: with head 0 the first slot read is the last one.
    for (int i = 0; i < media_crc.n && i < kRbMediaCrc; i++)
        if (media_crc.entries[(media_crc.head - 1 - i + kRbMediaCrc) % kRbMediaCrc].tick == t) return true;
    return false;
}

bool media_fallback(uint32_t bound, uint32_t *out) {
    const RbMediaCrcRing &media_crc = rb_media_crc();
    const uint32_t m = rb_fmv_media_snap_interval();
    const uint32_t step = m <= 1 ? 1 : m;
    // The highest multiple of step below the bound: bound 30 and step 4 give 28.
    const uint32_t top = bound ? (bound - 1) - (bound - 1) % step : 0;
    bool have_fallback = false;
    uint32_t fallback = 0;
    // True only for a snapshot whose tick is in the media digest ring or covered by the peers'
    // match. The first other snapshot met, thus the newest, is remembered and used when no such
    // tick turns up.
    auto consider = [&](uint32_t t) {
        if (!has(t)) return false;
        if (in_media_crc(t) || (media_crc.peer_match_through && t <= media_crc.peer_match_through)) return true;
        if (!have_fallback) have_fallback = true, fallback = t;
        return false;
    };
    // The exit comes before the subtraction, so t cannot wrap below 0.
    for (uint32_t t = top;; t -= step) {
        if (consider(t)) return *out = t, true;
        if (t < step) break;
    }
    if (top != 0 && consider(0)) return *out = 0, true;
    if (have_fallback) *out = fallback;
    return have_fallback;
}

bool last_resort(const Choice &c, uint32_t bound, uint32_t *out) {
    const uint32_t i = c.interval ? c.interval : 1;
    // Starts one interval below the newest snapshot, or at the bound if that is lower; the first
    // test guards the subtraction. Newest 100, interval 8 and bound 95 give 92, then 88 on the
    // grid.
    uint32_t start = (c.newest < i || bound < c.newest - i) ? bound : c.newest - i;
    if (i > 1) start -= start % i;
    for (uint32_t t = start; t >= i; t -= i)
        if (has(t)) return *out = t, true;
    // Tick 0 is tried before off-grid snapshots, although those may be newer. The last scan then
    // takes whatever the ring holds, the bound itself included.
    if (has(0)) return *out = 0, true;
    const uint32_t top = bound < c.newest ? bound : c.newest;
    for (uint32_t t = top + 1; t-- > c.oldest;)
        if (has(t)) return *out = t, true;
    return false;
}

}  // namespace

bool choose_load_tick_inner(uint32_t bound, uint32_t *out) {
    const RbBinding &bind = rb_binding();
    RbAgreement &agreed = rb_agreed();
    if (!bind.snaps || kyt_snap_ring_count(bind.snaps) == 0 || !out) return false;
    // These run before c is filled, because c keeps its own copies of the agreement's validity and
    // of the confirmed top.
    if (bind.slots.hash_confirm) kyt_hc_heal_stale_gap(bind.slots.hash_confirm);
    heal_agreed_watermark_if_aged_out();
    advance_agreed_watermark_from_hc();

    Choice c{};
    c.interval = rb_snap_interval();
    c.oldest = kyt_snap_ring_oldest_tick(bind.snaps);
    c.newest = kyt_snap_ring_newest_tick(bind.snaps);
    const uint32_t hc_top = bind.slots.hash_confirm ? kyt_hc_resolved_through(bind.slots.hash_confirm) : 0;
    c.x = hc_top && confirmed(hc_top) ? hc_top : 0;
    c.p = agreed.peer_resolved_through;
    c.agreed = agreed.valid != 0;
    c.media = rb_want_heal_kf(bound, bound ? bound - 1 : 0);
    if (c.x) {
        const uint32_t top = c.x < c.newest ? c.x : c.newest;
        for (uint32_t t = top + 1; t-- > c.oldest;)
            if (has(t) && on_grid(t, c.interval) && confirmed(t)) {
                c.hc_iv = t;
                break;
            }
    }
    uint32_t n = 0;
    if (candidate(c, &n)) {
        clamp(c, &n);
        const int found = walk(c, n, bound, out);
        // A negative result ends the choice without the fallbacks; only 0 goes on to them.
        if (found) return found > 0;
    }
    if (c.media && media_fallback(bound, out)) return true;
    return last_resort(c, bound, out);
}
