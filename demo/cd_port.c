/*
 * Talks to the drive by polling banked registers: CD_INDEX selects what the other three addresses
 * mean, so each function sets it before touching them. Commands wait here for their
 * acknowledgement, while later answers are left for the caller to poll.
 */
#include "cd_port.h"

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

#define WAIT_POLLS 0x00100000u

/* 42 becomes 4 * 16 + 2 = 0x42. */
uint8_t cd_port_bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

int cd_port_pending(void) {
    CD_INDEX = 1;
    return CD_REG3 & 7;
}

void cd_port_take_answer(uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = 0;
    CD_INDEX = 0;
    /* Drains up to 16 bytes but keeps 8, so a long answer cannot overrun out. */
    for (int n = 0; (CD_INDEX & CD_STATUS_RESPONSE) && n < 16; ++n) {
        const uint8_t b = CD_REG1;
        if (n < 8) out[n] = b;
    }
    CD_INDEX = 1;
    CD_REG3 = 0x5F;
    CD_INDEX = 0;
}

int cd_port_command(uint8_t code, const uint8_t *params, int count) {
    uint8_t answer[8];
    /* An answer still pending would otherwise be mistaken for this command's. */
    if (cd_port_pending()) cd_port_take_answer(answer);
    /* cd_port_pending leaves the index at 1; parameters and command need 0. */
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = code;
    for (uint32_t n = 0; n < WAIT_POLLS; ++n) {
        const int irq = cd_port_pending();
        if (!irq) continue;
        cd_port_take_answer(answer);
        if (irq == CD_PORT_ACK) return 0;
        /* A completion keeps the loop waiting; a data or error answer fails the command. */
        if (irq != CD_PORT_COMPLETE) return -1;
    }
    return -1;
}

void cd_port_route_to_spu(void) {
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
