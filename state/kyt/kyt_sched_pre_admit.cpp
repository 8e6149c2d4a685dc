// The scheduler's step before each admission attempt: tip tracking, the
// pre-admit hold, time-sync pacing and its debt, the runway and phase lines,
// the auto delay, the scorecard and the cushion rebuild.
#include <cstdio>

#include "netplay/transport/vlox_session.h"
#include "state/kyt/kyt_sched_internal.h"

namespace {

// Longer intervals come from pauses rather than the tick rate, so both the tip and the tick
// average leave them out.
constexpr uint32_t kMaxDt = 250;
constexpr uint32_t kAutoDelayEveryMs = 5000;
constexpr uint32_t kAutoDelayMinTicks = 120;
constexpr uint32_t kChangeSpacingMs = 30000;
constexpr uint32_t kScorecardMs = 30000;
constexpr uint32_t kCushionAchMs = 400;
// The ceiling for auto_delay's target; adaptive_bump stops at the same value.
constexpr int32_t kMaxDelay = 16;

// Stalls leave kyt_sched_pre_admit before its own cross-platform line, so the line is offered here
// too.
int stall(const char *tag, const VLoxSessionStats *stats) {
    kyt_set_tag(tag);
    kyt_cross_os_line(stats);
    return 1;
}

// Measures how often the peer's tip moves; kyt_sched_on_remote_miss uses the average and the last
// advance to judge whether the peer is healthy. An unchanged tip returns without touching the
// time, so the elapsed time keeps growing while the peer is silent. An average of 16 and a new 24
// give (24 + 48) / 4 = 18.
void track_tip(const VLoxSessionStats *stats, uint32_t now) {
    KytSchedState &k = g_kyt;
    const uint32_t tip = stats->highest_remote_tick;
    if (!k.tip_have) {
        k.tip_have = true;
        k.tip_last_highest = tip;
        k.tip_last_advance_ms = kyt_stamp(now);
        return;
    }
    if (tip == k.tip_last_highest) return;
    const uint32_t dt = now - k.tip_last_advance_ms;
    if (dt >= 1 && dt <= kMaxDt) k.tip_ema_ms = k.tip_ema_ms ? (dt + 3 * k.tip_ema_ms) / 4 : dt;
    k.tip_last_highest = tip;
    k.tip_last_advance_ms = kyt_stamp(now);
}

// Shaves the debt, at most 6 ms per new wire tick; true while the shave's
// deadline stands.
bool pace(uint32_t wire, uint32_t now) {
    KytSchedState &k = g_kyt;
    // Debt from before media playback no longer says anything about the peer, so it is dropped
    // rather than paid afterwards.
    if (kyt_media_active()) {
        k.ts_debt_ms = 0;
        k.ts_stall_until = 0;
        k.ts_logged = false;
    } else if (!k.ts_have_wire || wire != k.ts_last_wire) {
        const uint32_t dt = now - k.ts_last_wire_ms;
        // Only a step to the next wire tick measures one interval; a jump or a first sample would
        // distort the average that sizes the debt.
        if (k.ts_have_wire && wire == k.ts_last_wire + 1 && dt >= 1 && dt <= kMaxDt)
            k.ts_tick_ema_ms = k.ts_tick_ema_ms ? (dt + 7 * k.ts_tick_ema_ms) / 8 : dt;
        k.ts_have_wire = true;
        k.ts_last_wire = wire;
        k.ts_last_wire_ms = kyt_stamp(now);
        // Paid once per new wire tick, since retries of the same tick skip this branch and only
        // check the deadline. A debt of 14 is paid over three ticks as 6, 6 and 2.
        if (k.ts_debt_ms > 0) {
            const uint32_t before = k.ts_debt_ms;
            const uint32_t shave = before < 6 ? before : 6;
            k.ts_debt_ms -= shave;
            k.ts_stall_until = kyt_stamp(now + shave);
            if (!k.ts_logged || k.ts_debt_ms == 0) {
                k.ts_logged = true;
                kyt_line("kyt: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", before,
                         k.ts_tick_ema_ms);
            }
        }
    }
    // Zero means no deadline, which is why deadlines are stored through kyt_stamp. The signed
    // difference survives a wrap of the millisecond counter.
    if (k.ts_stall_until && int32_t(now - k.ts_stall_until) < 0) return true;
    k.ts_stall_until = 0;
    return false;
}

// Turns a lasting negative lead into milliseconds that pace later takes off. The lead is sampled
// before any exit, so the phase line also covers attempts that add no debt.
void accrue_debt(const VLoxSessionStats *stats) {
    KytSchedState &k = g_kyt;
    const int32_t lead = kyt_lead(stats);
    k.lead.add(lead);
    if (!kyt_switch_timesync()) {
        k.ts_ahead_streak = 0;
        return;
    }
    const bool lockstep = g_kyt_binding.lockstep_no_invent && g_kyt_binding.lockstep_no_invent();
    // In these states the lead does not show a clock running ahead, and one such attempt, or one
    // lead of 0 or more, starts the streak again.
    if (kyt_media_active() || kyt_episode_active() || kyt_tip_holding() || lockstep || lead >= 0) {
        k.ts_ahead_streak = 0;
        return;
    }
    k.ts_ahead_streak++;
    // The first seven attempts in a row add nothing; the 8th does, then the 12th, the 16th and so
    // on, which ignores short jitter.
    if (k.ts_ahead_streak <= 7 || k.ts_ahead_streak % 4 != 0) return;
    const uint32_t mean = k.ts_tick_ema_ms;
    uint32_t add = mean ? mean / 2 : 8;
    // Half a tick, held within 4 to 12 ms, with the debt capped at three ticks: a mean of 16 adds
    // 8 up to 48, a mean of 30 adds 12 up to 90. Without a mean it adds 8 up to 50.
    add = add < 4 ? 4 : add > 12 ? 12 : add;
    const uint32_t cap = mean ? 3 * mean : 50;
    k.ts_debt_ms = k.ts_debt_ms + add < cap ? k.ts_debt_ms + add : cap;
    k.ts_debt_added_ms += add;
}

void periodic_lines(uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, uint32_t now) {
    KytSchedState &k = g_kyt;
    const int32_t lead = kyt_lead(stats);
    if (!k.runway_line_ms || now - k.runway_line_ms >= 1000) {
        k.runway_line_ms = kyt_stamp(now);
        const uint32_t tip = stats->highest_remote_tick;
        kyt_line(
            "kyt: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d "
            "cushion=%d rtt=%u rtt_raw=%u\n",
            sim, wire, tip, kyt_delay() > 0 ? kyt_delay() : 0, kyt_prediction(), wire > tip ? wire - tip : 0, lead,
            lead, int(k.cushion_rebuild), kyt_rtt_effective(), kyt_rtt_measured());
    }
    if (!k.phase_line_ms || now - k.phase_line_ms >= 1000) {
        k.phase_line_ms = kyt_stamp(now);
        const bool any = k.lead.count > 0;
        kyt_line(
            "kyt: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
            "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u "
            "suppressed_off=%u D=%d\n",
            kyt_local_seat(), sim, lead, any ? int(k.lead.sum / k.lead.count) : lead, any ? k.lead.min : lead,
            any ? k.lead.max : lead, k.ts_debt_ms, k.ts_debt_added_ms, k.mp_count,
            k.mp_count ? k.mp_age_sum / k.mp_count : 0, k.mp_age_max, k.late_applied, k.late_supp_rb, k.late_supp_off,
            kyt_delay());
        // Cleared after each line, so the average, minimum and maximum cover the time since the
        // previous phase line and not the whole session.
        k.lead = KytWindow{};
    }
}

// The host's target delay from the arrival window, and the request.
void auto_delay(uint32_t now) {
    KytSchedState &k = g_kyt;
    VLoxSession *session = kyt_session();
    if (!kyt_switch_auto_delay() || !session || !kyt_sched_real_delay_enabled()) return;
    if (k.ad_eval_ms && now - k.ad_eval_ms < kAutoDelayEveryMs) return;
    k.ad_eval_ms = kyt_stamp(now);
    const uint32_t n = k.aw_ticks, misses = k.aw_misses, late_count = k.aw_late_count, late_sum = k.aw_late_sum,
                   late_max = k.aw_late_max;
    const int64_t lead_sum = k.aw_lead_sum;
    // The window is emptied before the exits below, so ticks gathered up to a media phase, or too
    // few to judge, do not leak into the next evaluation.
    k.aw_ticks = k.aw_misses = k.aw_late_count = k.aw_late_sum = k.aw_late_max = 0;
    k.aw_lead_sum = 0;
    if (kyt_media_active()) return;
    // Also keeps n above zero for the divisions that follow.
    if (n < kAutoDelayMinTicks) {
        k.ad_streak = 0;
        return;
    }
    const int32_t d = kyt_delay();
    // Fixed point in sixteenths of a tick. With D=6, 300 ticks and a lead sum of 900, a16 is 48, a
    // mean lead of 3, and raw is 80 - 48 = 32, a transit of 2 ticks.
    const int64_t a16 = lead_sum * 16 / int64_t(n);
    int64_t raw = int64_t(d - 1) * 16 - a16;
    raw = raw < 0 ? 0 : raw > 192 ? 192 : raw;
    k.transit_x16 = k.transit_known ? uint32_t((raw + 7 * int64_t(k.transit_x16)) / 8) : uint32_t(raw);
    k.transit_known = true;
    // Every seat keeps its transit estimate, since cushion reads it, but only seat 0 goes on to
    // ask for a delay change.
    if (kyt_local_seat() != 0) return;
    const uint32_t miss_pm = misses * 1000 / n;
    int32_t step = 0;
    const uint32_t late_avg = late_count ? late_sum / late_count : 0;
    // More than 20 misses per thousand ticks raise the delay only if late arrivals were measured,
    // because their mean sets the step. A mean of 20 ms at 17 ms per tick rounds up to 2 ticks,
    // the largest step.
    if (miss_pm > 20 && late_count) {
        const uint32_t tick = k.ts_tick_ema_ms ? k.ts_tick_ema_ms : 17;
        step = int32_t((late_avg + tick - 1) / tick);
        step = step < 1 ? 1 : step > 2 ? 2 : step;
    } else if (a16 > 47 && miss_pm == 0) {
        step = -1;
    }
    const int32_t floor = g_kyt_binding.forced_relay ? 6 : 5;
    int32_t target = d + step;
    // The clamp can ask for a change with a step of 0: a delay of 4 has a target of 5, or 6 with a
    // forced relay.
    target = target < floor ? floor : target > kMaxDelay ? kMaxDelay : target;
    if (target == d) {
        k.ad_streak = 0;
        k.ad_last_target = d;
        return;
    }
    const bool same = target == k.ad_last_target;
    k.ad_streak = same ? k.ad_streak + 1 : 1;
    k.ad_last_target = target;
    const bool spaced = !k.ad_changed || now - k.ad_change_ms >= kChangeSpacingMs;
    // Raising is eager and lowering is cautious. The first raise goes out at once; later ones need
    // the same target twice in a row and 30 s since the last change. Lowering needs it three
    // times, plus 30 s since adaptive_bump last raised the delay, so the two do not undo each
    // other.
    bool request;
    if (target > d)
        request = !k.ad_changed || (k.ad_streak >= 2 && spaced);
    else
        request = k.ad_streak >= 3 && spaced && (!k.last_bump_ms || now - k.last_bump_ms >= kChangeSpacingMs);
    // A refused request keeps the streak and the change time, so the next evaluation can ask
    // again.
    if (!request || !vlox_session_request_delay_change(session, target)) return;
    k.ad_streak = 0;
    k.ad_changed = true;
    k.ad_change_ms = kyt_stamp(now);
    kyt_line(
        "kyt: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f "
        "transit_est=%.2f ticks)\n",
        d, target, misses, n, miss_pm, late_avg, late_max, late_count, double(a16) / 16.0,
        double(k.transit_x16) / 16.0);
}

void scorecard(uint32_t wire, const VLoxSessionStats *stats, uint32_t now, bool new_sim) {
    KytSchedState &k = g_kyt;
    const uint32_t episodes = g_kyt_binding.episode_count ? g_kyt_binding.episode_count() : 0;
    const uint64_t replay = g_kyt_binding.replay_ticks_total ? g_kyt_binding.replay_ticks_total() : 0;
    // The counters run on across scorecards, so their values are noted here and the line reports
    // the increase.
    if (!k.sc_started) {
        k.sc_started = true;
        k.sc_start_ms = kyt_stamp(now);
        k.sc_ep0 = episodes;
        k.sc_replay0 = replay;
        k.sc_gap1_0 = k.gap1_after;
        k.sc_tip_stale0 = k.tip_stale;
    }
    // Retries of a stalled tick would otherwise weigh it several times in the lead and slack
    // averages.
    if (new_sim) {
        k.sc_lead.add(kyt_lead(stats));
        VLoxSession *s = kyt_session();
        for (int seat = 0; s && seat < 8; seat++) {
            const uint32_t age = vlox_session_remote_arrival_age_ms(s, seat, wire);
            // The all-ones age marks a seat without an arrival to measure and would enter the
            // window as -1.
            if (age != 0xFFFFFFFFu) k.sc_slack.add(int32_t(age));
        }
    }
    if (now - k.sc_start_ms < kScorecardMs) return;
    // A counter below its starting value was reset in between, so its current value is the
    // increase.
    auto since = [](uint64_t cur, uint64_t start) { return cur >= start ? cur - start : cur; };
    const uint64_t ep = since(episodes, k.sc_ep0);
    const uint64_t ticks = since(replay, k.sc_replay0);
    kyt_line(
        "kyt: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
        "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
        double(now - k.sc_start_ms) / 1000.0, unsigned(ep), ep ? double(ticks) / double(ep) : 0.0,
        unsigned(since(k.gap1_after, k.sc_gap1_0)), unsigned(since(k.tip_stale, k.sc_tip_stale0)), k.sc_miss_need,
        k.sc_lead.count ? double(k.sc_lead.sum) / k.sc_lead.count : 0.0, k.sc_lead.min, k.sc_lead.max,
        k.sc_slack.count ? double(k.sc_slack.sum) / k.sc_slack.count : 0.0, unsigned(k.sc_slack.min),
        unsigned(k.sc_slack.max), k.sc_slack.count, k.transit_known ? double(k.transit_x16) / 16.0 : -1.0, kyt_delay(),
        int(k.cushion_rebuild));
    // The next attempt takes new starting values, so each scorecard stands for its own period.
    k.sc_started = false;
    k.sc_lead = KytWindow{};
    k.sc_slack = KytWindow{};
    k.sc_miss_need = 0;
}

// Decides when the rebuild ends; until then kyt_sched_on_remote_miss refuses to invent unless a
// catch-up applies. A lead below the achievable value matches no branch and keeps the rebuild
// going.
void cushion(const VLoxSessionStats *stats, uint32_t now) {
    KytSchedState &k = g_kyt;
    if (!k.cushion_rebuild || kyt_episode_active()) return;
    const int32_t d = kyt_delay();
    const int32_t h = d > 0 ? d : 0;
    int32_t achievable = d - 1;
    if (k.transit_known) {
        // Transit uses up part of the delay, so a full lead of D may be out of reach. With D=6 and
        // a transit of 32 sixteenths, this is 6 - 2 - 1 = 3: leads of 6 and up end the rebuild at
        // once, leads of 3 to 5 only after 400 ms.
        int32_t a = d - int32_t((k.transit_x16 + 8) / 16) - 1;
        if (a < 1) a = 1;
        if (a < d) achievable = a;
    }
    int32_t m = kyt_absurd_lead();
    // Keeps the accepted range at least three leads wide, from h to h + 2, however low the
    // absurd-lead threshold is.
    if (m < h + 2) m = h + 2;
    const int32_t lead = kyt_lead(stats);
    if (lead >= h && lead <= m) {
        k.cushion_rebuild = false;
        k.catchup_until_ms = 0;
        kyt_line("kyt: cushion rebuilt FULL remote_lead=%d D=%d\n", lead, d);
    } else if (lead >= achievable && lead < h) {
        const uint32_t held = now - k.cushion_since_ms;
        if (held < kCushionAchMs) return;
        k.cushion_rebuild = false;
        kyt_line("kyt: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n", lead,
                 achievable, d, k.transit_known ? double(k.transit_x16) / 16.0 : -1.0, held);
    } else if (lead > m) {
        if (k.cushion_line_ms && now - k.cushion_line_ms < 1000) return;
        k.cushion_line_ms = kyt_stamp(now);
        if (k.catchup_until_ms && int32_t(now - k.catchup_until_ms) < 0) {
            kyt_line("kyt: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n", lead, m);
        } else {
            k.catchup_until_ms = 0;
            kyt_line("kyt: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", lead, m);
        }
    }
}

}  // namespace

// The tip is tracked before any stall, because the miss decision needs its timing even while
// admission is held. A hold or a pacing stall skips everything after it, so those attempts add
// neither debt nor statistics.
int kyt_sched_pre_admit(uint32_t sim, uint32_t wire, const VLoxSessionStats *stats) {
    if (!stats) return 0;
    KytSchedState &k = g_kyt;
    const uint32_t now = kyt_now();
    const bool new_sim = !k.have_sim || sim != k.last_sim;
    k.have_sim = true;
    k.last_sim = sim;
    track_tip(stats, now);
    const char *hold_tag = nullptr;
    if (g_kyt_binding.pre_admit_hold && g_kyt_binding.pre_admit_hold(g_kyt_binding.user, sim, wire, &hold_tag))
        return stall(hold_tag && *hold_tag ? hold_tag : "pre_admit_hold", stats);
    if (!kyt_episode_active() && kyt_switch_timesync() && pace(wire, now)) return stall("timesync_pace", stats);
    accrue_debt(stats);
    if (new_sim && !kyt_episode_active() && !kyt_tip_holding()) {
        const int32_t lead = kyt_lead(stats);
        // Larger leads would swamp the mean from which auto_delay derives the transit, so such
        // ticks are left out of both the count and the sum.
        if (lead >= -31 && lead <= 31) {
            k.aw_ticks++;
            k.aw_lead_sum += lead;
        }
    }
    periodic_lines(sim, wire, stats, now);
    kyt_cross_os_line(stats);
    auto_delay(now);
    scorecard(wire, stats, now, new_sim);
    // Runs after auto_delay so that it works with the transit estimate from this same attempt.
    cushion(stats, now);
    return 0;
}
