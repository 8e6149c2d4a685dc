/* Where the RAM test kernel keeps what programs, the runtime and the host
   harness read. Plain numbers only (no suffixes: the assembler reads them too): included by the kernel's assembly, by
   guest C code (through psx_kernel.h) and by the host harness.

   The kernel occupies the first 64 KiB of RAM (guest programs load at
   0x80010000). Every address below is KSEG0. */
#ifndef PSX_KERNEL_LAYOUT_H
#define PSX_KERNEL_LAYOUT_H

/* Entry points. */
#define PSX_KERNEL_EXC_VECTOR 0x80000080 /* lui k0 / addiu k0 / jr k0 / nop to the handler */
#define PSX_KERNEL_A0_VECTOR 0x800000A0  /* lui t0 / addiu t0 / jr t0 / nop, function in t1 */
#define PSX_KERNEL_B0_VECTOR 0x800000B0
#define PSX_KERNEL_C0_VECTOR 0x800000C0

/* Cells the runtime reads, as the console's kernel keeps them. */
#define PSX_KERNEL_CELL_PCB 0x80000108      /* -> process record; its first word is the current TCB */
#define PSX_KERNEL_CELL_TCB_BASE 0x80000110 /* TCB array address */
#define PSX_KERNEL_CELL_TCB_SIZE 0x80000114 /* TCB array size in bytes */
#define PSX_KERNEL_CELL_ECB_BASE 0x80000120 /* event control block array address */
#define PSX_KERNEL_CELL_ECB_SIZE 0x80000124 /* ECB array size in bytes */

/* Interrupts: one word per I_STAT line (0 VBlank, 1 GPU, 2 CD-ROM, 3 DMA,
   4-6 root counters 0-2, 7 SIO0, 8 SIO1, 9 SPU, 10 PIO). */
#define PSX_KERNEL_IRQ_LINES 11
#define PSX_KERNEL_IRQ_COUNTS 0x80000200     /* interrupts taken per line (the handler counts) */
#define PSX_KERNEL_IRQ_HANDLERS 0x80000240   /* callback per line, 0 = none: void cb(uint32_t line) */
#define PSX_KERNEL_IRQ_SPURIOUS 0x8000026C   /* deliveries that found no pending, enabled line */
#define PSX_KERNEL_IRQ_DELIVERIES 0x80000270 /* interrupt exceptions taken */
#define PSX_KERNEL_IRQ_SOFTWARE 0x80000274   /* software interrupts (Cause bits 8-9) taken and cleared */

/* Other exceptions: the last one taken and how many there were. */
#define PSX_KERNEL_SYSCALL_COUNT 0x80000280 /* SYSCALLs that reached the handler */
#define PSX_KERNEL_SYSCALL_LAST 0x80000284  /* their a0 */
#define PSX_KERNEL_FAULT_COUNT 0x80000288   /* exceptions other than interrupt and SYSCALL */
#define PSX_KERNEL_FAULT_CAUSE 0x8000028C   /* Cause of the last one */
#define PSX_KERNEL_FAULT_EPC 0x80000290     /* its EPC (execution went on at EPC + 4) */
#define PSX_KERNEL_FAULT_BADVADDR 0x80000294
#define PSX_KERNEL_BIOS_UNKNOWN_COUNT 0x80000298 /* A0/B0/C0 calls with no function */
#define PSX_KERNEL_BIOS_UNKNOWN_LAST 0x8000029C  /* (vector << 8) | function of the last one */

/* Threads: the process record and four TCBs of 192 bytes; TCB 0 is the main
   thread (in use), the others start free. */
#define PSX_KERNEL_PCB 0x80000F00
#define PSX_KERNEL_TCB0 0x80001000
#define PSX_KERNEL_TCB_COUNT 4
#define PSX_KERNEL_TCB_BYTES 192
#define PSX_KERNEL_TCB_IN_USE 0x4000
#define PSX_KERNEL_TCB_FREE 0x1000
/* Field offsets in a TCB. */
#define PSX_TCB_STATUS 0
#define PSX_TCB_REG(i) (8 + 4 * (i))
#define PSX_TCB_PC 136
#define PSX_TCB_HI 140
#define PSX_TCB_LO 144
#define PSX_TCB_SR 148
#define PSX_TCB_CAUSE 152

/* Events: sixteen ECBs of 28 bytes, all free. */
#define PSX_KERNEL_ECB0 0x80001400
#define PSX_KERNEL_ECB_COUNT 16
#define PSX_KERNEL_ECB_BYTES 28

/* The handler's register save area and the stack interrupt callbacks run on. */
#define PSX_KERNEL_SAVE_AREA 0x80001600
#define PSX_KERNEL_STACK_TOP 0x80008000

/* BIOS function tables: one word per function number, 0 = none. */
#define PSX_KERNEL_A0_TABLE 0x80001800
#define PSX_KERNEL_A0_COUNT 0xC0
#define PSX_KERNEL_B0_TABLE 0x80001B00
#define PSX_KERNEL_B0_COUNT 0x60
#define PSX_KERNEL_C0_TABLE 0x80001C80
#define PSX_KERNEL_C0_COUNT 0x20

/* B0 functions the kernel implements. */
#define PSX_B0_OPEN_THREAD 0x0E   /* (pc, sp, gp) -> handle 0xFF00000n, or 0xFFFFFFFF when none is free */
#define PSX_B0_CLOSE_THREAD 0x0F  /* (handle) -> 1 */
#define PSX_B0_CHANGE_THREAD 0x10 /* (handle) -> 1 (SYSCALL ChangeThread with the TCB address) */

/* The kernel's code starts here; the image ends below PSX_KERNEL_STACK_TOP. */
#define PSX_KERNEL_CODE 0x80002000

/* SYSCALL function numbers (a0). */
#define PSX_SYS_ENTER_CRITICAL 1
#define PSX_SYS_EXIT_CRITICAL 2
#define PSX_SYS_CHANGE_THREAD 3

#endif
