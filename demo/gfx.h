/* The demo's view of the GPU: display set-up, double buffering and the
   drawing primitives it uses, linked into the frame's ordering table at a
   depth (0 nearest). */
#pragma once
#include <stdint.h>

#define DEMO_SCREEN_W 320
#define DEMO_SCREEN_H 240
/* The top line in VRAM of display buffer 0 or 1, drawn into and shown in turn. */
#define GFX_BUFFER_Y(i) ((i)*256)

/* 0x00BBGGRR, the order GP0 takes colours in. */
#define RGB(r, g, b) ((uint32_t)(r) | ((uint32_t)(g) << 8) | ((uint32_t)(b) << 16))

/* Draw mode (GP0 E1h) the demo keeps: dither on, drawing into the shown
   buffer allowed; texture page and blend mode go in the low bits. */
#define GFX_DRAW_MODE 0xE1000600u

/* Or'ed into a polygon's first colour: blend it with what is below, in the
   mode of the last gfx_blend (or texture page) drawn before it. */
#define GFX_SEMI 0x02000000u
/* Blend modes: half each, add, subtract, add a quarter. */
#define GFX_BLEND_HALF 0u
#define GFX_BLEND_ADD 1u
#define GFX_BLEND_SUB 2u
#define GFX_BLEND_QUARTER 3u

typedef struct {
    int16_t x, y;
} Point;

/* Sets up the display and DMA, takes VBlank as the kernel's event and DMA
   through its interrupt handler chain, and turns interrupts on. */
void gfx_init(void);
/* VBlank interrupts taken so far. */
uint32_t gfx_vblanks(void);
/* Shows the display buffer whose top line is y (GFX_BUFFER_Y) at once. */
void gfx_show(int y);
/* Starts a frame's ordering table. */
void gfx_begin(void);
/* Waits for the previous frame to be drawn and for VBlank, shows it and
   starts the GPU on this frame's list (through DMA). */
void gfx_end(void);
/* Copies a w x h rectangle of 16-bit pixels (two a word, row by row) from RAM
   to VRAM at (x, y) through DMA; waits until the GPU has taken it. */
void gfx_upload(int x, int y, int w, int h, const uint32_t *pixels);

uint32_t gfx_xy(int x, int y);
void gfx_flat_tri(uint32_t z, Point a, Point b, Point c, uint32_t colour);
void gfx_gouraud_tri(uint32_t z, Point a, uint32_t ca, Point b, uint32_t cb, Point c, uint32_t cc);
void gfx_gouraud_quad(uint32_t z, const Point p[4], const uint32_t colour[4]);
/* Gouraud-shaded textured quad from packed screen points; uv[i] is v << 8 | u
   inside texture page `tpage` (colour table `clut` for 4- and 8-bit texels).
   Colours modulate the texels, 0x80 each leaving them as they are. */
void gfx_textured_quad_xy(uint32_t z, const uint32_t xy[4], const uint32_t colour[4], const uint16_t uv[4],
                          uint16_t tpage, uint16_t clut);
void gfx_rect(uint32_t z, int x, int y, int w, int h, uint32_t colour, int semi_transparent);
void gfx_dot(uint32_t z, int x, int y, uint32_t colour);
/* Sets the blend mode for what follows at depth z: link it after the
   primitives it is for (later links at one depth are drawn first). */
void gfx_blend(uint32_t z, uint32_t mode);
void gfx_line(uint32_t z, Point a, uint32_t ca, Point b, uint32_t cb);
