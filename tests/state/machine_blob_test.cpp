// The machine-state blob: raw and file round trips, the compression
// threshold, the header check's reasons, and damaged blobs refused with the
// machine left exactly as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cdrom.h"
#include "gpu/gte/gte.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_vram_dirty.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/interrupts/interrupts.h"
#include "runtime/interrupts/timers.h"
#include "runtime/machine/psx_machine.h"
#include "runtime/machine/psx_machine_state.h"
#include "runtime/psx_contract.h"
#include "state/blob/machine_blob.h"
#include "tests/state/blob_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using psx_test::kBlobBios;
using psx_test::kBlobEntry;
using psx_test::save_raw_blob;
using Bytes = std::vector<uint8_t>;

// Section payloads can have odd lengths (the CD-ROM one is 4939 bytes), so later words may sit at
// unaligned offsets. memcpy reads them where a pointer cast could not. The value comes out in the
// host's byte order, and the caller keeps at + 4 within the blob.
uint32_t get32(const Bytes &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Overwrites four bytes in place and never grows the blob. The payload CRC is not recomputed, so
// an edited blob gets past the CRC only when the word at 32 is 0, as raw saves leave it.
void put32(Bytes &b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// One section as stored: a 16-byte header (tag, flag, 64-bit length), then its payload at header +
// 16. The length is the stored size, so for a compressed section (flag 1) it is not the size after
// inflating.
struct SectionAt {
    size_t header;  // offset of the section's header
    uint32_t tag, flag;
    uint64_t length;
};

// Follows the chain of sections from the end of the 36-byte file header, each step adding 16 +
// length. The offsets hold for this blob alone: the compressed file and the raw blob of the same
// machine place the same tag differently.
std::vector<SectionAt> walk(const Bytes &blob) {
    std::vector<SectionAt> out;
    size_t at = kBootStateHeaderBytes;
    // Bounded both by the count word at 28 and by the blob's end, so a count that is too high
    // cannot make it read a header past the last byte.
    for (uint32_t i = 0; i < get32(blob, 28) && at + 16 <= blob.size(); i++) {
        SectionAt s{at, get32(blob, at), get32(blob, at + 4),
                    get32(blob, at + 8) | (uint64_t)get32(blob, at + 12) << 32};
        out.push_back(s);
        at += 16 + s.length;
    }
    return out;
}

// Returns the first section with the tag. If there is none, the failure is recorded but the test
// goes on with an all-zero section.
SectionAt find(const Bytes &blob, uint32_t tag) {
    for (const SectionAt &s : walk(blob))
        if (s.tag == tag) return s;
    ADD_FAILURE() << "no section " << tag;
    return {};
}

// Removes (or replaces) one section and fixes the count.
Bytes without(const Bytes &blob, uint32_t tag) {
    const SectionAt s = find(blob, tag);
    Bytes out(blob.begin(), blob.begin() + s.header);
    // Skips the 16-byte header together with the payload, so the next section's header follows
    // directly on the previous payload and the chain stays walkable. The count must drop too (20
    // becomes 19), or a reader would look for a section past the end.
    out.insert(out.end(), blob.begin() + s.header + 16 + s.length, blob.end());
    put32(out, 28, get32(out, 28) - 1);
    return out;
}

// Appends the section after the last one and raises the count to match, without checking whether
// the tag is already there. The upper half of the 64-bit length stays zero from the zero-filled
// header.
Bytes with_extra(const Bytes &blob, uint32_t tag, uint32_t flag, const Bytes &payload) {
    Bytes out = blob;
    Bytes h(16);
    put32(h, 0, tag);
    put32(h, 4, flag);
    put32(h, 8, (uint32_t)payload.size());
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), payload.begin(), payload.end());
    put32(out, 28, get32(out, 28) + 1);
    return out;
}

// The tags of the sections whose payloads differ, for readable failures.
std::string differing(const Bytes &a, const Bytes &b) {
    // Pairs sections by tag, not by offset. An empty result means that each section of a has the
    // same flag, length and payload in b.
    std::string out;
    for (const SectionAt &s : walk(a)) {
        const SectionAt t = find(b, s.tag);
        // The lengths are compared first, so memcmp never runs past the shorter section.
        if (s.length != t.length || std::memcmp(a.data() + s.header, b.data() + t.header, 16 + s.length) != 0)
            out += std::to_string(s.tag) + " ";
    }
    return out;
}

// Each test gets a machine fresh from power-on with VRAM row tracking off, and works with slot
// files by relative name.
class MachineBlob : public psx_test::TempDirTest {
protected:
    CPUState cpu;
    void SetUp() override {
        TempDirTest::SetUp();
        psx_test::power_on_blob_machine(cpu, false);
    }
    void TearDown() override {
        // Tracking is global and one test here turns it on, so it is switched off rather than left
        // to the next suite.
        gpu_vram_dirty_set_tracking(0);
        TempDirTest::TearDown();
    }
    // A machine whose every part differs from power-on.
    void disturb() {
        cpu.r[4] = 0x12345678;
        cpu.pc = 0x80010000;
        cpu.gte_ctrl[31] = 0xCAFE;
        ram[0x1234] = 0xAB;
        // The last byte of the 2 MB RAM, so a copy that stops short is noticed.
        ram[0x1FFFFF] = 0x5A;
        scratchpad[7] = 0xCD;
        i_stat = 0x5;
        i_mask = 0x3;
        timers_write(0x1F801118, 0x1234);
        psx_cycle_count = 123456;
        // A diagonal through every third row, from 0 to 510. Row 300 is among them, which the
        // round trip relies on when it looks for 0x7000 + 300 at (300, 300).
        for (int y = 0; y < 512; y += 3) vram[y][y] = (uint16_t)(0x7000 + y);
        spu_get_ram_ptr()[100] = 0x42;
        gte_canonicalize_cpu_state(&cpu);  // as a load leaves it
    }
    // Loads with the BIOS checksum and entry point that the test blobs carry, so a refusal comes
    // from the blob's contents and not from a different game. The text starts zeroed, so `why` is
    // empty if the load writes no reason.
    int load(const Bytes &blob, std::string *why = nullptr) {
        char text[256] = {};
        const int ok = boot_state_load_buffer(blob.data(), blob.size(), kBlobBios, kBlobEntry, text, sizeof text);
        if (why) *why = text;
        return ok;
    }
};

TEST_F(MachineBlob, RawRoundTripRestoresTheWholeMachine) {
    disturb();
    const Bytes saved = save_raw_blob();
    // The nine header words at offsets 0 to 32 are the magic, version, BIOS checksum, entry point,
    // codegen hash, ABI tag, codegen version, section count and payload CRC. A change of format
    // has to be followed here and in the expected reasons of the header check test.
    EXPECT_EQ(get32(saved, 0), 0x50535842u);
    EXPECT_EQ(get32(saved, 4), 7u);
    EXPECT_EQ(get32(saved, 8), kBlobBios);
    EXPECT_EQ(get32(saved, 12), kBlobEntry);
    EXPECT_EQ(get32(saved, 16), 0x01FB86E9u);
    EXPECT_EQ(get32(saved, 20), 22u);
    EXPECT_EQ(get32(saved, 24), 10u);
    EXPECT_EQ(get32(saved, 28), 20u);
    EXPECT_EQ(get32(saved, 32), 0u);  // the raw sink carries no CRC
    for (const SectionAt &s : walk(saved)) EXPECT_EQ(s.flag, 0u) << s.tag;
    EXPECT_EQ(find(saved, 11).length, 4939u);  // CD-ROM drive, with the pending Setloc

    // Wipes the disturbed values first, so those found after the load can have come only from the
    // blob.
    psx_machine_power_on(&cpu);
    std::string why;
    ASSERT_EQ(load(saved, &why), 1) << why;
    EXPECT_EQ(cpu.r[4], 0x12345678u);
    EXPECT_EQ(cpu.gte_ctrl[31], 0xCAFEu);
    EXPECT_EQ(ram[0x1FFFFF], 0x5A);
    EXPECT_EQ(psx_cycle_count, 123456u);
    EXPECT_EQ(vram[300][300], 0x7000 + 300);
    EXPECT_EQ(spu_get_ram_ptr()[100], 0x42);
    // Saving again covers the sections that have no check of their own above.
    EXPECT_EQ(differing(save_raw_blob(), saved), "");
}

TEST_F(MachineBlob, FileRoundTripCompressesFromTheThreshold) {
    disturb();
    const Bytes raw = save_raw_blob();
    ASSERT_EQ(boot_state_save(kBlobBios, kBlobEntry, "slot.bxsp"), 1);
    // A finished save leaves no temporary file beside the slot.
    for (const auto &entry : std::filesystem::directory_iterator(".")) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    const Bytes file = psx_test::read_file("slot.bxsp");
    EXPECT_LT(file.size(), raw.size() / 4);
    EXPECT_NE(get32(file, 32), 0u);  // payload CRC
    const std::vector<SectionAt> raw_sections = walk(raw);
    for (const SectionAt &s : walk(file)) {
        const uint64_t payload = find(raw, s.tag).length;
        // The threshold is inclusive and looks at the uncompressed size: the 1024-byte scratchpad
        // is compressed, while the 56 bytes of CPU timing are stored as they are.
        EXPECT_EQ(s.flag, payload >= 256 ? 1u : 0u) << "tag " << s.tag << " of " << payload << " bytes";
        if (s.flag) {
            // A compressed payload begins with its inflated size as one word, ahead of the stream.
            EXPECT_EQ(get32(file, s.header + 16), payload) << s.tag;
        }
    }

    psx_machine_power_on(&cpu);
    char why[256];
    ASSERT_EQ(boot_state_load("slot.bxsp", kBlobBios, kBlobEntry, why, sizeof why), 1) << why;
    // Compared through raw saves, because the file's flags and stored lengths differ from the raw
    // blob's even for the same machine.
    EXPECT_EQ(differing(save_raw_blob(), raw), "");
}

TEST_F(MachineBlob, AFailedSaveKeepsThePreviousFile) {
    ASSERT_EQ(boot_state_save(kBlobBios, kBlobEntry, "slot.bxsp"), 1);
    const Bytes before = psx_test::read_file("slot.bxsp");
    // A read-only slot file is the user's own: it is never replaced.
    std::filesystem::permissions("slot.bxsp", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    // Changes the machine, so a save that did go through would leave other bytes than `before`.
    disturb();
    EXPECT_EQ(boot_state_save(kBlobBios, kBlobEntry, "slot.bxsp"), 0);
    EXPECT_EQ(psx_test::read_file("slot.bxsp"), before);
    EXPECT_EQ(boot_state_save(kBlobBios, kBlobEntry, "no/such/folder/slot.bxsp"), 0);
}

TEST_F(MachineBlob, EachFailedCheckGivesItsReason) {
    const Bytes good = save_raw_blob();
    // `reasons` is the expected start of the text, and an empty one means that the blob must pass.
    // Several mismatches are reported together, joined by commas, as the case with both another
    // BIOS and another entry point shows. The truncated case keeps 35 bytes, one less than the
    // header.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> mutate;
        uint32_t bios, entry;
        const char *reasons;
    } cases[] = {
        {"good", [](Bytes &) {}, kBlobBios, kBlobEntry, ""},
        {"magic", [](Bytes &b) { put32(b, 0, 0x11111111); }, kBlobBios, kBlobEntry, "magic=11111111(want 50535842)"},
        {"version 6", [](Bytes &b) { put32(b, 4, 6); }, kBlobBios, kBlobEntry, "version=6(want 7..7)"},
        {"version 8", [](Bytes &b) { put32(b, 4, 8); }, kBlobBios, kBlobEntry, "version=8(want 7..7)"},
        {"other game", [](Bytes &) {}, 0xAAAA0000, 0x80020000,
         "bios=1234ABCD(want AAAA0000),entry=80010000(want 80020000)"},
        {"codegen hash", [](Bytes &b) { put32(b, 16, 5); }, kBlobBios, kBlobEntry,
         "codegen_hash=00000005(want 01FB86E9)"},
        {"abi tag", [](Bytes &b) { put32(b, 20, 21); }, kBlobBios, kBlobEntry, "abi_tag=21(want 22)"},
        {"codegen version", [](Bytes &b) { put32(b, 24, 9); }, kBlobBios, kBlobEntry, "codegen_ver=9(want 10)"},
        {"crc", [](Bytes &b) { put32(b, 32, 0xDEADBEEF); }, kBlobBios, kBlobEntry, "payload_crc="},
        {"truncated", [](Bytes &b) { b.resize(35); }, kBlobBios, kBlobEntry, "missing_or_truncated"},
    };
    for (const Case &c : cases) {
        Bytes blob = good;
        c.mutate(blob);
        // Filled beforehand, so a refusal that wrote no reason would not match the expected text.
        char reasons[256] = "stale";
        const int ok = boot_state_check_buffer(blob.data(), blob.size(), c.bios, c.entry, reasons, sizeof reasons);
        EXPECT_EQ(ok, c.reasons[0] ? 0 : 1) << c.name;
        // rfind from position 0 tests for a prefix, which lets the CRC case leave out the computed
        // value.
        EXPECT_EQ(std::string(reasons).rfind(c.reasons, 0), 0u) << c.name << ": " << reasons;
        // The reason buffer is optional: with a null one the verdict must be the same.
        EXPECT_EQ(boot_state_check_buffer(blob.data(), blob.size(), c.bios, c.entry, nullptr, 0), ok) << c.name;
    }
    char reasons[256];
    EXPECT_EQ(boot_state_check_buffer(nullptr, 100, kBlobBios, kBlobEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing_or_truncated");
    // The length given is one byte over 64 MB and far larger than the real buffer, so the size
    // must be refused before anything is read by it.
    EXPECT_EQ(boot_state_check_buffer(good.data(), (64u << 20) + 1, kBlobBios, kBlobEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "too_large");
    // Reasons are cut to the room left, never overrun.
    EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), 1, 2, reasons, 20), 0);
    // Room for 20 bytes gives 19 characters and the terminator.
    EXPECT_EQ(std::strlen(reasons), 19u);
}

TEST_F(MachineBlob, DamagedBlobsAreRefusedWithTheMachineUnchanged) {
    disturb();
    const Bytes raw = save_raw_blob();
    ASSERT_EQ(boot_state_save(kBlobBios, kBlobEntry, "slot.bxsp"), 1);
    Bytes file = psx_test::read_file("slot.bxsp");
    put32(file, 32, 0);  // reach the section checks past the CRC
    // The graphics section is looked up in the compressed file and the others in the raw blob,
    // because each offset is valid only in the base its cases mutate.
    const SectionAt ram = find(raw, 2), scratch = find(raw, 3), timers = find(raw, 5), gpu = find(file, 7),
                    cd_queue = find(raw, 17);
    // Reasons number sections from 0 in stored order, so RAM (tag 2) is section1 and tag 7 is
    // section6. Writing 21 at offset 36 turns the first section, the CPU, into an unknown kind
    // that is skipped, hence "missing=cpu". A count of 21 with 20 sections present fails at
    // section20. Setting the upper length word to 1 adds 4 GB. An empty reason accepts any text
    // that is not empty.
    struct Case {
        const char *name;
        const Bytes *base;
        std::function<void(Bytes &)> mutate;
        const char *reason;
    } cases[] = {
        {"length past the end", &raw, [&](Bytes &b) { put32(b, ram.header + 8, 0x7FFFFFF0); }, "section1=length"},
        {"length over the cap", &raw, [&](Bytes &b) { put32(b, ram.header + 12, 1); }, "section1=length"},
        {"length one short", &raw, [&](Bytes &b) { put32(b, scratch.header + 8, 1023); }, ""},
        {"flag 2", &raw, [&](Bytes &b) { put32(b, ram.header + 4, 2); }, "section1=flag 2"},
        {"repeated tag", &raw, [&](Bytes &b) { put32(b, scratch.header, 2); }, "section2=repeated tag 2"},
        {"missing cpu", &raw, [&](Bytes &b) { put32(b, 36, 21); }, "missing=cpu"},
        {"truncated", &raw, [&](Bytes &b) { b.resize(b.size() / 2); }, ""},
        {"count too high", &raw, [&](Bytes &b) { put32(b, 28, 21); }, "section20=truncated"},
        {"device refuses", &raw, [&](Bytes &b) { b[timers.header + 16 + 24] = 5; }, "timers=refused"},
        {"CD audio count past its frames", &raw, [&](Bytes &b) { put32(b, cd_queue.header + 16, 5); },
         "spu cd input=refused"},
        {"inflated length lie", &file, [&](Bytes &b) { put32(b, gpu.header + 16, 289); }, "section6=inflate"},
        {"inflated length zero", &file, [&](Bytes &b) { put32(b, gpu.header + 16, 0); }, "section6=inflated length"},
        {"inflated past the cap", &file, [&](Bytes &b) { put32(b, gpu.header + 16, 65u << 20); },
         "section6=inflated length"},
        {"stream damaged", &file, [&](Bytes &b) { b[gpu.header + 22] ^= 0xFF; }, "section6=inflate"},
        {"bad crc word", &file, [&](Bytes &b) { put32(b, 32, 0x12345678); }, "payload_crc="},
    };
    for (const Case &c : cases) {
        Bytes blob = *c.base;
        c.mutate(blob);
        // Powered on again for each case, so nothing left by the previous one can hide a change.
        psx_machine_power_on(&cpu);
        cpu.r[9] = 0x99;                                                           // a machine unlike the blob's
        for (uint32_t word : {0x30000010u, 0u, 0u}) mdec_write(0x1F801820, word);  // its MDEC record is longer
        // Taken after the changes above, since this is the state that a refused load has to leave
        // behind.
        const Bytes before = save_raw_blob();
        std::string why;
        EXPECT_EQ(load(blob, &why), 0) << c.name;
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.name << ": " << why;
        EXPECT_FALSE(why.empty()) << c.name;
        // The timers' refusal concerns a section stored after the CPU, RAM and scratchpad, so this
        // also shows that none of those stay loaded when a later section fails.
        EXPECT_EQ(differing(save_raw_blob(), before), "") << c.name;
    }
}

TEST_F(MachineBlob, OptionalAndUnknownSectionsAndTheShortInterruptSection) {
    disturb();
    const Bytes raw = save_raw_blob();
    std::string why;
    EXPECT_EQ(load(without(raw, 16), &why), 1) << why;
    // A state from before the CD audio queue was saved loads with nothing queued.
    const int16_t cd_frames[4] = {1, 2, 3, 4};
    // Four samples make two stereo frames. They are queued first so that the empty queue after the
    // load is the load's doing.
    spu_cd_audio_push(cd_frames, 2);
    EXPECT_EQ(load(without(raw, 17), &why), 1) << why;
    // Four bytes are the frame count alone, with no frames behind it.
    EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);
    // Unknown kinds are skipped, even when flagged compressed with junk.
    EXPECT_EQ(load(with_extra(with_extra(raw, 21, 0, Bytes(7, 1)), 40, 1, Bytes(9, 0xFF)), &why), 1) << why;

    // An 8-byte interrupt section (no cycles since VBlank) loads and clears that count.
    const SectionAt irq = find(raw, 4);
    // Keeps the first 8 of the section's 12 payload bytes; the next line resumes after the
    // twelfth, and the length word is then lowered to match.
    Bytes short_irq(raw.begin(), raw.begin() + irq.header + 16 + 8);
    short_irq.insert(short_irq.end(), raw.begin() + irq.header + 16 + 12, raw.end());
    put32(short_irq, irq.header + 8, 8);
    // A value other than zero, so the zero below proves that the load cleared it.
    interrupts_set_cycles_since_vblank(777);
    ASSERT_EQ(load(short_irq, &why), 1) << why;
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(i_stat, 0x5u);

    // Two bytes too many, 12 + 2 = 14: a longer section is refused rather than cut to the part
    // that is known.
    Bytes long_irq(raw.begin(), raw.begin() + irq.header + 16 + 12);
    long_irq.insert(long_irq.end(), {0, 0});
    long_irq.insert(long_irq.end(), raw.begin() + irq.header + 16 + 12, raw.end());
    put32(long_irq, irq.header + 8, 14);
    EXPECT_EQ(load(long_irq, &why), 0);
    EXPECT_EQ(why, "interrupts=14 bytes(want 12)");
}

// The host that renders the sound, as the tests see it.
uint64_t s_host_lag;
std::vector<uint64_t> s_resumed;  // (count, lag) for every hand-back
uint64_t host_lag() { return s_host_lag; }
// Records the cycle count as it stands at the moment of the call, so a hand-back made before the
// count is restored would show the wrong number.
void host_resume(uint64_t lag) { s_resumed.insert(s_resumed.end(), {psx_cycle_count, lag}); }

// The sound's host is handed back the lag it had at the save, at the restored
// count; a state from before the lag was kept gives it none; a refused load
// leaves it alone.
TEST_F(MachineBlob, TheSoundHostGetsBackItsLagAtTheRestoredCount) {
    // Has to come after SetUp, whose power-on removes the host functions.
    psx_machine_state_set_host_sync({host_lag, host_resume});
    disturb();
    s_host_lag = 1234;
    const Bytes saved = save_raw_blob();
    EXPECT_EQ(find(saved, 18).length, 8u);
    // `resumed` holds the expected calls as flat pairs: {123456, 1234} is one call at count 123456
    // with lag 1234, and an empty list means no call at all.
    struct Case {
        const char *name;
        Bytes blob;
        int ok;
        std::vector<uint64_t> resumed;
    } cases[] = {
        {"with the lag", saved, 1, {123456, 1234}},
        {"from before the lag", without(saved, 18), 1, {123456, 0}},
        {"refused",
         [&] {
             Bytes b = saved;
             b[find(saved, 5).header + 16 + 24] = 5;  // the timers refuse
             return b;
         }(),
         0,
         {}},
    };
    for (Case &c : cases) {
        psx_machine_power_on(&cpu);
        // The count and the lag are set to values unlike the saved ones, so stale values cannot
        // pass for restored ones. The record is cleared last, which drops anything noted during
        // power-on.
        psx_cycle_count = 99;
        s_host_lag = 55;
        s_resumed.clear();
        EXPECT_EQ(load(c.blob), c.ok) << c.name;
        EXPECT_EQ(s_resumed, c.resumed) << c.name;
    }
    // The host functions are global; without this they would stay installed after the test.
    psx_machine_state_set_host_sync({});
}

// How far the boot has come travels with the state: a state from before the
// game's start and the shell skip, loaded after them, clears both (so they
// happen again as the machine runs on); a state from before the section was
// kept leaves them as they are.
TEST_F(MachineBlob, TheBootsProgressComesBackWithTheState) {
    // Sets both marks directly through their restore functions, without running the boot.
    const auto set = [](int started, int skipped) {
        fntrace_restore_game_started(started);
        psx_bios_hle_restore_shell_skipped(skipped);
    };
    const auto progress = [] { return std::make_pair(fntrace_is_game_started(), psx_bios_hle_shell_skipped()); };
    set(0, 0);
    const Bytes before = save_raw_blob();
    EXPECT_EQ(find(before, 19).length, 8u);
    set(1, 1);
    const Bytes after = save_raw_blob();
    // `from` is the state just before the load. The case without the section starts from unequal
    // marks, {1, 0}, so a load that cleared or set both would be caught.
    struct Case {
        const char *name;
        Bytes blob;
        std::pair<int, int> from, expect;
    } cases[] = {
        {"from before the start", before, {1, 1}, {0, 0}},
        {"from after it", after, {0, 0}, {1, 1}},
        {"without the section", without(before, 19), {1, 0}, {1, 0}},
    };
    for (const Case &c : cases) {
        set(c.from.first, c.from.second);
        std::string why;
        ASSERT_EQ(load(c.blob, &why), 1) << c.name << ": " << why;
        EXPECT_EQ(progress(), c.expect) << c.name;
    }
    set(0, 0);
}

// The CPU's timing travels with the state: an instruction after the load
// hides in the saved load's latency and waits for the units still busy
// exactly as after the save; a state from before the timing was kept loads
// with the timing of a reset; a scoreboard naming no register is refused.
TEST_F(MachineBlob, TheCpuTimingComesBackWithTheState) {
    disturb();            // the count stands at 123456
    cpu.ld_count[2] = 4;  // $v0's load: four more cycles to hide in
    cpu.ld_current = 2;
    cpu.ld_latency = 5;
    cpu.ld_pending = 9;
    // Busy times are absolute cycle counts, so they mean something only next to the cycle count
    // saved with them: 123456 + 30 is a wait of 30 cycles.
    cpu.muldiv_busy_until = 123456 + 30;
    cpu.gte_busy_until = 123456 + 12;
    const Bytes saved = save_raw_blob();
    EXPECT_EQ(find(saved, 20).length, 56u);
    Bytes no_register = saved;
    // ld_current is byte 33 of the section's payload. The CPU's registers are numbered 0 to 31, so
    // 40 names none.
    no_register[find(saved, 20).header + 16 + 33] = 40;  // ld_current
    struct Case {
        const char *name;
        Bytes blob;
        int ok;
        uint64_t step_cost, muldiv_wait, gte_wait;  // after the load
    } cases[] = {
        {"with the timing", saved, 1, 0, 30, 12},
        {"from before it was kept", without(saved, 20), 1, 1, 0, 0},
        {"naming no register", no_register, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        psx_machine_power_on(&cpu);
        psx_cycle_count = 99;
        std::string why;
        ASSERT_EQ(load(c.blob, &why), c.ok) << c.name << ": " << why;
        // A refused load must leave the count of 99 and the power-on timing in place; the wait and
        // step checks below do not apply to it.
        if (!c.ok) {
            EXPECT_EQ(psx_cycle_count, 99u) << c.name << ": the machine is unchanged";
            EXPECT_EQ(cpu.ld_current, 0) << c.name;
            continue;
        }
        // The difference is unsigned, so an expected wait of 0 means that the busy time equals the
        // restored count exactly; one lying in the past would wrap to a huge number.
        EXPECT_EQ(cpu.muldiv_busy_until - psx_cycle_count, c.muldiv_wait) << c.name;
        EXPECT_EQ(cpu.gte_busy_until - psx_cycle_count, c.gte_wait) << c.name;
        const uint64_t before = psx_get_cycle_count();
        // With the saved timing the step hides in the load's four remaining cycles and costs 0;
        // with the timing of a reset it costs 1. The mask has one bit per register read.
        psx_cyc_step(&cpu, 1u << 2);  // reads $v0
        // Flushed before the count is read, so a cycle still held in the batch is not missed.
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_get_cycle_count() - before, c.step_cost) << c.name;
    }
}

TEST_F(MachineBlob, RawSnapshotsRefreshVramFromDirtyRowsOnly) {
    // Turned on before the first save. That save finds no valid mirror and copies all 512 rows, so
    // the pixels disturb() writes without marking their rows are still included.
    gpu_vram_dirty_set_tracking(1);
    disturb();
    const Bytes first = save_raw_blob();
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    // No row was marked since the first save, so the VRAM comes wholly from the mirror and must
    // still give the same blob.
    const Bytes second = save_raw_blob();
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
    EXPECT_EQ(second, first);

    vram[10][4] = 0x1111;
    // Writing to the array directly bypasses the tracking. Without this mark the snapshot would
    // keep the old pixel from the mirror.
    gpu_vram_dirty_mark_rows(10, 1);
    const Bytes third = save_raw_blob();
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 1u);
    const SectionAt v = find(third, 8);
    uint16_t pixel;
    // VRAM rows are 1024 pixels of 2 bytes, so row 10, column 4 lies (10 * 1024 + 4) * 2 = 20488
    // bytes into the payload.
    std::memcpy(&pixel, third.data() + v.header + 16 + (10 * 1024 + 4) * 2, 2);
    EXPECT_EQ(pixel, 0x1111);

    // A load makes the mirror the loaded VRAM: the next snapshot is incremental and exact.
    ASSERT_EQ(load(first), 1);
    // The first blob predates the 0x1111 pixel, so a mirror left over from the third save would
    // show up here as a difference in VRAM.
    EXPECT_EQ(differing(save_raw_blob(), first), "");
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    // Dropping the mirror makes all 512 rows count as dirty at once, and the next save is a full
    // copy again with the same result.
    boot_state_vram_mirror_reset();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(differing(save_raw_blob(), first), "");
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

TEST_F(MachineBlob, MissingFilesAndBadSizesAreRefused) {
    char why[64];
    EXPECT_EQ(boot_state_load("nothing.bxsp", kBlobBios, kBlobEntry, why, sizeof why), 0);
    EXPECT_STREQ(why, "missing");
    // Twenty bytes are fewer than the 36-byte header; the reason gives the size found.
    psx_test::write_file("tiny.bxsp", Bytes(20, 0));
    EXPECT_EQ(boot_state_load("tiny.bxsp", kBlobBios, kBlobEntry, why, sizeof why), 0);
    EXPECT_STREQ(why, "bad_size=20");
}

}  // namespace
