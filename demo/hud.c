#include "hud.h"

#include "demo_math.h"
#include "gfx.h"
#include "text.h"
#include "tune.h"

#define Z_HUD 2
#define Z_METERS 3

#define SCROLL_SCALE 2
#define GLYPH_W (6 * SCROLL_SCALE)
#define SCROLL_Y 218
#define SCROLL_SPEED 2
#define SCROLL_MAX_VISIBLE (DEMO_SCREEN_W / GLYPH_W + 2)

static const char s_message[] =
    "WELCOME TO PSXTOVREL!   A TEXTURED CUBE TURNED BY THE GTE - RTPT. NCLIP. AVSZ4 AND NCDS LIGHT IT - "
    "ORDERING TABLES CLEARED BY DMA 6 AND WALKED BY DMA 2 - A TUNE ON THREE SPU VOICES WITH REVERB - "
    "THE STARS FLY BY CODE READ FROM THE DISC AT RUN TIME - "
    "PAD 1 MOVES THE CUBE. PAD 2 ITS OWN. CROSS SPINS IT -   ";

/* The greeting under the title, in the game's own Japanese (Shift-JIS:
   "youkoso", welcome), and the language it is written in; a translation
   table (translations/en.toml beside game.toml) turns both. */
static const char s_greeting[] = "\x82\xE6\x82\xA4\x82\xB1\x82\xBB";
static const char s_language[] = "LANGUAGE: JAPANESE";

#define GREETING_Y 48

static void draw_title(uint32_t t) {
    static const char title[] = "PSXTOVREL";
    int8_t wave[sizeof title];
    for (uint32_t i = 0; i < sizeof title; ++i) wave[i] = (int8_t)((demo_sin(t * 4 + i * 24) * 6) >> 12);
    text_draw_wave(Z_HUD, (DEMO_SCREEN_W - 9 * 18) / 2, 14, title, 3, wave, RGB(255, 200, 90));
}

static char *append(char *out, const char *s) {
    while (*s) *out++ = *s++;
    *out = 0;
    return out;
}

static char *append_number(char *out, uint32_t value) {
    text_number(out, value);
    while (*out) ++out;
    return out;
}

/* Frames drawn and VBlank interrupts taken: they part when a frame runs
   late. Bottom left, clear of the title and the meters. */
static void draw_frame_counter(uint32_t t) {
    char line[40];
    char *p = append(line, "FRAME ");
    p = append_number(p, t);
    p = append(p, "  VBLANK ");
    append_number(p, gfx_vblanks());
    text_draw(Z_HUD, 8, SCROLL_Y - 14, line, RGB(128, 128, 128));
}

/* Two lines centred under the title; both texts come in as arguments, so a
   translation of either reaches the screen. Not inlined: the call is where
   the translator sees them. */
__attribute__((noinline)) void hud_greet(const char *greeting, const char *language) {
    text_draw(Z_HUD, (DEMO_SCREEN_W - 6 * text_length(greeting)) / 2, GREETING_Y, greeting, RGB(255, 240, 200));
    text_draw(Z_HUD, (DEMO_SCREEN_W - 6 * text_length(language)) / 2, GREETING_Y + 10, language, RGB(150, 150, 170));
}

/* The message runs right to left along the bottom, each letter bobbing;
   only the letters on screen are drawn. */
static void draw_scroller(uint32_t t) {
    const int length = (int)sizeof s_message - 1, period = length * GLYPH_W;
    int offset = (int)((t * SCROLL_SPEED) % (uint32_t)period);
    int first = offset / GLYPH_W, x = -(offset % GLYPH_W);
    char visible[SCROLL_MAX_VISIBLE + 1];
    int8_t wave[SCROLL_MAX_VISIBLE];
    for (int i = 0; i < SCROLL_MAX_VISIBLE; ++i) {
        visible[i] = s_message[(first + i) % length];
        wave[i] = (int8_t)((demo_sin(t * 6 + (uint32_t)(first + i) * 20) * 2) >> 12);
    }
    visible[SCROLL_MAX_VISIBLE] = 0;
    text_draw_wave(Z_HUD, x, SCROLL_Y, visible, SCROLL_SCALE, wave, RGB(160, 220, 255));
}

/* One bar per voice, as loud as its envelope, green at the foot, red at the top. */
static void draw_meters(void) {
    for (int v = 0; v < 3; ++v) {
        int h = 2 + (int)(tune_voice_level(v) * 40 / 0x7FFF);
        int x = DEMO_SCREEN_W - 30 + v * 8, bottom = SCROLL_Y - 6;
        const Point p[4] = {{(int16_t)x, (int16_t)(bottom - h)},
                            {(int16_t)(x + 6), (int16_t)(bottom - h)},
                            {(int16_t)x, (int16_t)bottom},
                            {(int16_t)(x + 6), (int16_t)bottom}};
        uint32_t top = RGB(60 + h * 4, 200 - h * 3, 40);
        const uint32_t colours[4] = {top, top, RGB(20, 160, 60), RGB(20, 160, 60)};
        gfx_gouraud_quad(Z_METERS, p, colours);
    }
}

void hud_draw(uint32_t t) {
    draw_meters();
    draw_scroller(t);
    draw_frame_counter(t);
    draw_title(t);
    hud_greet(s_greeting, s_language);
}
