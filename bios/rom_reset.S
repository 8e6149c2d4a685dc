/* Code that runs from ROM: the reset entry at 0xBFC00000 and the exception
   handler used while SR.BEV is set (0xBFC00180). Reset copies the kernel and
   the shell into RAM, clears the kernel's variables, lets the kernel install
   its vectors and tables, clears BEV, calls the shell and boots the disc. */
#include "openbios_layout.h"

    .set noreorder
    .set noat

    .section .rom, "ax", @progbits
    .globl ob_reset
    .ent ob_reset
ob_reset:
    lui     $t0, 0x0040                     /* SR: BEV only, interrupts off */
    mtc0    $t0, $12
    mtc0    $zero, $13
    lui     $sp, %hi(OB_EXC_STACK_TOP)
    addiu   $sp, $sp, %lo(OB_EXC_STACK_TOP)

    /* the kernel image, word by word, to RAM 0x500 */
    lui     $a0, %hi(OB_KERNEL_RAM)
    addiu   $a0, $a0, %lo(OB_KERNEL_RAM)
    lui     $a1, %hi(OB_KERNEL_ROM)
    addiu   $a1, $a1, %lo(OB_KERNEL_ROM)
    lui     $a2, %hi(__ob_kernel_size)
    bal     rom_copy
    addiu   $a2, $a2, %lo(__ob_kernel_size)

    /* the shell image to RAM 0x30000 */
    lui     $a0, %hi(OB_SHELL_RAM)
    addiu   $a0, $a0, %lo(OB_SHELL_RAM)
    lui     $a1, %hi(OB_SHELL_ROM)
    addiu   $a1, $a1, %lo(OB_SHELL_ROM)
    lui     $a2, %hi(__ob_shell_size)
    bal     rom_copy
    addiu   $a2, $a2, %lo(__ob_shell_size)

    /* kernel variables and the cells at 0x100-0x1FF start at zero */
    lui     $t0, %hi(OB_KDATA)
    addiu   $t0, $t0, %lo(OB_KDATA)
    lui     $t1, %hi(OB_KDATA_END)
    addiu   $t1, $t1, %lo(OB_KDATA_END)
1:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 1b
    nop
    lui     $t0, 0x8000
    addiu   $t1, $t0, 0x200
    addiu   $t0, $t0, 0x100
2:  sw      $zero, 0($t0)
    addiu   $t0, $t0, 4
    bne     $t0, $t1, 2b
    nop

    lui     $t0, %hi(ob_kernel_init)
    addiu   $t0, $t0, %lo(ob_kernel_init)
    jalr    $t0
    nop

    mtc0    $zero, $12                      /* BEV off: exceptions go to 0x80000080 */
    lui     $sp, %hi(OB_BOOT_STACK_TOP)
    addiu   $sp, $sp, %lo(OB_BOOT_STACK_TOP)
    lui     $t0, %hi(OB_SHELL_RAM)          /* the shell, then the disc boot */
    addiu   $t0, $t0, %lo(OB_SHELL_RAM)
    jalr    $t0
    nop
    lui     $t0, %hi(ob_boot_disc)
    addiu   $t0, $t0, %lo(ob_boot_disc)
    jalr    $t0
    nop
    jr      $zero                           /* no disc: a loader's program at address 0 */
    nop

/* rom_copy(a0 = destination, a1 = source, a2 = bytes, a multiple of 4) */
rom_copy:
    beq     $a2, $zero, 2f
    nop
1:  lw      $t0, 0($a1)
    addiu   $a1, $a1, 4
    addiu   $a2, $a2, -4
    sw      $t0, 0($a0)
    bne     $a2, $zero, 1b
    addiu   $a0, $a0, 4
2:  jr      $ra
    nop
    .end ob_reset

/* Exceptions while BEV is set (only SYSCALLs can reach it: interrupts are
   off): go on after a SYSCALL, else after the faulting instruction. */
    .org 0x180
    .globl ob_rom_exception
    .ent ob_rom_exception
ob_rom_exception:
    mfc0    $k1, $14
    nop
    addiu   $k1, $k1, 4
    jr      $k1
    rfe
    .end ob_rom_exception

/* The image's own name, readable at a fixed ROM place. */
    .section .rom.name, "a", @progbits
    .globl ob_name
ob_name:
    .asciz  "PSXTOVREL OPEN KERNEL - the psxtovrel project's own BIOS, built from public documentation"
    .balign 4
