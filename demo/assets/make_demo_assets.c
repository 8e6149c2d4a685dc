/* make_demo_assets OUT_DIR [TRACK_WAV MUSIC_WAV [OVERLAY_BIN]]: writes the
   demo's asset files (see asset_format.h) into OUT_DIR, with TRACK_WAV and
   MUSIC_WAV the sound for its disc: a short CD audio track (44,100 Hz stereo)
   and the intro's music for its XA file (37,800 Hz mono), and with
   OVERLAY_BIN (the starfield overlay's code) its file. A host program run by
   the build; exit code 1 with a line on stderr when a file cannot be read or
   written. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asset_format.h"
#include "font_glyphs.h"
#include "intro_frames.h"
#include "mdec_encode.h"
#include "movie_format.h"
#include "platform/psx_atomic_file_c.h"

#define N DEMO_CUBE_TEXTURE_SIZE

/* 15-bit texels; 0x0000 would be see-through, so every colour here is not. */
#define RGB15(r, g, b) ((uint16_t)((r) | ((g) << 5) | ((b) << 10)))

static const char *s_out_dir;

static void put16(uint8_t *at, uint32_t v) {
    at[0] = (uint8_t)v;
    at[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *at, uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
}

/* Whole or not at all: a failed write keeps the file that was there. */
static int write_bytes(const char *path, const uint8_t *bytes, size_t count) {
    char why[4200];
    if (!psx_write_file_atomic_c(path, bytes, count, why, sizeof why)) {
        fprintf(stderr, "make_demo_assets: %s\n", why);
        return 0;
    }
    return 1;
}

/* The asset file `name` in the output folder: header, then the payload. */
static int write_asset(const char *name, const uint8_t *payload, uint32_t count) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", s_out_dir, name);
    uint8_t *file = malloc(DEMO_ASSET_HEADER_BYTES + (size_t)count);
    if (!file) return 0;
    memcpy(file, DEMO_ASSET_MAGIC, 4);
    put32(file + 4, count);
    put32(file + 8, demo_asset_hash(payload, count));
    put32(file + 12, 0);
    memcpy(file + DEMO_ASSET_HEADER_BYTES, payload, count);
    const int written = write_bytes(path, file, DEMO_ASSET_HEADER_BYTES + (size_t)count);
    free(file);
    return written;
}

/* The hiragana of DEMO_FONT_KANA, 5x7 like the other glyphs: one byte a
   row, bit 4 the leftmost pixel. */
static const uint8_t s_kana_rows[DEMO_FONT_KANA_COUNT][7] = {
    {0x04, 0x07, 0x04, 0x04, 0x0E, 0x15, 0x0C}, /* yo */
    {0x0E, 0x00, 0x0E, 0x11, 0x01, 0x02, 0x0C}, /* u */
    {0x0F, 0x02, 0x00, 0x00, 0x08, 0x10, 0x0F}, /* ko */
    {0x0E, 0x02, 0x04, 0x1F, 0x08, 0x08, 0x07}, /* so */
};

/* Pixel (x, y) of font cell `glyph`: a character of DEMO_FONT_CHARS or, after them, a hiragana. */
static int cell_bit(int glyph, int x, int y) {
    const int chars = (int)strlen(DEMO_FONT_CHARS);
    if (glyph < chars) return font_glyph_bit(DEMO_FONT_CHARS[glyph], x, y);
    if (glyph - chars >= DEMO_FONT_KANA_COUNT || x < 0 || x >= 5 || y < 0 || y >= 7) return 0;
    return (s_kana_rows[glyph - chars][y] >> (4 - x)) & 1;
}

/* Font texel of cell texture (u, v): 1 the glyph, 2 its shadow one pixel
   down-right, 0 clear. */
static int font_texel(int u, int v) {
    const int glyph = (v / 8) * 16 + u / 8;
    const int x = u % 8, y = v % 8;
    if (cell_bit(glyph, x, y)) return 1;
    return cell_bit(glyph, x - 1, y - 1) ? 2 : 0;
}

static int make_font(void) {
    static uint8_t file[DEMO_FONT_BYTES];
    /* 0 stays clear; 1 white; 2 a dark shadow (non-zero, so drawn). */
    static const uint16_t clut[DEMO_FONT_CLUT_ENTRIES] = {0x0000, 0x7FFF, 0x0842};
    for (int i = 0; i < DEMO_FONT_TEXEL_BYTES; ++i) {
        const int u = (i * 2) % DEMO_FONT_W_TEXELS, v = (i * 2) / DEMO_FONT_W_TEXELS;
        file[i] = (uint8_t)(font_texel(u, v) | font_texel(u + 1, v) << 4);
    }
    for (int i = 0; i < DEMO_FONT_CLUT_ENTRIES; ++i) put16(file + DEMO_FONT_TEXEL_BYTES + 2 * i, clut[i]);
    return write_asset(DEMO_FONT_NAME, file, sizeof file);
}

/* "PS" at twice the font size, centred on the plate: 1 letter, 2 shadow. */
static int emblem(int x, int y) {
    const int left = 21, top = 25, scale = 2;
    for (int k = 0; k < 2; ++k) {
        int gx = (x - left - k * 12) / scale, gy = (y - top) / scale;
        int sx = (x - 1 - left - k * 12) / scale, sy = (y - 1 - top) / scale;
        if (x >= left + k * 12 && y >= top && font_glyph_bit("PS"[k], gx, gy)) return 1;
        if (x > left + k * 12 && y > top && font_glyph_bit("PS"[k], sx, sy)) return 2;
    }
    return 0;
}

/* A bevelled checker plate with a ringed "PS" emblem. */
static uint16_t cube_texel(int x, int y) {
    int edge = x < y ? x : y, far_edge = (N - 1 - x) < (N - 1 - y) ? N - 1 - x : N - 1 - y;
    if (edge < 2 || far_edge < 2) return RGB15(4, 4, 6); /* dark rim */
    if (edge < 4) return RGB15(31, 31, 31);              /* lit bevel, top and left */
    if (far_edge < 4) return RGB15(10, 10, 12);          /* shaded bevel, bottom and right */
    int dx = 2 * x - (N - 1), dy = 2 * y - (N - 1), r2 = dx * dx + dy * dy;
    if (r2 < 36 * 36) {
        int e = emblem(x, y);
        if (e == 1) return RGB15(31, 31, 30);
        if (e == 2) return RGB15(2, 2, 6);
        return RGB15(6, 8, 18 - r2 / 160); /* a deep, slightly domed disc */
    }
    if (r2 < 44 * 44) return (r2 < 40 * 40) ? RGB15(31, 28, 18) : RGB15(24, 18, 8); /* gold ring */
    return ((x / 8 + y / 8) & 1) ? RGB15(26, 26, 28) : RGB15(17, 17, 21);
}

static int make_cube(void) {
    static uint8_t file[DEMO_CUBE_BYTES];
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) put16(file + 2 * (y * N + x), cube_texel(x, y));
    return write_asset(DEMO_CUBE_NAME, file, sizeof file);
}

/* One period of a sine in 28 four-bit samples: one block with loop start,
   repeat and end set, shift 0, filter 0. */
static int make_tune(void) {
    static const int8_t wave[28] = {0, 2,  3,  5,  6,  7,  7,  7,  7,  7,  6,  5,  3,  2,
                                    0, -2, -3, -5, -6, -7, -7, -7, -7, -7, -6, -5, -3, -2};
    uint8_t block[DEMO_TUNE_BYTES] = {0x00, 0x07};
    for (int i = 0; i < 14; ++i) block[2 + i] = (uint8_t)((wave[2 * i] & 15) | (wave[2 * i + 1] & 15) << 4);
    return write_asset(DEMO_TUNE_NAME, block, sizeof block);
}

/* A 16-bit PCM WAV of `frames` frames of `channels` samples each. */
static int write_wav(const char *path, uint32_t rate, uint32_t channels, const int16_t *samples, uint32_t frames) {
    enum { MAX_BYTES = 44 + 4 * 44100 * 4 };
    static uint8_t file[MAX_BYTES];
    const uint32_t bytes = frames * channels * 2;
    if (44 + bytes > sizeof file) return 0;
    memcpy(file, "RIFF", 4);
    put32(file + 4, 36 + bytes);
    memcpy(file + 8, "WAVEfmt ", 8);
    put32(file + 16, 16);
    put16(file + 20, 1);
    put16(file + 22, channels);
    put32(file + 24, rate);
    put32(file + 28, rate * channels * 2);
    put16(file + 32, channels * 2);
    put16(file + 34, 16);
    memcpy(file + 36, "data", 4);
    put32(file + 40, bytes);
    for (uint32_t i = 0; i < frames * channels; ++i) put16(file + 44 + 2 * i, (uint16_t)samples[i]);
    return write_bytes(path, file, 44 + bytes);
}

/* The intro movie: its pictures encoded for the MDEC one after the other. */
static int make_movie(void) {
    static uint8_t file[DEMO_MOVIE_MAX_BYTES];
    static uint8_t rgb[DEMO_MOVIE_W * DEMO_MOVIE_H * 3];
    put16(file, DEMO_MOVIE_FRAMES);
    put16(file + 2, DEMO_MOVIE_W);
    put16(file + 4, DEMO_MOVIE_H);
    put16(file + 6, DEMO_MOVIE_VBLANKS_PER_FRAME);
    size_t at = DEMO_MOVIE_HEADER_BYTES;
    for (int i = 0; i < DEMO_MOVIE_FRAMES; ++i) {
        put32(file + 8 + 4 * i, (uint32_t)at);
        intro_frame_rgb(i, rgb);
        const size_t bytes = mdec_encode_frame(rgb, DEMO_MOVIE_W, DEMO_MOVIE_H, file + at, sizeof file - at);
        if (!bytes) {
            fprintf(stderr, "make_demo_assets: the intro movie does not fit in %d bytes\n", DEMO_MOVIE_MAX_BYTES);
            return 0;
        }
        at += bytes;
    }
    put32(file + 8 + 4 * DEMO_MOVIE_FRAMES, (uint32_t)at);
    return write_asset(DEMO_MOVIE_NAME, file, (uint32_t)at);
}

/* Two seconds of a 1250 Hz tone fading out, as a 16-bit stereo WAV: off the
   tune's scale, so the track can be told apart from the tune in the sound. */
static int make_track(const char *path) {
    enum { RATE = 44100, FRAMES = 2 * RATE };
    static int16_t samples[2 * FRAMES];
    for (int i = 0; i < FRAMES; ++i) {
        const double s = sin(2 * M_PI * DEMO_TRACK_HZ * i / RATE);
        samples[2 * i] = samples[2 * i + 1] = (int16_t)lrint(s * 12000.0 * (1.0 - (double)i / FRAMES));
    }
    return write_wav(path, RATE, 2, samples, FRAMES);
}

/* The intro's music, mono at 37,800 Hz for the disc's XA file: after a
   short rest (the tune's first step sounds alone), a held F#5 (DEMO_MUSIC_HZ,
   swelling in and fading out) under short, softer bell notes a third and a
   fifth above, four a second. */
static int make_music(const char *path) {
    enum { RATE = 37800, FRAMES = (int)(DEMO_MUSIC_SECONDS * RATE), REST = RATE / 4, NOTE = RATE / 4 };
    static const double bells[4] = {1108.73, 932.33, 1108.73, 830.61}; /* C#6 A#5 C#6 G#5 */
    static int16_t samples[FRAMES];
    for (int i = REST; i < FRAMES; ++i) {
        const double t = (double)(i - REST) / RATE;
        const double swell = fmin(1.0, fmin(t / 0.1, (FRAMES - i) / (0.3 * RATE)));
        const double held = 8400.0 * sin(2 * M_PI * DEMO_MUSIC_HZ * t);
        const double bell_t = (double)((i - REST) % NOTE) / RATE;
        const double bell = 1750.0 * exp(-bell_t * 12.0) * sin(2 * M_PI * bells[(i - REST) / NOTE % 4] * bell_t);
        samples[i] = (int16_t)lrint(swell * (held + bell));
    }
    return write_wav(path, RATE, 1, samples, FRAMES);
}

/* The starfield overlay's file: the routine's code as the guest toolchain linked it. */
static int make_overlay(const char *code_path) {
    static uint8_t code[DEMO_STARS_MAX_BYTES + 1];
    FILE *f = fopen(code_path, "rb");
    if (!f) {
        fprintf(stderr, "make_demo_assets: cannot read %s\n", code_path);
        return 0;
    }
    const size_t n = fread(code, 1, sizeof code, f);
    fclose(f);
    if (n == 0 || n > DEMO_STARS_MAX_BYTES) {
        fprintf(stderr, "make_demo_assets: %s holds %zu bytes (1 to %d fit the overlay's page)\n", code_path, n,
                DEMO_STARS_MAX_BYTES);
        return 0;
    }
    return write_asset(DEMO_STARS_NAME, code, (uint32_t)n);
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 4 && argc != 5) {
        fprintf(stderr, "usage: make_demo_assets OUT_DIR [TRACK_WAV MUSIC_WAV [OVERLAY_BIN]]\n");
        return 2;
    }
    s_out_dir = argv[1];
    if (!make_font() || !make_cube() || !make_tune() || !make_movie()) return 1;
    if (argc >= 4 && (!make_track(argv[2]) || !make_music(argv[3]))) return 1;
    if (argc == 5 && !make_overlay(argv[4])) return 1;
    return 0;
}
