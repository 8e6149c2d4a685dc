#pragma once
// The UI prepass over a GPU display list: packets that look like interface
// art, grouped into elements, each with its group's anchor X. Emulation
// thread only.
#include <cstddef>
#include <cstdint>

// The packet hash: an FNV-style fold of each word's bytes, then the count.
uint64_t ws_ui_payload_hash(const uint32_t *words, uint32_t count);
constexpr uint64_t WS_UI_EMPTY_HASH = 0x44BD2BD473CCF799ull;

// 1 and the anchor of the packet GP0 is executing when the prepass holds it
// unchanged; a changed packet discards the prepass.
int ws_auto_ui_anchor(int *anchor);

// Reject counters: opcode, not axis-aligned, degenerate, too big, capacity,
// rank, stale.
enum WsUiReject {
    WS_UI_OPCODE,
    WS_UI_NOT_AXIS,
    WS_UI_DEGENERATE,
    WS_UI_TOO_BIG,
    WS_UI_CAPACITY,
    WS_UI_RANK,
    WS_UI_STALE,
    WS_UI_REJECT_KINDS
};
uint32_t ws_ui_reject_count(int kind);
int gpu_ws_ui_prepass_records();
int gpu_ws_ui_prepass_nodes();
// Anchor (absolute guest X) and root group of record i; 0 when out of range.
int ws_ui_prepass_record(int i, int32_t *anchor, int32_t *root, uint32_t *packet_addr);

// One element of a group assignment: key and box in, anchor and root out.
// `style` is the texture page and CLUT of a textured packet without the Y
// band (0 when untextured): a line of glyphs that waves across band edges
// still shares it. `glyph_w` is the length of a leaning quad's top edge
// (0: the box width).
struct WsUiItem {
    int32_t key, x, w, y, h, anchor, root;
    int32_t style = 0, glyph_w = 0;
};
void ws_ui_group_assign(WsUiItem *items, int count, int display_width, int dense);

// The prepass state for the debug server (JSON object members).
int psx_ws_ui_groups_json(char *buf, size_t size);
