/*
 * Matches command names exactly against the table that ends in a null name, and takes the name out
 * of a request line.
 */
#include "diagnostics/server/debug_commands.h"

#include <cstring>

#include "diagnostics/server/debug_json.h"

bool debug_server_register(const char *name, DebugCommandHandler handler) {
    bool found = false;
    for (DebugServerCommand *row = s_commands; row->name && name; row++) {
        if (std::strcmp(row->name, name) == 0) {
            // The loop goes on after a match, so rows sharing a name all get the handler.
            row->handler = handler;
            found = true;
        }
    }
    return found;
}

const DebugServerCommand *debug_server_find(const char *name) {
    for (const DebugServerCommand *row = s_commands; row->name && name; row++)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

void debug_request_name(const char *line, char out[64]) {
    out[0] = 0;
    if (!line) return;
    // A bare decimal is rewritten on the way: a cmd of 12 gives the name 0xC.
    if (json_get_str(line, "cmd", out, 64)) return;
    std::size_t n = std::strlen(line);
    if (n > 63) n = 63;
    std::memcpy(out, line, n);
    while (n && (out[n - 1] == '\r' || out[n - 1] == ' ' || out[n - 1] == '\t')) n--;
    out[n] = 0;
}
