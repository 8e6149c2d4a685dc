// The commands over the parity trace and the latency ring.
#include <cstdlib>
#include <vector>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/latency_ring.h"
#include "diagnostics/traces/parity_trace.h"

namespace {

using ull = unsigned long long;

// Reads exactly six elements, so v must point to at least that many. The text opens with a comma,
// which means a field has to be written before it in the same object.
void add_hex_array(DebugText *t, const char *key, const uint32_t *v) {
    debug_text_add(t, ",\"%s\":[" DBG_HEX8 "," DBG_HEX8 "," DBG_HEX8 "," DBG_HEX8 "," DBG_HEX8 "," DBG_HEX8 "]", key,
                   v[0], v[1], v[2], v[3], v[4], v[5]);
}

// The cast to ull lets one format string serve arrays of different integer widths: a %llu argument
// passed through varargs must be 64 bits wide. Like the hex version, it reads six elements and
// starts with a comma.
template <class T>
void add_number_array(DebugText *t, const char *key, const T *v) {
    debug_text_add(t, ",\"%s\":[%llu,%llu,%llu,%llu,%llu,%llu]", key, (ull)v[0], (ull)v[1], (ull)v[2], (ull)v[3],
                   (ull)v[4], (ull)v[5]);
}

// The next entry repeats this dispatch: same kind, EPC, state and watched values.
bool repeats(const ParityEntry &a, const ParityEntry &b) {
    // Entries of another kind are never merged, even when identical. Sequence, frame, cycle, pc,
    // ra, sp and target are not compared, so they may differ within one run of repeats.
    if (a.kind != kParityDispatch || b.kind != a.kind || a.epc != b.epc || a.state != b.state) return false;
    for (int i = 0; i < kParityWatchMax; i++)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

// Writes one complete object. The caller passes reps, because the entry itself doesn't know how
// many neighbours were folded into it, and first, which drops the separating comma.
void add_entry(DebugText *t, const ParityEntry &e, uint32_t reps, bool first) {
    debug_text_add(t,
                   "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":" DBG_HEX8
                   ",\"pc\":" DBG_HEX8 ",\"ra\":" DBG_HEX8 ",\"sp\":" DBG_HEX8 ",\"epc\":" DBG_HEX8
                   ",\"state\":" DBG_HEX8 ",\"target\":" DBG_HEX8,
                   first ? "" : ",", (ull)e.seq, e.frame, (ull)e.cycle, reps, parity_kind_str(e.kind), e.cur_tcb, e.pc,
                   e.ra, e.sp, e.epc, e.state, e.target);
    add_hex_array(t, "w", e.w);
    add_hex_array(t, "wwpc", e.wwpc);
    add_number_array(t, "wwcy", e.wwcy);
    add_number_array(t, "wwf", e.wwf);
    add_hex_array(t, "wwt", e.wwt);
    debug_text_add(t, "}");
}

}  // namespace

void dbgcmd_parity_ctl(int32_t id, const char *line) {
    // Reset comes before arm, so one request can carry both and still end in the arm state it
    // asked for.
    if (json_get_int(line, "reset", 0)) parity_trace_reset();
    // The default of -1 means "leave as is". Values other than 0 and 1 are ignored too, which
    // makes a request without arm a plain status query.
    const int32_t arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (ull)parity_trace_total());
}

void dbgcmd_parity_dump(int32_t id, const char *line) {
    // kFill lies 2048 bytes below the 12582912 of kBuffer. No new entry is started past that mark,
    // which keeps the rest for the entry in progress and the closing text.
    constexpr std::size_t kBuffer = 12u << 20, kFill = 12580864;
    const int32_t count =
        debug_clamp(json_get_int(line, "count", (int32_t)kParityRingSize), 1, (int32_t)kParityRingSize);
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    std::vector<ParityEntry> entries;
    try {
        // resize reports exhausted memory by throwing, so the failure is caught here and becomes
        // an error reply.
        entries.resize((std::size_t)count);
    } catch (...) {
        return debug_send_error(id, "oom");
    }
    DebugText t;
    if (!debug_text_open(&t, kBuffer)) return debug_send_error(id, "oom");
    // From here on n, the number of entries returned, bounds the loop, not the requested count.
    const uint32_t n = parity_trace_get(entries.data(), (uint32_t)count);
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                   id, (ull)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), n);
    int32_t emitted = 0;
    for (uint32_t i = 0; i < n && t.len < kFill; i++) {
        uint32_t reps = 1;
        // Walks to the end of a run, so the entry printed is the last of it, with that entry's seq
        // and cycle. With transitions set, A A A B moves i from 0 to 2 and prints the third A with
        // reps 3, then B with reps 1: count is 4 and emitted is 2.
        while (transitions && i + 1 < n && repeats(entries[i], entries[i + 1])) {
            i++;
            reps++;
        }
        add_entry(&t, entries[i], reps, emitted == 0);
        emitted++;
    }
    // Without transitions, an emitted value below count means the fill mark ended the dump early.
    debug_text_add(&t, "],\"emitted\":%d}\n", emitted);
    debug_text_send(&t);
}

// The window applies to the summary and count to the raw frames, so count has no effect unless raw
// is set.
void dbgcmd_latency(int32_t id, const char *line) {
    const int32_t window = json_get_int(line, "window", 240);
    const bool raw = json_get_int(line, "raw", 0) != 0;
    const int32_t count = debug_clamp(json_get_int(line, "count", 120), 0, (int32_t)kLatencyRingSize);
    char summary[1024];
    latency_ring_summary_json(summary, sizeof summary, window);
    if (!raw) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
    // Allows 160 bytes a frame plus 256. A count of 0 is still passed on as 0 but gets room for
    // 120 frames: 120 * 160 + 256 = 19456 bytes.
    const std::size_t size = (std::size_t)(count > 0 ? count : 120) * 160 + 256;
    char *frames = (char *)std::malloc(size);
    if (!frames) return debug_send_error(id, "oom");
    latency_ring_dump_json(frames, size, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
    std::free(frames);
}
