// Opt-in pad diagnostics of a match: pad-edge lines where a button word
// changes (PSX_RB_PAD_LOG=1, also on with PSX_RB_PAD_TRACE=1) and the pad
// traces of the sampled device, the staged pad and the local seat's port
// (PSX_RB_PAD_TRACE=1). Only the exact text "1" turns a switch on; each is
// read once. Nothing here changes the match.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_session.h"
#include "platform/env/psx_env.h"
#include "platform/host_clock.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

constexpr uint16_t kStartBit = 1u << 3;
// NpPadEdge values index the edge arrays and the name table in np_pad_edge, so the kinds, their
// order and this count must change together.
constexpr int kEdgeKinds = 3;  // local, invent, sio
constexpr int kSeats = 4;

// The sources a Start press is traced through, for the verdicts.
enum StartSource { kSrcDev, kSrcStage, kSrcSio, kSources };
constexpr uint32_t kPulseGap = 2, kMultipressGap = 60;

struct PadTrace {
    // Negative means not read yet.
    int log = -1, trace = -1;
    uint16_t edge_last[kEdgeKinds][kSeats];
    bool edge_seen[kEdgeKinds][kSeats];
    uint16_t dev_last, stage_last, sio_last, tip_last;
    bool dev_seen, stage_seen, sio_seen, tip_seen;
    uint32_t sio_tick;
    // Counts applies of one unchanged button word within one sim tick, and stops at 255 instead of
    // wrapping.
    uint8_t sio_apply_n;
    uint32_t release_tick[kSources];  // each source's last Start release
    bool release_seen[kSources];
    uint32_t stage_press_tick;  // the last staged Start press
    bool stage_press_seen;
};
PadTrace s_pt{};

void read_switches() {
    // `trace` doubles as the marker that both switches were read, so the on-lines below are
    // printed once until np_pad_trace_forget.
    if (s_pt.trace >= 0) return;
    s_pt.trace = psx_env_flag(PsxEnv::PSX_RB_PAD_TRACE);
    s_pt.log = s_pt.trace || psx_env_flag(PsxEnv::PSX_RB_PAD_LOG);
    if (s_pt.log)
        std::fprintf(stderr,
                     "psxtovrel: rb pad-log ON (PSX_RB_PAD_LOG=1 \u2014 local edges + SIO apply; Start = bit3 "
                     "\u2192 buttons=fff7)\n");
    if (s_pt.trace)
        std::fprintf(stderr,
                     "psxtovrel: rb pad-trace ON (PSX_RB_PAD_TRACE=1 \u2014 dev/stage/tip/sio + VERDICT tags for Start "
                     "doubles)\n");
}

uint32_t sim() { return g_np.session ? vlox_session_sim_tick(g_np.session) : 0; }

// " START↓" / " START↑" when bit 3 was pressed / released (active-low).
const char *start_press(uint16_t from, uint16_t to) {
    // From 0xFFFF to 0xFFF7 bit 3 goes from set to clear, which is a press; start_release tests
    // the opposite change.
    return (from & kStartBit) && !(to & kStartBit) ? " START\u2193" : "";
}
const char *start_release(uint16_t from, uint16_t to) {
    return !(from & kStartBit) && (to & kStartBit) ? " START\u2191" : "";
}

// The context every pad-trace line ends with.
const char *context(char *buf, size_t size) {
    // Returns the caller's buffer so the call can stand inside a print's argument list; the text
    // is cut to the buffer's size.
    std::snprintf(buf, size, "tip_hold=%d resim=%d episode=%d D=%d", psx_netplay_rb_tip_holding(),
                  psx_netplay_is_resimulating(), psx_netplay_rb_active(), g_np.delay);
    return buf;
}

// True once per change of a tracked word (the first sighting only records it).
bool changed(uint16_t *last, bool *seen, uint16_t now, uint16_t *from) {
    *from = *last;
    // On the first sighting the previous word is just the zeroed initial state, which would look
    // like all buttons held. No edge is reported then, so callers don't print that value.
    const bool edge = *seen && *last != now;
    *last = now;
    *seen = true;
    return edge;
}

bool pressed(uint16_t buttons) { return !(buttons & kStartBit); }

// Start pressed again soon after a release at the same source: a bounce
// (at most 2 ticks) or several presses in one hold (3..60 ticks).
void start_verdicts(StartSource src, uint32_t t, uint16_t from, uint16_t to) {
    static const char *const names[kSources] = {"dev", "stage", "sio"};
    // A release only records its tick; the verdict comes with the next press from the same source.
    if (pressed(from) && !pressed(to)) {
        s_pt.release_tick[src] = t;
        s_pt.release_seen[src] = true;
        return;
    }
    // The tick test matters because a rollback can move the simulation back before the recorded
    // release. Press tick 98 after release tick 100 would otherwise wrap to a huge unsigned gap.
    if (pressed(from) || !pressed(to) || !s_pt.release_seen[src] || t < s_pt.release_tick[src]) return;
    // With a release at tick 100, a press at 102 gives gap 2 and a pulse, one at 103 gives 3 and a
    // multipress, and one at 161 gives 61 and no verdict.
    const uint32_t gap = t - s_pt.release_tick[src];
    char ctx[96];
    if (gap <= kPulseGap)
        std::fprintf(stderr,
                     "psxtovrel: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole "
                     "\u22642) %s\n",
                     names[src], t, gap, context(ctx, sizeof ctx));
    else if (gap <= kMultipressGap)
        std::fprintf(stderr,
                     "psxtovrel: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                     "multiple Start periods) %s\n",
                     names[src], t, gap, context(ctx, sizeof ctx));
}

}  // namespace

int np_pad_log_on() {
    read_switches();
    return s_pt.log;
}

int np_pad_trace_on() {
    read_switches();
    return s_pt.trace;
}

// Returning the switches to -1 makes the next query read them again. The last-seen words go too,
// so the next sighting of each source is recorded without an edge line.
void np_pad_trace_forget() {
    s_pt = PadTrace{};
    psx_env_forget({PsxEnv::PSX_RB_PAD_TRACE, PsxEnv::PSX_RB_PAD_LOG});
}

// Edges are tracked per kind and seat, so a local change and its later arrival at the port are
// both reported. The masks follow the active-low word: 0xFFFF to 0xFFF7 prints press=0008 and
// release=0000.
void np_pad_edge(NpPadEdge kind, int seat, uint16_t buttons) {
    if (!np_pad_log_on() || seat < 0 || seat >= kSeats) return;
    static const char *const names[kEdgeKinds] = {"local", "invent", "sio"};
    uint16_t from = 0;
    if (!changed(&s_pt.edge_last[kind][seat], &s_pt.edge_seen[kind][seat], buttons, &from)) return;
    std::fprintf(stderr,
                 "psxtovrel: rb pad-edge %s slot=%d sim=%u buttons=%04x\u2192%04x press=%04x release=%04x%s%s\n",
                 names[kind], seat, sim(), from, buttons, uint16_t(from & ~buttons), uint16_t(buttons & ~from),
                 start_press(from, buttons), start_release(from, buttons));
}

// Traces the device word by itself, so its Start gaps can be compared with those of the staged pad
// and the port.
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
    if (!np_pad_trace_on()) return;
    uint16_t from = 0;
    if (!changed(&s_pt.dev_last, &s_pt.dev_seen, buttons, &from)) return;
    char ctx[96];
    std::fprintf(stderr,
                 "psxtovrel: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                 "buttons=%04x\u2192%04x%s%s %s\n",
                 sim(), uint32_t(psx_host_mono_ms()), card, fallback, sdl_start, (buttons & kStartBit) ? 0 : 1, from,
                 buttons, start_press(from, buttons), start_release(from, buttons), context(ctx, sizeof ctx));
    start_verdicts(kSrcDev, sim(), from, buttons);
}

void np_pad_trace_stage(uint16_t buttons, bool latched) {
    if (!np_pad_trace_on()) return;
    char ctx[96];
    if (latched) {
        // A change after the latch is shown but not stored in stage_last. The next staged pad is
        // thus compared with the last staged word, and a differing live word prints again on each
        // call.
        if (buttons != s_pt.stage_last && s_pt.stage_seen)
            std::fprintf(stderr, "psxtovrel: rb pad-trace live-only sim=%u (latched) buttons=%04x\u2192%04x%s%s %s\n",
                         sim(), s_pt.stage_last, buttons, start_press(s_pt.stage_last, buttons),
                         start_release(s_pt.stage_last, buttons), context(ctx, sizeof ctx));
        return;
    }
    uint16_t from = 0;
    if (!changed(&s_pt.stage_last, &s_pt.stage_seen, buttons, &from)) return;
    std::fprintf(stderr, "psxtovrel: rb pad-trace stage sim=%u buttons=%04x\u2192%04x latch=new%s%s %s\n", sim(), from,
                 buttons, start_press(from, buttons), start_release(from, buttons), context(ctx, sizeof ctx));
    // Kept for np_pad_trace_sio, which pairs this press with its arrival at the port.
    if (!pressed(from) && pressed(buttons)) {
        s_pt.stage_press_tick = sim();
        s_pt.stage_press_seen = true;
    }
    start_verdicts(kSrcStage, sim(), from, buttons);
}

void np_pad_trace_sio(int seat, uint16_t buttons) {
    if (!np_pad_trace_on() || seat != g_np.local_seat) return;
    const uint32_t t = sim();
    // Must be worked out before changed() overwrites sio_last and before sio_tick moves on. A
    // different button word in the same tick does not count as a repeat and restarts the counter
    // at 1.
    const bool same_tick = s_pt.sio_seen && s_pt.sio_tick == t && s_pt.sio_last == buttons;
    if (same_tick) {
        if (s_pt.sio_apply_n < 255) s_pt.sio_apply_n++;
    } else {
        s_pt.sio_apply_n = 1;
    }
    uint16_t from = 0;
    const bool edge = changed(&s_pt.sio_last, &s_pt.sio_seen, buttons, &from);
    s_pt.sio_tick = t;
    // Repeats are printed even without an edge; an unchanged word on a new tick, or a first
    // sighting, stays silent.
    if (!edge && !same_tick) return;
    char ctx[96];
    std::fprintf(stderr, "psxtovrel: rb pad-trace sio sim=%u slot=%d buttons=%04x\u2192%04x apply_n=%u%s%s %s\n", t,
                 seat, from, buttons, unsigned(s_pt.sio_apply_n), start_press(from, buttons),
                 start_release(from, buttons), context(ctx, sizeof ctx));
    // Reported while Start is held, so the second apply of 0xFFF7 in one tick prints apply_n=2.
    if (same_tick && pressed(buttons))
        std::fprintf(
            stderr,
            "psxtovrel: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start\u2193 re-applied "
            "\u2014 \u00a763 class) %s\n",
            seat, t, unsigned(s_pt.sio_apply_n), context(ctx, sizeof ctx));
    // Marks a port press that arrives exactly the input delay after the staged one: staged at 100
    // with D=2, it matches at 102. The order test keeps the unsigned difference from wrapping when
    // the simulation has gone back.
    if (edge && !pressed(from) && pressed(buttons) && s_pt.stage_press_seen && t >= s_pt.stage_press_tick &&
        t - s_pt.stage_press_tick == uint32_t(g_np.delay))
        std::fprintf(
            stderr,
            "psxtovrel: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d (real-delay "
            "pair \u2014 not a double press) %s\n",
            s_pt.stage_press_tick, t, t - s_pt.stage_press_tick, g_np.delay, context(ctx, sizeof ctx));
    if (edge) start_verdicts(kSrcSio, t, from, buttons);
}

// Traces the word used when np_rb_produce_local_tip_for_sim makes the local tip, with its own last
// word so that stage edges are not disturbed.
void np_pad_trace_tip(uint32_t tick, uint32_t wire, uint16_t buttons) {
    if (!np_pad_trace_on()) return;
    uint16_t from = 0;
    if (!changed(&s_pt.tip_last, &s_pt.tip_seen, buttons, &from)) return;
    char ctx[96];
    std::fprintf(stderr,
                 "psxtovrel: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x\u2192%04x%s%s path=replay/finish "
                 "%s\n",
                 tick, wire, from, buttons, start_press(from, buttons), start_release(from, buttons),
                 context(ctx, sizeof ctx));
    // That function can replace the staged pad with the live one without calling
    // np_pad_trace_stage, so stage_last may still show Start released when the tip presses it.
    // This verdict names that case.
    if (!pressed(from) && pressed(buttons) && !(s_pt.stage_seen && pressed(s_pt.stage_last)))
        std::fprintf(stderr,
                     "psxtovrel: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start\u2193 with no staged "
                     "Start \u2014 \u00a758-class bypass) %s\n",
                     tick, context(ctx, sizeof ctx));
}
