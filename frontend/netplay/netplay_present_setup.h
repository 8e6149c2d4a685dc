#pragma once
// Netplay presentation setup: the renderer configuration a match needs (the
// CPU copy of VRAM is authoritative) and the split-screen local viewport.
// Emulation thread only.

// Puts the renderer into the netplay configuration: the OpenGL dual raster
// (software authority at scale 1, OpenGL presenting at the chosen scale), or
// the software backend with the SDL present. Once in force, only the scale is
// re-asserted. A failed software present setup is tried again next call.
void psx_frontend_netplay_force_sw_gpu();
// With `enable` (the session is netplay: at the boot's preparation, at a
// rematch and once the netplay session has started) each player sees its own
// half of a vertical split screen at the aspect the game asks for; without,
// or offline, the local viewport is switched off.
void apply_netplay_local_viewport_aspect(int enable);
