// The load-acceleration switches and statistics of the drive (instant-load
// rate, warm routes, data shards, the VSync-query skip, timing), the drive's
// interrupt-overwrite counters, and the clears of the drive and DMA rings.
#include <cstdint>

#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "disc/cdrom/cdrom.h"
#include "disc/cdrom/cdrom_trace.h"
#include "disc/cdrom/data_shards.h"
#include "disc/cdrom/vsync_query.h"
#include "runtime/dma/dma_debug.h"

namespace {

// A switch request: 0 or 1 applies, anything else (the default -1) keeps.
bool switch_value(const char *line, const char *key, int *value) {
    *value = json_get_int(line, key, -1);
    // The value is written even when the result is false, so callers use it only after true. With
    // "enable":2 the switch stays as it is and the caller still answers with its statistics.
    return *value == 0 || *value == 1;
}

// {"id","ok",<keys of a module's statistics>} plus the line break `tail`.
void send_stats(int32_t id, int (*stats)(char *, int), const char *tail) {
    char keys[2048];
    // Starts as an empty string, so a module that writes nothing still gives valid JSON: the comma
    // is left out and the answer closes right after "ok":true.
    keys[0] = 0;
    stats(keys, sizeof keys);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}%s", id, keys[0] ? "," : "", keys, tail);
}

}  // namespace

void dbgcmd_cdrom_instant_rate(int32_t id, const char *line) {
    const int32_t n = json_get_int(line, "n", 0);
    // An absent, zero or negative "n" turns the command into a plain query. A larger request is
    // capped, so 5000 stores 4096, and the answer shows the value in force.
    if (n > 0) g_instant_max_per_frame = n > 4096 ? 4096 : n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, g_instant_max_per_frame);
}

void dbgcmd_cd_overwrite(int32_t id, const char *) {
    // Reports without resetting: "first" and "last" each give the previous code, the new code and
    // the frame of one overwrite.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
        "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
        id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
        g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}

void dbgcmd_cdrom_timing(int32_t id, const char *line) {
    // The reset runs before the statistics are read, so the answer shows the state after it. Only
    // a value of exactly 1 resets.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    send_stats(id, cdrom_timing_stats_json, "\n");
}

void dbgcmd_warm_cd_route(int32_t id, const char *line) {
    int v;
    // Applied before send_stats, so the statistics in the answer are read with the new setting in
    // place.
    if (switch_value(line, "enable", &v)) cdrom_warm_route_set_enabled(v);
    send_stats(id, cdrom_warm_route_stats_json, "\n");
}

void dbgcmd_data_shards(int32_t id, const char *line) {
    int v;
    if (switch_value(line, "enable", &v)) ds_set_enabled(v);
    // The tail is empty, so this answer is sent without the line break that the timing and
    // warm-route answers carry.
    send_stats(id, ds_stats_json, "");
}

void dbgcmd_vsync_query_hle(int32_t id, const char *line) {
    // One variable serves all three switches, because switch_value rewrites it on each call: an
    // absent key yields -1 and cannot inherit the value of the key before it.
    int v;
    if (switch_value(line, "enable", &v)) psx_vsync_query_hle_set_enabled(v);
    if (switch_value(line, "horizon", &v)) psx_vsync_query_hle_set_horizon_enabled(v);
    if (switch_value(line, "extra", &v)) psx_vsync_query_hle_set_extra_horizon_enabled(v);
    send_stats(id, psx_vsync_query_hle_stats_json, "");
}

void dbgcmd_cdrom_trace_clear(int32_t id, const char *) {
    // The trace, the command history and the sector history have a clear command each; this one
    // calls for the trace alone.
    cdrom_debug_clear_trace();
    debug_send_ok(id);
}

void dbgcmd_cdrom_command_history_clear(int32_t id, const char *) {
    cdrom_debug_clear_command_history();
    debug_send_ok(id);
}

void dbgcmd_cdrom_sector_history_clear(int32_t id, const char *) {
    cdrom_debug_clear_sector_history();
    debug_send_ok(id);
}

void dbgcmd_dma_trace_clear(int32_t id, const char *) {
    dma_debug_clear_trace();
    debug_send_ok(id);
}
