#pragma once
// Controller presentation policy: a plug-in may decide each frame whether a
// player's pad presents itself as analog or digital. Without one, the
// player's own mode setting decides. Main thread only.
#include <cstdint>

constexpr int kPadModeAnalog = 1;
constexpr int kPadModeDigital = 2;

// What the policy is asked with (48 bytes, all fields 32-bit).
struct PsxPadPolicyRequest {
    uint32_t size;            // always 48
    uint32_t player;          // 1-based
    uint32_t slot;            // port slot, 0-based
    uint32_t default_mode;    // 1 analog, 2 digital
    uint32_t mode;            // the same as default_mode
    uint32_t analog_active;   // a left stick the policy may look at is off-centre
    uint32_t dpad_active;     // a d-pad direction the policy may look at is pressed
    uint32_t buttons;         // active-low button word
    uint32_t lx, ly, rx, ry;  // stick bytes, 0x80 centre
};
static_assert(sizeof(PsxPadPolicyRequest) == 48, "the policy request is 48 bytes");

// Returns the mode to use: 1 analog or 2 digital.
typedef uint32_t (*PsxPadPolicyCallback)(PsxPadPolicyRequest *request);

struct PsxControllerPolicy {
    PsxPadPolicyCallback callback;  // none: no policy for this player
    int32_t initial_mode;           // 1 analog, 2 digital
    int32_t config_capable;         // the pad accepts configuration commands
};
// Filled by the front end's plug-in hook (psx_mod_set_controller_presentation_policy).
extern PsxControllerPolicy g_mod_controller_policy[4];

// Back to no policies (tests, session restart).
void controller_policy_reset();

// Which inputs the policy's activity flags may look at.
struct PadSources {
    uint8_t own_device;     // the player's own gamepad
    uint8_t keyboard;       // the player's keyboard bindings
    uint8_t every_gamepad;  // every gamepad SDL knows
};

struct PlayerInput;
// The mode for `slot` (player = slot + 1): the default without a policy,
// otherwise the policy's answer; an answer other than 1 or 2 is reported and
// the default used.
int controller_policy_resolve_mode(int slot, int player, int default_mode, PadSources sources,
                                   const PlayerInput &record, uint16_t buttons, const uint8_t sticks[4]);
// Asks the slot's policy with a filled request; the default without a policy
// or after an invalid answer (reported on stderr).
int controller_policy_ask(int slot, PsxPadPolicyRequest *request, int default_mode);
