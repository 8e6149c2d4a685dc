#include "gfx.h"

#include "bios.h"
#include "dma.h"
#include "ot.h"

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)

#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define IRQ_VBLANK 0x001u
#define IRQ_DMA 0x008u

#define GPUSTAT_READY_FOR_COMMAND 0x04000000u

/* Two 320x240 buffers, one above the other in VRAM. The list being built
   draws into s_draw_y; the one sent before it into s_sent_y. */
#define SECOND_BUFFER_Y GFX_BUFFER_Y(1)
static int s_draw_y = SECOND_BUFFER_Y;
static int s_sent_y;
static uint32_t s_frames_sent;
/* VBlanks counted by the interrupt callback, and the count at the last flip. */
static volatile uint32_t s_vblanks;
static uint32_t s_vblanks_at_flip;

/* The kernel's VBlank event, delivered from its interrupt handler. */
static void on_vblank(void) { ++s_vblanks; }

uint32_t gfx_vblanks(void) { return s_vblanks; }

void gfx_show(int y) { GP1 = 0x05000000u | ((uint32_t)y << 10); }

uint32_t gfx_xy(int x, int y) { return ((uint32_t)(y & 0xFFFF) << 16) | (uint32_t)(x & 0xFFFF); }
static uint32_t pt(Point p) { return gfx_xy(p.x, p.y); }

/* Direct GP0 writes only while no list is being walked. */
static void gp0_wait(void) {
    dma_gpu_sync();
    while (!(GP1 & GPUSTAT_READY_FOR_COMMAND)) {}
}

static void clear_buffer(int y) {
    gp0_wait();
    GP0 = 0x02000000u;
    GP0 = gfx_xy(0, y);
    GP0 = gfx_xy(DEMO_SCREEN_W, DEMO_SCREEN_H);
}

void gfx_upload(int x, int y, int w, int h, const uint32_t *pixels) {
    gp0_wait();
    GP0 = 0x01000000u; /* flush the texture cache */
    GP0 = 0xA0000000u;
    GP0 = gfx_xy(x, y);
    GP0 = gfx_xy(w, h);
    dma_send_block(pixels, (uint32_t)(w * h + 1) / 2);
}

void gfx_init(void) {
    GP1 = 0x00000000u; /* reset */
    dma_setup();
    bios_enable_event(bios_open_event(BIOS_EVENT_VBLANK, BIOS_EVENT_SPEC_INTERRUPT, BIOS_EVENT_MODE_CALL, on_vblank));
    I_STAT = ~(IRQ_VBLANK | IRQ_DMA); /* nothing stale */
    I_MASK |= IRQ_VBLANK | IRQ_DMA;
    bios_exit_critical_section();
    GP1 = 0x08000001u; /* 320x240, NTSC, 15-bit */
    GP1 = 0x06000000u | 0x260u | ((0x260u + 320u * 8u) << 12);
    GP1 = 0x07000000u | 16u | (256u << 10);
    gfx_show(0); /* the first buffer (cleared) */
    clear_buffer(0);
    clear_buffer(SECOND_BUFFER_Y);
    GP1 = 0x03000000u; /* display on */
    s_vblanks_at_flip = s_vblanks;
}

/* The list starts by pointing the GPU at the buffer this frame draws into. */
void gfx_begin(void) {
    ot_begin();
    uint32_t *env = ot_head(4);
    env[0] = GFX_DRAW_MODE;
    env[1] = 0xE3000000u | ((uint32_t)s_draw_y << 10); /* area top-left */
    env[2] = 0xE4000000u | ((uint32_t)(s_draw_y + DEMO_SCREEN_H - 1) << 10) | (DEMO_SCREEN_W - 1);
    env[3] = 0xE5000000u | ((uint32_t)s_draw_y << 11); /* offset */
}

/* The previous frame's list is drawn by now (the walk takes a fraction of a
   frame): show it at the first VBlank since the last flip (at once when one
   passed while this frame was built), then start the GPU on this one. */
void gfx_end(void) {
    dma_gpu_sync();
    while (s_vblanks == s_vblanks_at_flip) {}
    s_vblanks_at_flip = s_vblanks;
    if (s_frames_sent) gfx_show(s_sent_y);
    ot_draw();
    ++s_frames_sent;
    s_sent_y = s_draw_y;
    s_draw_y = s_draw_y ? 0 : SECOND_BUFFER_Y;
}

void gfx_flat_tri(uint32_t z, Point a, Point b, Point c, uint32_t colour) {
    uint32_t *p = ot_add(z, 4);
    p[0] = 0x20000000u | colour; /* GFX_SEMI passes through */
    p[1] = pt(a);
    p[2] = pt(b);
    p[3] = pt(c);
}

void gfx_gouraud_tri(uint32_t z, Point a, uint32_t ca, Point b, uint32_t cb, Point c, uint32_t cc) {
    uint32_t *p = ot_add(z, 6);
    p[0] = 0x30000000u | ca;
    p[1] = pt(a);
    p[2] = cb;
    p[3] = pt(b);
    p[4] = cc;
    p[5] = pt(c);
}

void gfx_gouraud_quad(uint32_t z, const Point v[4], const uint32_t colour[4]) {
    uint32_t *p = ot_add(z, 8);
    for (int i = 0; i < 4; ++i) {
        p[2 * i] = colour[i];
        p[2 * i + 1] = pt(v[i]);
    }
    p[0] |= 0x38000000u; /* GFX_SEMI in colour[0] passes through */
}

void gfx_textured_quad_xy(uint32_t z, const uint32_t xy[4], const uint32_t colour[4], const uint16_t uv[4],
                          uint16_t tpage, uint16_t clut) {
    uint32_t *p = ot_add(z, 12);
    for (int i = 0; i < 4; ++i) {
        p[3 * i] = colour[i] & 0xFFFFFFu;
        p[3 * i + 1] = xy[i];
        p[3 * i + 2] = uv[i];
    }
    p[0] |= 0x3C000000u;
    p[2] |= (uint32_t)clut << 16;
    p[5] |= (uint32_t)tpage << 16;
}

void gfx_rect(uint32_t z, int x, int y, int w, int h, uint32_t colour, int semi_transparent) {
    uint32_t *p = ot_add(z, 3);
    p[0] = (semi_transparent ? 0x62000000u : 0x60000000u) | colour;
    p[1] = gfx_xy(x, y);
    p[2] = gfx_xy(w, h);
}

void gfx_dot(uint32_t z, int x, int y, uint32_t colour) {
    uint32_t *p = ot_add(z, 2);
    p[0] = 0x68000000u | colour;
    p[1] = gfx_xy(x, y);
}

void gfx_blend(uint32_t z, uint32_t mode) {
    uint32_t *p = ot_add(z, 1);
    p[0] = GFX_DRAW_MODE | ((mode & 3u) << 5);
}

void gfx_line(uint32_t z, Point a, uint32_t ca, Point b, uint32_t cb) {
    uint32_t *p = ot_add(z, 4);
    p[0] = 0x50000000u | ca;
    p[1] = pt(a);
    p[2] = cb;
    p[3] = pt(b);
}
