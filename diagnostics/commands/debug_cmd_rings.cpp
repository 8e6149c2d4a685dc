// The commands over the event ring, the device trace and the starvation ring.
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/freeze/starvation.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "diagnostics/traces/device_trace.h"
#include "diagnostics/traces/event_ring.h"

namespace {

using ull = unsigned long long;

// Goes through text because json_get_int yields 32 bits. Base 0 takes decimal, 0x hex and
// leading-zero octal, so "0x100" gives 256; a missing or empty value gives the fallback, and text
// that is no number gives 0.
uint64_t read_u64(const char *line, const char *key, uint64_t fallback) {
    char text[40];
    return json_get_str(line, key, text, sizeof text) && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

}  // namespace

void dbgcmd_event_ring_dump(int32_t id, const char *line) {
    char name[256];
    if (!json_get_str(line, "path", name, sizeof name)) std::snprintf(name, sizeof name, "event_ring.json");
    int64_t entries = 0;
    const std::string text = event_ring_file_text(&entries);
    std::string path, why;
    if (!debug_write_output(name, DebugOutputFolder::Working, text, &path, &why))
        return debug_send_error(id, "event_ring file open failed");
    char escaped[kJsonEscapeSize];
    // The path goes into a JSON string, so a quote or backslash in it has to be escaped first.
    json_escape_string(escaped, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%lld}\n", id, escaped,
                          (long long)entries);
}

void dbgcmd_event_ring_tail(int32_t id, const char *line) {
    const int32_t n = debug_clamp(json_get_int(line, "n", 64), 1, 4000);
    // Allows 256 bytes per entry plus two entries of slack: n 64 gives 66 * 256 = 16896 bytes, and
    // the top n of 4000 about 1 MB.
    const std::size_t size = ((std::size_t)n + 2) * 256;
    char *buf = (char *)std::malloc(size);
    if (!buf) return debug_send_error(id, "alloc failed");
    event_ring_dump_json(buf, size, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, buf);
    std::free(buf);
}

void dbgcmd_event_ring_clear(int32_t id, const char *) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void dbgcmd_devtrace_ctl(int32_t id, const char *line) {
    // Reset comes before arm, so a request with both keys arms the trace after the reset.
    if (json_get_int(line, "reset", 0)) device_trace_reset();
    const int32_t arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          (ull)device_trace_total());
}

void dbgcmd_devtrace_dump(int32_t id, const char *line) {
    // kFill is 256 bytes below the 12 MiB buffer (12582912 - 12582656), which leaves room for the
    // closing text with the emitted count.
    constexpr std::size_t kBuffer = 12u << 20, kFill = 12582656;
    const int32_t count = debug_clamp(json_get_int(line, "count", 65536), 1, (int32_t)kDeviceTraceSize);
    const uint64_t cyc_lo = read_u64(line, "cyc_lo", 0), cyc_hi = read_u64(line, "cyc_hi", ~0ull);
    const int32_t src = json_get_int(line, "src", -1);
    std::vector<DeviceTraceEntry> entries;
    DebugText t;
    // Resizing can throw when memory runs out; the catch turns that into an error answer instead
    // of letting the exception leave the command.
    try {
        entries.resize((std::size_t)count);
    } catch (...) {
        return debug_send_error(id, "oom");
    }
    if (!debug_text_open(&t, kBuffer)) return debug_send_error(id, "oom");
    const uint32_t n = device_trace_get(entries.data(), (uint32_t)count);
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                   (ull)device_trace_total(), device_trace_is_armed(), n);
    const int64_t emitted = debug_walk(
        &t, n, false, INT64_MAX, kFill, [&](uint64_t i) { return &entries[i]; },
        [&](const DeviceTraceEntry &e, const char *sep) {
            // The cycle range includes cyc_lo and excludes cyc_hi: 100 and 200 keep cycles 100 to
            // 199. A negative src accepts all sources. Returning false keeps a filtered entry out
            // of the emitted count.
            if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.source != (uint32_t)src)) return false;
            debug_text_add(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                           sep, (ull)e.seq, (ull)e.cycle, e.frame, e.source, device_source_str(e.source), e.detail);
            return true;
        });
    // Written after the list because the filters decide it; the count in the header is the number
    // fetched before filtering.
    debug_text_add(&t, "],\"emitted\":%d}\n", (int)emitted);
    debug_text_send(&t);
}

void dbgcmd_starv_ring(int32_t id, const char *line) {
    const int32_t count = debug_clamp(json_get_int(line, "count", 128), 1, 2048);
    const int32_t kind = json_get_int(line, "kind", -1);
    // The entries go into their own buffer first, because the header carries the returned count,
    // which is known only after the walk.
    DebugText list, t;
    if (!debug_text_open(&list, 192 * (std::size_t)count + 16)) return debug_send_error(id, "oom");
    const uint64_t total = starvation_ring_total();
    // One record serves the whole walk: the getter refills it, so a pointer it returned is good
    // only until the next fetch.
    StarvationEntry held;
    const int64_t returned = debug_walk(
        &list, total, true, count, SIZE_MAX,
        [&](uint64_t seq) { return starvation_ring_get(seq, &held) ? &held : nullptr; },
        [&](const StarvationEntry &e, const char *sep) {
            if (kind >= 0 && e.kind != (uint32_t)kind) return false;
            debug_text_add(
                &list,
                "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"in_exc\":%u}",
                sep, (ull)e.seq, e.kind, (ull)e.cycle, (ull)e.us, e.func, e.store_pc, e.in_exc);
            return true;
        });
    if (!debug_text_open(&t, list.len + 256)) {
        // The finished list is released on this path too, as it is on the normal one once its text
        // has been copied into t.
        debug_text_free(&list);
        return debug_send_error(id, "oom");
    }
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[%s]}", id, (ull)total,
                   (int)returned, list.buf);
    debug_text_free(&list);
    debug_text_send(&t);
}
