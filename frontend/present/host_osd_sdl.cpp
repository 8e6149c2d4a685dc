// The OSD on the SDL renderer path: one streaming ARGB texture per element,
// remade when the image size or the renderer changes.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

#include "frontend/present/host_osd_internal.h"

namespace {

// The size and renderer are kept beside the texture because they decide whether it can be reused.
struct OsdTexture {
    SDL_Texture *tex;
    int w, h;
    SDL_Renderer *owner;
};

OsdTexture s_text_tex, s_vol_tex, s_rewind_tex, s_menu_tex;
SDL_Renderer *s_renderer;

void output_size(SDL_Renderer *r, int *w, int *h) {
    int lw = 0, lh = 0;
    // SDL scales draw coordinates from the logical size when one is set, so the layout has to use
    // that size rather than the output's pixels.
    SDL_RenderGetLogicalSize(r, &lw, &lh);
    if (lw > 0 && lh > 0) {
        *w = lw;
        *h = lh;
    } else if (SDL_GetRendererOutputSize(r, w, h) != 0) {
        *w = *h = 0;
    }
    // Layout needs a positive size even when SDL reports none.
    if (*w <= 0) *w = 640;
    if (*h <= 0) *h = 480;
}

// Draws `px` at (x, y); a width or height of 0 means the image's own size.
void blit(SDL_Renderer *r, OsdTexture &t, const uint32_t *px, int w, int h, SDL_Rect dst) {
    if (!px || w <= 0 || h <= 0) return;
    if (t.tex && (t.w != w || t.h != h || t.owner != r)) {
        SDL_DestroyTexture(t.tex);
        t.tex = nullptr;
    }
    if (!t.tex) {
        t.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!t.tex) return;
        SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_BLEND);
        t.w = w;
        t.h = h;
        t.owner = r;
    }
    void *dst_px = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(t.tex, nullptr, &dst_px, &pitch) != 0) return;
    // The locked texture's pitch may exceed w * 4, so rows are copied one at a time.
    for (int y = 0; y < h; y++)
        std::memcpy(static_cast<uint8_t *>(dst_px) + size_t(y) * pitch, px + size_t(y) * w, size_t(w) * 4);
    SDL_UnlockTexture(t.tex);
    if (dst.w == 0) dst.w = w;
    if (dst.h == 0) dst.h = h;
    SDL_RenderCopy(r, t.tex, nullptr, &dst);
}

void draw_panels(SDL_Renderer *r) {
    const OsdPanels &p = host_osd_panels();
    int W, H;
    output_size(r, &W, &H);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (p.rewind_image && p.rewind_image(&px, &w, &h)) {
        // The height is scaled from a 480-line layout: 100 rows on a 960-line output become 960 *
        // 100 / 480 = 200. Where that would give fewer than 8 rows, the image's own height is
        // used.
        int ph = H * h >= 3840 ? H * h / 480 : h;
        float slide = p.rewind_slide ? p.rewind_slide() : 1.0f;
        // A slide of 1 shows the whole panel at the bottom edge and 0 puts it just below: with ph
        // = 200, H = 960 and a slide of 0.5 the top is at 860.
        int top = H - int(std::lround(ph * slide));
        blit(r, s_rewind_tex, px, w, h, SDL_Rect{0, top, W, ph});
    }
    if (p.savestate_menu_image && p.savestate_menu_image(&px, &w, &h))
        blit(r, s_menu_tex, px, w, h, SDL_Rect{0, 0, W, H});
}

}  // namespace

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    s_renderer = renderer;
    int W, H;
    output_size(renderer, &W, &H);
    OsdPlacement pl = host_osd_placement(H);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h))
        blit(renderer, s_text_tex, px, w, h, SDL_Rect{pl.margin, pl.margin, w * pl.scale, h * pl.scale});
    if (host_osd_volume_image(&px, &w, &h)) {
        int bw = w * pl.scale, bh = h * pl.scale;
        // On a 1280 x 960 output the bar is 64 x 480 at scale 2, placed at x = 1200, y = 240. An
        // output too small for it falls back to the margin.
        int x = W - bw - pl.margin > pl.margin ? W - bw - pl.margin : pl.margin;
        int y = H >= bh ? (H - bh) / 2 : pl.margin;
        blit(renderer, s_vol_tex, px, w, h, SDL_Rect{x, y, bw, bh});
    }
    // Comes after host_osd_image, which may expire a toast: this frame is then already drawn
    // without it, so no extra present is owed.
    host_osd_settle_clear();
    // Drawn last, so the panels cover the toast, status and bar.
    draw_panels(renderer);
}
