#pragma once
// Boot step: which renderer backend draws the picture and at which internal
// scale, the environment's video switches, and the video log lines. Reads and
// writes the g_video_* settings. Main thread only.
#include <cstdint>

#include "platform/env/psx_env.h"

// Netplay presentation flags.
extern int32_t s_netplay_gl_present;        // OpenGL presents beside the software authority
extern int32_t s_netplay_sim_native_scale;  // the simulation runs at scale 1
extern int32_t s_netplay_sw_gpu_locked;     // netplay locked the software backend

// Before the GPU's power-on: the backend that draws the picture.
void renderer_choose(bool netplay);
// After it: the internal scale, the environment's video switches, the log lines.
void renderer_configure(bool netplay);

// An on/off switch of the video settings: whether it was set; *value takes
// it then.
bool env_switch(PsxEnv id, int *value);
