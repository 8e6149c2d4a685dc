#pragma once
// State shared by the debug server's units (frame, hooks, recorder, commands).
// Emulation thread only, unless a comment says otherwise.
#include <cstddef>
#include <cstdint>

struct CPUState;

// The registered CPU for the commands and the recorder (Part of the hooks).
extern CPUState *s_cpu;

// Read record: one armed frame of guest reads.
struct ReadRecord {
    uint8_t kind;  // 0 ramw, 1 spw, 2 mmiow, 3 mmior, 4 ramr
    uint32_t addr, val, pc, ra;
    uint64_t cycle;
};
constexpr uint32_t kReadRecordCap = 400000;
extern int64_t s_rec_frame;  // -1: off
extern uint32_t s_rec_count, s_rec_overflow;
extern ReadRecord *s_rec_buf;               // allocated when armed
bool debug_read_record_arm(int64_t frame);  // false when the buffer cannot be had

// RAM read watch bounds (RAM offsets, hi excluded).
extern uint32_t s_rwatch_lo, s_rwatch_hi;

// Watchpoints and the turbo flag.
struct DebugWatchpoint {
    uint32_t addr;
    uint8_t last;
    int32_t active;
};
constexpr int kDebugWatchpoints = 8;
extern DebugWatchpoint s_watchpoints[kDebugWatchpoints];
extern int32_t s_turbo_enabled;

// Input override and route (set by the input commands).
struct InputRouteStep {
    uint32_t frames;
    uint16_t buttons;
};
constexpr int kInputRouteCap = 4096;
extern InputRouteStep s_input_route[kInputRouteCap];
extern int32_t s_input_route_count, s_input_route_index, s_input_route_active;
extern uint32_t s_input_route_remaining;
extern int32_t s_input_override, s_input_frames, s_axis_override;
extern uint8_t s_axis_st[4];
void debug_hooks_reset();

// The recorder's stores (allocated by debug_server_init).
void debug_frame_record_init();
void debug_snapshots_clear();

// The SIO commands' own rings, emptied and marked allocated at the server's start.
void debug_sio_rings_init();

// The write-trace range table and the I/O read-trace ranges, with their defaults.
void debug_trace_ranges_install_defaults();

// A request's number held to [lo, hi].
inline int32_t debug_clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// "0x%08X" of a value, for answers.
#define DBG_HEX8 "\"0x%08X\""

// A heap text buffer an answer is built in (cut at whole pieces).
struct DebugText {
    char *buf;
    std::size_t cap, len;
    bool failed;
};
bool debug_text_open(DebugText *t, std::size_t cap);
void debug_text_add(DebugText *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Sends the text as one line and frees it.
void debug_text_send(DebugText *t);
void debug_text_free(DebugText *t);

// The "quit" command: the poll ends the process once the answer is sent.
void debug_server_request_quit();
// How long the I/O thread waits for the emulation thread: `steps` waits of
// `step_ms` (30 x 1,000 ms by default; tests shorten it).
void debug_server_set_response_wait(int step_ms, int steps);

// The refusal line {"id":%d,"ok":false,"error":"%s"}.
void debug_send_error(int32_t id, const char *error);
// The plain acceptance line {"id":%d,"ok":true}.
void debug_send_ok(int32_t id);
