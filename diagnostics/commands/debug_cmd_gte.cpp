// The GTE commands: the register files of the registered CPU, and the
// projection, interpolation, per-frame and latch dumps, whose rings the
// geometry engine does not keep (they answer empty in their forms).
#include <cstdint>
#include <cstdio>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/cpu_state.h"

namespace {

void add_registers(DebugText *t, const char *key, const uint32_t *regs) {
    debug_text_add(t, ",\"%s\":[", key);
    for (int i = 0; i < 32; i++) debug_text_add(t, "%s" DBG_HEX8, i ? "," : "", regs[i]);
    debug_text_add(t, "]");
}

// Sizes the answer from the count as the full dump would; "oom" when it cannot be had.
bool send_empty_dump(int32_t id, int32_t count, std::size_t per_entry, const char *body) {
    DebugText t;
    if (!debug_text_open(&t, (std::size_t)count * per_entry + 256)) {
        debug_send_error(id, "oom");
        return false;
    }
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,%s}", id, body);
    debug_text_send(&t);
    return true;
}

}  // namespace

void dbgcmd_gte_state(int32_t id, const char *) {
    if (!debug_cpu_ptr) return debug_send_error(id, "no cpu");
    DebugText t;
    if (!debug_text_open(&t, 1024)) return debug_send_error(id, "oom");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"gte_exec\":0", id);  // the engine keeps no operation count
    add_registers(&t, "gte_ctrl", debug_cpu_ptr->gte_ctrl);
    add_registers(&t, "gte_data", debug_cpu_ptr->gte_data);
    debug_text_add(&t, "}");
    debug_text_send(&t);
}

void dbgcmd_gte_ring_dump(int32_t id, const char *line) {
    send_empty_dump(id, debug_clamp(json_get_int(line, "count", 64), 1, 512), 720,
                    "\"total\":0,\"emitted\":0,\"entries\":[]");
}

void dbgcmd_gte_intpl_dump(int32_t id, const char *line) {
    const int32_t offset = json_get_int(line, "offset", 0);
    char body[96];
    std::snprintf(body, sizeof body, "\"total\":0,\"emitted\":0,\"offset\":%d,\"entries\":[]", offset < 0 ? 0 : offset);
    send_empty_dump(id, debug_clamp(json_get_int(line, "count", 64), 1, 512), 420, body);
}

void dbgcmd_gte_frame_stats(int32_t id, const char *line) {
    send_empty_dump(id, debug_clamp(json_get_int(line, "frames", 120), 1, 512), 96, "\"emitted\":0,\"frames\":[]");
}

void dbgcmd_gte_latch_dump(int32_t id, const char *line) {
    send_empty_dump(id, debug_clamp(json_get_int(line, "count", 64), 1, 256), 96,
                    "\"latch_total\":0,\"emitted\":0,\"entries\":[]");
}
