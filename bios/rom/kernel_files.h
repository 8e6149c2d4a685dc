/* The kernel's file functions and CD-ROM calls (kernel_files.c); they run
   from ROM. */
#ifndef OB_KERNEL_FILES_H
#define OB_KERNEL_FILES_H
#include <stdint.h>

/* The directory entry firstfile and nextfile fill, as the console lays it out. */
typedef struct ob_dirent {
    char name[20]; /* as recorded on the disc ("NAME.EXT;1") */
    uint32_t attr; /* 0x10 for a folder */
    uint32_t size;
    struct ob_dirent *next;
    uint32_t head; /* its first sector */
    char system[4];
} ob_dirent;

int ob_file_open(const char *name, uint32_t mode);
int ob_file_lseek(int fd, int32_t offset, int whence);
int ob_file_read(int fd, void *dst, int32_t length);
int ob_file_write(int fd, const void *src, int32_t length);
int ob_file_close(int fd);
ob_dirent *ob_first_file(const char *pattern, ob_dirent *out);
ob_dirent *ob_next_file(ob_dirent *out);

int ob_cd_init(void);
int ob_cd_get_lbn(const char *name);
int ob_cd_read_sector(int count, int sector, void *buffer);
int ob_cd_get_status(void);

#endif
