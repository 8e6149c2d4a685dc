#pragma once
// Stand-in for the mod runtime and text translation: counts the calls.
struct ModsStandin {
    int vblank_calls = 0;
    int uploads = 0;
    int last_upload[4] = {};  // x, y, w, h
};

extern ModsStandin g_mods_standin;
void mods_standin_reset();
