/* Guest threads through the RAM kernel: OpenThread and ChangeThread, a
   ChangeThread to the running thread, to addresses that are no TCB, and a
   worker whose code ends (control goes back to the thread that switched to it).
   With results[9] != 0 the worker instead waits in a loop after its first
   switch; the host then replaces the run by "loading a state" that resumes at
   results[10] (after_load).

   Results: [0] steps noted, [1..] the steps in order, [11] 1 when after_load
   ran, [12] 1 when the worker saw v0 = 1 from its ChangeThread.
   main returns 0. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define MAIN_HANDLE 0xFF000000u
#define LOG_WORDS 8

static volatile uint32_t s_phase;
static volatile uint32_t s_worker_handle;
static uint32_t s_worker_stack[512];

static void note(uint32_t what) {
    uint32_t n = psx_guest_results[0];
    if (n < LOG_WORDS) psx_guest_results[1 + n] = what;
    psx_guest_results[0] = n + 1;
}

static void worker(void) {
    note(0x20);
    uint32_t r = psx_change_thread(MAIN_HANDLE);
    psx_guest_results[12] = r == 1;
    note(0x21);
    if (psx_guest_results[9]) {
        for (;;) {}
    }
    /* returning ends the thread's code: the thread that switched here goes on */
}

static void after_load(void) {
    psx_guest_results[11] = 1;
    note(0x40);
    psx_guest_exit_code = 0;
    ((void (*)(void))0)(); /* the program ends */
}

int main(void) {
    psx_guest_results[10] = (uint32_t)after_load;
    note(1);
    s_worker_handle = psx_open_thread((uint32_t)worker, (uint32_t)&s_worker_stack[508], 0);
    if (s_worker_handle == 0xFFFFFFFFu) return 100;

    psx_change_thread_tcb(PSX_KERNEL_TCB0); /* the running thread: nothing happens */
    note(2);

    s_phase = 0;
    psx_change_thread(s_worker_handle);
    /* Here after the worker switched back, and after every ChangeThread to an
       address that is no TCB: the running thread resumes from its own TCB,
       which was saved at the switch above. */
    note(0x10 + s_phase);
    if (s_phase == 0) {
        s_phase = 1;
        psx_change_thread_tcb(PSX_KERNEL_TCB0 + 4); /* inside the array, not a TCB boundary */
        return 1;
    }
    if (s_phase == 1) {
        s_phase = 2;
        psx_change_thread_tcb(PSX_KERNEL_TCB0 + PSX_KERNEL_TCB_COUNT * PSX_KERNEL_TCB_BYTES); /* past the array */
        return 2;
    }
    s_phase = 3;
    psx_change_thread(s_worker_handle); /* the worker runs to its end, then we go on */
    note(3);
    return 0;
}
