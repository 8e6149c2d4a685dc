/* Loads DATA.BIN from the disc in the drive: finds it through the ISO 9660
   volume descriptor and root directory, then reads its sectors with Setloc,
   ReadN and Pause, taking every drive interrupt through the RAM kernel.

   Every wait polls a VSync query routine, the way games wait during loads;
   the routine and its variables have the shape the load accelerator knows.

   Results: [0] the file's LBA, [1] its size, [2] the sum of its bytes, [3] its
   first word, [4] data-ready interrupts (INT1), [5] acknowledge interrupts
   (INT3), [6] completions (INT2), [7] errors (INT5), [8] VSync queries made,
   [9] the query routine, [10] its counter variable, [11] its GPU-status
   pointer variable, [12] its root-counter-1 pointer variable, [13] its
   root-counter-1 cache variable.
   main returns 0; 2 without a volume descriptor, 3 without the file, 4 when
   the drive never answered, 5 when the file does not fit the buffer. */
#include "psx_guest.h"
#include "psx_kernel.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800) /* index (write), status (read) */
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)
#define STAT_RESPONSE 0x20u

#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_SETMODE 0x0E
#define MODE_DOUBLE_SPEED 0x80

#define WAIT_LIMIT 3000000
#define MAX_SECTORS 4

static volatile uint32_t s_ints[8]; /* interrupts taken, by type */

/* The VSync query routine and its variables. */
volatile uint32_t *volatile g_gpustat_ptr = (volatile uint32_t *)0x1F801814;
volatile uint32_t *volatile g_timer1_ptr = (volatile uint32_t *)0x1F801110;
volatile uint32_t g_timer1_cache;
volatile uint32_t g_vsync_counter; /* VBlanks seen */
static uint32_t s_queries;

static void on_vblank(uint32_t line) {
    if (line == PSX_IRQ_VBLANK) g_vsync_counter++;
}

/* Mode -1 asks for the VBlank count. */
__attribute__((noinline)) uint32_t vsync_query(int32_t mode) {
    if (mode != -1) return 0;
    (void)*g_gpustat_ptr;
    (void)*g_timer1_ptr;
    (void)g_timer1_cache;
    return g_vsync_counter;
}
static uint8_t s_sectors[MAX_SECTORS * 2048];

/* Notes the interrupt's type, drains its response and acknowledges it; the
   index register is put back for the code it interrupted. */
static void on_cdrom(uint32_t line) {
    if (line != PSX_IRQ_CDROM) return;
    const uint8_t index = CD_INDEX & 3;
    CD_INDEX = 1;
    const uint8_t type = CD_REG3 & 7;
    CD_INDEX = 0;
    for (int n = 0; (CD_INDEX & STAT_RESPONSE) && n < 16; n++) (void)CD_REG1;
    CD_INDEX = 1;
    CD_REG3 = 0x1F;
    CD_INDEX = index;
    s_ints[type]++;
}

static uint32_t s_errors_before; /* error interrupts before the last command */

/* Waits until `count` interrupts of `type` were taken; 0 on an error
   interrupt or when none comes. */
static int wait_for(uint32_t type, uint32_t count) {
    for (int n = 0; s_ints[type] < count; n++) {
        if (n > WAIT_LIMIT || s_ints[5] != s_errors_before) return 0;
        vsync_query(-1);
        s_queries++;
    }
    return 1;
}

static void command(uint8_t code, const uint8_t *params, int count) {
    s_errors_before = s_ints[5];
    CD_INDEX = 0;
    for (int i = 0; i < count; i++) CD_REG2 = params[i];
    CD_REG1 = code;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

/* Reads `count` sectors from `lba` into s_sectors. */
static int read_sectors(uint32_t lba, uint32_t count) {
    const uint32_t a = lba + 150;
    const uint8_t where[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    command(CMD_SETLOC, where, 3);
    if (!wait_for(3, s_ints[3] + 1)) return 0;
    const uint32_t first = s_ints[1];
    command(CMD_READN, 0, 0);
    if (!wait_for(3, s_ints[3] + 1)) return 0;
    for (uint32_t k = 0; k < count; k++) {
        if (!wait_for(1, first + k + 1)) return 0;
        CD_INDEX = 0;
        CD_REG3 = 0x80; /* the sector into the data FIFO */
        uint8_t *out = s_sectors + 2048 * k;
        for (int i = 0; i < 2048; i++) out[i] = CD_REG2;
    }
    const uint32_t done = s_ints[2];
    command(CMD_PAUSE, 0, 0);
    return wait_for(2, done + 1);
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int main(void) {
    psx_irq_set_callback(PSX_IRQ_CDROM, on_cdrom);
    psx_irq_set_callback(PSX_IRQ_VBLANK, on_vblank);
    CD_INDEX = 1;
    CD_REG3 = 0x1F; /* nothing stale */
    CD_REG2 = 0x1F; /* every interrupt type enabled */
    PSX_I_STAT = 0;
    psx_irq_enable(1u << PSX_IRQ_CDROM | 1u << PSX_IRQ_VBLANK);

    const uint8_t mode = MODE_DOUBLE_SPEED;
    command(CMD_SETMODE, &mode, 1);
    if (!wait_for(3, 1)) return 4;

    /* Primary volume descriptor: the root directory's extent and size. */
    if (!read_sectors(16, 1)) return 4;
    if (s_sectors[0] != 1 || memcmp(s_sectors + 1, "CD001", 5) != 0) return 2;
    const uint32_t root = le32(s_sectors + 156 + 2), root_size = le32(s_sectors + 156 + 10);
    if (!read_sectors(root, 1)) return 4;
    const uint32_t end = root_size < 2048 ? root_size : 2048;
    uint32_t lba = 0, size = 0;
    for (uint32_t at = 0; at + 33 < end && s_sectors[at];) {
        const uint8_t *rec = s_sectors + at;
        if (rec[32] >= 8 && memcmp(rec + 33, "DATA.BIN", 8) == 0) {
            lba = le32(rec + 2);
            size = le32(rec + 10);
            break;
        }
        at += rec[0];
    }
    if (!lba) return 3;
    const uint32_t sectors = (size + 2047) / 2048;
    if (sectors > MAX_SECTORS) return 5;
    if (!read_sectors(lba, sectors)) return 4;

    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; i++) sum += s_sectors[i];
    psx_sys_enter_critical();
    psx_guest_results[0] = lba;
    psx_guest_results[1] = size;
    psx_guest_results[2] = sum;
    psx_guest_results[3] = le32(s_sectors);
    psx_guest_results[4] = s_ints[1];
    psx_guest_results[5] = s_ints[3];
    psx_guest_results[6] = s_ints[2];
    psx_guest_results[7] = s_ints[5];
    psx_guest_results[8] = s_queries;
    psx_guest_results[9] = (uint32_t)vsync_query;
    psx_guest_results[10] = (uint32_t)&g_vsync_counter;
    psx_guest_results[11] = (uint32_t)&g_gpustat_ptr;
    psx_guest_results[12] = (uint32_t)&g_timer1_ptr;
    psx_guest_results[13] = (uint32_t)&g_timer1_cache;
    return 0;
}
