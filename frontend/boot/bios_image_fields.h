#pragma once
// How the front end reads a BIOS backend's image record, in one place. The
// record carries the ROM size, a 64-bit FNV-1a identity hash of the ROM bytes,
// the SHA-256 text, the image name and the built-in flag. A file is the image
// when its size and identity hash equal the record's; its CRC-32 is computed
// for the messages the user sees. The 32-bit word sum that classifies older
// save files is taken from the bytes of the file that was identified.
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/psx_bios_image.h"

struct BiosFileIdentity {
    uint64_t size = 0;
    uint32_t crc32 = 0;
    uint64_t identity_hash = 0;
    uint32_t word_sum = 0;
};

BiosFileIdentity bios_identity_of_bytes(const void *data, size_t size);

inline uint64_t bios_image_size(const PsxBiosImage &image) { return image.rom_size; }
inline std::string bios_image_id(const PsxBiosImage &image) { return image.name ? image.name : ""; }
inline bool bios_image_bundled(const PsxBiosImage &image) { return image.builtin != 0; }
inline bool bios_image_matches(const PsxBiosImage &image, const BiosFileIdentity &file) {
    return bios_image_size(image) == file.size && image.identity_hash == file.identity_hash;
}

// The word sum of the BIOS file that activated the built-in backend (the key
// that sorts older save files); 0 while no built-in image was validated.
uint32_t bios_bundled_word_sum();
void bios_set_bundled_word_sum(uint32_t sum);
