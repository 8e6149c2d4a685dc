// The mod runtime through its entry points: start-up and commit, the sector
// indexes, the sector passes, the executable writes at the entry address and
// after restores.
#include <gtest/gtest.h>

#include <vector>

#include "mods/packages/mod_files.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_services.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t ENTRY = 0x80010000;
constexpr int SECTORS = 16;

// A raw Mode 2 disc: sector 6 is Form 2, the others Form 1; data bytes follow a pattern.
std::vector<uint8_t> make_disc() {
    std::vector<uint8_t> disc(SECTORS * 2352);
    for (int lba = 0; lba < SECTORS; lba++) {
        uint8_t *s = disc.data() + lba * 2352;
        for (int i = 0; i < 2352; i++) s[i] = static_cast<uint8_t>(lba * 7 + i);
        s[15] = 2;
        s[18] = s[22] = lba == 6 ? 0x20 : 0x08;
    }
    return disc;
}

std::string hex_of(const std::vector<uint8_t> &bytes, size_t at, size_t n) {
    return hex_bytes(ModBytes(bytes.begin() + at, bytes.begin() + at + n));
}

class ModRuntime : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    std::vector<uint8_t> disc = make_disc();
    std::string disc_sha;
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        psx_test::write_file(dir() / "disc.bin", disc);
        psx_test::write_file(dir() / "game.exe", {1, 2, 3});
        disc_sha = fingerprint_text(disc.data(), disc.size());
    }
    void TearDown() override {
        std::string error;
        mod_runtime_clear_for_netplay(error);
        psx_test::TempDirTest::TearDown();
    }
    bool init() {
        std::string error;
        const bool ok = mod_runtime_initialize(root(), "quelt", ENTRY, dir() / "game.exe", error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    bool commit(std::string *why = nullptr) {
        std::string error;
        const bool ok = mod_runtime_commit(dir() / "disc.bin", error);
        if (why) *why = error;
        return ok;
    }
    void package(const std::string &body) {
        mod_test::write_package(root() / "installed", "p", "1.0.0", mod_test::feature("f", true) + body);
    }
    // A package whose one target names this disc (needed by overlays).
    void package_for_disc(const std::string &body) {
        std::string text = mod_test::manifest_text("p", "1.0.0", mod_test::feature("f", true) + body);
        text.insert(text.find("\n\n", text.find("[[target]]")), "\ndisc_sha256 = \"" + disc_sha + "\"");
        fs::create_directories(root() / "installed" / "p" / "1.0.0");
        psx_test::write_text(root() / "installed" / "p" / "1.0.0" / "manifest.toml", text);
    }
    // A disc write of `n` stock bytes at `offset` of the target's space, replaced by 0xEE.
    std::string disc_patch(const char *target, uint64_t offset, size_t n, size_t raw_at) const {
        return std::string("[[patch]]\nfeature = \"f\"\ntarget = \"") + target +
               "\"\noffset = " + std::to_string(offset) + "\nexpected = \"" + hex_of(disc, raw_at, n) +
               "\"\nreplace = \"" + std::string(n * 2, 'e') + "\"\n";
    }
};

TEST_F(ModRuntime, StartUpAndCommitStates) {
    // A failed initialize leaves the runtime off: commit does nothing.
    fs::create_directories(root());
    psx_test::write_text(root() / "bundled", "not a folder");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(root(), "quelt", ENTRY, dir() / "game.exe", error));
    EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
    EXPECT_TRUE(commit());
    EXPECT_FALSE(fs::exists(root() / "state.toml"));
    fs::remove(root() / "bundled");

    ASSERT_TRUE(init());
    EXPECT_EQ(g_mod_dispatch_watch, ENTRY & 0x1FFFFFFF);
    ASSERT_TRUE(commit());
    EXPECT_EQ(psx_test::read_text(root() / "state.toml"), "format_version = 2\n");
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    // Nothing asked for the empty plan's fingerprint: the disc is not hashed yet.
    EXPECT_FALSE(state().disc_sha256.made());
    EXPECT_FALSE(fs::exists(root() / "cache"));
    EXPECT_EQ(state().disc_sha256.get(), disc_sha);
    EXPECT_TRUE(fs::exists(root() / "cache" / "fingerprints.txt"));
    EXPECT_TRUE(state().active.ok);

    // The same path is hashed once; another path again.
    psx_test::write_file(dir() / "disc.bin", {9, 9});
    ASSERT_TRUE(commit());
    EXPECT_EQ(state().disc_sha256.get(), disc_sha);
    ASSERT_TRUE(mod_runtime_commit(dir() / "game.exe", error)) << error;
    EXPECT_EQ(state().disc_sha256.get(), fingerprint_text("\1\2\3", 3));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_clear_for_netplay(error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "psxtovrel: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(state().active.ok);
}

TEST_F(ModRuntime, FailedCommitKeepsThePlanInForce) {
    package(disc_patch("disc_raw", 4704, 2, 4704));
    ASSERT_TRUE(init());
    ASSERT_TRUE(commit());
    const std::string fingerprint = mod_runtime_fingerprint();
    ASSERT_EQ(fingerprint.size(), 64u);
    mod_test::write_package(root() / "installed", "q", "1.0.0",
                            mod_test::feature("f", true) + "[[dependency]]\nid = \"none\"\n");
    mod_test::write_package(root() / "installed", "r", "1.0.0",
                            mod_test::feature("f", true) + "[[dependency]]\nid = \"gone\"\n");
    ASSERT_TRUE(state().manager.scan(nullptr));
    std::string error;
    EXPECT_FALSE(commit(&error));
    EXPECT_EQ(error, "q requires enabled package none\nr requires enabled package gone");
    EXPECT_EQ(state().last_error, error);
    EXPECT_FALSE(state().preview.ok);
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
    EXPECT_EQ(state().raw_write_index.count(2), 1u);
}

TEST_F(ModRuntime, SectorIndexes) {
    const ModBytes payload(401, 0x5A);  // user bytes 2000 to 2400
    fs::create_directories(root() / "installed" / "p" / "1.0.0");
    psx_test::write_file(root() / "installed" / "p" / "1.0.0" / "o.bin", payload);
    package_for_disc(disc_patch("disc_raw", 4704, 2, 4704) +
                     "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2000\nfile = \"o.bin\"\n"
                     "sha256 = \"" +
                     fingerprint_text(payload.data(), payload.size()) + "\"\n");
    ASSERT_TRUE(init());
    std::string error;
    ASSERT_TRUE(commit(&error)) << error;
    const RuntimeMods &m = state();
    EXPECT_EQ(m.raw_write_index.size(), 1u);
    EXPECT_EQ(m.raw_write_index.count(2), 1u);
    ASSERT_EQ(m.user_overlay_index.size(), 2u);
    EXPECT_EQ(m.user_overlay_index.count(0) + m.user_overlay_index.count(1), 2u);
    EXPECT_TRUE(m.user_write_index.empty() && m.raw_overlay_index.empty());
}

// Raw reads of the synthetic disc with the runtime's hook.
std::vector<uint8_t> raw_read(const std::vector<uint8_t> &disc, uint32_t lba) {
    std::vector<uint8_t> s(disc.begin() + lba * 2352, disc.begin() + (lba + 1) * 2352);
    mod_runtime_patch_disc_sector(lba, 1, s.data(), 2352);
    return s;
}

TEST_F(ModRuntime, SectorPasses) {
    // Raw write in sector 5; user writes in sectors 5 (Form 1) and 6 (Form 2);
    // an overlay over user sectors 10 to 12.
    const ModBytes payload(48 + 2048 + 52, 0x77);
    fs::create_directories(root() / "installed" / "p" / "1.0.0");
    psx_test::write_file(root() / "installed" / "p" / "1.0.0" / "o.bin", payload);
    const std::string overlay =
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(10 * 2048 + 2000) +
        "\nfile = \"o.bin\"\nsha256 = \"" + fingerprint_text(payload.data(), payload.size()) + "\"\n";
    package_for_disc(disc_patch("disc_raw", 5 * 2352 + 100, 2, 5 * 2352 + 100) +
                     disc_patch("disc_user", 5 * 2048 + 10, 2, 5 * 2352 + 24 + 10) +
                     disc_patch("disc_user", 6 * 2048 + 10, 2, 6 * 2352 + 24 + 10) + overlay);
    ASSERT_TRUE(init());
    std::string error;
    ASSERT_TRUE(commit(&error)) << error;

    EXPECT_EQ(raw_read(disc, 5), std::vector<uint8_t>(disc.begin() + 5 * 2352, disc.begin() + 6 * 2352))
        << "before the machine enables disc patches";
    mod_runtime_enable_disc_patches();
    const std::vector<uint8_t> s5 = raw_read(disc, 5);
    EXPECT_EQ(s5[100], 0xEE);
    EXPECT_EQ(s5[24 + 10], 0xEE);  // Form 1: the user pass too
    const std::vector<uint8_t> s6 = raw_read(disc, 6);
    EXPECT_EQ(s6[24 + 10], disc[6 * 2352 + 24 + 10]);  // Form 2: raw pass only
    std::vector<uint8_t> user(2048);
    std::copy(disc.begin() + 6 * 2352 + 24, disc.begin() + 6 * 2352 + 24 + 2048, user.begin());
    mod_runtime_patch_disc_sector(6, 0, user.data(), 2048);  // a user-data read gets it
    EXPECT_EQ(user[10], 0xEE);

    // The overlay piece by piece: the tail of 10, all of 11, the head of 12.
    const std::vector<uint8_t> s10 = raw_read(disc, 10), s11 = raw_read(disc, 11), s12 = raw_read(disc, 12);
    EXPECT_EQ(s10[24 + 1999], disc[10 * 2352 + 24 + 1999]);
    EXPECT_EQ(s10[24 + 2000], 0x77);
    EXPECT_EQ(s11[24], 0x77);
    EXPECT_EQ(s11[24 + 2047], 0x77);
    EXPECT_EQ(s12[24 + 51], 0x77);
    EXPECT_EQ(s12[24 + 52], disc[12 * 2352 + 24 + 52]);

    // A failed guard: the sector stays as read, and so does every later one.
    std::vector<uint8_t> changed(disc.begin() + 5 * 2352, disc.begin() + 6 * 2352);
    changed[100] ^= 1;
    const std::vector<uint8_t> before = changed;
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(5, 1, changed.data(), 2352);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected at LBA 5+100"), std::string::npos);
    EXPECT_EQ(changed, before);
    EXPECT_EQ(raw_read(disc, 11)[24], disc[11 * 2352 + 24]);
}

class ModRuntimeExecutable : public ModRuntime {
protected:
    CPUState ctx{};
    void SetUp() override {
        ModRuntime::SetUp();
        psx_machine_power_on(&ctx);
        for (uint32_t i = 0; i < 4; i++) psx_write_byte(ENTRY + 0x100 + i, 0x11 * (i + 1));  // the stock bytes
        package("[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(ENTRY + 0x100) +
                "\nexpected = \"11223344\"\nreplace = \"55667788\"\n");
        ASSERT_TRUE(init());
        std::string error;
        ASSERT_TRUE(commit(&error)) << error;
    }
    uint32_t word() const { return psx_read_word(ENTRY + 0x100); }
};

TEST_F(ModRuntimeExecutable, AppliedOnceAtTheEntryAddress) {
    mod_runtime_on_dispatch(ENTRY + 4);  // another address: nothing
    EXPECT_EQ(word(), 0x44332211u);
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(ENTRY | 0xA0000000);  // any mirror of the entry address
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "psxtovrel: applied mod plan " + mod_runtime_fingerprint() + "\n");
    EXPECT_EQ(word(), 0x88776655u);
    EXPECT_TRUE(dirty_ram_is_dirty((ENTRY + 0x100) & 0x1FFFFFFF));
    EXPECT_EQ(g_mod_dispatch_watch, MOD_DISPATCH_WATCH_OFF);

    // A state taken with the plan applied: accepted and written again.
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("reapplied mod plan"), std::string::npos);
}

// The executable write against the game's text image: the function whose
// code it changes is no longer run from its generated code, a neighbour in
// the same page (and data beside it) still is, also after a restore.
TEST_F(ModRuntimeExecutable, ChangedCodeLeavesTheGeneratedFunctionAndOnlyIt) {
    constexpr uint32_t kText = ENTRY & 0x1FFFFFFF;
    std::vector<uint8_t> image(0x1000);
    for (uint32_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(psx_read_byte(ENTRY + i));
    dirty_ram_register_text_image(kText, image.data(), static_cast<uint32_t>(image.size()));
    struct Function {
        const char *name;
        uint32_t ranges[2];
        bool native_after;
    };
    Function functions[] = {
        {"the patched function", {kText + 0xF0, 0x20}, false},
        {"its neighbour in the page", {kText + 0x200, 0x40}, true},
    };
    auto check = [&](const char *when, bool applied) {
        for (Function &f : functions) {
            uint64_t memo = UINT64_MAX;
            EXPECT_EQ(dirty_ram_text_native_ok_ranges_memo(f.ranges, 1, &memo), !applied || f.native_after)
                << f.name << " " << when;
        }
    };
    check("before the entry address", false);
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(ENTRY);
    testing::internal::GetCapturedStdout();
    check("after the plan was applied", true);

    // A restore forgets the text marks (the restored RAM holds the patched
    // code); the reapplied plan sets them again before any code runs.
    overlay_watch_invalidate_after_ram_restore();
    dirty_ram_note_bytes_replaced();
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    testing::internal::GetCapturedStdout();
    check("after a restore", true);
    text_ref_image = nullptr;
}

TEST_F(ModRuntimeExecutable, FailedGuardBootsUnmodified) {
    psx_write_byte(ENTRY + 0x102, 0x99);
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(ENTRY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxtovrel: mod plan " + mod_runtime_fingerprint() +
                  " rejected at 0x80010102 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(word(), 0x44992211u);
    psx_write_byte(ENTRY + 0x102, 0x33);
    mod_runtime_on_dispatch(ENTRY);  // no retry
    EXPECT_EQ(word(), 0x44332211u);

    psx_write_byte(ENTRY + 0x102, 0x99);
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected after savestate restore at 0x80010102"),
              std::string::npos);
    EXPECT_EQ(word(), 0x44992211u);
}

TEST_F(ModRuntimeExecutable, RestoreBeforeTheEntryAddressAppliesOnce) {
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(word(), 0x88776655u);
    psx_write_word(ENTRY + 0x100, 0x44332211u);
    testing::internal::CaptureStdout();
    mod_runtime_on_dispatch(ENTRY);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(word(), 0x44332211u);
}

}  // namespace
