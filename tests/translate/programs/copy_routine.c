/* Copies a routine into RAM outside the translated text and calls it there:
   the copy has no translation, so it must run through the interpreter. */
#include "psx_guest.h"

/* v0 = a0 * 3 + a1: position-independent, so it runs wherever it is copied. */
__asm__(
    ".text\n"
    ".globl triple_add\n"
    ".globl triple_add_end\n"
    ".set push\n.set noreorder\n"
    "triple_add:\n"
    "    sll $2, $4, 1\n"
    "    addu $2, $2, $4\n"
    "    jr $31\n"
    "    addu $2, $2, $5\n"
    "triple_add_end:\n"
    ".set pop\n");

extern uint32_t triple_add[];
extern uint32_t triple_add_end[];
typedef uint32_t (*binary_fn)(uint32_t, uint32_t);

#define COPY_ADDRESS 0x80180000u

int main(void) {
    uint32_t *dst = (uint32_t *)COPY_ADDRESS;
    uint32_t n = (uint32_t)(triple_add_end - triple_add);
    for (uint32_t i = 0; i < n; ++i) dst[i] = triple_add[i];
    binary_fn there = (binary_fn)COPY_ADDRESS;
    binary_fn here = (binary_fn)triple_add;
    psx_guest_results[0] = here(5, 1);  /* translated: 16 */
    psx_guest_results[1] = there(7, 2); /* interpreted copy: 23 */
    psx_guest_results[2] = n;
    return 0;
}
