/*
 * Compares the frame a tick was given by prediction with the confirmed one and answers a verdict.
 * Equal frames are settled first. A tick not yet simulated goes through the release and
 * significance tests; a simulated one needs equal buttons, the same push direction and a small
 * enough change. The helpers are stateless, so the verdict depends on the two frames, the
 * parameters and, for predicted rows, the host's confirm gate.
 */
#include "state/vlox/vlox_input_contract.h"

#include <algorithm>
#include <cstdlib>

namespace {

using Frame = VLoxInputContractFrame;
using Params = VLoxInputContractParams;

// Magnitudes are taken on the byte: |-128| is 128.
int mag(int8_t v) { return std::abs(int(v)); }
int largest_axis(const Frame &f) { return std::max(mag(f.stick_x), mag(f.stick_y)); }
// Subtracts as int, so the full range fits: -128 against 127 gives 255.
int largest_change(const Frame &p, const Frame &c) {
    return std::max(std::abs(p.stick_x - c.stick_x), std::abs(p.stick_y - c.stick_y));
}
bool opposite_signs(int8_t a, int8_t b) { return (a < 0 && b > 0) || (a > 0 && b < 0); }

bool inside_dead_zone(const Frame &f, const Params &k) { return largest_axis(f) <= k.dead_zone; }
bool pushed(const Frame &f, const Params &k) { return largest_axis(f) > k.analog_threshold; }
// Either axis is enough, and the sign is ignored. A marker of 0 turns the test off; otherwise a
// centred axis would match it.
bool holds_marker(const Frame &f, const Params &k) {
    return k.marker != 0 && (mag(f.stick_x) == mag(k.marker) || mag(f.stick_y) == mag(k.marker));
}

// A pushed prediction corrected to a release or a much smaller push.
bool released(const Frame &p, const Frame &c, const Params &k) {
    // A prediction already at rest has nothing to release. With a dead zone of 12, a push of 80
    // corrected to 67 counts as released (12 + 67 < 80), while 68 does not.
    if (inside_dead_zone(p, k)) return false;
    return inside_dead_zone(c, k) || k.dead_zone + largest_axis(c) < largest_axis(p);
}

bool significant(const Frame &p, const Frame &c, const Params &k) {
    if (p.buttons != c.buttons) return true;
    if (inside_dead_zone(p, k) && !inside_dead_zone(c, k)) return true;
    // Catches small flips the size limits below let through: with the defaults, x going from 5 to
    // -5 changes by only 10. The y axis has no such test.
    if (mag(p.stick_x) > k.sign_flip_threshold && mag(c.stick_x) > k.sign_flip_threshold &&
        opposite_signs(p.stick_x, c.stick_x))
        return true;
    if (std::abs(p.stick_x - c.stick_x) > k.max_insignificant_jump ||
        std::abs(p.stick_y - c.stick_y) > k.max_insignificant_jump)
        return true;
    // The lower of this limit and the jump limit decides. With the defaults a change of 12 passes
    // and 13 is significant.
    return largest_change(p, c) > k.dead_zone;
}

bool axis_same_direction(int8_t p, int8_t c, const Params &k) {
    // An axis too weak to carry a direction agrees with anything: at a threshold of 8, 7 against
    // -90 passes here and is left to the tolerance checks.
    if (mag(p) < k.direction_threshold || mag(c) < k.direction_threshold) return true;
    return (p < 0) == (c < 0);
}

bool same_analog_intent(const Frame &p, const Frame &c, const Params &k) {
    if (!pushed(p, k) || !pushed(c, k)) return false;
    if (holds_marker(p, k) || holds_marker(c, k)) return false;
    return axis_same_direction(p.stick_x, c.stick_x, k) && axis_same_direction(p.stick_y, c.stick_y, k);
}

bool crosses_dash_gate(const Frame &p, const Frame &c, const Params &k) {
    const int g = k.dash_gate;
    if (g <= 0) return false;
    // Being on different sides of the gate matters however small the change: at a gate of 56, 55
    // against 57 is a crossing although it differs by only 2.
    if ((mag(p.stick_x) >= g) != (mag(c.stick_x) >= g)) return true;
    return opposite_signs(p.stick_x, c.stick_x) && mag(p.stick_x) >= g;
}

int decide_simulated(const Frame &p, const Frame &c, const Params &k, const VLoxInputContractHooks *hooks) {
    if (released(p, c, k) || !pushed(p, k)) return VLOX_STICK_REPLACE;
    if (holds_marker(p, k) || holds_marker(c, k) || !pushed(c, k)) return VLOX_STICK_REPLACE;
    if (!same_analog_intent(p, c, k) || crosses_dash_gate(p, c, k)) return VLOX_STICK_REPLACE;
    const int m = largest_change(p, c);
    // For a predicted row, closeness alone never absorbs the difference: the host's gate must also
    // agree for this tick. Without hooks or a gate the answer is replace.
    if (p.predicted) {
        if (!hooks || m > k.wide_tolerance) return VLOX_STICK_REPLACE;
        return hooks->confirm_gate && hooks->confirm_gate(hooks->user, c.tick) ? VLOX_STICK_CONFIRMED
                                                                               : VLOX_STICK_REPLACE;
    }
    if (k.tight_tolerance != 0 && m <= k.tight_tolerance) return VLOX_STICK_TIGHT;
    // With the defaults, changes of 0 to 3 are tight, 4 to 12 wide, and 13 or more replace. A
    // tight tolerance of 0 skips the tight verdict.
    if (k.wide_tolerance > k.tight_tolerance && m <= k.wide_tolerance) return VLOX_STICK_WIDE;
    return VLOX_STICK_REPLACE;
}

}  // namespace

void vlox_input_contract_params_init_defaults(VLoxInputContractParams *params) {
    if (params) *params = VLoxInputContractParams{12, 14, 3, 12, 12, 8, 14, 4, 40, 56, 85};
}

int vlox_input_contract_stick_replace_decide(const VLoxInputContractFrame *predicted,
                                             const VLoxInputContractFrame *confirmed, int past,
                                             const VLoxInputContractParams *params,
                                             const VLoxInputContractHooks *hooks) {
    if (!predicted || !confirmed || !params) return VLOX_STICK_REPLACE;
    const Frame &p = *predicted;
    const Frame &c = *confirmed;
    // The predicted flag is left out of the comparison, so a prediction that came true is
    // identical and never needs the confirm gate.
    if (p.tick == c.tick && p.buttons == c.buttons && p.stick_x == c.stick_x && p.stick_y == c.stick_y)
        return VLOX_STICK_IDENTICAL;
    if (past) return p.buttons != c.buttons ? VLOX_STICK_REPLACE : decide_simulated(p, c, *params, hooks);
    if (released(p, c, *params) || significant(p, c, *params)) return VLOX_STICK_REPLACE;
    return VLOX_STICK_INSIGNIFICANT;
}
