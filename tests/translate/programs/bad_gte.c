/* Gives the GTE a command it does not have (opcode 3Ch): the run must end
   with a message naming the COP2 instruction's address, bad_gte_site. */
#include "psx_guest.h"

__asm__(
    ".text\n"
    ".globl bad_gte_call\n"
    ".set push\n.set noreorder\n"
    "bad_gte_call:\n"
    "    nop\n"
    ".globl bad_gte_site\n"
    "bad_gte_site:\n"
    "    .word 0x4A00003C\n" /* cop2 0x3C */
    "    jr $31\n"
    "    nop\n"
    ".set pop\n");

void bad_gte_call(void);

int main(void) {
    bad_gte_call();
    return 0;
}
