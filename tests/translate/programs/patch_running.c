/* Code that rewrites the function it is running, ahead of where it runs:
   the translation of that function is stale from the store on. Each patched
   word lies on an instruction-cache line the function has not fetched yet
   when the store lands, so the console runs the new word too. Labels are
   local (.L): a symbol would start a function of its own. */
#include "psx_guest.h"

/* v0 = the low half of a0, sign-extended: the routine builds
   "addiu $v0, $zero, imm" and stores it over the "addiu $v0, $zero, 7" at
   .Lpa_new, which it then runs into. */
__asm__(
    ".text\n"
    ".globl patch_ahead\n"
    ".set push\n.set noreorder\n"
    ".align 4\n"
    "patch_ahead:\n"
    "    lui   $t0, 0x2402\n"
    "    andi  $t1, $a0, 0xFFFF\n"
    "    or    $t0, $t0, $t1\n"
    "    lui   $t2, %hi(.Lpa_new)\n"
    "    addiu $t2, $t2, %lo(.Lpa_new)\n"
    "    sw    $t0, 0($t2)\n"
    "    bnez  $t2, .Lpa_new\n"
    "    nop\n"
    ".Lpa_new:\n"
    "    addiu $v0, $zero, 7\n"
    "    jr    $ra\n"
    "    nop\n"
    ".set pop\n");

/* Counts v0 up to a0 and returns it: as written, the loop's back branch
   compares with a1 = 1, and the loop's first pass rewrites that branch to
   compare with a0. The test that never branches ends the loop body's first
   block, as any test in a loop body would. */
__asm__(
    ".text\n"
    ".globl patch_loop\n"
    ".set push\n.set noreorder\n"
    ".align 4\n"
    "patch_loop:\n"
    "    lui   $t2, %hi(.Lpl_branch)\n"
    "    addiu $t2, $t2, %lo(.Lpl_branch)\n"
    "    lw    $t0, 0($t2)\n"
    "    lui   $t1, 0xFFE0\n"
    "    ori   $t1, $t1, 0xFFFF\n"
    "    and   $t0, $t0, $t1\n"
    "    lui   $t1, 0x0004\n" /* rt = 4 (a0) */
    "    or    $t0, $t0, $t1\n"
    "    move  $v0, $zero\n"
    "    li    $a1, 1\n"
    ".align 4\n"
    ".Lpl_top:\n"
    "    addiu $v0, $v0, 1\n"
    "    sw    $t0, 0($t2)\n"
    "    bltz  $v0, .Lpl_top\n"
    "    nop\n"
    ".Lpl_branch:\n"
    "    bne   $v0, $a1, .Lpl_top\n"
    "    nop\n"
    "    jr    $ra\n"
    "    nop\n"
    ".set pop\n");

/* The same ADDIU stored over a later word of its own block: nothing but
   padding lies between the store and that word, which starts the next cache
   line. */
__asm__(
    ".text\n"
    ".globl patch_within\n"
    ".set push\n.set noreorder\n"
    ".align 4\n"
    "patch_within:\n"
    "    lui   $t0, 0x2402\n"
    "    andi  $t1, $a0, 0xFFFF\n"
    "    or    $t0, $t0, $t1\n"
    "    lui   $t2, %hi(.Lpw_new)\n"
    "    addiu $t2, $t2, %lo(.Lpw_new)\n"
    "    sw    $t0, 0($t2)\n"
    ".align 4\n"
    ".Lpw_new:\n"
    "    addiu $v0, $zero, 7\n"
    "    jr    $ra\n"
    "    nop\n"
    ".set pop\n");

/* A halfword store of a0 over the immediate of the ADDIU in the delay slot
   of the JR right after it (the slot starts the next cache line). */
__asm__(
    ".text\n"
    ".globl patch_slot\n"
    ".set push\n.set noreorder\n"
    ".align 4\n"
    "patch_slot:\n"
    "    lui   $t2, %hi(.Lps_slot)\n"
    "    addiu $t2, $t2, %lo(.Lps_slot)\n"
    "    nop\n"
    "    nop\n"
    "    nop\n"
    "    nop\n"
    "    sh    $a0, 0($t2)\n"
    "    jr    $ra\n"
    ".Lps_slot:\n"
    "    addiu $v0, $zero, 7\n"
    ".set pop\n");

uint32_t patch_ahead(uint32_t imm);
uint32_t patch_loop(uint32_t n);
uint32_t patch_within(uint32_t imm);
uint32_t patch_slot(uint32_t imm);

int main(void) {
    psx_guest_results[0] = patch_ahead(1234);  /* 1234: the new word ran, not the 7 */
    psx_guest_results[1] = patch_loop(6);      /* 6 passes, not 1 */
    psx_guest_results[2] = patch_within(2345); /* the new word ran, not the 7 */
    psx_guest_results[3] = patch_slot(3456);   /* the new delay slot ran */
    return 0;
}
