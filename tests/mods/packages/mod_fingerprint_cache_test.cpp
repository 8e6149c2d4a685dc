// The disc fingerprint cache: an unchanged image is read back instead of
// hashed, a changed one (contents or times only) is hashed anew, a damaged
// cache is tolerated and written afresh, and a cache that cannot be written
// costs nothing but the next hash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "mods/packages/mod_files.h"
#include "mods/runtime/mod_runtime_state.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

class ModFingerprintCache : public psx_test::TempDirTest {
protected:
    fs::path cache() const { return dir() / "mods" / "cache"; }
    fs::path cache_file() const { return cache() / "fingerprints.txt"; }
    std::string fingerprint(const fs::path &image) {
        std::string hex, error;
        EXPECT_TRUE(cached_image_sha256(cache(), image, hex, error)) << error;
        return hex;
    }
    // The cache with every remembered hash replaced by `hex`: what a read
    // that does not hash returns.
    void forge(const std::string &hex) {
        std::string text = psx_test::read_text(cache_file()), out;
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            out += line.substr(0, line.rfind(' ') + 1) + hex + "\n";
        }
        psx_test::write_text(cache_file(), out);
    }
    static std::string sha(const std::vector<uint8_t> &b) { return fingerprint_text(b.data(), b.size()); }
};

const std::string kForged(64, 'f');

TEST_F(ModFingerprintCache, UnchangedImagesAreReadBackChangedOnesHashedAgain) {
    const std::vector<uint8_t> a(5000, 1), b(5000, 2);
    psx_test::write_file(dir() / "disc.bin", a);
    psx_test::write_text(dir() / "disc.cue",
                         "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    EXPECT_EQ(fingerprint(dir() / "disc.bin"), sha(a));
    EXPECT_EQ(fingerprint(dir() / "disc.cue"), sha(a));  // the cue's data file: the same entry
    ASSERT_TRUE(fs::exists(cache_file()));
    const std::string text = psx_test::read_text(cache_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    forge(kForged);
    EXPECT_EQ(fingerprint(dir() / "disc.bin"), kForged) << "an unchanged file is not hashed";
    EXPECT_EQ(fingerprint(dir() / "disc.cue"), kForged);

    // New contents of the same size.
    psx_test::write_file(dir() / "disc.bin", b);
    EXPECT_EQ(fingerprint(dir() / "disc.bin"), sha(b));

    // The same contents, only the modification time set back.
    forge(kForged);
    struct stat st {};
    ASSERT_EQ(stat((dir() / "disc.bin").c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, (dir() / "disc.bin").c_str(), times, 0), 0);
    EXPECT_EQ(fingerprint(dir() / "disc.bin"), sha(b));
}

TEST_F(ModFingerprintCache, DamagedOrUnwritableCachesAreTolerated) {
    const std::vector<uint8_t> a(3000, 7);
    psx_test::write_file(dir() / "disc.iso", a);
    const struct {
        const char *name;
        std::string text;
    } damaged[] = {
        {"binary", std::string("\0\xff\x01garbage\n\n", 13)},
        {"short line", "file 1 2 3\n"},
        {"bad digest", "file 1 2 3 4 5 " + std::string(64, 'G') + "\n"},
        {"extra field", "file 1 2 3 4 5 " + std::string(64, 'a') + " more\n"},
        {"other kind", "iso 1 2 3 4 5 " + std::string(64, 'a') + "\n"},
    };
    for (const auto &c : damaged) {
        fs::create_directories(cache());
        psx_test::write_text(cache_file(), c.text);
        EXPECT_EQ(fingerprint(dir() / "disc.iso"), sha(a)) << c.name;
        forge(kForged);  // the damaged lines were dropped: only the new one is left
        EXPECT_EQ(fingerprint(dir() / "disc.iso"), kForged) << c.name;
    }

    // A file where the cache folder should be: hashed each time, nothing written.
    fs::remove_all(cache());
    psx_test::write_text(cache(), "not a folder");
    EXPECT_EQ(fingerprint(dir() / "disc.iso"), sha(a));
    EXPECT_EQ(psx_test::read_text(cache()), "not a folder");

    // An image that cannot be hashed reports it and remembers nothing.
    fs::remove(cache());
    std::string hex = "x", error;
    EXPECT_FALSE(cached_image_sha256(cache(), dir() / "missing.bin", hex, error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir() / "missing.bin").string());
    EXPECT_TRUE(hex.empty());
    EXPECT_FALSE(fs::exists(cache()));
}

}  // namespace
