#pragma once
// Optional floating-point shadow mix of the SPU voices ("High-quality SPU").
// spu_render fills the per-frame voice tap while the shadow is on; the shadow
// may then replace the canonical output. Emulation thread only.
#include <cstdint>

#include "devices/spu.h"

struct SpuShadowVoice {
    int16_t s[4];  // samples p-1 .. p+2 of the current block, indices clamped to 0..27
    float phase;   // pitch_counter / 4096
    uint16_t env_level;
    int16_t vol_l, vol_r;  // half the level the mixer uses
    uint8_t active;
};

struct SpuShadowFrame {
    SpuShadowVoice voices[SPU_VOICES];
    int16_t main_l, main_r;
    int32_t spu_enabled;
};

extern SpuShadowFrame s_shadow_tap[SPU_MAX_RENDER_FRAMES];
extern int s_shadow_tap_on;
extern int s_shadow_tap_frame;

int spu_shadow_enabled();
void spu_shadow_reset();
// Called at the end of each spu_render; may overwrite out.
void spu_shadow_process(int16_t *out, int n);
