/* Talks to the memory card in slot 1 and the pad on SIO0 the way a game's
   card and pad code does, each acknowledge interrupt taken through the RAM
   kernel: reads sector 0 (the header frame of a formatted card), writes a
   pattern to sector CARD_SECTOR, reads it back, then polls the pad once per
   VBlank until the run is stopped. A debugger session watches the card
   transactions and the port's bytes.

   Results: [0] 1 once the card work is done, or the step that failed (0x11
   the header read, 0x12 the write, 0x13 the read back); [1] the header's
   first two bytes ('M' | 'C' << 8); [2] the write's end byte (0x47 when the
   card took it); [3] 1 when the sector read back holds the pattern and its
   checksum; [4] the pad polls made and [5] the last button word; [6] the
   address of the buffer the card's answers land in; [7] CARD_SECTOR. */
#include "sio0.h"

#define CARD_SECTOR 0x0141u
#define SECTOR_BYTES 128
#define READ_BYTES (10 + SECTOR_BYTES + 2) /* command, sector, data, checksum, end */
#define WRITE_BYTES (6 + SECTOR_BYTES + 4)

static uint8_t s_out[READ_BYTES];
static volatile uint8_t s_frame[READ_BYTES]; /* the card's answers, the sector's bytes from [10] */

static uint8_t pattern(int i) { return (uint8_t)(0x21 + i * 7); }

static uint8_t checksum(uint32_t sector, const uint8_t *data) {
    uint8_t x = (uint8_t)(sector >> 8) ^ (uint8_t)sector;
    for (int i = 0; i < SECTOR_BYTES; i++) x ^= data[i];
    return x;
}

/* A command's first bytes in s_out: the card's address, the command, two
   bytes for the card's id, the sector; zeros after them. */
static void begin_command(uint8_t command, uint32_t sector) {
    memset(s_out, 0, sizeof s_out);
    s_out[0] = 0x81;
    s_out[1] = command;
    s_out[4] = (uint8_t)(sector >> 8);
    s_out[5] = (uint8_t)sector;
}

/* The card's answers to a read of `sector` land in s_frame; 0 or -1. */
static int read_sector(uint32_t sector) {
    begin_command('R', sector);
    return sio0_transfer(s_out, s_frame, READ_BYTES);
}

/* Writes the pattern to `sector`; the card's end byte, or -1. */
static int write_sector(uint32_t sector) {
    begin_command('W', sector);
    for (int i = 0; i < SECTOR_BYTES; i++) s_out[6 + i] = pattern(i);
    s_out[6 + SECTOR_BYTES] = checksum(sector, s_out + 6);
    if (sio0_transfer(s_out, s_frame, WRITE_BYTES) != 0) return -1;
    return s_frame[WRITE_BYTES - 1];
}

static int read_back_matches(void) {
    uint8_t data[SECTOR_BYTES];
    for (int i = 0; i < SECTOR_BYTES; i++) {
        data[i] = s_frame[10 + i];
        if (data[i] != pattern(i)) return 0;
    }
    return s_frame[10 + SECTOR_BYTES] == checksum(CARD_SECTOR, data) && s_frame[READ_BYTES - 1] == 0x47;
}

static uint32_t card_work(void) {
    if (read_sector(0) != 0) return 0x11;
    psx_guest_results[1] = (uint32_t)(s_frame[10] | s_frame[11] << 8);
    const int end = write_sector(CARD_SECTOR);
    if (end < 0) return 0x12;
    psx_guest_results[2] = (uint32_t)end;
    if (read_sector(CARD_SECTOR) != 0) return 0x13;
    psx_guest_results[3] = (uint32_t)read_back_matches();
    return 1;
}

int main(void) {
    sio0_start();
    psx_guest_results[6] = (uint32_t)s_frame;
    psx_guest_results[7] = CARD_SECTOR;
    wait_vblank();
    psx_guest_results[0] = card_work();
    static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    uint8_t answer[5];
    for (;;) {
        wait_vblank();
        if (sio0_transfer(poll, answer, 5) != 0) continue;
        psx_guest_results[5] = (uint32_t)(answer[3] | answer[4] << 8);
        psx_guest_results[4]++;
    }
}
