/* Waits for the drive's answers the way the BIOS's drive library does: an
   index select, then a read of the interrupt flag, until a flag comes or a
   poll bound runs out; no interrupt is taken (the drive's line stays masked).

   GetStat, Setmode, Setloc and ReadN answer at once; then each sector's wait
   starts after a delay of its own length, so the sector comes at another
   point of a poll each time, while the drive counts down to it; one wait's
   bound runs out before its sector comes; Pause answers, then completes.

   Results: [0..19] the flags the waits saw (GetStat, Setmode, Setloc, ReadN,
   twelve sectors, the wait whose bound ran out (0), the sector after all,
   Pause's answer and its completion), [32..51] the polls each took. main
   returns 0. */
#include "psx_guest.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800) /* index (write), status (read) */
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)
#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define STAT_RESPONSE 0x20u

#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_SETMODE 0x0E
#define MODE_DOUBLE_SPEED 0x80

#define PHASES 12
#define LONG_BOUND 0x01000000u
#define SHORT_BOUND 300u /* far fewer polls than a sector takes */
#define POLLS 32         /* where the waits' polls go among the results */

/* The flag that came (0: none within the bound); *polls: the polls before it. */
static uint32_t __attribute__((noinline)) wait_flag(uint32_t bound, uint32_t *polls) {
    uint32_t n = 0;
    for (; n < bound; ++n) {
        CD_INDEX = 1;
        const uint32_t flag = CD_REG3 & 7;
        if (flag) {
            *polls = n;
            return flag;
        }
    }
    *polls = n;
    return 0;
}

/* Drains the response and clears every flag. */
static void acknowledge(void) {
    CD_INDEX = 0;
    for (int n = 0; (CD_INDEX & STAT_RESPONSE) && n < 16; n++) (void)CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = 0;
}

static void command(uint8_t code, const uint8_t *params, int count) {
    CD_INDEX = 0;
    for (int i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = code;
}

static void __attribute__((noinline)) delay(uint32_t turns) {
    for (volatile uint32_t i = 0; i < turns; i++) {}
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

/* Waits for the next answer and takes it; returns its flag. */
static uint32_t answer(uint32_t *polls) {
    const uint32_t flag = wait_flag(LONG_BOUND, polls);
    acknowledge();
    return flag;
}

int main(void) {
    I_MASK = 0;
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* nothing stale */
    CD_REG2 = 0x1F; /* every flag enabled */
    uint32_t k = 0, polls = 0;
    command(CMD_GETSTAT, 0, 0);
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    const uint8_t mode = MODE_DOUBLE_SPEED;
    command(CMD_SETMODE, &mode, 1);
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    const uint32_t at = 16 + 150;
    const uint8_t where[3] = {bcd(at / 4500), bcd(at / 75 % 60), bcd(at % 75)};
    command(CMD_SETLOC, where, 3);
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    command(CMD_READN, 0, 0);
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    for (uint32_t p = 0; p < PHASES; p++) {
        delay(p);
        psx_guest_results[k] = answer(&polls);
        psx_guest_results[POLLS + k++] = polls;
    }
    psx_guest_results[k] = wait_flag(SHORT_BOUND, &polls);
    psx_guest_results[POLLS + k++] = polls;
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    command(CMD_PAUSE, 0, 0);
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k++] = polls;
    psx_guest_results[k] = answer(&polls);
    psx_guest_results[POLLS + k] = polls;
    return 0;
}
