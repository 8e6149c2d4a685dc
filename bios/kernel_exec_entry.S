/* A0:43 Exec(header, argc, argv): clears the program's zero-initialised
   region, keeps the caller's sp, fp, gp, ra and s0 in the header, enters the
   program at pc0 with gp0 and, when the header names a stack, sp = fp =
   s_addr + s_size; a program that returns comes back here and Exec answers 1
   with the caller's registers. */
    .set noreorder

#define H_PC0 0x00
#define H_GP0 0x04
#define H_S_ADDR 0x20
#define H_S_SIZE 0x24
#define H_SP 0x28
#define H_FP 0x2C
#define H_GP 0x30
#define H_RET 0x34
#define H_BASE 0x38

    .text
    .globl ob_exec
    .ent ob_exec
ob_exec:
    sw      $sp, H_SP($a0)
    sw      $fp, H_FP($a0)
    sw      $gp, H_GP($a0)
    sw      $ra, H_RET($a0)
    sw      $s0, H_BASE($a0)
    move    $s0, $a0
    addiu   $sp, $sp, -24
    sw      $a1, 16($sp)
    jal     ob_exec_clear_bss               /* a0 = the header */
    sw      $a2, 20($sp)
    lw      $a0, 16($sp)                    /* argc, argv */
    lw      $a1, 20($sp)
    lw      $t0, H_S_ADDR($s0)
    beq     $t0, $zero, 1f
    lw      $t1, H_S_SIZE($s0)
    addu    $sp, $t0, $t1
    move    $fp, $sp
1:  lw      $gp, H_GP0($s0)
    lw      $t0, H_PC0($s0)
    jalr    $t0
    nop
    lw      $sp, H_SP($s0)
    lw      $fp, H_FP($s0)
    lw      $gp, H_GP($s0)
    lw      $ra, H_RET($s0)
    move    $t0, $s0
    lw      $s0, H_BASE($t0)
    jr      $ra
    li      $v0, 1
    .end ob_exec
