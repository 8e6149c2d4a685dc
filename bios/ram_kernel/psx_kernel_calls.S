/* How guest programs call the RAM test kernel (declared in psx_kernel.h). */
#include "psx_kernel_layout.h"

    .set noreorder
    .text

/* uint32_t psx_sys_call(uint32_t function, uint32_t argument): SYSCALL with
   a0 = function, a1 = argument; returns v0. */
    .globl psx_sys_call
    .ent psx_sys_call
psx_sys_call:
    syscall
    jr      $ra
    nop
    .end psx_sys_call

/* uint32_t psx_sys_enter_critical(void): interrupts off; returns whether they were on. */
    .globl psx_sys_enter_critical
    .ent psx_sys_enter_critical
psx_sys_enter_critical:
    li      $a0, PSX_SYS_ENTER_CRITICAL
    syscall
    jr      $ra
    nop
    .end psx_sys_enter_critical

/* void psx_sys_exit_critical(void): interrupts on (SR IEc and IM2). */
    .globl psx_sys_exit_critical
    .ent psx_sys_exit_critical
psx_sys_exit_critical:
    li      $a0, PSX_SYS_EXIT_CRITICAL
    syscall
    jr      $ra
    nop
    .end psx_sys_exit_critical

/* uint32_t psx_bios_call(uint32_t vector, uint32_t function, uint32_t a0,
   uint32_t a1, uint32_t a2): jumps to the A0/B0/C0 vector with the function
   number in t1; the function returns straight to our caller. */
    .globl psx_bios_call
    .ent psx_bios_call
psx_bios_call:
    move    $t0, $a0
    move    $t1, $a1
    move    $a0, $a2
    move    $a1, $a3
    lw      $a2, 16($sp)
    jr      $t0
    nop
    .end psx_bios_call
