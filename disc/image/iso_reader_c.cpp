/*
 * Puts plain functions over ISOReader: each call casts the opaque handle back and forwards to the
 * reader. Sector reads fill the caller's buffer from the image first and then let the mod runtime
 * patch those same bytes in place, so the caller sees patched data.
 */
#include "disc/image/iso_reader_c.h"

#include <cstdio>
#include <string>

#include "disc/image/iso_reader.h"
#include "runtime/machine/psx_services.h"

namespace {

PS1::ISOReader *reader(void *handle) { return static_cast<PS1::ISOReader *>(handle); }

}  // namespace

void *iso_open(const char *path) {
    if (!path) return nullptr;
    auto *r = new PS1::ISOReader();
    if (!r->Open(path)) {
        // A failed open leaves no handle behind, so the reader is freed here.
        delete r;
        return nullptr;
    }
    // The note is a warning on stderr; the image still opens.
    if (const std::string note = r->ShortImageNote(); !note.empty())
        std::fprintf(stderr, "psxtovrel: warning: %s\n", note.c_str());
    return r;
}

void *iso_adopt(PS1::ISOReader *reader) { return reader; }

void iso_close(void *handle) { delete reader(handle); }

int iso_read_sector(void *handle, int lba, uint8_t *buffer, int length) {
    if (!handle || !reader(handle)->ReadSector(uint32_t(lba), buffer)) return 0;
    // The second argument tells the patcher the layout: 0 for 2048 bytes of user data, 1 for a raw
    // 2352-byte sector.
    g_psx_services.mod_runtime_patch_disc_sector(uint32_t(lba), 0, buffer, 2048);
    return 1;
}

int iso_read_raw_sector(void *handle, int lba, uint8_t *buffer, int length) {
    if (!handle || length < 2352 || !reader(handle)->ReadRawSector(uint32_t(lba), buffer)) return 0;
    g_psx_services.mod_runtime_patch_disc_sector(uint32_t(lba), 1, buffer, 2352);
    return 1;
}

int iso_read_subq(void *handle, int lba, uint8_t *buffer, int length, int *valid) {
    if (!handle || !buffer || !valid || length < 12) return 0;
    bool ok = false;
    // A return of 1 with *valid at 0 means the block was read but flagged as not valid.
    if (!reader(handle)->ReadSubChannelQ(uint32_t(lba), buffer, &ok)) return 0;
    *valid = ok ? 1 : 0;
    return 1;
}

int iso_sector_count(void *handle) { return handle ? int(reader(handle)->GetSectorCount()) : 0; }

int iso_track_count(void *handle) { return handle ? int(reader(handle)->TrackCount()) : 1; }

uint32_t iso_track_start_lba(void *handle, int track) { return handle ? reader(handle)->TrackStartLBA(track) : 0; }

uint32_t iso_track_pregap_lba(void *handle, int track) { return handle ? reader(handle)->TrackPregapLBA(track) : 0; }

int iso_track_is_audio(void *handle, int track) { return handle && reader(handle)->TrackIsAudio(track) ? 1 : 0; }
