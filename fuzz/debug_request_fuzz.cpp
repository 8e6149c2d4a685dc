// The debug server's request readers on random lines: the command name and
// its lookup, the integer and text readers with every capacity in use, the
// escaper and the trace-range parser. None may read past the line.
#include <cstring>
#include <string>

#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size > 8191 ? 8191 : size);
    const char *text = line.c_str();  // stops at an embedded zero, as the server's copy does
    char name[64];
    debug_request_name(text, name);
    (void)debug_server_find(name);
    static const char *const keys[] = {"cmd", "id", "addr", "len", "count", "frame", "op", "lo", "hi", ""};
    char out[512];
    for (const char *key : keys) {
        (void)json_get_int(text, key, -1);
        for (std::size_t cap : {1, 16, 32, 40, 64, 256, 512}) (void)json_get_str(text, key, out, cap);
    }
    char escaped[kJsonEscapeSize];
    json_escape_string(escaped, text);
    DebugTraceRange ranges[8];
    (void)psx_debug_parse_trace_ranges(text, ranges, 8);
    return 0;
}
