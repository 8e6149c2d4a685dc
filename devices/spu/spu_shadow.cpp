// The shadow mixer: a float re-mix of the voice tap with Catmull-Rom
// interpolation, heard only while the verifier finds it agreeing with the
// canonical mix. Without reverb, CD audio or noise by design.
#include "devices/spu/spu_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu_shadow_verifier.h"
#include "platform/env/psx_env.h"

namespace {

// Mixes the tapped voices a second time in float and judges the result against the canonical
// output. spu_render fills the tap, then spu_shadow_process mixes it, feeds each frame pair to the
// verifier and overwrites the output only if the verifier still accepts the shadow afterwards. The
// scratch buffers, verifier and info are shared statics, and spu_shadow_reset puts the last two in
// their starting state.
float shadow_l[SPU_MAX_RENDER_FRAMES];
float shadow_r[SPU_MAX_RENDER_FRAMES];
int s_cfg;
int s_enabled = -1;  // cached decision, -1 until taken
SpuShadowInfo s_info;
ShadowVerifier s_verifier;

}  // namespace

void spu_shadow_set_enabled(int on) {
    s_cfg = on ? 1 : 0;
    // Drops the cached decision so that the next query takes it again.
    s_enabled = -1;
}

int spu_shadow_enabled() {
    if (s_enabled < 0) {
        const int wish = psx_env_flag(PsxEnv::PSX_AUDIO_SHADOW);
        // The environment wins when it gives 0 or more; only a negative answer falls back to the
        // configured value.
        s_enabled = wish >= 0 ? wish : s_cfg;
    }
    return s_enabled;
}

void spu_shadow_reset() {
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.enabled = spu_shadow_enabled();
    s_info.gain = 1.0f;
}

const SpuShadowFrame *spu_shadow_tap_buffer() { return s_shadow_tap; }
int spu_shadow_tap_count() { return s_shadow_tap_frame; }

void spu_shadow_mix(const SpuShadowFrame *frames, int m, float gain, float *out_l, float *out_r) {
    // Samples and envelopes are scaled by 1/32768, the half-scale volumes by 1/16384.
    constexpr float k15 = 1.0f / 32768.0f, k14 = 1.0f / 16384.0f;
    for (int i = 0; i < m; i++) {
        const SpuShadowFrame &f = frames[i];
        if (!f.spu_enabled) {
            out_l[i] = out_r[i] = 0.0f;
            continue;
        }
        float sum_l = 0.0f, sum_r = 0.0f;
        for (const SpuShadowVoice &v : f.voices) {
            if (!v.active) continue;
            const float p0 = v.s[0] * k15, p1 = v.s[1] * k15, p2 = v.s[2] * k15, p3 = v.s[3] * k15;
            const float x = v.phase;
            // Phase 0 gives p1 and phase 1 gives p2. The curve can overshoot: samples 0, 1, 1, 0
            // at phase 0.5 give 1.125, one reason to_pcm has to clamp.
            const float a = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
            const float b = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
            const float c = 0.5f * p2 - 0.5f * p0;
            const float s = (((a * x + b) * x + c) * x + p1) * ((float)v.env_level * k15);
            sum_l += (float)v.vol_l * s * k14;
            sum_r += (float)v.vol_r * s * k14;
        }
        out_l[i] = (float)f.main_l * k14 * sum_l * gain;
        out_r[i] = (float)f.main_r * k14 * sum_r * gain;
    }
}

namespace {

int16_t to_pcm(float v) {
    const float s = v * 32768.0f;
    // Limited before the cast, since converting a float outside the range of int16_t is undefined;
    // 1.0 becomes 32767.
    if (s > 32767.0f) return 32767;
    return (int16_t)(s < -32768.0f ? -32768.0f : s);
}

}  // namespace

void spu_shadow_process(int16_t *out, int n) {
    if (!spu_shadow_enabled() || !out || n <= 0 || s_shadow_tap_frame <= 0) return;
    // The tap is never longer than the scratch buffers; frames beyond it keep the canonical mix.
    const int m = s_shadow_tap_frame < n ? s_shadow_tap_frame : n;
    spu_shadow_mix(s_shadow_tap, m, s_verifier.gain, shadow_l, shadow_r);
    const bool was_in_use = s_verifier.in_use;
    for (int i = 0; i < m; i++) {
        // Needs the canonical samples, so all judging comes before out is overwritten below.
        shadow_verifier_judge(&s_verifier, out[2 * i] * (1.0f / 32768.0f), out[2 * i + 1] * (1.0f / 32768.0f),
                              shadow_l[i], shadow_r[i]);
    }
    s_info.enabled = 1;
    s_info.in_use = s_verifier.in_use;
    s_info.degrade_count = s_verifier.degrade_count;
    s_info.last_correlation = s_verifier.last_correlation;
    s_info.last_level_ratio = s_verifier.last_level_ratio;
    s_info.gain = s_verifier.gain;
    // Reported only on the change from in use to not in use; emptying the message afterwards keeps
    // it from being printed again.
    if (was_in_use && !s_verifier.in_use && s_verifier.message[0]) {
        std::memcpy(s_info.last_degrade_message, s_verifier.message, sizeof s_info.last_degrade_message);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", s_verifier.message);
        s_verifier.message[0] = 0;
    }
    // The state after the last judged frame decides for the whole buffer, its first frames
    // included.
    if (!s_verifier.in_use) return;
    for (int i = 0; i < m; i++) {
        out[2 * i] = to_pcm(shadow_l[i]);
        out[2 * i + 1] = to_pcm(shadow_r[i]);
    }
}

void spu_shadow_get_info(SpuShadowInfo *out) {
    if (out) *out = s_info;
}
