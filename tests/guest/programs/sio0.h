/* SIO0, the port of the pads and memory cards, as guest programs drive it:
   one byte out and its answer back, the acknowledge interrupt (taken through
   the RAM kernel) awaited after every byte of an exchange but the last, and a
   VBlank counter to pace polls. */
#pragma once
#include "psx_guest.h"
#include "psx_kernel.h"

/* SIO0 registers: data, status, mode, control and baud. */
#define SIO0(type, offset) (*(volatile type *)(0x1F801040 + (offset)))
#define JOY_DATA SIO0(uint8_t, 0x0)
#define JOY_STAT SIO0(uint16_t, 0x4)
#define JOY_MODE SIO0(uint16_t, 0x8)
#define JOY_CTRL SIO0(uint16_t, 0xA)
#define JOY_BAUD SIO0(uint16_t, 0xE)
#define STAT_TX_READY 0x0001u
#define STAT_RX_READY 0x0002u

#define CTRL_TX 0x0001u
#define CTRL_SELECT 0x0002u
#define CTRL_ACK 0x0010u /* clears the port's interrupt flag */
#define CTRL_RESET 0x0040u
#define CTRL_ACK_IRQ 0x1000u
#define CTRL_POLL (CTRL_TX | CTRL_SELECT | CTRL_ACK_IRQ)
#define SIO0_WAIT_LIMIT 20000

static volatile uint32_t s_vblanks;
static volatile uint32_t s_acks;

static void on_vblank(uint32_t line) { s_vblanks += line == PSX_IRQ_VBLANK; }
static void on_sio(uint32_t line) { s_acks += line == PSX_IRQ_SIO0; }

/* Resets the port (8 bits, 250 kHz) and takes VBlank and SIO0 interrupts. */
static void sio0_start(void) {
    JOY_CTRL = CTRL_RESET;
    JOY_MODE = 0x000D; /* 8 bits, baud factor 1 */
    JOY_BAUD = 0x0088; /* 250 kHz */
    JOY_CTRL = 0;
    psx_irq_set_callback(PSX_IRQ_VBLANK, on_vblank);
    psx_irq_set_callback(PSX_IRQ_SIO0, on_sio);
    PSX_I_STAT = 0;
    psx_irq_enable((1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_SIO0));
}

static void wait_vblank(void) {
    const uint32_t seen = s_vblanks;
    while (s_vblanks == seen) {}
}

/* 1 once the status shows `bit`, 0 when it does not come. */
static int status_shows(uint16_t bit) {
    for (int n = 0; n < SIO0_WAIT_LIMIT; n++)
        if (JOY_STAT & bit) return 1;
    return 0;
}

/* 1 once an acknowledge interrupt after `before` was taken. */
static int acknowledged_after(uint32_t before) {
    for (int n = 0; n < SIO0_WAIT_LIMIT; n++)
        if (s_acks != before) return 1;
    return 0;
}

/* Sends one byte; its answer goes to *in at once (before the acknowledge's
   interrupt, as a game's driver stores it). 0, or -1 when no answer or no
   acknowledge came. */
static int exchange(uint8_t out, volatile uint8_t *in, int acknowledged) {
    const uint32_t acks = s_acks;
    if (!status_shows(STAT_TX_READY)) return -1;
    JOY_DATA = out;
    if (!status_shows(STAT_RX_READY)) return -1;
    *in = JOY_DATA;
    if (!acknowledged) return 0;
    if (!acknowledged_after(acks)) return -1;
    JOY_CTRL = CTRL_POLL | CTRL_ACK;
    return 0;
}

/* One exchange of `n` bytes with the device in slot 1, its answers into
   `in`; 0, or -1 when a byte or an acknowledge never came. */
static int sio0_transfer(const uint8_t *out, volatile uint8_t *in, int n) {
    JOY_CTRL = CTRL_POLL;
    for (int i = 0; i < n; i++) {
        if (exchange(out[i], in + i, i < n - 1) != 0) {
            JOY_CTRL = 0;
            return -1;
        }
    }
    JOY_CTRL = 0;
    return 0;
}
