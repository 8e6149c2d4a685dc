// Sprite tags: the game's overlay sprite routines report, per GPU packet, an
// anchor the game keeps in RAM; GP0 squashes tagged packets about it. Tags
// age out by frame: readers take entries at most 2 frames old, writers
// recycle entries at least 3 frames old.
#include "gpu/processor/gpu_state.h"
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_gpu_prim_services.h"
#include "gpu/widescreen/ws_overlay_hooks.h"
#include "runtime/cpu_state.h"

WsTag ws_tags[kWsTagCount];

namespace {

constexpr uint32_t kProbe = 8;

const WsTag *find_tag(uint32_t addr, uint32_t now) {
    const uint32_t home = (addr >> 2) & (kWsTagCount - 1);
    for (uint32_t k = 0; k < kProbe; k++) {
        const WsTag &t = ws_tags[(home + k) & (kWsTagCount - 1)];
        if (t.addr == addr && now - t.frame <= 2) return &t;
    }
    return nullptr;
}

// The tag of the packet GP0 is executing: its header word, then its first word.
const WsTag *current_tag() {
    const int32_t src = g_gpu.gp0_cmd_source_addr;
    if (src == -1) return nullptr;
    const uint32_t now = ws_frame_now();
    const WsTag *t = find_tag((uint32_t(src) - 4) & 0x1FFFFC, now);
    return t ? t : find_tag(uint32_t(src) & 0x1FFFFC, now);
}

}  // namespace

void psx_ws_sprite_tag(CPUState *ctx) {
    const uint32_t a = ctx->r[4] & 0x1FFFFC;
    if (ws_mode == 0 || ws_anchor_addr == 0 || a == 0) return;
    const int32_t anchor = int16_t(ctx->read_word(ws_anchor_addr) & 0xFFFF);
    const uint32_t now = ws_frame_now(), home = (a >> 2) & (kWsTagCount - 1);
    WsTag *slot = nullptr;
    for (uint32_t k = 0; k < kProbe && !slot; k++) {
        WsTag &t = ws_tags[(home + k) & (kWsTagCount - 1)];
        if (t.addr == 0 || t.addr == a) slot = &t;
    }
    for (uint32_t k = kProbe - 1; k >= 1 && !slot; k--) {
        WsTag &t = ws_tags[(home + k) & (kWsTagCount - 1)];
        if (now - t.frame >= 3) slot = &t;
    }
    if (!slot) slot = &ws_tags[home];
    *slot = WsTag{a, now, uint32_t(anchor)};
    ws_last_tag_stamp = now;
}

int ws_tagged_anchor(int *anchor) {
    if (!ws_ratio_active() || gpu_ws_present_native_43()) return 0;
    const WsTag *t = current_tag();
    if (!t) return 0;
    if (anchor) *anchor = int32_t(t->extra);
    return 1;
}

int psx_ws_prim_is_tagged() { return ws_mode != 0 && current_tag() != nullptr; }
