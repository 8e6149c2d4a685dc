// The register fingerprint log: its switch, the ring of the newest 65,536
// calls written oldest first (checked with Python's json and binascii), and
// the file name confined to the diagnostics folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "overlay/diag/overlay_fp_log.h"
#include "overlay/loader/overlay_loader.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace psx_test;
namespace fs = std::filesystem;

class FpLog : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The argument switches the log on regardless of the environment, so the other tests need
        // no variable.
        overlay_fp_reset(1);
    }
    void TearDown() override {
        // Without the argument the switch is taken from the environment again, and the forced
        // setting does not leak into later tests.
        overlay_fp_reset();
        TempDirTest::TearDown();
    }
};

TEST_F(FpLog, SwitchFromTheEnvironment) {
    // The value "0x" counts as off although it is not plain "0", and "yes" counts as on although
    // it is no number. A null value stands for an unset variable.
    struct Case {
        const char *value;
        bool on;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x", false}, {"1", true}, {"yes", true}};
    for (const Case &c : cases) {
        ScopedEnv env("PSX_OVERLAY_FP_LOG", c.value);
        // The variable is read at the reset, so this must come after the environment is set and
        // before the query.
        overlay_fp_reset();
        EXPECT_EQ(overlay_fp_enabled(), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(FpLog, TheNewestRecordsOldestFirst) {
    CPUState ctx{};
    OverlayRegsSnap in{};
    // 70,000 calls overflow the 65,536-record ring by 4,464, so the oldest ones must be gone from
    // the file.
    for (uint32_t i = 0; i < 70000; ++i) {
        ctx.r[2] = i;
        ctx.hi = ~i;
        // The snapshot must be taken before r[2] changes, otherwise the record's input and output
        // registers would be the same.
        overlay_regs_snap(&in, &ctx);
        ctx.r[2] = i * 3;
        // The address cycles through 256 words and the native flag alternates, so each record's
        // fields can be derived from its number.
        overlay_fp_log(0x80100000 + (i & 0xFF) * 4, &in, &ctx, int(i & 1));
    }
    // The count covers all calls ever logged, while the writer returns the number of records still
    // in the ring.
    EXPECT_EQ(overlay_fp_count(), 70000u);
    ASSERT_EQ(overlay_loader_write_fp_file("fp.json"), 65536);
    // Each fingerprint is the CRC-32 of 33 little-endian words: the 34 listed registers without
    // the first. Every 61st record is checked to keep the script quick.
    write_text(dir() / "check.py",
               "import binascii, json, struct, sys\n"
               "recs = json.load(open(sys.argv[1]))\n"
               "def crc(regs):\n"
               "    return binascii.crc32(struct.pack('<33I', *[int(r, 16) for r in regs[1:]]))\n"
               "ok = all(int(r['in'], 16) == crc(r['in_regs']) and int(r['out'], 16) == crc(r['out_regs']) for r in "
               "recs[::61])\n"
               "seqs = [r['seq'] for r in recs]\n"
               "print(len(recs), seqs[0], seqs[-1], seqs == sorted(seqs), ok, ','.join(recs[0].keys()))\n"
               "print(recs[-1]['addr'], recs[-1]['native'], recs[-1]['in_regs'][2], recs[-1]['out_regs'][2], "
               "len(recs[-1]['in_regs']))\n");
    const std::string cmd = "/usr/bin/python3 " + (dir() / "check.py").string() + " " +
                            (dir() / "diagnostics" / "fp.json").string() + " > " + (dir() / "py.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The first kept record is 70,000 - 65,536 = 4464. The last is 69999, or 0x1116F, with an
    // output of three times that, 0x3344D. Its low byte 0x6F times 4 gives 0x1BC, and the address
    // is written without its 0x80000000 segment.
    EXPECT_EQ(read_text(dir() / "py.txt"),
              "65536 4464 69999 True True seq,cycle,addr,in,out,native,in_regs,out_regs\n"
              "0x001001BC 1 0x0001116F 0x0003344D 34\n");
}

TEST_F(FpLog, FileNamesOutsideTheDiagnosticsFolderAreRefused) {
    CPUState ctx{};
    OverlayRegsSnap in{};
    // One record is logged so that the successful write at the end has a known result of 1.
    overlay_fp_log(0x80100000, &in, &ctx, 1);
    fs::create_directories(dir() / "diagnostics");
    write_text(dir() / "target.json", "mine");
    // The link's own name is plain and lies inside the folder, but its target is outside, so the
    // name check alone would not stop it.
    fs::create_symlink(dir() / "target.json", dir() / "diagnostics" / "link.json");
    testing::internal::CaptureStderr();
    for (const std::string &name : std::vector<std::string>{"../escape.json", (dir() / "abs.json").string(),
                                                            "sub/x.json", "..", "", "link.json"}) {
        std::string error;
        EXPECT_EQ(overlay_loader_write_fp_file(name.c_str(), &error), -1) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    EXPECT_EQ(overlay_loader_write_fp_file(nullptr), -1);
    // A target the rename cannot replace: refused, and no temporary file stays.
    fs::create_directories(dir() / "diagnostics" / "taken.json" / "inside");
    EXPECT_EQ(overlay_loader_write_fp_file("taken.json"), -1);
    for (const auto &entry : fs::directory_iterator(dir() / "diagnostics"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psxtovrel: fingerprint file refused: "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir() / "escape.json"));
    EXPECT_FALSE(fs::exists(dir() / "abs.json"));
    EXPECT_EQ(read_text(dir() / "target.json"), "mine");
    // A plain name still works, which shows that the refusals came from the names and left the
    // log's record in place.
    EXPECT_EQ(overlay_loader_write_fp_file("fp.json"), 1);
}

}  // namespace
