/*
 * Builds one constant profile per console and the name tables the views share, then answers three
 * questions about a model's profile. A profile starts from the defaults of cartridge(), a make_
 * function overrides what differs, and with_patterns() adds the game file patterns where the
 * console has them. The builders are constexpr and get only constants and addresses of static
 * tables, so the profiles are ready before any dynamic initializer runs. Fields that no builder
 * sets stay zero or null. The accessors at the end accept a null model and a model without a
 * profile.
 */
#include "launcher/model/launcher_profiles.h"

#include <cstring>

#include "launcher/model/launcher_model.h"

namespace {

// Takes the length from the array's type, so a screen model list can grow without a second edit; a
// plain pointer does not compile here.
template <typename T, int N>
constexpr int32_t count_of(const T (&)[N]) {
    return N;
}

// Panel ids, dashboard then settings; every console's controller view has one panel.
const char *const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
// The default dashboard list that cartridge() installs. A profile stores no panel count, so the
// closing null is the only end mark and must stay last.
const char *const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char *const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char *const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char *const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
// Settings lists with "hotkeys" go to the profiles that set a hotkey_mask; the plain and NDS lists
// lack it and their profiles keep mask 0. Change the two together.
const char *const kPanelsSettingsHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char *const kPanelsSettingsPlain[] = {"video", "audio", nullptr};
const char *const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char *const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};
const char *const kPanelsControllerCommon[] = {"controller_config", nullptr};

// An extension does not identify a console: "*.bin" also stands in the Genesis and GBA lists.
const char *const kPatternsPsx[] = {"*.cue", "*.bin", "*.car"};
const char *const kPatternsSnes[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char *const kPatternsN64[] = {"*.z64", "*.n64", "*.v64"};
const char *const kPatternsGenesis[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kPatternsGba[] = {"*.gba", "*.agb", "*.bin"};
const char *const kPatternsNes[] = {"*.nes"};
const char *const kPatternsGb[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kPatternsNds[] = {"*.nds", "*.srl"};

const char *const kScreenKindsGba[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// The position is the stored value: settings.screen_kind 3 is "Black & White" here and "Backlit"
// in the GBA list, so reordering a list changes what existing settings mean.
const char *const kScreenKindsGb[] = {"DMG",
                                      "Game Boy Pocket",
                                      "Game Boy Light",
                                      "Black & White",
                                      "Amber (Phosphor)",
                                      "Super Game Boy",
                                      "Super Game Boy (No Border)"};
const char *const kRendererLabelsNes[] = {"Accelerated"};

// The fields every cartridge console shares unless its entry says otherwise.
constexpr SystemProfile cartridge(const char *id, const char *console_name, const SystemPadButton *buttons,
                                  int32_t button_count, const char *pad_image, int32_t max_players) {
    // Zeroes every field first, so a builder that stays silent gets a defined value: no hotkeys
    // offered, no screen models, no file patterns, a single key per input.
    SystemProfile p{};
    p.id = id;
    p.console_name = console_name;
    p.binds_key = id;
    p.media_noun = "ROM";
    p.buttons = buttons;
    // The table arrives as a pointer, so the compiler cannot check this count against it. It must
    // not exceed the array's length, or readers run past the end.
    p.button_count = button_count;
    p.pad_image = pad_image;
    p.max_players = max_players;
    p.save_kind = 1;
    p.dashboard_panels = kPanelsDashboardCommon;
    p.settings_panels = kPanelsSettingsPlain;
    p.controller_panels = kPanelsControllerCommon;
    return p;
}

// Works on a copy and returns it, so it can wrap any builder's result. The count follows the
// array, but the filter text is separate: the GBA text names only .gba while its patterns also
// take *.agb and *.bin.
template <int N>
constexpr SystemProfile with_patterns(SystemProfile p, const char *const (&patterns)[N], const char *filter) {
    p.file_patterns = patterns;
    p.file_pattern_count = N;
    p.file_filter = filter;
    return p;
}

// Replaces most cartridge defaults: disc wording, memory cards instead of a battery save, identity
// from the host's disc check, and separate pictures for the analog and digital pad.
constexpr SystemProfile make_psx() {
    SystemProfile p = cartridge("psx", "PLAYSTATION", kPsxPadButtons, 24, "pad.tga", 8);
    p.media_noun = "Disc";
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.key_slots = 2;
    p.save_kind = 2;
    p.disc_verify_mode = 1;
    // Bits 0, 4, 7, 8, 9, 14 and 15: Fullscreen, Fast-forward, both volume keys, FPS readout,
    // Rewind and Save states menu.
    p.hotkey_mask = 0xC391;
    p.dashboard_panels = kPanelsDashboardPsx;
    p.settings_panels = kPanelsSettingsPsx;
    p.brand_image = "brand_psx.tga";
    return with_patterns(p, kPatternsPsx, "PlayStation disc (.cue/.bin/.car)");
}

// The SNES layout, also used by the two consoles without a binding store.
constexpr SystemProfile make_snes_like(const char *id, const char *name, int32_t save_kind, int32_t key_slots) {
    SystemProfile p = cartridge(id, name, kSnesPadButtons, 12, "pad.tga", 2);
    // Undoes the default of cartridge(), which uses the id as the key; this holds for all three
    // profiles built here, SNES included.
    p.binds_key = nullptr;
    p.key_slots = key_slots;
    p.save_kind = save_kind;
    // Bits 0..10, Fullscreen to Toggle renderer: the same set a model without a profile gets.
    p.hotkey_mask = 0x7FF;
    p.settings_panels = kPanelsSettingsHotkeys;
    return p;
}

constexpr SystemProfile make_n64() {
    // 18 inputs are 14 buttons and the four stick directions, which the table lists last.
    SystemProfile p = cartridge("n64", "NINTENDO 64", kN64PadButtons, 18, "pad_n64.tga", 4);
    p.key_slots = 2;
    p.dashboard_panels = kPanelsDashboardN64;
    p.brand_image = "";
    p.wordmark_image = "wordmark_n64.tga";
    return with_patterns(p, kPatternsN64, "N64 ROM (.z64 .n64 .v64)");
}

constexpr SystemProfile make_genesis() {
    SystemProfile p = cartridge("genesis", "SEGA GENESIS", kGenesisPadButtons, 12, "pad_genesis.tga", 2);
    p.key_slots = 1;
    // Each mode carries its own input count, while button_count stays at the full 12.
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = 2;
    p.ws_cells_option = 1;
    p.brand_image = "brand_genesis.tga";
    return with_patterns(p, kPatternsGenesis, "Sega Genesis ROM (.bin/.md/.gen/.smd)");
}

constexpr SystemProfile make_gba() {
    SystemProfile p = cartridge("gba", "GAME BOY ADVANCE", kGbaPadButtons, 10, "pad_gba.tga", 1);
    // Bits 0, 2 and 4..9: the set of bits 0..9 without Reset (1) and Pause (dimmed) (3).
    p.hotkey_mask = 0x3F5;
    p.screen_kinds = kScreenKindsGba;
    p.screen_kind_count = count_of(kScreenKindsGba);
    p.settings_panels = kPanelsSettingsGba;
    return with_patterns(p, kPatternsGba, "Game Boy Advance ROM (.gba)");
}

constexpr SystemProfile make_nes() {
    SystemProfile p = cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesPadButtons, 8, "pad_nes.tga", 2);
    p.renderer_labels = kRendererLabelsNes;
    p.renderer_label_count = 1;
    p.brand_image = "brand_nes.tga";
    return with_patterns(p, kPatternsNes, "NES ROM (.nes)");
}

// Game Boy and Game Boy Color share inputs, screen models and file patterns; only the id, name,
// pictures and filter text come from the caller.
constexpr SystemProfile make_gb_like(const char *id, const char *name, const char *pad, const char *filter,
                                     const char *brand) {
    SystemProfile p = cartridge(id, name, kGbPadButtons, 8, pad, 1);
    p.screen_kinds = kScreenKindsGb;
    p.screen_kind_count = count_of(kScreenKindsGb);
    p.brand_image = brand;
    return with_patterns(p, kPatternsGb, filter);
}

constexpr SystemProfile make_nds() {
    SystemProfile p = cartridge("nds", "NINTENDO DS", kNdsPadButtons, 12, "pad_nds.tga", 1);
    // Overrides the battery save that cartridge() assumes.
    p.save_kind = 0;
    p.dashboard_panels = kPanelsDashboardNds;
    p.settings_panels = kPanelsSettingsNds;
    p.brand_image = "brand_nds.tga";
    return with_patterns(p, kPatternsNds, "Nintendo DS ROM (.nds .srl)");
}

}  // namespace

// Each id must equal its row, so a new input belongs at the end and needs a new size here, in the
// header and in the builder's count. The 16 buttons come first, then the eight stick directions.
// The header's extern declarations give these const tables external linkage.
const SystemPadButton kPsxPadButtons[24] = {
    {"Up", 0},
    {"Down", 1},
    {"Left", 2},
    {"Right", 3},
    {"Triangle", 4},
    {"Circle", 5},
    {"Cross", 6},
    {"Square", 7},
    {"L1", 8},
    {"L2", 9},
    {"R1", 10},
    {"R2", 11},
    {"L3", 12},
    {"R3", 13},
    {"Start", 14},
    {"Select", 15},
    {"L-Stick Up", 16},
    {"L-Stick Down", 17},
    {"L-Stick Left", 18},
    {"L-Stick Right", 19},
    {"R-Stick Up", 20},
    {"R-Stick Down", 21},
    {"R-Stick Left", 22},
    {"R-Stick Right", 23},
};
const SystemPadButton kSnesPadButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                             {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                             {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
const SystemPadButton kNdsPadButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                            {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
const SystemPadButton kN64PadButtons[18] = {
    {"A", 0},           {"B", 1},           {"Z", 2},
    {"Start", 3},       {"D-Pad Up", 4},    {"D-Pad Down", 5},
    {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},
    {"R", 9},           {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// X, Y, Z and Mode stand after Start so that the first 8 rows are exactly the 3-button pad; the 8
// in kGenesisPadModes relies on this order.
const SystemPadButton kGenesisPadButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                                {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
const SystemPadButton kGbaPadButtons[10] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                            {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
const SystemPadButton kNesPadButtons[8] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const SystemPadButton kGbPadButtons[8] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const SystemPadMode kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

const SystemProfile kSystemProfilePsx = make_psx();
const SystemProfile kSystemProfileSnes =
    with_patterns(make_snes_like("snes", "SUPER NINTENDO", 1, 1), kPatternsSnes, "SNES ROM (.sfc .smc .fig .swc)");
const SystemProfile kSystemProfileN64 = make_n64();
const SystemProfile kSystemProfileGenesis = make_genesis();
const SystemProfile kSystemProfileGba = make_gba();
const SystemProfile kSystemProfileNes = make_nes();
const SystemProfile kSystemProfileGbc =
    make_gb_like("gbc", "GAME BOY COLOR", "pad_gbc.tga", "Game Boy Color ROM (.gbc/.gb)", "brand_gbc.tga");
const SystemProfile kSystemProfileGb =
    make_gb_like("gb", "GAME BOY", "pad_gb.tga", "Game Boy ROM (.gb/.gbc)", "brand_gb.tga");
const SystemProfile kSystemProfileNds = make_nds();
// This profile and the next have no file patterns, filter text or brand picture: those fields stay
// null and the pattern count 0.
const SystemProfile kSystemProfileSmsgg = make_snes_like("smsgg", "MASTER SYSTEM", 0, 0);
const SystemProfile kSystemProfileVb = make_snes_like("vb", "VIRTUAL BOY", 0, 0);

// Order matters for a comparison that accepts part of a name: "GAME BOY" begins both "GAME BOY
// ADVANCE" and "GAME BOY COLOR", so it stands after them.
const SystemProfile *const kSystemProfiles[11] = {
    &kSystemProfilePsx, &kSystemProfileSnes,  &kSystemProfileN64, &kSystemProfileGenesis,
    &kSystemProfileGba, &kSystemProfileNes,   &kSystemProfileGbc, &kSystemProfileGb,
    &kSystemProfileNds, &kSystemProfileSmsgg, &kSystemProfileVb,
};

const char *const kViewNames[7] = {"Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools", "Credits"};
// The position is the bit number in hotkey_mask: "Rewind" is entry 14, so mask 0x4000 offers it.
// Inserting a name in the middle would shift the meaning of each mask above it.
const char *const kHotkeyNames[16] = {
    "Fullscreen",
    "Reset",
    "Pause",
    "Pause (dimmed)",
    "Fast-forward",
    "Window bigger",
    "Window smaller",
    "Volume up",
    "Volume down",
    "FPS readout",
    "Toggle renderer",
    "Solar level up",
    "Solar level down",
    "Resume live solar",
    "Rewind",
    "Save states menu",
};
const char *const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// Runs parallel to kButtonNames: entry 4 gives key X to "A", entry 11 gives RShift to "Select".
const char *const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
const char *const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};

namespace {

// N is deduced from the table, so the bound follows its size. Both ends are checked: for the 7
// views, -1 and 7 give "?", 6 gives "Credits".
template <int N>
const char *name_at(const char *const (&table)[N], int index) {
    return index >= 0 && index < N ? table[index] : "?";
}

}  // namespace

const char *launcher_view_name(int index) { return name_at(kViewNames, index); }
const char *launcher_hotkey_name(int index) { return name_at(kHotkeyNames, index); }
const char *launcher_button_name(int index) { return name_at(kButtonNames, index); }

// Capped at kLauncherInputs, so a profile with a longer table cannot make callers count past the
// inputs the launcher handles.
int launcher_profile_button_count(const LauncherModel *m) {
    if (!m || !m->profile) return 12;
    return m->profile->button_count < kLauncherInputs ? m->profile->button_count : kLauncherInputs;
}

// A profile's mask is returned as it is, even 0: the NES profile offers no hotkeys, and the
// fallback applies only when there is no profile.
uint32_t launcher_profile_hotkey_mask(const LauncherModel *m) {
    return m && m->profile ? m->profile->hotkey_mask : kHotkeyMaskNoProfile;
}

// Compares the text, not the pointers, and case matters: "psx" matches, "PSX" does not. A null on
// either side gives false.
bool launcher_profile_is(const LauncherModel *m, const char *id) {
    return m && m->profile && m->profile->id && id && std::strcmp(m->profile->id, id) == 0;
}
