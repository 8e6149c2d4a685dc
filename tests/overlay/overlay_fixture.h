#pragma once
// Shard cache fixtures: a private cache folder in the test's temporary
// folder, the prebuilt fixture shards (tests/overlay/shards) copied into it
// under shard names, and manifests whose CRCs come from zlib's crc32 over the
// guest bytes the test placed in RAM.
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay/loader/overlay_cache_paths.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "tests/support/temp_dir.h"

namespace psx_test {

namespace fs = std::filesystem;

constexpr const char *kGameId = "TEST-00001";
constexpr uint32_t kConfigHash = 0x1234abcd;

struct Range {
    uint32_t start;
    uint32_t length;
};

struct Fn {
    uint32_t entry;
    std::vector<Range> ranges;
};

inline uint8_t *guest_ram() { return memory_get_ram_ptr(); }

inline void put_words(uint32_t address, const std::vector<uint32_t> &words) {
    std::memcpy(guest_ram() + (address & 0x1FFFFF), words.data(), words.size() * 4);
}

// CRC-32 of the ranges' bytes in RAM, by zlib.
inline uint32_t zlib_crc(const std::vector<Range> &ranges) {
    uLong crc = crc32(0L, Z_NULL, 0);
    for (const Range &r : ranges) crc = crc32(crc, guest_ram() + (r.start & 0x1FFFFF), r.length);
    return uint32_t(crc);
}

// Manifest text: F with the current CRC of its ranges, then its R lines.
inline std::string manifest_for(const std::vector<Fn> &fns, const std::string &head = "") {
    std::string text = head;
    char line[64];
    for (const Fn &f : fns) {
        std::snprintf(line, sizeof line, "F %08X %08X\n", f.entry, zlib_crc(f.ranges));
        text += line;
        for (const Range &r : f.ranges) {
            std::snprintf(line, sizeof line, "R %08X %X\n", r.start, r.length);
            text += line;
        }
    }
    return text;
}

// Path of a prebuilt fixture shard: tier "gcc" or "tcc", variant as in CMakeLists.txt.
inline fs::path fixture_shard(const char *tier, const char *variant) {
    return fs::path(OVERLAY_SHARD_DIR) / tier / (std::string(variant) + ".so");
}

// Folders from `base` down to `dir`, created owner-writable only (the loader
// refuses folders others may write, whatever the umask).
inline void make_private_dirs(const fs::path &dir) {
    fs::create_directories(dir);
    for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p == fs::temp_directory_path()) break;
        chmod(p.c_str(), 0755);
    }
}

class OverlayCacheTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        overlay_loader_reset();
        std::memset(guest_ram(), 0, 0x200000);
        dirty_ram_reset_for_boot();
        root_ = (dir() / "cache").string();
        make_private_dirs(root_);
    }
    void TearDown() override {
        overlay_loader_reset();
        TempDirTest::TearDown();
    }
    const std::string &root() const { return root_; }
    std::string tier_dir(const char *tier) const { return overlay_flavour_dir(root_, kGameId, tier, kConfigHash); }

    // Copies a fixture shard to <tier dir>/<name> with its manifest; returns the shard path.
    std::string publish(const char *tier, const std::string &name, const char *variant, const std::string &manifest,
                        const char *from_tier = nullptr) {
        fs::path dir = tier_dir(tier);
        make_private_dirs(dir);
        fs::path to = dir / name;
        fs::remove(to);  // a new file, as publishing does: a loaded shard's pages stay as they were
        fs::copy_file(fixture_shard(from_tier ? from_tier : tier, variant), to);
        chmod(to.c_str(), 0644);
        write_text(overlay_manifest_path(to.string()), manifest);
        return to.string();
    }
    void init_loader() { overlay_loader_init(root_.c_str(), kGameId, kConfigHash); }

private:
    std::string root_;
};

}  // namespace psx_test
