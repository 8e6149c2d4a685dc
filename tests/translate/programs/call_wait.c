/* Waits for VBlanks in loops that call a getter of the VBlank count (a leaf
   that reads one RAM word), as games wait through their library's counter:
   a plain wait for the count to move, and a wait for a due count that calls
   back once for every VBlank it saw (the callback is null: the loop stays on
   its path until the count moves).

   Results: [0..5] the count after each plain wait, [6] the count after the
   due waits, [7] VBlanks the due waits saw. main returns 0. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define PLAIN_WAITS 6
#define DUE_WAITS 4

static volatile uint32_t s_vblanks;
static void on_vblank(uint32_t line) { s_vblanks += line == PSX_IRQ_VBLANK; }

static uint32_t __attribute__((noinline)) vblanks(void) { return s_vblanks; }

static void __attribute__((noinline)) wait_for(uint32_t due, uint32_t *seen, void (*each)(void)) {
    for (;;) {
        const uint32_t now = vblanks();
        for (; *seen < now; ++*seen)
            if (each) each();
        if (now >= due) return;
    }
}

static void (*volatile s_each)(void);

int main(void) {
    psx_irq_set_callback(PSX_IRQ_VBLANK, on_vblank);
    PSX_I_STAT = 0;
    psx_irq_enable(1u << PSX_IRQ_VBLANK);
    for (uint32_t i = 0; i < PLAIN_WAITS; i++) {
        const uint32_t at = vblanks();
        while (vblanks() == at) {}
        psx_guest_results[i] = vblanks();
    }
    uint32_t seen = vblanks();
    const uint32_t first = seen;
    for (uint32_t i = 1; i <= DUE_WAITS; i++) wait_for(first + 2 * i, &seen, s_each);
    psx_guest_results[PLAIN_WAITS] = vblanks();
    psx_guest_results[PLAIN_WAITS + 1] = seen - first;
    return 0;
}
