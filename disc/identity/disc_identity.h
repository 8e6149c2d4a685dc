#pragma once
// Disc identity: what a disc image is before the game boots or when the
// launcher checks a chosen file. Boot serial (from the "cdrom:" boot line of
// SYSTEM.CNF), region, CRC-32 of the image, a SHA-256 fingerprint of its track
// layout, and whether it meets the netplay disc expectation. Opens its own
// reader (never the running drive's) and reads everything through it; every
// problem is reported in the record, nothing is thrown.
// Any thread; no shared state.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "disc/identity/netplay_disc_expect.h"

namespace PS1 {
class ISOReader;
}

namespace PSXTovrelV4 {

struct DiscIdentity {
    bool opened = false;          // the data file opened as a stream, or the CHD by the reader
    bool iso_found = false;       // an ISO 9660 primary volume descriptor at a PS1 location
    std::string volume_id;        // trailing spaces and tabs removed
    std::string serial;           // "ABCD-12345", empty when none was found
    std::string region;           // "NTSC-U", "PAL", "NTSC-J" or empty
    bool serial_checked = false;  // an expected serial was given
    bool serial_match = false;
    bool crc_computed = false;  // crc32 covers the whole image
    uint32_t crc32 = 0;         // the data file as stored, or every CHD sector in raw form
    bool crc_checked = false;
    bool crc_match = false;
    bool via_cue = false;  // the three flags of the path resolution
    bool cue_fallback = false;
    bool redirected_to_cue = false;
    bool toc_mounted = false;  // the disc image reader opened the mount path
    int32_t track_count = 0;   // at least 1 once mounted
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;  // the last error text of the inspection
};

// A disc identified once on the way to the drive: the file, what was found in
// it and the image reader it was read with, still open, handed down so that
// nothing on the way opens the image again.
struct MountedDisc {
    std::filesystem::path path;  // as identified; empty: nothing identified
    DiscIdentity identity;
    std::filesystem::path data_path;         // the file holding the data track
    std::unique_ptr<PS1::ISOReader> reader;  // open on the image; null when it did not open or was handed on

    MountedDisc();
    MountedDisc(MountedDisc &&) noexcept;
    MountedDisc &operator=(MountedDisc &&) noexcept;
    ~MountedDisc();
};

// The region `identify_disc` reports for this identity when `expected` is the
// expected serial: the serial found decides, else the expected one; none for
// an image that did not open.
std::string region_against(const DiscIdentity &identity, const std::string &expected);

// `expect` may be null (no netplay check). The CRC is computed only with
// `compute_crc` and compared only with `check_crc`.
DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect);

// `identify_disc` that keeps the image reader open in the record it returns.
MountedDisc mount_disc(const std::filesystem::path &path, const std::string &expected_serial, uint32_t expected_crc,
                       bool check_crc, bool compute_crc, const NetplayDiscExpect *expect);

// Sets `netplay_ok` and `netplay_message` from the identity's TOC facts.
void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

// The first "cdrom:" path in the buffer whose file name reads as four letters
// and five digits, as "ABCD-12345"; empty when none.
std::string scan_boot_serial(const uint8_t *data, size_t size);
// The same for the first `size` bytes of a longer buffer: `decided` is set
// when they already give the longer buffer's answer (a valid path that ends
// within them); otherwise the result is empty.
std::string scan_boot_serial_start(const uint8_t *data, size_t size, bool &decided);

// The region a serial's prefix implies, or empty.
std::string region_from_serial(const std::string &serial);

// The expected serial (any case) appears in the scanned bytes as itself or in
// its boot-file form ("ABCD_123.45"), or equals the serial found.
bool boot_serial_matches(const std::string &expected, const uint8_t *data, size_t size, const std::string &serial);

}  // namespace PSXTovrelV4
