// Native-wide backdrops: which primitives belong to the frame's 2D backdrop
// (the renderers stretch them over the extra columns), the backdrop column
// hooks the interpreter and overlay code call, and their diagnostic ring.
#include <cstdio>

#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_nw_gate.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"

// Decides for each primitive whether it is stretched as backdrop, and moves the column bounds of
// backdrop loops outwards by g_ws_bd_margin. Classification uses the GP0 command being executed
// and a per-frame phase flag that this code reopens on a new frame and that is closed elsewhere.
// The column hooks work apart from that and record their inputs and results in a ring, which
// psx_ws_backdrop_ring_json prints newest first.
int32_t ws_nw_flat_backdrop = 0, ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0, g_ws_tex_edge_pct = 0;
int32_t g_ws_bd_stretch_on = 1, g_ws_bd_stretch_pct = 0;
int32_t g_ws_bd_margin = 0;
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
// Low above high means an empty range, so the first packet sets both ends.
uint32_t g_bdg_src_lo = 0xFFFFFFFF, g_bdg_src_hi = 0;

namespace {

// The ring size must stay a power of two, because indices are formed by masking with kRingSize -
// 1.
constexpr int kBackdropSiteCap = 16, kRingSize = 512;

uint32_t s_backdrop_sites[kBackdropSiteCap];
int s_backdrop_site_count = 0;

struct RingEntry {  // 44 bytes: the debug output's f, pc, o, fin, base, dl, k, wc, ext, cam, cnt
    uint32_t f, pc, o, fin, base, dl, k, wc, ext, cam, cnt;
};
static_assert(sizeof(RingEntry) == 44, "ring entries are 44 bytes");
RingEntry s_bd_ring[kRingSize];
// Counts every entry ever put, not a position; the mask picks the slot, and the newest entry is at
// s_bd_ring_seq - 1.
uint32_t s_bd_ring_seq = 0;
uint32_t s_bdg_frame = UINT32_MAX;

void ring_put(const RingEntry &e) { s_bd_ring[s_bd_ring_seq++ & (kRingSize - 1)] = e; }

}  // namespace

void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0; }
// The scale is stored even when the switch is off; ws_nw_tex_edge_pct then reports 0.
void gpu_ws_set_nw_textured_edges(int on, int scale) {
    ws_nw_textured_edges = on != 0;
    g_ws_tex_edge_pct = scale;
}
int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }

// A null list or a count of 0 or less clears the sites; entries past kBackdropSiteCap are dropped.
void psx_ws_set_backdrop_sites(const uint32_t *sites, int count) {
    if (!sites || count <= 0) count = 0;
    if (count > kBackdropSiteCap) count = kBackdropSiteCap;
    for (int i = 0; i < count; i++) s_backdrop_sites[i] = sites[i] & 0x1FFFFFFF;
    s_backdrop_site_count = count;
}

bool psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFF;
    for (int i = 0; i < s_backdrop_site_count; i++)
        if (s_backdrop_sites[i] == p) return true;
    return false;
}

// Returns 0 for no backdrop, 2 for a textured polygon while textured edges are on, and otherwise 1
// or the debug gate's class while the backdrop phase is open.
int psx_ws_prim_in_backdrop() {
    const uint32_t frame = ws_frame_now();
    const int32_t src = g_gpu.gp0_cmd_source_addr;
    // The source range is gathered before any classification, so it spans every packet with a
    // known source, whatever class it gets. Its first packet in a new frame restarts it.
    if (src != -1) {
        if (s_bdg_frame != frame) {
            s_bdg_frame = frame;
            g_bdg_src_lo = 0xFFFFFFFF;
            g_bdg_src_hi = 0;
        }
        if (uint32_t(src) < g_bdg_src_lo) g_bdg_src_lo = uint32_t(src);
        if (uint32_t(src) > g_bdg_src_hi) g_bdg_src_hi = uint32_t(src);
    }
    const uint32_t opcode = g_gpu.gp0_cmd_buf[0] >> 24;
    // Opcodes 0x20 to 0x3F are polygons and bit 0x04 means textured: 0x2C returns 2 here, 0x28
    // goes on. This comes before the phase test, so it also holds after the backdrop phase has
    // ended.
    if (ws_nw_textured_edges && opcode >= 0x20 && opcode < 0x40 && (opcode & 0x04)) return 2;
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    if (s_bg_phase_over) return 0;
    if (ws_nw_phase_backdrop) return 1;
    if (ws_mode == 0 || src == -1) return 0;
    return ws_dbg_gate_class(uint32_t(src));  // tagged packets, or the debug server's rule
}

int ws_nw_prim_backdrop_class() { return psx_ws_prim_in_backdrop(); }
int ws_nw_prim_tagged() { return psx_ws_prim_is_tagged(); }
int ws_nw_flat_backdrop_on() { return ws_nw_flat_backdrop; }
int ws_nw_tex_edge_pct() { return ws_nw_textured_edges ? g_ws_tex_edge_pct : 0; }

bool psx_ws_backdrop_preload() { return ws_auto_backdrop_on_cfg && ws_native_wide_active(); }

uint32_t psx_ws_backdrop_value(uint32_t value, bool right, uint32_t width) {
    const bool from_interp = g_ws_bd_from_interp != 0;
    // The flag is good for one call and is consumed before the early return; left set, it would
    // keep a later call out of the ring.
    g_ws_bd_from_interp = 0;
    if (!ws_auto_backdrop_on_cfg || !ws_native_wide_active()) return value;
    const int32_t m = g_ws_bd_margin;
    uint32_t result;
    // A negative margin replaces the bounds with 0 and 0x7FFF, the whole row. A margin of 4 turns
    // a left bound of 20 into 16 and a right one into 24.
    if (m < 0)
        result = right ? 0x7FFF : 0;
    else if (m == 0)
        result = value;
    else
        result = right ? value + uint32_t(m) : value - uint32_t(m);
    if (from_interp) return result;
    // The width does not affect the result; its magnitude is only recorded.
    const uint32_t w = int32_t(width) < 0 ? uint32_t(-int32_t(width)) : width;
    ring_put(RingEntry{ws_frame_now(), 0, value, result, 0, 0, right ? 2u : 1u, w, 0, 0, 0});
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, uint32_t magnitude, uint32_t input, uint32_t result,
                               uint32_t count, uint32_t half_word, uint32_t byte, uint32_t base, uint32_t pointer) {
    ring_put(RingEntry{ws_frame_now(), pc, input, result, base, pointer, kind, magnitude, count, half_word, byte});
}

int psx_ws_backdrop_ring_json(char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    const uint32_t n = s_bd_ring_seq < kRingSize ? s_bd_ring_seq : kRingSize;
    WsDumpText out{buf, size, 0};
    out.add("\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq, int(n));
    uint32_t written = 0;
    // Stops while fewer than 200 bytes remain, keeping room for an entry and the closing bracket.
    // The text is a list of members without outer braces, for the caller to enclose.
    for (uint32_t i = 0; i < n && size - out.len >= 200; i++) {
        const RingEntry &e = s_bd_ring[(s_bd_ring_seq - 1 - i) & (kRingSize - 1)];
        out.add(
            "%s{\"f\":%u,\"pc\":%u,\"k\":%u,\"wc\":%u,\"o\":%u,\"fin\":%u,\"ext\":%u,\"cam\":%u,\"cnt\":%u,"
            "\"base\":%u,\"dl\":%u}",
            written++ ? "," : "", e.f, e.pc, e.k, e.wc, e.o & 0xFFFF, e.fin & 0xFFFF, e.ext, e.cam, e.cnt, e.base,
            e.dl);
    }
    out.add("]");
    return int(out.len);
}
