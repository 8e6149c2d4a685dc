/* Calls into the BIOS by number: each stub jumps to the A0/B0/C0 vector with
   the function number in t1, so arguments on the stack stay where the
   caller put them (printf's). */
    .set noreorder
    .text
#include "bios_stub.inc"
    bios_stub ob_strlen, 0xA0, 0x1B
    bios_stub ob_strcmp, 0xA0, 0x17
    bios_stub ob_strcpy, 0xA0, 0x19
    bios_stub ob_strcat, 0xA0, 0x15
    bios_stub ob_strchr, 0xA0, 0x1E
    bios_stub ob_memcpy, 0xA0, 0x2A
    bios_stub ob_memset, 0xA0, 0x2B
    bios_stub ob_memmove, 0xA0, 0x2C
    bios_stub ob_memcmp, 0xA0, 0x2D
    bios_stub ob_toupper, 0xA0, 0x25
    bios_stub ob_printf, 0xA0, 0x3F
    bios_stub ob_puts, 0xA0, 0x3E
    bios_stub ob_flush_cache, 0xA0, 0x44
    bios_stub ob_unknown_a0, 0xA0, 0xB7
    bios_stub ob_load, 0xA0, 0x42
    bios_stub ob_exec, 0xA0, 0x43
    bios_stub ob_load_exec, 0xA0, 0x51
    bios_stub ob_set_conf, 0xA0, 0x9C
    bios_stub ob_get_conf, 0xA0, 0x9D
    bios_stub ob_deliver_event, 0xB0, 0x07
    bios_stub ob_open_event, 0xB0, 0x08
    bios_stub ob_close_event, 0xB0, 0x09
    bios_stub ob_wait_event, 0xB0, 0x0A
    bios_stub ob_test_event, 0xB0, 0x0B
    bios_stub ob_enable_event, 0xB0, 0x0C
    bios_stub ob_disable_event, 0xB0, 0x0D
    bios_stub ob_open_thread, 0xB0, 0x0E
    bios_stub ob_close_thread, 0xB0, 0x0F
    bios_stub ob_change_thread, 0xB0, 0x10
    bios_stub ob_init_pad, 0xB0, 0x12
    bios_stub ob_start_pad, 0xB0, 0x13
    bios_stub ob_stop_pad, 0xB0, 0x14
    bios_stub ob_return_from_exception, 0xB0, 0x17
    bios_stub ob_set_default_exit, 0xB0, 0x18
    bios_stub ob_set_custom_exit, 0xB0, 0x19
    bios_stub ob_sys_enq_int_rp, 0xC0, 0x02
    bios_stub ob_sys_deq_int_rp, 0xC0, 0x03

/* SYSCALL with a0 = number. */
    .globl ob_syscall
ob_syscall:
    syscall
    jr      $ra
    nop
