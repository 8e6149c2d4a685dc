/* The kernel's assembly: the exception handler, the A0/B0/C0 dispatchers,
   ReturnFromException, ChangeThread and the vector words the kernel writes
   into low RAM. Runs from RAM 0x500 upward, copied verbatim from the ROM:
   nothing here is written after the copy. Every delay slot is explicit and a
   loaded register is never read by the next instruction. */
#include "openbios_layout.h"
#include "bios_call.inc"

#define SAVE(n) (4 * (n))

    .set noreorder
    .set noat
    .text

/* The exception handler; the RAM vector at 0x80000080 jumps here through k0.
   Every register is saved before anything else runs, so an interrupt costs
   the interrupted code only k0 and k1. */
    .globl ob_exception
    .ent ob_exception
ob_exception:
    lui     $k0, %hi(OB_SAVE_AREA)
    addiu   $k0, $k0, %lo(OB_SAVE_AREA)
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    sw      $\n, SAVE(\n)($k0)
    .endr
    mfhi    $k1
    sw      $k1, OB_SAVE_HI($k0)
    mflo    $k1
    sw      $k1, OB_SAVE_LO($k0)
    mfc0    $s0, $13                        /* Cause */
    mfc0    $s1, $14                        /* EPC */
    lui     $sp, %hi(OB_EXC_STACK_TOP)
    addiu   $sp, $sp, %lo(OB_EXC_STACK_TOP)
    andi    $t0, $s0, 0x7C                  /* exception code << 2 */
    beq     $t0, $zero, exc_interrupt
    li      $t1, 8 << 2
    beq     $t0, $t1, exc_syscall
    nop

/* Any other exception: counted, delivered as an exception event, and the
   program goes on after the faulting instruction. */
    lui     $t3, %hi(OB_FAULTS)
    lw      $t4, %lo(OB_FAULTS)($t3)
    addiu   $s1, $s1, 4
    addiu   $t4, $t4, 1
    sw      $t4, %lo(OB_FAULTS)($t3)
    sw      $s1, OB_SAVE_EPC($k0)
    lui     $a0, 0xF000
    ori     $a0, $a0, 0x0010
    jal     ob_deliver_event
    li      $a1, 0x1000
    b       exc_default_return
    nop

/* SYSCALL (number in a0): 0 does nothing, 1 and 2 are the critical
   sections, any other number delivers the system-call event. */
exc_syscall:
    lui     $t3, %hi(OB_SYSCALLS)
    lw      $t4, %lo(OB_SYSCALLS)($t3)
    addiu   $s1, $s1, 4                     /* go on after the SYSCALL */
    addiu   $t4, $t4, 1
    sw      $t4, %lo(OB_SYSCALLS)($t3)
    sw      $s1, OB_SAVE_EPC($k0)
    beq     $a0, $zero, exc_default_return
    mfc0    $t1, $12                        /* SR, pushed: IEp is the caller's IEc */
    li      $t0, 1
    beq     $a0, $t0, 1f
    li      $t0, 2
    beq     $a0, $t0, 2f
    nop
    lui     $a0, 0xF000
    ori     $a0, $a0, 0x0010
    jal     ob_deliver_event
    li      $a1, 0x4000
    b       exc_default_return
    nop
1:  srl     $t2, $t1, 2                     /* EnterCriticalSection: v0 = IEp, then clear it */
    andi    $t2, $t2, 1
    sw      $t2, SAVE(2)($k0)
    ori     $t1, $t1, 4
    xori    $t1, $t1, 4
    b       exc_default_return
    mtc0    $t1, $12
2:  ori     $t1, $t1, 0x404                 /* ExitCriticalSection: IEp and IM2 */
    mtc0    $t1, $12
    b       exc_default_return
    sw      $zero, SAVE(2)($k0)

/* Interrupt: software interrupts are cleared, the chains and the kernel's
   own handlers run (C), then the exit from exception. */
exc_interrupt:
    sw      $s1, OB_SAVE_EPC($k0)
    andi    $t2, $s0, 0x300
    beq     $t2, $zero, 1f
    nop
    mfc0    $t0, $13
    nop
    xor     $t0, $t0, $t2
    mtc0    $t0, $13                        /* acknowledged: else it is taken again at once */
1:  jal     ob_interrupt
    nop

/* Exit from exception: a custom exit (HookEntryInt) continues at the hook
   as a longjmp would, with v0 = 1; the default exit restores everything. */
exc_default_return:
    lui     $t0, %hi(OB_EXIT_HOOK)
    lw      $t0, %lo(OB_EXIT_HOOK)($t0)
    nop
    beq     $t0, $zero, ob_return_from_exception
    nop
    lw      $ra, 0($t0)
    lw      $sp, 4($t0)
    lw      $fp, 8($t0)
    lw      $s0, 12($t0)
    lw      $s1, 16($t0)
    lw      $s2, 20($t0)
    lw      $s3, 24($t0)
    lw      $s4, 28($t0)
    lw      $s5, 32($t0)
    lw      $s6, 36($t0)
    lw      $s7, 40($t0)
    lw      $gp, 44($t0)
    jr      $ra
    li      $v0, 1
    .end ob_exception

/* B0:17 ReturnFromException: every register back from the save area, then
   to the saved EPC with RFE in the delay slot. */
    .globl ob_return_from_exception
    .ent ob_return_from_exception
ob_return_from_exception:
    lui     $k0, %hi(OB_SAVE_AREA)
    addiu   $k0, $k0, %lo(OB_SAVE_AREA)
    lw      $k1, OB_SAVE_EPC($k0)
    lw      $t0, OB_SAVE_HI($k0)
    lw      $t1, OB_SAVE_LO($k0)
    lw      $1, SAVE(1)($k0)
    mthi    $t0
    mtlo    $t1
    .irp n, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    lw      $\n, SAVE(\n)($k0)
    .endr
    jr      $k1
    rfe
    .end ob_return_from_exception

/* A0/B0/C0: the calls through the vectors at 0xA0, 0xB0 and 0xC0. */
    bios_call_dispatchers ob_a0_dispatch, ob_b0_dispatch, ob_c0_dispatch, OB_A0_TABLE, OB_A0_COUNT, OB_B0_TABLE, OB_B0_COUNT, OB_C0_TABLE, OB_C0_COUNT, OB_UNKNOWN_CALLS, OB_UNKNOWN_LAST

/* B0:10 ChangeThread(handle): a leaf without a stack frame. SYSCALL 3 with
   the new TCB in a1; the thread left behind resumes at ra with v0 = 1. */
    .globl ob_change_thread
    .ent ob_change_thread
ob_change_thread:
    srl     $t0, $a0, 16
    li      $t1, 0xFF00
    bne     $t0, $t1, 1f
    andi    $t1, $a0, 0xFFFF
    sll     $t0, $t1, 7                     /* n * 192 = n * 128 + n * 64 */
    sll     $t1, $t1, 6
    addu    $t0, $t0, $t1
    lui     $t1, %hi(OB_CELL_TCB_SIZE)
    lw      $t2, %lo(OB_CELL_TCB_SIZE)($t1)  /* the table's size in bytes */
    lw      $t1, %lo(OB_CELL_TCB_BASE)($t1)
    sltu    $t2, $t0, $t2
    beq     $t2, $zero, 1f
    addu    $a1, $t0, $t1
    li      $v0, 1
    li      $a0, 3
    syscall
    jr      $ra
    nop
1:  jr      $ra
    li      $v0, -1
    .end ob_change_thread

/* The words the kernel writes at 0x80, 0xA0, 0xB0 and 0xC0: lui, addiu, jr,
   nop, the form the runtime decodes. Data, copied by ob_kernel_init. */
    .section .rodata.vectors, "a", @progbits
    .balign 4
    .globl ob_vector_words
ob_vector_words:
    lui     $k0, %hi(ob_exception)
    addiu   $k0, $k0, %lo(ob_exception)
    jr      $k0
    nop
    lui     $t0, %hi(ob_a0_dispatch)
    addiu   $t0, $t0, %lo(ob_a0_dispatch)
    jr      $t0
    nop
    lui     $t0, %hi(ob_b0_dispatch)
    addiu   $t0, $t0, %lo(ob_b0_dispatch)
    jr      $t0
    nop
    lui     $t0, %hi(ob_c0_dispatch)
    addiu   $t0, $t0, %lo(ob_c0_dispatch)
    jr      $t0
    nop
