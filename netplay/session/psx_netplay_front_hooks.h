#pragma once
// What the netplay session asks of the front end above it. The front end
// installs its calls when it registers the frame body; until then (and in
// programs without a front end) each call does nothing. Main thread only.

struct NetplayFrontHooks {
    // Puts the renderer into the netplay configuration (the CPU copy of VRAM
    // is authoritative); the session asks for it once it is configured.
    void (*force_sw_gpu)();
};

// Copies `hooks` (null: none).
void psx_netplay_front_hooks_install(const NetplayFrontHooks *hooks);

void psx_netplay_front_force_sw_gpu();
