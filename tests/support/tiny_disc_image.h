#pragma once
// The smallest images that disc identity takes for PlayStation discs: a
// primary volume descriptor where a PS1 disc keeps one and a SYSTEM.CNF boot
// line in the data, either as 2048-byte sectors or as raw 2352-byte Mode 2
// sectors (user data at byte 24). No real ISO 9660 tree.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace psx_test {

struct TinyDisc {
    std::string volume_id = "TINY";
    std::string boot_line = "BOOT = cdrom:\\SLUS_000.01;1\r\n";  // placed in sector 24
    uint32_t sectors = 32;
    bool raw = false;
};

inline std::vector<uint8_t> tiny_disc_bytes(const TinyDisc &d) {
    const size_t sector = d.raw ? 2352 : 2048, user = d.raw ? 24 : 0;
    std::vector<uint8_t> bytes(d.sectors * sector, 0);
    auto user_data = [&](uint32_t lba) { return bytes.data() + lba * sector + user; };
    const uint8_t pvd_head[7] = {0x01, 'C', 'D', '0', '0', '1', 0x01};
    std::memcpy(user_data(16), pvd_head, sizeof pvd_head);
    std::string id = d.volume_id;
    id.resize(32, ' ');
    std::memcpy(user_data(16) + 40, id.data(), 32);
    std::memcpy(user_data(24), d.boot_line.data(), std::min<size_t>(d.boot_line.size(), 2048));
    return bytes;
}

inline void write_tiny_disc(const std::filesystem::path &path, const TinyDisc &d = {}) {
    write_file(path, tiny_disc_bytes(d));
}

}  // namespace psx_test
