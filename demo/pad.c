#include "pad.h"

#include "bios.h"

/* Filled by the kernel at every VBlank: status (0x00 with a pad), id, then
   the buttons, low active. */
static volatile uint8_t s_pad1[34], s_pad2[34];

void pad_init(void) {
    bios_init_pad((uint8_t *)s_pad1, sizeof s_pad1, (uint8_t *)s_pad2, sizeof s_pad2);
    bios_start_pad();
}

static uint16_t buttons_of(const volatile uint8_t *pad) {
    if (pad[0] != 0x00) return 0;
    return (uint16_t) ~(pad[2] | (pad[3] << 8));
}

uint16_t pad_read(void) { return buttons_of(s_pad1); }

uint16_t pad2_read(void) { return buttons_of(s_pad2); }

int pad2_connected(void) { return s_pad2[0] == 0x00; }
