// Savestate slots: the folder layout and names, the migration of older files
// into the BIOS folders, thumbnails, the request rules, the deferred save
// with its timeout, loads refused for another BIOS, and failed saves that
// keep the previous slot file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/frame/host_time.h"
#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_services.h"
#include "state/blob/machine_blob.h"
#include "state/savestate/savestate.h"
#include "tests/netplay/front_alone.h"
#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Takes savestate slots through their whole life in a temporary folder: naming, migration,
// thumbnails, saves, loads and refusals. savestate_configure fixes the folder, BIOS checksum and
// entry; a request only queues work, and savestate_poll, given the CPU and a resume hint, carries
// it out. The outcome is then read from the generation counter, the take functions, the last save
// pc, the files and stderr. All this state is shared by the process, so the fixture resets it
// before and after each test.
constexpr uint32_t kSlotsBios = 0x1234ABCD, kSlotsEntry = 0x80012345, kOpenBiosSum = 0x0B105111;

// Just the start of a state blob, with the checksum at offset 8 and the rest zero: enough for the
// migration to choose a folder, not a state that could be loaded.
Bytes blob_header(uint32_t magic, uint32_t version, uint32_t checksum) {
    Bytes b(36, 0);
    std::memcpy(&b[0], &magic, 4);
    std::memcpy(&b[4], &version, 4);
    std::memcpy(&b[8], &checksum, 4);
    return b;
}

// A host clock the test moves by hand.
struct FakeClock {
    uint64_t ms = 1000;
    // The callbacks get this object's address, so a copied FakeClock would still read and move the
    // original. The third one adds its delay to ms instead of sleeping.
    HostClock clock{[](void *u) { return static_cast<FakeClock *>(u)->ms; }, [](void *) { return uint64_t(1000); },
                    [](void *u, uint32_t d) { static_cast<FakeClock *>(u)->ms += d; }, this};
};

class SavestateSlots : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        savestate_reset();
        psx_machine_power_on(&cpu);
    }
    void TearDown() override {
        // A test's FakeClock is a local that is gone by now, so the host clock must be put back
        // before anything else asks for the time.
        host_clock_set(nullptr);
        savestate_reset();
        TempDirTest::TearDown();
    }
    // Asks the slot code itself for the path, so the answer follows the configuration in force at
    // the time of the call; call it again after configuring anew.
    fs::path slot_file(int slot, const char *suffix = ".pst") {
        char path[512];
        EXPECT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        return fs::path(path).replace_extension(suffix);
    }
    CPUState cpu{};
};

TEST_F(SavestateSlots, SlotNamesFollowTheBiosFolderAndTheDisc) {
    // Set before savestate_configure, as in the other test that uses a disc scope. Scope 2 adds
    // "_disc2" to the names, and scope 0 below leaves that part out.
    savestate_set_disc_scope(2);
    // The doubled slash at the end must not reach the paths compared below.
    savestate_configure((dir() / "root//").c_str(), kSlotsBios, kSlotsEntry, "scph1001", kOpenBiosSum);
    EXPECT_EQ(std::string(savestate_root_dir()), (dir() / "root").string());
    EXPECT_EQ(std::string(savestate_dir()), (dir() / "root/scph1001").string());
    EXPECT_TRUE(fs::is_directory(dir() / "root/scph1001"));
    EXPECT_EQ(slot_file(3), dir() / "root/scph1001/state_80012345_disc2_slot03.pst");
    EXPECT_EQ(slot_file(11), dir() / "root/scph1001/state_80012345_disc2_slot11.pst");
    char path[512];
    // Slots run from 0 to 11, so 12 is the first one past the end.
    for (int bad : {-1, 12, 15}) EXPECT_EQ(savestate_slot_path(bad, path, sizeof path), 0) << bad;
    EXPECT_EQ(savestate_slot_path(3, path, 10), 0) << "a path that does not fit is refused, never cut";
    for (int bad : {-1, 12}) {
        EXPECT_EQ(savestate_request_save(bad), 0);
        EXPECT_EQ(savestate_request_load(bad), 0);
    }
    // The refused requests above must not leave anything queued.
    EXPECT_EQ(savestate_pending(), 0);

    savestate_set_disc_scope(0);
    savestate_configure("", kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    EXPECT_EQ(slot_file(0), "state_80012345_slot00.pst") << "an empty root keeps slots in the working folder";
    uint32_t checksum = 0, entry = 0;
    savestate_get_integrity(&checksum, &entry);
    EXPECT_EQ(checksum, kSlotsBios);
    EXPECT_EQ(entry, kSlotsEntry);
}

TEST_F(SavestateSlots, NothingWorksBeforeConfiguration) {
    char reason[64];
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_slot_exists(0), 0);
    EXPECT_EQ(savestate_slot_compatible(0, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "not_configured");
    // A non-null blob with a length, so that it is not the refusal of null or empty blobs that is
    // seen here.
    const uint8_t byte = 1;
    EXPECT_EQ(savestate_request_load_blob_protocol(&byte, 1), 0);
}

TEST_F(SavestateSlots, LegacyFilesMoveIntoTheirBiosFoldersOnce) {
    const fs::path root = dir() / "states";
    fs::create_directories(root / "scph1001");
    // The checksum in the header equals the one passed as the last argument of
    // savestate_configure, so this file goes to openbios.
    psx_test::write_file(root / "state_80012345_slot00.pst", blob_header(kBootStateMagic, 7, kOpenBiosSum));
    // Another checksum goes to scph1001, although this run is itself configured for openbios: the
    // file decides, not the session.
    psx_test::write_file(root / "state_80012345_slot01.pst", blob_header(kBootStateMagic, 7, kSlotsBios));
    psx_test::write_file(root / "state_ABC_slot02.pst", {1, 2});  // unreadable header: scph1001
    psx_test::write_file(root / "state_80012345_slot03.pst", {9});
    psx_test::write_file(root / "scph1001/state_80012345_slot03.pst", {7});  // already there: skipped
    psx_test::write_file(root / "state_123456789_slot04.pst", {1});          // nine hex digits: not ours
    psx_test::write_file(root / "state_80012345_slot4.pst", {1});
    // The name fits but it is a folder, so it is neither moved nor counted as skipped.
    fs::create_directory(root / "state_80012345_slot05.pst");

    testing::internal::CaptureStdout();
    savestate_configure(root.c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(fs::exists(root / "openbios/state_80012345_slot00.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001/state_80012345_slot01.pst"));
    EXPECT_TRUE(fs::exists(root / "scph1001/state_ABC_slot02.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80012345_slot03.pst")) << "a name taken in the folder is not overwritten";
    EXPECT_EQ(psx_test::read_file(root / "scph1001/state_80012345_slot03.pst"), Bytes{7});
    EXPECT_TRUE(fs::exists(root / "state_123456789_slot04.pst"));
    EXPECT_TRUE(fs::exists(root / "state_80012345_slot4.pst"));
    EXPECT_TRUE(fs::is_directory(root / "state_80012345_slot05.pst"));
    // Slots 00, 01 and 02 make the three moved, and slot 03, whose name was taken, the one
    // skipped. The names that do not fit and the folder are in neither count.
    EXPECT_EQ(psx_test::read_text(root / ".pst_bios_isolated"), "psxtovrel-pst-bios-isolated-v1\nmoved=3\nskipped=1\n");
    EXPECT_NE(out.find("migrated 3 legacy .pst (skipped 1) under " + root.string()), std::string::npos) << out;

    // The marker stops a second pass.
    psx_test::write_file(root / "state_80012345_slot06.pst", {1});
    // Slot 06 would fit the pattern, so its staying in the root shows that the second configure
    // did not migrate.
    savestate_configure(root.c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    EXPECT_TRUE(fs::exists(root / "state_80012345_slot06.pst"));
}

TEST_F(SavestateSlots, AnEmptyRootGetsAMarkerWithNothingMoved) {
    testing::internal::CaptureStdout();
    savestate_configure((dir() / "fresh").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    // With nothing to migrate the marker is still written, but no line is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(psx_test::read_text(dir() / "fresh/.pst_bios_isolated"),
              "psxtovrel-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
}

TEST_F(SavestateSlots, UnscopedStatesOfADiscGameAreReported) {
    fs::create_directories(dir() / "r/openbios");
    // A marker is already there, so no migration runs; its contents do not matter, only that it
    // exists.
    psx_test::write_text(dir() / "r/.pst_bios_isolated", "x");
    psx_test::write_file(dir() / "r/openbios/state_80012345_slot00.pst", {1});
    psx_test::write_file(dir() / "r/openbios/state_80012345_slot07.pst", {1});
    // Under disc 1 the names carry the disc, so the two files without it are counted and reported
    // but no longer found as slots 0 and 7.
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    savestate_configure((dir() / "r").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("psxtovrel: 2 savestate(s) in " + (dir() / "r/openbios").string() + " predate per-disc naming"),
              std::string::npos)
        << out;
    EXPECT_EQ(savestate_slot_exists(0), 0) << "disc 1 lists only its own slots";
}

TEST_F(SavestateSlots, ThumbnailsAreReadOnlyWhenWhole) {
    savestate_configure((dir() / "t").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    // The thumbnail can be captured without a save, so slot 4 has a .thumb file and no .pst.
    ASSERT_EQ(savestate_capture_thumb(4), 1);
    const fs::path thumb = slot_file(4, ".thumb");
    Bytes bytes = psx_test::read_file(thumb);
    // 12 bytes of header and 128 * 96 * 4 = 49152 of pixels.
    ASSERT_EQ(bytes.size(), 49164u);
    EXPECT_EQ(std::memcmp(bytes.data(), "PSTH", 4), 0);
    std::vector<uint32_t> px(128 * 96);
    ASSERT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 1);
    for (uint32_t p : px) ASSERT_EQ(p >> 24, 0xFFu) << "alpha is opaque";
    // px holds 128 * 96 pixels, so this size has to be refused before anything is written: 160 *
    // 96 would run 3072 pixels past its end.
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 160, 96), 0);

    Bytes wide = bytes;
    // Byte 4 is the low byte of the width, 128 before. The file keeps its length, so only the
    // header can give it away.
    wide[4] = 160;  // a header of another size is refused as a whole
    psx_test::write_file(thumb, wide);
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0);
    // bytes still has the right header, since wide was a copy; here only the length is wrong, by
    // one byte.
    bytes.pop_back();
    psx_test::write_file(thumb, bytes);
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0);
    EXPECT_EQ(savestate_read_thumb(5, px.data(), 128, 96), 0);
}

// A thumbnail that cannot be written says why, naming its file: here a
// folder stands where the file goes.
TEST_F(SavestateSlots, AThumbnailThatCannotBeWrittenGivesItsFileAndReason) {
    savestate_configure((dir() / "t").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    const fs::path thumb = slot_file(2, ".thumb");
    // Makes the thumbnail's own path a folder, along with its parents.
    fs::create_directories(thumb);
    char reason[512] = "";
    EXPECT_EQ(savestate_capture_thumb(2, reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find(thumb.string()), std::string::npos) << reason;
    EXPECT_NE(std::string(reason).find("directory"), std::string::npos) << reason;
    EXPECT_TRUE(fs::is_directory(thumb));
}

// A save waits for a safe resume PC; after two seconds without one it fails,
// and a load requested meanwhile runs at that poll: refused here because
// the slot was saved under another BIOS, with the header check's reasons.
// A FIFO or a folder in a slot's place: the load is refused at once with one
// line naming it, the menu's reads do not wait on it, and it stays as it was.
TEST_F(SavestateSlots, ASlotThatIsNoRegularFileIsRefusedAtOnce) {
    savestate_configure((dir() / "d").c_str(), kSlotsBios, kSlotsEntry, "scph1001", kOpenBiosSum);
    const fs::path pst = slot_file(3);
    fs::create_directories(pst.parent_path());
    for (const char *kind : {"FIFO", "folder"}) {
        const bool fifo = std::string(kind) == "FIFO";
        ASSERT_TRUE(fifo ? psx_test::make_fifo(pst.string()) : fs::create_directory(pst));
        ASSERT_TRUE(fifo ? psx_test::make_fifo(slot_file(3, ".thumb").string())
                         : fs::create_directory(slot_file(3, ".thumb")));
        cpu.pc = 0x80010000;
        // The request is accepted, because what stands in the slot's place is looked at only when
        // the poll runs the load.
        ASSERT_EQ(savestate_request_load(3), 1);
        testing::internal::CaptureStderr();
        // Opening a FIFO for reading normally waits until something opens it for writing, so a
        // plain open here would hang the poll.
        EXPECT_TRUE(psx_test::returns_without_blocking(pst.string(), [&] { savestate_poll(&cpu, 0); })) << kind;
        std::vector<uint32_t> px(128 * 96);
        uint8_t *data = nullptr;
        size_t length = 0;
        EXPECT_TRUE(psx_test::returns_without_blocking(
            slot_file(3, ".thumb").string(), [&] { EXPECT_EQ(savestate_read_thumb(3, px.data(), 128, 96), 0); }));
        EXPECT_TRUE(psx_test::returns_without_blocking(pst.string(),
                                                       [&] { EXPECT_EQ(savestate_read_slot(3, &data, &length), 0); }));
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string why = fifo ? " is not a regular file (a FIFO)" : " is a folder, not a file";
        // The whole text is compared, so the thumbnail and slot reads above must fail without
        // printing anything.
        EXPECT_EQ(err, "savestate: LOAD FAILED slot 3 (" + pst.string() + why + ")\n") << kind;
        // Taking the flag also clears it, so the second kind starts without the first one's
        // failure.
        EXPECT_EQ(savestate_take_load_failed(), 1);
        EXPECT_EQ(fifo ? fs::is_fifo(pst) : fs::is_directory(pst), true) << kind;
        // The next kind is created at the same two paths, so both must be free again.
        fs::remove(pst);
        fs::remove(slot_file(3, ".thumb"));
    }
}

TEST_F(SavestateSlots, DeferredSaveFailsAfterTwoSecondsThenTheQueuedLoadRuns) {
    FakeClock clock;
    host_clock_set(&clock.clock);
    // Slot 5 is saved under this other BIOS checksum first; the configure further down keeps the
    // folder and changes only the checksum, so that the load finds the file and refuses it.
    savestate_configure((dir() / "d").c_str(), 0xBADB105, kSlotsEntry, "scph1001", kOpenBiosSum);
    cpu.pc = 0x80010000;
    savestate_poll(&cpu, 0);  // nothing pending: nothing happens
    ASSERT_EQ(savestate_request_save(5), 1);
    savestate_poll(&cpu, 0x80010000);
    ASSERT_TRUE(savestate_slot_exists(5)) << "a usable hint saves at once";
    EXPECT_EQ(savestate_last_save_pc(), 0x80010000u);
    savestate_configure((dir() / "d").c_str(), kSlotsBios, kSlotsEntry, "scph1001", kOpenBiosSum);

    cpu.pc = 0x80000080;  // the exception vector: never a resume PC
    // The return address looks usable, but the save must not fall back on it: the hint and the
    // cpu's pc are what count.
    cpu.r[31] = 0x80010040;
    ASSERT_EQ(savestate_request_save(2), 1);
    // Queued behind the save: it must not run while the save is still waiting.
    ASSERT_EQ(savestate_request_load(5), 1);
    const uint32_t generation = savestate_status_generation();
    testing::internal::CaptureStderr();
    // The clock starts at 1000, so the polls fall 0, 499, 998 and 1497 ms after the first, and the
    // clock then stands at 1996 ms.
    for (int i = 0; i < 4; i++) {
        savestate_poll(&cpu, 0);
        clock.ms += 499;
    }
    EXPECT_EQ(savestate_status_generation(), generation) << "still deferring after 1,996 ms";
    EXPECT_EQ(savestate_pending(), 1);
    // 1996 + 4 = 2000 ms, the point at which the save gives up. The same poll then goes on to the
    // load.
    clock.ms += 4;
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(savestate_status_generation(), generation + 2) << "the failed save, then the load";
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0) << "taking clears the flag";
    // A failed save clears the pc that the earlier save to slot 5 had left.
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    EXPECT_FALSE(savestate_slot_exists(2));
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 0);
    size_t first = err.find("savestate: deferring slot 2 — no safe resume PC (hint=0x00000000 cpu=0x80000080");
    // Four polls deferred the save, but the message may appear once only.
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("savestate: deferring", first + 1), std::string::npos) << "one deferring line";
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 2 — no safe resume PC"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 5"), std::string::npos) << err;
    EXPECT_NE(err.find("bios=0BADB105(want 1234ABCD)"), std::string::npos) << err;

    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(5, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "bios=0BADB105(want 1234ABCD)");
    EXPECT_EQ(savestate_slot_compatible(6, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    char json[160];
    savestate_status_json(json, sizeof json);
    // Generation 3 counts the first save, the failed save and the failed load; a failure moves it
    // just as a success does.
    EXPECT_STREQ(json, "\"generation\":3,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":5");
}

TEST_F(SavestateSlots, WithoutAHintTheSaveGoesAheadOnlyAtTheCpusPc) {
    FakeClock clock;
    host_clock_set(&clock.clock);
    savestate_configure((dir() / "h").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    cpu.pc = 0x80010100;
    ASSERT_EQ(savestate_request_save(1), 1);
    testing::internal::CaptureStderr();
    // A hint of 0 means none was given, so the save takes cpu.pc, which is usable here, unlike the
    // exception vector in the test above.
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: slot 1 resume_pc was 0 — using fallback pc=0x80010100"), std::string::npos) << err;
    EXPECT_EQ(savestate_last_save_pc(), 0x80010100u);
    EXPECT_EQ(cpu.pc, 0x80010100u);

    // A usable hint wins over the CPU's pc, which stays as it was.
    ASSERT_EQ(savestate_request_save(1), 1);
    savestate_poll(&cpu, 0x80010200);
    EXPECT_EQ(savestate_last_save_pc(), 0x80010200u);
    EXPECT_EQ(cpu.pc, 0x80010100u);
    uint8_t *data = nullptr;
    size_t length = 0;
    // The buffer is handed over to the caller, who releases it with std::free.
    ASSERT_EQ(savestate_read_slot(1, &data, &length), 1);
    char why[128];
    EXPECT_EQ(boot_state_check_buffer(data, length, kSlotsBios, kSlotsEntry, why, sizeof why), 1) << why;
    std::free(data);
}

// Fills the disk in this process only: writes past the limit fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        // SIGXFSZ ends the process by default. Ignoring it, before the limit is lowered, makes the
        // write return an error that the save code can handle.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(SavestateSlots, AFailedSaveKeepsThePreviousSlotFileAndReportsIt) {
    savestate_configure((dir() / "f").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    cpu.pc = 0x80010000;
    ASSERT_EQ(savestate_request_save(7), 1);
    savestate_poll(&cpu, 0x80010000);
    const fs::path file = slot_file(7);
    const Bytes before = psx_test::read_file(file);
    ASSERT_FALSE(before.empty());
    // A new save would now differ from the old one, so equal bytes below really mean that the old
    // file was kept.
    cpu.r[4] = 0xDEADBEEF;  // the machine moved on

    struct Case {
        const char *name;
        std::function<void()> fail;
        std::function<void()> undo;
    };
    // Made by the first case's fail and dropped by its undo. It lives outside the loop, and if a
    // check returns early its destructor still lifts the limit.
    std::unique_ptr<FileSizeLimit> limit;
    // Replacing a file by rename needs write permission on the folder, not on the file, so the
    // second case fails only if the save heeds the slot file's own permissions.
    const Case cases[] = {
        {"full folder", [&] { limit = std::make_unique<FileSizeLimit>(4096); }, [&] { limit.reset(); }},
        {"read-only slot file", [&] { fs::permissions(file, fs::perms::owner_read); },
         [&] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const Case &c : cases) {
        const uint32_t generation = savestate_status_generation();
        ASSERT_EQ(savestate_request_save(7), 1);
        testing::internal::CaptureStderr();
        // The failure is set up just around the poll: the request comes before it, and undo runs
        // before any file is read or checked.
        c.fail();
        savestate_poll(&cpu, 0x80010000);
        c.undo();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_test::read_file(file), before) << c.name;
        EXPECT_EQ(savestate_take_save_failed(), 1) << c.name;
        EXPECT_EQ(savestate_status_generation(), generation + 1) << c.name;
        EXPECT_NE(err.find("savestate: SAVE FAILED slot 7 @ pc=0x80010000 -> " + file.string()), std::string::npos)
            << c.name << ": " << err;
        // A failed save must clean up after itself: no file with .tmp in its name may remain
        // beside the slot.
        for (const auto &entry : fs::directory_iterator(file.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << c.name << " left " << entry.path();
    }
}

TEST_F(SavestateSlots, PeerBlobsAreCheckedThenWrittenWhole) {
    savestate_configure((dir() / "p").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    uint8_t *blob = nullptr;
    size_t length = 0;
    // A real state of the powered-on machine under the configured BIOS and entry, so the refusal
    // of slot 12 below is due to the slot number alone.
    ASSERT_EQ(boot_state_save_buffer_raw(kSlotsBios, kSlotsEntry, &blob, &length), 1);
    EXPECT_EQ(savestate_write_slot(12, blob, length), 0);
    EXPECT_EQ(savestate_write_slot(9, blob, length), 1);
    EXPECT_EQ(psx_test::read_file(slot_file(9)), Bytes(blob, blob + length));
    const Bytes junk = {1, 2, 3, 4};
    EXPECT_EQ(savestate_write_slot(9, junk.data(), junk.size()), 0);
    // The blob is checked before the file is touched, so the good state written above is still
    // there in full.
    EXPECT_EQ(psx_test::read_file(slot_file(9)).size(), length) << "a refused blob keeps the slot";
    std::free(blob);
}

}  // namespace

namespace {

TEST_F(SavestateSlots, PlayerRequestsAreRefusedDuringNetplay) {
    savestate_configure((dir() / "n").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    ASSERT_TRUE(front_start_alone(0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(1), 0);
    // The first session must end before the next one starts with the other argument.
    psx_netplay_shutdown();
    ASSERT_TRUE(front_start_alone(1));
    EXPECT_EQ(savestate_request_load(1), 0);
    EXPECT_EQ(savestate_request_save_protocol(1), 1) << "the session's own path";
    // One capture spans both sessions, so the two messages are looked up in the same text.
    const std::string err = testing::internal::GetCapturedStderr();
    psx_netplay_shutdown();
    EXPECT_NE(err.find("savestate: during netplay use host Shift+F / F (synced path)\n"), std::string::npos);
    EXPECT_NE(err.find("savestate: netplay guest cannot save/load (host-only)\n"), std::string::npos);
    // What is pending is the protocol request, which outlives the session's shutdown; the two
    // refused ones left nothing. The fixture's reset drops it, as no poll runs here.
    EXPECT_EQ(savestate_pending(), 1);
}

TEST_F(SavestateSlots, AStagedBlobThatIsRefusedFailsTheLoad) {
    savestate_configure((dir() / "b").c_str(), kSlotsBios, kSlotsEntry, "openbios", kOpenBiosSum);
    uint8_t *blob = nullptr;
    size_t length = 0;
    // A whole state, but made under another BIOS checksum, so it is refused for that and not for
    // its form.
    ASSERT_EQ(boot_state_save_buffer_raw(0xBADB105, kSlotsEntry, &blob, &length), 1);
    EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 5), 0);
    EXPECT_EQ(savestate_request_load_blob_protocol(blob, 0), 0);
    // Staging accepts the blob although its BIOS is wrong: that check comes at the poll.
    ASSERT_EQ(savestate_request_load_blob_protocol(blob, length), 1);
    std::free(blob);  // the request keeps its own copy
    const uint32_t generation = savestate_status_generation();
    testing::internal::CaptureStderr();
    // Changed after the blob was made, so a load that went through even in part would put the old
    // value back.
    cpu.r[4] = 0x1234;
    savestate_poll(&cpu, 0x80010000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED blob (" + std::to_string(length) + " bytes, entry=80012345)"),
              std::string::npos)
        << err;
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(savestate_status_generation(), generation + 1);
    EXPECT_EQ(cpu.r[4], 0x1234u) << "a refused blob changes nothing";
    // The refused load is used up: it is not kept for another try at the next poll.
    EXPECT_EQ(savestate_pending(), 0);
}

}  // namespace
