/* Calls into the BIOS by number: each stub jumps to the A0/B0/C0 vector with
   the function number in t1, so arguments on the stack stay where the
   caller put them (printf's). */
    .set noreorder
    .text
    .macro stub name, vector, number
    .globl \name
\name:
    j       \vector
    li      $t1, \number
    .endm
    stub ob_strlen, 0xA0, 0x1B
    stub ob_strcmp, 0xA0, 0x17
    stub ob_strcpy, 0xA0, 0x19
    stub ob_strcat, 0xA0, 0x15
    stub ob_strchr, 0xA0, 0x1E
    stub ob_memcpy, 0xA0, 0x2A
    stub ob_memset, 0xA0, 0x2B
    stub ob_memmove, 0xA0, 0x2C
    stub ob_memcmp, 0xA0, 0x2D
    stub ob_toupper, 0xA0, 0x25
    stub ob_printf, 0xA0, 0x3F
    stub ob_puts, 0xA0, 0x3E
    stub ob_flush_cache, 0xA0, 0x44
    stub ob_unknown_a0, 0xA0, 0xB7
    stub ob_load, 0xA0, 0x42
    stub ob_exec, 0xA0, 0x43
    stub ob_load_exec, 0xA0, 0x51
    stub ob_set_conf, 0xA0, 0x9C
    stub ob_get_conf, 0xA0, 0x9D
    stub ob_deliver_event, 0xB0, 0x07
    stub ob_open_event, 0xB0, 0x08
    stub ob_close_event, 0xB0, 0x09
    stub ob_wait_event, 0xB0, 0x0A
    stub ob_test_event, 0xB0, 0x0B
    stub ob_enable_event, 0xB0, 0x0C
    stub ob_disable_event, 0xB0, 0x0D
    stub ob_open_thread, 0xB0, 0x0E
    stub ob_close_thread, 0xB0, 0x0F
    stub ob_change_thread, 0xB0, 0x10
    stub ob_init_pad, 0xB0, 0x12
    stub ob_start_pad, 0xB0, 0x13
    stub ob_stop_pad, 0xB0, 0x14
    stub ob_return_from_exception, 0xB0, 0x17
    stub ob_set_default_exit, 0xB0, 0x18
    stub ob_set_custom_exit, 0xB0, 0x19
    stub ob_sys_enq_int_rp, 0xC0, 0x02
    stub ob_sys_deq_int_rp, 0xC0, 0x03

/* SYSCALL with a0 = number. */
    .globl ob_syscall
ob_syscall:
    syscall
    jr      $ra
    nop
