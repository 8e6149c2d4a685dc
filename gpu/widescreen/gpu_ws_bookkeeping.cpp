// Per-command bookkeeping the GPU core keeps for the widescreen engine:
// 3D-frame stamps, background phase and overhanging primitives.
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/ws_gpu_services.h"
#include "runtime/machine/psx_services.h"

#include "runtime/bus/memory_storage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

// Stamps start far in the past (-1000), the overhang frame tracker at -1.
uint32_t ws_last_3d_stamp = uint32_t(-1000);
// Frame that s_bg_phase_over belongs to; the first command of another frame resets the flag.
uint32_t s_bg_phase_frame;
int32_t s_bg_phase_over;
// Overhanging primitives in the frame ws_ovh_frame, and in the frame just before it.
int32_t ws_ovh_count, ws_ovh_prev;
uint32_t ws_ovh_frame = UINT32_MAX, ws_last_ovh_stamp = uint32_t(-1000), ws_sust_ovh_stamp = uint32_t(-1000);

GpuSplitTrace split_trace_this, split_trace_last;
uint16_t split_recent_display_w, split_recent_display_h;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

// Census of drawing commands for widescreen tuning: 2,097,152 records mapped
// lazily so only written pages are committed.
static WsCensusRecord *ws_census;
// Counts every record ever written and does not wrap with the buffer.
static uint64_t ws_census_seq;

static WsCensusRecord *census_storage() {
    if (!ws_census) {
        void *p = mmap(nullptr, sizeof(WsCensusRecord) * kWsCensusCapacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            // Turning the census off here keeps later commands from retrying the failed mapping.
            ws_census_on = 0;
            return nullptr;
        }
        ws_census = (WsCensusRecord *)p;
    }
    return ws_census;
}

// memcpy reads the halfword without an aligned or type-punned access.
static uint16_t scratch_half(uint32_t offset) {
    uint16_t v;
    memcpy(&v, &scratchpad[offset], 2);
    return v;
}

static void census_record(uint32_t opcode, uint32_t frame, bool tagged, bool polygon, int32_t lo, int32_t hi) {
    WsCensusRecord *census = census_storage();
    if (!census) return;
    // The buffer is a ring: once it is full, the next record overwrites slot 0.
    WsCensusRecord &r = census[ws_census_seq++ % kWsCensusCapacity];
    r.frame = frame;
    r.source_addr = g_gpu.gp0_cmd_source_addr;
    r.scratch_176 = scratch_half(0x176);
    r.scratch_186 = scratch_half(0x186);
    // A vertex word holds x in its low half and y in its high half.
    r.x = (int16_t)gpu_sext11(g_gpu.gp0_cmd_buf[1]);
    r.y = (int16_t)gpu_sext11(g_gpu.gp0_cmd_buf[1] >> 16);
    // The range is only computed for polygons; other primitives use their first x for both ends.
    r.x_min = polygon ? (int16_t)lo : r.x;
    r.x_max = polygon ? (int16_t)hi : r.x;
    r.draw_area_left = (uint16_t)g_gpu.draw_area_left;
    r.opcode = (uint8_t)opcode;
    r.tagged = tagged;
}

uint64_t gpu_ws_census_count() { return ws_census_seq; }
// Takes a slot index, not a sequence number. After the ring has wrapped, the oldest record sits at
// the count modulo the capacity.
const WsCensusRecord *gpu_ws_census_entry(uint32_t i) {
    return ws_census && i < kWsCensusCapacity ? &ws_census[i] : nullptr;
}

// The 3D and overhang stamps are not part of this reset.
void gpu_ws_reset_tracking() {
    split_trace_this = split_trace_last = GpuSplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
}

// Looks for the packet's header or command word in the engine's tag table.
static bool tag_hit(uint32_t addr, uint32_t frame) {
    // Probes eight neighbouring slots, wrapping at the table's end, and does not stop early at a
    // slot holding another address.
    for (uint32_t k = 0; k < 8; k++) {
        const WsTag &t = ws_tags[((addr >> 2) + k) % kWsTagCount];
        // Accepts tags from this frame and the two before it: at frame 10 those of 8, 9 and 10. A
        // later frame number makes the unsigned difference huge and fails.
        if (t.addr == addr && frame - t.frame <= 2) return true;
    }
    return false;
}

static bool polygon_tagged(uint32_t frame) {
    int32_t src = g_gpu.gp0_cmd_source_addr;
    if (ws_mode == 0 || src == -1) return false;
    // The header is the word before the command. The mask reduces both to word offsets within 2 MB
    // of RAM, so a command at 0x80010004 looks up 0x10000 and then 0x10004.
    return tag_hit(((uint32_t)src - 4) & 0x1FFFFC, frame) || tag_hit((uint32_t)src & 0x1FFFFC, frame);
}

static void note_overhang(uint32_t frame) {
    if (ws_ovh_frame != frame) {
        // The old count carries over only from the directly preceding frame; after a gap it is 0.
        ws_ovh_prev = ws_ovh_frame + 1 == frame ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    } else {
        ws_ovh_count++;
    }
    // The fourth overhang stamps the frame, once. The sustained stamp needs the frame before to be
    // stamped too: four each in frames 50 and 51 set it to 51.
    if (ws_ovh_count > 3 && ws_last_ovh_stamp != frame) {
        if (ws_last_ovh_stamp + 1 == frame) ws_sust_ovh_stamp = frame;
        ws_last_ovh_stamp = frame;
    }
}

// X range of a polygon's vertices as sent (no draw offset).
static void polygon_x_range(uint32_t opcode, int32_t *lo, int32_t *hi) {
    int verts = (opcode & 0x08) ? 4 : 3;
    // Each vertex takes one word, plus one for texture coordinates (bit 2) and one for its own
    // colour (bit 4). Opcode 0x3C has a stride of 3, with its four vertices at words 1, 4, 7 and
    // 10.
    int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    *lo = 0x7FFFFFFF;
    *hi = -0x7FFFFFFF;
    for (int k = 0; k < verts; k++) {
        int32_t x = gpu_sext11(g_gpu.gp0_cmd_buf[1 + k * stride]);
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    }
}

void gp0_ws_bookkeeping(uint32_t opcode) {
    uint32_t frame = (uint32_t)s_frame_count;
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // Opcodes 0x30 to 0x3F are the shaded polygons; one of them is enough to stamp the frame as
    // 3D.
    if (opcode >= 0x30 && opcode < 0x40) {
        ws_last_3d_stamp = frame;
        s_bg_phase_over = 1;
    }
    // Only polygons, lines and rectangles go further; the phase reset above runs for other opcodes
    // too.
    if (opcode < 0x20 || opcode >= 0x80) return;
    bool polygon = opcode < 0x40;
    bool tagged = polygon && polygon_tagged(frame);
    int32_t lo = 0, hi = 0;
    if (polygon) polygon_x_range(opcode, &lo, &hi);
    if (ws_census_on) census_record(opcode, frame, tagged, polygon, lo, hi);
    // Untagged polygons may pass either edge by 24 pixels before they count: at a display width of
    // 320, below -24 or above 344.
    if (polygon && !tagged && (lo < -24 || hi > ws_disp_w() + 24)) note_overhang(frame);
}
