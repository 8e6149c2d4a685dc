#pragma once
// The stick correction contract: when a remote seat's confirmed input arrives
// for a tick played with a predicted one, decides whether the difference is a
// real misprediction (rollback) or can be absorbed (promote the confirmed row
// without resimulating). Pure functions of their inputs and the host hooks.
#include <cstdint>

struct VLoxInputContractFrame {
    uint32_t tick;
    uint16_t buttons;  // active-low
    int8_t stick_x;    // 0: centre
    int8_t stick_y;
    uint8_t predicted;  // 0 or 1
    uint8_t zero[3];
};
static_assert(sizeof(VLoxInputContractFrame) == 12, "contract frame is 12 bytes");

struct VLoxInputContractParams {
    int32_t dead_zone;            // both axes at most this: released
    int32_t dead_zone_analog;     // of the analog significance variant (unused)
    int32_t tight_tolerance;      // largest axis change absorbed as the same input
    int32_t wide_tolerance;       // largest absorbed when above the tight one; confirm-gate limit
    int32_t analog_threshold;     // an axis above this: the stick is pushed
    int32_t direction_threshold;  // an axis at or above this carries a direction
    int32_t unused6;
    int32_t sign_flip_threshold;  // of the significance test
    int32_t max_insignificant_jump;
    int32_t dash_gate;  // |x| at or above this is a dash
    int8_t marker;      // an axis of exactly +/-marker never counts as analog intent
};

// Optional host predicates; each gets `user` and the tick being reconciled.
// Only the confirm gate is consulted: the netplay reconcile answers it with
// kyt_hc_confirm_through of its digest ring.
using VLoxInputContractPredicate = bool (*)(void *user, uint32_t tick);
struct VLoxInputContractHooks {
    void *user;
    VLoxInputContractPredicate reserved1, reserved2, reserved3, reserved4;
    VLoxInputContractPredicate confirm_gate;  // slot 5
    VLoxInputContractPredicate reserved6;
};

// Verdicts: 0 and 1 replace (a real misprediction); above 1 absorb.
enum VLoxStickVerdict : int {
    VLOX_STICK_REPLACE = 0,
    VLOX_STICK_IDENTICAL = 2,
    VLOX_STICK_TIGHT = 5,
    VLOX_STICK_WIDE = 6,
    VLOX_STICK_CONFIRMED = 7,
    VLOX_STICK_INSIGNIFICANT = 9,
};

// Defaults 12, 14, 3, 12, 12, 8, 14, 4, 40, 56, marker 85. Null is ignored.
void vlox_input_contract_params_init_defaults(VLoxInputContractParams *params);
// predicted: the frame the tick was (or will be) played with; confirmed: the
// wire's; past: 1 when the tick was already simulated with `predicted`.
// Hooks may be null. Null frames or params answer VLOX_STICK_REPLACE.
int vlox_input_contract_stick_replace_decide(const VLoxInputContractFrame *predicted,
                                             const VLoxInputContractFrame *confirmed, int past,
                                             const VLoxInputContractParams *params,
                                             const VLoxInputContractHooks *hooks);
