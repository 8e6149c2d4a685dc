/* The BIOS functions the demo calls: each stub jumps to the A0/B0/C0 vector
   with the function number in t1, leaving the caller's arguments (printf's on
   the stack too) where they are. */
    .set noreorder
    .text
#include "bios_stub.inc"
    bios_stub bios_open, 0xA0, 0x00
    bios_stub bios_read, 0xA0, 0x02
    bios_stub bios_close, 0xA0, 0x04
    bios_stub bios_printf, 0xA0, 0x3F
    bios_stub bios_open_event, 0xB0, 0x08
    bios_stub bios_enable_event, 0xB0, 0x0C
    bios_stub bios_init_pad, 0xB0, 0x12
    bios_stub bios_start_pad, 0xB0, 0x13
    bios_stub bios_sys_enq_int_rp, 0xC0, 0x02

    .globl bios_enter_critical_section
bios_enter_critical_section:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl bios_exit_critical_section
bios_exit_critical_section:
    li      $a0, 2
    syscall
    jr      $ra
    nop
