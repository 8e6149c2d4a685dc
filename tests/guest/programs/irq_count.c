/* Takes root counter 2 and VBlank interrupts through the RAM kernel's handler
   until five VBlanks have been seen, while a register-heavy loop runs, then
   reports what the kernel and the callbacks counted.

   Results: [0] kernel's VBlank count, [1] kernel's timer 2 count, [2] VBlanks
   the callback saw, [3] timer interrupts the callback saw, [4] the kernel's
   spurious count, [5] interrupt exceptions taken, [6] loop iterations, [7] 1
   when the loop's hash matches a recomputation with interrupts off.
   main returns 0. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define TIMER2_COUNT PSX_KERNEL_WORD(0x1F801120)
#define TIMER2_MODE PSX_KERNEL_WORD(0x1F801124)
#define TIMER2_TARGET PSX_KERNEL_WORD(0x1F801128)

/* Reset at target, interrupt at target, repeat, system clock / 8. */
#define TIMER2_MODE_PERIODIC 0x0258u
#define TIMER2_TICKS 0x1000u /* 32,768 cycles between interrupts */

static volatile uint32_t s_vblanks_seen;
static volatile uint32_t s_timers_seen;

static void on_vblank(uint32_t line) {
    if (line == PSX_IRQ_VBLANK) s_vblanks_seen++;
}

static void on_timer(uint32_t line) {
    if (line == PSX_IRQ_TIMER2) s_timers_seen++;
}

/* Keeps many values live in registers (and uses hi/lo) across interrupts. */
static uint32_t mix(uint32_t h, uint32_t i) {
    uint32_t a = h * 1103515245u + 12345u, b = a ^ (i << 7), c = b + (a >> 3), d = c * 69069u;
    return d ^ (b >> 11) ^ (c << 5) ^ i;
}

int main(void) {
    psx_irq_set_callback(PSX_IRQ_VBLANK, on_vblank);
    psx_irq_set_callback(PSX_IRQ_TIMER2, on_timer);
    TIMER2_TARGET = TIMER2_TICKS;
    TIMER2_MODE = TIMER2_MODE_PERIODIC;
    PSX_I_STAT = 0; /* nothing stale */
    psx_irq_enable((1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_TIMER2));

    uint32_t h = 1, n = 0;
    while (s_vblanks_seen < 5) {
        h = mix(h, n);
        n++;
    }
    psx_sys_enter_critical();
    PSX_I_MASK = 0;
    TIMER2_MODE = 0; /* no more counter interrupts: the host compares its tally */

    psx_guest_results[0] = psx_irq_count(PSX_IRQ_VBLANK);
    psx_guest_results[1] = psx_irq_count(PSX_IRQ_TIMER2);
    psx_guest_results[2] = s_vblanks_seen;
    psx_guest_results[3] = s_timers_seen;
    psx_guest_results[4] = PSX_KERNEL_WORD(PSX_KERNEL_IRQ_SPURIOUS);
    psx_guest_results[5] = PSX_KERNEL_WORD(PSX_KERNEL_IRQ_DELIVERIES);
    psx_guest_results[6] = n;

    uint32_t again = 1;
    for (uint32_t i = 0; i < n; i++) again = mix(again, i);
    psx_guest_results[7] = again == h;
    return 0;
}
