/* Runs every MIPS I instruction group and checks each result. main returns 0,
   or the number of the first case that failed with its result word in
   psx_guest_results[0], the expected word in [1] and the address of the
   case name in [2]. Case numbers: 1xx ALU, 2xx shifts, 3xx multiply/divide,
   4xx branches and jumps, 5xx loads and stores, 6xx unaligned access, 7xx
   load delay, 8xx COP0, 9xx SYSCALL and faults.

   Overflow traps are not checked (ADD and ADDI wrap here); BREAK ends the run. */
#include "psx_kernel_layout.h"

    .set noreorder
    .set noat

/* Free kernel RAM the load-delay probe is copied to. */
#define PROBE_AT 0x8000E000

/* Fails with case `id` unless register `reg` holds `expected`. */
#define CHECK(reg, expected, id, name)                                  \
    .pushsection .rodata; 77: .asciz name; .popsection;                 \
    move $t8, reg; li $t9, expected; li $s6, id; lui $t7, %hi(77b);     \
    bne $t8, $t9, fail; addiu $t7, $t7, %lo(77b)
/* The same against a register. */
#define CHECKR(reg, expreg, id, name)                                   \
    .pushsection .rodata; 77: .asciz name; .popsection;                 \
    move $t8, reg; move $t9, expreg; li $s6, id; lui $t7, %hi(77b);     \
    bne $t8, $t9, fail; addiu $t7, $t7, %lo(77b)
/* v1 = a0 OP a1. */
#define RR(op, a, b, expected, id, name) \
    li $a0, a; li $a1, b; op $v1, $a0, $a1; CHECK($v1, expected, id, name)
/* v1 = a0 OP immediate. */
#define RI(op, a, imm, expected, id, name) \
    li $a0, a; op $v1, $a0, imm; CHECK($v1, expected, id, name)
/* Multiply/divide: hi and lo (div written with $zero: the plain instruction,
   no division-by-zero check added by the assembler). */
#define HILO(hi, lo, id, name) \
    mfhi $v1; mflo $s0; CHECK($v1, hi, id, name " (hi)"); CHECK($s0, lo, id + 50, name " (lo)")
#define MUL(op, a, b, hi, lo, id, name) li $a0, a; li $a1, b; op $a0, $a1; HILO(hi, lo, id, name)
#define DIV(op, a, b, hi, lo, id, name) li $a0, a; li $a1, b; op $zero, $a0, $a1; HILO(hi, lo, id, name)
/* Branches: s0 = 1 when taken (delay slot ran, fall-through skipped), 3 when not. */
#define BR2(op, a, b, expected, id, name) \
    li $a0, a; li $a1, b; li $s0, 0; op $a0, $a1, 1f; ori $s0, $s0, 1; ori $s0, $s0, 2; 1: CHECK($s0, expected, id, name)
#define BR1(op, a, expected, id, name) \
    li $a0, a; li $s0, 0; op $a0, 1f; ori $s0, $s0, 1; ori $s0, $s0, 2; 1: CHECK($s0, expected, id, name)

    .text
    .globl main
    .ent main
main:
    la      $t0, saved_ra
    sw      $ra, 0($t0)

/* ---- 1xx ALU ---- */
    RR(add, 5, 7, 12, 101, "add")
    RR(add, 0xFFFFFFFF, 1, 0, 102, "add negative")
    RR(addu, 0xFFFFFFFF, 2, 1, 103, "addu wraps")
    RR(sub, 3, 5, 0xFFFFFFFE, 104, "sub")
    RR(subu, 0x80000000, 1, 0x7FFFFFFF, 105, "subu wraps")
    RR(and, 0xF0F0, 0xFF00, 0xF000, 106, "and")
    RR(or, 0xF0F0, 0xFF00, 0xFFF0, 107, "or")
    RR(xor, 0xF0F0, 0xFF00, 0x0FF0, 108, "xor")
    RR(nor, 0xF0F0, 0xFF00, 0xFFFF000F, 109, "nor")
    RR(slt, 0xFFFFFFFF, 1, 1, 110, "slt is signed")
    RR(slt, 1, 1, 0, 111, "slt equal")
    RR(sltu, 0xFFFFFFFF, 1, 0, 112, "sltu is unsigned")
    RR(sltu, 1, 0xFFFFFFFF, 1, 113, "sltu small below large")
    RI(addi, 5, -7, 0xFFFFFFFE, 120, "addi sign-extends")
    RI(addiu, 1, -2, 0xFFFFFFFF, 121, "addiu")
    RI(slti, 0xFFFFFFFE, -1, 1, 122, "slti sign-extends")
    RI(sltiu, 0xFFFFFFFE, -1, 1, 123, "sltiu sign-extends then compares unsigned")
    RI(sltiu, 0xFFFFFFFE, 1, 0, 124, "sltiu large")
    RI(andi, 0xFFFFFFFF, 0x8001, 0x8001, 125, "andi zero-extends")
    RI(ori, 0x10000, 0x8000, 0x18000, 126, "ori zero-extends")
    RI(xori, 0xFFFFFFFF, 0xFFFF, 0xFFFF0000, 127, "xori zero-extends")
    lui     $v1, 0x8001
    CHECK($v1, 0x80010000, 128, "lui")
    li      $a0, 1
    addiu   $zero, $a0, 5
    CHECK($zero, 0, 129, "a write to r0 is dropped")

/* ---- 2xx shifts ---- */
    li $a1, 0x8000000F; sll $v1, $a1, 4;  CHECK($v1, 0xF0, 201, "sll")
    li $a1, 0x800000F0; srl $v1, $a1, 4;  CHECK($v1, 0x0800000F, 202, "srl")
    li $a1, 0x800000F0; sra $v1, $a1, 4;  CHECK($v1, 0xF800000F, 203, "sra")
    li $a1, 0x80000000; sra $v1, $a1, 31; CHECK($v1, 0xFFFFFFFF, 204, "sra by 31")
    li $a1, 0x12345678; sll $v1, $a1, 0;  CHECK($v1, 0x12345678, 205, "sll by 0")
    li $a0, 33; li $a1, 1;          sllv $v1, $a1, $a0; CHECK($v1, 2, 206, "sllv uses the low 5 bits")
    li $a0, 36; li $a1, 0x80000000; srlv $v1, $a1, $a0; CHECK($v1, 0x08000000, 207, "srlv uses the low 5 bits")
    li $a0, 63; li $a1, 0x80000000; srav $v1, $a1, $a0; CHECK($v1, 0xFFFFFFFF, 208, "srav uses the low 5 bits")
    li $a0, 0;  li $a1, 0x80000001; srav $v1, $a1, $a0; CHECK($v1, 0x80000001, 209, "srav by 0")

/* ---- 3xx multiply and divide ---- */
    MUL(mult, 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFA, 301, "mult signed")
    MUL(mult, 0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 1, 302, "mult largest positive")
    MUL(mult, 0x80000000, 0x80000000, 0x40000000, 0, 303, "mult most negative")
    MUL(multu, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 1, 304, "multu")
    DIV(div, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD, 305, "div rounds toward zero")
    DIV(div, 7, 0xFFFFFFFE, 1, 0xFFFFFFFD, 306, "div by a negative divisor")
    DIV(div, 0x80000000, 0xFFFFFFFF, 0, 0x80000000, 307, "div 0x80000000 by -1")
    DIV(div, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1, 308, "div negative by 0")
    DIV(div, 5, 0, 5, 0xFFFFFFFF, 309, "div positive by 0")
    DIV(div, 0, 0, 0, 0xFFFFFFFF, 310, "div 0 by 0")
    DIV(divu, 0x80000000, 0, 0x80000000, 0xFFFFFFFF, 311, "divu by 0")
    DIV(divu, 0xFFFFFFFF, 16, 15, 0x0FFFFFFF, 312, "divu")
    li      $a0, 0x1234
    li      $a1, 0x5678
    mthi    $a0
    mtlo    $a1
    mfhi    $v1
    mflo    $s0
    CHECK($v1, 0x1234, 320, "mthi")
    CHECK($s0, 0x5678, 321, "mtlo")

/* ---- 4xx branches and jumps ---- */
    BR2(beq, 5, 5, 1, 401, "beq taken")
    BR2(beq, 5, 6, 3, 402, "beq not taken")
    BR2(bne, 5, 6, 1, 403, "bne taken")
    BR2(bne, 5, 5, 3, 404, "bne not taken")
    BR1(blez, 0, 1, 405, "blez zero")
    BR1(blez, 0x80000000, 1, 406, "blez negative")
    BR1(blez, 1, 3, 407, "blez positive")
    BR1(bgtz, 1, 1, 408, "bgtz positive")
    BR1(bgtz, 0, 3, 409, "bgtz zero")
    BR1(bgtz, 0x80000000, 3, 410, "bgtz negative")
    BR1(bltz, 0xFFFFFFFF, 1, 411, "bltz negative")
    BR1(bltz, 0, 3, 412, "bltz zero")
    BR1(bgez, 0, 1, 413, "bgez zero")
    BR1(bgez, 0x80000000, 3, 414, "bgez negative")
    /* The branch compares before its delay slot changes the register. */
    li      $a0, 1
    li      $s0, 0
    beq     $a0, $zero, 1f
    addiu   $a0, $a0, -1
    ori     $s0, $s0, 2
1:  CHECK($s0, 2, 415, "beq reads its operand before the delay slot writes it")
    /* Link forms write ra with the address after the delay slot, taken or not. */
    li      $a0, 1
    li      $ra, 0
2:  bltzal  $a0, 1f
    nop
1:  la      $a2, 2b + 8
    CHECKR($ra, $a2, 420, "bltzal not taken still links")
    li      $a0, 1
    li      $ra, 0
    li      $s0, 0
2:  bgezal  $a0, 1f
    ori     $s0, $s0, 1
    ori     $s0, $s0, 2
1:  la      $a2, 2b + 8
    CHECKR($ra, $a2, 421, "bgezal taken links")
    CHECK($s0, 1, 422, "bgezal taken runs the delay slot only")
    li      $s0, 0
    j       1f
    ori     $s0, $s0, 1
    ori     $s0, $s0, 2
1:  CHECK($s0, 1, 423, "j")
    li      $s0, 0
2:  jal     1f
    ori     $s0, $s0, 1
    ori     $s0, $s0, 2
1:  la      $a2, 2b + 8
    CHECKR($ra, $a2, 424, "jal links")
    CHECK($s0, 1, 425, "jal runs the delay slot only")
    li      $s0, 0
    la      $a3, 1f
    jr      $a3
    ori     $s0, $s0, 1
    ori     $s0, $s0, 2
1:  CHECK($s0, 1, 426, "jr")
    la      $a3, 1f
    li      $s1, 0
2:  jalr    $s1, $a3
    nop
1:  la      $a2, 2b + 8
    CHECKR($s1, $a2, 427, "jalr links rd")
    la      $a3, 1f
    li      $ra, 0
2:  jalr    $a3
    nop
1:  la      $a2, 2b + 8
    CHECKR($ra, $a2, 428, "jalr links ra by default")
    /* A backward loop: sum 1..10. */
    li      $a0, 10
    li      $v1, 0
1:  addu    $v1, $v1, $a0
    bne     $a0, $zero, 1b
    addiu   $a0, $a0, -1
    CHECK($v1, 55, 429, "backward branch loop")

/* ---- 5xx loads and stores ---- */
/* v1 = the load at offset off from s1; the store of a0 at off from s2, read back as a word. */
#define LOAD(op, off, expected, id, name) op $v1, off($s1); nop; CHECK($v1, expected, id, name)
#define STORE(op, off, expected, id, name) \
    op $a0, off($s2); lw $v1, 0($s2); nop; CHECK($v1, expected, id, name)
    la      $s1, load_data
    LOAD(lb, 0, 0xFFFFFF81, 501, "lb sign-extends")
    LOAD(lbu, 0, 0x81, 502, "lbu zero-extends")
    LOAD(lb, 1, 0x7F, 503, "lb at offset 1")
    LOAD(lb, 2, 0xFFFFFFFF, 504, "lb at offset 2")
    LOAD(lbu, 3, 0x80, 505, "lbu at offset 3")
    LOAD(lh, 0, 0x7F81, 506, "lh positive")
    LOAD(lh, 2, 0xFFFF80FF, 507, "lh sign-extends")
    LOAD(lhu, 2, 0x80FF, 508, "lhu zero-extends")
    LOAD(lw, 0, 0x80FF7F81, 509, "lw")
    LOAD(lw, 4, 0x44332211, 510, "lw next word")
    LOAD(lw, -4, 0xDEADBEEF, 511, "lw with a negative offset")
    la      $s2, store_data
    li      $a0, 0xAABBCCDD
    sw      $zero, 0($s2)
    STORE(sb, 1, 0x0000DD00, 512, "sb at offset 1")
    STORE(sb, 3, 0xDD00DD00, 513, "sb at offset 3")
    STORE(sh, 2, 0xCCDDDD00, 514, "sh at offset 2")
    STORE(sh, 0, 0xCCDDCCDD, 515, "sh at offset 0")
    STORE(sw, 0, 0xAABBCCDD, 516, "sw")

/* ---- 6xx unaligned access: LWL/LWR/SWL/SWR at every alignment ---- */
    la      $s3, bytes_11_88
#define LWR_AT(k, expected, id) \
    li $v1, 0xAAAAAAAA; lwr $v1, k($s3); nop; CHECK($v1, expected, id, "lwr at offset " #k)
#define LWL_AT(k, expected, id) \
    li $v1, 0xAAAAAAAA; lwl $v1, k($s3); nop; CHECK($v1, expected, id, "lwl at offset " #k)
#define PAIR_AT(k, expected, id) \
    lwr $v1, k($s3); lwl $v1, k + 3($s3); nop; CHECK($v1, expected, id, "lwr/lwl pair at offset " #k)
    LWR_AT(0, 0x44332211, 601)
    LWR_AT(1, 0xAA443322, 602)
    LWR_AT(2, 0xAAAA4433, 603)
    LWR_AT(3, 0xAAAAAA44, 604)
    LWL_AT(0, 0x11AAAAAA, 605)
    LWL_AT(1, 0x2211AAAA, 606)
    LWL_AT(2, 0x332211AA, 607)
    LWL_AT(3, 0x44332211, 608)
    PAIR_AT(0, 0x44332211, 609)
    PAIR_AT(1, 0x55443322, 610)
    PAIR_AT(2, 0x66554433, 611)
    PAIR_AT(3, 0x77665544, 612)
    la      $s2, store_data
    li      $a0, 0xA1B2C3D4
    lw      $a1, 0($s3)
#define SWL_AT(k, expected, id) \
    sw $a1, 0($s2); swl $a0, k($s2); lw $v1, 0($s2); nop; CHECK($v1, expected, id, "swl at offset " #k)
#define SWR_AT(k, expected, id) \
    sw $a1, 0($s2); swr $a0, k($s2); lw $v1, 0($s2); nop; CHECK($v1, expected, id, "swr at offset " #k)
    SWL_AT(0, 0x443322A1, 613)
    SWL_AT(1, 0x4433A1B2, 614)
    SWL_AT(2, 0x44A1B2C3, 615)
    SWL_AT(3, 0xA1B2C3D4, 616)
    SWR_AT(0, 0xA1B2C3D4, 617)
    SWR_AT(1, 0xB2C3D411, 618)
    SWR_AT(2, 0xC3D42211, 619)
    SWR_AT(3, 0xD4332211, 620)
    /* An unaligned word store as a pair, read back byte by byte. */
    sw      $zero, 0($s2)
    sw      $zero, 4($s2)
    swr     $a0, 1($s2)
    swl     $a0, 4($s2)
    lbu     $v1, 1($s2)
    lbu     $s0, 4($s2)
    CHECK($v1, 0xD4, 621, "swr/swl pair: first byte")
    CHECK($s0, 0xA1, 622, "swr/swl pair: last byte")

/* ---- 7xx load delay: modelled for code in the kernel's 64 KiB, where the
   console's own code runs, so the probe is copied there and called ---- */
    la      $t0, probe_start
    la      $t1, probe_end
    li      $t2, PROBE_AT
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t2)
    bne     $t0, $t1, 1b
    addiu   $t2, $t2, 4
    la      $a0, load_data + 4
    li      $a1, PROBE_AT
    jalr    $a1
    nop
    CHECK($v0, 0x11, 701, "the instruction after a load sees the old value")
    CHECK($v1, 0x44332211, 702, "one instruction later the load has landed")
    CHECK($a2, 0x55332211, 703, "lwl right after lw of the same register merges the new value")

/* ---- 8xx COP0 ---- */
    mfc0    $s4, $12                        /* keep SR */
    li      $a0, 0xFF00
    mtc0    $a0, $12
    nop
    mfc0    $v1, $12
    nop
    CHECK($v1, 0xFF00, 801, "mtc0/mfc0 SR")
    li      $a0, 0x300
    mtc0    $a0, $13                        /* software interrupt bits; IEc is off */
    nop
    mfc0    $v1, $13
    nop
    andi    $v1, $v1, 0x300
    CHECK($v1, 0x300, 802, "mtc0 Cause sets the software interrupt bits")
    mtc0    $zero, $13
    li      $a0, 0x0C                       /* KUp, IEp */
    mtc0    $a0, $12
    nop
    rfe
    mfc0    $v1, $12
    nop
    andi    $v1, $v1, 0x3F
    CHECK($v1, 0x03, 803, "rfe pops the mode stack")
    /* A software interrupt, enabled in SR, is taken as soon as Cause asks for
       it; the kernel counts it and clears the bit. */
    li      $a3, PSX_KERNEL_IRQ_SOFTWARE
    lw      $s0, 0($a3)
    li      $a0, 0x101                      /* IM0 and IEc */
    mtc0    $a0, $12
    li      $a1, 0x100
    mtc0    $a1, $13
    nop
    mtc0    $zero, $12
    lw      $v1, 0($a3)
    nop
    subu    $v1, $v1, $s0
    CHECK($v1, 1, 804, "a software interrupt is taken once")
    mfc0    $v1, $13
    nop
    andi    $v1, $v1, 0x300
    CHECK($v1, 0, 805, "the kernel cleared the software interrupt bit")
    CHECK($a1, 0x100, 806, "registers survive the software interrupt")
    mtc0    $s4, $12
    nop

/* ---- 9xx SYSCALL and faults (through the RAM kernel) ---- */
    li      $t0, 0x1111
    li      $t1, 0x2222
    li      $t6, 0x6666
    li      $s0, 0x5000
    li      $s5, 0x5555
    li      $a1, 0x7777
    li      $v0, 0x9999
    li      $a0, 0x42
    syscall
    CHECK($t0, 0x1111, 901, "SYSCALL keeps t0")
    CHECK($t1, 0x2222, 902, "SYSCALL keeps t1")
    CHECK($t6, 0x6666, 903, "SYSCALL keeps t6")
    CHECK($s0, 0x5000, 904, "SYSCALL keeps s0")
    CHECK($s5, 0x5555, 905, "SYSCALL keeps s5")
    CHECK($a1, 0x7777, 906, "SYSCALL keeps a1")
    CHECK($v0, 0x9999, 907, "SYSCALL keeps v0")
    CHECK($a0, 0x42, 908, "SYSCALL keeps a0")
    li      $a3, PSX_KERNEL_SYSCALL_COUNT
    lw      $v1, 0($a3)
    lw      $s0, PSX_KERNEL_SYSCALL_LAST - PSX_KERNEL_SYSCALL_COUNT($a3)
    nop
    CHECK($v1, 1, 909, "the kernel saw the SYSCALL once")
    CHECK($s0, 0x42, 910, "the kernel saw its function number")
    /* Enter/ExitCriticalSection. */
    jal     psx_sys_enter_critical
    nop
    CHECK($v0, 0, 911, "EnterCriticalSection with interrupts off returns 0")
    jal     psx_sys_exit_critical
    nop
    mfc0    $v1, $12
    nop
    andi    $v1, $v1, 0x401
    CHECK($v1, 0x401, 912, "ExitCriticalSection turns IEc and IM2 on")
    jal     psx_sys_enter_critical
    nop
    CHECK($v0, 1, 913, "EnterCriticalSection returns 1 when interrupts were on")
    mfc0    $v1, $12
    nop
    andi    $v1, $v1, 1
    CHECK($v1, 0, 914, "EnterCriticalSection turns IEc off")
    /* A misaligned load faults: the kernel notes it and goes on after it. */
    la      $s1, load_data
    li      $v1, 0x1234
2:  lw      $v1, 1($s1)
    nop
    CHECK($v1, 0x1234, 920, "a faulting load leaves its register alone")
    li      $a3, PSX_KERNEL_FAULT_COUNT
    lw      $v1, 0($a3)
    lw      $s0, PSX_KERNEL_FAULT_CAUSE - PSX_KERNEL_FAULT_COUNT($a3)
    lw      $a0, PSX_KERNEL_FAULT_EPC - PSX_KERNEL_FAULT_COUNT($a3)
    lw      $a1, PSX_KERNEL_FAULT_BADVADDR - PSX_KERNEL_FAULT_COUNT($a3)
    andi    $s0, $s0, 0x7C
    CHECK($v1, 1, 921, "one fault")
    CHECK($s0, 4 << 2, 922, "misaligned load: address error on load (4)")
    la      $a2, 2b
    CHECKR($a0, $a2, 923, "EPC names the faulting load")
    addiu   $a2, $s1, 1
    CHECKR($a1, $a2, 924, "BadVaddr names the address")
    la      $s2, store_data
    li      $a0, 0x5A5A
    sw      $zero, 0($s2)
2:  sh      $a0, 1($s2)
    lw      $v1, 0($s2)
    li      $a3, PSX_KERNEL_FAULT_COUNT
    CHECK($v1, 0, 925, "a faulting store writes nothing")
    lw      $v1, 0($a3)
    lw      $s0, PSX_KERNEL_FAULT_CAUSE - PSX_KERNEL_FAULT_COUNT($a3)
    lw      $a0, PSX_KERNEL_FAULT_EPC - PSX_KERNEL_FAULT_COUNT($a3)
    andi    $s0, $s0, 0x7C
    CHECK($v1, 2, 926, "two faults")
    CHECK($s0, 5 << 2, 927, "misaligned store: address error on store (5)")
    la      $a2, 2b
    CHECKR($a0, $a2, 928, "EPC names the faulting store")

    b       done
    move    $v0, $zero
fail:
    la      $t0, psx_guest_results
    sw      $t8, 0($t0)
    sw      $t9, 4($t0)
    sw      $t7, 8($t0)
    move    $v0, $s6
done:
    la      $t0, saved_ra
    lw      $ra, 0($t0)
    nop
    jr      $ra
    nop
    .end main

/* Copied to PROBE_AT and run there. a0 = load_data + 4 (0x44332211, then
   0x88776655). Returns v0 = what the instruction after the load saw, v1 =
   the loaded word, a2 = lw then lwl of the same register. */
probe_start:
    li      $v1, 0x11
    lw      $v1, 0($a0)
    move    $v0, $v1
    li      $a2, 0x12345678
    lw      $a2, 0($a0)
    lwl     $a2, 4($a0)
    nop
    jr      $ra
    nop
probe_end:

    .data
    .align 2
saved_ra:
    .word   0
    .word   0xDEADBEEF
load_data:
    .word   0x80FF7F81
bytes_11_88:
    .byte   0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88
store_data:
    .word   0, 0
