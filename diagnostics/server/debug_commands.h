#pragma once
// The debug server's command table and request execution. A handler runs on
// the emulation thread with the request id and the whole request line; it
// reads its keys with json_get_int / json_get_str and answers through
// debug_server_send_line / debug_server_send_fmt.
#include <cstdint>
#include <string>

using DebugCommandHandler = void (*)(int32_t id, const char *line);
struct DebugServerCommand {
    const char *name;
    DebugCommandHandler handler;  // null: answers "not built"
};
constexpr int kDebugCommandCount = 298;
// The rows in table order, ended by a row whose name is null.
extern DebugServerCommand s_commands[kDebugCommandCount + 1];

// Fills the row named `name`: layers above the core register the handlers of
// their rows at start-up. False when no row has that name.
bool debug_server_register(const char *name, DebugCommandHandler handler);
// The first row whose name equals `name` exactly, or null.
const DebugServerCommand *debug_server_find(const char *name);
// The command name of a request: the "cmd" value (at most 63 characters) or,
// without one, the line's first 63 characters less trailing CR and blanks.
void debug_request_name(const char *line, char out[64]);

// Runs one request as the poll does (id, lookup, handler or the unknown-command
// line) and returns the answer text; an empty request answers nothing.
std::string debug_server_run_request(const char *request);
