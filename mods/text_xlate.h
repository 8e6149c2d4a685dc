#pragma once
// Run-time text translation.

// Told of every finished CPU-to-VRAM upload; re-applies overlapping VRAM patches.
void text_xlate_vram_upload(int x, int y, int w, int h);
