#pragma once
// The shared scheme of the store dumps: an entry's keys from a field table,
// and the walk over the held entries (oldest or newest first) with filters,
// a count and a text budget, closed by "emitted".
#include <cstddef>
#include <cstdint>

#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/commands/debug_trace_stores.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"

enum class FieldKind : uint8_t { Seq, Hex, U32, U8, I8 };
struct EntryField {
    const char *name;
    uint16_t offset;
    FieldKind kind;
};
#define ENTRY_FIELD_AS(Type, member, name, kind) \
    EntryField { name, (uint16_t)offsetof(Type, member), FieldKind::kind }
#define ENTRY_FIELD(Type, member, kind) ENTRY_FIELD_AS(Type, member, #member, kind)

// One entry as {"key":value,...}; returns the length (0 when it does not fit).
std::size_t format_entry(char *out, std::size_t cap, const void *entry, const EntryField *fields, int count);

// Appends the entries that `get` yields (index 0 the oldest of `n`, null to
// skip) and `keep` accepts, walking from the newest when `newest`; stops at
// `count` entries or once the text reaches `stop_at` bytes. Closes the list
// and the object with "emitted" and sends the text.
template <class Get, class Keep>
void debug_dump_walk(DebugText *t, uint64_t n, bool newest, int32_t count, std::size_t stop_at,
                     const EntryField *fields, int nfields, Get get, Keep keep) {
    char piece[2048];
    debug_walk_entries(t, n, newest, count, stop_at, get, [&](const auto &e, const char *sep) {
        if (!keep(e)) return false;
        if (!format_entry(piece, sizeof piece, &e, fields, nfields))
            t->failed = true;  // ends the dump
        else
            debug_text_add(t, "%s%s", sep, piece);
        return true;
    });
}

// The dump of a ring: error `missing` without the store; "count" (default
// `count_default`, limited to 1..`count_max`) and "newest" from the request;
// `budget` bytes of text per entry; opens with "total" and "available".
template <class T, class Keep>
void debug_dump_ring(int32_t id, const char *line, const TraceStore<T> &s, const char *missing, int32_t count_default,
                     int32_t count_max, std::size_t budget, const EntryField *fields, int nfields, Keep keep) {
    if (!s.exists()) return debug_send_error(id, missing);
    const int32_t count = debug_clamp(json_get_int(line, "count", count_default), 1, count_max);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)count * budget + 256)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                   (unsigned long long)s.total, s.available());
    debug_dump_walk(
        &t, s.available(), newest, count, (std::size_t)count * budget, fields, nfields,
        [&](uint64_t i) { return &s.oldest((uint32_t)i); }, keep);
}

// A sequence (or call-focus frame) key read as a base-0 number text.
uint64_t dump_read_u64(const char *line, const char *key, uint64_t fallback);

// An address filter key read as hexadecimal text; `fallback` when absent.
uint32_t dump_read_addr(const char *line, const char *key, uint32_t fallback, bool *given = nullptr);

// The address window of a dump: lo <= addr < hi, both masked when given.
struct AddrWindow {
    uint32_t lo, hi;
    explicit AddrWindow(const char *line) {
        bool given = false;
        lo = dump_read_addr(line, "addr_lo", 0, &given);
        if (given) lo &= 0x1FFFFFFFu;
        hi = dump_read_addr(line, "addr_hi", 0xFFFFFFFFu, &given);
        if (given) hi &= 0x1FFFFFFFu;
    }
    bool keeps(uint32_t addr) const { return lo <= addr && addr < hi; }
};

// The inclusive frame window of the write and I/O trace dumps (-1: open).
struct FrameWindow {
    int32_t lo, hi;
    explicit FrameWindow(const char *line)
        : lo(json_get_int(line, "frame_lo", -1)), hi(json_get_int(line, "frame_hi", -1)) {}
    bool keeps(uint32_t frame) const { return (lo < 0 || frame >= (uint32_t)lo) && (hi < 0 || frame <= (uint32_t)hi); }
};
