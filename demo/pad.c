#include "pad.h"

#define JOY_DATA (*(volatile uint8_t *)0x1F801040)
#define JOY_STAT (*(volatile uint16_t *)0x1F801044)
#define JOY_MODE (*(volatile uint16_t *)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t *)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t *)0x1F80104E)

#define STAT_TX_READY 0x0001u
#define STAT_RX_READY 0x0002u
#define CTRL_SELECT_PORT1 0x1003u /* transmit on, port select, acknowledge interrupt on */
#define CTRL_ACK 0x0010u
#define WAIT_LIMIT 20000

void pad_init(void) {
    JOY_CTRL = 0x0040u; /* reset the port */
    JOY_MODE = 0x000Du; /* 8 bits, baud factor 1 */
    JOY_BAUD = 0x0088u; /* 250 kHz */
    JOY_CTRL = 0;
}

/* Sends one byte and returns the answer, or -1 when none comes. */
static int exchange(uint8_t out) {
    int n = 0;
    while (!(JOY_STAT & STAT_TX_READY))
        if (++n > WAIT_LIMIT) return -1;
    JOY_DATA = out;
    n = 0;
    while (!(JOY_STAT & STAT_RX_READY))
        if (++n > WAIT_LIMIT) return -1;
    int in = JOY_DATA;
    JOY_CTRL = CTRL_SELECT_PORT1 | CTRL_ACK;
    return in;
}

uint16_t pad_read(void) {
    static const uint8_t request[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    int answer[5] = {-1, -1, -1, -1, -1};
    JOY_CTRL = CTRL_SELECT_PORT1;
    for (int i = 0; i < 5; ++i) {
        answer[i] = exchange(request[i]);
        if (answer[i] < 0) break;
    }
    JOY_CTRL = 0;
    if (answer[0] < 0 || answer[1] < 0 || answer[2] != 0x5A || answer[3] < 0 || answer[4] < 0) return 0;
    return (uint16_t)~(answer[3] | (answer[4] << 8));
}
