/*
 * Turns paths and file contents into the bytes of a disc image in two passes. build() first grows
 * a folder tree from the paths and gives sectors to the folders and then to the files; only then
 * does it write directory records, contents and descriptors into one zeroed buffer. The passes
 * cannot be swapped, because a record holds the address of what it names. layout() serves both, so
 * the sectors reserved for a folder match the records written there. The free functions work on
 * plain byte vectors, so a finished image can be passed straight to to_raw().
 */
#pragma once
// Small ISO 9660 images made in tests: files in the root and in folders, laid
// out as 2048-byte sectors, plus helpers that wrap them as raw Mode 2 sectors.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace disc_test {

// Writes the value twice, low byte first and then high byte first, as ISO 9660 wants: 0x01020304
// becomes 04 03 02 01 01 02 03 04.
inline void put_both32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

class IsoBuilder {
public:
    // `path` is "NAME" or "DIR/NAME" or deeper; folders are made as needed.
    void add_file(const std::string &path, std::vector<uint8_t> data) { files_[path] = std::move(data); }
    void set_volume_id(const std::string &id) { volume_id_ = id; }
    // Extra empty records so a directory spills into a second sector.
    void pad_root_records(int count) { root_padding_ = count; }

    // The tree holds pointers to the vectors in files_, not copies. Map nodes do not move, so the
    // pointers stay good as long as files_ keeps its entries.
    std::vector<uint8_t> build() {
        Dir root;
        for (auto &[path, data] : files_) insert(root, path, &data);
        for (int i = 0; i < root_padding_; i++) root.files["PAD" + std::to_string(i) + ".DAT"] = &empty_;
        // Sectors 0 to 15 stay zero, 16 and 17 take the two descriptors, and the root folder
        // starts at 18.
        uint32_t next = 18;
        assign_dirs(root, next);
        assign_files(root, next);
        image_.assign(size_t(next) * 2048, 0);
        // The root is passed as its own parent, so its parent record points back to itself.
        write_dir(root, root);
        for (auto &[data, lba] : file_lbas_)
            if (!data->empty()) std::memcpy(&image_[size_t(lba) * 2048], data->data(), data->size());
        uint8_t *pvd = &image_[16 * 2048];
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 40, volume_id_.data(), std::min<size_t>(32, volume_id_.size()));
        // The descriptor carries a copy of the root's record, which is where a reader starts. It
        // needs the address and size that assign_dirs() has set.
        write_record(pvd + 156, root.lba, root.sectors * 2048, true, std::string(1, '\0'));
        image_[17 * 2048] = 255;
        std::memcpy(&image_[17 * 2048 + 1], "CD001", 5);
        return image_;
    }

private:
    struct Dir {
        std::map<std::string, Dir> dirs;
        std::map<std::string, const std::vector<uint8_t> *> files;
        uint32_t lba = 0, sectors = 1;
    };

    // Peels off one folder per call: "A/B/C.DAT" goes to folder A as "B/C.DAT", then to B as
    // "C.DAT". operator[] makes a folder the first time it is named.
    static void insert(Dir &d, const std::string &path, const std::vector<uint8_t> *data) {
        size_t slash = path.find('/');
        if (slash == std::string::npos)
            d.files[path] = data;
        else
            insert(d.dirs[path.substr(0, slash)], path.substr(slash + 1), data);
    }

    // 33 fixed bytes plus the name, rounded up to even: a 1-byte name gives 34, a 2-byte name 36.
    static size_t record_size(const std::string &id) { return (33 + id.size() + 1) & ~size_t(1); }

    // Records in directory order; a record never crosses a sector boundary.
    static std::vector<std::pair<std::string, size_t>> layout(const Dir &d) {
        // The folder itself and its parent have one-byte names, 0 and 1. They are built by count
        // because a literal "\0" would give an empty string.
        std::vector<std::string> ids = {std::string(1, '\0'), std::string(1, '\1')};
        for (auto &[name, sub] : d.dirs) ids.push_back(name);
        for (auto &[name, data] : d.files) ids.push_back(name + ";1");
        // Sorting starts after those two, which have to stay in front.
        std::sort(ids.begin() + 2, ids.end());
        std::vector<std::pair<std::string, size_t>> out;
        size_t at = 0;
        for (auto &id : ids) {
            size_t len = record_size(id);
            // A 40-byte record due at offset 2040 moves to 2048; the gap it leaves stays zero.
            if (at % 2048 + len > 2048) at = (at / 2048 + 1) * 2048;
            out.push_back({id, at});
            at += len;
        }
        return out;
    }

    void assign_dirs(Dir &d, uint32_t &next) {
        auto recs = layout(d);
        // The last record does not cross a sector, so its start tells the size: a start at 2048
        // means two sectors.
        d.sectors = uint32_t(recs.back().second / 2048 + 1);
        d.lba = next;
        next += d.sectors;
        for (auto &[name, sub] : d.dirs) assign_dirs(sub, next);
    }

    void assign_files(Dir &d, uint32_t &next) {
        for (auto &[name, data] : d.files) {
            file_lbas_.push_back({data, next});
            lba_of_[data] = next;
            // Rounds up to whole sectors, so 2049 bytes take two, and an empty file still gets
            // one.
            next += std::max<uint32_t>(1, uint32_t((data->size() + 2047) / 2048));
        }
        for (auto &[name, sub] : d.dirs) assign_files(sub, next);
    }

    static void write_record(uint8_t *p, uint32_t lba, uint32_t size, bool dir, const std::string &id) {
        p[0] = uint8_t(record_size(id));
        put_both32(p + 2, lba);
        put_both32(p + 10, size);
        p[25] = dir ? 0x02 : 0x00;
        p[28] = 1;  // volume sequence number
        p[32] = uint8_t(id.size());
        std::memcpy(p + 33, id.data(), id.size());
    }

    void write_dir(const Dir &d, const Dir &parent) {
        for (auto &[id, at] : layout(d)) {
            uint8_t *p = &image_[size_t(d.lba) * 2048 + at];
            if (id == std::string(1, '\0'))
                write_record(p, d.lba, d.sectors * 2048, true, id);
            else if (id == std::string(1, '\1'))
                write_record(p, parent.lba, parent.sectors * 2048, true, id);
            else if (d.dirs.count(id))
                write_record(p, d.dirs.at(id).lba, d.dirs.at(id).sectors * 2048, true, id);
            else {
                // Drops the ";1" that layout() added, to get back the key used in the tree.
                const auto *data = d.files.at(id.substr(0, id.size() - 2));
                write_record(p, lba_of_.at(data), uint32_t(data->size()), false, id);
            }
        }
        for (auto &[name, sub] : d.dirs) write_dir(sub, d);
    }

    std::map<std::string, std::vector<uint8_t>> files_;
    std::vector<uint8_t> empty_;
    std::string volume_id_ = "TESTDISC";
    int root_padding_ = 0;
    std::vector<uint8_t> image_;
    std::vector<std::pair<const std::vector<uint8_t> *, uint32_t>> file_lbas_;
    // Keyed by pointer, so files with equal contents keep separate addresses. The padding files
    // all point to empty_, so their records share the address assigned last, with size 0.
    std::map<const std::vector<uint8_t> *, uint32_t> lba_of_;
};

// Raw 2352-byte sectors: sync, an MSF header counting from `first_lba`, a
// Mode 2 Form 1 subheader and the user data at byte 24 (EDC/ECC left zero).
inline std::vector<uint8_t> to_raw(const std::vector<uint8_t> &user, uint32_t first_lba = 0) {
    // Only whole 2048-byte sectors are wrapped; a shorter rest is dropped.
    size_t count = user.size() / 2048;
    std::vector<uint8_t> raw(count * 2352, 0);
    for (size_t i = 0; i < count; i++) {
        uint8_t *s = &raw[i * 2352];
        std::memset(s + 1, 0xFF, 10);
        // Disc time runs 150 frames ahead of the sector number, at 75 frames a second. Sector 16
        // becomes frame 166, or 00:02:16, stored as the BCD bytes 00 02 16.
        uint32_t a = uint32_t(first_lba + i + 150);
        auto bcd = [](uint32_t n) { return uint8_t(((n / 10) << 4) | (n % 10)); };
        s[12] = bcd(a / 4500);
        s[13] = bcd(a / 75 % 60);
        s[14] = bcd(a % 75);
        s[15] = 2;
        s[18] = s[22] = 0x08;  // submode: data
        std::memcpy(s + 24, &user[i * 2048], 2048);
    }
    return raw;
}

// Sectors whose every byte names the sector: byte k of sector n is (n * 7 + k) & 0xFF.
inline std::vector<uint8_t> numbered_sectors(size_t count, size_t sector_bytes, uint32_t seed = 0) {
    // `seed` shifts the numbering, so sector 0 with seed 2 equals sector 2 with seed 0. The bytes
    // repeat after 256 sectors.
    std::vector<uint8_t> v(count * sector_bytes);
    for (size_t n = 0; n < count; n++)
        for (size_t k = 0; k < sector_bytes; k++) v[n * sector_bytes + k] = uint8_t((n + seed) * 7 + k);
    return v;
}

inline std::vector<uint8_t> bytes_of(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace disc_test
