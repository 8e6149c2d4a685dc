/* A program for our BIOS: memory and string calls, printf to the TTY, an
   interrupt handler chain, VBlank events in both modes, a root counter event,
   a second thread and the pad buffers.

   Results (psx_guest_results[]):
   [0] strlen("kernel") [1] strcmp equal [2] strcmp order (< 0) [3] strcat+strcpy ok
   [4] memcpy/memset/memmove/memcmp ok [5] toupper('q') [6] printf's count
   [7] VBlank ready event waited 3 times [8] TestEvent right after a wait (0)
   [9] VBlank handler-mode event calls (> 0) [10] chain first-function calls (> 0)
   [11] chain second-function calls with the answer 7 (> 0) [12] root counter 2 event waited
   [13] thread ran (0x7E) [14] main resumed with v0 = 1 [15] pad 1 status byte
   [16] pad 1 id byte [17] pad 1 buttons [18] pad 2 status byte
   [19] OpenEvent handle high bits [20] unknown A0 call answered 0
   [21] chain calls stopped after SysDeqIntRP (1) [22] strchr offset
   [23] the thread's own ChangeThread back answered 1 [24] custom exit hook calls (2)
   [25] system-call event before the SYSCALL (0) [26] after it (1) */
#include "psx_guest.h"

uint32_t ob_strlen(const char *);
int ob_strcmp(const char *, const char *);
char *ob_strcpy(char *, const char *);
char *ob_strcat(char *, const char *);
char *ob_strchr(const char *, int);
void *ob_memcpy(void *, const void *, uint32_t);
void *ob_memset(void *, int, uint32_t);
void *ob_memmove(void *, const void *, uint32_t);
int ob_memcmp(const void *, const void *, uint32_t);
int ob_toupper(int);
int ob_printf(const char *, ...);
void ob_flush_cache(void);
uint32_t ob_unknown_a0(void);
uint32_t ob_open_event(uint32_t cls, uint32_t spec, uint32_t mode, void (*handler)(void));
int ob_close_event(uint32_t);
int ob_wait_event(uint32_t);
int ob_test_event(uint32_t);
int ob_enable_event(uint32_t);
int ob_disable_event(uint32_t);
uint32_t ob_open_thread(uint32_t pc, uint32_t sp, uint32_t gp);
int ob_close_thread(uint32_t);
int ob_change_thread(uint32_t);
int ob_init_pad(uint8_t *, uint32_t, uint8_t *, uint32_t);
int ob_start_pad(void);
int ob_stop_pad(void);
int ob_sys_enq_int_rp(int, uint32_t *);
void ob_return_from_exception(void);
void ob_set_default_exit(void);
void ob_set_custom_exit(uint32_t *);
int ob_sys_deq_int_rp(int, uint32_t *);
uint32_t ob_syscall(uint32_t);

#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define T2_MODE (*(volatile uint32_t *)0x1F801124)
#define T2_TARGET (*(volatile uint32_t *)0x1F801128)
#define R psx_guest_results

static volatile uint32_t s_handler_calls, s_first_calls, s_second_calls, s_second_answer;
static uint32_t s_chain[4];
static uint32_t s_thread_stack[256];
static uint8_t s_pad1[34], s_pad2[34];
static volatile uint32_t s_hook_calls;
static uint32_t s_hook_buf[12];
static uint32_t s_hook_stack[128];

/* The custom exit from exception: runs after the interrupt's handlers, in
   the exception's context, and ends with ReturnFromException. */
static void exit_hook(void) {
    if (++s_hook_calls >= 2) ob_set_default_exit();
    ob_return_from_exception();
}

static void vblank_handler(void) { ++s_handler_calls; }
static uint32_t chain_first(void) {
    ++s_first_calls;
    return 7;
}
static void chain_second(uint32_t answer) {
    ++s_second_calls;
    s_second_answer = answer;
}
static void thread_main(void) {
    R[13] = 0x7E;
    R[23] = (uint32_t)ob_change_thread(0xFF000000u);
    /* returning ends the thread's code: the thread that switched here goes on */
}

int main(void) {
    char a[32], b[32];
    R[0] = ob_strlen("kernel");
    R[1] = ob_strcmp("abc", "abc") == 0;
    R[2] = ob_strcmp("abc", "abd") < 0;
    ob_strcpy(a, "ker");
    ob_strcat(a, "nel");
    R[3] = ob_strcmp(a, "kernel") == 0;
    ob_memset(b, 0x55, sizeof b);
    ob_memcpy(b, "0123456789", 10);
    ob_memmove(b + 2, b, 8); /* overlapping: 0101234567 */
    R[4] = ob_memcmp(b, "0101234567", 10) == 0 && (uint8_t)b[10] == 0x55;
    R[5] = (uint32_t)ob_toupper('q');
    R[6] = (uint32_t)ob_printf("n=%d x=%04X s=%s c=%c %u%%\n", -42, 0xBEEF, "ok", 'Z', 7u);
    ob_flush_cache();
    R[20] = ob_unknown_a0() == 0;
    R[22] = (uint32_t)(ob_strchr(a, 'n') - a);

    /* interrupt chain at priority 1 */
    s_chain[1] = (uint32_t)chain_second;
    s_chain[2] = (uint32_t)chain_first;
    ob_sys_enq_int_rp(1, s_chain);

    uint32_t ready = ob_open_event(0xF2000003u, 0x0002, 0x2000, 0);
    uint32_t call = ob_open_event(0xF2000003u, 0x0002, 0x1000, vblank_handler);
    R[19] = ready >> 16;
    ob_enable_event(ready);
    ob_enable_event(call);
    I_MASK = 0x001 | 0x040; /* VBlank, root counter 2 */
    ob_syscall(2);          /* ExitCriticalSection: interrupts on */

    uint32_t waited = 0;
    for (int i = 0; i < 3; ++i) waited += (uint32_t)ob_wait_event(ready);
    R[7] = waited;
    R[8] = (uint32_t)ob_test_event(ready);
    ob_disable_event(call);
    ob_close_event(call);
    ob_close_event(ready);
    R[9] = s_handler_calls;
    R[10] = s_first_calls;
    R[11] = s_second_answer == 7 ? s_second_calls : 0;
    ob_sys_deq_int_rp(1, s_chain);
    uint32_t before = s_first_calls;

    /* root counter 2: system clock / 8, interrupt at the target, repeating */
    uint32_t rc = ob_open_event(0xF2000002u, 0x0002, 0x2000, 0);
    ob_enable_event(rc);
    T2_TARGET = 0x4000;
    T2_MODE = 0x0258; /* reset at target, IRQ at target, repeat, clock / 8 */
    R[12] = (uint32_t)ob_wait_event(rc);
    T2_MODE = 0;
    ob_close_event(rc);
    R[21] = s_first_calls == before;

    /* a second thread */
    uint32_t t = ob_open_thread((uint32_t)thread_main, (uint32_t)&s_thread_stack[252], 0);
    R[14] = (uint32_t)ob_change_thread(t);
    ob_change_thread(t); /* the thread goes on after its switch and ends */
    ob_close_thread(t);

    /* a custom exit from exception taken at two interrupts, then the default again */
    s_hook_buf[0] = (uint32_t)exit_hook;
    s_hook_buf[1] = (uint32_t)&s_hook_stack[124];
    ob_set_custom_exit(s_hook_buf);
    uint32_t vb_hook = ob_open_event(0xF2000003u, 0x0002, 0x2000, 0);
    ob_enable_event(vb_hook);
    for (int i = 0; i < 4; ++i) ob_wait_event(vb_hook);
    ob_close_event(vb_hook);
    R[24] = s_hook_calls;

    /* a SYSCALL the kernel does not know delivers the system-call event */
    uint32_t sc = ob_open_event(0xF0000010u, 0x4000, 0x2000, 0);
    ob_enable_event(sc);
    R[25] = (uint32_t)ob_test_event(sc);
    ob_syscall(0x55);
    R[26] = (uint32_t)ob_test_event(sc);
    ob_close_event(sc);

    /* pads: the buffers fill at VBlanks once started */
    ob_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2);
    ob_start_pad();
    uint32_t vb = ob_open_event(0xF2000003u, 0x0002, 0x2000, 0);
    ob_enable_event(vb);
    ob_wait_event(vb);
    ob_wait_event(vb);
    ob_stop_pad();
    R[15] = s_pad1[0];
    R[16] = s_pad1[1];
    R[17] = (uint32_t)s_pad1[2] | ((uint32_t)s_pad1[3] << 8);
    R[18] = s_pad2[0];
    ob_close_event(vb);
    ob_syscall(1); /* EnterCriticalSection */
    return 0;
}
