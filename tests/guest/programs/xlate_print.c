/* A program with Japanese text for the run-time translator: it prints
   Shift-JIS strings through a routine it puts in the A0 table (so each print
   is a kernel call with the string in a0), keeps a label, a message and a
   separator at fixed RAM addresses, and uploads a small glyph sheet to VRAM.
   Results: [0] main's stack pointer, [1] prints made, then per print from
   [4 + 20 * n]: the pointer received and its first 64 bytes. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define GP0 PSX_KERNEL_WORD(0x1F801810)
#define PRINT_FUNCTION 0x3F
#define LABEL_AT 0x80180000u
#define MESSAGE_AT 0x80180020u
#define SEPARATOR_AT 0x80180040u
#define PRINT_SLOTS 8

static const char hello[] = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";            /* konnichiwa */
static const char unknown[] = "\x83\x41\x83\x43\x83\x45";                          /* a-i-u in katakana */
static const char menu[] = "\x83\x81\x83\x6a\x83\x85\x81\x5b\x81\x40";             /* menyuu, padded */
static const char farewell[] = "\x82\xb3\x82\xe6\x82\xa4\x82\xc8\x82\xe7\xff\xff"; /* sayounara */

static void print(const char *s) {
    const uint32_t n = psx_guest_results[1]++;
    if (n >= PRINT_SLOTS) return;
    volatile uint32_t *slot = &psx_guest_results[4 + 20 * n];
    slot[0] = (uint32_t)s;
    volatile uint8_t *copy = (volatile uint8_t *)&slot[1];
    for (int i = 0; i < 64; ++i) copy[i] = (uint8_t)s[i];
}

static inline __attribute__((always_inline)) void print_through_kernel(const char *s) {
    psx_bios_call(0xA0, PRINT_FUNCTION, (uint32_t)s, 0, 0);
}

static void place(uint32_t address, const char *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ((volatile uint8_t *)address)[i] = (uint8_t)bytes[i];
}

/* 16 x 16 pixels at (512, 0): pixel (x, y) is 0x4000 + 16 y + x. */
static void upload_glyph_sheet(void) {
    GP0 = 0xA0000000u;
    GP0 = 512u;
    GP0 = (16u << 16) | 16u;
    for (uint32_t i = 0; i < 256; i += 2) GP0 = (0x4000u + i) | ((0x4000u + i + 1) << 16);
}

int main(void) {
    uint32_t sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    psx_guest_results[0] = sp;
    PSX_KERNEL_WORD(PSX_KERNEL_A0_TABLE + 4 * PRINT_FUNCTION) = (uint32_t)print;

    place(LABEL_AT, menu, sizeof menu - 1);
    place(MESSAGE_AT, farewell, sizeof farewell - 1);
    place(SEPARATOR_AT, "\x40\x81", 2);
    upload_glyph_sheet();

    print_through_kernel(hello);
    for (int i = 0; i < 3; ++i) print_through_kernel(unknown);
    /* Enough kernel calls for the in-place passes to run twice. */
    for (int i = 0; i < 1100; ++i) psx_bios_call(0xA0, 0x70, 0, 0, 0);
    print_through_kernel(hello);
    return 0;
}
