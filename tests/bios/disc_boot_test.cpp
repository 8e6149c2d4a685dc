// Our BIOS booting discs made by the test-disc tool: SYSTEM.CNF read, the
// BOOT program loaded and entered with its stack, gp and tables, the same in
// single-BIN, per-track and CHD form; broken discs end in a TTY message and a
// halt, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bios/openbios_layout.h"
#include "bios_functions.h"
#include "diagnostics/traces/fntrace.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bios_hle/bios_hle_ring.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "tests/bios/openbios_tty.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/run_program.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psxtovrel_run/guest_harness.h"

namespace {

namespace fs = std::filesystem;

enum class Form { SingleBin, PerTrack, Chd };
const char *form_name(Form f) {
    return f == Form::SingleBin ? "SingleBin" : f == Form::PerTrack ? "PerTrackCue" : "Chd";
}
void PrintTo(Form f, std::ostream *os) { *os << form_name(f); }

uint32_t probe_result(uint32_t i) { return guest_harness_word(kGuestResultsAddress + 4 * i); }
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

std::vector<uint8_t> probe_exe() { return psx_test::read_file(std::string(PSX_GUEST_DIR) + "/disc_probe.exe"); }
std::vector<uint8_t> text_bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const std::string kCnf = "BOOT = cdrom:\\BIN\\PROBE.EXE;1\r\nTCB = 6\r\nEVENT = 20\r\nSTACK = 801FFE00\r\n";

class DiscBoot : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        psx_translated_bios_install();
    }

    // A disc holding `files` (paths relative to the root) in the given form;
    // the per-track form adds a short CD audio track so there are two BINs.
    std::string make_disc(const std::string &name, const std::map<std::string, std::vector<uint8_t>> &files,
                          Form form = Form::SingleBin) {
        const fs::path base = dir() / name;
        for (const auto &[path, bytes] : files) {
            fs::create_directories((base / "files" / path).parent_path());
            psx_test::write_file(base / "files" / path, bytes);
        }
        DiscSpec spec;
        spec.source_dir = base / "files";
        spec.out_dir = base / "disc";
        std::string error;
        if (form == Form::PerTrack) {
            PcmAudio silence;
            silence.rate = 44100;
            silence.channels = 2;
            silence.samples.assign(44100 / 5 * 2, 0);
            EXPECT_TRUE(wav_write(base / "track2.wav", silence, error)) << error;
            spec.audio_tracks.push_back(base / "track2.wav");
            spec.split = true;
        }
        DiscResult disc;
        EXPECT_TRUE(build_disc(spec, disc, error)) << error;
        if (form == Form::PerTrack) {
            EXPECT_EQ(disc.bins.size(), 2u);
        }
        if (form != Form::Chd) return disc.cue.string();
        const fs::path chd = base / "disc.chd";
        EXPECT_EQ(0, run_program({"chdman", "createcd", "-f", "-i", disc.cue.string(), "-o", chd.string()}, {}));
        return chd.string();
    }

    // From power-on with the disc in the drive; the harness places nothing.
    GuestRunFigures power_on(const std::string &image, uint64_t vblanks) {
        std::string error;
        EXPECT_TRUE(guest_harness_power_on_with_disc(image, PSX_OPENBIOS_ROM, error, &OpenBIOS_psx_bios_backend))
            << error;
        return guest_harness_run(vblanks);
    }
};

class DiscBootForms : public DiscBoot, public ::testing::WithParamInterface<Form> {};

// Every form of the same disc gives the same results: the expected values
// below are the same for all.
TEST_P(DiscBootForms, BootsTheProgramOfSystemCnf) {
    const Form form = GetParam();
    const std::vector<uint8_t> exe = probe_exe();
    ASSERT_GT(exe.size(), 2048u + 4096u) << "the probe's text spans several sectors";
    uint32_t table_sum = 0;
    for (uint32_t i = 0; i < 1600; ++i) table_sum += i * 40503 + 12345;
    const uint32_t t_addr = le32(exe, 0x18), t_size = le32(exe, 0x1C);

    const std::string image = make_disc("disc", {{"SYSTEM.CNF", text_bytes(kCnf)}, {"BIN/PROBE.EXE", exe}}, form);
    std::string error;
    // The harness's disc boot: it would place the program itself only if the
    // BIOS handed over at address 0 without loading it.
    ASSERT_TRUE(guest_harness_boot_disc(image, PSX_OPENBIOS_ROM, error, &OpenBIOS_psx_bios_backend)) << error;
    const GuestRunFigures f = guest_harness_run(100);
    ASSERT_TRUE(f.program_ended) << "pc 0x" << std::hex << guest_harness_cpu().pc << "\n" << openbios_tty_tail(200);
    EXPECT_EQ(guest_harness_word(OB_BOOT_STATE), (uint32_t)OB_BOOT_STARTED);
    EXPECT_NE(openbios_tty_tail(200).find("OPENBIOS: booting cdrom:\\BIN\\PROBE.EXE;1\n"), std::string::npos)
        << openbios_tty_tail(200);
    EXPECT_EQ(0u, guest_harness_exit_code());
    EXPECT_EQ(0x600DB007u, probe_result(6)) << "the probe ran to its end";
    EXPECT_EQ(0x801FFE00u, probe_result(0)) << "sp from STACK (the BIOS entered it, not the harness)";
    EXPECT_EQ(le32(exe, 0x14), probe_result(1)) << "gp from the header";
    EXPECT_EQ(1u, probe_result(2)) << "argc";
    EXPECT_EQ(table_sum, probe_result(3));
    EXPECT_EQ(6u * OB_TCB_BYTES, probe_result(4)) << "TCB = 6";
    EXPECT_EQ(0x20u * OB_ECB_BYTES, probe_result(5)) << "EVENT = 20 (hexadecimal)";
    // The whole text in RAM, byte for byte.
    ASSERT_EQ(exe.size(), 2048u + t_size);
    EXPECT_EQ(0, std::memcmp(memory_get_ram_ptr() + (t_addr & 0x1FFFFF), exe.data() + 2048, t_size));
}

INSTANTIATE_TEST_SUITE_P(Images, DiscBootForms, ::testing::Values(Form::SingleBin, Form::PerTrack, Form::Chd),
                         [](const ::testing::TestParamInfo<Form> &p) { return std::string(form_name(p.param)); });

// The boot program loads and runs the probe itself through Load, Exec and
// LoadExec; GetConf answers what SYSTEM.CNF asked for.
TEST_F(DiscBoot, AProgramLoadsAndRunsAnotherThroughLoadExecAndExec) {
    const std::vector<uint8_t> exe = probe_exe();
    const std::vector<uint8_t> chain = psx_test::read_file(std::string(PSX_GUEST_DIR) + "/exec_chain.exe");
    const std::string image =
        make_disc("disc", {{"SYSTEM.CNF", text_bytes("BOOT = cdrom:\\CHAIN.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\n")},
                           {"CHAIN.EXE", chain},
                           {"PROBE.EXE", exe}});
    const GuestRunFigures f = power_on(image, 150);
    ASSERT_TRUE(f.program_ended) << openbios_tty_tail(200);
    EXPECT_EQ(1u, probe_result(10)) << "Load";
    EXPECT_EQ(le32(exe, 0x18), probe_result(11));
    EXPECT_EQ(le32(exe, 0x1C), probe_result(12));
    EXPECT_EQ(le32(exe, 0x10), probe_result(13));
    EXPECT_EQ(0u, probe_result(14)) << "Load of a missing file";
    EXPECT_EQ(0x10u, probe_result(15)) << "GetConf: events";
    EXPECT_EQ(4u, probe_result(16)) << "GetConf: threads";
    EXPECT_EQ(0x801FFF00u, probe_result(17)) << "GetConf: the default stack";
    EXPECT_EQ(1u, probe_result(18)) << "Exec came back from the probe";
    EXPECT_EQ(0x801FFC40u, probe_result(19)) << "Exec's stack: s_addr + s_size";
    EXPECT_EQ(0xC4A1u, probe_result(20));
    EXPECT_NE(0xBADu, probe_result(21)) << "LoadExec does not come back";
    EXPECT_EQ(0x801FFD80u, probe_result(0)) << "LoadExec's stack: base + offset";
    EXPECT_EQ(1u, probe_result(2)) << "argc";
    EXPECT_EQ(0x600DB007u, probe_result(6));
}

// Keys in any case and without blanks; counts beyond the tables' room are
// clamped and a value that is no number keeps the default, each with a line.
TEST_F(DiscBoot, SystemCnfValuesOutOfRangeAreClampedWithAMessage) {
    const std::string cnf = "boot=cdrom:\\PROBE.EXE\ntcb=40\nevent=0\nstack=zz\n";
    const std::string image = make_disc("disc", {{"SYSTEM.CNF", text_bytes(cnf)}, {"PROBE.EXE", probe_exe()}});
    const GuestRunFigures f = power_on(image, 100);
    ASSERT_TRUE(f.program_ended) << openbios_tty_tail(250);
    EXPECT_EQ(0x600DB007u, probe_result(6));
    EXPECT_EQ(0x801FFF00u, probe_result(0)) << "the default stack";
    EXPECT_EQ(16u * OB_TCB_BYTES, probe_result(4));
    EXPECT_EQ(1u * OB_ECB_BYTES, probe_result(5));
    const std::string tty = openbios_tty_tail(250);
    EXPECT_NE(tty.find("SYSTEM.CNF STACK is not a hexadecimal number: default kept\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("SYSTEM.CNF TCB 40 is outside 1..10: 10 used\n"), std::string::npos) << tty;
    EXPECT_NE(tty.find("SYSTEM.CNF EVENT 0 is outside 1..100: 1 used\n"), std::string::npos) << tty;
}

// The runtime's boot skip answers the call into the shell at its anchor
// (0x80030000) with v0 = 0 at once: the boot goes on without the greeting.
TEST_F(DiscBoot, ASkippedShellStillBootsTheDisc) {
    const std::string image = make_disc("disc", {{"SYSTEM.CNF", text_bytes(kCnf)}, {"BIN/PROBE.EXE", probe_exe()}});
    std::string error;
    ASSERT_TRUE(guest_harness_power_on_with_disc(image, PSX_OPENBIOS_ROM, error, &OpenBIOS_psx_bios_backend)) << error;
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0) << "our BIOS has no event-callback anchor";
    ASSERT_EQ(psx_bios_hle_boot_skip_enabled(), 1);
    const uint64_t seq = psx_hle_ring_seq();
    const GuestRunFigures f = guest_harness_run(100);
    psx_bios_hle_configure(0, 0);
    ASSERT_TRUE(f.program_ended) << openbios_tty_tail(200);
    EXPECT_EQ(0x600DB007u, probe_result(6));
    EXPECT_EQ(openbios_tty_tail(200).find("PSXTOVREL OPEN KERNEL ready"), std::string::npos) << "the shell never ran";
    int skips = 0;
    for (uint64_t s = seq; s < psx_hle_ring_seq(); s++) {
        const PsxHleRingEntry *e = psx_hle_ring_entry(s);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->outcome, PSX_HLE_ANSWERED) << "the kernel calls ran in our BIOS";
        if (e->outcome == PSX_HLE_SHELL_SKIPPED) {
            skips += int(e->repeats);
            EXPECT_EQ(e->vector, 0x80030000u);
        }
    }
    EXPECT_EQ(skips, 1);
}

// Once the game has started, the shell entry is the game's business.
TEST_F(DiscBoot, TheBootSkipNeverFiresAfterTheGameStarted) {
    const std::string image = make_disc("disc", {{"SYSTEM.CNF", text_bytes(kCnf)}, {"BIN/PROBE.EXE", probe_exe()}});
    std::string error;
    ASSERT_TRUE(guest_harness_power_on_with_disc(image, PSX_OPENBIOS_ROM, error, &OpenBIOS_psx_bios_backend)) << error;
    psx_bios_hle_configure(0, 1);
    s_game_started = 1;
    const uint64_t seq = psx_hle_ring_seq();
    const GuestRunFigures f = guest_harness_run(100);
    s_game_started = 0;
    psx_bios_hle_configure(0, 0);
    ASSERT_TRUE(f.program_ended) << openbios_tty_tail(200);
    EXPECT_NE(openbios_tty_tail(200).find("PSXTOVREL OPEN KERNEL ready"), std::string::npos) << "the shell ran";
    for (uint64_t s = seq; s < psx_hle_ring_seq(); s++)
        EXPECT_NE(psx_hle_ring_entry(s)->outcome, PSX_HLE_SHELL_SKIPPED);
}

struct BrokenDisc {
    const char *name;
    std::map<std::string, std::vector<uint8_t>> files;
    uint32_t state;
    std::string message;
};

std::vector<BrokenDisc> broken_discs() {
    const std::vector<uint8_t> exe = probe_exe();
    const std::vector<uint8_t> truncated(exe.begin(), exe.begin() + 2048 + 2048);
    std::vector<uint8_t> over_kernel = exe;  // text at 0x80001000, over the kernel
    over_kernel[0x18] = 0x00, over_kernel[0x19] = 0x10, over_kernel[0x1A] = 0x00, over_kernel[0x1B] = 0x80;
    return {
        {"NoSystemCnfNorPsxExe",
         {{"PROBE.EXE", exe}},
         OB_BOOT_ERR_NO_CNF,
         "OPENBIOS boot: no SYSTEM.CNF and no PSX.EXE on the disc\n"},
        {"MissingBootFile",
         {{"SYSTEM.CNF", text_bytes("BOOT = cdrom:\\MISSING.EXE;1\r\n")}, {"PROBE.EXE", exe}},
         OB_BOOT_ERR_NO_FILE,
         "OPENBIOS boot: cdrom:\\MISSING.EXE;1: no such file on the disc\n"},
        {"TruncatedExe",
         {{"SYSTEM.CNF", text_bytes("BOOT=cdrom:\\PROBE.EXE;1\n")}, {"PROBE.EXE", truncated}},
         OB_BOOT_ERR_TRUNCATED,
         "OPENBIOS boot: cdrom:\\PROBE.EXE;1: the file is shorter than its header says (truncated)\n"},
        {"NotAnExe",
         {{"SYSTEM.CNF", text_bytes("BOOT = cdrom:\\README.TXT;1\r\n")},
          {"README.TXT", std::vector<uint8_t>(3000, 'x')}},
         OB_BOOT_ERR_NOT_EXE,
         "OPENBIOS boot: cdrom:\\README.TXT;1: not a PS-X EXE\n"},
        {"NoBootLine",
         {{"SYSTEM.CNF", text_bytes("TCB = 4\r\nEVENT = 10\r\n")}, {"PROBE.EXE", exe}},
         OB_BOOT_ERR_NO_BOOT,
         "OPENBIOS boot: SYSTEM.CNF has no usable BOOT line\n"},
        {"TextOverTheKernel",
         {{"SYSTEM.CNF", text_bytes("BOOT = cdrom:\\PROBE.EXE;1\r\n")}, {"PROBE.EXE", over_kernel}},
         OB_BOOT_ERR_RANGE,
         "OPENBIOS boot: cdrom:\\PROBE.EXE;1: its text or entry lies outside program RAM\n"},
    };
}

// Without SYSTEM.CNF the boot program is PSX.EXE in the root, with the
// default tables and stack.
TEST_F(DiscBoot, WithoutSystemCnfPsxExeBoots) {
    const std::string image = make_disc("disc", {{"PSX.EXE", probe_exe()}});
    const GuestRunFigures f = power_on(image, 100);
    ASSERT_TRUE(f.program_ended) << openbios_tty_tail(200);
    EXPECT_NE(openbios_tty_tail(200).find("OPENBIOS: booting cdrom:\\PSX.EXE;1\n"), std::string::npos)
        << openbios_tty_tail(200);
    EXPECT_EQ(0x600DB007u, probe_result(6));
    EXPECT_EQ(0x801FFF00u, probe_result(0)) << "the default stack";
    EXPECT_EQ(4u * OB_TCB_BYTES, probe_result(4));
    EXPECT_EQ(0x10u * OB_ECB_BYTES, probe_result(5));
}

class BrokenDiscBoot : public DiscBoot, public ::testing::WithParamInterface<size_t> {};

// A broken disc: its message on the TTY, the state word, and the BIOS still
// running (halted) when the run's VBlanks are over.
TEST_P(BrokenDiscBoot, EndsInAMessageAndAHalt) {
    const BrokenDisc c = broken_discs()[GetParam()];
    const GuestRunFigures f = power_on(make_disc("disc", c.files), 40);
    EXPECT_FALSE(f.program_ended) << "halted, not handed over";
    EXPECT_EQ(40u, f.vblanks) << "the machine kept running";
    EXPECT_EQ(guest_harness_word(OB_BOOT_STATE), c.state);
    EXPECT_EQ(openbios_tty_tail((uint32_t)c.message.size()), c.message);
}

INSTANTIATE_TEST_SUITE_P(Discs, BrokenDiscBoot, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t> &p) { return broken_discs()[p.param].name; });

}  // namespace
