/* Overwrites a routine of its own translated text and calls it again: the
   translated code is stale, so the text check must send the new bytes to the
   interpreter. */
#include "psx_guest.h"

/* v0 = a0 + 1; the immediate lives in the low half of the second word. */
__asm__(
    ".text\n"
    ".globl add_small\n"
    ".set push\n.set noreorder\n"
    "add_small:\n"
    "    jr $31\n"
    "    addiu $2, $4, 1\n"
    ".set pop\n");

extern uint32_t add_small[];
typedef uint32_t (*unary_fn)(uint32_t);
#define add_small_call(x) (((unary_fn)add_small)(x))

int main(void) {
    psx_guest_results[0] = add_small_call(10); /* 11 from the translated routine */
    volatile uint32_t *code = add_small;
    code[1] = (code[1] & 0xFFFF0000u) | 100u;  /* addiu $2, $4, 100 */
    psx_guest_results[1] = add_small_call(10); /* 110: the new bytes ran */
    code[1] = (code[1] & 0xFFFF0000u) | 1u;    /* put the old bytes back */
    psx_guest_results[2] = add_small_call(20); /* 21: translated code is valid again */
    return 0;
}
