/* ADD, ADDI and SUB at the edges of the signed range. The results that fit
   come out the same translated and interpreted. Then the case the test put
   in psx_guest_results[15] before the run (1 ADD, 2 ADDI, 3 SUB) overflows
   in the delay slot of its routine: translated code stops there, the
   interpreter wraps. */
#include "psx_guest.h"

__asm__(
    ".text\n"
    ".set push\n.set noreorder\n"
    ".globl add_trapping\nadd_trapping:\n"
    "    jr    $ra\n"
    "    add   $v0, $a0, $a1\n"
    ".globl addi_trapping_max\naddi_trapping_max:\n"
    "    jr    $ra\n"
    "    addi  $v0, $a0, 0x7FFF\n"
    ".globl sub_trapping\nsub_trapping:\n"
    "    jr    $ra\n"
    "    sub   $v0, $a0, $a1\n"
    ".set pop\n");

uint32_t add_trapping(uint32_t a, uint32_t b);
uint32_t addi_trapping_max(uint32_t a);
uint32_t sub_trapping(uint32_t a, uint32_t b);

int main(void) {
    psx_guest_results[0] = add_trapping(0x7FFFFFFEu, 1); /* the largest sum */
    psx_guest_results[1] = add_trapping(0x80000000u, 0); /* the smallest */
    psx_guest_results[2] = add_trapping(0xFFFFFFFFu, 0x80000001u);
    psx_guest_results[3] = addi_trapping_max(0x7FFF8000u); /* 0x7FFFFFFF */
    psx_guest_results[4] = sub_trapping(0x80000001u, 1);   /* the smallest difference */
    psx_guest_results[5] = sub_trapping(0, 0x7FFFFFFFu);
    switch (psx_guest_results[15]) {
        case 1: psx_guest_results[6] = add_trapping(0x7FFFFFFFu, 1); break;
        case 2: psx_guest_results[6] = addi_trapping_max(0x7FFF8001u); break;
        case 3: psx_guest_results[6] = sub_trapping(0x80000000u, 1); break;
        default: break;
    }
    return 0;
}
