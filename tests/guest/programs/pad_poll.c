/* Polls pad 1 over SIO0 once per VBlank for six frames, waiting for the pad's
   acknowledge interrupt (taken through the RAM kernel) after every byte but
   the last.

   Results, four words per frame: [4f] the ID byte, [4f+1] the byte after it
   (0x5A), [4f+2] the button word as sent (0 = pressed), [4f+3] acknowledge
   interrupts during the exchange. main returns 0, or 1 when a byte or an
   acknowledge never came. */
#include "sio0.h"

#define FRAMES 6

int main(void) {
    sio0_start();

    static const uint8_t request[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    for (uint32_t f = 0; f < FRAMES; f++) {
        wait_vblank();
        const uint32_t acks = s_acks;
        uint8_t answer[5];
        if (sio0_transfer(request, answer, 5) != 0) return 1;
        psx_guest_results[4 * f] = (uint32_t)answer[1];
        psx_guest_results[4 * f + 1] = (uint32_t)answer[2];
        psx_guest_results[4 * f + 2] = (uint32_t)(answer[3] | answer[4] << 8);
        psx_guest_results[4 * f + 3] = s_acks - acks;
    }
    return 0;
}
