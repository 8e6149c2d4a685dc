/* psxtovrel demo: a lit cube turning over a moving scene, drawn through
   ordering tables and paced by VBlank, with a tune on the SPU, the disc's XA
   music with the intro movie and its CD audio track later. A disc game
   for our BIOS: it reaches the machine's interrupts and pads through the
   BIOS's interface only and reads its textures, font, instrument and intro
   movie from its disc; a disc it cannot read gets its own error screen (and
   a line on the TTY). The intro movie plays through the MDEC before the
   scene. Runs until the machine is stopped.

   Results (psx_guest_results[]), rewritten every frame: [0] frames drawn,
   [1] and [2] the cube's x and y, [3] VBlank events taken, [4] channel 2
   completions taken through the interrupt chain, [5] tune steps played;
   [6] is 1 while the error screen shows; [7] the CD audio track's position
   reports taken, [8] the last of them (cd_audio.h), [9] 1 while it plays;
   [10] 1 while the XA music plays, [11] the frames it played (xa_music.h);
   [12] the intro movie's frames shown (intro_movie.h); [13] and [14] the
   second cube's x and y (pad 2 moves it). */
#include "psx_guest.h"

#include "backdrop.h"
#include "bios.h"
#include "cd_audio.h"
#include "cube.h"
#include "demo_math.h"
#include "disc_assets.h"
#include "dma.h"
#include "error_screen.h"
#include "gfx.h"
#include "hud.h"
#include "intro_movie.h"
#include "ot.h"
#include "pad.h"
#include "text.h"
#include "tune.h"
#include "xa_music.h"

#define CX (DEMO_SCREEN_W / 2)
#define CY (DEMO_SCREEN_H / 2)

/* Depths in the ordering table (0 nearest); the cube lands around 350, the
   backdrop and the writing over everything have their own. */
#define Z_SQUARES 40
#define Z_FLOWER 700
#define Z_SHADOW 990

#define ORBIT_RADIUS 560
#define ORBIT_RISE 140

/* The disc's CD audio track (its second track) starts this many frames into
   the scene, once the tune's first steps have played and the XA music ended
   (the drive does one thing at a time; music still playing at CD_TRACK_LATEST
   is stopped), and plays to its end. */
#define CD_TRACK 2
#define CD_TRACK_FRAME 30
#define CD_TRACK_LATEST 300

/* A cube a pad steers: where it is and how far it has turned. */
typedef struct {
    int32_t x, y;
    uint32_t spin;
} Steered;

static uint32_t s_frame;
static Steered s_cube;                    /* pad 1's, in the middle of the scene */
static Steered s_cube2 = {-350, 180, 64}; /* pad 2's, while a pad answers there */
static int s_track_started;

/* The d-pad moves the cube, cross spins it faster. */
static void steer(Steered *c, uint16_t buttons) {
    if (buttons & PAD_LEFT) c->x -= 10;
    if (buttons & PAD_RIGHT) c->x += 10;
    if (buttons & PAD_UP) c->y -= 10;
    if (buttons & PAD_DOWN) c->y += 10;
    if (c->x < -500) c->x = -500;
    if (c->x > 500) c->x = 500;
    if (c->y < -350) c->y = -350;
    if (c->y > 350) c->y = 350;
    c->spin += (buttons & PAD_CROSS) ? 4 : 1;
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

/* A soft dark blot on the floor under the cube, subtracted from what is
   there: two rings of faint triangles overlapping towards the middle. It
   shrinks and fades the higher the cube flies. */
static void draw_shadow(void) {
    Point c = {(int16_t)(CX + s_cube.x * 280 / CUBE_DISTANCE), 204};
    uint32_t shade = (uint32_t)(44 + s_cube.y / 10);
    for (int ring = 0; ring < 2; ++ring) {
        int rx = (70 + s_cube.y / 12) * (4 - ring) / 4, ry = (10 + s_cube.y / 70) * (4 - ring) / 4;
        for (uint32_t a = 0; a < 256; a += 16) {
            Point p0 = {(int16_t)(c.x + ((demo_cos(a) * rx) >> 12)), (int16_t)(c.y + ((demo_sin(a) * ry) >> 12))};
            Point p1 = {(int16_t)(c.x + ((demo_cos(a + 16) * rx) >> 12)),
                        (int16_t)(c.y + ((demo_sin(a + 16) * ry) >> 12))};
            gfx_flat_tri(Z_SHADOW, c, p0, p1, RGB(shade, shade, shade / 2) | GFX_SEMI);
        }
    }
    gfx_blend(Z_SHADOW, GFX_BLEND_SUB);
}

/* The CD audio track once its time has come (CD_TRACK_FRAME). */
static void start_track(uint32_t t) {
    if (s_track_started || t < CD_TRACK_FRAME || (xa_music_playing() && t < CD_TRACK_LATEST)) return;
    s_track_started = 1;
    xa_music_stop();
    if (cd_audio_play(CD_TRACK)) bios_printf("PSXTOVREL DEMO: the CD audio track does not play\n");
}

/* The big cube, and three small ones circling it: they pass behind and in
   front of it, sorted by the ordering table alone. With a second pad, its
   player's cube, smaller and turning the other way. */
static void draw_cubes(uint32_t t) {
    cube_draw(s_cube.spin * 2, s_cube.spin * 3, s_cube.x, s_cube.y, CUBE_DISTANCE, 4096);
    if (pad2_connected())
        cube_draw(s_cube2.spin * 3, 256 - (s_cube2.spin * 2 & 255), s_cube2.x, s_cube2.y, CUBE_DISTANCE, 2600);
    for (uint32_t k = 0; k < 3; ++k) {
        uint32_t a = t * 2 + k * 85;
        int32_t x = s_cube.x + ((demo_cos(a) * ORBIT_RADIUS) >> 12);
        int32_t y = s_cube.y + ((demo_sin(a * 2 + k * 40) * ORBIT_RISE) >> 12);
        int32_t z = CUBE_DISTANCE + ((demo_sin(a) * ORBIT_RADIUS) >> 12);
        cube_draw(t * 5 + k * 30, t * 4, x, y, z, 1100);
    }
}

int main(void) {
    bios_printf("PSXTOVREL DEMO starting\n");
    gfx_init();
    DiscAssets assets;
    const char *failed, *reason;
    if (!disc_assets_load(&assets, &failed, &reason)) {
        bios_printf("PSXTOVREL DEMO: cannot read %s from the disc: %s\n", failed, reason);
        error_screen_show();
    }
    cube_init(assets.cube_texels);
    tune_init(assets.instrument);
    pad_init();
    text_init(assets.font);
    backdrop_init();
    if (xa_music_start()) bios_printf("PSXTOVREL DEMO: the XA music does not play\n");
    intro_movie_play(assets.movie, assets.movie_bytes, xa_music_poll);
    for (;;) {
        uint32_t t = s_frame++;
        gfx_begin();
        backdrop_draw(t);
        draw_shadow();
        draw_flower(t);
        draw_cubes(t);
        draw_squares(t);
        hud_draw(t);
        gfx_end();
        steer(&s_cube, pad_read());
        steer(&s_cube2, pad2_read());
        xa_music_poll();
        start_track(t);
        cd_audio_poll();
        psx_guest_results[0] = s_frame;
        psx_guest_results[1] = (uint32_t)s_cube.x;
        psx_guest_results[2] = (uint32_t)s_cube.y;
        psx_guest_results[3] = gfx_vblanks();
        psx_guest_results[4] = dma_gpu_transfers_done();
        psx_guest_results[5] = tune_steps_played();
        psx_guest_results[7] = cd_audio_reports();
        psx_guest_results[8] = cd_audio_position();
        psx_guest_results[9] = (uint32_t)cd_audio_playing();
        psx_guest_results[10] = (uint32_t)xa_music_playing();
        psx_guest_results[11] = xa_music_frames();
        psx_guest_results[13] = (uint32_t)s_cube2.x;
        psx_guest_results[14] = (uint32_t)s_cube2.y;
    }
    return 0;
}
