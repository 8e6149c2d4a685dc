/* Threads: TCBs of 192 bytes, as many as the kernel cells say (four from
   reset), TCB 0 the boot thread. A handle is
   0xFF000000 OR the index. ChangeThread is in kernel_entry.S. */
#include "kernel.h"

int ob_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
    for (uint32_t t = 0, n = ob_tcb_count(); t < n; ++t) {
        uint32_t tcb = ob_tcb_base() + t * OB_TCB_BYTES;
        if (OB_WORD(tcb) != OB_TCB_FREE) continue;
        for (uint32_t o = 4; o < OB_TCB_BYTES; o += 4) OB_WORD(tcb + o) = 0;
        OB_WORD(tcb + OB_TCB_PC) = pc;
        OB_WORD(tcb + OB_TCB_REG(29)) = sp;
        OB_WORD(tcb + OB_TCB_REG(30)) = sp;
        OB_WORD(tcb + OB_TCB_REG(28)) = gp;
        /* saved as a thread switch saves it: the mode stack pushed once */
        uint32_t sr = ob_read_sr();
        OB_WORD(tcb + OB_TCB_SR) = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
        OB_WORD(tcb) = OB_TCB_IN_USE;
        return (int)(0xFF000000u | t);
    }
    return -1;
}

int ob_close_thread(uint32_t handle) {
    uint32_t t = handle & 0xFFFFu;
    if ((handle & 0xFFFF0000u) == 0xFF000000u && t < ob_tcb_count())
        OB_WORD(ob_tcb_base() + t * OB_TCB_BYTES) = OB_TCB_FREE;
    return 1;
}
