# A small BIOS image for the BIOS mode of the translator: a routine that runs
# from ROM, a shell routine copied to RAM 0x30000 and a kernel routine copied
# to RAM 0x500. Each stores its result at 0x80100000 + 4 * level.
    .set noreorder
    .set noat

# rom_main(a0 = n): shell_main(n) + 1000. Position independent apart from the
# shell's address, so the same words also run from RAM.
    .section .rom, "ax"
    .globl rom_main
rom_main:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    lui   $t0, %hi(shell_main)
    addiu $t0, $t0, %lo(shell_main)
    jalr  $t0
    nop
    addiu $v0, $v0, 1000
    lui   $t1, 0x8010
    sw    $v0, 0($t1)
    lw    $ra, 4($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop
    .globl rom_main_end
rom_main_end:

# shell_main(a0 = n): 3 * kernel_sum(n).
    .section .shell, "ax"
    .globl shell_main
shell_main:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    jal   kernel_sum
    nop
    sll   $t2, $v0, 1
    addu  $v0, $v0, $t2
    lui   $t1, 0x8010
    sw    $v0, 4($t1)
    lw    $ra, 4($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

# kernel_sum(a0 = n): 7 + n + (n - 1) + ... + 1. The loop head is entered
# mid-routine by the tests; the first word is the one they overwrite.
    .section .kernel, "ax"
    .globl kernel_sum
kernel_sum:
    addiu $v0, $zero, 7
.Lloop:
    blez  $a0, .Ldone
    nop
    addu  $v0, $v0, $a0
    b     .Lloop
    addiu $a0, $a0, -1
.Ldone:
    lui   $t1, 0x8010
    sw    $v0, 8($t1)
    jr    $ra
    nop
