#pragma once
// The voices' part of the mixer: for a run of output frames, each playing
// voice in turn adds its sound into the run's frame sums (the rest of each
// frame, CD audio, capture, reverb and the output, follows in spu_mix.cpp).
#include "devices/spu/spu_internal.h"

// One frame's voice sums: dry and into the reverb, and the capture of voices 1 and 3.
struct SpuFrameSums {
    int32_t dry_l, dry_r;
    int32_t rev_l, rev_r;
    int32_t capture_v1, capture_v3;
};

// The voices' part of a run's frames, and the noise each frame's voices hear.
struct SpuRunSums {
    SpuFrameSums frames[SPU_RUN_FRAMES];
    int16_t noise[SPU_RUN_FRAMES];
};

// The voices whose volume registers sweep (bit 2 × voice + side; and a bit
// per voice) and the voices playing, taken once per render call: no register
// is written while it runs, and a voice only stops during it.
struct SpuVoiceSet {
    uint64_t sweeping = 0;
    uint32_t sweeping_voices = 0;
    uint32_t active = 0;

    SpuVoiceSet() {
        for (int i = 0; i < SPU_VOICES; i++) {
            for (int side = 0; side < 2; side++)
                if (g_spu.regs[spu_voice_reg(i, side * 2)] & 0x8000) sweeping |= 1ull << (2 * i + side);
            if ((sweeping >> (2 * i)) & 3) sweeping_voices |= 1u << i;
            if (g_spu.voices[i].active) active |= 1u << i;
        }
    }
};

// Whether a run of several frames may do its voices one at a time (see
// spu_voice_run.cpp); a run that may not is one frame long.
bool spu_voices_stay_apart(const SpuVoiceSet &set, uint16_t spucnt);
// The playing and sweeping voices over the run's frames from f0 (the render
// call's frame of the run's first), into run.frames, which start cleared.
void spu_voices_run(SpuVoiceSet &set, SpuRunSums &run, int f0, int frames, uint16_t spucnt, uint32_t non, uint32_t eon,
                    int tap_frames);
