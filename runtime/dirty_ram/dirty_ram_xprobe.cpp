/*
 * Measures how often compiled code hands calls of watched addresses to the dispatcher, and how
 * deep the nesting and the host stack get meanwhile. A call note passes the watch filter, opens or
 * continues the record of the current host frame, appends a detail record and then compares the
 * frame's figures with the limits. A frame's summary reaches its ring only when a watched note
 * arrives in a different frame. The watch list and the limits come from the environment on first
 * need, unless a set or arm call came earlier.
 */
#include "runtime/dirty_ram/dirty_ram_xprobe.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dirty_ram/dirty_ram_dispatch.h"
#include "runtime/machine/psx_services.h"

namespace {

constexpr int kWatchCap = 32;
constexpr uint32_t kSiteA954 = 0x0001A954u;  // physical 0x8001A954

struct Xprobe {
    bool watch_loaded;  // the list came from the environment or a set call
    int watch_count;
    uint32_t watch[kWatchCap];
    bool limits_loaded;
    int frame_trip, stk_kb_trip, warmup;
    // Latched by the first trip, so the halt is requested once until the probe is armed again.
    bool tripped;
    uint32_t trip_frame;
    bool depth_seen;
    uint32_t first_depth_frame;
    uint64_t first_depth_cycle;
    // The frame being counted.
    bool frame_open;
    XprobeSummary cur;
    uint64_t frame_start_cycle;
    // Both totals keep counting past the ring sizes: total % cap is the next slot to write, and
    // total - cap the oldest sequence still held.
    uint64_t summary_total, detail_total;
    XprobeSummary summary[kXprobeSummaryCap];
    XprobeDetail detail[kXprobeDetailCap];
};
Xprobe s_x;

int env_limit(PsxEnv id) { return int(psx_env_int(id)); }

void load_limits() {
    // Arming sets the flag too, so limits given by a call are not overwritten from the
    // environment.
    if (s_x.limits_loaded) return;
    s_x.limits_loaded = true;
    s_x.frame_trip = env_limit(PsxEnv::PSX_XPROBE_FRAME_TRIP);
    s_x.stk_kb_trip = env_limit(PsxEnv::PSX_XPROBE_STK_KB);
    s_x.warmup = env_limit(PsxEnv::PSX_XPROBE_WARMUP);
}

// Replaces the list, even when nothing in the text can be read. Addresses are cut to their low 29
// bits, so 0x8001A954 and 0x0001A954 watch the same place.
void parse_watch(const char *text) {
    s_x.watch_count = 0;
    const char *p = text ? text : "";
    while (s_x.watch_count < kWatchCap) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') p++;
        if (!*p) break;
        char *end = nullptr;
        // Base 0 reads 0x as hexadecimal and a leading 0 as octal. strtoull would also accept a
        // sign, which the next test refuses.
        unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p || *p == '-' || *p == '+') break;  // not a number: the list ends here
        s_x.watch[s_x.watch_count++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
        // A number that runs into other characters is kept but ends the list: "0x100 0x200x 0x300"
        // gives two entries.
        if (*p && *p != ' ' && *p != '\t' && *p != ',' && *p != ';') break;
    }
}

void load_watch() {
    if (s_x.watch_loaded) return;
    s_x.watch_loaded = true;
    parse_watch(psx_env_text(PsxEnv::PSX_XPROBE_WATCH));
}

// Expects a masked physical address, since the list holds only those; an empty list matches
// nothing.
bool watched(uint32_t pc) {
    load_watch();
    for (int i = 0; i < s_x.watch_count; i++)
        if (s_x.watch[i] == pc) return true;
    return false;
}

void close_frame() {
    if (!s_x.frame_open) return;
    // The span runs from the frame's first watched note to the note that closes it, so it takes in
    // any frames without notes between the two.
    s_x.cur.cycles = psx_cycle_count - s_x.frame_start_cycle;
    s_x.summary[s_x.summary_total % kXprobeSummaryCap] = s_x.cur;
    s_x.summary_total++;
    s_x.frame_open = false;
}

void enter_frame(uint32_t frame) {
    if (s_x.frame_open && s_x.cur.frame == frame) return;
    // The old record must reach the ring before cur is cleared for the new frame.
    close_frame();
    s_x.cur = XprobeSummary{};
    s_x.cur.frame = frame;
    s_x.frame_start_cycle = psx_cycle_count;
    s_x.frame_open = true;
}

void check_trip(uint32_t frame) {
    // Widening the frame keeps the comparison signed, so a negative warm-up lies below frame 0
    // instead of becoming a huge unsigned number.
    if (s_x.tripped || (int64_t)frame < s_x.warmup) return;
    // The limits are exceeded strictly: with a frame limit of 100, the 101st crossing trips.
    bool over = (s_x.frame_trip > 0 && s_x.cur.crossings > (uint32_t)s_x.frame_trip) ||
                (s_x.stk_kb_trip > 0 && s_x.cur.stack_kb_max > (uint32_t)s_x.stk_kb_trip);
    if (!over) return;
    s_x.tripped = true;
    s_x.trip_frame = frame;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — see "
        "xprobe rings)");
}

}  // namespace

void dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t expected_return, int phase) {
    const uint32_t pc = target & 0x1FFFFFFFu;
    // An address that is not watched leaves here without closing the open frame.
    if (!watched(pc)) return;
    load_limits();
    const uint32_t frame = (uint32_t)s_frame_count;
    enter_frame(frame);
    const uint32_t stack_kb = (uint32_t)(host_stack_in_use() / 1024);
    XprobeSummary &c = s_x.cur;
    // Both phases count, so a call noted before and after within one frame adds 2.
    c.crossings++;
    if (pc == kSiteA954) c.crossings_a954++;
    if ((uint32_t)g_mixed_depth > c.depth_max) c.depth_max = (uint32_t)g_mixed_depth;
    if (stack_kb > c.stack_kb_max) c.stack_kb_max = stack_kb;
    // Remembers only the first nested crossing; arming again does not clear it.
    if (g_mixed_depth > 0 && !s_x.depth_seen) {
        s_x.depth_seen = true;
        s_x.first_depth_frame = frame;
        s_x.first_depth_cycle = psx_cycle_count;
    }
    XprobeDetail &d = s_x.detail[s_x.detail_total % kXprobeDetailCap];
    // The values follow the field order of XprobeDetail. The sampled register is r4, the first
    // argument, before the call and r2, the return value, after it.
    d = XprobeDetail{psx_cycle_count,
                     frame,
                     pc,
                     expected_return,
                     ctx ? ctx->r[29] : 0u,
                     ctx ? ctx->r[phase ? 2 : 4] : 0u,
                     ctx ? ctx->r[31] : 0u,
                     stack_kb,
                     i_stat,
                     i_mask,
                     g_mixed_depth,
                     (uint32_t)phase};
    s_x.detail_total++;
    // Checked last, so the crossing that trips is already in the detail ring; its frame is still
    // open and has no summary yet.
    check_trip(frame);
}

// The rings and the current frame's counts stay, so a frame already over the new limits trips at
// its next watched note once the warm-up has passed.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb_trip, int warmup_frames) {
    s_x.limits_loaded = true;
    s_x.frame_trip = frame_trip;
    s_x.stk_kb_trip = stack_kb_trip;
    s_x.warmup = warmup_frames;
    s_x.tripped = false;
    s_x.trip_frame = 0;
}

void dirty_ram_xprobe_watch_set(const char *text) {
    // The flag keeps the environment from refilling the list, even when null or blank text has
    // emptied it.
    s_x.watch_loaded = true;
    parse_watch(text);
}

int dirty_ram_xprobe_watch_count() {
    load_watch();
    return s_x.watch_count;
}

int dirty_ram_xprobe_watch_get(int index, uint32_t *pc) {
    load_watch();
    if (index < 0 || index >= s_x.watch_count) return 0;
    if (pc) *pc = s_x.watch[index];
    return 1;
}

uint64_t dirty_ram_xprobe_summary_total() { return s_x.summary_total; }
uint64_t dirty_ram_xprobe_detail_total() { return s_x.detail_total; }

bool dirty_ram_xprobe_summary(uint64_t seq, XprobeSummary *out) {
    // After 600 closed frames the ring of 512 holds sequences 88 to 599; 87 is refused because 600
    // - 87 = 513. Testing seq against the total first keeps the subtraction from wrapping.
    if (seq >= s_x.summary_total || s_x.summary_total - seq > kXprobeSummaryCap) return false;
    if (out) *out = s_x.summary[seq % kXprobeSummaryCap];
    return true;
}

bool dirty_ram_xprobe_detail(uint64_t seq, XprobeDetail *out) {
    if (seq >= s_x.detail_total || s_x.detail_total - seq > kXprobeDetailCap) return false;
    if (out) *out = s_x.detail[seq % kXprobeDetailCap];
    return true;
}

int dirty_ram_xprobe_json(char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    load_watch();
    load_limits();
    // Closing text is kept in reserve so the object always ends whole; lists
    // are cut at whole entries.
    constexpr std::size_t kTail = 8;
    if (size <= kTail + 1) {
        buffer[0] = 0;
        return 0;
    }
    DiagText t{buffer, size - kTail, 0};
    buffer[0] = 0;
    diag_text_appendf(&t,
                      "{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%u,"
                      "\"first_depth_cycle\":%llu,\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%d,\"watched\":[",
                      s_x.tripped ? 1 : 0, s_x.trip_frame, g_mixed_depth, s_x.first_depth_frame,
                      (unsigned long long)s_x.first_depth_cycle, s_x.frame_trip, s_x.stk_kb_trip, s_x.warmup);
    for (int i = 0; i < s_x.watch_count; i++) diag_text_appendf(&t, "%s\"0x%08X\"", i ? "," : "", s_x.watch[i]);
    diag_text_appendf(&t, "],\"summary\":[");
    bool first = true;
    auto sum_from = s_x.summary_total > kXprobeSummaryCap ? s_x.summary_total - kXprobeSummaryCap : 0;
    // Summaries start at the oldest, so a short buffer loses the newest ones, unlike the details
    // below. The frame still open is not listed.
    for (uint64_t s = sum_from; s < s_x.summary_total; s++) {
        const XprobeSummary &e = s_x.summary[s % kXprobeSummaryCap];
        if (!diag_text_appendf(&t, "%s{\"f\":%u,\"n\":%u,\"n954\":%u,\"depth\":%u,\"stk_kb\":%u,\"cyc\":%llu}",
                               first ? "" : ",", e.frame, e.crossings, e.crossings_a954, e.depth_max, e.stack_kb_max,
                               (unsigned long long)e.cycles))
            break;
        first = false;
    }
    diag_text_appendf(&t, "],\"detail\":[");
    first = true;
    // The newest details that fit, oldest first: count back from the newest.
    const uint64_t held = s_x.detail_total < kXprobeDetailCap ? s_x.detail_total : kXprobeDetailCap;
    constexpr std::size_t kDetailChars = 230;  // longest entry below
    // Dividing by the longest entry gives a count sure to fit: 4600 free characters take 20
    // entries, starting at detail_total - 20.
    uint64_t fit = (t.cap - t.pos) / kDetailChars;
    if (fit > held) fit = held;
    for (uint64_t s = s_x.detail_total - fit; s < s_x.detail_total; s++) {
        const XprobeDetail &e = s_x.detail[s % kXprobeDetailCap];
        if (!diag_text_appendf(&t,
                               "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"val\":\"0x%08X\",\"sp\":\"0x%08X\","
                               "\"reg\":\"0x%08X\",\"ra\":\"0x%08X\",\"stk_kb\":%u,\"istat\":\"0x%03X\","
                               "\"imask\":\"0x%03X\",\"depth\":%d,\"kind\":%u}",
                               first ? "" : ",", (unsigned long long)e.cycle, e.frame, e.pc, e.value, e.sp, e.reg, e.ra,
                               e.stack_kb, e.i_stat, e.i_mask, e.depth, e.kind))
            break;
        first = false;
    }
    t.cap = size;  // the reserve is for the closing text
    diag_text_appendf(&t, "]}");
    return (int)t.pos;
}

void dirty_ram_xprobe_reset() {
    // This clears both loaded flags as well, so the next use consults the environment again.
    std::memset(&s_x, 0, sizeof s_x);
    psx_env_forget({PsxEnv::PSX_XPROBE_WATCH, PsxEnv::PSX_XPROBE_FRAME_TRIP, PsxEnv::PSX_XPROBE_STK_KB,
                    PsxEnv::PSX_XPROBE_WARMUP});
}
