// Savestate slots on the running demo: a save in slot 3 at the safe point,
// the run goes on, a load of slot 3 brings the machine back to the save, and
// it continues exactly as it did after the save.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/hash/crc32.h"
#include "gpu/processor/gpu.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/psx_dispatch_tables.h"
#include "state/savestate/savestate.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"

#ifdef PSX_TRANSLATED_DEMO
namespace tr_demo {
void psx_translated_install();
}
#endif

namespace {

constexpr uint32_t kDemoBios = 0x0B105000;
constexpr uint32_t kDemoEntry = 0x80010000;
constexpr uint64_t kSaveAt = 100, kLoadAt = 170, kDemoFollow = 60;  // the save lands in the intro movie

// Follows one request: the VBlank at which it was seen finished (the
// generation moved after the request was made).
struct Follower {
    uint32_t generation = 0;
    bool armed = false;
    uint64_t done_at = 0;
    void arm() {
        generation = savestate_status_generation();
        armed = true;
    }
    void on_vblank(uint64_t vblank) {
        if (armed && !done_at && savestate_status_generation() != generation) done_at = vblank;
    }
};

// Every VBlank's VRAM and RAM hashes, indexed by VBlank.
struct Frames {
    std::vector<uint32_t> vram_hash, ram_hash;
    void on_vblank(uint64_t vblank) {
        vram_hash.resize(vblank + 1);
        ram_hash.resize(vblank + 1);
        vram_hash[vblank] = crc32_compute(vram, sizeof vram);
        ram_hash[vblank] = crc32_compute(ram, PSX_RAM_SIZE);
    }
};

// The `count` VBlanks of `replay` from the load's first are those of
// `original` from the save's first, VBlank by VBlank, in RAM and in VRAM.
void expect_replay(const Frames &replay, uint64_t loaded, const Frames &original, uint64_t saved, uint64_t count) {
    ASSERT_GE(replay.ram_hash.size(), loaded + count);
    ASSERT_GE(original.ram_hash.size(), saved + count);
    for (uint64_t k = 0; k < count; k++) {
        ASSERT_EQ(replay.ram_hash[loaded + k], original.ram_hash[saved + k])
            << "RAM " << k << " VBlanks after the load";
        ASSERT_EQ(replay.vram_hash[loaded + k], original.vram_hash[saved + k])
            << "VRAM " << k << " VBlanks after the load";
    }
}

// Saves slot 3 at VBlank `save_at` and loads it at `load_at`, recording every
// VBlank; `save` and `load` see when each request finished.
void run_save_then_load(uint64_t save_at, uint64_t load_at, uint64_t vblanks, Follower &save, Follower &load,
                        Frames &frames) {
    guest_runner_run(vblanks, [&](uint64_t vblank) {
        if (vblank == save_at) {
            save.arm();
            savestate_request_save(3);
        }
        if (vblank == load_at) {
            load.arm();
            savestate_request_load(3);
        }
        save.on_vblank(vblank);
        load.on_vblank(vblank);
        frames.on_vblank(vblank);
    });
}

class SavestateDemo : public psx_test::TempDirTest {
protected:
    void TearDown() override {
        savestate_reset();
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
        TempDirTest::TearDown();
    }
};

TEST_F(SavestateDemo, LoadOfSlot3ContinuesExactlyAsAfterTheSave) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    savestate_configure((dir() / "states").c_str(), kDemoBios, kDemoEntry, "openbios", 0);

    Follower save, load;
    Frames frames;
    run_save_then_load(kSaveAt, kLoadAt, kLoadAt + 2 * kDemoFollow, save, load, frames);

    ASSERT_TRUE(savestate_slot_exists(3));
    EXPECT_TRUE(std::filesystem::exists(dir() / "states/openbios/state_80010000_slot03.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "states/openbios/state_80010000_slot03.thumb"));
    EXPECT_EQ(std::filesystem::file_size(dir() / "states/openbios/state_80010000_slot03.thumb"), kSavestateThumbBytes);
    EXPECT_TRUE(savestate_take_load_completed()) << "the load never ran";
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_NE(savestate_last_save_pc(), 0u);
    ASSERT_NE(save.done_at, 0u);
    ASSERT_NE(load.done_at, 0u);
    EXPECT_LE(save.done_at, kSaveAt + 1) << "the save waits for the next safe point only";
    EXPECT_NE(frames.vram_hash[kLoadAt], frames.vram_hash[save.done_at + kDemoFollow - 1])
        << "the picture moved on between the save and the load";
    expect_replay(frames, load.done_at, frames, save.done_at, kDemoFollow);
    char json[160];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(
        json,
        (std::string("\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":3")).c_str());
}

// The demo translated, as the shipped program runs it: the save lands at the
// check just after a call, where the callee's last load still has latency
// for the caller's first instruction to hide in. The load replays the run
// from the save, its interrupts taken at the same instructions (the kernel
// keeps the interrupted pc in RAM).
TEST_F(SavestateDemo, ATranslatedRunsLoadAfterACallReplaysItsVblanks) {
#ifndef PSX_TRANSLATED_DEMO
    GTEST_SKIP() << "the demo's translation is not in this build";
#else
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    tr_demo::psx_translated_install();
    guest_harness_register_text_image();
    savestate_configure((dir() / "states").c_str(), kDemoBios, kDemoEntry, "openbios", 0);
    Follower save, load;
    Frames frames;
    // A VBlank whose save, in this build of the demo, resumes right after its
    // intro's call of gfx_vblanks.
    constexpr uint64_t kSaveAfterCall = 103;
    run_save_then_load(kSaveAfterCall, kLoadAt, kLoadAt + 2 + (kLoadAt - kSaveAfterCall), save, load, frames);
    ASSERT_NE(save.done_at, 0u);
    ASSERT_NE(load.done_at, 0u);
    uint32_t call = 0;
    std::memcpy(&call, ram + ((savestate_last_save_pc() - 8) & 0x1FFFFF), 4);
    EXPECT_EQ(call >> 26, 3u) << "the save resumes right after a call (JAL), at 0x" << std::hex
                              << savestate_last_save_pc();
    expect_replay(frames, load.done_at, frames, save.done_at, load.done_at - save.done_at);
#endif
}

// A load two VBlanks after the save: the devices and the sound the guest reads
// back (the HUD's voice meters) must stand exactly where the save left them.
TEST_F(SavestateDemo, LoadRightAfterTheSaveReplaysItsVblanks) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    savestate_configure((dir() / "states").c_str(), kDemoBios, kDemoEntry, "openbios", 0);
    constexpr uint64_t kSave = 140, kLoad = 142;
    Follower save, load;
    Frames frames;
    run_save_then_load(kSave, kLoad, kLoad + kDemoFollow, save, load, frames);
    ASSERT_NE(save.done_at, 0u);
    ASSERT_NE(load.done_at, 0u);
    // The original run's own VBlanks end where the load's begin.
    expect_replay(frames, load.done_at, frames, save.done_at, load.done_at - save.done_at);
}

// A save while the demo reads its movie file from the disc, at console disc
// speed: the load keeps the drive's sector schedule, so the VBlanks after it
// are those of the uninterrupted run from the save, whether the load comes
// right after the save or much later.
TEST_F(SavestateDemo, SaveDuringTheMoviesDiscReadReplaysTheUninterruptedRun) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    constexpr uint64_t kReplay = 40, kMovieReadEnd = 45;
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    Frames straight;
    guest_runner_run(kMovieReadEnd + kReplay, [&](uint64_t vblank) { straight.on_vblank(vblank); });

    struct Case {
        uint64_t save, load;
    };
    for (const Case c : {Case{30, 31}, Case{34, 36}, Case{38, 60}, Case{43, 44}}) {
        SCOPED_TRACE("save at VBlank " + std::to_string(c.save) + ", load at " + std::to_string(c.load));
        ASSERT_TRUE(psx_test::demo_boot(error)) << error;
        savestate_configure((dir() / "states").c_str(), kDemoBios, kDemoEntry, "openbios", 0);
        Follower save, load;
        Frames frames;
        run_save_then_load(c.save, c.load, c.load + kReplay + 2, save, load, frames);
        ASSERT_NE(save.done_at, 0u);
        ASSERT_NE(load.done_at, 0u);
        expect_replay(frames, load.done_at, straight, save.done_at, kReplay);
        savestate_reset();
    }
}

}  // namespace
