/* Pads 1 and 2 as the kernel reads them at every VBlank (InitPAD/StartPAD). */
#pragma once
#include <stdint.h>

/* Buttons held, one bit each, 1 = pressed. */
#define PAD_SELECT 0x0001u
#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

void pad_init(void);
/* The buttons of pad 1 now; 0 when no pad answers. */
uint16_t pad_read(void);
/* The same for pad 2, and whether a pad answers there. */
uint16_t pad2_read(void);
int pad2_connected(void);
