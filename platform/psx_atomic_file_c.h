#ifndef PSX_ATOMIC_FILE_C_H
#define PSX_ATOMIC_FILE_C_H
/* The atomic whole-file writer (psx_atomic_file.h) for host programs written
   in C: the old file stays as it was unless the new bytes are all on disk. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 on success; 0 on failure with one reason naming the file in `error`
   (when not null, cut to `error_size`). */
int psx_write_file_atomic_c(const char *path, const void *bytes, size_t count, char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
