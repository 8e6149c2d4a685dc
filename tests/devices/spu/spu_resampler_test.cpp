// The resampling ring on simulated push/pull schedules.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "devices/audio/audio_resampler.h"

namespace {

// Plays both sides of the resampling ring by hand, pushing and pulling exact frame counts and then
// inspecting the samples and the RabState fields. No clock or second thread is involved, so each
// schedule repeats exactly; 441 frames stand for 10 ms at 44.1 kHz. Ring initialises a state on
// construction and frees it on destruction, and most tests start from the configuration below.
RabConfig output_cfg() { return RabConfig{2, 44100, 44100, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0}; }

struct Ring {
    std::unique_ptr<RabState> s = std::make_unique<RabState>();
    explicit Ring(RabConfig c = output_cfg()) { EXPECT_EQ(rab_init(s.get(), &c), 0); }
    ~Ring() { rab_free(s.get()); }
    // Fills both channels with one constant. The filter taps sum to 1 and so return that constant,
    // which means any other output level comes from the fade ramp.
    void push_dc(int frames, int16_t value) {
        std::vector<int16_t> v(2 * (size_t)frames, value);
        rab_push(s.get(), v.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> v(2 * (size_t)frames);
        rab_pull(s.get(), v.data(), frames);
        return v;
    }
};

}  // namespace

TEST(SpuResampler, InitChecksItsConfiguration) {
    struct Case {
        const char *what;
        RabConfig cfg;
        int result;
    };
    RabConfig ok = output_cfg();
    // Changes a copy of the good configuration, so each case differs from it in one field.
    auto with = [&](auto change) {
        RabConfig c = ok;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"ok", ok, 0},
        {"3 channels", with([](RabConfig &c) { c.channels = 3; }), 2},
        {"0 channels", with([](RabConfig &c) { c.channels = 0; }), 2},
        {"odd taps", with([](RabConfig &c) { c.taps = 31; }), 3},
        {"2 taps", with([](RabConfig &c) { c.taps = 2; }), 3},
        {"8 phases", with([](RabConfig &c) { c.phases = 8; }), 4},
        {"zero in rate", with([](RabConfig &c) { c.in_rate = 0; }), 5},
        {"negative out rate", with([](RabConfig &c) { c.out_rate = -1; }), 5},
    };
    for (const Case &c : cases) {
        auto s = std::make_unique<RabState>();
        EXPECT_EQ(rab_init(s.get(), &c.cfg), c.result) << c.what;
        // Runs after a failed init too, so rab_free has to accept a state that rab_init turned
        // down.
        rab_free(s.get());
    }
    EXPECT_EQ(rab_init(nullptr, &ok), 1);
    auto s = std::make_unique<RabState>();
    EXPECT_EQ(rab_init(s.get(), nullptr), 1);
    ASSERT_EQ(rab_init(s.get(), &ok), 0);
    // 280 ms at 44.1 kHz is 12,348 frames; the ring has 34 more.
    EXPECT_EQ(s->ring_frames, 12382);
    // Reading starts at 32 / 2 - 1 = 15, which leaves the filter the earlier frames its window
    // needs.
    EXPECT_EQ(s->read_pos, 15.0);
    EXPECT_EQ(s->step, 1.0);
    rab_free(s.get());
    RabConfig d{};
    // Defaults replace fields left at zero but must keep one the caller has set.
    d.ki = 0.25;
    rab_config_defaults(&d);
    EXPECT_EQ(d.in_rate, 48000);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.ki, 0.25);
}

TEST(SpuResampler, FilterPhasesAreNormalised) {
    Ring r;
    // A stride of 37 samples 14 of the 512 phases, each stored as 32 consecutive taps.
    for (int j = 0; j < 512; j += 37) {
        float sum = 0;
        for (int t = 0; t < 32; t++) sum += r.s->filter[j * 32 + t];
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << j;
    }
}

TEST(SpuResampler, SilentUntilTheTargetFillThenFadesIn) {
    Ring r;
    // The 15 frames before the read position do not count as fill. The target is 180 × 44.1 =
    // 7,938 frames, so this push stops one short.
    r.push_dc(15 + 7937, 16384);  // 179.98 ms beyond the read position
    for (int16_t s : r.pull(64)) EXPECT_EQ(s, 0);
    EXPECT_EQ(r.s->started, 0);
    r.push_dc(1, 16384);  // exactly 180 ms
    auto out = r.pull(200);
    EXPECT_EQ(r.s->started, 1);
    EXPECT_GT(out[0], 0);
    EXPECT_LT(out[0], 200);                 // first step of the 3 ms ramp
    EXPECT_LT(out[2 * 100], 16384 - 2000);  // still ramping
    EXPECT_NEAR(out[2 * 199], 16384, 2);    // ramp done after 132.3 frames
    EXPECT_EQ(r.s->underruns, 0u);
}

TEST(SpuResampler, InsideTheDeadbandTheRateIsNotAdjusted) {
    Ring r;
    r.push_dc(15 + 7938 + 20, 1000);  // 180.45 ms
    for (int i = 0; i < 200; i++) {
        r.pull(441);
        r.push_dc(441, 1000);
        ASSERT_GT(r.s->fill_ms.load(), 179.0);
        ASSERT_LT(r.s->fill_ms.load(), 181.0);
    }
    // Compared with exact zero because an error inside the deadband must not build up in the
    // smoothed value.
    EXPECT_EQ(r.s->adjust, 0.0);
    EXPECT_EQ(r.s->err_smooth, 0.0);
}

TEST(SpuResampler, AdjustmentIsClampedAndSlewLimited) {
    Ring r;
    r.push_dc(12500, 1000);  // overfull: about 280 ms
    double prev = 0, max_adjust = 0;
    for (int i = 0; i < 300; i++) {  // 3 s of 10 ms pulls, refilled each time
        r.pull(441);
        r.push_dc(441, 1000);
        double a = r.s->adjust;
        // At most 0.000075 per 10 ms pull, so reaching 0.005 takes at least 67 pulls; the 300 here
        // leave time to hit the clamp.
        EXPECT_LE(std::fabs(a - prev), 0.0075 * 0.01 + 1e-12) << i;
        EXPECT_LE(a, 0.005);
        max_adjust = std::fmax(max_adjust, a);
        prev = a;
    }
    EXPECT_DOUBLE_EQ(max_adjust, 0.005);
    // A positive adjustment consumes input faster, which brings an overfull ring down.
    EXPECT_GT(r.s->step, 1.0);
    EXPECT_GT(r.s->overflows.load(), 0u);
}

TEST(SpuResampler, UnderrunHoldsTheLastSampleAndFadesOut) {
    Ring r;
    r.push_dc(8000, 20000);
    r.pull(7900);  // drains to the edge of the filter window
    // Roughly 70 more frames can be filtered before the window runs out. The rest count as
    // underruns, and by the last frame the held sample has faded to zero.
    auto out = r.pull(300);
    EXPECT_GT(r.s->underruns.load(), 100u);
    EXPECT_EQ(out[2 * 299], 0);
    EXPECT_EQ(out[2 * 299 + 1], 0);
    // Refill: the sound comes back with a 3 ms fade-in.
    r.push_dc(400, 20000);
    out = r.pull(200);
    EXPECT_LT(out[0], 1000);
    EXPECT_NEAR(out[2 * 199], 20000, 3);
}

TEST(SpuResampler, OverflowDropsTheOldestFrames) {
    Ring r;
    // The fill tops out at 12,381 frames, one less than the ring size. From read position 15 that
    // covers 12,396 writes, and the other 104 each push out an old frame.
    r.push_dc(12500, 1);
    EXPECT_EQ(r.s->overflows.load(), 104u);  // from write 12,396 on, one per frame
    EXPECT_EQ(r.s->frames_pushed.load(), 12500u);
    RabStats st{};
    rab_get_stats(r.s.get(), &st);
    EXPECT_EQ(st.overflows, 104u);
    EXPECT_NEAR(rab_fill_ms(r.s.get()), 12381 * 1000.0 / 44100, 1e-9);
}

TEST(SpuResampler, SineKeepsItsFrequencyAndLevel) {
    Ring r(RabConfig{2, 44100, 48000, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0});
    // Takes the absolute frame number, so the phase runs on unbroken from one push to the next.
    auto sine = [](uint64_t n) { return (int16_t)std::lrint(10000 * std::sin(2 * M_PI * 1000.0 * n / 44100.0)); };
    uint64_t written = 0;
    auto push = [&](int frames) {
        std::vector<int16_t> v;
        for (int i = 0; i < frames; i++, written++) v.insert(v.end(), 2, sine(written));
        rab_push(r.s.get(), v.data(), frames);
    };
    // More than the 15 + 7,938 frames needed, so the first pull already plays.
    push(8500);
    std::vector<int16_t> all;
    for (int i = 0; i < 100; i++) {  // 1 s at 48 kHz
        auto out = r.pull(480);
        all.insert(all.end(), out.begin(), out.end());
        // 480 frames at 48 kHz use up 441 at 44.1 kHz, so the fill stays level.
        push(441);
    }
    int crossings = 0, peak = 0;
    // Skips the first 100 ms, which holds the fade-in, and looks at the left channel only.
    for (size_t i = 2 * 4800; i + 2 < all.size(); i += 2) {
        if ((all[i] < 0) != (all[i + 2] < 0)) crossings++;
        peak = std::max(peak, std::abs((int)all[i]));
    }
    double seconds = (all.size() / 2 - 4800) / 48000.0;
    // A sine crosses zero twice per period, so 0.9 s of 1 kHz gives about 1,800 crossings.
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 5.0);
    EXPECT_NEAR(peak, 10000, 150);
}
