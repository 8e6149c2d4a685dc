// Savestate slots on the running demo: a save in slot 3 at the safe point,
// the run goes on, a load of slot 3 brings the machine back to the save, and
// it continues exactly as it did after the save.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disc/crc32.h"
#include "gpu/gpu.h"
#include "state/savestate.h"
#include "tests/support/demo_game.h"
#include "tests/support/temp_dir.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

constexpr uint32_t kBios = 0x0B105000;
constexpr uint32_t kEntry = 0x80010000;
constexpr uint64_t kSaveAt = 40, kLoadAt = 110, kFollow = 60;

uint32_t vram_hash() { return crc32_compute(vram, sizeof vram); }

// Follows one request: counts the VBlanks since the request finished (the
// generation moved) and keeps the VRAM hash at the kFollow-th.
struct Follower {
    uint32_t generation = 0;
    uint64_t done_at = 0;  // VBlank at which the request was seen finished
    uint32_t hash = 0;
    void arm() { generation = savestate_status_generation(); }
    void on_vblank(uint64_t vblank) {
        if (!done_at && savestate_status_generation() != generation) done_at = vblank;
        if (done_at && vblank == done_at + kFollow - 1) hash = vram_hash();
    }
};

class SavestateDemo : public psx_test::TempDirTest {
protected:
    void TearDown() override {
        savestate_reset();
        TempDirTest::TearDown();
    }
};

TEST_F(SavestateDemo, LoadOfSlot3ContinuesExactlyAsAfterTheSave) {
    if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    std::string error;
    ASSERT_TRUE(psx_test::demo_boot(error)) << error;
    savestate_configure((dir() / "states").c_str(), kBios, kEntry, "openbios", 0);

    Follower save, load;
    bool loaded = false;
    uint32_t before_load = 0;
    guest_runner_run(kLoadAt + 2 * kFollow, [&](uint64_t vblank) {
        if (vblank == kSaveAt) {
            save.arm();
            savestate_request_save(3);
        }
        if (vblank == kLoadAt) {
            before_load = vram_hash();
            load.arm();
            savestate_request_load(3);
        }
        save.on_vblank(vblank);
        load.on_vblank(vblank);
        if (savestate_take_load_completed()) loaded = true;
    });

    ASSERT_TRUE(savestate_slot_exists(3));
    EXPECT_TRUE(std::filesystem::exists(dir() / "states/openbios/state_80010000_slot03.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "states/openbios/state_80010000_slot03.thumb"));
    EXPECT_EQ(std::filesystem::file_size(dir() / "states/openbios/state_80010000_slot03.thumb"),
              kSavestateThumbBytes);
    ASSERT_TRUE(loaded) << "the load never ran";
    EXPECT_EQ(savestate_take_save_failed(), 0);
    EXPECT_NE(savestate_last_save_pc(), 0u);
    ASSERT_NE(save.done_at, 0u);
    ASSERT_NE(load.done_at, 0u);
    EXPECT_LE(save.done_at, kSaveAt + 1) << "the save waits for the next safe point only";
    EXPECT_NE(before_load, save.hash) << "the picture moved on between the save and the load";
    EXPECT_EQ(load.hash, save.hash) << "60 VBlanks after the load the picture is the one 60 VBlanks after the save";
    char json[160];
    savestate_status_json(json, sizeof json);
    EXPECT_STREQ(json, (std::string("\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":3")).c_str());
}

}  // namespace
