#include "intro_movie.h"

#include "psx_guest.h"

#include "assets/movie_format.h"
#include "bios.h"
#include "gfx.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define MDEC_DATA REG(0x1F801820) /* commands and their parameters */
#define MDEC_CONTROL REG(0x1F801824)
#define D0_MADR REG(0x1F801080)
#define D0_BCR REG(0x1F801084)
#define D0_CHCR REG(0x1F801088)
#define D1_MADR REG(0x1F801090)
#define D1_BCR REG(0x1F801094)
#define D1_CHCR REG(0x1F801098)
#define DPCR REG(0x1F8010F0)

#define MDEC_RESET 0x80000000u
#define MDEC_DMA_IN_OUT 0x60000000u
#define MDEC_DECODE_15BIT 0x38000000u /* colour, 15-bit pixels, unsigned; the parameter words below */
#define MDEC_SET_QUANT_BOTH 0x40000001u
#define MDEC_SET_IDCT 0x60000000u

#define CHCR_TO_RAM_BLOCKS 0x01000200u
#define CHCR_FROM_RAM_BLOCKS 0x01000201u
#define CHCR_BUSY 0x01000000u
#define DPCR_ENABLE(ch) (8u << ((ch)*4))

/* A frame's output takes well under a frame; far longer means the MDEC stopped. */
#define WAIT_POLLS 0x00400000u

#define W DEMO_MOVIE_W
#define H DEMO_MOVIE_H
#define LEFT ((DEMO_SCREEN_W - W) / 2)
#define TOP ((DEMO_SCREEN_H - H) / 2)
#define PIXEL_WORDS (W * H / 2)
#define COLUMN_WORDS (16 * H / 2)

static uint32_t s_pixels[PIXEL_WORDS];

static uint32_t physical(const void *p) { return (uint32_t)p & 0x00FFFFFFu; }

static uint32_t le16(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

/* The payload is this build's movie and every frame lies inside it in whole
   DMA steps, one after the other. */
static int movie_fits(const uint8_t *movie, uint32_t bytes) {
    if (bytes < DEMO_MOVIE_HEADER_BYTES || le16(movie) != DEMO_MOVIE_FRAMES || le16(movie + 2) != W ||
        le16(movie + 4) != H || le16(movie + 6) != DEMO_MOVIE_VBLANKS_PER_FRAME)
        return 0;
    uint32_t at = DEMO_MOVIE_HEADER_BYTES;
    for (uint32_t i = 0; i <= DEMO_MOVIE_FRAMES; ++i) {
        const uint32_t next = le32(movie + 8 + 4 * i);
        if (next < at || next > bytes || (next - at) % (4 * DEMO_MOVIE_DMA_STEP_WORDS) || (i && next == at)) return 0;
        at = next;
    }
    return 1;
}

static void send_bytes(const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; i += 4) MDEC_DATA = le32(bytes + i);
}

/* Resets the MDEC, lets it ask for DMA both ways and gives it the movie's tables. */
static void mdec_setup(void) {
    DPCR |= DPCR_ENABLE(0) | DPCR_ENABLE(1);
    MDEC_CONTROL = MDEC_RESET;
    MDEC_CONTROL = MDEC_DMA_IN_OUT;
    MDEC_DATA = MDEC_SET_QUANT_BOTH;
    send_bytes(demo_movie_quant, 64); /* luma */
    send_bytes(demo_movie_quant, 64); /* chroma */
    MDEC_DATA = MDEC_SET_IDCT;
    for (int i = 0; i < 64; i += 2)
        MDEC_DATA = (uint16_t)demo_movie_idct[i] | (uint32_t)(uint16_t)demo_movie_idct[i + 1] << 16;
}

/* Decodes one frame's codes into s_pixels: channel 1 waits for the pixels
   while channel 0 feeds the codes. 0 when the pixels do not come. */
static int decode(const uint8_t *codes, uint32_t bytes) {
    const uint32_t words = bytes / 4, step = DEMO_MOVIE_DMA_STEP_WORDS;
    D1_MADR = physical(s_pixels);
    D1_BCR = (PIXEL_WORDS / step) << 16 | step;
    D1_CHCR = CHCR_TO_RAM_BLOCKS;
    MDEC_DATA = MDEC_DECODE_15BIT | words;
    D0_MADR = physical(codes);
    D0_BCR = (words / step) << 16 | step;
    D0_CHCR = CHCR_FROM_RAM_BLOCKS;
    for (uint32_t n = 0; n < WAIT_POLLS; ++n)
        if (!(D1_CHCR & CHCR_BUSY)) return 1;
    return 0;
}

/* Waits until VBlank `due`, calling each_vblank once for every VBlank since
   the one *seen last. */
static void wait_for(uint32_t due, uint32_t *seen, void (*each_vblank)(void)) {
    for (;;) {
        const uint32_t now = gfx_vblanks();
        for (; *seen < now; ++*seen)
            if (each_vblank) each_vblank();
        if (now >= due) return;
    }
}

void intro_movie_play(const uint8_t *movie, uint32_t bytes, void (*each_vblank)(void)) {
    if (!movie_fits(movie, bytes)) {
        bios_printf("PSXTOVREL DEMO: the intro movie is not one this demo plays\n");
        return;
    }
    mdec_setup();
    uint32_t seen = gfx_vblanks(), due = seen + 1;
    for (uint32_t i = 0; i < DEMO_MOVIE_FRAMES; ++i) {
        const uint32_t start = le32(movie + 8 + 4 * i), end = le32(movie + 12 + 4 * i);
        if (!decode(movie + start, end - start)) {
            bios_printf("PSXTOVREL DEMO: the MDEC stopped in the intro movie\n");
            return;
        }
        /* The last frame lands in the first buffer, which the scene's first
           frame does not draw into. */
        const int y = GFX_BUFFER_Y((DEMO_MOVIE_FRAMES - 1 - i) & 1);
        /* Macroblocks came column by column: each column is a 16-wide picture. */
        for (uint32_t c = 0; c < W / 16; ++c) gfx_upload(LEFT + 16 * c, y + TOP, 16, H, s_pixels + c * COLUMN_WORDS);
        wait_for(due, &seen, each_vblank);
        gfx_show(y);
        psx_guest_results[12] = i + 1;
        due += DEMO_MOVIE_VBLANKS_PER_FRAME;
    }
    wait_for(due, &seen, each_vblank);
}
