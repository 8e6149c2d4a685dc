/* The program the disc-boot tests put on their discs: it records the
   registers the BIOS entered it with and the thread and event tables the
   BIOS set up, sums a table of 1600 words that spans several sectors, and
   ends by jumping to address 0 (or returns to its caller when argc is 2).
   Linked at 0x80100000, clear of programs that load it.

   Results: [0] sp at entry, [1] gp at entry, [2] a0 (argc), [3] the table's
   sum, [4] the TCB table's size (cell 0x114), [5] the event table's size
   (cell 0x124), [6] 0x600DB007. The exit code is 0. */
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    lui     $t0, %hi(psx_guest_results)
    addiu   $t0, $t0, %lo(psx_guest_results)
    sw      $sp, 0($t0)
    sw      $gp, 4($t0)
    sw      $a0, 8($t0)
    lui     $t1, %hi(probe_table)
    addiu   $t1, $t1, %lo(probe_table)
    li      $t2, 1600
    move    $t3, $zero
1:  lw      $t4, 0($t1)
    addiu   $t2, $t2, -1
    addu    $t3, $t3, $t4
    bne     $t2, $zero, 1b
    addiu   $t1, $t1, 4
    sw      $t3, 12($t0)
    lw      $t4, 0x114($zero)
    sw      $t4, 16($t0)
    lw      $t4, 0x124($zero)
    sw      $t4, 20($t0)
    li      $t4, 0x600DB007
    sw      $t4, 24($t0)
    lui     $t0, %hi(psx_guest_exit_code)
    li      $t1, 2
    beq     $a0, $t1, 2f                    /* run by Exec with argc 2: go back */
    sw      $zero, %lo(psx_guest_exit_code)($t0)
    jr      $zero
    nop
2:  jr      $ra
    nop
    .end _start

    .section .rodata
    .balign 4
probe_table:
    .set i, 0
    .rept 1600
    .word i * 40503 + 12345
    .set i, i + 1
    .endr
