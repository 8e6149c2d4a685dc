#include "disc/identity/disc_identity.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "disc/hash/crc32.h"
#include "disc/hash/psx_sha256.h"
#include "disc/identity/disc_path.h"
#include "disc/image/cue_sheet.h"
#include "disc/image/iso_reader.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

constexpr size_t kUserBytes = 2048;
constexpr size_t kRawBytes = 2352;
constexpr uint32_t kPvdLba = 16;  // the primary volume descriptor's sector
// The PVD's user data in a raw Mode 2 Form 1 image (16 x 2352 + 24), and in a
// 2048-byte-sector image (16 x 2048).
constexpr uint64_t kPvdRawOffset = kPvdLba * kRawBytes + 24;
constexpr uint64_t kPvdCookedOffset = kPvdLba * kUserBytes;
constexpr size_t kScanBytes = 16u << 20;  // the serial scan reads at most 16 MiB...
constexpr uint32_t kScanSectors = 8192;   // ...or 8,192 sectors of user data
constexpr size_t kCrcChunk = 1u << 20;

bool is_pvd(const uint8_t *d) {
    static const uint8_t kPvdHead[7] = {0x01, 'C', 'D', '0', '0', '1', 0x01};
    return std::memcmp(d, kPvdHead, sizeof kPvdHead) == 0;
}

// The descriptor's volume identifier: 32 bytes at offset 40.
std::string volume_id_of(const uint8_t *pvd) {
    std::string id(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

std::string hex_lower(const uint8_t *d, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out.push_back(kDigits[d[i] >> 4]);
        out.push_back(kDigits[d[i] & 15]);
    }
    return out;
}

std::string toc_fingerprint_text(const PS1::ISOReader &reader, int32_t tracks, uint32_t leadout) {
    std::string text =
        "psxtovrel-toc-v1\ntracks=" + std::to_string(tracks) + "\nleadout=" + std::to_string(leadout) + "\n";
    for (int32_t n = 1; n <= tracks; n++)
        text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(n)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) + "\n";
    return text;
}

void inspect_toc(const PS1::ISOReader &reader, DiscIdentity &id) {
    if (!reader.IsOpen()) {
        id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        return;
    }
    id.toc_mounted = true;
    id.track_count = std::max<int32_t>(1, int32_t(std::min<size_t>(reader.TrackCount(), INT32_MAX)));
    id.leadout_lba = reader.GetSectorCount();
    const std::string text = toc_fingerprint_text(reader, id.track_count, id.leadout_lba);
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    id.toc_fingerprint = hex_lower(digest, sizeof digest);
}

void take_serial(DiscIdentity &id, const std::string &expected, const uint8_t *scan, size_t size) {
    id.serial = scan_boot_serial(scan, size);
    if (id.serial_checked) id.serial_match = boot_serial_matches(expected, scan, size, id.serial);
}

// The serial and its match from the first `size` bytes of the scan, when they
// already give what the whole scan would: the first boot path is complete in
// them, and the expected serial (if any) is found. False leaves `id` as it was.
bool take_serial_from_start(DiscIdentity &id, const std::string &expected, const uint8_t *scan, size_t size) {
    bool decided = false;
    const std::string serial = scan_boot_serial_start(scan, size, decided);
    if (!decided || (id.serial_checked && !boot_serial_matches(expected, scan, size, serial))) return false;
    id.serial = serial;
    id.serial_match = id.serial_checked;
    return true;
}

void finish_crc(DiscIdentity &id, uint32_t reg, uint32_t expected_crc) {
    id.crc32 = ~reg;
    id.crc_computed = true;
    if (id.crc_checked) id.crc_match = id.crc32 == expected_crc;
}

// A CHD: sectors come through the reader, the CRC over every raw sector.
void inspect_chd(PS1::ISOReader &reader, const std::string &expected, uint32_t expected_crc, bool compute_crc,
                 DiscIdentity &id) {
    if (!reader.IsOpen()) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    std::vector<uint8_t> sector(kRawBytes);
    if (!reader.ReadSector(kPvdLba, sector.data()) || !is_pvd(sector.data())) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_against(id, expected);
        return;
    }
    id.iso_found = true;
    id.volume_id = volume_id_of(sector.data());
    const uint32_t count = reader.GetSectorCount();
    const uint32_t scanned = std::min(count, kScanSectors);
    // Decoding a CHD's first 8,192 sectors takes long; the sectors up to the
    // boot line (SYSTEM.CNF, a few dozen in) usually decide what all of them
    // would, so they are read in growing steps until they do.
    std::unique_ptr<uint8_t[]> scan(new uint8_t[size_t(scanned) * kUserBytes]);
    bool scan_ok = true, decided = false;
    uint32_t read = 0;
    for (uint32_t step = 32; read < scanned && scan_ok && !decided; step = std::min<uint32_t>(step * 2, 1024)) {
        const uint32_t end = std::min(scanned, read + step);
        for (; read < end && scan_ok; read++) scan_ok = reader.ReadSector(read, scan.get() + size_t(read) * kUserBytes);
        if (scan_ok && read < scanned)
            decided = take_serial_from_start(id, expected, scan.get(), size_t(read) * kUserBytes);
    }
    if (!scan_ok)
        id.error = "The CHD header is present, but its data track could not be scanned.";
    else if (!decided)
        take_serial(id, expected, scan.get(), size_t(scanned) * kUserBytes);
    id.region = region_against(id, expected);
    if (!compute_crc) return;
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t lba = 0; lba < count; lba++) {
        if (!reader.ReadRawSector(lba, sector.data())) {
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        reg = crc32_update(reg, sector.data(), kRawBytes);
    }
    finish_crc(id, reg, expected_crc);
}

bool probe_pvd(std::istream &in, uint64_t offset, uint8_t *out) {
    in.clear();
    in.seekg(std::streamoff(offset));
    if (!in) return false;
    in.read(reinterpret_cast<char *>(out), kUserBytes);
    return size_t(in.gcount()) == kUserBytes && is_pvd(out);
}

bool find_pvd(std::istream &in, uint64_t size, uint8_t *out) {
    if (size >= kPvdRawOffset + kUserBytes)
        return probe_pvd(in, kPvdRawOffset, out) || probe_pvd(in, kPvdCookedOffset, out);
    if (size >= kPvdCookedOffset + kUserBytes) return probe_pvd(in, kPvdCookedOffset, out);
    return false;
}

// The whole file in 1 MiB chunks. False when the file ends early or a read
// fails: a CRC over part of the image is no CRC of it.
bool crc_of_stream(std::istream &in, uint64_t size, uint32_t &reg) {
    in.clear();
    in.seekg(0);
    std::vector<uint8_t> chunk(kCrcChunk);
    uint64_t total = 0;
    reg = 0xFFFFFFFFu;
    while (in) {
        in.read(reinterpret_cast<char *>(chunk.data()), std::streamsize(chunk.size()));
        const size_t got = size_t(in.gcount());
        if (got == 0) break;
        reg = crc32_update(reg, chunk.data(), got);
        total += got;
    }
    return total == size && !in.bad();
}

// The data file as stored: the reader's own stream of it when the image
// mounted, else a stream opened here (an image too short to mount still has
// bytes to look at). Null when neither opens.
std::istream *open_data(PS1::ISOReader &reader, const fs::path &data, std::ifstream &own) {
    std::error_code ec;
    // Only a regular file: a FIFO or a device would block or never end. The
    // data path is still the cue sheet only when none of its files can be
    // mounted; the sheet's text is no disc image, so the note says why.
    if (!fs::is_regular_file(data, ec) || path_has_extension_ci(data, ".cue")) return nullptr;
    if (std::istream *in = reader.FileStream(data.string())) return in;
    own.open(data, std::ios::binary);
    return own.is_open() ? &own : nullptr;
}

// Any other image: the data file read as bytes.
void inspect_stream(PS1::ISOReader &reader, const fs::path &data, const std::string &note, const std::string &expected,
                    uint32_t expected_crc, bool compute_crc, DiscIdentity &id) {
    std::ifstream own;
    std::istream *stream = open_data(reader, data, own);
    if (!stream) {
        id.error = note.empty() ? "Could not open the disc image or its CUE-referenced BIN file." : note;
        return;
    }
    std::istream &in = *stream;
    id.opened = true;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t size = end > 0 ? uint64_t(end) : 0;
    uint8_t pvd[kUserBytes];
    if (!find_pvd(in, size, pvd)) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_against(id, expected);
        return;
    }
    id.iso_found = true;
    id.volume_id = volume_id_of(pvd);
    // Not zeroed first: every byte is read into it.
    const size_t scan_size = size_t(std::min<uint64_t>(size, kScanBytes));
    std::unique_ptr<uint8_t[]> scan(new uint8_t[scan_size]);
    in.clear();
    in.seekg(0);
    if (in) in.read(reinterpret_cast<char *>(scan.get()), std::streamsize(scan_size));
    if (!in || size_t(in.gcount()) != scan_size)
        id.error = "The ISO header is present, but the image could not be scanned.";
    else
        take_serial(id, expected, scan.get(), scan_size);
    scan.reset();
    id.region = region_against(id, expected);
    if (!compute_crc) return;
    uint32_t reg = 0;
    if (crc_of_stream(in, size, reg))
        finish_crc(id, reg, expected_crc);
    else
        id.error = "The disc image could not be read to its end for its CRC-32.";
}

}  // namespace

std::string region_against(const DiscIdentity &identity, const std::string &expected) {
    return identity.opened ? region_from_serial(identity.serial.empty() ? expected : identity.serial) : std::string();
}

MountedDisc::MountedDisc() = default;
MountedDisc::MountedDisc(MountedDisc &&) noexcept = default;
MountedDisc &MountedDisc::operator=(MountedDisc &&) noexcept = default;
MountedDisc::~MountedDisc() = default;

MountedDisc mount_disc(const fs::path &path, const std::string &expected_serial, uint32_t expected_crc, bool check_crc,
                       bool compute_crc, const NetplayDiscExpect *expect) {
    MountedDisc disc;
    disc.path = path;
    DiscIdentity &id = disc.identity;
    id.serial_checked = !expected_serial.empty();
    id.crc_checked = check_crc;
    const DiscPathResolution where = resolve_disc_path(path);
    id.via_cue = where.via_cue;
    id.cue_fallback = where.cue_fallback;
    id.redirected_to_cue = where.redirected_to_cue;
    disc.data_path = where.data_path;
    auto reader = std::make_unique<PS1::ISOReader>();
    if (where.via_cue)
        reader->OpenCue(where.sheet);
    else
        reader->Open(where.mount_path.string());
    inspect_toc(*reader, id);
    std::string ext = where.data_path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(uint8_t(c))); });
    if (ext == ".chd")
        inspect_chd(*reader, expected_serial, expected_crc, compute_crc, id);
    else
        inspect_stream(*reader, where.data_path, where.note, expected_serial, expected_crc, compute_crc, id);
    // CHD images are held to the netplay expectation like every other image.
    if (expect) apply_netplay_disc_expect(id, *expect);
    if (reader->IsOpen()) disc.reader = std::move(reader);
    return disc;
}

DiscIdentity identify_disc(const fs::path &path, const std::string &expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect) {
    return mount_disc(path, expected_serial, expected_crc, check_crc, compute_crc, expect).identity;
}

}  // namespace PSXTovrelV4
