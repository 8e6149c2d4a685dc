/* Interrupts: the four handler chains (SysEnqIntRP/SysDeqIntRP), then the
   kernel's own handling of the VBlank and root counter lines (their events
   and the pad read), and the acknowledge of every line that was taken.

   A chain entry is four words: next entry, second function, first function,
   unused. The first function is called; when it answers non-zero, the second
   gets that answer. */
#include "kernel.h"

typedef struct IntRp {
    struct IntRp *next;
    void (*second)(uint32_t);
    uint32_t (*first)(void);
    uint32_t unused;
} IntRp;

#define CHAINS ((IntRp *volatile *)OB_INT_CHAINS)

int ob_sys_enq_int_rp(int priority, uint32_t *entry) {
    if (priority < 0 || priority > 3 || !entry) return 0;
    IntRp *e = (IntRp *)entry;
    e->next = CHAINS[priority];
    CHAINS[priority] = e;
    return 1;
}

int ob_sys_deq_int_rp(int priority, uint32_t *entry) {
    if (priority < 0 || priority > 3 || !entry) return 0;
    IntRp *volatile *link = &CHAINS[priority];
    while (*link) {
        if (*link == (IntRp *)entry) {
            *link = ((IntRp *)entry)->next;
            return 1;
        }
        link = &(*link)->next;
    }
    return 0;
}

void ob_set_default_exit(void) { OB_WORD(OB_EXIT_HOOK) = 0; }
void ob_set_custom_exit(uint32_t hook) { OB_WORD(OB_EXIT_HOOK) = hook; }

void ob_interrupt(void) {
    OB_WORD(OB_IRQ_TAKEN) += 1;
    uint32_t taken = OB_I_STAT & OB_I_MASK & 0x7FF;

    for (int p = 0; p < 4; ++p) {
        for (IntRp *e = CHAINS[p]; e; e = e->next) {
            if (!e->first) continue;
            uint32_t answer = e->first();
            if (answer && e->second) e->second(answer);
        }
    }

    if (taken & 0x001) {
        OB_WORD(OB_VBLANKS) += 1;
        if (OB_WORD(OB_PAD_RUNNING)) ob_pad_vblank();
        ob_deliver_event(0xF2000003u, 0x0002);
    }
    for (int n = 0; n < 3; ++n)
        if (taken & (0x010u << n)) ob_deliver_event(0xF2000000u + (uint32_t)n, 0x0002);
    if (taken & 0x004) ob_deliver_event(0xF0000003u, 0x1000);

    /* A line a chain handler left unacknowledged would be taken again at
       once: every line seen here is acknowledged (a 0 bit clears it). */
    if (taken) OB_I_STAT = ~taken;
}
