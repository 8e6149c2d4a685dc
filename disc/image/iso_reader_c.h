#pragma once
// Plain-function face of the disc image reader for the CD-ROM drive. A handle is
// an opaque reader that iso_open creates and iso_close destroys. Sectors read
// here pass through the mod runtime's sector patcher; the Q block never does.
// Emulation thread only, like the drive that holds the handle.
#include <cstdint>

namespace PS1 {
class ISOReader;
}

void *iso_open(const char *path);
// A reader opened elsewhere, as a handle that iso_close destroys.
void *iso_adopt(PS1::ISOReader *reader);
void iso_close(void *handle);
// 1 on success, 0 on failure (also for a null handle).
int iso_read_sector(void *handle, int lba, uint8_t *buffer, int length);  // always 2048 bytes
int iso_read_raw_sector(void *handle, int lba, uint8_t *buffer, int length);
int iso_read_subq(void *handle, int lba, uint8_t *buffer, int length, int *valid);
int iso_sector_count(void *handle);
int iso_track_count(void *handle);  // 1 for a null handle
uint32_t iso_track_start_lba(void *handle, int track);
uint32_t iso_track_pregap_lba(void *handle, int track);
int iso_track_is_audio(void *handle, int track);
