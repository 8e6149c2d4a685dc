#pragma once
// Stand-in for the mod runtime and text translation: counts the calls.
struct ModsDouble {
    int vblank_calls = 0;
    int uploads = 0;
    int last_upload[4] = {};  // x, y, w, h
};

extern ModsDouble g_mods_double;
void mods_double_reset();
