/* Pads: after StartPAD every VBlank reads both controller ports through the
   SIO port and fills InitPAD's buffers: byte 0 is 0x00 with a pad and 0xFF
   without, byte 1 the pad's id, then the answer's data bytes (buttons, low
   active), as many as the buffer holds. */
#include "kernel.h"

#define JOY_DATA (*(volatile uint8_t *)0x1F801040)
#define JOY_STAT (*(volatile uint16_t *)0x1F801044)
#define JOY_MODE (*(volatile uint16_t *)0x1F801048)
#define JOY_CTRL (*(volatile uint16_t *)0x1F80104A)
#define JOY_BAUD (*(volatile uint16_t *)0x1F80104E)

#define STAT_TX_READY 0x0001u
#define STAT_RX_READY 0x0002u
#define CTRL_SELECT 0x1003u /* transmit on, select, acknowledge interrupt on */
#define CTRL_PORT2 0x2000u
#define CTRL_ACK 0x0010u
#define WAIT_LIMIT 2000

int ob_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2) {
    OB_WORD(OB_PAD_BUF1) = (uint32_t)buf1;
    OB_WORD(OB_PAD_SIZE1) = size1;
    OB_WORD(OB_PAD_BUF2) = (uint32_t)buf2;
    OB_WORD(OB_PAD_SIZE2) = size2;
    for (uint32_t i = 0; buf1 && i < size1; ++i) buf1[i] = 0xFF;
    for (uint32_t i = 0; buf2 && i < size2; ++i) buf2[i] = 0xFF;
    JOY_CTRL = 0x0040u; /* reset the port */
    JOY_MODE = 0x000Du; /* 8 bits, baud factor 1 */
    JOY_BAUD = 0x0088u;
    JOY_CTRL = 0;
    return 1;
}

int ob_start_pad(void) {
    OB_WORD(OB_PAD_RUNNING) = 1;
    OB_I_MASK = OB_I_MASK | 0x001; /* VBlank drives the reads */
    return 1;
}

int ob_stop_pad(void) {
    OB_WORD(OB_PAD_RUNNING) = 0;
    return 1;
}

/* One byte out, one byte back; -1 when the pad does not answer. */
static int exchange(uint32_t ctrl, uint8_t out) {
    int n = 0;
    while (!(JOY_STAT & STAT_TX_READY))
        if (++n > WAIT_LIMIT) return -1;
    JOY_DATA = out;
    n = 0;
    while (!(JOY_STAT & STAT_RX_READY))
        if (++n > WAIT_LIMIT) return -1;
    int in = JOY_DATA;
    JOY_CTRL = (uint16_t)(ctrl | CTRL_ACK);
    return in;
}

static void read_port(uint32_t port, uint8_t *buf, uint32_t size) {
    if (!buf || size < 2) return;
    uint32_t ctrl = CTRL_SELECT | (port ? CTRL_PORT2 : 0);
    uint8_t answer[8];
    int got = 0;
    JOY_CTRL = (uint16_t)ctrl;
    int id = -1;
    if (exchange(ctrl, 0x01) >= 0) id = exchange(ctrl, 0x42);
    if (id >= 0 && exchange(ctrl, 0x00) == 0x5A) {
        int words = id & 0x0F;
        if (words == 0) words = 16;
        int bytes = 2 * words;
        if (bytes > 8) bytes = 8;
        for (; got < bytes; ++got) {
            int b = exchange(ctrl, 0x00);
            if (b < 0) break;
            answer[got] = (uint8_t)b;
        }
    }
    JOY_CTRL = 0;
    if (id < 0 || got < 2) {
        buf[0] = 0xFF;
        return;
    }
    buf[0] = 0x00;
    buf[1] = (uint8_t)id;
    for (int i = 0; i < got && (uint32_t)(i + 2) < size; ++i) buf[i + 2] = answer[i];
}

void ob_pad_vblank(void) {
    read_port(0, (uint8_t *)OB_WORD(OB_PAD_BUF1), OB_WORD(OB_PAD_SIZE1));
    read_port(1, (uint8_t *)OB_WORD(OB_PAD_BUF2), OB_WORD(OB_PAD_SIZE2));
}
