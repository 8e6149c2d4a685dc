// The UI prepass: before a GPU linked-list DMA starts, the display list in
// guest RAM is walked once; packets that look like interface art are recorded
// with their group's anchor for the UI squash. The real walk is checked
// against what the prepass saw, and any change discards it.
#include <cstdio>
#include <cstring>

#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/gpu_ws_linked_list.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_ui_prepass.h"
#include "runtime/bus/memory.h"

namespace {

// kMaxPacketWords covers a shaded, textured quad, the longest packet classify has to read.
constexpr int kNodeCap = 8192, kRecordCap = 2048, kRankDropCap = 8, kMaxPacketWords = 12;
constexpr uint32_t kWalkBudget = 0x40001;
// Stands for no empty node seen yet; the walks turn it into rank 0 at the first one.
constexpr uint16_t kNoRank = 0xFFFF;
constexpr int kBandHeight = 24;

// The address is stored after DMA resolution and masking, so validation must resolve a node's
// address before looking it up.
struct NodeRecord {  // 24 bytes
    uint32_t addr, header, words, pad;
    uint64_t hash;
};
// x is relative to the local viewport's base, while anchor is an absolute column once finish has
// run. words and hash cover the whole packet and let ws_auto_ui_anchor prove that GP0 is executing
// the same one.
struct UiRecord {
    int32_t key, x, w, y, h, anchor, index;
    uint32_t packet_addr;
    uint16_t rank;
    uint8_t opcode;
    uint32_t words;
    uint64_t hash;
    int32_t root, style, glyph_w;
};
struct RankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t opcode;
};

NodeRecord ws_ui_prepass_nodes[kNodeCap];
UiRecord ws_ui_prepass[kRecordCap];
// Scratch input for grouping; entry i belongs to record i after finish has compacted the records.
WsUiItem s_items[kRecordCap];
int ws_ui_prepass_count = 0, ws_ui_prepass_node_count = 0;
uint16_t ws_ui_prepass_rank = kNoRank;
int ws_auto_ui_dense = 0;
uint32_t ws_ui_reject[WS_UI_REJECT_KINDS];
RankDrop ws_ui_rankdrop[kRankDropCap];
int ws_ui_rankdrop_count = 0;
// Rank of the real DMA walk, counted by the same rule as the prepass but kept apart from its
// result.
uint16_t gp0_ot_rank = kNoRank;

void reject(WsUiReject kind) { ws_ui_reject[kind]++; }

uint32_t read_word(uint32_t addr) { return psx_read_word(psx_mod_gpu_dma_resolve_address(addr)); }

// Sign-extends the low 11 bits: 0x7FF becomes -1 and 0x400 becomes -1024. Higher bits are shifted
// out, so callers need not mask.
int sext11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Box of a packet when it may be interface art; 0 (and a reject) otherwise.
// `glyph_w` is the top edge of a quad, the width of a rectangle.
bool classify(const uint32_t *p, int n, int *x, int *y, int *w, int *h, int *glyph_w) {
    const uint32_t op = p[0] >> 24;
    if (op >= 0x20 && op < 0x40) {
        // Both the four-vertex and the textured bit are required, so triangles, lines and
        // untextured quads are rejected.
        if ((op & 0x0C) != 0x0C) return reject(WS_UI_OPCODE), false;
        const bool shaded = op & 0x10;
        int xs[4], ys[4];
        for (int k = 0; k < 4; k++) {
            // Shaded quads carry a colour word per vertex, putting the positions at words 1, 4, 7
            // and 10; flat textured ones have them at 1, 3, 5 and 7.
            const int i = shaded ? 1 + 3 * k : 1 + 2 * k;
            if (i >= n) return reject(WS_UI_OPCODE), false;
            xs[k] = sext11(p[i]);
            ys[k] = sext11(p[i] >> 16);
        }
        if (!ws_ui_quad_shape(xs, ys)) return reject(WS_UI_NOT_AXIS), false;
        int x0, x1, y0, y1;
        ws_quad_bounds(xs, ys, &x0, &x1, &y0, &y1);
        *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
        *glyph_w = ws_axis_aligned_quad(xs, ys) ? *w : xs[1] - xs[0];
        return true;
    }
    if (op >= 0x60 && op < 0x80) {
        *x = sext11(p[1]);
        *y = sext11(p[1] >> 16);
        static const int kFixed[4] = {0, 1, 8, 16};
        // Size 0 means the packet carries its own size: in word 3, after the texture word, when
        // textured, otherwise in word 2. The other codes are squares of 1, 8 and 16 pixels.
        const int size = (op >> 3) & 3;
        if (size != 0) {
            *w = *h = kFixed[size];
        } else if (op & 0x04) {
            *w = int(p[3] & 0x3FF);
            *h = int((p[3] >> 16) & 0x1FF);
        } else if ((p[2] & 0xFC00) == 0) {
            *w = int(p[2] & 0xFFFF);
            *h = int(p[2] >> 16);
            // Untextured sizes are clamped rather than masked: a height of 600 becomes 511, where
            // masking to 9 bits would give 88.
            if (*h > 511) *h = 511;
        } else {
            *w = 1023;
            *h = int(p[2] >> 16) > 511 ? 511 : int(p[2] >> 16);
        }
        if (*w == 0 || *h == 0) return reject(WS_UI_DEGENERATE), false;
        *glyph_w = *w;
        return true;
    }
    reject(WS_UI_OPCODE);
    return false;
}

// Key of a packet from its texture page, CLUT and Y band.
int32_t packet_key(const uint32_t *p, int n, uint32_t band, bool polygon) {
    uint32_t family, part;
    if (polygon) {
        family = 1;
        // The texture page sits in the upper half of the second vertex's texture word, which is
        // word 5 in shaded quads and word 4 in flat ones.
        const uint32_t uv1 = n > 4 ? p[(p[0] >> 24 & 0x10) ? 5 : 4] : 0;
        part = ((uv1 >> 16) & 0x1FF) << 11 | band << 3;
    } else {
        family = 2;
        part = band << 3;
    }
    const uint32_t clut = n > 2 ? p[2] >> 16 : 0;
    const uint32_t key = part ^ clut * 0x9E3779B1u;
    // The result is never 0, because record_style uses 0 for untextured packets: a key equal to
    // its family would cancel out and becomes 1 instead.
    return int32_t(key == family ? 1 : key ^ family);
}

int32_t record_key(const uint32_t *p, int n, int y, int h, bool polygon) {
    const int cy = y + h / 2;
    // The band comes from the vertical centre: y = 100 and h = 16 give 108 / 24 = 4. Centres above
    // the screen share band 0.
    return packet_key(p, n, cy >= 0 ? uint32_t(cy / kBandHeight) & 0x1F : 0, polygon);
}

// The band-free key of a textured packet (never 0), 0 for untextured ones.
int32_t record_style(const uint32_t *p, int n, bool polygon) {
    if (!polygon && !(p[0] >> 24 & 0x04)) return 0;
    return packet_key(p, n, 0, polygon);
}

// The packets of one payload (after the first empty node of the list).
void parse_payload(const uint32_t *payload, uint32_t n, uint32_t payload_addr, uint16_t rank) {
    const int base = gpu_ws_netplay_local_viewport_base_x(), width = ws_disp_w(), height = ws_display_height_or_240();
    uint32_t off = 0;
    while (off < n) {
        const uint32_t op = payload[off] >> 24;
        const int count = gp0_command_word_count(op);
        // Parsing stops at a command that runs past the payload and at image uploads, whose pixel
        // data would otherwise be read as commands. A count below 1 must stop it too, or off would
        // not advance. Records already made from this payload stay.
        if (count < 1 || off + uint32_t(count) > n || (op >= 0xA0 && op < 0xC0)) return;
        const uint32_t *p = payload + off;
        const uint32_t addr = (payload_addr + 4 * off) & 0x1FFFFC;
        off += uint32_t(count);
        const int read = count < kMaxPacketWords ? count : kMaxPacketWords;
        if (ws_ui_prepass_count >= kRecordCap) {
            // The loop goes on when the table is full, so the reject counter shows how many
            // packets found no room.
            reject(WS_UI_CAPACITY);
            continue;
        }
        int x, y, w, h, glyph_w;
        if (!classify(p, read, &x, &y, &w, &h, &glyph_w)) continue;
        // Two kinds are dropped: boxes covering the whole viewport, and boxes wider than half and
        // taller than a quarter of it. At 320x240 a 200x64 panel is dropped, since 64 > 60, and a
        // 200x50 one is kept.
        if ((x <= base && x + w >= base + width && y <= 0 && y + h >= height) || (w > width / 2 && h > height / 4)) {
            reject(WS_UI_TOO_BIG);
            continue;
        }
        UiRecord &r = ws_ui_prepass[ws_ui_prepass_count];
        // The anchor and root stay 0 until finish fills them in. The hash covers all words of the
        // packet, even when classify read only the first 12.
        r = UiRecord{record_key(p, read, y, h, op < 0x40),
                     x - base,
                     w,
                     y,
                     h,
                     0,
                     ws_ui_prepass_count,
                     addr,
                     rank,
                     uint8_t(op),
                     uint32_t(count),
                     ws_ui_payload_hash(p, uint32_t(count)),
                     0,
                     record_style(p, read, op < 0x40),
                     glyph_w};
        ws_ui_prepass_count++;
    }
}

// Keeps the records of the largest rank, groups them and anchors them.
void finish() {
    // Runs once the list's end is reached. Only the highest rank that holds records survives,
    // meaning the packets behind the last empty node that has any interface art after it.
    if (ws_ui_prepass_count == 0) return;
    uint16_t top = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++)
        if (ws_ui_prepass[i].rank > top) top = ws_ui_prepass[i].rank;
    ws_ui_prepass_rank = top;
    int kept = 0;
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        const UiRecord &r = ws_ui_prepass[i];
        if (r.rank == top) {
            // Compacts in place; kept never passes i, so no record is overwritten before it has
            // been looked at.
            ws_ui_prepass[kept++] = r;
            continue;
        }
        reject(WS_UI_RANK);
        if (ws_ui_rankdrop_count < kRankDropCap)
            ws_ui_rankdrop[ws_ui_rankdrop_count++] = RankDrop{r.x, r.y, r.w, r.h, r.rank, r.opcode};
    }
    ws_ui_prepass_count = kept;
    if (kept == 0) return;
    // From 32 records on, outside GTE game mode, grouping is skipped and each record gets the
    // display centre as its anchor.
    ws_auto_ui_dense = kept >= 32 && !ws_gte_game_mode_cfg;
    for (int i = 0; i < kept; i++) {
        const UiRecord &r = ws_ui_prepass[i];
        s_items[i] = WsUiItem{r.key, r.x, r.w, r.y, r.h, 0, i, r.style, r.glyph_w};
    }
    ws_ui_group_assign(s_items, kept, ws_disp_w(), ws_auto_ui_dense);
    const int base = gpu_ws_netplay_local_viewport_base_x();
    for (int i = 0; i < kept; i++) {
        // Grouping works in viewport-relative columns, so the base taken off in parse_payload is
        // added back here.
        ws_ui_prepass[i].anchor = s_items[i].anchor + base;
        ws_ui_prepass[i].root = s_items[i].root;
    }
}

// Leaves the reject counters and rank drops alone, so the debug query can still tell why a prepass
// was lost; they are cleared when the next prepass starts.
void discard() {
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = 0;
}

// Expects an address that is already resolved. The search is linear and returns the first match.
const NodeRecord *find_node(uint32_t addr) {
    const uint32_t a = addr & 0x1FFFFC;
    for (int i = 0; i < ws_ui_prepass_node_count; i++)
        if (ws_ui_prepass_nodes[i].addr == a) return &ws_ui_prepass_nodes[i];
    return nullptr;
}

void stale() {
    reject(WS_UI_STALE);
    discard();
}

}  // namespace

// Feeds each word in from its low byte up and mixes the count in last. The result for zero words
// has to equal WS_UI_EMPTY_HASH, because validation compares empty nodes with that constant;
// change them together.
uint64_t ws_ui_payload_hash(const uint32_t *words, uint32_t count) {
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * kPrime;
    return (h ^ count) * kPrime;
}

// Walks the list from head, recording each node and parsing payloads, then lets finish pick the
// anchors. The previous result is dropped before the early return, so a frame that is not engaged
// cannot use old records.
void gpu_ws_prepass_linked_list(uint32_t head) {
    discard();
    memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_rankdrop_count = 0;
    if (!ws_auto_ui_squash || !ws_ratio_active() || gpu_ws_present_native_43()) return;
    // The header's word count has 8 bits, so 255 words hold any payload.
    uint32_t addr = head, payload[255];
    uint16_t rank = kNoRank;
    for (uint32_t budget = kWalkBudget; budget > 0; budget--) {
        // A list that loops back on itself ends here as well, and its partial records are thrown
        // away.
        if (ws_ui_prepass_node_count >= kNodeCap) {
            reject(WS_UI_CAPACITY);
            discard();
            return;
        }
        const uint32_t resolved = psx_mod_gpu_dma_resolve_address(addr);
        const uint32_t header = psx_read_word(resolved);
        const uint32_t n = header >> 24;
        // Each word's address is resolved on its own, so the payload need not be contiguous after
        // resolution.
        for (uint32_t i = 0; i < n; i++) payload[i] = read_word(addr + 4 + 4 * i);
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] =
            NodeRecord{resolved & 0x1FFFFC, header, n, 0, ws_ui_payload_hash(payload, n)};
        // Empty nodes separate the ranks: empty, data, empty, data yields ranks 0 and 1. Payloads
        // before the first empty node are recorded as nodes for validation, but their packets are
        // not parsed.
        if (n == 0)
            rank = rank == kNoRank ? 0 : uint16_t(rank + 1);
        else if (rank != kNoRank)
            parse_payload(payload, n, addr + 4, rank);
        if ((header & 0xFFFFFF) == 0xFFFFFF) {
            finish();
            return;
        }
        addr = header & 0xFFFFFF;
    }
    discard();
}

// With no records there is nothing to protect, so the check returns early and a discard counts as
// stale only once.
void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header) {
    if (ws_ui_prepass_count == 0) return;
    const NodeRecord *r = find_node(psx_mod_gpu_dma_resolve_address(node_addr));
    if (!r || r->header != header) stale();
}

void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t word_count) {
    if (ws_ui_prepass_count == 0) return;
    const NodeRecord *r = find_node(psx_mod_gpu_dma_resolve_address(node_addr));
    // A node the prepass never met, or one with another length, means the list changed after the
    // walk, and the whole result goes.
    if (!r || r->words != word_count) return stale();
    if (word_count == 0) {
        if (r->hash != WS_UI_EMPTY_HASH) stale();
        return;
    }
    uint32_t payload[255];
    const uint32_t n = word_count < 255 ? word_count : 255;
    for (uint32_t i = 0; i < n; i++) payload[i] = read_word(node_addr + 4 + 4 * i);
    // Rereads guest memory and compares it with the prepass's hash, which catches payloads
    // rewritten in place under an unchanged header.
    if (ws_ui_payload_hash(payload, n) != r->hash) stale();
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
    // Must follow the prepass's rule for empty nodes, or ranks of the two walks would no longer
    // correspond.
    if (word_count == 0) gp0_ot_rank = gp0_ot_rank == kNoRank ? 0 : uint16_t(gp0_ot_rank + 1);
}
void gpu_ws_begin_linked_list() { gp0_ot_rank = kNoRank; }
void gpu_ws_end_linked_list() { gp0_ot_rank = kNoRank; }
// Accepts what gpu_ws_linked_list_rank returns: -1 converts to 0xFFFF, which is kNoRank again.
void gpu_ws_restore_linked_list_rank(int rank) { gp0_ot_rank = uint16_t(rank); }
int gpu_ws_linked_list_rank() { return gp0_ot_rank == kNoRank ? -1 : gp0_ot_rank; }

void gpu_ws_ui_prepass_discard() { discard(); }
int gpu_ws_ui_prepass_dense() { return ws_auto_ui_dense; }
int gpu_ws_ui_prepass_rank() { return ws_ui_prepass_rank == kNoRank ? -1 : ws_ui_prepass_rank; }

// Gives the group anchor for the packet GP0 is executing, looked up by the address of its first
// word. Returns 0 when the squash does not apply or the packet was not recorded.
int ws_auto_ui_anchor(int *anchor) {
    if (!ws_auto_ui_squash || !ws_ratio_active() || gpu_ws_present_native_43()) return 0;
    const int32_t src = g_gpu.gp0_cmd_source_addr;
    if (src == -1 || ws_ui_prepass_count == 0) return 0;
    const uint32_t a = uint32_t(src) & 0x1FFFFC;
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        const UiRecord &r = ws_ui_prepass[i];
        if (r.packet_addr != a) continue;
        const uint32_t n = uint32_t(g_gpu.gp0_words_needed);
        // The length is compared first, so the hash runs over the command buffer only when the
        // word counts agree.
        if (n == r.words && ws_ui_payload_hash(g_gpu.gp0_cmd_buf, n) == r.hash) {
            if (anchor) *anchor = r.anchor;
            ws_auto_ui_candidates++;
            return 1;
        }
        // The packet at a recorded address is no longer the one the prepass read, so the other
        // records are distrusted too.
        stale();
        return 0;
    }
    return 0;
}

uint32_t ws_ui_reject_count(int kind) { return kind >= 0 && kind < WS_UI_REJECT_KINDS ? ws_ui_reject[kind] : 0; }
int gpu_ws_ui_prepass_records() { return ws_ui_prepass_count; }
int gpu_ws_ui_prepass_nodes() { return ws_ui_prepass_node_count; }
int ws_ui_prepass_record(int i, int32_t *anchor, int32_t *root, uint32_t *packet_addr) {
    if (i < 0 || i >= ws_ui_prepass_count) return 0;
    if (anchor) *anchor = ws_ui_prepass[i].anchor;
    if (root) *root = ws_ui_prepass[i].root;
    if (packet_addr) *packet_addr = ws_ui_prepass[i].packet_addr;
    return 1;
}

// Writes the last prepass as JSON and returns the text's length. Item x values are relative to
// disp_x, whereas anchor includes it.
int psx_ws_ui_groups_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    WsDumpText out{buf, size, 0};
    // The prepass's frame: the local viewport's base and width (the display without one).
    out.add("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,",
            ws_ui_prepass_count > 0, ws_auto_ui_squash, ws_auto_ui_dense, gpu_ws_ui_prepass_rank(),
            gpu_ws_netplay_local_viewport_base_x(), ws_disp_w());
    static const char *const kRejectNames[WS_UI_REJECT_KINDS] = {"opcode", "not_axis", "degenerate", "too_big",
                                                                 "cap",    "rank",     "stale"};
    out.add("\"rejected\":{");
    for (int k = 0; k < WS_UI_REJECT_KINDS; k++) out.add("%s\"%s\":%u", k ? "," : "", kRejectNames[k], ws_ui_reject[k]);
    out.add("},\"n\":%d,\"rank_dropped\":[", ws_ui_prepass_count);
    for (int i = 0; i < ws_ui_rankdrop_count; i++) {
        const RankDrop &d = ws_ui_rankdrop[i];
        out.add("%s{\"op\":%u,\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(d.opcode),
                unsigned(d.rank), d.x, d.w, d.y, d.h);
    }
    out.add("],\"items\":[");
    for (int i = 0; i < ws_ui_prepass_count; i++) {
        const UiRecord &r = ws_ui_prepass[i];
        const int cy = r.y + r.h / 2;
        out.add(
            "%s{\"i\":%d,\"op\":%u,\"key\":%d,\"root\":%d,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%d,"
            "\"family\":%d,\"anchor\":%d,\"src\":%u}",
            i ? "," : "", r.index, unsigned(r.opcode), r.key, r.root, r.x, r.w, r.y, r.h,
            cy >= 0 ? (cy / kBandHeight) & 0x1F : -1, r.opcode < 0x40 ? 1 : 2, r.anchor, r.packet_addr);
    }
    out.add("]");
    return int(out.len);
}
