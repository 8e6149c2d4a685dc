/* The RAM test kernel: what the console's BIOS leaves in the first 64 KiB of
   RAM, reduced to what guest test programs and the runtime need. The exception
   vector, the A0/B0/C0 call vectors, the kernel cells, thread and event tables,
   and one exception handler for interrupts, SYSCALL and faults. Addresses and
   the program-facing interface are in psx_kernel_layout.h / psx_kernel.h.

   Written for the R3000 with every delay slot explicit: a loaded register is
   never read by the next instruction. */
#include "psx_kernel_layout.h"
#include "../bios_call.inc"

#define SAVE(n) (4 * (n))
#define SAVE_HI 128
#define SAVE_LO 132
#define CALLBACK_SP (PSX_KERNEL_STACK_TOP - 32) /* room for the o32 argument spill */

    .set noreorder
    .set noat

/* ---- vectors: 0x80000000 - 0x800000CF ---- */
    .section .kernel.vectors, "ax", @progbits
    .globl psx_kernel_start
psx_kernel_start:
/* lui reg, hi; addiu reg, reg, lo; jr reg; nop: the form the runtime decodes. */
    .macro vector at, reg, target
    .org \at - 0x80000000
    lui     \reg, %hi(\target)
    addiu   \reg, \reg, %lo(\target)
    jr      \reg
    nop
    .endm
    vector PSX_KERNEL_EXC_VECTOR, $k0, exc_handler
    vector PSX_KERNEL_A0_VECTOR, $t0, a0_dispatch
    vector PSX_KERNEL_B0_VECTOR, $t0, b0_dispatch
    vector PSX_KERNEL_C0_VECTOR, $t0, c0_dispatch

/* ---- cells and tables: 0x80000100 - 0x80001CFF ---- */
#define CELL(address) .org (address) - 0x80000100
    .section .kernel.cells, "aw", @progbits
    CELL(PSX_KERNEL_CELL_PCB)
    .word   PSX_KERNEL_PCB, 4
    CELL(PSX_KERNEL_CELL_TCB_BASE)
    .word   PSX_KERNEL_TCB0, PSX_KERNEL_TCB_COUNT * PSX_KERNEL_TCB_BYTES
    CELL(PSX_KERNEL_CELL_ECB_BASE)
    .word   PSX_KERNEL_ECB0, PSX_KERNEL_ECB_COUNT * PSX_KERNEL_ECB_BYTES

    CELL(PSX_KERNEL_PCB)
    .word   PSX_KERNEL_TCB0                 /* the current thread: the main thread */

    CELL(PSX_KERNEL_TCB0)
    .word   PSX_KERNEL_TCB_IN_USE
    .space  PSX_KERNEL_TCB_BYTES - 4
    .rept   PSX_KERNEL_TCB_COUNT - 1
    .word   PSX_KERNEL_TCB_FREE
    .space  PSX_KERNEL_TCB_BYTES - 4
    .endr

    CELL(PSX_KERNEL_ECB0)
    .space  PSX_KERNEL_ECB_COUNT * PSX_KERNEL_ECB_BYTES

    CELL(PSX_KERNEL_B0_TABLE + 4 * PSX_B0_OPEN_THREAD)
    .word   b0_open_thread, b0_close_thread, b0_change_thread
    CELL(PSX_KERNEL_C0_TABLE + 4 * PSX_KERNEL_C0_COUNT)

/* ---- code ---- */
    .text

/* The one exception handler. k0 holds its own address on entry. Every
   register it touches is saved first and put back before the return, so a
   SYSCALL or a fault costs the interrupted code nothing but k0 and k1. */
    .ent exc_handler
exc_handler:
    lui     $k0, %hi(PSX_KERNEL_SAVE_AREA)
    addiu   $k0, $k0, %lo(PSX_KERNEL_SAVE_AREA)
    sw      $1, SAVE(1)($k0)
    sw      $2, SAVE(2)($k0)
    sw      $3, SAVE(3)($k0)
    sw      $4, SAVE(4)($k0)
    sw      $5, SAVE(5)($k0)
    sw      $6, SAVE(6)($k0)
    sw      $7, SAVE(7)($k0)
    sw      $8, SAVE(8)($k0)
    sw      $9, SAVE(9)($k0)
    sw      $10, SAVE(10)($k0)
    sw      $11, SAVE(11)($k0)
    sw      $12, SAVE(12)($k0)
    sw      $13, SAVE(13)($k0)
    sw      $14, SAVE(14)($k0)
    sw      $15, SAVE(15)($k0)
    sw      $16, SAVE(16)($k0)
    sw      $17, SAVE(17)($k0)
    sw      $18, SAVE(18)($k0)
    sw      $19, SAVE(19)($k0)
    sw      $20, SAVE(20)($k0)
    sw      $21, SAVE(21)($k0)
    sw      $22, SAVE(22)($k0)
    sw      $23, SAVE(23)($k0)
    sw      $24, SAVE(24)($k0)
    sw      $25, SAVE(25)($k0)
    sw      $28, SAVE(28)($k0)
    sw      $29, SAVE(29)($k0)
    sw      $30, SAVE(30)($k0)
    sw      $31, SAVE(31)($k0)
    mfhi    $k1
    sw      $k1, SAVE_HI($k0)
    mflo    $k1
    sw      $k1, SAVE_LO($k0)
    mfc0    $s0, $13                        /* Cause */
    mfc0    $s1, $14                        /* EPC: where the return goes */
    lui     $sp, %hi(CALLBACK_SP)
    addiu   $sp, $sp, %lo(CALLBACK_SP)
    andi    $t0, $s0, 0x7C                  /* exception code << 2 */
    beq     $t0, $zero, irq
    li      $t1, 8 << 2
    beq     $t0, $t1, syscall_exc
    nop

/* A fault (address error and the like): note it and go on after the
   faulting instruction. */
    mfc0    $t2, $8                         /* BadVaddr */
    lui     $t3, %hi(PSX_KERNEL_FAULT_COUNT)
    lw      $t4, %lo(PSX_KERNEL_FAULT_COUNT)($t3)
    sw      $s0, %lo(PSX_KERNEL_FAULT_CAUSE)($t3)
    sw      $s1, %lo(PSX_KERNEL_FAULT_EPC)($t3)
    sw      $t2, %lo(PSX_KERNEL_FAULT_BADVADDR)($t3)
    addiu   $t4, $t4, 1
    sw      $t4, %lo(PSX_KERNEL_FAULT_COUNT)($t3)
    b       exc_return
    addiu   $s1, $s1, 4

/* SYSCALL: the function number is in a0. Enter/ExitCriticalSection change
   the interrupt enable that RFE brings back; v0 is set in the save area. */
syscall_exc:
    lui     $t3, %hi(PSX_KERNEL_SYSCALL_COUNT)
    lw      $t4, %lo(PSX_KERNEL_SYSCALL_COUNT)($t3)
    sw      $a0, %lo(PSX_KERNEL_SYSCALL_LAST)($t3)
    addiu   $t4, $t4, 1
    sw      $t4, %lo(PSX_KERNEL_SYSCALL_COUNT)($t3)
    addiu   $s1, $s1, 4                     /* continue after the SYSCALL */
    mfc0    $t1, $12                        /* SR, pushed: IEp is the caller's IEc */
    li      $t0, PSX_SYS_ENTER_CRITICAL
    beq     $a0, $t0, 1f
    li      $t0, PSX_SYS_EXIT_CRITICAL
    bne     $a0, $t0, exc_return
    nop
    ori     $t1, $t1, 0x404                 /* ExitCriticalSection: IEp and IM2 */
    mtc0    $t1, $12
    b       exc_return
    sw      $zero, SAVE(2)($k0)             /* v0 = 0 */
1:  srl     $t2, $t1, 2                     /* EnterCriticalSection: v0 = IEp, then clear it */
    andi    $t2, $t2, 1
    sw      $t2, SAVE(2)($k0)
    ori     $t1, $t1, 4
    xori    $t1, $t1, 4
    b       exc_return
    mtc0    $t1, $12

/* Interrupt: clear and count software interrupts (Cause bits 8-9), then
   acknowledge each pending, enabled line in I_STAT, count it and run its
   callback (on the kernel stack, interrupts still disabled). */
irq:
    lui     $s2, 0x1F80
    lw      $t0, 0x1070($s2)                /* I_STAT */
    lw      $t1, 0x1074($s2)                /* I_MASK */
    lui     $t3, %hi(PSX_KERNEL_IRQ_DELIVERIES)
    and     $s3, $t0, $t1
    lw      $t4, %lo(PSX_KERNEL_IRQ_DELIVERIES)($t3)
    andi    $s3, $s3, 0x7FF
    addiu   $t4, $t4, 1
    sw      $t4, %lo(PSX_KERNEL_IRQ_DELIVERIES)($t3)
    andi    $t2, $s0, 0x300                 /* software interrupts (Cause at entry) */
    beq     $t2, $zero, 1f
    nop
    lw      $t4, %lo(PSX_KERNEL_IRQ_SOFTWARE)($t3)
    mfc0    $t0, $13
    addiu   $t4, $t4, 1
    sw      $t4, %lo(PSX_KERNEL_IRQ_SOFTWARE)($t3)
    andi    $t1, $t0, 0x300
    xor     $t0, $t0, $t1
    mtc0    $t0, $13                        /* acknowledged: else it is taken again at once */
1:  or      $t2, $t2, $s3
    bne     $t2, $zero, 2f
    nop
    lw      $t4, %lo(PSX_KERNEL_IRQ_SPURIOUS)($t3)
    nop
    addiu   $t4, $t4, 1
    b       exc_return
    sw      $t4, %lo(PSX_KERNEL_IRQ_SPURIOUS)($t3)
2:  move    $s4, $zero                      /* line */
3:  srlv    $t0, $s3, $s4
    andi    $t0, $t0, 1
    beq     $t0, $zero, 4f
    li      $t1, 1
    sllv    $t1, $t1, $s4
    nor     $t1, $t1, $zero
    sw      $t1, 0x1070($s2)                /* a 0 bit acknowledges that line only */
    sll     $t2, $s4, 2
    lui     $t3, %hi(PSX_KERNEL_IRQ_COUNTS)
    addu    $t3, $t3, $t2
    lw      $t4, %lo(PSX_KERNEL_IRQ_COUNTS)($t3)
    lw      $t9, %lo(PSX_KERNEL_IRQ_HANDLERS)($t3)
    addiu   $t4, $t4, 1
    beq     $t9, $zero, 4f
    sw      $t4, %lo(PSX_KERNEL_IRQ_COUNTS)($t3)
    jalr    $t9
    move    $a0, $s4
4:  addiu   $s4, $s4, 1
    slti    $t0, $s4, PSX_KERNEL_IRQ_LINES
    bne     $t0, $zero, 3b
    nop

/* Put every register back and return to s1 with RFE in the delay slot. */
exc_return:
    move    $k1, $s1
    lui     $k0, %hi(PSX_KERNEL_SAVE_AREA)
    addiu   $k0, $k0, %lo(PSX_KERNEL_SAVE_AREA)
    lw      $t0, SAVE_HI($k0)
    lw      $t1, SAVE_LO($k0)
    lw      $1, SAVE(1)($k0)
    mthi    $t0
    mtlo    $t1
    lw      $2, SAVE(2)($k0)
    lw      $3, SAVE(3)($k0)
    lw      $4, SAVE(4)($k0)
    lw      $5, SAVE(5)($k0)
    lw      $6, SAVE(6)($k0)
    lw      $7, SAVE(7)($k0)
    lw      $8, SAVE(8)($k0)
    lw      $9, SAVE(9)($k0)
    lw      $10, SAVE(10)($k0)
    lw      $11, SAVE(11)($k0)
    lw      $12, SAVE(12)($k0)
    lw      $13, SAVE(13)($k0)
    lw      $14, SAVE(14)($k0)
    lw      $15, SAVE(15)($k0)
    lw      $16, SAVE(16)($k0)
    lw      $17, SAVE(17)($k0)
    lw      $18, SAVE(18)($k0)
    lw      $19, SAVE(19)($k0)
    lw      $20, SAVE(20)($k0)
    lw      $21, SAVE(21)($k0)
    lw      $22, SAVE(22)($k0)
    lw      $23, SAVE(23)($k0)
    lw      $24, SAVE(24)($k0)
    lw      $25, SAVE(25)($k0)
    lw      $28, SAVE(28)($k0)
    lw      $29, SAVE(29)($k0)
    lw      $30, SAVE(30)($k0)
    lw      $31, SAVE(31)($k0)
    jr      $k1
    rfe
    .end exc_handler

/* A0/B0/C0: the calls through the vectors at 0xA0, 0xB0 and 0xC0. */
    bios_call_dispatchers a0_dispatch, b0_dispatch, c0_dispatch, PSX_KERNEL_A0_TABLE, PSX_KERNEL_A0_COUNT, PSX_KERNEL_B0_TABLE, PSX_KERNEL_B0_COUNT, PSX_KERNEL_C0_TABLE, PSX_KERNEL_C0_COUNT, PSX_KERNEL_BIOS_UNKNOWN_COUNT, PSX_KERNEL_BIOS_UNKNOWN_LAST

/* t0 = the TCB of handle a0 (0xFF00000n); branches to `fail` for a handle
   that names none. Uses t0 and t1. */
    .macro tcb_of_handle fail
    srl     $t0, $a0, 16
    li      $t1, 0xFF00
    bne     $t0, $t1, \fail
    andi    $t1, $a0, 0xFFFF
    sltiu   $t0, $t1, PSX_KERNEL_TCB_COUNT
    beq     $t0, $zero, \fail
    sll     $t0, $t1, 7                     /* n * 192 = n * 128 + n * 64 */
    sll     $t1, $t1, 6
    addu    $t0, $t0, $t1
    lui     $t1, %hi(PSX_KERNEL_TCB0)
    addiu   $t1, $t1, %lo(PSX_KERNEL_TCB0)
    addu    $t0, $t0, $t1
    .endm

/* B0:0E OpenThread(pc, sp, gp): the first free TCB gets the thread, with
   the caller's SR, every other register 0. */
    .ent b0_open_thread
b0_open_thread:
    lui     $t0, %hi(PSX_KERNEL_TCB0)
    addiu   $t0, $t0, %lo(PSX_KERNEL_TCB0)
    move    $t1, $zero
    li      $t3, PSX_KERNEL_TCB_FREE
1:  lw      $t2, PSX_TCB_STATUS($t0)
    nop
    beq     $t2, $t3, 2f
    addiu   $t1, $t1, 1
    slti    $t2, $t1, PSX_KERNEL_TCB_COUNT
    bne     $t2, $zero, 1b
    addiu   $t0, $t0, PSX_KERNEL_TCB_BYTES
    jr      $ra
    li      $v0, -1
2:  addiu   $t1, $t1, -1                    /* the index of the free TCB */
    move    $t4, $t0
    addiu   $t5, $t0, PSX_KERNEL_TCB_BYTES
3:  addiu   $t4, $t4, 4
    bne     $t4, $t5, 3b
    sw      $zero, -4($t4)
    li      $t3, PSX_KERNEL_TCB_IN_USE
    sw      $t3, PSX_TCB_STATUS($t0)
    sw      $a0, PSX_TCB_PC($t0)
    sw      $a1, PSX_TCB_REG(29)($t0)
    sw      $a1, PSX_TCB_REG(30)($t0)
    sw      $a2, PSX_TCB_REG(28)($t0)
    mfc0    $t3, $12
    nop
    sll     $t4, $t3, 2                     /* saved as a thread switch saves it: mode stack pushed */
    andi    $t4, $t4, 0x3C
    srl     $t3, $t3, 6
    sll     $t3, $t3, 6
    or      $t3, $t3, $t4
    sw      $t3, PSX_TCB_SR($t0)
    lui     $v0, 0xFF00
    jr      $ra
    or      $v0, $v0, $t1
    .end b0_open_thread

/* B0:0F CloseThread(handle). */
    .ent b0_close_thread
b0_close_thread:
    tcb_of_handle 1f
    li      $t1, PSX_KERNEL_TCB_FREE
    sw      $t1, PSX_TCB_STATUS($t0)
1:  jr      $ra
    li      $v0, 1
    .end b0_close_thread

/* B0:10 ChangeThread(handle): SYSCALL ChangeThread with the TCB address. The
   thread left behind resumes at ra with v0 = 1. */
    .ent b0_change_thread
b0_change_thread:
    tcb_of_handle 1f
    move    $a1, $t0
    li      $v0, 1
    li      $a0, PSX_SYS_CHANGE_THREAD
    syscall
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, -1
    .end b0_change_thread
