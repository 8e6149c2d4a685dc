/*
 * Counts vblank and upload calls; only the latest upload's rectangle is kept, so earlier ones show
 * in the count alone.
 */
#include "doubles/mods/mods_double.h"

#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"

ModsDouble g_mods_double;

void mods_double_reset() { g_mods_double = ModsDouble{}; }

void mod_runtime_on_vblank() { g_mods_double.vblank_calls++; }

void text_xlate_vram_upload(int x, int y, int w, int h) {
    g_mods_double.uploads++;
    g_mods_double.last_upload[0] = x;
    g_mods_double.last_upload[1] = y;
    g_mods_double.last_upload[2] = w;
    g_mods_double.last_upload[3] = h;
}
