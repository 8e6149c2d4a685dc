// Angle widening and the widened view-cone test.
#include "gpu/widescreen/ws_aspect_cone_math.h"

#include <cmath>

namespace {
// Scales the horizontal tangent of a view angle by (margin + 160) / 160, once for a bare angle and
// once for a point tested against a cone.
constexpr double kTwoPi = 6.283185307179586476925286766559;
}

int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
    if (margin <= 0 || angle == 0) return angle;
    // A quarter turn is 1024, where the tangent has no finite value; negative angles also land
    // here through the unsigned cast.
    if (uint32_t(angle) >= 1024) return 1023;
    const double theta = double(angle) * kTwoPi / 4096.0;
    // Angle 512 is 45 degrees; a margin of 40 raises its tangent from 1 to 1.25, giving 584.
    const double widened = std::atan(std::tan(theta) * double(margin + 160) / 160.0);
    const long r = std::lround(widened * 4096.0 / kTwoPi);
    return int32_t(r < 1 ? 1 : r > 1023 ? 1023 : r);
}

int psx_ws_aspect_cone_contains(int32_t px, int32_t pz, int32_t py, int32_t fx, int32_t fz, int32_t fy, int32_t c,
                                int32_t margin) {
    if (c < 1 || c > 1023 || margin < 0) return 0;
    const double dfx = fx, dfz = fz, dfy = fy, dpx = px, dpz = pz, dpy = py;
    const double r = std::hypot(dfx, dfz);
    if (r < 1.0) return 0;
    const double d = (dfx * dpx + dfz * dpz + dfy * dpy) / 4096.0;
    if (d <= 0.0) return 0;
    const double k = double(c) / 1024.0;
    const double radius = std::sqrt((1.0 - k * k) / (k * k)) * d;
    // The vertical offset is held to the unwidened radius; only the sideways one below gets the
    // margin.
    if (std::fabs((dfy * (dfx * dpx + dfz * dpz) - dpy * r * r) / (4096.0 * r)) > radius) return 0;
    return std::fabs((dfz * dpx - dfx * dpz) / r) <= radius * double(margin + 160) / 160.0 ? 1 : 0;
}
