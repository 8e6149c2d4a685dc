/* Kernel start-up: the RAM vectors, the kernel cells, the thread and event
   tables and the A0/B0/C0 function tables. Called once by the reset code. */
#include "kernel.h"
#include "rom/kernel_files.h"

#define SET(table, number, fn) OB_WORD((table) + 4 * (number)) = (uint32_t)(fn)

static void install_tables(void) {
    /* A0: memory, strings, TTY, cache */
    SET(OB_A0_TABLE, 0x15, ob_strcat);
    SET(OB_A0_TABLE, 0x16, ob_strncat);
    SET(OB_A0_TABLE, 0x17, ob_strcmp);
    SET(OB_A0_TABLE, 0x18, ob_strncmp);
    SET(OB_A0_TABLE, 0x19, ob_strcpy);
    SET(OB_A0_TABLE, 0x1A, ob_strncpy);
    SET(OB_A0_TABLE, 0x1B, ob_strlen);
    SET(OB_A0_TABLE, 0x1E, ob_strchr);
    SET(OB_A0_TABLE, 0x1F, ob_strrchr);
    SET(OB_A0_TABLE, 0x25, ob_toupper);
    SET(OB_A0_TABLE, 0x26, ob_tolower);
    SET(OB_A0_TABLE, 0x27, ob_bcopy);
    SET(OB_A0_TABLE, 0x28, ob_bzero);
    SET(OB_A0_TABLE, 0x29, ob_memcmp); /* bcmp */
    SET(OB_A0_TABLE, 0x2A, ob_memcpy);
    SET(OB_A0_TABLE, 0x2B, ob_memset);
    SET(OB_A0_TABLE, 0x2C, ob_memmove);
    SET(OB_A0_TABLE, 0x2D, ob_memcmp);
    SET(OB_A0_TABLE, 0x2E, ob_memchr);
    SET(OB_A0_TABLE, 0x3C, ob_putchar);
    SET(OB_A0_TABLE, 0x3E, ob_puts);
    SET(OB_A0_TABLE, 0x3F, ob_printf);
    SET(OB_A0_TABLE, 0x44, ob_flush_cache);
    /* A0: executables, configuration */
    SET(OB_A0_TABLE, 0x42, ob_load);
    SET(OB_A0_TABLE, 0x43, ob_exec);
    SET(OB_A0_TABLE, 0x51, ob_load_exec);
    SET(OB_A0_TABLE, 0x9C, ob_set_conf);
    SET(OB_A0_TABLE, 0x9D, ob_get_conf);
    /* A0: files and the CD-ROM (their code runs from ROM) */
    SET(OB_A0_TABLE, 0x00, ob_file_open);
    SET(OB_A0_TABLE, 0x01, ob_file_lseek);
    SET(OB_A0_TABLE, 0x02, ob_file_read);
    SET(OB_A0_TABLE, 0x03, ob_file_write);
    SET(OB_A0_TABLE, 0x04, ob_file_close);
    SET(OB_A0_TABLE, 0x54, ob_cd_init);
    SET(OB_A0_TABLE, 0x71, ob_cd_init);
    SET(OB_A0_TABLE, 0xA4, ob_cd_get_lbn);
    SET(OB_A0_TABLE, 0xA5, ob_cd_read_sector);
    SET(OB_A0_TABLE, 0xA6, ob_cd_get_status);

    /* B0: events, threads, pads, exceptions, TTY */
    SET(OB_B0_TABLE, 0x07, ob_deliver_event);
    SET(OB_B0_TABLE, 0x08, ob_open_event);
    SET(OB_B0_TABLE, 0x09, ob_close_event);
    SET(OB_B0_TABLE, 0x0A, ob_wait_event);
    SET(OB_B0_TABLE, 0x0B, ob_test_event);
    SET(OB_B0_TABLE, 0x0C, ob_enable_event);
    SET(OB_B0_TABLE, 0x0D, ob_disable_event);
    SET(OB_B0_TABLE, 0x0E, ob_open_thread);
    SET(OB_B0_TABLE, 0x0F, ob_close_thread);
    SET(OB_B0_TABLE, 0x10, ob_change_thread);
    SET(OB_B0_TABLE, 0x12, ob_init_pad);
    SET(OB_B0_TABLE, 0x13, ob_start_pad);
    SET(OB_B0_TABLE, 0x14, ob_stop_pad);
    SET(OB_B0_TABLE, 0x17, ob_return_from_exception);
    SET(OB_B0_TABLE, 0x18, ob_set_default_exit);
    SET(OB_B0_TABLE, 0x19, ob_set_custom_exit);
    SET(OB_B0_TABLE, 0x20, ob_undeliver_event);
    SET(OB_B0_TABLE, 0x32, ob_file_open);
    SET(OB_B0_TABLE, 0x33, ob_file_lseek);
    SET(OB_B0_TABLE, 0x34, ob_file_read);
    SET(OB_B0_TABLE, 0x35, ob_file_write);
    SET(OB_B0_TABLE, 0x36, ob_file_close);
    SET(OB_B0_TABLE, 0x3D, ob_putchar);
    SET(OB_B0_TABLE, 0x3F, ob_puts);
    SET(OB_B0_TABLE, 0x42, ob_first_file);
    SET(OB_B0_TABLE, 0x43, ob_next_file);

    /* C0: interrupt handler chains */
    SET(OB_C0_TABLE, 0x02, ob_sys_enq_int_rp);
    SET(OB_C0_TABLE, 0x03, ob_sys_deq_int_rp);
}

static uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

/* SetConf: thread and event tables of the given sizes (clamped to the room
   kept for them) replace the current ones. The running thread keeps its TCB
   contents and becomes TCB 0; every event block is free. */
int ob_set_conf(uint32_t events, uint32_t threads, uint32_t stack_top) {
    threads = clamp(threads, 1, OB_CONF_TCB_MAX);
    events = clamp(events, 1, OB_CONF_ECB_MAX);
    const uint32_t running = OB_WORD(OB_PROCESS);
    if (running && running != OB_CONF_TCB0)
        for (uint32_t o = 0; o < OB_TCB_BYTES; o += 4) OB_WORD(OB_CONF_TCB0 + o) = OB_WORD(running + o);
    OB_WORD(OB_CONF_TCB0) = OB_TCB_IN_USE;
    for (uint32_t t = 1; t < threads; ++t) OB_WORD(OB_CONF_TCB0 + t * OB_TCB_BYTES) = OB_TCB_FREE;
    for (uint32_t o = 0; o < events * OB_ECB_BYTES; o += 4) OB_WORD(OB_CONF_ECB0 + o) = 0;
    OB_WORD(OB_PROCESS) = OB_CONF_TCB0;
    OB_WORD(OB_CELL_TCB_BASE) = OB_CONF_TCB0;
    OB_WORD(OB_CELL_TCB_SIZE) = threads * OB_TCB_BYTES;
    OB_WORD(OB_CELL_ECB_BASE) = OB_CONF_ECB0;
    OB_WORD(OB_CELL_ECB_SIZE) = events * OB_ECB_BYTES;
    OB_WORD(OB_CONF_STACK) = stack_top;
    return 1;
}

void ob_get_conf(uint32_t *events, uint32_t *threads, uint32_t *stack_top) {
    if (events) *events = ob_ecb_count();
    if (threads) *threads = ob_tcb_count();
    if (stack_top) *stack_top = OB_WORD(OB_CONF_STACK);
}

void ob_kernel_init(void) {
    /* vectors: 0x80 exception, 0xA0/0xB0/0xC0 calls */
    static const uint32_t at[4] = {OB_EXC_VECTOR, OB_A0_VECTOR, OB_B0_VECTOR, OB_C0_VECTOR};
    for (int v = 0; v < 4; ++v)
        for (int i = 0; i < 4; ++i) OB_WORD(at[v] + 4 * i) = ob_vector_words[4 * v + i];

    /* threads: TCB 0 is the running thread from boot on, the others free */
    for (int t = 0; t < OB_TCB_COUNT; ++t) OB_WORD(OB_TCB0 + t * OB_TCB_BYTES) = t == 0 ? OB_TCB_IN_USE : OB_TCB_FREE;
    OB_WORD(OB_PROCESS) = OB_TCB0;

    OB_WORD(OB_CELL_PROCESS) = OB_PROCESS;
    OB_WORD(OB_CELL_PROCESS + 4) = 4;
    OB_WORD(OB_CELL_TCB_BASE) = OB_TCB0;
    OB_WORD(OB_CELL_TCB_SIZE) = OB_TCB_COUNT * OB_TCB_BYTES;
    OB_WORD(OB_CELL_ECB_BASE) = OB_ECB0;
    OB_WORD(OB_CELL_ECB_SIZE) = OB_ECB_COUNT * OB_ECB_BYTES;

    install_tables();
    OB_I_MASK = 0;
    OB_I_STAT = 0;
}
