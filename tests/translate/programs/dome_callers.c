/* Three call sites of one projecting routine, taken 5, 9 and 5 times: each
   far vertex it projects names its caller by the return address. The routine
   leaves each site's return address in psx_guest_results[site] and the
   screen word it produced there in psx_guest_results[3 + site]. */
#include "../../guest/programs/gte_camera.h"

__asm__(
    ".text\n"
    ".globl project_far\n"
    ".set push\n.set noreorder\n"
    "project_far:\n" /* a0: the call site's number */
    "    sll $t0, $a0, 2\n"
    "    la $t1, psx_guest_results\n"
    "    addu $t1, $t1, $t0\n"
    "    sw $ra, 0($t1)\n"
    "    .word 0x4A180001\n" /* RTPS */
    "    nop\n"
    "    nop\n"
    "    mfc2 $t2, $14\n" /* SXY2 */
    "    nop\n"
    "    sw $t2, 12($t1)\n"
    "    jr $ra\n"
    "    nop\n"
    ".set pop\n");

void project_far(int site);

/* Read at run time, so the loops keep one call each. */
static volatile int s_calls[3] = {5, 9, 5};

int main(void) {
    gte_plain_camera(160, 120, 200);
    MTC2(0, 1010u); /* V0 (1010, 0, 5000): 40.4 pixels right of the centre */
    MTC2(1, 5000u);
    for (int i = 0; i < s_calls[0]; i++) project_far(0);
    for (int i = 0; i < s_calls[1]; i++) project_far(1);
    for (int i = 0; i < s_calls[2]; i++) project_far(2);
    return 0;
}
