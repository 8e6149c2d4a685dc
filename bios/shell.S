/* The shell (runs at RAM 0x80030000): called by the reset code just before
   the disc boot. It greets on the TTY and returns v0 = 0, which lets the boot
   go on. Its entry is the anchor of the runtime's boot skip: a skip makes
   this call return at once with v0 = 0, and the boot goes on the same way. */
#include "openbios_layout.h"

    .set noreorder
    .section .shell, "ax", @progbits
    .globl ob_shell
    .ent ob_shell
ob_shell:
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
    lui     $a0, %hi(ob_shell_banner)
    addiu   $a0, $a0, %lo(ob_shell_banner)
    li      $t1, 0x3E                       /* A0:3E puts */
    jal     0xA0
    nop
    lw      $ra, 16($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    move    $v0, $zero
    .end ob_shell

    .section .shell.rodata, "a", @progbits
ob_shell_banner:
    .asciz  "PSXTOVREL OPEN KERNEL ready"
    .balign 4
