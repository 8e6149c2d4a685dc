/*
 * Counts VRAM uploads in one global and keeps only the latest rectangle; a reset zeroes both, and
 * nothing is translated.
 */
#include "mods/mods_standin.h"

#include "mods/text_xlate.h"

ModsStandin g_mods_standin;

void mods_standin_reset() { g_mods_standin = ModsStandin{}; }

void text_xlate_vram_upload(int x, int y, int w, int h) {
    g_mods_standin.uploads++;
    g_mods_standin.last_upload[0] = x;
    g_mods_standin.last_upload[1] = y;
    g_mods_standin.last_upload[2] = w;
    g_mods_standin.last_upload[3] = h;
}
