/* Drives the GTE through the CPU's COP2 instructions: projects three vertices
   (RTPS, then RTPT), takes the winding (NCLIP) and the average depth (AVSZ3),
   and leaves the registers after each command in psx_guest_results, in the
   order gte_check.h gives, FLAG last. */
#include "gte_check.h"
#include "psx_guest.h"

/* Two instructions separate a move to the GTE from a command; a value read
   from the GTE is not used by the next instruction. */
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop\n\tnop" : : "r"(value))
#define MFC2(reg, out) __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define CFC2(reg, out) __asm__ volatile("cfc2 %0, $" #reg "\n\tnop" : "=r"(out))
#define COP2(command) __asm__ volatile("nop\n\tnop\n\t.word %0" : : "i"(0x4A000000 | (command)))

/* The register moves need the register number in the instruction. */
/* clang-format off */
#define ANY_REG(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) \
    X(14) X(15) X(16) X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) \
    X(29) X(30) X(31)

static void write_ctrl(uint32_t n, uint32_t v) {
    switch (n) {
#define X(r) case r: CTC2(r, v); break;
        ANY_REG(X)
#undef X
    }
}

static void write_data(uint32_t n, uint32_t v) {
    switch (n) {
#define X(r) case r: MTC2(r, v); break;
        ANY_REG(X)
#undef X
    }
}

static uint32_t read_data(uint32_t n) {
    uint32_t v = 0;
    switch (n) {
#define X(r) case r: MFC2(r, v); break;
        ANY_REG(X)
#undef X
    }
    return v;
}

/* clang-format on */
int main(void) {
    for (uint32_t i = 0; i < sizeof gte_check_ctrl / sizeof gte_check_ctrl[0]; i++)
        write_ctrl(gte_check_ctrl[i][0], gte_check_ctrl[i][1]);
    for (uint32_t i = 0; i < sizeof gte_check_data / sizeof gte_check_data[0]; i++)
        write_data(gte_check_data[i][0], gte_check_data[i][1]);
    uint32_t k = 0;
    for (uint32_t c = 0; c < 4; c++) {
        switch (gte_check_commands[c]) {
            case GTE_CHECK_RTPS: COP2(GTE_CHECK_RTPS); break;
            case GTE_CHECK_RTPT: COP2(GTE_CHECK_RTPT); break;
            case GTE_CHECK_NCLIP: COP2(GTE_CHECK_NCLIP); break;
            default: COP2(GTE_CHECK_AVSZ3); break;
        }
        for (uint32_t i = 0; i < GTE_CHECK_READS; i++) psx_guest_results[k++] = read_data(gte_check_reads[i]);
        uint32_t flag;
        CFC2(31, flag);
        psx_guest_results[k++] = flag;
    }
    return 0;
}
