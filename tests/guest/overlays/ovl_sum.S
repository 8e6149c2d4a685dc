# A routine the overlay_load program reads from its disc at run time; it is
# position independent. v0 = the sum of a1 (at least 1) words at a0, each
# multiplied by a2; the sum is stored after the words.
# tests/overlay/shards/ovl_sum_shard.c is its native form, written by hand.
    .set noreorder
    .set noat
    .text
    .globl ovl_sum
ovl_sum:
    addu  $v0, $zero, $zero
1:  lw    $t0, 0($a0)
    addiu $a1, $a1, -1
    mult  $t0, $a2
    mflo  $t0
    addu  $v0, $v0, $t0
    bne   $a1, $zero, 1b
    addiu $a0, $a0, 4
    sw    $v0, 0($a0)
    jr    $ra
    nop
