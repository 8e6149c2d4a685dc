// The debug commands that reach the savestate module and the front end's
// game options; the core's command table holds their rows.
#include "frontend/debug/debug_commands_front.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devices/audio/audio_output.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "diagnostics/server/debug_commands.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cdrom.h"
#include "frontend/frame/frame_speed.h"
#include "frontend/present/present_ring.h"
#include "frontend/present/present_shot.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/settings/game_options_store.h"
#include "frontend/settings/mod_settings.h"
#include "netplay/session/psx_netplay.h"
#include "runtime/cycles/exec_counters.h"
#include "state/savestate/savestate.h"

namespace {

void send_error(int32_t id, const char *error) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error);
}

void cmd_savestate(int32_t id, const char *line) {
    const int32_t slot = json_get_int(line, "slot", -1);
    if (slot < 0) return send_error(id, "missing slot");
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return send_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return send_error(id, "op must be save|load");
    int accepted;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return send_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!accepted)
        return send_error(id,
                          "savestate request refused (LLE run cannot load states; check slot / configuration / "
                          "netplay host)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, op, slot);
}

void cmd_savestate_status(int32_t id, const char *) {
    char status[512];
    if (savestate_status_json(status, sizeof status) <= 0) status[0] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, status[0] ? "," : "", status);
}

void cmd_game_options(int32_t id, const char *) {
    static char go[65536];  // emulation thread only
    if (game_options_debug_json(go, sizeof go) <= 0) std::strcpy(go, "{}");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"go\":%s}", id, go);
}

// The automatic FMV skip's configuration and the movie, XA and CD counters
// it is decided from.
void cmd_fmv_state(int32_t id, const char *) {
    int enabled = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
    std::string path;
    debug_get_fmv_config(&enabled, &total_table, &movie_id, &no_xa_hold, &path);
    char escaped[kJsonEscapeSize];
    json_escape_string(escaped, path.substr(0, 1023).c_str());
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, enabled, no_xa_hold, (uint32_t)total_table, (uint32_t)movie_id, mdec_get_decode_count(),
        m.units_done, m.out_words_read, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, sio_get_pad_buttons());
}

void cmd_present_ring(int32_t id, const char *line) {
    int32_t n = json_get_int(line, "n", 300);
    n = n < 1 ? 1 : n > 4096 ? 4096 : n;
    const uint64_t total = present_ring_total();
    const uint64_t first = (uint64_t)n < total ? total - (uint64_t)n : 0;
    std::string text =
        "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) + ",\"events\":[";
    const std::size_t stop = (std::size_t)n * 112 - 32;
    static const char *const kinds[] = {"blank", "native43", "wide", "canonical"};
    bool any = false;
    for (uint64_t seq = first; seq < total && text.size() < stop; seq++) {
        PresentRingEntry e{};
        if (!present_ring_get(seq, &e)) continue;  // already left the ring
        char entry[192];
        std::snprintf(entry, sizeof entry, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u]", any ? "," : "",
                      (unsigned long long)seq, e.frame, e.path <= 3 ? kinds[e.path] : "?", e.out_width, e.width,
                      e.height, e.gameplay_gate, e.native_43, e.since_tag, e.nw_extra, e.gte_prev_verts, e.ovh_prev);
        text += entry;
        any = true;
    }
    text += "]}";
    debug_server_send_line(text.c_str());
}

void cmd_present_shot(int32_t id, const char *line) {
    char name[512];
    if (!json_get_str(line, "path", name, sizeof name) || !*name)
        std::snprintf(name, sizeof name, "psx_present_shot.png");
    std::string path, why;
    if (!debug_output_path(name, DebugOutputFolder::Screenshots, &path, &why))
        return send_error(id, "cannot open file");
    if (!present_shot_request(path.c_str()))
        return send_error(id,
                          "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    char escaped[kJsonEscapeSize];
    json_escape_string(escaped, path.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id, escaped,
                          present_shot_seq());
}

void cmd_present_shot_seq(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%d}", id, present_shot_seq(), present_shot_ok());
}

// A switch request: 0 or 1 applies, anything else (the default -1) keeps.
template <class T>
void apply_switch(const char *line, T *flag) {
    const int32_t v = json_get_int(line, "n", -1);
    if (v == 0 || v == 1) *flag = (T)v;
}

void cmd_turbo_loads(int32_t id, const char *line) {
    apply_switch(line, &g_turbo_loads_enabled);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%d}\n", id,
        (int)g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(), g_turbo_loads_frames);
}

void cmd_turbo_audio_sink(int32_t id, const char *line) {
    apply_switch(line, &g_turbo_audio_sink_enabled);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                          (int)g_turbo_audio_sink_enabled, g_turbo_audio_sink_active,
                          (unsigned long long)g_turbo_audio_sink_frames);
}

// The newest load transitions still held, oldest first, one piece a line.
void cmd_load_transitions(int32_t id, const char *line) {
    int32_t count = json_get_int(line, "count", 128);
    count = count < 1 ? 1 : count > 512 ? 512 : count;
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = total > (uint64_t)count ? total - (uint64_t)count : 0; seq < total; seq++) {
        LoadTransitionEntry e{};
        if (!load_transition_get(seq, &e)) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%d,\"load\":%d,\"turbo\":%u,"
            "\"load_run\":%u}",
            first ? "" : ",", (unsigned long long)seq, e.frame, e.host_ms,
            (e.flags & LOAD_TRANSITION_DATA_READ) ? 1 : 0, (e.flags & LOAD_TRANSITION_LOADING) ? 1 : 0, e.turbo,
            e.run_length);
        first = false;
    }
    debug_server_send_line("]}\n");
}

}  // namespace

void frontend_debug_commands_register() {
    debug_server_register("turbo_loads", cmd_turbo_loads);
    debug_server_register("turbo_audio_sink", cmd_turbo_audio_sink);
    debug_server_register("load_transitions", cmd_load_transitions);
    debug_server_register("present_ring", cmd_present_ring);
    debug_server_register("present_shot", cmd_present_shot);
    debug_server_register("present_shot_seq", cmd_present_shot_seq);
    debug_server_register("fmv_state", cmd_fmv_state);
    debug_server_register("savestate", cmd_savestate);
    debug_server_register("savestate_status", cmd_savestate_status);
    debug_server_register("game_options", cmd_game_options);
    frontend_debug_profile_commands_register();
    frontend_debug_ws_commands_register();
}
