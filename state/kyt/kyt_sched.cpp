// The admission scheduler's binding, switches, wire tick, delay sync, the
// notes of the session and the coordinator, and its diagnostic lines. The
// pre-admission step is in kyt_sched_pre_admit.cpp, the missing-input
// decision in kyt_sched_miss.cpp.
#include "state/kyt/kyt_sched.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "state/kyt/kyt_sched_internal.h"

// Pointers and callbacks supplied through kyt_sched_bind. kyt_sched_reset_session leaves them
// alone; the small accessors below give a default for an unbound one.
KytSchedBinding g_kyt_binding;
// Counters, stamps and flags of the running session. They are cleared with memset, so members must
// remain plain data for which zero bytes mean "fresh".
KytSchedState g_kyt;

namespace {

// -1: not read yet.
struct Switches {
    // The two grace values start at -2 because -1 is a real setting for the gap1 grace and must be
    // cacheable.
    int zero_delay = -1, timesync = -1, auto_delay = -1, adapt = -1, gap1 = -1, gap1_grace = -2, grace = -2, cross = -1;
} s_switches;

// Each KYT_ row reads its PSX_ twin when the KYT_ name is unset or empty.
bool env_on(PsxEnv id) { return psx_env_int(id) != 0; }

}  // namespace

// The first call reads the environment and caches the answer, and the switches below do the same.
// A later change to a variable goes unseen until kyt_sched_forget_switches.
bool kyt_switch_zero_delay() {
    if (s_switches.zero_delay < 0) {
        s_switches.zero_delay = env_on(PsxEnv::KYT_RB_ZERO_DELAY);
        kyt_line(s_switches.zero_delay
                     ? "kyt: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no "
                       "cushion, permanent pred_depth 1)\n"
                     : "kyt: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — D "
                       "is a real cushion; KYT_RB_ZERO_DELAY=1 restores legacy)\n");
    }
    return s_switches.zero_delay;
}

bool kyt_switch_timesync() {
    if (s_switches.timesync < 0) {
        s_switches.timesync = env_on(PsxEnv::KYT_RB_TIMESYNC);
    }
    return s_switches.timesync;
}

bool kyt_switch_auto_delay() {
    if (s_switches.auto_delay < 0) {
        s_switches.auto_delay = env_on(PsxEnv::KYT_RB_AUTO_DELAY);
        if (s_switches.auto_delay)
            kyt_line(
                "kyt: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; "
                "KYT_RB_AUTO_DELAY=0 off)\n");
    }
    return s_switches.auto_delay;
}

bool kyt_switch_adapt_delay() {
    if (s_switches.adapt < 0) {
        s_switches.adapt = env_on(PsxEnv::KYT_RB_ADAPT_DELAY);
    }
    return s_switches.adapt;
}

bool kyt_switch_gap1_invent() {
    if (s_switches.gap1 < 0) {
        s_switches.gap1 = env_on(PsxEnv::KYT_RB_GAP1_INVENT);
        kyt_line("kyt: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n",
                 s_switches.gap1 ? "ON" : "OFF", s_switches.gap1 ? "" : "; KYT_RB_GAP1_INVENT=0");
    }
    return s_switches.gap1;
}

int kyt_switch_gap1_grace_ms() {
    if (s_switches.gap1_grace == -2) {
        // Starts at -1, so a read that stores nothing selects the adaptive split. A value of 0 or
        // more is a flat cap, and 0 therefore differs from unset.
        int64_t n = -1;
        psx_env_number(PsxEnv::KYT_RB_GAP1_GRACE_MS, &n);
        s_switches.gap1_grace = int(n);
        if (s_switches.gap1_grace >= 0)
            kyt_line(
                "kyt: gap1 invent grace cap=%d ms (KYT_RB_GAP1_GRACE_MS override; §28 adaptive split "
                "disabled)\n",
                s_switches.gap1_grace);
        else
            kyt_line(
                "kyt: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip "
                "invents now; KYT_RB_GAP1_GRACE_MS forces a flat cap)\n");
    }
    return s_switches.gap1_grace;
}

int kyt_switch_invent_grace_ms() {
    if (s_switches.grace == -2) {
        s_switches.grace = int(psx_env_int(PsxEnv::KYT_RB_INVENT_GRACE_MS));
        kyt_line(
            "kyt: invent grace floor=%d ms (minimum stall before hold-last invent; KYT_RB_INVENT_GRACE_MS — "
            "actual per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; "
            "gap=1 uses a short cap, see §23)\n",
            s_switches.grace);
    }
    return s_switches.grace;
}

bool kyt_switch_cross_os_diag() {
    if (s_switches.cross < 0) {
        s_switches.cross = psx_env_flag(PsxEnv::KYT_CROSS_OS_PACING_DIAG);
    }
    return s_switches.cross;
}

// Forgets the cached switches so a test can set them again.
void kyt_sched_forget_switches() {
    s_switches = Switches{};
    // These are the ids read by the switches above; a new switch has to join the list to be
    // forgotten too.
    psx_env_forget({PsxEnv::KYT_RB_ZERO_DELAY, PsxEnv::KYT_RB_TIMESYNC, PsxEnv::KYT_RB_AUTO_DELAY,
                    PsxEnv::KYT_RB_ADAPT_DELAY, PsxEnv::KYT_RB_GAP1_INVENT, PsxEnv::KYT_RB_GAP1_GRACE_MS,
                    PsxEnv::KYT_RB_INVENT_GRACE_MS, PsxEnv::KYT_CROSS_OS_PACING_DIAG});
}

uint32_t kyt_now() { return g_kyt_binding.now_ms ? g_kyt_binding.now_ms() : 0; }
// In stored times 0 means "not set", so a clock reading of exactly 0 is kept as 1.
uint32_t kyt_stamp(uint32_t ms) { return ms ? ms : 1; }
// An unbound delay and a bound delay of 0 both read as 0 from kyt_delay; this tells them apart.
bool kyt_has_delay() { return g_kyt_binding.delay != nullptr; }
int32_t kyt_delay() { return g_kyt_binding.delay ? *g_kyt_binding.delay : 0; }
bool kyt_has_prediction() { return g_kyt_binding.prediction != nullptr; }
int32_t kyt_prediction() { return g_kyt_binding.prediction ? *g_kyt_binding.prediction : 0; }
// -1 for unbound, because 0 would be a real seat.
int32_t kyt_local_seat() { return g_kyt_binding.local_seat ? *g_kyt_binding.local_seat : -1; }
bool kyt_has_rtt() { return g_kyt_binding.rtt_ms != nullptr; }
uint32_t kyt_rtt_measured() { return g_kyt_binding.rtt_ms ? g_kyt_binding.rtt_ms() : 0; }
// An unbound callback counts as "not active", here and in the two below.
bool kyt_episode_active() { return g_kyt_binding.episode_active && g_kyt_binding.episode_active(); }
bool kyt_tip_holding() { return g_kyt_binding.tip_holding && g_kyt_binding.tip_holding(); }
bool kyt_media_active() { return g_kyt_binding.media_active && g_kyt_binding.media_active(); }
// The binding points at the owner's session pointer, so a session that is replaced or dropped
// there is seen without binding again.
VLoxSession *kyt_session() { return g_kyt_binding.session ? *g_kyt_binding.session : nullptr; }
int32_t kyt_lead(const VLoxSessionStats *stats) { return int32_t(stats->remote_lead); }

// The synthetic floor: 17 ms without a delay, else from 17 x D.
uint32_t kyt_rtt_effective() {
    uint32_t floor = 17;
    const int32_t d = kyt_delay();
    if (kyt_has_delay() && d > 0) {
        const uint32_t x = 17u * uint32_t(d);
        // D 1 gives 17 and a floor of 8, D 5 gives 85 / 4 = 21, and D 6 gives 102 and so 24.
        // Integer division keeps D 2 at 8 as well.
        floor = x <= 31 ? 8 : x <= 99 ? x / 4 : 24;
    }
    const uint32_t r = kyt_rtt_measured();
    // A measured RTT can raise the result above the floor but not lower it.
    return r > floor ? r : floor;
}

// A lead threshold in ticks. With D 5, no prediction gives 9, P 1 gives 7 and P 4 gives 9; P 1
// gets one tick more than D + P.
int32_t kyt_absurd_lead() {
    const int32_t d = kyt_delay(), p = kyt_prediction();
    if (!kyt_has_prediction() || p < 1) return d + 4;
    return p == 1 ? d + 2 : d + p;
}

void kyt_set_tag(const char *text) {
    if (!text || !*text) {
        g_kyt.tag[0] = 0;
        return;
    }
    // Text longer than the tag is cut, and stays terminated.
    std::snprintf(g_kyt.tag, sizeof g_kyt.tag, "%s", text);
}

void kyt_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // Flushed at once, so the line is out even if the process dies right after.
    std::fflush(stderr);
}

void kyt_stats_line() {
    const uint32_t now = kyt_now();
    // One line per 5 seconds; the zero stamp lets the first through. Unsigned subtraction survives
    // the wrap of the 32-bit clock: now 0x64 less stamp 0xFFFFFF9C is 200 ms.
    if (g_kyt.stats_line_ms && now - g_kyt.stats_line_ms < 5000) return;
    g_kyt.stats_line_ms = kyt_stamp(now);
    const KytSchedState &k = g_kyt;
    kyt_line(
        "kyt: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
        "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
        "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
        "suppressed_off=%u debt_ms=%u debt_added=%u\n",
        k.inv_gap1, k.inv_gap2, k.inv_gap3, k.gap1_grace, k.gap1_case_a, k.gap1_case_b, k.tip_ema_ms, k.runway_empty,
        k.tip_stale, k.gap1_after, k.cushion_wait, k.pcap_stalls, k.pcap_enters, int(k.pcap_frozen), kyt_delay(),
        kyt_prediction(), int(k.cushion_rebuild), k.mp_count, k.late_applied, k.late_supp_rb, k.late_supp_off,
        k.ts_debt_ms, k.ts_debt_added_ms);
}

void kyt_cross_os_line(const VLoxSessionStats *stats) {
    if (!stats || !kyt_switch_cross_os_diag()) return;
    const uint32_t now = kyt_now();
    if (g_kyt.cross_line_ms && now - g_kyt.cross_line_ms < 1000) return;
    g_kyt.cross_line_ms = kyt_stamp(now);
    KytSchedState &k = g_kyt;
    // The counters run on for the whole session, and the line shows their growth since the
    // previous one.
    const KytCrossCounters cur{k.ts_debt_added_ms, k.inv_gap1,  k.inv_gap2,     k.inv_gap3,
                               k.gap1_grace,       k.tip_stale, k.runway_empty, k.cushion_wait};
    // A reference to the stored copy, not a snapshot: storing cur before the line is printed would
    // turn the differences into 0.
    const KytCrossCounters &p = k.cross_prev;
    kyt_line(
        "kyt: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
        "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
        "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
        "windows", kyt_local_seat(), stats->sim_tick, stats->highest_remote_tick, kyt_lead(stats), kyt_delay(),
        kyt_prediction(), k.tip_ema_ms, k.tip_have ? now - k.tip_last_advance_ms : 0, k.ts_debt_ms,
        cur.debt_added - p.debt_added, cur.gap1 - p.gap1, cur.gap2 - p.gap2, cur.gap3 - p.gap3, cur.grace - p.grace,
        cur.tip_stale - p.tip_stale, cur.runway - p.runway, cur.cushion_wait - p.cushion_wait, k.tag[0] ? k.tag : "-",
        int(k.pcap_frozen), int(k.cushion_rebuild));
    k.cross_prev = cur;
}

// Reports a tick that is missing although the remote tip lies beyond it. The caller must pass
// stats, which are read without a null test.
void kyt_wire_hole(int seat, uint32_t sim, uint32_t wire, const VLoxSessionStats *stats, const char *stall) {
    const uint32_t tip = stats->highest_remote_tick;
    VLoxSession *session = kyt_session();
    // Stands when the scan finds nothing, so the hole then reaches the tip. With wire 100, tip 105
    // and 103 the first present, the end becomes 102 and the span 3.
    uint32_t hole_end = tip;
    int64_t first_present = -1;
    // t > wire ends the loop should t wrap past 0xFFFFFFFF, where t <= tip alone would hold for
    // good.
    for (uint32_t t = wire + 1; t <= tip && t > wire; t++) {
        VLoxInputFrame f;
        if (session && vlox_session_peek_input(session, seat, t, &f)) {
            first_present = t;
            hole_end = t - 1;
            break;
        }
    }
    const int32_t d = kyt_delay();
    const uint32_t r = uint32_t(d + 1 > 3 ? d + 1 : 3);
    // The newest r ticks, with r at least 3: D 5 and tip 105 give r 6 and a window from 100. A tip
    // smaller than r clamps to 0 instead of wrapping.
    const uint32_t window_lo = r > tip ? 0 : tip - r + 1;
    const uint32_t now = kyt_now();
    // The same hole is logged once a second, but a changed wire or tip gets a line at once.
    const bool repeat = g_kyt.hole_ms && g_kyt.hole_wire == wire && g_kyt.hole_tip == tip && now - g_kyt.hole_ms < 1000;
    if (!repeat) {
        g_kyt.hole_wire = wire;
        g_kyt.hole_tip = tip;
        g_kyt.hole_ms = kyt_stamp(now);
        kyt_line(
            "kyt: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
            "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
            seat, sim, wire, tip, hole_end, hole_end >= wire ? hole_end - wire + 1 : 1, int(first_present),
            kyt_lead(stats), window_lo, int(wire >= window_lo), stall);
    }
    // Set even when the line was held back, so the stall reason stays current.
    kyt_set_tag("wire_hole");
}

// Starts a fresh session state, then copies the struct; null unbinds. The pointers inside are used
// later, so what they point at must outlive the binding. The return value is the caller's
// argument, not the stored copy.
const KytSchedBinding *kyt_sched_bind(const KytSchedBinding *binding) {
    kyt_sched_reset_session();
    if (binding)
        g_kyt_binding = *binding;
    else
        g_kyt_binding = KytSchedBinding{};
    return binding;
}

void kyt_sched_reset_session() { std::memset(&g_kyt, 0, sizeof g_kyt); }

bool kyt_sched_real_delay_enabled() { return !kyt_switch_zero_delay(); }

uint32_t kyt_sched_wire_for_sim(uint32_t sim) {
    if (kyt_sched_real_delay_enabled()) return sim;
    const int32_t d = kyt_delay();
    if (!kyt_has_delay() || d < 0) return sim;
    // For zero-delay: sim 100 with D 3 plays wire 103. The shift is capped at 255.
    return sim + uint32_t(d < 255 ? d : 255);
}

void kyt_sched_sync_delay_from_session() {
    VLoxSession *s = kyt_session();
    if (!s || !g_kyt_binding.delay) return;
    uint32_t c = vlox_session_committed_delay(s) & 0xFF;
    // A committed delay of 0 or 1 is ignored and the bound value stays as it was.
    if (c < 2) return;
    // With the floor flag set and real delay on, 2 to 4 become 5 while 6 stays 6. The notice
    // appears once per session, because the reset clears floor_logged.
    if (c <= 4 && g_kyt_binding.delay_floor && *g_kyt_binding.delay_floor && kyt_sched_real_delay_enabled()) {
        if (!g_kyt.floor_logged) {
            g_kyt.floor_logged = true;
            kyt_line("kyt: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", c, 5u);
        }
        c = 5;
    }
    // Compared after the floor is applied, so repeated syncs with an unchanged result neither
    // write nor log.
    if (int32_t(c) != kyt_delay()) {
        kyt_line("kyt: delay committed %d → %u (session)\n", kyt_delay(), c);
        *g_kyt_binding.delay = int32_t(c);
    }
}

void kyt_sched_note_remote_hit() {
    // Cleared before the pending test, so a hit that follows no miss ends the streak too.
    g_kyt.gap1_expiry_streak = 0;
    if (!g_kyt.miss_pending) return;
    g_kyt.miss_pending = false;
    const uint32_t late = kyt_now() - g_kyt.miss_start_ms;
    // A wait of 2 seconds or more is dropped from the sum, maximum and count alike, so it cannot
    // swamp the lateness figures. The miss is already closed by then.
    if (late > 1999) return;
    g_kyt.aw_late_sum += late;
    if (late > g_kyt.aw_late_max) g_kyt.aw_late_max = late;
    g_kyt.aw_late_count++;
}

void kyt_sched_post_admit(int invented) {
    // Comes before the diagnostics, so a cross-OS line printed from here shows "-" as its stall.
    kyt_set_tag(nullptr);
    if (g_kyt.pcap_frozen) {
        g_kyt.pcap_frozen = false;
        kyt_line("kyt: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", kyt_delay(),
                 g_kyt.pcap_enters);
    }
    if (invented) kyt_stats_line();
    VLoxSession *s = kyt_session();
    if (s && kyt_switch_cross_os_diag()) {
        VLoxSessionStats st;
        vlox_session_get_stats(s, &st);
        kyt_cross_os_line(&st);
    }
}

void kyt_sched_set_admit_stall(const char *text) { kyt_set_tag(text); }
const char *kyt_sched_admit_stall_tag() { return g_kyt.tag; }

// Turns a mispredicted tick into pacing debt, in milliseconds. The raw counts are taken first, so
// they run even with timesync off. Suppressed notes are counted under their reason and add no
// debt.
void kyt_sched_note_mispredict(uint32_t age) {
    KytSchedState &k = g_kyt;
    k.mp_count++;
    k.mp_age_sum += age;
    if (age > k.mp_age_max) k.mp_age_max = age;
    if (!kyt_switch_timesync()) return;
    const uint32_t now = kyt_now();
    if (kyt_episode_active() || kyt_tip_holding() || kyt_media_active()) {
        k.late_supp_rb++;
        return;
    }
    // The signed difference keeps the deadline test right across a clock wrap.
    if (k.ts_off_until_ms && int32_t(now - k.ts_off_until_ms) < 0) {
        k.late_supp_off++;
        return;
    }
    k.ts_off_until_ms = 0;
    const uint32_t mean = k.ts_tick_ema_ms;
    // With a mean tick of 16 ms the amount is 20 and the cap 48; without a mean they are 20 and
    // 50.
    uint32_t amount = mean ? mean * 5 / 4 : 20;
    const uint32_t cap = mean ? 3 * mean : 50;
    const uint32_t d = kyt_delay() < 1 ? 2 : uint32_t(kyt_delay());
    // Age beyond the delay adds a quarter of the amount per tick: amount 20, D 3 and age 7 give 20
    // + 20 * 4 / 4 = 40. A delay below 1 counts as 2 here.
    if (age > d) amount += amount * (age - d) / 4;
    if (k.ts_debt_ms >= cap) {
        // The eighteenth note in a row that finds the debt at its cap pauses timesync and drops
        // the debt. A note that finds it below the cap starts the streak again.
        if (++k.ts_pegged_streak >= 18) {
            k.ts_off_until_ms = kyt_stamp(now + 10000);
            k.ts_debt_ms = 0;
            k.ts_pegged_streak = 0;
            kyt_line(
                "kyt: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase "
                "skew)\n");
            return;
        }
    } else {
        k.ts_pegged_streak = 0;
    }
    k.late_applied++;
    // Takes the full amount, including what the cap cuts off: debt 40 plus 20 under a cap of 48
    // leaves 48, yet this total grows by 20.
    k.ts_debt_added_ms += amount;
    k.ts_debt_ms = k.ts_debt_ms + amount < cap ? k.ts_debt_ms + amount : cap;
}

void kyt_sched_note_episode_boundary() {
    g_kyt.ts_pegged_streak = 0;
    // A boundary reached while a rebuild is already running does not restart its start time.
    if (!g_kyt.cushion_rebuild) g_kyt.cushion_since_ms = kyt_stamp(kyt_now());
    g_kyt.cushion_rebuild = true;
}

void kyt_sched_arm_absurd_invent_catchup() {
    // A deadline rather than a flag, so the allowance runs out by time; arming again moves it to
    // 2500 ms from now.
    g_kyt.catchup_until_ms = kyt_stamp(kyt_now() + 2500);
    kyt_line("kyt: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)\n",
             2500u);
}

uint64_t kyt_mono_ms() {
    // Zeroed first, so a failed clock read returns 0 rather than garbage.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast drops the fraction: 2 s and 1,900,000 ns give 2001.
    return uint64_t(double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6);
}
