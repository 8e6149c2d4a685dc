// ISO 9660 file access of the disc image reader: the primary volume descriptor,
// directory records and lookups of at most two levels.
#include "disc/image/iso_reader.h"

#include <algorithm>
#include <cstring>

namespace PS1 {

namespace {

constexpr uint32_t kIsoBlockBytes = 2048;
// Directories beyond this are treated as unreadable: no real disc has one, and
// it bounds what a corrupt length can make us read.
constexpr uint32_t kMaxDirectorySectors = 2048;

// Built byte by byte, so the field needs no alignment.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Folds ASCII letters only, independent of the locale.
bool equal_ci(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

}  // namespace

// A 7.3.3 field stores its number twice, little-endian first; the big-endian copy is ignored.
uint32_t ISOReader::Read733(const uint8_t *field) { return le32(field); }

// Sector 16 must hold a descriptor of type 1 with the CD001 mark. On failure the volume id and
// root record keep their old values.
bool ISOReader::ParseVolumeDescriptor() {
    uint8_t pvd[kIsoBlockBytes];
    if (!ReadSector(16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    // Spaces and zero bytes are dropped anywhere in the field, so "MY DISC" becomes "MYDISC".
    for (int i = 40; i < 72; i++)
        if (pvd[i] != 0x00 && pvd[i] != 0x20) volume_id += char(pvd[i]);
    // The root's directory record sits at byte 156, so its extent is at 156 + 2 and its length at
    // 156 + 10, the same offsets ParseDirectoryRecord uses.
    root_record = {le32(pvd + 158), le32(pvd + 166)};
    return true;
}

// `record` holds at least its own length byte's worth of bytes.
bool ISOReader::ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &out) const {
    uint8_t length = record[0];
    // The identifier's length is at byte 32, so a shorter record has none to read.
    if (length <= 32) return false;
    uint8_t id_length = record[32];
    // An identifier reaching past its record is corrupt; never read beyond it.
    if (id_length == 0 || 33u + id_length > length) return false;
    out.extent_lba = le32(record + 2);
    out.data_length = le32(record + 10);
    out.is_directory = (record[25] & 0x02) != 0;
    // Identifiers 0 and 1 stand for the directory itself and its parent. Others lose their version
    // suffix: "MAIN.EXE;1" becomes "MAIN.EXE".
    const char *id = reinterpret_cast<const char *>(record + 33);
    if (id_length == 1 && id[0] == 0x00)
        out.name = ".";
    else if (id_length == 1 && id[0] == 0x01)
        out.name = "..";
    else
        out.name.assign(id, std::find(id, id + id_length, ';'));
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t extent_lba, uint32_t length) {
    std::vector<ISOFileEntry> entries;
    if (!is_open || extent_lba == 0 || length == 0) return entries;
    uint64_t sectors = (uint64_t(length) + kIsoBlockBytes - 1) / kIsoBlockBytes;
    // The sum is taken in 64 bits, so an extent near the top of the range can't wrap past the
    // check.
    if (sectors > kMaxDirectorySectors || uint64_t(extent_lba) + sectors > GetSectorCount()) return entries;

    // Read sector by sector; the buffer only grows by sectors that really arrived.
    std::vector<uint8_t> dir;
    dir.reserve(size_t(sectors) * kIsoBlockBytes);
    for (uint32_t i = 0; i < sectors; i++) {
        dir.resize(dir.size() + kIsoBlockBytes);
        // One unreadable sector gives an empty list, not a partial one.
        if (!ReadSector(extent_lba + i, dir.data() + dir.size() - kIsoBlockBytes)) return {};
    }

    size_t offset = 0;
    while (offset < length) {
        uint8_t record_length = dir[offset];
        // Records don't cross sectors. A zero length at offset 2000 skips to 2048, while one at
        // the start of a sector ends the list.
        if (record_length == 0) {
            if (offset % kIsoBlockBytes == 0) break;
            offset = (offset / kIsoBlockBytes + 1) * kIsoBlockBytes;  // padding up to the next sector
            continue;
        }
        if (offset + record_length > dir.size()) break;
        ISOFileEntry entry;
        if (ParseDirectoryRecord(dir.data() + offset, entry) && entry.name != "." && entry.name != "..")
            entries.push_back(std::move(entry));
        // A record that fails to parse is still stepped over by its length, which is at least 1
        // here, so the loop moves on.
        offset += record_length;
    }
    return entries;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &path) {
    if (!is_open) return {};
    if (path.empty()) return ListFilesByLBA(root_record.first, root_record.second);
    // The path is matched as one directory name in the root; a directory recorded with length 0 is
    // read as one sector.
    for (const ISOFileEntry &e : ListFilesByLBA(root_record.first, root_record.second))
        if (e.is_directory && equal_ci(e.name, path))
            return ListFilesByLBA(e.extent_lba, e.data_length ? e.data_length : kIsoBlockBytes);
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &out) {
    if (!is_open) return false;
    // Splits at the first slash, or at the first backslash if there is no slash: "DATA\X.BIN"
    // gives "DATA" and "X.BIN". Without a separator the root is searched.
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    for (const ISOFileEntry &e : ListFiles(dir)) {
        if (equal_ci(e.name, name)) {
            out = e;
            return true;
        }
    }
    return false;
}

// Returns the bytes copied, which is less than the file's length when max_bytes is smaller or a
// sector read fails.
uint64_t ISOReader::ReadFile(const std::string &path, uint8_t *out, uint64_t max_bytes) {
    ISOFileEntry entry;
    if (!out || !FindFile(path, entry)) return 0;
    uint64_t n = std::min<uint64_t>(max_bytes, entry.data_length);
    uint64_t copied = 0;
    uint8_t sector[kIsoBlockBytes];
    for (uint32_t i = 0; copied < n && is_open; i++) {
        if (!ReadSector(entry.extent_lba + i, sector)) break;
        // The last sector is cut to what remains: 5000 bytes are copied as 2048, 2048 and 904.
        uint64_t take = std::min<uint64_t>(kIsoBlockBytes, n - copied);
        std::memcpy(out + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

// A missing file and an empty one both give 0.
uint32_t ISOReader::GetFileSize(const std::string &path) {
    ISOFileEntry entry;
    return FindFile(path, entry) ? entry.data_length : 0;
}

}  // namespace PS1
