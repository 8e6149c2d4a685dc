// The shadow verifier: smoothed loudness envelopes, decimated into a history,
// judged every 1024 entries by level ratio and best lagged correlation.
#include "devices/spu/spu_shadow_verifier.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Judges from loudness alone whether a shadow mix may stand in for the canonical one. Frames move
// four envelopes, every 64th state is stored, and a full history goes through analyse, which
// measures level ratio and correlation, and then decide, which turns them into a pass, a failure
// or a calibration step. These results move the ShadowVerifier in and out of use. Frames must
// arrive in order, with the verifier's gain already applied to the shadow samples.
constexpr float kEnvelopeRate = 0.0075f;
constexpr float kQuietLevel = 0.002f;
constexpr double kFlatVariance = 1e-10;
// The canonical window stays put while the shadow's slides up to 56 entries earlier (56 × 64 =
// 3,584 frames), so only a shadow running ahead can be lined up.
constexpr int kMaxLag = 56;
constexpr int kWindow = SHADOW_HISTORY - kMaxLag;  // 968 entries

struct Analysis {
    float ratio;
    bool flat;  // canonical envelope (nearly) constant
    bool have_correlation;
    float correlation;
};

// Pearson correlation of canonical entries 56..1023 against shadow entries
// lag..lag+967 of one channel; false when either side has no variance.
bool pearson(const ShadowVerifier &v, int channel, int lag, double *r) {
    double mc = 0, ms = 0;
    for (int i = 0; i < kWindow; i++) {
        mc += v.canon_hist[kMaxLag + i][channel];
        ms += v.shadow_hist[lag + i][channel];
    }
    mc /= kWindow;
    ms /= kWindow;
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < kWindow; i++) {
        const double x = v.canon_hist[kMaxLag + i][channel] - mc;
        const double y = v.shadow_hist[lag + i][channel] - ms;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    // Negated so that a NaN sum also returns false; r is then left unset.
    if (!(sxx > 1e-12 && syy > 1e-12)) return false;
    *r = sxy / std::sqrt(sxx * syy);
    return true;
}

// Returns false when the canonical side is too quiet for a verdict.
bool analyse(const ShadowVerifier &v, Analysis *a) {
    float mean[4] = {};
    for (int i = 0; i < SHADOW_HISTORY; i++) {
        mean[0] += v.canon_hist[i][0];
        mean[1] += v.canon_hist[i][1];
        mean[2] += v.shadow_hist[i][0];
        mean[3] += v.shadow_hist[i][1];
    }
    for (float &m : mean) m /= (float)SHADOW_HISTORY;
    const float canon_level = (mean[0] + mean[1]) * 0.5f;
    // Also keeps a zero level out of the division below. The judge then gives no verdict, so quiet
    // stretches change neither passes nor failures.
    if (canon_level < kQuietLevel) return false;
    a->ratio = (mean[2] + mean[3]) * 0.5f / canon_level;
    double variance = 0;
    for (int i = 0; i < SHADOW_HISTORY; i++) {
        for (int c = 0; c < 2; c++) {
            const double d = (double)v.canon_hist[i][c] - mean[c];
            variance += d * d;
        }
    }
    variance /= SHADOW_HISTORY;
    a->flat = variance <= kFlatVariance;
    // A constant envelope has no shape to correlate: it counts as full correlation and the level
    // ratio alone decides.
    a->have_correlation = a->flat;
    a->correlation = a->flat ? 1.0f : 0.0f;
    if (a->flat) return true;
    // Starts with both sides aligned at lag 56, then moves the shadow two entries earlier a turn.
    for (int lag = kMaxLag; lag >= 0; lag -= 2) {
        double sum = 0;
        int counted = 0;
        for (int c = 0; c < 2; c++) {
            double r;
            if (pearson(v, c, lag, &r)) {
                sum += r;
                counted++;
            }
        }
        if (!counted) continue;
        const float score = (float)(sum / counted);
        // The first score is taken even when negative; otherwise the initial 0 would stand as the
        // best.
        if (!a->have_correlation || score > a->correlation) a->correlation = score;
        a->have_correlation = true;
    }
    return true;
}

bool level_ok(float ratio) { return ratio >= 0.55f && ratio <= 1.6f; }

void degrade(ShadowVerifier &v) {
    std::snprintf(v.message, sizeof v.message,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  (double)v.last_correlation, (double)v.last_level_ratio);
    // Repeated degrades ask for 2, 4, 8 and at most 16 passes before the next use. Gain and
    // calibration are kept.
    if (v.passes_needed < 16) v.passes_needed *= 2;
    v.in_use = 0;
    v.passes = 0;
    v.failures = 0;
    v.degrade_count++;
}

// Out of use, passes add up towards passes_needed; in use, each one takes back an earlier failure.
int pass(ShadowVerifier &v) {
    if (!v.in_use) {
        if (++v.passes >= v.passes_needed) {
            v.in_use = 1;
            v.failures = 0;
        }
    } else if (v.failures > 0) {
        v.failures--;
    }
    return SHADOW_PASS;
}

// A failed or inconclusive analysis: a shadow out of use starts counting its
// passes again; one in use degrades after the third failure not taken back.
int fail(ShadowVerifier &v) {
    if (!v.in_use) {
        v.passes = 0;
    } else if (++v.failures > 2) {
        degrade(v);
    }
    return SHADOW_FAIL;
}

// A ratio off the calibrated gain: three ratios within 10 % of their mean
// set the gain so the shadow's level meets the canonical one.
int record_calibration(ShadowVerifier &v, float ratio) {
    v.calib_ratio[v.calib_count % 3] = ratio;
    v.calib_count++;
    if (v.calib_count >= 3) {
        const float mean = (v.calib_ratio[0] + v.calib_ratio[1] + v.calib_ratio[2]) / 3.0f;
        bool close = true;
        for (float r : v.calib_ratio) close &= std::fabs(r - mean) <= 0.1f * mean;
        if (close) {
            // The ratios were measured with the current gain, hence the division: 0.48, 0.50 and
            // 0.52 all lie within 0.05 of their mean 0.50, so a gain of 1 becomes 2.
            float g = v.gain / mean;
            v.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
            v.calibrated = 1;
            v.failures = 0;
        }
    }
    return SHADOW_NO_VERDICT;
}

int decide(ShadowVerifier &v, const Analysis &a) {
    const bool correlated = a.have_correlation && a.correlation >= 0.7f;
    if (!v.calibrated && (correlated || a.flat)) {
        if (a.ratio >= 0.85f && a.ratio <= 1.15f) return pass(v);
        if (a.ratio >= 0.2f && a.ratio <= 5.0f) {
            // If six ratios bring no calibration, the wider level range decides: 1.3 then passes
            // and 2.0 fails.
            if (v.calib_count < 6) return record_calibration(v, a.ratio);
            return level_ok(a.ratio) ? pass(v) : fail(v);
        }
        return fail(v);
    }
    if (v.calibrated && a.flat) return level_ok(a.ratio) ? pass(v) : fail(v);
    // Reached by a calibrated shadow, or by an uncalibrated one correlating below 0.7.
    if (!level_ok(a.ratio)) return fail(v);
    if (a.have_correlation && a.correlation >= 0.5f) return pass(v);
    return fail(v);  // inconclusive counts as a failure
}

}  // namespace

void shadow_verifier_init(ShadowVerifier *v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    // Must not start at 0, which doubling in degrade would leave at 0.
    v->passes_needed = 1;
}

int shadow_verifier_judge(ShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float x[4] = {canon_l, canon_r, shadow_l, shadow_r};
    // Closes 0.75 % of the gap a frame, about 38 % between two stored entries.
    for (int i = 0; i < 4; i++) v->env[i] += (std::fabs(x[i]) - v->env[i]) * kEnvelopeRate;
    if (++v->decimation < SHADOW_DECIMATION) return SHADOW_NO_VERDICT;
    v->decimation = 0;
    v->canon_hist[v->hist_index][0] = v->env[0];
    v->canon_hist[v->hist_index][1] = v->env[1];
    v->shadow_hist[v->hist_index][0] = v->env[2];
    v->shadow_hist[v->hist_index][1] = v->env[3];
    if (++v->hist_index < SHADOW_HISTORY) return SHADOW_NO_VERDICT;
    // Each analysis sees 1,024 fresh entries, so index order is time order, as the lags in pearson
    // require.
    v->hist_index = 0;
    Analysis a{};
    if (!analyse(*v, &a)) return SHADOW_NO_VERDICT;
    // Stored before decide, because degrade prints both into its message.
    v->last_correlation = a.have_correlation ? a.correlation : 0.0f;
    v->last_level_ratio = a.ratio;
    return decide(*v, a);
}
