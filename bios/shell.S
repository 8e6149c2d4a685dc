/* The shell (runs at RAM 0x80030000). Booting a disc comes later: for now it
   greets on the TTY and ends by jumping to address 0, which is where a loader
   hands over a program (the host places one and starts it as thread 0). */
#include "openbios_layout.h"

    .set noreorder
    .section .shell, "ax", @progbits
    .globl ob_shell
    .ent ob_shell
ob_shell:
    lui     $sp, %hi(OB_EXC_STACK_TOP - 0x1000)
    addiu   $sp, $sp, %lo(OB_EXC_STACK_TOP - 0x1000)
    lui     $a0, %hi(ob_shell_banner)
    addiu   $a0, $a0, %lo(ob_shell_banner)
    li      $t1, 0x3E                       /* A0:3E puts */
    jal     0xA0
    nop
    jr      $zero
    nop
    .end ob_shell

    .section .shell.rodata, "a", @progbits
ob_shell_banner:
    .asciz  "PSXTOVREL OPEN KERNEL ready"
    .balign 4
