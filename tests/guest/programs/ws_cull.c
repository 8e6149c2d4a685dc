/* Projects a row of points with RTPS and culls each screen position three
   ways, with the compare patterns a game uses against a 320 x 240 screen:
   - cull_edges: BLTZ x with SLTI x, 320 in its delay slot, then SLTI y, 241;
   - cull_span: ADDU t, x, w; BLTZ t; SUBU u, x, w; SLTI u, 320 (a sprite of
     half width w leaving by either edge);
   - cull_plain: BLTZ x and SLTI x, 320 in a function far from any height
     compare: not a screen cull.
   psx_guest_results[0] is the point count; then per point the projected
   screen word and a keep mask (bit 0 cull_edges, bit 1 cull_span, bit 2
   cull_plain). */
#include "gte_camera.h"

int cull_edges(int x, int y);
int cull_span(int x, int w);
int cull_plain(int x);

__asm__(
    ".set noreorder\n"
    ".text\n"
    ".globl cull_edges\n"
    "cull_edges:\n"
    "  bltz $a0, 1f\n"
    "  slti $v0, $a0, 320\n"
    "  beqz $v0, 1f\n"
    "  nop\n"
    "  jr $ra\n"
    "  slti $v0, $a1, 241\n"
    "1:jr $ra\n"
    "  move $v0, $zero\n"
    ".globl cull_span\n"
    "cull_span:\n"
    "  addu $t0, $a0, $a1\n"
    "  bltz $t0, 2f\n"
    "  nop\n"
    "  subu $t1, $a0, $a1\n"
    "  slti $v0, $t1, 320\n"
    "  jr $ra\n"
    "  nop\n"
    "2:jr $ra\n"
    "  move $v0, $zero\n"
    /* More than 512 bytes away from every height compare. */
    ".space 1024\n"
    ".globl cull_plain\n"
    "cull_plain:\n"
    "  bltz $a0, 3f\n"
    "  slti $v0, $a0, 320\n"
    "  jr $ra\n"
    "  nop\n"
    "3:jr $ra\n"
    "  move $v0, $zero\n"
    ".space 1024\n"
    ".set reorder\n");

#define POINTS 40

int main(void) {
    gte_plain_camera(160, 120, 200);
    /* At depth 1000 a world X of 5n lands n pixels right of the centre:
       screen X from -240 to 540 in steps of 20. */
    psx_guest_results[0] = POINTS;
    for (int i = 0; i < POINTS; i++) {
        int wx = (i * 20 - 400) * 5;
        uint32_t sxy;
        MTC2(0, (uint32_t)(uint16_t)wx);
        MTC2(1, 1000);
        __asm__ volatile("nop\n\tnop\n\t.word 0x4A180001\n\tnop\n\tnop" ::: "memory"); /* RTPS */
        __asm__ volatile("mfc2 %0, $14\n\tnop" : "=r"(sxy));
        int sx = (int16_t)(sxy & 0xFFFF), sy = (int16_t)(sxy >> 16);
        uint32_t mask = (uint32_t)cull_edges(sx, sy) | (uint32_t)cull_span(sx, 16) << 1 | (uint32_t)cull_plain(sx) << 2;
        psx_guest_results[1 + 2 * i] = sxy;
        psx_guest_results[2 + 2 * i] = mask;
    }
    return 0;
}
