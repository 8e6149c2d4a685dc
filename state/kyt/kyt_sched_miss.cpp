// The decision for a missing remote input: wait (stall with a reason) or
// invent it now by hold-last; and the per-seat invent grace.
#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_sched_internal.h"

namespace {

// np_invent_grace_stall_ex refuses seat numbers outside 0 to 7 before indexing, so this also
// bounds the seats array.
constexpr int kSeats = 8;
constexpr uint32_t kGraceOffMs = 5000;
constexpr uint32_t kGraceExpiryLimit = 15;
constexpr uint32_t kGap1ShrinkStreak = 10;
constexpr uint32_t kGap1ShrinkMs = 1000;
constexpr uint32_t kGap1ShrunkCap = 6;
constexpr uint32_t kRunwayGraceCap = 12;

// Per-seat grace state: outside the session reset.
struct SeatGrace {
    // Until this is set, the other fields hold no miss and must not feed the interval average or
    // reset the expiry streak.
    bool active;
    uint32_t wire, first_seen;
    bool expired, logged;
};
struct GraceState {
    SeatGrace seats[kSeats];
    // Shared by the seats: expiries on one seat can switch the grace off for the others too.
    uint32_t interval_ema, expiry_streak, off_until;
} s_grace;

int stall_with(const char *reason, int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats,
               const char **out) {
    // A wire tick below the highest one received is a hole in the peer's stream, not a late tip,
    // so it goes to the hole report. With a tip of 100, wire 98 is a hole, while 100 and 101 just
    // set the tag.
    if (wire < stats->highest_remote_tick)
        kyt_wire_hole(seat, sim, wire, stats, reason);
    else
        kyt_set_tag(reason);
    if (out) *out = reason;
    return 1;
}

int stall_quiet(const char *reason, const char **out) {
    kyt_set_tag(reason);
    if (out) *out = reason;
    return 1;
}

// Counts once per wire tick.
void count_once(uint32_t &counter, bool &counted, uint32_t &at_wire, uint32_t wire) {
    // The flag is needed because a zeroed at_wire would otherwise make wire tick 0 look already
    // counted.
    if (counted && at_wire == wire) return;
    counted = true;
    at_wire = wire;
    counter++;
}

// Runs when a freeze is entered, not on each frozen attempt. Three entries within 5 s of the
// window's first one make seat 0 ask for one more tick of delay, at most once per 10 s. The d > 15
// test keeps the result at 16 or below. A refused request leaves the count standing, so the next
// entry in the window tries again.
void adaptive_bump(uint32_t now) {
    KytSchedState &k = g_kyt;
    VLoxSession *s = kyt_session();
    if (!kyt_switch_adapt_delay() || !s || kyt_local_seat() != 0 || kyt_media_active()) return;
    if (!k.freeze_window_ms || now - k.freeze_window_ms > 5000) {
        k.freeze_count = 1;
        k.freeze_window_ms = kyt_stamp(now);
    } else {
        k.freeze_count++;
    }
    const int32_t d = kyt_delay();
    if (k.freeze_count < 3 || (k.last_bump_ms && now - k.last_bump_ms < 10000) || d > 15) return;
    if (!vlox_session_request_delay_change(s, d + 1)) return;
    k.freeze_count = 0;
    k.last_bump_ms = kyt_stamp(now);
    k.freeze_window_ms = kyt_stamp(now);
    kyt_line("kyt: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", d, d + 1, kyt_prediction());
}

// pcap_stalls rises on each frozen attempt. The enter count, the log line and the delay bump
// happen only on the change from unfrozen to frozen.
int freeze(uint32_t wire, const VLoxSessionStats *stats, int cap, const char **reason) {
    KytSchedState &k = g_kyt;
    const uint32_t now = kyt_now();
    k.pcap_stalls++;
    k.last_freeze_ms = kyt_stamp(now);
    if (!k.pcap_frozen) {
        k.pcap_frozen = true;
        k.pcap_enters++;
        const uint32_t tip = stats->highest_remote_tick;
        kyt_line("kyt: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, cap, wire - tip,
                 kyt_delay());
        adaptive_bump(now);
    }
    kyt_stats_line();
    return stall_quiet("pcap_freeze", reason);
}

int invent(const char *why, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, const char **reason) {
    KytSchedState &k = g_kyt;
    const uint32_t tip = stats->highest_remote_tick;
    // The subtraction is unsigned, so a wire at or below the tip must be mapped to 0 first; it
    // then falls in the first bucket with gap 1.
    const uint32_t gap = wire > tip ? wire - tip : 0;
    if (gap <= 1)
        k.inv_gap1++;
    else if (gap == 2)
        k.inv_gap2++;
    else
        k.inv_gap3++;
    const uint32_t now = kyt_now();
    // invent_line_ms moves only when a line is printed. Invents within 49 ms of that line are
    // counted silently, and every 16th prints with the burst mark.
    const bool burst = k.invent_line_ms && now - k.invent_line_ms <= 49;
    if (!burst) k.invent_burst = 0;
    if (!burst || ++k.invent_burst % 16 == 0) {
        k.invent_line_ms = kyt_stamp(now);
        kyt_line("kyt: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim, wire,
                 tip, kyt_delay() > 0 ? kyt_delay() : 0, gap, kyt_lead(stats), why, burst ? " (burst)" : "");
    }
    // Takes back the miss that kyt_sched_on_remote_miss counted for this tick, so an invented tick
    // does not raise auto_delay's miss rate. That window may have been cleared in between, hence
    // the zero check against wrapping.
    if (k.miss_pending) {
        if (k.aw_misses > 0) k.aw_misses--;
        k.miss_pending = false;
    }
    if (reason) *reason = why;
    kyt_set_tag(nullptr);
    return 0;
}

}  // namespace

// The first call for a new wire tick starts its clock and waits; later calls compare the elapsed
// time with a budget worked out afresh. A caller must therefore keep retrying the same wire tick
// to reach the invent answer.
int np_invent_grace_stall_ex(int seat, uint32_t wire, uint32_t cap, int count_expiries) {
    const int floor = kyt_switch_invent_grace_ms();
    if (floor == 0 || seat < 0 || seat >= kSeats) return 0;
    const uint32_t now = kyt_now();
    // While the grace is off, every seat invents at once and no clock is started. The signed
    // difference keeps the comparison right when the millisecond counter wraps.
    if (s_grace.off_until && int32_t(now - s_grace.off_until) < 0) return 0;
    s_grace.off_until = 0;
    SeatGrace &g = s_grace.seats[seat];
    if (!g.active || g.wire != wire) {
        // The seat moved on before its budget ran out, so the input was not consistently late and
        // the expiry streak starts over.
        if (g.active && !g.expired) s_grace.expiry_streak = 0;
        const uint32_t dt = now - g.first_seen;
        // Only misses on neighbouring wire ticks measure one tick interval; gaps over 250 ms are
        // left out. An average of 17 and a new 21 give (21 + 51) / 4 = 18.
        if (g.active && wire == g.wire + 1 && dt >= 1 && dt <= 250)
            s_grace.interval_ema = s_grace.interval_ema ? (dt + 3 * s_grace.interval_ema) / 4 : dt;
        g = SeatGrace{true, wire, kyt_stamp(now), false, false};
        return 1;
    }
    const int32_t d = kyt_delay();
    const uint32_t tick = s_grace.interval_ema ? s_grace.interval_ema : 17;
    const uint32_t delay_ms = d > 0 ? uint32_t(d) * tick : 0;
    // The wait may use half the delay cushion, within 20 to 80 ms, and never more than the
    // caller's cap. With D=4, 17 ms ticks, an RTT of 10 and a floor of 8, f is 34 and want is 15,
    // so a cap of 12 sets the budget to 12.
    uint32_t f = 20;
    if (d > 0 && delay_ms >= 40) f = delay_ms / 2 > 80 ? 80 : delay_ms / 2;
    const uint32_t r = kyt_rtt_effective();
    uint32_t want = r + r / 2;
    if (want < uint32_t(floor)) want = uint32_t(floor);
    const uint32_t limit = f < cap ? f : cap;
    const uint32_t budget = want < limit ? want : limit;
    if (!g.logged) {
        g.logged = true;
        kyt_line(
            "kyt: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
            "wire=%u\n",
            budget, floor, r, kyt_rtt_measured(), s_grace.interval_ema, delay_ms, cap, seat, wire);
    }
    if (now - g.first_seen < budget) return 1;
    g.expired = true;
    // The gap-1 path passes 0 here, so its expiries do not push the shared grace towards the 5 s
    // switch-off.
    if (count_expiries && ++s_grace.expiry_streak >= kGraceExpiryLimit) {
        s_grace.expiry_streak = 0;
        s_grace.off_until = kyt_stamp(now + kGraceOffMs);
        kyt_line("kyt: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
    }
    return 0;
}

// Forgets the per-seat grace state (a new process would start without it).
void kyt_sched_forget_grace() { s_grace = GraceState{}; }

// The gates run from strictest to mildest: lockstep, boot wait, prediction cap, cushion rebuild,
// then the waits that time out into an invent. The first four have no timeout here, so their order
// decides which reason is reported and keeps a later gate from inventing past them.
int kyt_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, int cap,
                             const char **reason) {
    if (reason) *reason = nullptr;
    if (!stats) return 1;
    KytSchedState &k = g_kyt;
    const uint32_t now = kyt_now();
    const uint32_t tip = stats->highest_remote_tick;
    const int32_t lead = kyt_lead(stats);
    // Retries of the same wire tick are one miss; without this test a stall would inflate the miss
    // rate with every attempt.
    if (!k.have_miss_wire || k.miss_wire != wire) {
        k.have_miss_wire = true;
        k.miss_wire = wire;
        k.sc_miss_need++;
        k.aw_misses++;
        k.miss_pending = true;
        k.miss_start_ms = kyt_stamp(now);
    }
    if (g_kyt_binding.lockstep_no_invent && g_kyt_binding.lockstep_no_invent()) {
        const char *why = g_kyt_binding.lockstep_stall_tag ? g_kyt_binding.lockstep_stall_tag() : nullptr;
        // The media and desync names are used only when the tag slot is empty. A bound tag
        // function that returns null or an empty text gets the generic reason.
        if (!g_kyt_binding.lockstep_stall_tag) {
            if (kyt_media_active())
                why = "media";
            else if (g_kyt_binding.desync_hold && g_kyt_binding.desync_hold())
                why = "desync_hold";
        }
        return stall_with(why && *why ? why : "lockstep_no_invent", seat, sim, wire, stats, reason);
    }
    const int32_t d = kyt_delay();
    // Hold-last needs a peer that has got past its delay prefix. With D=5 a tip of 5 still waits
    // and 6 goes on; a delay under 2 uses 2.
    if (int64_t(tip) <= (d > 2 ? d : 2)) {
        if (!k.boot_tip_logged) {
            k.boot_tip_logged = true;
            kyt_line(
                "kyt: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — "
                "rematch dig asymmetry)\n",
                sim, wire, tip, d);
        }
        return stall_quiet("boot_tip_wait", reason);
    }
    // The 64-bit sum cannot wrap near the top of the tick range. With a tip of 100 and a cap of 8,
    // wire 108 may still be invented and 109 freezes.
    if (int64_t(wire) > int64_t(tip) + cap) return freeze(wire, stats, cap, reason);
    if (k.cushion_rebuild && !kyt_episode_active()) {
        const bool armed = k.catchup_until_ms && int32_t(now - k.catchup_until_ms) < 0;
        if (k.catchup_until_ms && !armed) k.catchup_until_ms = 0;
        // Inventing during a rebuild would use up the cushion being built. Only an armed catch-up
        // combined with an absurd lead passes, and the gates below still decide after that.
        if (!armed || lead <= kyt_absurd_lead()) return stall_with("cushion_rebuild", seat, sim, wire, stats, reason);
        kyt_set_tag("absurd_catchup");
    }
    const uint32_t gap = wire > tip ? wire - tip : 0;
    // The clock starts when the tick first gets past the gates above, so time spent in lockstep,
    // freeze or rebuild does not shorten the waits below.
    if (!k.have_seen_wire || k.seen_wire != wire) {
        k.have_seen_wire = true;
        k.seen_wire = wire;
        k.seen_wire_ms = kyt_stamp(now);
    }
    const uint32_t waited = now - k.seen_wire_ms;
    const bool gap1_on = kyt_switch_gap1_invent();

    if (!gap1_on && lead >= 1) {  // the tip-stale wait
        // Four round trips, held within 150 to 400 ms: an RTT of 30 waits 150, 80 waits 320 and
        // 120 waits 400.
        uint32_t timeout = 4 * kyt_rtt_effective();
        timeout = timeout < 150 ? 150 : timeout > 400 ? 400 : timeout;
        if (waited < timeout) {
            count_once(k.cushion_wait, k.cushion_wait_counted, k.cushion_wait_wire, wire);
            if (gap == 1) {
                // Comparing the counter asks for the stats line once per wire tick, not on every
                // retry.
                const uint32_t before = k.gap1_grace;
                count_once(k.gap1_grace, k.gap1_grace_counted, k.gap1_grace_wire, wire);
                if (k.gap1_grace != before) kyt_stats_line();
            }
            return stall_with("tip_stale_wait", seat, sim, wire, stats, reason);
        }
        k.tip_stale++;
        return invent("TIP_STALE", sim, wire, stats, reason);
    }
    if (gap1_on && gap == 1) {  // the gap-1 path
        const int flat = kyt_switch_gap1_grace_ms();
        bool healthy = false;
        uint32_t grace = 0;
        if (flat < 0) {
            const uint32_t mean = k.tip_ema_ms ? k.tip_ema_ms : 17;
            // The tip counts as healthy if it moved less than one and a half mean intervals ago.
            // With a mean of 17 that is up to 25 ms. The result picks the counter and the reported
            // reason, not the length of the grace.
            healthy = k.tip_have && lead >= 1 && 2 * (now - k.tip_last_advance_ms) < 3 * mean;
            (healthy ? k.gap1_case_a : k.gap1_case_b)++;
            if (!kyt_media_active()) {
                if (kyt_has_rtt()) {
                    // Half a round trip plus 4 ms, at most 20: an RTT of 20 gives 14 and 40 gives
                    // 20. With media active the grace stays 0 and the tick is invented at once.
                    grace = kyt_rtt_measured() / 2 + 4;
                    if (grace > 20) grace = 20;
                } else {
                    grace = 4;
                }
            }
        } else if (flat > 0) {
            grace = uint32_t(flat);
            // The shorter grace needs a measured RTT of at least 4 ms; if that or the deadline
            // fails, the shrink is dropped.
            const bool shrink = kyt_has_rtt() && kyt_rtt_measured() >= 4 && k.gap1_shrink_until &&
                                int32_t(now - k.gap1_shrink_until) < 0;
            if (shrink) {
                if (grace > kGap1ShrunkCap) grace = kGap1ShrunkCap;
            } else {
                k.gap1_shrink_until = 0;
            }
        }
        if (grace) {
            if (np_invent_grace_stall_ex(seat, wire, grace, 0)) {
                const uint32_t before = k.gap1_grace;
                count_once(k.gap1_grace, k.gap1_grace_counted, k.gap1_grace_wire, wire);
                if (k.gap1_grace != before) kyt_stats_line();
                return stall_quiet("gap1_grace", reason);
            }
            if (kyt_has_rtt() && kyt_rtt_measured() >= 4) {
                // The tenth counted expiry caps a flat grace at 6 ms for the next second, so
                // repeated waits that end in an invent cost less.
                if (++k.gap1_expiry_streak >= kGap1ShrinkStreak) {
                    k.gap1_shrink_until = kyt_stamp(now + kGap1ShrinkMs);
                    k.gap1_expiry_streak = 0;
                    kyt_line(
                        "kyt: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; "
                        "trusted RTT only)\n",
                        kGap1ShrunkCap, kGap1ShrinkMs);
                }
            } else {
                k.gap1_expiry_streak = 0;
            }
        }
        k.gap1_after++;
        return invent(healthy ? "GAP1_PHASE" : "GAP1_LEGACY", sim, wire, stats, reason);
    }
    // The runway path.
    if (gap > 1) {
        const uint32_t rtt = kyt_rtt_measured();
        // The deeper the guess, the costlier it is to be wrong, so beyond one tick it waits at
        // least 40 ms or a full round trip.
        if (waited < (rtt > 40 ? rtt : 40)) return stall_quiet("depth_stale_wait", reason);
    }
    // The grace clock starts at this first call, after any depth wait. With gap 3 and an RTT of
    // 60, the tick waits 60 ms above and then up to about 12 ms more here.
    if (np_invent_grace_stall_ex(seat, wire, kRunwayGraceCap, 1))
        return stall_with("runway_grace", seat, sim, wire, stats, reason);
    k.runway_empty++;
    return invent("RUNWAY_EMPTY", sim, wire, stats, reason);
}
