/* What guest programs (tests and the demo) may ask of the RAM test kernel.

   The host harness loads the kernel into the first 64 KiB of RAM before every
   program. Programs start in the main thread (TCB 0) with interrupts off
   (SR = 0) and I_MASK = 0.

   Interrupts: psx_irq_enable(lines) sets I_MASK and turns interrupts on.
   For each interrupt the kernel's handler acknowledges every pending, enabled
   line in I_STAT (lowest line first), adds one to that line's counter
   (psx_irq_count) and calls the line's callback if one is set
   (psx_irq_set_callback). Callbacks run on the kernel's own stack with
   interrupts off and must not turn them on; they may use every register the
   C calling convention lets a function use. All registers of the interrupted
   code are put back. A software interrupt (Cause bits 8-9 set and enabled in
   SR) is counted in PSX_KERNEL_IRQ_SOFTWARE and its Cause bits cleared.

   SYSCALL: a0 = 1 EnterCriticalSection (v0 = whether interrupts were on),
   2 ExitCriticalSection, 3 ChangeThread (a1 = TCB address); any other number
   only counts (PSX_KERNEL_SYSCALL_COUNT, _LAST). Execution goes on after the
   SYSCALL.

   Faults (address errors): noted in PSX_KERNEL_FAULT_*; execution goes on at
   the instruction after the faulting one (a fault in a delay slot is not
   supported).

   BIOS calls: psx_bios_call(0xA0/0xB0/0xC0, function, ...). B0 functions
   0x0E OpenThread, 0x0F CloseThread and 0x10 ChangeThread exist; any other
   returns 0 and is noted in PSX_KERNEL_BIOS_UNKNOWN_*.

   Threads: a new thread starts at its entry with the given sp and gp, the
   caller's SR and every other register 0, ra included: returning from the
   entry ends the thread, and the scheduler resumes the thread that last
   switched to it. The program ends when a thread's code ends with no thread
   to return to, so a program whose threads switch back to main by
   ChangeThread should let them end before main returns.

   Callbacks and threads must not fault or make SYSCALLs other than
   Enter/ExitCriticalSection from inside a callback: the handler has one
   register save area. */
#pragma once
#include <stdint.h>

#include "psx_kernel_layout.h"

#define PSX_KERNEL_WORD(address) (*(volatile uint32_t *)(address))

#define PSX_I_STAT PSX_KERNEL_WORD(0x1F801070)
#define PSX_I_MASK PSX_KERNEL_WORD(0x1F801074)

enum {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO0 = 7,
    PSX_IRQ_SIO1 = 8,
    PSX_IRQ_SPU = 9,
    PSX_IRQ_PIO = 10,
};

typedef void (*psx_irq_callback)(uint32_t line);

uint32_t psx_sys_call(uint32_t function, uint32_t argument);
uint32_t psx_sys_enter_critical(void);
void psx_sys_exit_critical(void);
uint32_t psx_bios_call(uint32_t vector, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2);

static inline void psx_irq_set_callback(uint32_t line, psx_irq_callback callback) {
    ((volatile uint32_t *)PSX_KERNEL_IRQ_HANDLERS)[line] = (uint32_t)callback;
}

static inline uint32_t psx_irq_count(uint32_t line) { return ((volatile uint32_t *)PSX_KERNEL_IRQ_COUNTS)[line]; }

/* Enables exactly the lines in `mask` (bit n = line n) and turns interrupts on. */
static inline void psx_irq_enable(uint32_t mask) {
    PSX_I_MASK = mask;
    psx_sys_exit_critical();
}

/* Threads: handles are 0xFF00000n for TCB n. */
static inline uint32_t psx_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
    return psx_bios_call(0xB0, PSX_B0_OPEN_THREAD, pc, sp, gp);
}
static inline uint32_t psx_close_thread(uint32_t handle) {
    return psx_bios_call(0xB0, PSX_B0_CLOSE_THREAD, handle, 0, 0);
}
static inline uint32_t psx_change_thread(uint32_t handle) {
    return psx_bios_call(0xB0, PSX_B0_CHANGE_THREAD, handle, 0, 0);
}
/* The raw ChangeThread SYSCALL, for any TCB address (valid or not). */
static inline uint32_t psx_change_thread_tcb(uint32_t tcb) { return psx_sys_call(PSX_SYS_CHANGE_THREAD, tcb); }
