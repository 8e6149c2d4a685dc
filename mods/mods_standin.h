#pragma once
// Stand-in for text translation's VRAM hook: counts the calls.
struct ModsStandin {
    int uploads = 0;
    int last_upload[4] = {};  // x, y, w, h
};

extern ModsStandin g_mods_standin;
void mods_standin_reset();
