#pragma once
// What differs between the consoles one launcher serves: one constant profile
// per console (pad inputs, players, pictures, panel layout, file patterns,
// hotkeys offered, how the game file is identified), and the small name
// tables the views share. The front end always names the PlayStation, so the
// "psx" profile is the one this program reaches; the others are complete data
// a different game descriptor would select.
#include <cstdint>

struct LauncherModel;

struct SystemPadButton {
    const char *name;
    int32_t id;  // equals the row number in every table
};

struct SystemPadMode {
    int32_t id;
    const char *label;
    int32_t button_count;
};

struct SystemProfile {
    const char *id;
    const char *console_name;  // upper case, matched against the descriptor
    const char *binds_key;     // null: the binding stores do not know it
    const char *media_noun;    // "Disc" or "ROM"
    const SystemPadButton *buttons;
    int32_t button_count;
    const char *pad_image;
    const char *pad_image_analog;
    const char *pad_image_digital;
    int32_t max_players;
    // 2: a primary and an alternate key per input, and a key capture may take
    // mouse buttons; 1 or 0: a single key.
    int32_t key_slots;
    const SystemPadMode *pad_modes;
    int32_t pad_mode_count;
    int32_t save_kind;  // 2 memory cards, 1 battery save, 0 none
    int32_t ws_cells_option;
    int32_t disc_verify_mode;  // 1: the identity comes from the host's disc check
    int (*disc_identity_fn)(const char *path, char *out, int size);
    uint32_t hotkey_mask;                 // bit i: hotkey i is offered
    const char *const *dashboard_panels;  // null-terminated panel ids
    const char *const *settings_panels;
    const char *const *controller_panels;
    const char *const *screen_kinds;
    int32_t screen_kind_count;
    const char *const *file_patterns;
    int32_t file_pattern_count;
    const char *file_filter;
    const char *const *renderer_labels;
    int32_t renderer_label_count;
    const char *brand_image;
    const char *wordmark_image;
};

extern const SystemPadButton kPsxPadButtons[24];
extern const SystemPadButton kSnesPadButtons[12];
extern const SystemPadButton kNdsPadButtons[12];
extern const SystemPadButton kN64PadButtons[18];
extern const SystemPadButton kGenesisPadButtons[12];
extern const SystemPadButton kGbaPadButtons[10];
extern const SystemPadButton kNesPadButtons[8];
extern const SystemPadButton kGbPadButtons[8];
extern const SystemPadMode kGenesisPadModes[2];

extern const SystemProfile kSystemProfilePsx;
extern const SystemProfile kSystemProfileSnes;
extern const SystemProfile kSystemProfileN64;
extern const SystemProfile kSystemProfileGenesis;
extern const SystemProfile kSystemProfileGba;
extern const SystemProfile kSystemProfileNes;
extern const SystemProfile kSystemProfileGbc;
extern const SystemProfile kSystemProfileGb;
extern const SystemProfile kSystemProfileNds;
extern const SystemProfile kSystemProfileSmsgg;
extern const SystemProfile kSystemProfileVb;

// Every profile, in the order a console name is matched against them.
extern const SystemProfile *const kSystemProfiles[11];

// The hotkeys every game without a profile offers (0..10).
constexpr uint32_t kHotkeyMaskNoProfile = 0x7FF;

extern const char *const kViewNames[7];
extern const char *const kHotkeyNames[16];
extern const char *const kButtonNames[12];
extern const char *const kP1Defaults[12];  // player 1's default keys for the first 12 inputs
extern const char *const kScreenKindNames[4];

// The table entry, or "?" outside it.
const char *launcher_view_name(int index);
const char *launcher_hotkey_name(int index);
const char *launcher_button_name(int index);

// What the model's profile says; a model without one (or a null model) has 12
// inputs, hotkeys 0..10, the four built-in screen models and no pad modes.
int launcher_profile_button_count(const LauncherModel *m);
uint32_t launcher_profile_hotkey_mask(const LauncherModel *m);
bool launcher_profile_is(const LauncherModel *m, const char *id);
