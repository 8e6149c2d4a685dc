/* make_demo_bezel OUT_PNG: the artwork the demo's bezel package ships
   (demo/mods/psx.enhancement.bezel): a 16:9 picture whose middle 4:3 the
   game's picture covers, with side panels in the colours of the demo's
   raster bars on a dark sky. A host program run by the build; exit code 1
   with a line on stderr when the file cannot be written. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <stb_image_write.h>

enum { W = 640, H = 360, PICTURE_LEFT = (W - H * 4 / 3) / 2 };

static uint8_t channel(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

/* Pixel (x, y): the sky darkening downwards, three diagonal bars on each
   panel, a bright edge where the picture begins. */
static void pixel(int x, int y, uint8_t *rgba) {
    static const int bars[3][3] = {{200, 40, 60}, {40, 180, 80}, {60, 80, 220}};
    int r = 10 + y / 24, g = 10 + y / 40, b = 40 + y / 6;
    const int panel_x = x < PICTURE_LEFT ? x : W - 1 - x;
    if (panel_x < PICTURE_LEFT) {
        const int band = ((panel_x + y) / 24) % 6;
        if (band < 3) {
            r = (r + bars[band][0]) / 2;
            g = (g + bars[band][1]) / 2;
            b = (b + bars[band][2]) / 2;
        }
        if (panel_x >= PICTURE_LEFT - 3) r = g = b = 230;
    }
    rgba[0] = channel(r);
    rgba[1] = channel(g);
    rgba[2] = channel(b);
    rgba[3] = 255;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_bezel OUT_PNG\n");
        return 2;
    }
    static uint8_t image[W * H * 4];
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) pixel(x, y, image + (y * W + x) * 4);
    if (!stbi_write_png(argv[1], W, H, 4, image, W * 4)) {
        fprintf(stderr, "make_demo_bezel: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
