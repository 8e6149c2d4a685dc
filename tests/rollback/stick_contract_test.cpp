// The stick correction contract: which corrections of a predicted stick are
// absorbed and which cost a rollback.
#include <gtest/gtest.h>

#include "state/vlox/vlox_input_contract.h"

namespace {

// Feeds pairs of predicted and corrected frames to the decision function and checks the code it
// returns: 0 refuses the correction, and other codes name the rule that absorbed it. This helper
// builds the frames, on one tick and with equal buttons unless told otherwise, so the stick alone
// decides. The parameters come from the library's defaults, which the first test pins down because
// the numbers in the later cases rest on them. A confirm gate is scripted through two globals that
// hold its answer and the tick it was asked about.
VLoxInputContractFrame frame(int8_t x, int8_t y, uint8_t predicted = 0, uint16_t buttons = 0xFFFF) {
    VLoxInputContractFrame f{};
    f.tick = 50;
    f.buttons = buttons;
    f.stick_x = x;
    f.stick_y = y;
    f.predicted = predicted;
    return f;
}

// Its address also serves as the hooks' user pointer, so the gate confirms only if that pointer is
// passed through unchanged.
bool g_gate_answer;
uint32_t g_gate_tick;
bool gate(void *user, uint32_t tick) {
    g_gate_tick = tick;
    return g_gate_answer && user == &g_gate_answer;
}

TEST(StickContract, Defaults) {
    VLoxInputContractParams p{};
    vlox_input_contract_params_init_defaults(&p);
    const int32_t want[10] = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56};
    const int32_t got[10] = {
        p.dead_zone,           p.dead_zone_analog, p.tight_tolerance,     p.wide_tolerance,         p.analog_threshold,
        p.direction_threshold, p.unused6,          p.sign_flip_threshold, p.max_insignificant_jump, p.dash_gate};
    for (int i = 0; i < 10; i++) EXPECT_EQ(want[i], got[i]) << i;
    EXPECT_EQ(85, p.marker);
    // A null pointer must be accepted; reaching the end of the test is the check.
    vlox_input_contract_params_init_defaults(nullptr);
}

// The size m of a correction is the larger change of the two axes: (60, 0) to (62, 1) gives 2,
// within the tight 3, so code 5; a change of 10 is within the wide 12, so code 6; 15 is refused.
// Other rules come before size: 50 to 58 changes by only 8 but crosses the dash gate at 56, and 84
// to 85 changes by 1 but touches the marker value.
TEST(StickContract, Decisions) {
    VLoxInputContractParams k{};
    vlox_input_contract_params_init_defaults(&k);
    VLoxInputContractHooks hooks{};
    hooks.user = &g_gate_answer;
    hooks.confirm_gate = gate;
    // Hooks that are present but have no gate function; a predicted frame that needs confirming is
    // then refused, as it is with no hooks.
    VLoxInputContractHooks no_gate{};
    struct Case {
        const char *name;
        VLoxInputContractFrame p, c;
        // Nonzero if the tick was already simulated. If not, a change inside the dead zone of 12
        // can pass with code 9, as 0 to 10 does, while 0 to 13 leaves it and is refused.
        int past;
        const VLoxInputContractHooks *hooks;
        bool gate;
        int code;
    } cases[] = {
        {"identical", frame(60, 0), frame(60, 0), 1, nullptr, false, 2},
        {"identical, predicted", frame(60, 0, 1), frame(60, 0), 0, nullptr, false, 2},
        {"a release, simulated", frame(60, 0), frame(5, 0), 1, nullptr, false, 0},
        {"a release, not simulated", frame(60, 0), frame(5, 0), 0, nullptr, false, 0},
        {"a large pull back", frame(90, 0), frame(30, 0), 1, nullptr, false, 0},
        {"m = 2 within the tight tolerance", frame(60, 0), frame(62, 1), 1, nullptr, false, 5},
        {"m = 10 within the wide tolerance", frame(60, 0), frame(70, 0), 1, nullptr, false, 6},
        {"m = 15 beyond both", frame(60, 0), frame(75, 0), 1, nullptr, false, 0},
        {"crossing the dash gate", frame(50, 0), frame(58, 0), 1, nullptr, false, 0},
        {"a dash reversed", frame(-60, 0), frame(60, 0), 1, nullptr, false, 0},
        {"predicted, gate confirms", frame(60, 0, 1), frame(66, 0), 1, &hooks, true, 7},
        {"predicted, gate refuses", frame(60, 0, 1), frame(66, 0), 1, &hooks, false, 0},
        {"predicted, no gate slot", frame(60, 0, 1), frame(66, 0), 1, &no_gate, true, 0},
        {"predicted, no hooks", frame(60, 0, 1), frame(66, 0), 1, nullptr, true, 0},
        {"predicted, beyond the wide tolerance", frame(40, 0, 1), frame(53, 0), 1, &hooks, true, 0},
        {"not simulated, dead zone, change 10", frame(0, 0), frame(10, 0), 0, nullptr, false, 9},
        {"not simulated, leaving the dead zone", frame(0, 0), frame(13, 0), 0, nullptr, false, 0},
        {"not simulated, buttons differ", frame(0, 0, 0, 0xFFFF), frame(0, 0, 0, 0xFFFE), 0, nullptr, false, 0},
        {"simulated, buttons differ", frame(60, 0, 0, 0xFFFF), frame(60, 0, 0, 0xFFFE), 1, nullptr, false, 0},
        {"not simulated, sign flip", frame(-6, 0), frame(6, 0), 0, nullptr, false, 0},
        {"an axis of -85", frame(-85, 0), frame(-84, 0), 1, nullptr, false, 0},
        {"an axis of +85 in the correction", frame(84, 0), frame(85, 0), 1, nullptr, false, 0},
        {"not pushed", frame(12, 12), frame(12, 11), 1, nullptr, false, 0},
        {"opposite y directions", frame(40, 9), frame(40, -9), 1, nullptr, false, 0},
    };
    for (const Case &c : cases) {
        // Set before the call, because the gate reads it while the decision is being made.
        g_gate_answer = c.gate;
        EXPECT_EQ(c.code, vlox_input_contract_stick_replace_decide(&c.p, &c.c, c.past, &k, c.hooks)) << c.name;
    }
    g_gate_answer = true;
    VLoxInputContractFrame p = frame(60, 0, 1), c = frame(66, 0);
    // The predicted frame keeps tick 50, so seeing 123 proves the gate gets the corrected frame's
    // tick.
    c.tick = 123;
    vlox_input_contract_stick_replace_decide(&p, &c, 1, &k, &hooks);
    EXPECT_EQ(123u, g_gate_tick) << "the gate is asked about the reconciled tick";
    EXPECT_EQ(0, vlox_input_contract_stick_replace_decide(nullptr, &c, 1, &k, nullptr));
    EXPECT_EQ(0, vlox_input_contract_stick_replace_decide(&p, &c, 1, nullptr, nullptr));
}

TEST(StickContract, WithoutAMarkerOnlyAPushMatters) {
    VLoxInputContractParams k{};
    vlox_input_contract_params_init_defaults(&k);
    // With the marker at 0, an axis of -85 is an ordinary value: the change to -84 has size 1 and
    // passes the tight tolerance, where the default marker of 85 refuses it.
    k.marker = 0;
    VLoxInputContractFrame p = frame(-85, 0), c = frame(-84, 0);
    EXPECT_EQ(5, vlox_input_contract_stick_replace_decide(&p, &c, 1, &k, nullptr));
}

}  // namespace
