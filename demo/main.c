/* psxtovrel demo: a lit cube turning over a moving scene, drawn through
   ordering tables and paced by VBlank, with a tune on the SPU. Runs until the
   machine is stopped. */
#include "psx_guest.h"

#include "cube.h"
#include "demo_math.h"
#include "gfx.h"
#include "ot.h"
#include "pad.h"
#include "text.h"
#include "tune.h"

#define CX (DEMO_SCREEN_W / 2)
#define CY (DEMO_SCREEN_H / 2)

/* Depths in the ordering table (0 nearest); the cube lands around 350. */
#define Z_TEXT 2
#define Z_SQUARES 40
#define Z_FLOWER 700
#define Z_FLOOR 1000

static uint32_t s_frame;
static int32_t s_cube_x, s_cube_y;
static uint32_t s_spin;

/* The d-pad moves the cube, cross spins it faster. */
static void steer(uint16_t buttons) {
    if (buttons & PAD_LEFT) s_cube_x -= 10;
    if (buttons & PAD_RIGHT) s_cube_x += 10;
    if (buttons & PAD_UP) s_cube_y -= 10;
    if (buttons & PAD_DOWN) s_cube_y += 10;
    if (s_cube_x < -500) s_cube_x = -500;
    if (s_cube_x > 500) s_cube_x = 500;
    if (s_cube_y < -350) s_cube_y = -350;
    if (s_cube_y > 350) s_cube_y = 350;
    s_spin += (buttons & PAD_CROSS) ? 4 : 1;
}

static void draw_background(uint32_t t) {
    int32_t pulse = (demo_sin(t) + 4096) >> 7; /* 0..64 */
    const Point corners[4] = {{0, 0}, {DEMO_SCREEN_W, 0}, {0, DEMO_SCREEN_H}, {DEMO_SCREEN_W, DEMO_SCREEN_H}};
    const uint32_t colours[4] = {RGB(10, 10, 40 + pulse), RGB(40 + pulse, 10, 60), RGB(0, 40, 50),
                                 RGB(20, 20 + pulse, 30)};
    gfx_gouraud_quad(OT_FAR, corners, colours);
}

/* A floor of lines scrolling towards the viewer. */
static void draw_floor(uint32_t t) {
    for (int i = 0; i < 8; ++i) {
        int z = 8 + ((i * 16 + (int)(t & 15)) & 127);
        int y = CY + 2000 / (136 - z);
        Point a = {0, (int16_t)y}, b = {DEMO_SCREEN_W - 1, (int16_t)y};
        gfx_line(Z_FLOOR, a, RGB(0, 80, 120), b, RGB(120, 0, 160));
    }
}

/* Eight Gouraud petals turning round the centre. */
static void draw_flower(uint32_t t) {
    Point c = {CX, CY};
    int32_t radius = 100 + (demo_sin(t * 3) >> 8);
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t a0 = t + i * 32, a1 = a0 + 14;
        Point p0 = {(int16_t)(CX + ((demo_cos(a0) * radius) >> 12)), (int16_t)(CY + ((demo_sin(a0) * radius) >> 12))};
        Point p1 = {(int16_t)(CX + ((demo_cos(a1) * radius) >> 12)), (int16_t)(CY + ((demo_sin(a1) * radius) >> 12))};
        gfx_gouraud_tri(Z_FLOWER, c, RGB(255, 255, 255), p0, RGB(255, 40 + i * 25, 0), p1, RGB(0, 80, 255 - i * 20));
    }
}

/* Semi-transparent squares bouncing off the edges. */
static void draw_squares(uint32_t t) {
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t phase = t * (2 + i) + i * 50;
        int x = 4 + (((demo_sin(phase) + 4096) * (DEMO_SCREEN_W - 40)) >> 13);
        int y = 4 + (((demo_cos(phase * 2 / 3 + i * 7) + 4096) * (DEMO_SCREEN_H - 40)) >> 13);
        gfx_rect(Z_SQUARES, x, y, 28, 28, RGB(40 * i, 255 - 40 * i, 128), 1);
    }
}

static void draw_text(uint32_t t) {
    static const char title[] = "PSXTOVREL";
    int8_t wave[sizeof title];
    for (uint32_t i = 0; i < sizeof title; ++i) wave[i] = (int8_t)((demo_sin(t * 4 + i * 24) * 6) >> 12);
    text_draw_wave(Z_TEXT, (DEMO_SCREEN_W - 9 * 18) / 2, 14, title, 3, wave, RGB(255, 200, 90));
    text_draw(Z_TEXT, 40, 222, "GTE CUBE - SPU TUNE - PAD 1 MOVES IT", RGB(160, 220, 255));
    char line[24] = "FRAME ";
    text_number(line + 6, t);
    text_draw(Z_TEXT, 8, 4, line, RGB(128, 128, 128));
}

int main(void) {
    gfx_init();
    cube_init();
    tune_init();
    pad_init();
    text_init();
    for (;;) {
        uint32_t t = s_frame++;
        gfx_begin();
        draw_background(t);
        draw_floor(t);
        draw_flower(t);
        cube_draw(s_spin * 2, s_spin * 3, s_cube_x, s_cube_y);
        draw_squares(t);
        draw_text(t);
        gfx_end();
        tune_update();
        steer(pad_read());
        psx_guest_results[0] = s_frame;
        psx_guest_results[1] = (uint32_t)s_cube_x;
        psx_guest_results[2] = (uint32_t)s_cube_y;
    }
    return 0;
}
