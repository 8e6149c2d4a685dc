// The audio pump: guest cycles to SPU frames, stalls, resync, the lag a
// load hands back, sink, fade-in and host volume.
#include <gtest/gtest.h>

#include <SDL.h>

#include "devices/audio/audio_output.h"
#include "devices/audio/sdl_audio.h"
#include "frontend/present/host_osd.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/temp_dir.h"

using namespace spu_test;

namespace {

// Counts frames the SPU has rendered since reset(), whether or not a device or the sink took them,
// so tests without a device can use it too.
uint64_t rendered() {
    SpuDebugInfo info;
    spu_debug_info(&info);
    return info.render_frames;
}

class PumpTest : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        reset();
        host_osd_reset();
        g_psx_netplay_active = 0;
        psx_audio_output_reset_pump();
        psx_cycle_count = 1000;
        // The first pump after a reset only takes the current cycle count as its starting point
        // and renders nothing. Without it the tests' cycle sums would not start from zero.
        sdl_audio_pump(false);  // anchor
    }
    void TearDown() override {
        // The device must close before the SDL audio subsystem it was opened on shuts down. The
        // base class goes last because its directory holds the disk driver's output file.
        psx_audio_output_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        psx_cycle_count = 0;
        TempDirTest::TearDown();
    }
    void advance(uint64_t cycles) { psx_cycle_count += cycles; }

    // A paused disk device with the ring: delivered frames stay in the ring.
    void open_paused_device() {
        // SDL reads the driver name when the subsystem starts and the file name when the device
        // opens, so both variables have to be set before those calls and stay set to the end of
        // this function.
        psx_test::ScopedEnv drv("SDL_AUDIODRIVER", "disk");
        std::string file = (dir() / "pump.raw").string();
        psx_test::ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        SdlAudioSpec spec{44100, AUDIO_S16LSB, 2, 1024, sdl_drc_callback, nullptr};
        SdlAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&spec, &have);
        ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
        EXPECT_EQ(have.rate, 44100);
        EXPECT_EQ(psx_sdl_audio_open(&spec, &have), 0u);  // one device per process
        // The sixth value, 180, is the target that psx_audio_out_stats reports in
        // StatisticsReportTheRing.
        RabConfig cfg{2, 44100, 44100, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0};
        ASSERT_EQ(rab_init(&s_drc, &cfg), 0);
        s_drc_ready = true;
    }
    // SPU output held at one value through the CD input.
    void constant_output(int16_t cd_value, int frames) {
        // Two volume steps each shave the input: 8000 × 0x7FFF >> 15 gives 7999, then × 0x7FFE >>
        // 15 gives 7998. The shift rounds down, so -8001 stays -8001 through both. Push at least
        // as many frames as the test renders, or the output does not stay constant.
        enable(1);
        spu_write(0x1F801DB0, 0x7FFF);
        spu_write(0x1F801DB2, 0x7FFF);
        std::vector<int16_t> cd(2 * (size_t)frames, cd_value);
        spu_cd_audio_push(cd.data(), frames);
    }
    // Reads the left channel, scaled back from float to 16 bits. The index is not wrapped, so it
    // names a delivered frame only until the ring first wraps.
    int16_t ring_sample(uint64_t frame) { return (int16_t)std::lrint(s_drc.ring[frame * 2] * 32768.0f); }
};

}  // namespace

TEST_F(PumpTest, CyclesBelowOneFrameAreCarried) {
    advance(767);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 0u);
    advance(1);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 1u);
    // The 500 cycles beyond ten frames wait in the pump, and the 268 that follow complete them to
    // 768: 1 + 10 + 1 = 12 frames.
    advance(768 * 10 + 500);
    sdl_audio_pump(false);
    advance(268);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 12u);
}

TEST_F(PumpTest, AStallRendersAtMost2048FramesOutsideNetplay) {
    advance(768ull * 5000 + 700);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 2048u);
    // The 2,952 frames above the limit are lost, not postponed: one more frame's worth of cycles
    // renders just one frame.
    advance(768);
    sdl_audio_pump(false);  // the carry was dropped with the stall
    EXPECT_EQ(rendered(), 2049u);
    g_psx_netplay_active = 1;
    // In netplay the limit does not apply, and the same stall renders in full.
    advance(768ull * 5000);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 2049u + 5000);
}

TEST_F(PumpTest, CycleResyncReanchorsWithoutRendering) {
    // The pump consumes this flag: it moves its starting point to the current count, clears the
    // flag and raises g_audio_unmute_resync.
    g_audio_cycle_resync = 1;
    advance(768ull * 100000);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 0u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    advance(768);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 1u);
}

// A load hands the pump back the cycles it had not rendered at the save: it
// renders on from the restored count exactly as after the save, and the jump
// is not counted as an underrun.
TEST_F(PumpTest, ALoadRendersOnFromTheLagKeptWithTheState) {
    advance(768 * 3 + 500);  // three frames and 500 cycles not rendered yet
    const uint64_t save_count = psx_cycle_count;
    const uint64_t lag = sdl_audio_unrendered_cycles();
    EXPECT_EQ(lag, 768u * 3 + 500);
    advance(768 * 50);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 53u);

    // Only the cycle count goes back. The SPU's own frame counter is not restored, so the later
    // total still includes the 53 frames rendered before the load.
    psx_cycle_count = save_count;  // the load
    // Cleared first, so that finding it at 1 below shows that the resume call raised it.
    g_audio_unmute_resync = 0;
    sdl_audio_resume_after_load(lag);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(sdl_audio_unrendered_cycles(), lag);
    // The lag of 3 × 768 + 500 = 2,804 cycles plus 268 makes 3,072, exactly four frames with
    // nothing left over.
    advance(268);
    sdl_audio_pump(false);
    EXPECT_EQ(rendered(), 53u + 4) << "the saved lag and the 268 cycles since the load";
    EXPECT_EQ(sdl_audio_unrendered_cycles(), 0u);
}

TEST_F(PumpTest, SinkAndGateControlTheMidFramePump) {
    s_audio_gate = 1;
    advance(768 * 10);
    sdl_audio_pump_midframe();
    EXPECT_EQ(rendered(), 0u);
    // Gate 2 still runs the SPU, under the same 2,048-frame limit, but counts the frames as sunk.
    // The final total of 2,049 is these plus the one frame rendered with the gate at 0.
    s_audio_gate = 2;
    advance(768ull * 3000);
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
    EXPECT_EQ(trace_events_of_type(10), 1u);
    s_audio_gate = 0;
    advance(768);
    sdl_audio_pump_midframe();
    EXPECT_EQ(g_turbo_audio_sink_frames, 2048u);
    EXPECT_EQ(rendered(), 2049u);
}

TEST_F(PumpTest, FadeInCoversExactly1764DeliveredFrames) {
    open_paused_device();
    constant_output(8000, 3000);
    const int16_t c = 7998;  // (7999 × 0x7FFE) >> 15
    sdl_audio_fadein_left = 1764;
    // Two pumps of 1,000 frames stay below the stall limit and make the fade span a pump boundary,
    // with 764 frames of it left for the second.
    advance(768 * 1000);
    sdl_audio_pump(false);
    advance(768 * 1000);
    sdl_audio_pump(false);
    ASSERT_EQ(s_drc.write_count, 2000u);
    for (int j = 0; j < 2000; j++) {
        // The ramp starts at silence and truncates: frame 882 gives 3999, frame 1763 gives 7993,
        // and frame 1764 is the first at full level.
        int16_t expect = j < 1764 ? (int16_t)(c * j / 1764) : c;
        ASSERT_EQ(ring_sample(j), expect) << j;
    }
    EXPECT_EQ(sdl_audio_fadein_left, 0);
}

TEST_F(PumpTest, HostVolumeScalesWithTruncationTowardZero) {
    open_paused_device();
    constant_output(-8001, 200);  // SPU output -8001
    host_volume_set(100);
    advance(768 * 10);
    sdl_audio_pump(false);
    host_volume_set(50);
    advance(768 * 10);
    sdl_audio_pump(false);
    EXPECT_EQ(ring_sample(0), -8001);
    // Frame 10 is the first rendered at volume 50. Half of -8001 is -4000.5, which an arithmetic
    // shift would turn into -4001.
    EXPECT_EQ(ring_sample(10), -4000);
}

TEST_F(PumpTest, StatisticsReportTheRing) {
    // The starting values are ones the call would not report, so the checks show that it fills in
    // its outputs even when it returns 0 for want of a device.
    double fill = -1, target = -1, adjust = -1;
    uint64_t under = 1, over = 1;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(fill, 0);
    open_paused_device();
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &adjust, &legacy, &rate), 1);
    EXPECT_EQ(target, 180);
}

TEST(AudioLegacySwitch, FirstCharacterDecides) {
    const struct {
        const char *value;
        int legacy;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0yes", 0}, {"1", 1}, {"yes", 1}, {"true", 1}};
    for (const auto &c : cases) {
        psx_test::ScopedEnv env("PSXTOVREL_AUDIO_LEGACY", c.value);
        // The mode is remembered once read, so each case needs a reset before the variable is
        // looked at again.
        psx_audio_output_reset_pump();
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
    }
    // Forgets the last case's answer now that the variable has its old value back, so it does not
    // leak into later tests.
    psx_audio_output_reset_pump();
}

TEST_F(PumpTest, LegacyModeQueuesDropsAbove200msAndCountsUnderruns) {
    psx_test::ScopedEnv legacy("PSXTOVREL_AUDIO_LEGACY", "1");
    // SetUp has already pumped once without the variable, so the mode has to be read anew. This
    // also drops the starting point, hence the second anchoring pump below.
    psx_audio_output_reset_pump();
    ASSERT_EQ(audio_legacy_mode(), 1);
    {
        psx_test::ScopedEnv drv("SDL_AUDIODRIVER", "disk");
        std::string file = (dir() / "legacy.raw").string();
        psx_test::ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        // With no callback SDL takes its samples from a queue, which is what legacy mode fills.
        SdlAudioSpec spec{44100, AUDIO_S16LSB, 2, 1024, nullptr, nullptr};
        SdlAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&spec, &have);  // paused: the queue only grows
        ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    }
    sdl_audio_pump(false);  // anchor
    advance(768 * 2000);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 8000u);
    // The limit is checked against what is queued before the chunk is added. 200 ms is 35,280
    // bytes at 4 bytes a frame, so the fifth chunk sees 32,000 and passes, while the sixth sees
    // 40,000 and does not.
    for (int i = 0; i < 4; i++) {
        advance(768 * 2000);
        sdl_audio_pump(false);
    }
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 40000u) << "the chunk after 32,000 bytes was still taken";
    advance(768 * 2000);
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 40000u) << "above 200 ms the chunk is dropped";
    EXPECT_EQ(trace_events_of_type(3), 1u);
    AudioTraceStats stats;
    audio_trace_get_stats(&stats);
    EXPECT_EQ(stats.pump_skips, 1u);
    // Emptying the queue stands in for a device that has run dry. The count ends at 1 although the
    // very first chunk met an empty queue too.
    psx_sdl_audio_clear(sdl_audio_device);
    advance(768 * 100);
    sdl_audio_pump(false);
    uint64_t under = 0;
    int legacy_flag = 0;
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, &under, nullptr, nullptr, &legacy_flag, nullptr), 1);
    EXPECT_EQ(under, 1u);
    EXPECT_EQ(legacy_flag, 1);
}
