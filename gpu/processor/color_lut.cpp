/*
 * Builds a table that turns every 15-bit colour into 8-bit RGB, either by plain bit expansion or
 * by simulating a screen. For a simulated screen, color_lut_create picks a model and gamma, and
 * fill_model takes each colour from linear model light through CIE XYZ into the output space, then
 * encodes it as sRGB. All the heavy arithmetic happens at creation, so color_lut_map555 is just an
 * indexed read. A byte after the last triple records which kind of table it is.
 */
#include "gpu/processor/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

const ColorChroma kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const ColorChroma kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

namespace {

struct ScreenModel {
    ColorChroma chroma;
    double peak;
    double lift;
};

// Phosphor primaries, peak brightness and black lift of the simulated sets.
const ScreenModel kCrt = {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.92, 0.004};
const ScreenModel kComposite = {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.9, 0.012};
const ScreenModel kTrinitron = {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.95, 0.002};

// Strength is ignored for screen 3. For the others a negative strength picks the default, 2.4 for
// crt and 2.5 for composite, and values above 1 are capped, so gamma tops out at 2.8.
double model_gamma(int screen, double strength) {
    if (screen == 3) return 2.35;
    double s = strength < 0 ? (screen == 2 ? 0.25 : 0.0) : std::min(strength, 1.0);
    return 2.4 + 0.4 * s;
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t to_byte(double v) {
    if (v < 0) return 0;
    // Adding a half before truncating rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return (uint8_t)std::trunc(std::min(v, 1.0) * 255.0 + 0.5);
}

void mat_mul(const ColorMat3 a, const ColorMat3 b, ColorMat3 out) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

void fill_passthrough(ColorLut *t) {
    for (int i = 0; i < kColorLutEntries; i++) {
        for (int ch = 0; ch < 3; ch++) {
            int c = (i >> (5 * ch)) & 31;
            // Copying the top bits into the low ones stretches 0..31 over the full byte range: 31
            // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132.
            t->bytes[i * 3 + ch] = (uint8_t)((c << 3) | (c >> 2));
        }
    }
    t->bytes[kColorLutEntries * 3] = 1;
}

void fill_model(ColorLut *t, const ScreenModel &model, double gamma, int color_space) {
    ColorMat3 out_xyz, out_inv, model_xyz, m;
    rgb_to_xyz(color_space == 1 ? kDisplayP3 : kSrgb, out_xyz);
    mat_inverse(out_xyz, out_inv);
    rgb_to_xyz(model.chroma, model_xyz);
    // Read right to left: model RGB to XYZ, then XYZ to output RGB, so one matrix does both steps
    // per entry.
    mat_mul(out_inv, model_xyz, m);
    double linear[32];
    for (int c = 0; c < 32; c++) linear[c] = std::min(1.0, std::pow(c / 31.0, gamma) * model.peak);
    for (int i = 0; i < kColorLutEntries; i++) {
        double in[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[(i >> 10) & 31]};
        for (int ch = 0; ch < 3; ch++) {
            double v = m[ch][0] * in[0] + m[ch][1] * in[1] + m[ch][2] * in[2];
            // Colours outside the output gamut come out below 0 or above 1, and must be limited
            // before the lift and the encoding.
            v = std::clamp(v, 0.0, 1.0);
            // Raises black to the lift while leaving 1.0 at 1.0; with the crt lift of 0.004, black
            // encodes to byte 13.
            v = v * (1.0 - model.lift) + model.lift;
            t->bytes[i * 3 + ch] = to_byte(srgb_encode(v));
        }
    }
    t->bytes[kColorLutEntries * 3] = 0;
}

}  // namespace

bool screen_kind_from_name(const char *name, int *out) {
    if (!name || !out) return false;
    static const char *const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; i++) {
        // The array index is the screen number color_lut_create tests for, so the order of the
        // names matters. On failure *out keeps its old value.
        if (strcmp(name, kNames[i]) == 0) {
            *out = i;
            return true;
        }
    }
    return false;
}

void rgb_to_xyz(const ColorChroma &set, ColorMat3 out) {
    const double xy[3][2] = {{set.rx, set.ry}, {set.gx, set.gy}, {set.bx, set.by}};
    ColorMat3 p, p_inv;
    for (int j = 0; j < 3; j++) {
        p[0][j] = xy[j][0] / xy[j][1];
        p[1][j] = 1.0;
        p[2][j] = (1.0 - xy[j][0] - xy[j][1]) / xy[j][1];
    }
    const double w[3] = {set.wx / set.wy, 1.0, (1.0 - set.wx - set.wy) / set.wy};
    mat_inverse(p, p_inv);
    // Scales each primary so that equal full RGB adds up to the white point with Y = 1. The y
    // chromaticities must be non-zero, since they are divisors.
    for (int j = 0; j < 3; j++) {
        double s = p_inv[j][0] * w[0] + p_inv[j][1] * w[1] + p_inv[j][2] * w[2];
        for (int r = 0; r < 3; r++) out[r][j] = p[r][j] * s;
    }
}

// Cofactors divided by the determinant. The matrix must be invertible, and out must be a different
// array from m, because m is still read after out has been partly written.
void mat_inverse(const ColorMat3 m, ColorMat3 out) {
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    out[0][0] = c00 / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = c01 / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = c02 / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

ColorLut *color_lut_create(const ColorLutConfig *request) {
    ColorLut *t = (ColorLut *)calloc(1, sizeof(ColorLut));
    if (!t) return nullptr;
    int screen = request ? request->screen : 0;
    // A null request became screen 0 above, so request is non-null inside this branch. Unknown
    // screen numbers get the pass-through table.
    if (screen == 1 || screen == 2 || screen == 3) {
        const ScreenModel &model = screen == 1 ? kCrt : screen == 2 ? kComposite : kTrinitron;
        fill_model(t, model, model_gamma(screen, request->strength), request->color_space);
    } else {
        fill_passthrough(t);
    }
    return t;
}

void color_lut_destroy(ColorLut *table) { free(table); }

int color_lut_is_passthrough(const ColorLut *table) { return table ? table->bytes[kColorLutEntries * 3] : 0; }

void color_lut_map555(const ColorLut *table, uint16_t colour, uint8_t *red, uint8_t *green, uint8_t *blue) {
    const uint8_t *e = &table->bytes[(colour & 0x7FFF) * 3];
    *red = e[0];
    *green = e[1];
    *blue = e[2];
}
