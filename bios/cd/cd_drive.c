/* CD-ROM drive commands by polling (see cd_drive.h). Every command is answered
   by a first response (INT3, or INT5 on an error); Init, GetID and Pause add a
   second one (INT2 or INT5); a read raises INT1 for each sector. */
#include "cd_drive.h"

#define CD_INDEX (*(volatile uint8_t *)0x1F801800) /* index (write), status (read) */
#define CD_REG1 (*(volatile uint8_t *)0x1F801801)
#define CD_REG2 (*(volatile uint8_t *)0x1F801802)
#define CD_REG3 (*(volatile uint8_t *)0x1F801803)
#define CD_STATUS_RESPONSE 0x20u /* response bytes left */

#define DMA3_MADR (*(volatile uint32_t *)0x1F8010B0)
#define DMA3_BCR (*(volatile uint32_t *)0x1F8010B4)
#define DMA3_CHCR (*(volatile uint32_t *)0x1F8010B8)
#define DMA_DPCR (*(volatile uint32_t *)0x1F8010F0)
#define DPCR_CH3_ENABLE 0x8000u
#define CHCR_TO_RAM_START 0x11000000u /* start and trigger, device to RAM */
#define CHCR_BUSY 0x01000000u

#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_SETMODE 0x0E
#define CMD_GETID 0x1A
#define MODE_DOUBLE_SPEED 0x80

#define INT_DATA_READY 1
#define INT_COMPLETE 2
#define INT_ACK 3
#define INT_ERROR 5

/* Polls before giving up on an answer: the slowest (a Pause far out on the
   disc at single speed) comes some 5 million cycles after its command, and a
   poll takes at least a few cycles. */
#define WAIT_POLLS 0x01000000u
#define ERR_NO_DISC_BYTE 0x80 /* GetID's second error byte without a disc */
#define STAT_SHELL_OPEN 0x10

typedef struct {
    uint8_t bytes[16];
    int count;
} response;

/* The number of the interrupt the drive signals, 0 when none came in time. */
static int wait_irq(void) {
    for (uint32_t n = 0; n < WAIT_POLLS; ++n) {
        CD_INDEX = 1;
        const int flag = CD_REG3 & 7;
        if (flag) return flag;
    }
    return 0;
}

static void read_response(response *r) {
    r->count = 0;
    CD_INDEX = 0;
    while ((CD_INDEX & CD_STATUS_RESPONSE) && r->count < 16) r->bytes[r->count++] = CD_REG1;
}

/* Clears every interrupt flag (and the parameter FIFO) so the next one can come. */
static void acknowledge(void) {
    CD_INDEX = 1;
    CD_REG3 = 0x5F;
    CD_INDEX = 0;
}

/* Waits for the next answer, takes its bytes and acknowledges it; returns
   the interrupt number (0: none came). */
static int answer(response *r) {
    const int irq = wait_irq();
    r->count = 0;
    if (!irq) return 0;
    read_response(r);
    acknowledge();
    return irq;
}

static int error_of(int irq, const response *r) {
    if (!irq) return CD_ERR_TIMEOUT;
    if (irq == INT_ERROR && r->count > 0 && (r->bytes[0] & STAT_SHELL_OPEN)) return CD_ERR_NO_DISC;
    if (irq == INT_ERROR && r->count > 1 && r->bytes[1] == ERR_NO_DISC_BYTE) return CD_ERR_NO_DISC;
    return CD_ERR_DRIVE;
}

/* Sends a command and takes its first answer (INT3 expected). A Pause's
   completion may still come in before it: it is taken and passed over (a
   command written while it waits runs once it is acknowledged). */
static int command(uint8_t code, const uint8_t *params, int count, response *r) {
    CD_INDEX = 1;
    if (CD_REG3 & 7) {
        read_response(r);
        acknowledge();
    }
    CD_INDEX = 0;
    for (int i = 0; i < count; ++i) CD_REG2 = params[i];
    CD_REG1 = code;
    int irq;
    while ((irq = answer(r)) == INT_COMPLETE) {}
    return irq == INT_ACK ? CD_OK : error_of(irq, r);
}

/* The second answer of a command (INT2 expected). */
static int completion(response *r) {
    const int irq = answer(r);
    return irq == INT_COMPLETE ? CD_OK : error_of(irq, r);
}

static int command_and_completion(uint8_t code, response *r) {
    const int result = command(code, 0, 0, r);
    return result == CD_OK ? completion(r) : result;
}

int cd_drive_init(void) {
    response r;
    DMA_DPCR |= DPCR_CH3_ENABLE;
    CD_INDEX = 0;
    CD_REG3 = 0; /* no data wanted */
    CD_INDEX = 1;
    CD_REG2 = 0x1F; /* every interrupt type enabled (for kernels that count them) */
    acknowledge();
    const int result = command_and_completion(CMD_INIT, &r);
    return result == CD_OK ? cd_drive_set_data_mode() : result;
}

int cd_drive_set_data_mode(void) {
    response r;
    const uint8_t mode = MODE_DOUBLE_SPEED;
    return command(CMD_SETMODE, &mode, 1, &r);
}

int cd_drive_get_stat(uint8_t *stat) {
    response r;
    const int result = command(CMD_GETSTAT, 0, 0, &r);
    if (result == CD_OK) *stat = r.count ? r.bytes[0] : 0;
    return result;
}

int cd_drive_get_id(uint8_t id[8]) {
    response r;
    const int result = command_and_completion(CMD_GETID, &r);
    if (result != CD_OK) return result;
    for (int i = 0; i < 8; ++i) id[i] = i < r.count ? r.bytes[i] : 0;
    return CD_OK;
}

static uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) * 16 + v % 10); }

/* Moves the sector the drive just announced into RAM through DMA channel 3. */
static int take_sector(uint8_t *to) {
    CD_INDEX = 0;
    CD_REG3 = 0x80; /* the sector into the data FIFO */
    DMA3_MADR = (uint32_t)to;
    DMA3_BCR = 0x00010000u | (CD_SECTOR_BYTES / 4); /* one block of 512 words */
    DMA3_CHCR = CHCR_TO_RAM_START;
    uint32_t n = 0;
    while ((DMA3_CHCR & CHCR_BUSY) && n < WAIT_POLLS) ++n;
    CD_INDEX = 0;
    CD_REG3 = 0;
    return n < WAIT_POLLS ? CD_OK : CD_ERR_TIMEOUT;
}

static int read_stream(uint32_t count, uint8_t *out) {
    response r;
    int result = command(CMD_READN, 0, 0, &r);
    for (uint32_t k = 0; result == CD_OK && k < count; ++k) {
        const int irq = wait_irq();
        if (irq != INT_DATA_READY) {
            read_response(&r);
            if (irq) acknowledge();
            return error_of(irq == INT_ACK ? INT_ERROR : irq, &r);
        }
        read_response(&r);
        result = take_sector(out + (uint32_t)CD_SECTOR_BYTES * k);
        acknowledge();
    }
    return result;
}

int cd_drive_read(uint32_t lba, uint32_t count, void *buffer) {
    response r;
    if (!count) return CD_OK;
    const uint32_t a = lba + 150; /* positions count the 2-second lead-in */
    const uint8_t where[3] = {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
    int result = command(CMD_SETLOC, where, 3, &r);
    if (result != CD_OK) return result;
    result = read_stream(count, (uint8_t *)buffer);
    /* The read stops at the Pause's first answer; its completion comes a
       long while later (about two frames) and is passed over by the next
       command rather than waited for. */
    const int paused = command(CMD_PAUSE, 0, 0, &r);
    return result != CD_OK ? result : paused;
}

const char *cd_error_text(int code) {
    switch (code) {
        case CD_OK: return "ok";
        case CD_ERR_TIMEOUT: return "the CD-ROM drive does not answer";
        case CD_ERR_DRIVE: return "the CD-ROM drive reported an error";
        case CD_ERR_NO_DISC: return "no disc in the drive";
        case CD_ERR_NOT_ISO: return "the disc has no ISO 9660 file system";
        case CD_ERR_NOT_FOUND: return "file not found";
        case CD_ERR_BAD_PATH: return "bad file name";
        default: return "unknown error";
    }
}
