// The audio trace: PCM taps with their level counts, the event ring with its
// counters, and the WAV dump of a tap.
#include <gtest/gtest.h>

#include <vector>

#include "devices/audio/audio_trace.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/wav_file.h"

using namespace spu_test;

namespace {

// The trace is reached through free functions with no handle, so its counts are shared by the
// whole process. Each test therefore starts with audio_trace_init, or the totals it checks would
// include another test's frames and events.
class AudioTrace : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        audio_trace_init();
    }
    // Frames with left = base + i and right = -(base + i).
    static std::vector<int16_t> ramp(int count, int base) {
        // A frame is two interleaved samples, so the vector is twice the frame count. The casts
        // keep the low 16 bits, which makes long ramps repeat every 65536 frames.
        std::vector<int16_t> f(2 * (size_t)count);
        for (int i = 0; i < count; i++) {
            f[2 * i] = (int16_t)(base + i);
            f[2 * i + 1] = (int16_t) - (base + i);
        }
        return f;
    }
    // The dumps are given relative names while this looks under dir(), so the tests rely on
    // TempDirTest making both mean the same folder. A failed read is only an EXPECT, as a function
    // returning a value cannot use ASSERT; the test goes on with whatever wav_read left in a.
    PcmAudio read(const std::string &name) {
        PcmAudio a;
        std::string error;
        EXPECT_TRUE(wav_read(dir() / name, a, error)) << error;
        return a;
    }
};

}  // namespace

TEST_F(AudioTrace, TapsCountSilentLoudAndPeak) {
    // The frames are (0,0), (1,0), (0,-257), (300,20) and (-32768,5). One is silent, leaving 4
    // nonsilent; the sample 1 is too quiet to be loud, leaving 3. Either channel alone is enough
    // to make a frame count.
    const int16_t frames[] = {0, 0, 1, 0, 0, -257, 300, 20, -32768, 5};
    audio_trace_pcm(1, frames, 5);
    // Taps run from 0 to 3. A tap outside that range, a null buffer or a count of 0 must change
    // nothing, so tap 1 stays at 5 frames.
    audio_trace_pcm(4, frames, 5);
    audio_trace_pcm(-1, frames, 5);
    audio_trace_pcm(1, nullptr, 5);
    audio_trace_pcm(1, frames, 0);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.frames_written[1], 5u);
    EXPECT_EQ(s.nonsilent_frames[1], 4u);
    EXPECT_EQ(s.loud_frames[1], 3u);
    // The peak is a magnitude, and that of -32768 does not fit in int16_t, so the field must be
    // wider than a sample.
    EXPECT_EQ(s.peak[1], 32768);
    EXPECT_EQ(s.frames_written[0] + s.frames_written[2] + s.frames_written[3], 0u);
    EXPECT_EQ(audio_trace_tap_total(1), 5u);
    EXPECT_EQ(audio_trace_tap_total(7), 0u);
    audio_trace_init();
    EXPECT_EQ(audio_trace_tap_total(1), 0u);
}

TEST_F(AudioTrace, EventsCountTheirKindsAndComeBackOldestFirst) {
    // The frame number and the three frames on tap 0 are set before the events because each event
    // is stamped with both when it is recorded; e[2] shows 42 and 3.
    audio_trace_note_frame(42);
    audio_trace_pcm(0, ramp(3, 0).data(), 3);
    // Type 2 is the only one sent twice, which ties it to pump_calls. Its arguments 90 and 40 are
    // the queue levels behind the high and low marks; the 0, 1 and 7 passed with other types must
    // not pull the low mark under 40.
    audio_trace_event(2, 735, 90);
    audio_trace_event(2, 735, 40);
    audio_trace_event(3, 70000, 0);
    audio_trace_event(4, 2, 1);
    audio_trace_event(5, 1764, 0);
    audio_trace_event(6, 1764, 0);
    audio_trace_event(1, 0x1F801C04, 7);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 90u);
    EXPECT_EQ(s.queue_lowater, 40u);
    EXPECT_EQ(s.pump_skips, 1u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.mute_events, 1u);
    EXPECT_EQ(s.unmute_events, 1u);
    EXPECT_EQ(s.events, 7u);
    AudioTraceEvent e[3];
    // Seven events have sequences 0 to 6. A buffer of three gets the newest three, oldest first:
    // sequences 4, 5 and 6, with types 5, 6 and 1.
    ASSERT_EQ(audio_trace_events_get(e, 3), 3);
    EXPECT_EQ(e[0].sequence, 4u);
    EXPECT_EQ(e[0].type, 5);
    EXPECT_EQ(e[2].type, 1);
    EXPECT_EQ(e[2].value, 0x1F801C04u);
    EXPECT_EQ(e[2].argument, 7u);
    EXPECT_EQ(e[2].frame, 42u);
    EXPECT_EQ(e[2].tap0_frames, 3u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 3), 0);
    EXPECT_EQ(audio_trace_events_get(e, 0), 0);
    audio_trace_init();
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.queue_lowater, 0u) << "never set";
    EXPECT_EQ(s.events, 0u);
}

TEST_F(AudioTrace, EventRingWrapsAndTheTotalKeepsCounting) {
    // Ten more events than the ring holds overwrite values 0 to 9, so the oldest one left has
    // value 10 while the total still counts all n.
    const uint64_t n = AUDIO_EVENT_RING_SIZE + 10;
    for (uint64_t i = 0; i < n; i++) audio_trace_event(7, (uint32_t)i, 0);
    EXPECT_EQ(audio_trace_events_total(), n);
    // The buffer has five spare slots to show that the return value is limited by what the ring
    // holds, not by the size asked for.
    std::vector<AudioTraceEvent> e(AUDIO_EVENT_RING_SIZE + 5);
    ASSERT_EQ(audio_trace_events_get(e.data(), (int)e.size()), (int)AUDIO_EVENT_RING_SIZE);
    EXPECT_EQ(e[0].value, 10u);
    EXPECT_EQ(e[AUDIO_EVENT_RING_SIZE - 1].value, (uint32_t)(n - 1));
}

TEST_F(AudioTrace, RatesOfTheTaps) {
    EXPECT_EQ(audio_trace_tap_rate(2), 44100);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 and a tap out of range are both ignored: tap 2 keeps 48000, and asking for tap 9
    // gives the default 44100.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(9, 22050);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    std::vector<int16_t> f = ramp(10, 1);
    audio_trace_pcm(2, f.data(), 10);
    ASSERT_EQ(audio_trace_dump_wav(2, "host.wav", -1, 0), 10);
    EXPECT_EQ(read("host.wav").rate, 48000u);
    // Puts back the rate the test found at its start, so that 48000 cannot carry over into a later
    // test.
    audio_trace_set_tap_rate(2, 44100);
}

// What spu_render handed to tap 0 comes back from the dump sample for sample.
TEST_F(AudioTrace, DumpDecodesToTheTappedSamples) {
    reset();
    enable();
    write_ram(0x2000, block(0x00, 0x07, {0, 3, 6, 7, 6, 3,  0,  -3, -6, -7, -6, -3, 0, 3,
                                         6, 7, 6, 3, 0, -3, -6, -7, -6, -3, 0,  2,  4, 2}));
    setup_voice(0, 0x2000, 0x0800);
    write_kon(1);
    // Taken just before rendering, so the dump starts at the first rendered frame even if tap 0
    // already holds earlier ones.
    const uint64_t first = audio_trace_tap_total(0);
    std::vector<int16_t> out = render(3000);
    ASSERT_EQ(audio_trace_dump_wav(0, "tap0.wav", (int64_t)first, 0), 3000);
    PcmAudio a = read("tap0.wav");
    EXPECT_EQ(a.rate, 44100u);
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.samples, out);
    // A window: frames 100..149.
    ASSERT_EQ(audio_trace_dump_wav(0, "part.wav", (int64_t)first + 100, 50), 50);
    // Offsets here count samples, two to a frame, so frames 100 to 149 are samples 200 to 299.
    EXPECT_EQ(read("part.wav").samples, std::vector<int16_t>(out.begin() + 200, out.begin() + 300));
}

TEST_F(AudioTrace, DumpAcrossTheRingsWrapHoldsTheNewestFrames) {
    const int chunk = 1 << 20;
    // A chunk is a multiple of 65536 frames, so with equal bases every chunk would hold the same
    // samples. The step of 7 in the base tells them apart: chunk 1 opens with 7 and chunk 4 with
    // 28.
    for (int c = 0; c < 5; c++) audio_trace_pcm(3, ramp(chunk, c * 7).data(), chunk);  // 5 Mi frames
    const uint64_t written = 5ull * chunk;
    EXPECT_EQ(audio_trace_tap_total(3), written);
    // start = -1, max = 0: every frame still held.
    ASSERT_EQ(audio_trace_dump_wav(3, "all.wav", -1, 0), (int64_t)AUDIO_TAP_RING_FRAMES);
    PcmAudio all = read("all.wav");
    ASSERT_EQ(all.frames(), AUDIO_TAP_RING_FRAMES);
    EXPECT_EQ(all.samples[0], (int16_t)7) << "the oldest held frame opens chunk 1";
    // This is the left sample of the very last frame written. 28 + 1048575 = 1048603, which the
    // cast brings down to 27.
    EXPECT_EQ(all.samples[2 * (AUDIO_TAP_RING_FRAMES - 1)], (int16_t)(28 + chunk - 1));
    // A start older than the ring begins at the oldest held frame; max limits.
    ASSERT_EQ(audio_trace_dump_wav(3, "old.wav", 0, 3), 3);
    EXPECT_EQ(read("old.wav").samples, (std::vector<int16_t>{7, -7, 8, -8, 9, -9}));
    // With max 0 the dump runs from the start to the newest frame, here just two frames.
    ASSERT_EQ(audio_trace_dump_wav(3, "last.wav", (int64_t)written - 2, 0), 2);
}

TEST_F(AudioTrace, DumpRefusals) {
    EXPECT_EQ(audio_trace_dump_wav(1, "empty.wav", -1, 0), -1) << "nothing written";
    audio_trace_pcm(1, ramp(4, 0).data(), 4);
    EXPECT_EQ(audio_trace_dump_wav(4, "x.wav", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(-1, "x.wav", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(1, "", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(1, nullptr, -1, 0), -1);
    // Four frames have positions 0 to 3, so start 4 has nothing to dump and is refused rather than
    // giving an empty file.
    EXPECT_EQ(audio_trace_dump_wav(1, "x.wav", 4, 0), -1) << "start at the total";
    EXPECT_FALSE(std::filesystem::exists(dir() / "x.wav"));
    std::string error;
    // The dump does not create missing folders; it fails and puts the reason in the optional error
    // string.
    EXPECT_EQ(audio_trace_dump_wav(1, "no/such/folder/x.wav", -1, 0, &error), -1);
    EXPECT_FALSE(error.empty());
}

// A write that cannot finish is reported and leaves no partial file behind.
TEST_F(AudioTrace, FailedDumpIsReportedAndLeavesNothing) {
    audio_trace_pcm(1, ramp(4, 0).data(), 4);
    // A folder that is not empty already has the target's name, so the finished dump cannot take
    // its place.
    std::filesystem::create_directories(dir() / "d" / "dump.wav" / "inside");
    std::string error;
    EXPECT_EQ(audio_trace_dump_wav(1, "d/dump.wav", -1, 0, &error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "d" / "dump.wav"));
    size_t entries = 0;
    // Each entry adds 1. The blocking folder is the only one expected, so a leftover temporary
    // file would make the count 2.
    for (const auto &e : std::filesystem::directory_iterator(dir() / "d")) entries += !e.path().empty();
    EXPECT_EQ(entries, 1u) << "no temporary file left";
}
