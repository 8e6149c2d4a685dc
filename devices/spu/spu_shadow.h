#pragma once
// Optional floating-point shadow mix of the SPU voices ("High-quality SPU").
// spu_render fills the per-frame voice tap while the shadow is on; the shadow
// re-mixes the voices with cubic interpolation and, once the verifier has
// found it agreeing with the canonical mix, replaces the canonical output.
// Machine state is never touched. Emulation thread only.
#include <cstdint>

#include "devices/spu/spu.h"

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

struct SpuShadowInfo {
    int32_t enabled;
    int32_t in_use;
    uint64_t degrade_count;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char last_degrade_message[160];
};

// The user's "High-quality SPU" setting; PSX_AUDIO_SHADOW overrides it.
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled();
// Verifier back to its start (out of use, one pass needed); called by spu_init.
void spu_shadow_reset();
// Called at the end of each spu_render; may overwrite out.
void spu_shadow_process(int16_t *out, int n);
void spu_shadow_get_info(SpuShadowInfo *out);
const SpuShadowFrame *spu_shadow_tap_buffer();
int spu_shadow_tap_count();

// The float re-mix of m tap frames, in units of full scale, times gain.
void spu_shadow_mix(const SpuShadowFrame *frames, int m, float gain, float *out_l, float *out_r);
