// Installing ".vureri" archives: a table of broken archives to their texts
// with the proof that nothing stayed behind, hostile names, real archives
// made by Python's zipfile, and installs that succeed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "mods/packages/mod_package_manager.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/mods/zip_builder.h"
#include "tests/support/case_name.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
using mod_test::Bytes;
using mod_test::ZipArchive;
namespace fs = std::filesystem;

namespace {

const std::string MANIFEST = mod_test::manifest_text("pkg", "1.0.0", "");

// Entry 0 is the deflated manifest and entry 1 the stored payload file. The table below edits them
// by these indexes, so the order has to stay.
ZipArchive package_archive() {
    ZipArchive zip;
    zip.add("manifest.toml", MANIFEST).add("data/file.bin", "payload bytes", 0);
    return zip;
}

// Every file and folder under `folder`, relative, sorted.
std::vector<std::string> tree(const fs::path &folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overloads end the loop on a missing folder or a failed step instead of
    // throwing, so an absent folder and an empty one both give an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(folder).string());
    // Directory iteration has no fixed order; sorting lets callers compare against a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

// The archive is written beside the mods root, not inside it, so tree(dir()) shows both the input
// and whatever an install left. The root is not created here: a refusal before staging is expected
// to leave no "mods" folder at all.
class ModArchiveInstall : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    ModPackageManager catalog{};
    void SetUp() override {
        psx_test::TempDirTest::SetUp();
        catalog.set_root(root());
    }
    bool install(const Bytes &bytes, std::string &error, std::string *id = nullptr, std::string *version = nullptr) {
        psx_test::write_file(dir() / "pkg.vureri", bytes);
        return catalog.install_archive(dir() / "pkg.vureri", id, version, &error);
    }
};

// One row of the table. The error is the exact text, unless it starts with "*": then the rest only
// has to occur somewhere in the message, for texts that also carry a path or a parser position.
struct BrokenArchive {
    const char *name;
    std::function<Bytes()> make;
    std::string error;
    bool staged;  // whether the failure comes after the staging folder was made
};

std::vector<BrokenArchive> broken_archives() {
    // Turns an edit of the good two-entry archive into a builder that runs only when its test
    // does. The inner lambda copies the edit, because this function has long returned by then.
    auto with = [](std::function<void(ZipArchive &)> change) {
        return [change] {
            ZipArchive zip = package_archive();
            change(zip);
            return zip.build();
        };
    };
    // Rows with staged false come first: they fail on the end record, the directory or the
    // declared names and sizes. The later rows fail while entries are extracted or the manifest is
    // read. A ZIP end record takes at least 22 bytes, so 21 is too short to hold one, while 100
    // zero bytes are long enough but carry no signature.
    return {
        {"tiny", [] { return Bytes(21, 0); }, "not a ZIP archive", false},
        {"no_end_record", [] { return Bytes(100, 0); }, "ZIP end record is missing", false},
        {"too_many_entries", with([](ZipArchive &z) { z.entry_count = 4097; }), "ZIP central directory is invalid",
         false},
        {"directory_past_end",
         [] {
             Bytes b = package_archive().build();
             // Without an archive comment the end record is the last 22 bytes and the directory
             // offset starts 16 bytes into it, so size - 6 is the lowest byte of that field.
             b[b.size() - 6] = 0xFF;  // central directory offset
             return b;
         },
         "ZIP central directory is invalid", false},
        {"no_entries", [] { return ZipArchive().build(); }, "archive root does not contain manifest.toml", false},
        {"manifest_in_folder",
         [] {
             ZipArchive z;
             z.add("pkg/manifest.toml", MANIFEST);
             return z.build();
         },
         "archive root does not contain manifest.toml", false},
        {"manifest_as_folder",
         [] {
             ZipArchive z;
             // A trailing slash makes this a folder entry, so the right name alone does not count
             // as a manifest.
             z.add("manifest.toml/", "", 0);
             return z.build();
         },
         "archive root does not contain manifest.toml", false},
        {"count_past_records", with([](ZipArchive &z) { z.entry_count = 3; }), "ZIP entry record is invalid", false},
        {"encrypted", with([](ZipArchive &z) { z.entries[1].flags = 1; }), "encrypted ZIP entries are not supported",
         false},
        {"bzip2", with([](ZipArchive &z) {
             // The payload need not be real compressed data: the method is refused from the
             // directory, before staging and before any entry is unpacked.
             z.entries[1].method = 12;
             z.entries[1].payload = {1};
         }),
         "ZIP compression method is not supported", false},
        {"dotdot", with([](ZipArchive &z) { z.add("../x.txt", "x"); }), "unsafe ZIP path: ../x.txt", false},
        {"absolute", with([](ZipArchive &z) { z.add("/x.txt", "x"); }), "unsafe ZIP path: /x.txt", false},
        {"drive", with([](ZipArchive &z) { z.add("C:x.txt", "x"); }), "unsafe ZIP path: C:x.txt", false},
        {"climb", with([](ZipArchive &z) { z.add("a/../../x", "x"); }), "unsafe ZIP path: a/../../x", false},
        {"backslash_climb", with([](ZipArchive &z) { z.add("a\\..\\..\\x", "x"); }), "unsafe ZIP path: a/../../x",
         false},
        {"nul_byte", with([](ZipArchive &z) { z.add(std::string("ok\0../x", 7), "x"); }),
         "unsafe ZIP path: " + std::string("ok\0../x", 7), false},
        {"declared_over_limit", with([](ZipArchive &z) {
             // This entry alone declares the full 256 MiB, and the manifest and the one-byte extra
             // entry take the sum past it. The archive itself stays tiny, so the refusal has to
             // come from the declared sizes.
             z.entries[1].uncompressed = 0x10000000;
             z.add("one-more.bin", "x", 0);
         }),
         "expanded archive exceeds the size limit", false},
        {"local_header_wrong", with([](ZipArchive &z) { z.entries[1].local_signature = 0x12345678; }),
         "ZIP local entry is invalid", true},
        {"payload_past_end", with([](ZipArchive &z) { z.entries[1].compressed = 0x7FFFFFF; }),
         "ZIP entry payload is invalid", true},
        {"stored_sizes_differ", with([](ZipArchive &z) { z.entries[1].uncompressed = 3; }),
         "stored ZIP entry has inconsistent size", true},
        {"inflates_short", with([](ZipArchive &z) { z.entries[0].uncompressed = int64_t(MANIFEST.size()) + 1; }),
         "cannot inflate ZIP entry: manifest.toml", true},
        {"inflates_long", with([](ZipArchive &z) { z.entries[0].uncompressed = int64_t(MANIFEST.size()) - 1; }),
         "cannot inflate ZIP entry: manifest.toml", true},
        {"crc_wrong", with([](ZipArchive &z) { z.entries[1].crc = 1; }), "ZIP entry checksum failed: data/file.bin",
         true},
        {"file_over_folder", with([](ZipArchive &z) { z.add("data/file.bin/x", "x", 0); }),
         "*cannot create archive parent directory: ", true},
        {"bad_manifest",
         [] {
             ZipArchive z;
             z.add("manifest.toml", "format_version = 1\n");
             return z.build();
         },
         "*manifest.toml: ", true},
        // 20 KB of brackets overflowed the TOML library's stack.
        {"deep_manifest",
         [] {
             ZipArchive z;
             // "a = " fills columns 1 to 4, so bracket n stands in column 4 + n. The first one
             // past 128 levels is bracket 129, in column 133.
             z.add("manifest.toml", "a = " + std::string(10000, '[') + "\n");
             return z.build();
         },
         "*: line 1, column 133: arrays and tables nested deeper than 128 levels", true},
        {"traversal_version",
         [] {
             ZipArchive z;
             // The entry name here is harmless; the climb is in the manifest's version, which
             // becomes a folder name under installed/pkg. It is therefore the version check that
             // has to stop it, not the ZIP path check.
             z.add("manifest.toml", mod_test::manifest_text("pkg", "1.0.0-/../../x", ""));
             return z.build();
         },
         "*invalid semantic version", true},
    };
}

class ModArchiveBroken : public ModArchiveInstall, public ::testing::WithParamInterface<BrokenArchive> {};

TEST_P(ModArchiveBroken, RefusedWithNothingLeft) {
    const BrokenArchive &c = GetParam();
    std::string error;
    ASSERT_FALSE(install(c.make(), error));
    if (c.error.rfind("*", 0) == 0) {
        EXPECT_NE(error.find(c.error.substr(1)), std::string::npos) << error;
    } else {
        EXPECT_EQ(error, c.error);
    }
    // Before staging nothing was written; after it only ".staging" stays, empty.
    const std::vector<std::string> left = c.staged ? std::vector<std::string>{"mods", "mods/.staging", "pkg.vureri"}
                                                   : std::vector<std::string>{"pkg.vureri"};
    // The archive lies in dir() too, so it is part of both lists.
    EXPECT_EQ(tree(dir()), left);
    EXPECT_TRUE(catalog.packages.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ModArchiveBroken, ::testing::ValuesIn(broken_archives()),
                         psx_test::case_name<BrokenArchive>);

TEST_F(ModArchiveInstall, InstallsAndRefusesTheSameVersionTwice) {
    ZipArchive zip = package_archive();
    // The backslash name must end up as a file inside data, not as one file with a backslash in
    // its name. The second data/file.bin repeats an existing entry, and the later one replaces the
    // earlier.
    zip.add("assets/", "", 0).add("data\\win.bin", "from windows", 8).add("data/file.bin", "later wins", 8);
    std::string error, id, version;
    ASSERT_TRUE(install(zip.build(), error, &id, &version)) << error;
    EXPECT_EQ(id, "pkg");
    EXPECT_EQ(version, "1.0.0");
    const fs::path installed = root() / "installed" / "pkg" / "1.0.0";
    EXPECT_EQ(tree(installed),
              (std::vector<std::string>{"assets", "data", "data/file.bin", "data/win.bin", "manifest.toml"}));
    EXPECT_EQ(psx_test::read_text(installed / "data" / "file.bin"), "later wins");
    EXPECT_EQ(psx_test::read_text(installed / "data" / "win.bin"), "from windows");
    ASSERT_EQ(catalog.packages.count("pkg"), 1u);
    const ModPackage &p = catalog.packages.at("pkg").at("1.0.0");
    EXPECT_EQ(p.directory, installed);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(tree(root() / ".staging"), std::vector<std::string>{});

    // The same bytes again: the refusal must clear its own staging folder as a success does, and
    // leave ".staging" empty.
    EXPECT_FALSE(install(zip.build(), error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_EQ(tree(root() / ".staging"), std::vector<std::string>{});
}

// The hold a running install has on its staging folder: the lock of its lock file.
struct HeldStagingLock {
    int fd = -1;
    // flock belongs to the open file, not to the process, so this separate open conflicts with one
    // made by the catalog in the same process. That is how a test can play the part of another
    // running install.
    explicit HeldStagingLock(const fs::path &folder) {
        fs::create_directories(folder);
        fd = open((folder / "install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB makes a lock that is already taken fail the check here instead of hanging the
        // test.
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor releases the lock; the file itself stays.
    ~HeldStagingLock() { close(fd); }
};

// The folder name carries the CRC-32 of the whole archive in decimal, so the same bytes lead to
// the same folder. This repeats the catalog's own naming and has to change together with it.
fs::path staging_of(const fs::path &root, const Bytes &archive) {
    return root / ".staging" / ("install-" + std::to_string(crc32(0, archive.data(), uInt(archive.size()))));
}

// What an install killed part way leaves (its lock died with it) is removed by
// the next install, which then succeeds; a running install's folder stays.
TEST_F(ModArchiveInstall, StaleStagingFoldersAreRemovedByTheNextInstall) {
    const Bytes bytes = package_archive().build();
    const fs::path killed = staging_of(root(), bytes);
    fs::create_directories(killed / "package" / "data");
    // The lock file exists but nobody holds its lock. Being unlocked is what marks the folder as
    // stale, not the lack of the file.
    psx_test::write_text(killed / "install.lock", "");
    psx_test::write_text(killed / "package" / "manifest.toml", "partial");
    const fs::path older = root() / ".staging" / "install-1";  // from a build without lock files
    fs::create_directories(older / "data");
    const fs::path running = root() / ".staging" / "install-2";
    // Held until the test ends, so the lock covers the install and the checks after it.
    const HeldStagingLock hold(running);
    std::string error;
    ASSERT_TRUE(install(bytes, error)) << error;
    EXPECT_EQ(tree(root() / ".staging"), (std::vector<std::string>{"install-2", "install-2/install.lock"}));
    // The full text shows that the "partial" manifest left in the same staging folder was not
    // reused.
    EXPECT_EQ(psx_test::read_text(root() / "installed" / "pkg" / "1.0.0" / "manifest.toml"), MANIFEST);
}

TEST_F(ModArchiveInstall, AnInstallOfTheSameArchiveStillRunningIsLeftAlone) {
    const Bytes bytes = package_archive().build();
    const fs::path staging = staging_of(root(), bytes);
    // Equal bytes give an equal folder name, so the install below wants exactly the folder locked
    // here.
    const HeldStagingLock hold(staging);
    std::string error;
    EXPECT_FALSE(install(bytes, error));
    EXPECT_EQ(error, "install staging path is in use by another install: " + staging.string());
    // Neither the lock file nor the folder of the other install is touched, and no package folder
    // is added to it.
    EXPECT_EQ(tree(staging), std::vector<std::string>{"install.lock"});
    EXPECT_FALSE(fs::exists(root() / "installed"));
}

// A FIFO held the install for ever and a folder was "too large".
TEST_F(ModArchiveInstall, AnArchiveThatIsNoFileIsRefusedAtOnce) {
    const std::string fifo = (dir() / "fifo.vureri").string();
    ASSERT_TRUE(psx_test::make_fifo(fifo));
    fs::create_directory(dir() / "folder.vureri");
    const struct {
        std::string path, error;
    } cases[] = {
        {fifo, fifo + " is not a regular file (a FIFO)"},
        {(dir() / "folder.vureri").string(), (dir() / "folder.vureri").string() + " is a folder, not a file"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_TRUE(psx_test::returns_without_blocking(
            fifo, [&] { EXPECT_FALSE(catalog.install_archive(c.path, nullptr, nullptr, &error)); }));
        EXPECT_EQ(error, c.error);
    }
    // The refusal comes before the mods root is created, so there is not even a ".staging" folder.
    EXPECT_FALSE(fs::exists(root()));
}

// A write the file system refuses keeps the system's reason (here the file
// size limit stands in for a full disk), and nothing stays behind.
TEST_F(ModArchiveInstall, AFailedWriteSaysWhy) {
    const Bytes bytes = package_archive().build();
    // Written before the limit is lowered, as the archive is itself longer than 8 bytes and could
    // not be written afterwards.
    psx_test::write_file(dir() / "pkg.vureri", bytes);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The manifest is longer than 8 bytes, so the first extracted entry already fails. The hard
    // limit is kept as it was, which allows the soft one to be raised again.
    const struct rlimit small = {8, old_limit.rlim_max};
    // By default SIGXFSZ ends the process. When it is ignored, the write fails with EFBIG instead,
    // whose text is the "File too large" expected below.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool ok = catalog.install_archive(dir() / "pkg.vureri", nullptr, nullptr, &error);
    // The limit and the handler are restored before any EXPECT, so that reporting a failure does
    // not run under the 8-byte limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot extract archive entry: manifest.toml: File too large");
    EXPECT_EQ(tree(root()), std::vector<std::string>{".staging"});
}

TEST_F(ModArchiveInstall, DeveloperOnlyPackageRefusedWhereNotAdmitted) {
    ZipArchive zip;
    // The channel line continues the [[feature]] table that feature() leaves open, which makes the
    // package's only feature a developer one.
    zip.add("manifest.toml",
            mod_test::manifest_text("dev", "1.0.0", mod_test::feature("tool") + "channel = \"developer\"\n"));
    catalog.allow_developer_features = false;
    std::string error;
    EXPECT_FALSE(install(zip.build(), error));
    EXPECT_EQ(error, "this package contains only developer-channel features, which are not available in this build");
    // The channel is known only from the extracted manifest, so the refusal comes after staging
    // and leaves the empty folder.
    EXPECT_EQ(tree(root()), std::vector<std::string>{".staging"});
}

TEST_F(ModArchiveInstall, DeclaredSizesAtTheLimit) {
    // Declared (not real) sizes: the sum may reach the limit exactly; the CRC
    // then stops the install, after staging.
    ZipArchive zip = package_archive();
    // The two sizes now add up to exactly 0x10000000, which passes the limit. What stops the
    // install is the stored entry itself: it holds 13 bytes but declares nearly 256 MiB.
    zip.entries[1].uncompressed = 0x10000000 - int64_t(MANIFEST.size());
    std::string error;
    EXPECT_FALSE(install(zip.build(), error));
    EXPECT_EQ(error, "stored ZIP entry has inconsistent size");
}

TEST_F(ModArchiveInstall, ArchiveFileSizeCap) {
    const fs::path big = dir() / "big.vureri";
    psx_test::write_text(big, "");
    // One byte over 256 MiB. truncate extends the file without writing that much data, so the test
    // stays quick.
    ASSERT_EQ(truncate(big.c_str(), 0x10000001), 0);
    std::string error;
    EXPECT_FALSE(catalog.install_archive(big, nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot read " + big.string() + ": the file is larger than 256 MiB");
}

// Archives made by Python's zipfile: stored and deflated, with the largest comment.
TEST_F(ModArchiveInstall, RealArchivesFromPythonZipfile) {
    psx_test::write_text(dir() / "manifest.toml", MANIFEST);
    // The comment length is a 16-bit field, so 65535 bytes is the longest comment and puts the end
    // record as far from the end of the file as it can be. big.bin expands to 256 * 4000 =
    // 1,024,000 bytes.
    const std::string script =
        "import zipfile,sys\n"
        "for name, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):\n"
        "  with zipfile.ZipFile(sys.argv[1] + '/' + name + '.vureri', 'w', method) as z:\n"
        "    z.write(sys.argv[1] + '/manifest.toml', 'manifest.toml')\n"
        "    z.writestr('data/big.bin', bytes(range(256)) * 4000)\n"
        "    z.comment = b'c' * 65535\n";
    psx_test::write_text(dir() / "make.py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + (dir() / "make.py").string() + " " + dir().string()).c_str()), 0);
    for (const char *name : {"stored", "deflated"}) {
        // Each archive gets a root of its own; in a shared one the second would be refused, as
        // both hold pkg 1.0.0.
        ModPackageManager fresh(dir() / name);
        std::string error;
        ASSERT_TRUE(fresh.install_archive(dir() / (std::string(name) + ".vureri"), nullptr, nullptr, &error))
            << name << ": " << error;
        EXPECT_EQ(fs::file_size(dir() / name / "installed" / "pkg" / "1.0.0" / "data" / "big.bin"), 256u * 4000)
            << name;
    }
}

}  // namespace
