/*
 * Turns a trace entry into JSON text by following a table of field names, offsets and kinds, and
 * reads the numeric filter keys of a dump request. The dump templates call format_entry for each
 * entry they keep and end the dump when it returns 0.
 */
#include "diagnostics/commands/debug_trace_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/server/debug_json.h"

std::size_t format_entry(char *out, std::size_t cap, const void *entry, const EntryField *fields, int count) {
    const auto *base = static_cast<const unsigned char *>(entry);
    std::size_t len = 0;
    for (int i = 0; i < count; i++) {
        const EntryField &f = fields[i];
        const unsigned char *p = base + f.offset;
        const char *lead = i ? "," : "{";
        int n = 0;
        if (f.kind == FieldKind::Seq) {
            // The key is fixed as "seq" here; the field's own name is not used.
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            n = std::snprintf(out + len, cap - len, "%s\"seq\":%llu", lead, (unsigned long long)v);
        } else if (f.kind == FieldKind::Hex || f.kind == FieldKind::U32) {
            uint32_t v;
            std::memcpy(&v, p, sizeof v);
            n = std::snprintf(out + len, cap - len, f.kind == FieldKind::Hex ? "%s\"%s\":\"0x%08X\"" : "%s\"%s\":%u",
                              lead, f.name, v);
        } else if (f.kind == FieldKind::U8) {
            n = std::snprintf(out + len, cap - len, "%s\"%s\":%u", lead, f.name, (unsigned)*p);
        } else {
            // Read as signed, so a stored byte 0xFF prints as -1.
            n = std::snprintf(out + len, cap - len, "%s\"%s\":%d", lead, f.name, (int)(int8_t)*p);
        }
        // snprintf returns the length it wanted, so a value that reaches the space left means the
        // text was cut.
        if (n < 0 || (std::size_t)n >= cap - len) return 0;
        len += (std::size_t)n;
    }
    if (len + 2 > cap) return 0;
    out[len++] = '}';
    out[len] = 0;
    return len;
}

uint32_t dump_read_addr(const char *line, const char *key, uint32_t fallback, bool *given) {
    char text[40];
    const bool found = json_get_str(line, key, text, sizeof text) != nullptr;
    if (given) *given = found;
    return found ? json_hex_text(text) : fallback;
}

uint64_t dump_read_u64(const char *line, const char *key, uint64_t fallback) {
    char text[40];
    // Base 0 follows the prefix: "0x10" gives 16, "010" gives 8 and "10" gives 10. An empty text
    // counts as absent.
    return json_get_str(line, key, text, sizeof text) && *text ? std::strtoull(text, nullptr, 0) : fallback;
}
