#pragma once
// The widescreen engine's switches, counters and dumps for the debug server.
#include <cstddef>
#include <cstdint>
#include <string>

// Split-screen detection: split (both halves drawn within 8 frames) and the ages.
void gpu_vertical_split_debug(int *split, int *left_age, int *right_age);
// Tagged packets are moved by the native-wide HUD shift too.
void gpu_ws_set_nw_hud_tag_rects(int on);
int gpu_ws_nw_flat_backdrop_enabled();
// Text of a JSON dump built in the caller's buffer of `size` bytes: each piece
// is printf-formatted at the end; a piece that does not fit is cut at the
// buffer's end, which stays zero-terminated, and later pieces add nothing.
struct WsDumpText {
    char *buf;
    size_t size;
    size_t len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};
// The backdrop ring and the UI prepass as JSON object members.
int psx_ws_backdrop_ring_json(char *buf, size_t size);
int psx_ws_ui_groups_json(char *buf, size_t size);
// The drawing-command census: switch (returns it), entry count, and a text
// dump of the frames first..last into diagnostics/<name> (a plain file name):
// the entries written, 0 when the census never ran, -1 when the file cannot
// be written.
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq();
int64_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *name);
// The same rows as CSV text (with its header line): the rows, or -1 (and no
// text) when the census never ran.
int64_t gpu_ws_census_csv(uint32_t first_frame, uint32_t last_frame, std::string *out);
// A title-specific background refill's fresh-column fix: its switch (nothing
// in the system runs that refill), the columns of its last refill (always 0
// here), and the check of the configured layers' tile maps against the refill
// ring: the cells compared, with the cells that differ through `bad`.
void gpu_ws_qvx6_set_freshfix(int on);
int gpu_ws_qvx6_freshfix_get();
int gpu_ws_qvx6_refill_cols();
int gpu_ws_qvx6_validate(int *bad);
