// The shadow mixer and its verifier: the switch, the float re-mix, the
// verdicts on agreeing and detuned voices, degradation and calibration.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/spu/spu_shadow.h"
#include "devices/spu/spu_shadow_verifier.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/temp_dir.h"

using namespace spu_test;

namespace {

constexpr int kAnalysis = SHADOW_HISTORY * SHADOW_DECIMATION;  // frames per verdict

// One period of a sine in 28 four-bit samples, looping on itself.
std::vector<uint8_t> sine_block() {
    std::vector<int> n(28);
    for (int i = 0; i < 28; i++) n[i] = (int)std::lround(7 * std::sin(2 * M_PI * i / 28));
    return block(0x00, 0x07, n);
}

struct Rendered {
    std::vector<int16_t> out;
    std::vector<SpuShadowFrame> taps;
};

// Two voices in unison play a rhythm of notes of changing length; voice 1's
// pitch is scaled by `detune`.
Rendered unison_tune(double detune, bool shadow, int frames = kAnalysis) {
    reset();
    spu_shadow_set_enabled(shadow);
    enable();
    write_ram(0x2000, sine_block());
    const uint16_t pitch = 0x0600;
    setup_voice(0, 0x2000, pitch);
    setup_voice(1, 0x2000, (uint16_t)std::lround(pitch * detune));
    for (int v = 0; v < 2; v++)
        for (int side = 0; side < 2; side++) spu_write(voice_reg(v, 2 * side), 0x1000);  // no clipping
    Rendered r;
    r.out.resize(2 * (size_t)frames);
    for (int f = 0; f < frames; f += 1024) {
        const int step = (f / 1024) % 16;  // long notes, each after a short rest
        if (step == 0) write_kon(3);
        if (step == 15) spu_write(KOFF_LO, 3);
        spu_render(&r.out[2 * (size_t)f], 1024);
        const SpuShadowFrame *t = spu_shadow_tap_buffer();
        r.taps.insert(r.taps.end(), t, t + spu_shadow_tap_count());
    }
    spu_shadow_set_enabled(0);
    return r;
}

// Feeds a fresh verifier; returns the last non-zero verdict.
int judge(const std::vector<int16_t> &canon, const std::vector<SpuShadowFrame> &taps, ShadowVerifier &v) {
    std::vector<float> l(taps.size()), r(taps.size());
    spu_shadow_mix(taps.data(), (int)taps.size(), 1.0f, l.data(), r.data());
    shadow_verifier_init(&v);
    int verdict = SHADOW_NO_VERDICT;
    for (size_t i = 0; i < taps.size(); i++) {
        int res = shadow_verifier_judge(&v, canon[2 * i] / 32768.0f, canon[2 * i + 1] / 32768.0f, l[i], r[i]);
        if (res) verdict = res;
    }
    return verdict;
}

}  // namespace

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
    struct Case {
        const char *env;
        int setting;
        int expect;
    } cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"0", 1, 0},    {"no", 1, 0},  {"1", 0, 1},
        {"yes", 0, 1},   {"on", 0, 1},    {"true", 0, 1}, {"Yes", 0, 1}, {"", 1, 0},
    };
    for (const Case &c : cases) {
        psx_test::ScopedEnv env("PSX_AUDIO_SHADOW", c.env);
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.expect) << (c.env ? c.env : "(unset)") << " setting " << c.setting;
    }
    spu_shadow_set_enabled(0);
}

// Catmull-Rom through the four samples at the phase, scaled by envelope and
// the halved volumes; a disabled frame is silence.
TEST(SpuShadow, MixInterpolatesTheTappedVoices) {
    SpuShadowFrame f[2] = {};
    f[0].spu_enabled = 1;
    f[0].main_l = f[0].main_r = 0x2000;  // half of full level: 0.5
    SpuShadowVoice &v = f[0].voices[5];
    v = {{0, 8192, 16384, 24576}, 0.5f, 0x4000, 0x4000, 0x2000, 1};
    f[1] = f[0];
    f[1].spu_enabled = 0;
    float l[2], r[2];
    spu_shadow_mix(f, 2, 2.0f, l, r);
    // A straight line: midway between 0.25 and 0.5 of full scale, envelope 0.5.
    const float s = 0.375f * 0.5f;
    EXPECT_FLOAT_EQ(l[0], s * 1.0f * 0.5f * 2.0f);
    EXPECT_FLOAT_EQ(r[0], s * 0.5f * 0.5f * 2.0f);
    EXPECT_EQ(l[1], 0.0f);
    EXPECT_EQ(r[1], 0.0f);
    f[0].voices[5].active = 0;
    spu_shadow_mix(f, 1, 1.0f, l, r);
    EXPECT_EQ(l[0], 0.0f);
}

TEST(SpuShadow, AgreeingVoicesPassAndADetunedVoiceFails) {
    const Rendered canon = unison_tune(1.0, false);
    const Rendered same = unison_tune(1.0, true);
    // Before its first pass the shadow leaves the canonical mix alone (the last
    // call held the pass and was replaced).
    const size_t before_pass = 2 * (size_t)(kAnalysis - 1024);
    ASSERT_TRUE(std::equal(canon.out.begin(), canon.out.begin() + before_pass, same.out.begin()));
    ASSERT_EQ(same.taps.size(), (size_t)kAnalysis);
    ShadowVerifier v;
    EXPECT_EQ(judge(canon.out, same.taps, v), SHADOW_PASS);
    EXPECT_GT(v.last_correlation, 0.9f);
    EXPECT_NEAR(v.last_level_ratio, 1.0f, 0.1f);
    // Voice 1 two percent sharp beats against voice 0 in the shadow only.
    const Rendered detuned = unison_tune(1.02, true);
    EXPECT_EQ(judge(canon.out, detuned.taps, v), SHADOW_FAIL);
    EXPECT_LT(v.last_correlation, 0.5f);
}

// Through spu_render: out of use for the first 1.5 s, then the shadow is heard.
TEST(SpuShadow, ReplacesTheOutputOnlyAfterAPass) {
    const Rendered canon = unison_tune(1.0, false, 2 * kAnalysis);
    const Rendered shadow = unison_tune(1.0, true, 2 * kAnalysis);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.in_use, 1);
    EXPECT_EQ(info.degrade_count, 0u);
    EXPECT_FLOAT_EQ(info.gain, 1.0f);
    const size_t first_heard = 2 * (size_t)(kAnalysis - 1024);  // the call that held the pass
    EXPECT_TRUE(std::equal(canon.out.begin(), canon.out.begin() + first_heard, shadow.out.begin()));
    EXPECT_FALSE(std::equal(canon.out.begin() + first_heard, canon.out.end(), shadow.out.begin() + first_heard));
    std::vector<float> l(shadow.taps.size()), r(shadow.taps.size());
    spu_shadow_mix(shadow.taps.data(), (int)shadow.taps.size(), 1.0f, l.data(), r.data());
    for (size_t i = first_heard / 2; i < shadow.taps.size(); i += 997)
        EXPECT_EQ(shadow.out[2 * i], (int16_t)(l[i] * 32768.0f)) << i;
    // spu_init takes the shadow out of use again.
    spu_shadow_set_enabled(1);
    spu_init();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.in_use, 0);
    EXPECT_EQ(info.enabled, 1);
    spu_shadow_set_enabled(0);
}

TEST(SpuShadow, OffOrWithoutTapLeavesTheOutputAlone) {
    reset();
    std::vector<int16_t> out = {1, 2, 3, 4};
    spu_shadow_process(out.data(), 2);  // off
    spu_shadow_set_enabled(1);
    s_shadow_tap_frame = 0;
    spu_shadow_process(out.data(), 2);  // nothing tapped
    spu_shadow_process(nullptr, 2);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 4}));
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.in_use, 0);
    spu_shadow_get_info(nullptr);
    spu_shadow_set_enabled(0);
}

namespace {

// Canonical side: a rhythmic envelope of a 441 Hz tone; shadow side: the same
// scaled by `level`, or an unrelated rhythm when `agree` is false.
struct Feeder {
    uint64_t t = 0;
    float tone(uint64_t i, int period) const {
        const float env = ((i / (uint64_t)period) % 3 == 0) ? 0.05f : 0.4f;
        return env * (float)std::sin(2 * M_PI * 441.0 * (double)i / 44100.0);
    }
    // One whole analysis; returns its verdict.
    int analysis(ShadowVerifier &v, float level, bool agree) {
        int verdict = SHADOW_NO_VERDICT;
        for (int i = 0; i < kAnalysis; i++, t++) {
            const float c = tone(t, 5000);
            const float s = level * (agree ? c : tone(t + 1700, 3100));
            const int res = shadow_verifier_judge(&v, c, c, s, s);
            if (i < kAnalysis - 1) {
                EXPECT_EQ(res, SHADOW_NO_VERDICT);
            }
            verdict = res;
        }
        return verdict;
    }
};

}  // namespace

TEST(ShadowVerifier, SilenceNeverGivesAVerdict) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    v.in_use = 1;
    for (int i = 0; i < 3 * kAnalysis; i++) ASSERT_EQ(shadow_verifier_judge(&v, 0.001f, -0.001f, 0.5f, 0.5f), 0);
    EXPECT_EQ(v.in_use, 1);
    EXPECT_EQ(v.failures, 0);
}

TEST(ShadowVerifier, ThreeFailuresDegradeAndEachDegradationDoublesThePassesNeeded) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Feeder feed;
    ASSERT_EQ(feed.analysis(v, 1.0f, true), SHADOW_PASS);
    ASSERT_EQ(v.in_use, 1);
    // fail, fail, pass (takes one back), fail: still in use; the next degrades.
    EXPECT_EQ(feed.analysis(v, 1.0f, false), SHADOW_FAIL);
    EXPECT_EQ(feed.analysis(v, 1.0f, false), SHADOW_FAIL);
    EXPECT_EQ(feed.analysis(v, 1.0f, true), SHADOW_PASS);
    EXPECT_EQ(feed.analysis(v, 1.0f, false), SHADOW_FAIL);
    EXPECT_EQ(v.in_use, 1);
    EXPECT_EQ(v.failures, 2);
    EXPECT_EQ(feed.analysis(v, 1.0f, false), SHADOW_FAIL);
    EXPECT_EQ(v.in_use, 0);
    EXPECT_EQ(v.degrade_count, 1u);
    EXPECT_EQ(v.passes_needed, 2u);
    EXPECT_STREQ(v.message, "shadow/canon correlation 0.05, level ratio 1.03 (driver variant or unsupported feature)")
        << "figures of the analysis that degraded";
    for (uint32_t needed : {2u, 4u, 8u, 16u}) {
        ASSERT_EQ(v.passes_needed, needed);
        for (uint32_t i = 0; i < needed; i++) {
            EXPECT_EQ(v.in_use, 0) << "after " << i << " of " << needed << " passes";
            ASSERT_EQ(feed.analysis(v, 1.0f, true), SHADOW_PASS);
        }
        EXPECT_EQ(v.in_use, 1);
        for (int i = 0; i < 3; i++) feed.analysis(v, 1.0f, false);
        EXPECT_EQ(v.in_use, 0);
    }
    EXPECT_EQ(v.degrade_count, 5u);
    EXPECT_EQ(v.passes_needed, 16u) << "never more than 16";
}

// A shadow out of use that fails starts counting its passes again.
TEST(ShadowVerifier, AFailureOutOfUseResetsThePasses) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    v.passes_needed = 2;
    Feeder feed;
    EXPECT_EQ(feed.analysis(v, 1.0f, true), SHADOW_PASS);
    EXPECT_EQ(v.passes, 1u);
    EXPECT_EQ(feed.analysis(v, 1.0f, false), SHADOW_FAIL);
    EXPECT_EQ(v.passes, 0u);
    EXPECT_EQ(v.in_use, 0);
}

// A well correlated shadow at 0.7 of the canonical level: three steady ratios
// set the gain, after which it passes.
TEST(ShadowVerifier, CalibrationSetsTheGain) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Feeder feed;
    for (int i = 0; i < 3; i++) EXPECT_EQ(feed.analysis(v, 0.7f * v.gain, true), SHADOW_NO_VERDICT);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 1.0f / 0.7f, 0.02f);
    EXPECT_EQ(feed.analysis(v, 0.7f * v.gain, true), SHADOW_PASS);
    EXPECT_NEAR(v.last_level_ratio, 1.0f, 0.02f);
    // Levels far off fail outright, calibrated or not.
    ShadowVerifier w;
    shadow_verifier_init(&w);
    EXPECT_EQ(feed.analysis(w, 0.1f, true), SHADOW_FAIL);
    EXPECT_EQ(feed.analysis(w, 6.0f, true), SHADOW_FAIL);
}

// Ratios that wander never calibrate; from the sixth sample on the plain
// level bounds decide.
TEST(ShadowVerifier, UnsteadyRatiosFallBackToTheLevelBounds) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    Feeder feed;
    const float levels[6] = {0.5f, 0.7f, 1.4f, 0.5f, 0.7f, 1.4f};
    for (float level : levels) EXPECT_EQ(feed.analysis(v, level, true), SHADOW_NO_VERDICT);
    EXPECT_EQ(v.calibrated, 0);
    EXPECT_EQ(v.calib_count, 6u);
    EXPECT_EQ(feed.analysis(v, 0.7f, true), SHADOW_PASS);
    EXPECT_EQ(feed.analysis(v, 0.5f, true), SHADOW_FAIL);
}
