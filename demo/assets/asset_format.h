/* The demo's asset files on its disc: what the build's asset maker writes
   (make_demo_assets) and the demo reads. Every number is little-endian.

   Each file is a 16-byte header and its payload: the magic "PSXD", the
   payload's size, its FNV-1a hash (32-bit), a zero word. The demo checks all
   three: a drive hands out zeros for sectors a damaged or truncated image
   lacks, so a file must prove itself. */
#pragma once
#include <stdint.h>

#define DEMO_ASSET_MAGIC "PSXD"
#define DEMO_ASSET_HEADER_BYTES 16

static inline uint32_t demo_asset_hash(const uint8_t *bytes, uint32_t count) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

/* Payloads. The font: 8x8 cells, 16 to a row, as 4-bit texels (two a byte, the left one
   in the low half), row after row; then its 16-entry colour table (15-bit).
   The cells hold the characters of DEMO_FONT_CHARS, then the hiragana of
   DEMO_FONT_KANA (their Shift-JIS codes). */
#define DEMO_FONT_NAME "TXFONT.TEX"
#define DEMO_FONT_CHARS "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:.!-x/"
#define DEMO_FONT_KANA \
    { 0x82E6u, 0x82A4u, 0x82B1u, 0x82BBu } /* yo u ko so */
#define DEMO_FONT_KANA_COUNT 4
#define DEMO_FONT_W_TEXELS 128
#define DEMO_FONT_ROWS 3
#define DEMO_FONT_TEXEL_BYTES (DEMO_FONT_W_TEXELS * DEMO_FONT_ROWS * 8 / 2)
#define DEMO_FONT_CLUT_ENTRIES 16
#define DEMO_FONT_BYTES (DEMO_FONT_TEXEL_BYTES + DEMO_FONT_CLUT_ENTRIES * 2)

/* The cube's face: square, 15-bit texels row after row. */
#define DEMO_CUBE_NAME "TXCUBE.TEX"
#define DEMO_CUBE_TEXTURE_SIZE 64
#define DEMO_CUBE_BYTES (DEMO_CUBE_TEXTURE_SIZE * DEMO_CUBE_TEXTURE_SIZE * 2)

/* The tune's instrument: SPU ADPCM blocks of 16 bytes (one period of a sine,
   looping on itself). */
#define DEMO_TUNE_NAME "TUNE.ADP"
#define DEMO_TUNE_BYTES 16

/* The disc's CD audio track (track 2): one tone, fading out over two seconds. */
#define DEMO_TRACK_HZ 1250.0

/* The intro's music, the disc's XA-ADPCM file (37,800 Hz mono, one sector in
   eight its own: the pace a single-speed read plays it at): after a quarter
   second's rest, a held note at DEMO_MUSIC_HZ, off the tune's scale and far
   from the track's tone, under softer bell notes. File 1, channel 0. */
#define DEMO_MUSIC_NAME "XAMUSIC.XA"
#define DEMO_MUSIC_HZ 740.0
#define DEMO_MUSIC_SECONDS 3.0
#define DEMO_MUSIC_FILE 1
#define DEMO_MUSIC_CHANNEL 0
#define DEMO_MUSIC_INTERLEAVE 8

/* The starfield's overlay (demo/starfield.h): the routine's code, linked at
   STARFIELD_ADDRESS, at most a page. The demo reads the file with the
   kernel's file functions to STARFIELD_ADDRESS - DEMO_ASSET_HEADER_BYTES, so
   the code lands at its address. */
#define DEMO_STARS_NAME "WARPSTAR.OVL"
#define DEMO_STARS_MAX_BYTES 4096

/* Names sort after SYSTEM.CNF and the boot program, so their sectors follow
   the program's on the disc. */
