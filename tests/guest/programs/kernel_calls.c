/* The RAM kernel's BIOS calls: OpenThread fills a free TCB; ChangeThread
   switches to a worker thread, which switches back, and once more, after
   which the worker ends by returning (the scheduler then resumes the thread
   that switched to it); CloseThread frees it; a full table refuses a fifth
   thread, a bad handle is refused without a switch, and calls with no
   function are noted.

   Results: [0] the worker's handle, [1]-[4] its TCB's status, resume pc, sp
   and SR right after OpenThread, [5] ChangeThread's result, [6] worker runs
   after one switch, [7] after two, [8] CloseThread's result, [9] the TCB's
   status after it, [10] ChangeThread with a bad handle, [11] the handles of
   three more threads OR-ed, [12] a fifth OpenThread, [13] an unknown A0
   call's result, [14] unknown calls noted, [15] the last one noted.
   main returns 0. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define MAIN_THREAD 0xFF000000u
#define TCB1 (PSX_KERNEL_TCB0 + PSX_KERNEL_TCB_BYTES)

static volatile uint32_t s_worker_runs;
static uint32_t s_worker_stack[256];

/* Starts with ra = 0: returning ends the thread. */
static void worker(void) {
    s_worker_runs++;
    psx_change_thread(MAIN_THREAD);
    s_worker_runs++;
}

int main(void) {
    const uint32_t sp = (uint32_t)&s_worker_stack[252];
    const uint32_t worker_thread = psx_open_thread((uint32_t)worker, sp, 0);
    psx_guest_results[0] = worker_thread;
    psx_guest_results[1] = PSX_KERNEL_WORD(TCB1 + PSX_TCB_STATUS);
    psx_guest_results[2] = PSX_KERNEL_WORD(TCB1 + PSX_TCB_PC);
    psx_guest_results[3] = PSX_KERNEL_WORD(TCB1 + PSX_TCB_REG(29));
    psx_guest_results[4] = PSX_KERNEL_WORD(TCB1 + PSX_TCB_SR);

    psx_guest_results[5] = psx_change_thread(worker_thread);
    psx_guest_results[6] = s_worker_runs;
    psx_change_thread(worker_thread);
    psx_guest_results[7] = s_worker_runs;
    psx_guest_results[8] = psx_close_thread(worker_thread);
    psx_guest_results[9] = PSX_KERNEL_WORD(TCB1 + PSX_TCB_STATUS);
    psx_guest_results[10] = psx_change_thread(0x1234);

    uint32_t handles = 0;
    for (int i = 0; i < 3; i++) handles |= psx_open_thread((uint32_t)worker, sp, 0);
    psx_guest_results[11] = handles;
    psx_guest_results[12] = psx_open_thread((uint32_t)worker, sp, 0);

    psx_guest_results[13] = psx_bios_call(0xA0, 0x33, 1, 2, 3);
    psx_bios_call(0xB0, 0x7F, 0, 0, 0); /* past the end of the B0 table */
    psx_guest_results[14] = PSX_KERNEL_WORD(PSX_KERNEL_BIOS_UNKNOWN_COUNT);
    psx_guest_results[15] = PSX_KERNEL_WORD(PSX_KERNEL_BIOS_UNKNOWN_LAST);
    return 0;
}
