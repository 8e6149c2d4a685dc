// The pad input commands: a held or pressed pad word with stick values, and
// the scripted input route that the input-override getter steps through one
// frame per call (debug_hooks.cpp).
#include <cstdint>
#include <cstdio>

#include "devices/sio/sio.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "runtime/machine/psx_services.h"

namespace {

// Any of "lx", "ly", "rx", "ry" at 0 or more engages the stick override;
// the others centre (128), values above 255 store 255.
void set_sticks(const char *line) {
    // The position of a name here is its index in s_axis_st, and pad_status prints override_axes
    // in that same order, so the two must change together.
    static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
    // Cleared before the loop so that a request without stick keys drops an earlier stick
    // override; the loop then still writes 128 to all four axes.
    s_axis_override = 0;
    for (int i = 0; i < 4; i++) {
        const int32_t v = json_get_int(line, keys[i], -1);
        // Zero is a real stick position, so the test is v >= 0. With "lx":0 alone the override
        // engages and the axes become 0, 128, 128, 128. A negative value counts as absent.
        if (v >= 0) s_axis_override = 1;
        s_axis_st[i] = (uint8_t)(v < 0 ? 128 : v > 255 ? 255 : v);
    }
}

// Leaves the steps and the index alone: status still shows where the route stopped, and a later
// start can play the same steps again.
void stop_route() {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
}

}  // namespace

// Takes "buttons" as hexadecimal text, whereas press takes an integer. The check comes before any
// store, so a refused request leaves the current override as it was.
void dbgcmd_set_input(int32_t id, const char *line) {
    char text[32];
    if (!json_get_str(line, "buttons", text, sizeof text)) return debug_send_error(id, "missing buttons");
    s_input_override = (int32_t)json_hex_text(text);
    s_input_frames = 0;
    set_sticks(line);
    debug_send_ok(id);
}

void dbgcmd_press(int32_t id, const char *line) {
    const int32_t buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) return debug_send_error(id, "missing buttons");
    const int32_t frames = json_get_int(line, "frames", 2);
    s_input_override = buttons;
    // A zero or negative "frames" stores 0, the same value set_input stores for a held word; an
    // absent key gives 2.
    s_input_frames = frames > 0 ? frames : 0;
    set_sticks(line);
    debug_send_ok(id);
}

void dbgcmd_pad_status(int32_t id, const char *) {
    char slots[2][160];
    for (int slot = 0; slot < 2; slot++) {
        // Zeroed first, so the answer has defined values even where the call fills nothing in.
        uint8_t sticks[4] = {};
        sio_get_pad_sticks(slot, sticks);
        // Each slot is formatted into its own buffer first, because the answer below embeds both
        // objects as finished text. The cast to 16 bits keeps the pad word at four hexadecimal
        // digits.
        std::snprintf(slots[slot], sizeof slots[slot],
                      "{\"buttons\":\"0x%04X\",\"connected\":%d,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}",
                      (uint16_t)sio_get_pad_buttons_slot(slot), sio_get_pad_connected(slot),
                      sio_get_pad_analog(slot) ? "true" : "false", sticks[0], sticks[1], sticks[2], sticks[3]);
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":%s,\"slot1\":%s,\"override\":%d,"
        "\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}\n",
        id, (uint16_t)sio_get_pad_buttons_slot(0), slots[0], slots[1], s_input_override, s_input_frames, s_axis_st[0],
        s_axis_st[1], s_axis_st[2], s_axis_st[3], s_axis_override ? "true" : "false");
}

// Drops the override and rewinds the route, but keeps s_input_route_count, so the appended steps
// survive and can be started again. input_route_clear is the one that discards them.
void dbgcmd_clear_input(int32_t id, const char *) {
    stop_route();
    s_input_route_index = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    for (uint8_t &a : s_axis_st) a = 128;
    debug_send_ok(id);
}

void dbgcmd_input_route_clear(int32_t id, const char *) {
    stop_route();
    // Zeroing the count is enough to drop the steps, since append writes from the count onwards
    // and start refuses a count of 0.
    s_input_route_count = 0;
    s_input_route_index = 0;
    debug_send_ok(id);
}

void dbgcmd_input_route_append(int32_t id, const char *line) {
    // Absent keys become -1 and so fail the range checks below; no separate test for a missing key
    // is needed.
    const int32_t frames = json_get_int(line, "frames", -1), buttons = json_get_int(line, "buttons", -1);
    // Steps are added only while the route is stopped, so the list does not grow under a running
    // playback.
    if (s_input_route_active) return debug_send_error(id, "input route is active");
    if (frames <= 0) return debug_send_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return debug_send_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= kInputRouteCap) return debug_send_error(id, "input route is full");
    // The checks above make both casts lossless: frames is positive, and buttons is at most 65535
    // (0xFFFF).
    s_input_route[s_input_route_count++] = InputRouteStep{(uint32_t)frames, (uint16_t)buttons};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d}\n", id, s_input_route_count);
}

void dbgcmd_input_route_start(int32_t id, const char *) {
    if (s_input_route_count <= 0) return debug_send_error(id, "input route is empty");
    // A manual override left by set_input or press is cleared first, so the route starts without
    // it.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_input_route_index = 0;
    // The check for an empty route guarantees that step 0 has been filled in. Index and remaining
    // frames are set before the route is marked active.
    s_input_route_remaining = s_input_route[0].frames;
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d,\"start_frame\":%llu}\n", id, s_input_route_count,
                          (unsigned long long)s_frame_count);
}

void dbgcmd_input_route_stop(int32_t id, const char *) {
    stop_route();
    debug_send_ok(id);
}

void dbgcmd_input_route_status(int32_t id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%d,\"index\":%d,\"remaining\":%u}\n", id,
                          s_input_route_active ? "true" : "false", s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}
