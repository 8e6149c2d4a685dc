/* The demo's assets, read from its disc at start-up through the CD-ROM drive:
   each file found by its ISO 9660 path, its sectors read with Setloc and
   ReadN into RAM through DMA channel 3 (the BIOS's drive library), and its
   header checked (assets/asset_format.h). The tune's instrument and the
   starfield's overlay (starfield.h, read to its own address) come through
   the kernel's file functions instead (open, read, close), as most games read
   their files. */
#pragma once
#include <stdint.h>

/* The files' payloads (word-aligned). */
typedef struct {
    const uint8_t *font;         /* DEMO_FONT_BYTES */
    const uint16_t *cube_texels; /* DEMO_CUBE_BYTES */
    const uint16_t *instrument;  /* DEMO_TUNE_BYTES */
    const uint8_t *movie;        /* the intro movie (assets/movie_format.h) */
    uint32_t movie_bytes;        /* at most DEMO_MOVIE_MAX_BYTES */
} DiscAssets;

/* Reads every asset. 1 on success; 0 with the path of the file that failed
   (or of the drive) and the reason in *failed_path and *reason. */
int disc_assets_load(DiscAssets *out, const char **failed_path, const char **reason);
