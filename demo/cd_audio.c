#include "cd_audio.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800) /* index (write), status (read) */
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)
#define CD_STATUS_RESPONSE 0x20u

#define SPU16(offset) (*(volatile uint16_t *)(0x1F801C00u + (offset)))
#define SPU_CNT 0x1AA
#define SPU_CD_VOL_L 0x1B0
#define SPU_CD_VOL_R 0x1B2
#define SPUCNT_CD_AUDIO 0x0001u

#define CMD_PLAY 0x03
#define CMD_DEMUTE 0x0C
#define CMD_SETMODE 0x0E
#define MODE_REPORT 0x04 /* position reports while playing, single speed */

#define INT_DATA_READY 1 /* a position report while playing */
#define INT_COMPLETE 2
#define INT_ACK 3
#define INT_DATA_END 4
#define WAIT_POLLS 0x00100000u

static uint32_t s_reports, s_position;
static int s_playing;

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

static int pending_irq(void) {
    CD_INDEX = 1;
    return CD_REG3 & 7;
}

/* Reads the answer's bytes into out[0..7] (missing bytes 0) and clears it. */
static void take_answer(uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    CD_INDEX = 0;
    for (int n = 0; (CD_INDEX & CD_STATUS_RESPONSE) && n < 16; ++n) {
        const uint8_t b = CD_REG1;
        if (n < 8) out[n] = b;
    }
    CD_INDEX = 1;
    CD_REG3 = 0x5F;
    CD_INDEX = 0;
}

/* Sends a command and waits for its first answer; a completion left over
   from an earlier command is taken and passed over. */
static int command(uint8_t code, const uint8_t *params, int count) {
    uint8_t answer[8];
    if (pending_irq()) take_answer(answer);
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = code;
    for (uint32_t n = 0; n < WAIT_POLLS; ++n) {
        const int irq = pending_irq();
        if (!irq) continue;
        take_answer(answer);
        if (irq == INT_ACK) return 0;
        if (irq != INT_COMPLETE) return -1;
    }
    return -1;
}

/* The drive's left and right go to the SPU's left and right unchanged. */
static void route_audio(void) {
    CD_INDEX = 2;
    CD_REG2 = 0x80; /* left to left */
    CD_REG3 = 0x00; /* left to right */
    CD_INDEX = 3;
    CD_REG1 = 0x80; /* right to right */
    CD_REG2 = 0x00; /* right to left */
    CD_REG3 = 0x20; /* take the new volumes */
    CD_INDEX = 0;
    SPU16(SPU_CD_VOL_L) = 0x7FFF;
    SPU16(SPU_CD_VOL_R) = 0x7FFF;
    SPU16(SPU_CNT) = SPU16(SPU_CNT) | SPUCNT_CD_AUDIO;
}

int cd_audio_play(uint32_t track) {
    const uint8_t mode = MODE_REPORT, which = bcd(track);
    s_reports = 0;
    s_position = 0;
    s_playing = 0;
    route_audio();
    if (command(CMD_DEMUTE, 0, 0) || command(CMD_SETMODE, &mode, 1) || command(CMD_PLAY, &which, 1)) return -1;
    s_playing = 1;
    return 0;
}

void cd_audio_poll(void) {
    if (!s_playing) return;
    const int irq = pending_irq();
    if (!irq) return;
    uint8_t answer[8];
    take_answer(answer);
    if (irq == INT_DATA_READY) {
        ++s_reports;
        s_position = (uint32_t)answer[1] << 24 | (uint32_t)answer[3] << 16 | (uint32_t)answer[4] << 8 | answer[5];
    } else if (irq == INT_DATA_END) {
        s_playing = 0;
    }
}

int cd_audio_playing(void) { return s_playing; }

uint32_t cd_audio_reports(void) { return s_reports; }

uint32_t cd_audio_position(void) { return s_position; }
