/* The kernel's C functions and the helpers they share. */
#ifndef OB_KERNEL_H
#define OB_KERNEL_H
#include <stddef.h>
#include <stdint.h>

#include "openbios_layout.h"

/* Gives the kernel's C code one shared set of prototypes, plus inline readers for the status
   register and for the cells that describe the thread and event tables. The table helpers keep no
   copy: each call reads its cell again through a volatile access, so a changed base or size shows
   at the next call. Base and count come from separate reads, so code that changes both cells must
   not be interrupted by code that walks the table. Addresses travel as 32-bit integers, and
   OB_WORD turns one back into a word access, which must be 4-byte aligned on this CPU. */
#define OB_WORD(address) (*(volatile uint32_t *)(address))
#define OB_I_STAT (*(volatile uint32_t *)0x1F801070)
#define OB_I_MASK (*(volatile uint32_t *)0x1F801074)

/* The nop fills the delay slot of mfc0: the next instruction would still see the old contents of
   the register. The volatile keyword makes the compiler read $12 at each call instead of reusing
   an earlier value. */
static inline uint32_t ob_read_sr(void) {
    uint32_t sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    return sr;
}

/* The thread and event tables, as the kernel cells name them. */
static inline uint32_t ob_tcb_base(void) { return OB_WORD(OB_CELL_TCB_BASE); }
/* The cell holds the table's size in bytes, so a size of 4 * OB_TCB_BYTES gives 4; a partial
   record at the end is dropped and a size of 0 gives 0. */
static inline uint32_t ob_tcb_count(void) { return OB_WORD(OB_CELL_TCB_SIZE) / OB_TCB_BYTES; }
static inline uint32_t ob_ecb_base(void) { return OB_WORD(OB_CELL_ECB_BASE); }
static inline uint32_t ob_ecb_count(void) { return OB_WORD(OB_CELL_ECB_SIZE) / OB_ECB_BYTES; }

/* kernel_init.c */
void ob_kernel_init(void);
int ob_set_conf(uint32_t events, uint32_t threads, uint32_t stack_top);
void ob_get_conf(uint32_t *events, uint32_t *threads, uint32_t *stack_top);

/* kernel_events.c */
int ob_deliver_event(uint32_t cls, uint32_t spec);
int ob_undeliver_event(uint32_t cls, uint32_t spec);
int ob_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t handler);
int ob_close_event(uint32_t event);
int ob_wait_event(uint32_t event);
int ob_test_event(uint32_t event);
int ob_enable_event(uint32_t event);
int ob_disable_event(uint32_t event);

/* kernel_irq.c */
void ob_interrupt(void);
int ob_sys_enq_int_rp(int priority, uint32_t *entry);
int ob_sys_deq_int_rp(int priority, uint32_t *entry);
void ob_set_default_exit(void);
void ob_set_custom_exit(uint32_t hook);

/* kernel_threads.c */
int ob_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int ob_close_thread(uint32_t handle);

/* kernel_pad.c */
int ob_init_pad(uint8_t *buf1, uint32_t size1, uint8_t *buf2, uint32_t size2);
int ob_start_pad(void);
int ob_stop_pad(void);
void ob_pad_vblank(void);

/* kernel_tty.c */
int ob_putchar(int c);
int ob_puts(const char *s);
int ob_printf(const char *format, ...);

/* kernel_libc.c */
void *ob_memcpy(void *dst, const void *src, size_t n);
void *ob_memmove(void *dst, const void *src, size_t n);
void *ob_memset(void *dst, int value, size_t n);
int ob_memcmp(const void *a, const void *b, size_t n);
void *ob_memchr(const void *s, int c, size_t n);
void ob_bzero(void *dst, size_t n);
void ob_bcopy(const void *src, void *dst, size_t n);
int ob_strlen(const char *s);
char *ob_strcpy(char *dst, const char *src);
char *ob_strncpy(char *dst, const char *src, size_t n);
char *ob_strcat(char *dst, const char *src);
char *ob_strncat(char *dst, const char *src, size_t n);
int ob_strcmp(const char *a, const char *b);
int ob_strncmp(const char *a, const char *b, size_t n);
char *ob_strchr(const char *s, int c);
char *ob_strrchr(const char *s, int c);
int ob_toupper(int c);
int ob_tolower(int c);
void ob_flush_cache(void);

/* kernel_exec.c, kernel_exec_entry.S: the header of a PS-X EXE from its
   program counter on, and the registers Exec keeps while the program runs. */
typedef struct {
    /* Field order is the file's layout, so nothing may be moved or inserted: ten words make 40
       bytes, which puts sp at offset 40 and base at 56. */
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
} ob_exec_header;
int ob_load_file(const char *path, ob_exec_header *h); /* 0 or an OB_BOOT_ERR_* code */
const char *ob_load_error_text(int code);
int ob_load(const char *path, ob_exec_header *h);
int ob_exec(ob_exec_header *h, int argc, char **argv);
void ob_exec_clear_bss(const ob_exec_header *h);
int ob_load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset);

/* boot_disc.c */
void ob_boot_disc(void);

/* kernel_entry.S */
void ob_exception(void);
void ob_return_from_exception(void);
void ob_change_thread(void);
extern const uint32_t ob_vector_words[16];

#endif
