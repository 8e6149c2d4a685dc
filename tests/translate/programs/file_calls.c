/* The kernel's file functions and CD-ROM calls on a disc, with their error
   cases (tests/translate/file_calls_test.cpp builds the disc):
   DATA.BIN holds 5000 bytes, byte i = (i * 7 + 3) & 0xFF; DIR holds ONE.TXT
   (3 bytes), TWO.TXT and the folder SUB.

   Results [10]-[59] are the calls' answers and checks, in order (the test
   names each). At the end the program asks the test to open the drive's lid
   ([60] = 0x11D) and waits for it ([61] = 1): a read then finds no sector. */
#include "psx_guest.h"

typedef struct dirent {
    char name[20];
    uint32_t attr, size;
    struct dirent *next;
    uint32_t head;
    char system[4];
} dirent;

int ob_open(const char *name, uint32_t mode);
int ob_lseek(int fd, int32_t offset, int whence);
int ob_read(int fd, void *dst, int32_t length);
int ob_write(int fd, const void *src, int32_t length);
int ob_close(int fd);
dirent *ob_firstfile(const char *pattern, dirent *d);
dirent *ob_nextfile(dirent *d);
int ob_cd_init(void);
int ob_cd_get_lbn(const char *name);
int ob_cd_read_sector(int count, int sector, void *buffer);
int ob_cd_get_status(void);

/* Stubs: jump to the table with the function number in t1. */
__asm__(
    ".set push\n.set noreorder\n"
    ".macro stub name, vector, number\n.globl \\name\n\\name:\nj \\vector\nli $t1, \\number\n.endm\n"
    "stub ob_open, 0xA0, 0x00\nstub ob_lseek, 0xA0, 0x01\nstub ob_read, 0xA0, 0x02\n"
    "stub ob_write, 0xA0, 0x03\nstub ob_close, 0xA0, 0x04\n"
    "stub ob_firstfile, 0xB0, 0x42\nstub ob_nextfile, 0xB0, 0x43\n"
    "stub ob_cd_init, 0xA0, 0x71\nstub ob_cd_get_lbn, 0xA0, 0xA4\n"
    "stub ob_cd_read_sector, 0xA0, 0xA5\nstub ob_cd_get_status, 0xA0, 0xA6\n"
    ".set pop\n");

#define DATA "cdrom:\\DATA.BIN;1"
#define DATA_SIZE 5000

static uint32_t s_buffer[4096 / 4];

static uint8_t expected(uint32_t i) { return (uint8_t)(i * 7 + 3); }

/* 1 when `count` bytes at `p` are the file's bytes from `at`. */
static uint32_t holds(const uint8_t *p, uint32_t at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (p[i] != expected(at + i)) return 0;
    return 1;
}

static uint32_t same_text(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

int main(void) {
    volatile uint32_t *r = psx_guest_results;
    uint8_t *buf = (uint8_t *)s_buffer;

    /* open */
    const int fd = ob_open(DATA, 1);
    r[10] = (uint32_t)fd;
    r[11] = (uint32_t)ob_open("cdrom:\\NONE.BIN;1", 1);
    r[12] = (uint32_t)ob_open(DATA, 2);
    r[13] = (uint32_t)ob_open("bu00:\\SAVE", 1);
    r[14] = (uint32_t)ob_open("cdrom:\\DIR", 1);

    /* read and lseek */
    r[15] = (uint32_t)ob_read(fd, buf + 1, 100); /* an odd address */
    r[16] = holds(buf + 1, 0, 100);
    r[17] = (uint32_t)ob_lseek(fd, 2040, 0);
    r[18] = (uint32_t)ob_read(fd, buf, 3000);
    r[19] = holds(buf, 2040, DATA_SIZE - 2040);
    r[20] = (uint32_t)ob_read(fd, buf, 10);
    r[21] = (uint32_t)ob_lseek(fd, 6000, 0);
    r[22] = (uint32_t)ob_read(fd, buf, 10);
    r[23] = (uint32_t)ob_lseek(fd, -7000, 1);
    r[24] = (uint32_t)ob_lseek(fd, 0, 2);
    r[25] = (uint32_t)ob_lseek(fd, -1000, 1);
    r[26] = (uint32_t)ob_read(fd, buf, -1);
    r[27] = (uint32_t)ob_read(9, buf, 10);
    r[28] = (uint32_t)ob_lseek(fd, 2048, 0);
    r[29] = (uint32_t)ob_read(fd, buf, 2048); /* one whole sector, straight in */
    r[30] = holds(buf, 2048, 2048);
    r[31] = (uint32_t)ob_write(fd, buf, 4);
    r[32] = (uint32_t)ob_write(1, "file_calls: TTY write\n", 22);
    r[33] = (uint32_t)ob_close(fd);
    r[34] = (uint32_t)ob_close(fd);

    /* every handle in use */
    uint32_t opened = 0;
    int last = -1;
    for (int i = 0; i < 16; ++i) {
        last = ob_open(DATA, 1);
        if (last >= 0) ++opened;
    }
    r[35] = opened;
    r[36] = (uint32_t)last;
    for (int h = 2; h < 16; ++h) ob_close(h);

    /* firstfile and nextfile */
    dirent d;
    r[37] = ob_firstfile("cdrom:\\DIR\\*", &d) == &d;
    r[38] = same_text(d.name, "ONE.TXT;1");
    r[39] = d.size;
    uint32_t entries = 1, sub_attr = 0xFFFF;
    while (ob_nextfile(&d) == &d) {
        ++entries;
        if (same_text(d.name, "SUB")) sub_attr = d.attr;
    }
    r[40] = entries;
    r[41] = sub_attr;
    r[42] = (uint32_t)ob_nextfile(&d); /* after the end */
    r[43] = ob_firstfile("cdrom:\\d?ta.*", &d) == &d && same_text(d.name, "DATA.BIN;1");
    const uint32_t data_head = d.head;
    r[44] = d.size;
    r[45] = (uint32_t)ob_firstfile("cdrom:\\NOPE\\*", &d);
    r[46] = (uint32_t)ob_firstfile("cdrom:\\Z*", &d);
    r[47] = (uint32_t)ob_firstfile("bu00:*", &d);

    /* the kernel's CD-ROM calls */
    r[48] = (uint32_t)ob_cd_init();
    const int lbn = ob_cd_get_lbn(DATA);
    r[49] = lbn == (int)data_head;
    r[50] = (uint32_t)ob_cd_get_lbn("cdrom:\\NONE.BIN;1");
    r[51] = (uint32_t)ob_cd_read_sector(2, lbn, buf);
    r[52] = holds(buf, 0, 4096);
    r[53] = (uint32_t)ob_cd_read_sector(1, lbn, buf + 2); /* not word-aligned */
    r[54] = (uint32_t)ob_cd_get_status();

    /* a sector the drive cannot deliver */
    const int again = ob_open(DATA, 1);
    r[55] = (uint32_t)again;
    r[60] = 0x11D;
    while (r[61] != 1) {}
    r[56] = (uint32_t)ob_read(again, buf, 100);
    r[57] = (uint32_t)ob_lseek(again, 0, 1); /* the position stays */
    r[58] = (uint32_t)ob_cd_read_sector(1, lbn, buf);
    r[59] = (uint32_t)ob_close(again);
    return 0;
}
