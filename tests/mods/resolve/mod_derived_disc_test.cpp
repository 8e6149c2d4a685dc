// Derived discs with Debian's xdelta3 and with small fake decoders, and the
// image fingerprints they rest on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "disc/identity/disc_identity.h"
#include "mods/packages/mod_files.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/run_program.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

// Pseudo-random bytes (chdman's FLAC coder refuses some regular patterns).
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    // A linear congruential generator: the same seed always gives the same bytes, and the unsigned
    // arithmetic wraps by definition. Bits 16 to 23 are taken because the lowest bits of such a
    // generator repeat after a few steps.
    std::vector<uint8_t> b(n);
    for (uint8_t &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// The interpreter line and the execute permission let the runtime launch the script directly, just
// as it would launch the real decoder.
void write_script(const fs::path &path, const std::string &body) {
    psx_test::write_text(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Each test starts with a stock disc, a derived one and an enabled package "conv" holding the
// delta between them. Committing a plan is what builds the derived disc, and the tests choose the
// decoder through PSXTOVREL_XDELTA3.
class ModDerivedDisc : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    // Files in the cache folder beside the disc fingerprints' own.
    long cache_files() const {
        // Every other entry counts as one, including leftovers of a failed run. The iterator
        // throws if the folder does not exist, so this is called only after a commit has been
        // tried.
        long n = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(root() / "cache"))
            n += e.path().filename() != "fingerprints.txt";
        return n;
    }
    std::vector<uint8_t> stock, derived;
    std::string output_sha;
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        // A real disc (the CHD reader wants its volume descriptor), and the
        // same disc with a few bytes changed and one sector more.
        fs::create_directories(dir() / "files");
        psx_test::write_file(dir() / "files" / "DATA.BIN", pattern(40 * 2048, 5));
        DiscSpec spec;
        spec.source_dir = dir() / "files";
        spec.out_dir = dir();
        spec.name = "stock";
        DiscResult disc;
        std::string error;
        ASSERT_TRUE(build_disc(spec, disc, error)) << error;
        stock = psx_test::read_file(dir() / "stock.bin");
        derived = stock;
        // The changes begin at sector 30, past the volume descriptor in sector 16, so the derived
        // image keeps a readable layout. The appended 2352 bytes keep its length a whole number of
        // raw sectors.
        for (size_t at = 30 * 2352; at < derived.size(); at += 4099) derived[at] ^= 0x5A;
        derived.insert(derived.end(), 2352, 0x11);
        psx_test::write_file(dir() / "derived.bin", derived);
        const fs::path pkg = root() / "installed" / "conv" / "1.0.0";
        fs::create_directories(pkg);
        // The delta comes from the real encoder, so it has to exist before the manifest can be
        // written with its hash.
        ASSERT_EQ(run_program({"xdelta3", "-e", "-f", "-s", (dir() / "stock.bin").string(),
                               (dir() / "derived.bin").string(), (pkg / "disc.vcdiff").string()},
                              {}),
                  0);
        const ModBytes delta = psx_test::read_file(pkg / "disc.vcdiff");
        // The size and hash of the expected output go into the manifest; they are what the runtime
        // holds the decoder's result against.
        output_sha = fingerprint_text(derived.data(), derived.size());
        psx_test::write_text(pkg / "manifest.toml",
                             mod_test::manifest_text("conv", "1.0.0",
                                                     "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                                                         fingerprint_text(delta.data(), delta.size()) +
                                                         "\"\noutput_size = " + std::to_string(derived.size()) +
                                                         "\noutput_sha256 = \"" + output_sha + "\"\n",
                                                     1));
        // This package has no feature, so the state file switches on the package itself.
        psx_test::write_text(root() / "state.toml", "format_version = 2\n[[package]]\nid = \"conv\"\nenabled = true\n");
        // The limit outlives a test, and FakeDecoders lowers it to 300 ms, so each test starts
        // again from ten minutes.
        mod_runtime_set_decoder_time_limit(10 * 60 * 1000);
    }
    void TearDown() override {
        std::string error;
        mod_runtime_clear_for_netplay(error);
        psx_test::TempDirTest::TearDown();
    }
    // Loads everything from disk again on each call, so a second commit behaves like a new start
    // and can only find earlier work through the cache folder. Either stage may fail, and `error`
    // then holds its message.
    bool commit(const fs::path &disc, std::string &error) {
        if (!mod_runtime_initialize(root(), "quelt", 0x80010000, {}, error)) return false;
        return mod_runtime_commit(disc, error);
    }
};

TEST_F(ModDerivedDisc, BuiltCachedAndReused) {
    psx_test::ScopedEnv decoder("PSXTOVREL_XDELTA3", "/usr/bin/xdelta3");
    std::string error;
    ASSERT_TRUE(commit(dir() / "stock.bin", error)) << error;
    const fs::path cache = mod_runtime_effective_disc_path();
    // The file is named after the plan's fingerprint, so a different plan looks for a different
    // file.
    EXPECT_EQ(cache, root() / "cache" / (mod_runtime_fingerprint() + ".bin"));
    EXPECT_EQ(psx_test::read_file(cache), derived);
    // A single file means that no temporary output is left beside the finished image.
    EXPECT_EQ(cache_files(), 1);

    // The cache is found by its size: no decoder runs (this one would fail).
    psx_test::ScopedEnv broken("PSXTOVREL_XDELTA3", (dir() / "missing-decoder").c_str());
    ASSERT_TRUE(commit(dir() / "stock.bin", error)) << error;
    EXPECT_EQ(mod_runtime_effective_disc_path(), cache);

    // A cache file of the wrong size is built again.
    psx_test::write_file(cache, {1});
    // One byte does not match the manifest's output size, so the file is not reused. The complaint
    // about the absent decoder proves that a rebuild was attempted.
    EXPECT_FALSE(commit(dir() / "stock.bin", error));
    EXPECT_EQ(error,
              "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir() / "missing-decoder").string());
}

// The decoder is run with -n, which turns off xdelta3's own checksums, so it can finish normally
// on the wrong source. The hash of the finished output is then what exposes the mismatch.
TEST_F(ModDerivedDisc, WrongSourceIsCaughtByTheChecksum) {
    psx_test::ScopedEnv decoder("PSXTOVREL_XDELTA3", "/usr/bin/xdelta3");
    std::vector<uint8_t> other = stock;  // the same layout, other contents
    for (size_t at = 24; at < other.size(); at += 7) other[at] ^= 0xFF;
    psx_test::write_file(dir() / "other.bin", other);
    std::string error;
    EXPECT_FALSE(commit(dir() / "other.bin", error));
    EXPECT_EQ(error, "conv: derived disc checksum failed");
    // A failed commit offers no disc path and removes the output it had written.
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_EQ(cache_files(), 0);
}

// The decoder is called as -f -n -d -s source patch output, so "$7" in the scripts is the output
// file. Each script fails in a different way, and none may leave a file in the cache.
TEST_F(ModDerivedDisc, FakeDecoders) {
    const std::string size = std::to_string(derived.size());
    const struct {
        const char *name;
        std::string script;
        // Only the hanging script gets a short limit, and its 300 ms appears as 0.3 s in the
        // message. It uses exec so that sleep replaces the shell, and stopping the decoder's
        // process ends the sleep too.
        uint32_t limit_ms;
        // The full expected message, or "*" where any non-empty one will do. The text from exit3
        // shows that what the decoder prints on stderr is passed on.
        std::string error;
    } cases[] = {
        {"short", "head -c " + std::to_string(derived.size() - 1) + " /dev/zero > \"$7\"\n", 60000,
         "conv: derived disc has the wrong output size"},
        {"exit3", "echo 'xdelta3: target window checksum mismatch' >&2\nexit 3\n", 60000,
         "trusted xdelta3 decoder failed with exit code 3: xdelta3: target window checksum mismatch"},
        {"hangs", "exec sleep 30\n", 300, "trusted xdelta3 decoder did not finish within 0.3 s and was stopped"},
        {"too_big", "head -c " + std::to_string(derived.size() + 5000000) + " /dev/zero > \"$7\"\nexit 0\n", 60000,
         "*"},
    };
    for (const auto &c : cases) {
        const fs::path fake = dir() / ("fake-" + std::string(c.name));
        write_script(fake, c.script);
        psx_test::ScopedEnv decoder("PSXTOVREL_XDELTA3", fake.c_str());
        mod_runtime_set_decoder_time_limit(c.limit_ms);
        std::string error;
        EXPECT_FALSE(commit(dir() / "stock.bin", error)) << c.name;
        if (c.error != "*")
            EXPECT_EQ(error, c.error) << c.name;
        else
            EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(cache_files(), 0) << c.name;
    }
}

TEST_F(ModDerivedDisc, AwkwardPathsReachTheDecoderWhole) {
    // The name has a blank, double quotes and a final backslash, each of which would be split or
    // altered if the command line went through a shell or careless quoting.
    const fs::path odd = dir() / "my discs" / "stock \"copy\"\\";
    fs::create_directories(odd.parent_path());
    fs::copy_file(dir() / "stock.bin", odd);
    const fs::path fake = dir() / "fake decoder";
    // Writes each argument on its own line, then hands over to the real xdelta3 with the same
    // arguments, so the commit can still succeed.
    write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir() / "args.txt").string() +
                           "\"\nexec /usr/bin/xdelta3 \"$@\"\n");
    psx_test::ScopedEnv decoder("PSXTOVREL_XDELTA3", fake.c_str());
    std::string error;
    ASSERT_TRUE(commit(odd, error)) << error;
    const std::string args = psx_test::read_text(dir() / "args.txt");
    const std::string head = "-f\n-n\n-d\n-s\n" + odd.string() + "\n" +
                             (root() / "installed" / "conv" / "1.0.0" / "disc.vcdiff").string() + "\n";
    EXPECT_EQ(args.substr(0, head.size()), head);
    // Six lines belong to the head compared above; the seventh is the output path, whose name is
    // not fixed here. More lines would mean that an argument had been split.
    EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 7) << args;
    EXPECT_EQ(quote_windows_argument("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(quote_windows_argument("say \"hi\\\""), "\"say \\\"hi\\\\\\\"\"");
    EXPECT_EQ(quote_windows_argument("plain\\path"), "plain\\path");
    EXPECT_EQ(quote_windows_argument(""), "\"\"");
}

// The hash is taken over the disc's raw sectors, not over the container file, so the bin, the CHD
// and the cue naming the bin all count as the same image.
TEST_F(ModDerivedDisc, ChdStockImage) {
    ASSERT_EQ(run_program({"chdman", "createcd", "-f", "-i", (dir() / "stock.cue").string(), "-o",
                           (dir() / "stock.chd").string()},
                          {}),
              0);
    std::string bin_hex, chd_hex, cue_hex, error;
    ASSERT_TRUE(sha256_file(dir() / "stock.bin", bin_hex, error)) << error;
    ASSERT_TRUE(sha256_file(dir() / "stock.chd", chd_hex, error)) << error;
    ASSERT_TRUE(sha256_file(dir() / "stock.cue", cue_hex, error)) << error;
    EXPECT_EQ(bin_hex, fingerprint_text(stock.data(), stock.size()));
    EXPECT_EQ(chd_hex, bin_hex);  // decoded sectors, whatever the CHD's hunk padding
    EXPECT_EQ(cue_hex, bin_hex);
    // The same through the fingerprint cache: hashed, then read back.
    for (const char *name : {"stock.bin", "stock.chd", "stock.cue"})
        for (int pass = 0; pass < 2; pass++) {
            std::string through;
            ASSERT_TRUE(cached_image_sha256(dir() / "fingerprints", dir() / name, through, error))
                << name << ": " << error;
            EXPECT_EQ(through, bin_hex) << name << " pass " << pass;
        }

    psx_test::ScopedEnv decoder("PSXTOVREL_XDELTA3", "/usr/bin/xdelta3");
    // The delta was made against stock.bin, so a correct result from the CHD shows that the
    // decoder was given the same raw bytes.
    ASSERT_TRUE(commit(dir() / "stock.chd", error)) << error;
    EXPECT_EQ(psx_test::read_file(mod_runtime_effective_disc_path()), derived);
    // Any raw copy unpacked from the CHD on the way must be gone from the cache folder by now.
    EXPECT_EQ(cache_files(), 1);
}

class ModImageHash : public psx_test::TempDirTest {};

TEST_F(ModImageHash, CueAndRanges) {
    // The local copy hides the fixture's method of the same name, which is why the call needs
    // `this->`.
    const fs::path dir = this->dir();
    fs::create_directories(dir / "sub");
    std::vector<uint8_t> raw = pattern(3 * 2352, 3), iso = pattern(3 * 2048, 4);
    psx_test::write_file(dir / "sub" / "a b.bin", raw);
    psx_test::write_file(dir / "game.iso", iso);
    // The keyword is in lower case, indented and preceded by a remark, and the file name contains
    // a blank. The name is resolved against the cue's own folder, "sub".
    psx_test::write_text(dir / "sub" / "g.cue", "REM x\n  file \"a b.bin\" BINARY\nTRACK 01 MODE2/2352\n");
    psx_test::write_text(dir / "none.cue", "TRACK 01 MODE2/2352\n");
    std::string error, hex;
    EXPECT_EQ(raw_image_path(dir / "sub" / "g.cue", error), dir / "sub" / "a b.bin");
    EXPECT_EQ(raw_image_path(dir / "none.cue", error), fs::path());
    EXPECT_EQ(error, "disc CUE has no source file: " + (dir / "none.cue").string());
    EXPECT_EQ(raw_image_path(dir / "game.iso", error), dir / "game.iso");

    // User bytes 2040..2060 on a raw image: byte 24 on of sectors 0 and 1.
    ModBytes want(raw.begin() + 24 + 2040, raw.begin() + 24 + 2048);
    // Of the 20 bytes, 8 are the end of sector 0's user data (2040 to 2047) and 12 come from the
    // start of sector 1. The trailing bytes of sector 0 and the 24 header bytes of sector 1 are
    // skipped.
    want.insert(want.end(), raw.begin() + 2352 + 24, raw.begin() + 2352 + 24 + 12);
    ASSERT_TRUE(sha256_disc_range(dir / "sub" / "g.cue", ModPatchTarget::disc_user, 2040, 20, hex, error)) << error;
    EXPECT_EQ(hex, fingerprint_text(want.data(), want.size()));
    // An ISO holds only the 2048 user bytes of each sector, so the same offset addresses the file
    // directly.
    ASSERT_TRUE(sha256_disc_range(dir / "game.iso", ModPatchTarget::disc_user, 2040, 20, hex, error)) << error;
    EXPECT_EQ(hex, fingerprint_text(iso.data() + 2040, 20));
    // Raw offsets ignore sector structure: bytes 2350 to 2353 run straight from sector 0 into the
    // header of sector 1.
    ASSERT_TRUE(sha256_disc_range(dir / "sub" / "a b.bin", ModPatchTarget::disc_raw, 2350, 4, hex, error)) << error;
    EXPECT_EQ(hex, fingerprint_text(raw.data() + 2350, 4));
    // The image has 3 * 2048 = 6144 user bytes and the range would end at 6200. It is refused as a
    // whole, not hashed up to the end.
    EXPECT_FALSE(sha256_disc_range(dir / "game.iso", ModPatchTarget::disc_user, 6000, 200, hex, error));
    EXPECT_EQ(error, "overlay expected range exceeds stock image");
}

}  // namespace
