#pragma once
// The Settings page: two columns of the profile's settings panels, the
// Display panel's rows as the game's capabilities and settings show them,
// and the Audio and System panels. What each page drew last is kept so tests
// can check the layout and the rows after drawing real frames.
#include <cstdint>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// The Display panel's rows, in the full layout's order.
enum DisplayRow {
    kDispWindowSize,
    kDispWindowScale,
    kDispIntegerScale,
    kDispRenderer,
    kDispSupersampling,
    kDispFullscreen,
    kDispScreenLayout,
    kDispScalingFilter,
    kDispTextureFilter,
    kDispLinearFilter,
    kDispAntialiasing,
    kDispFmvFilter,
    kDispAffine,
    kDispShader,
    kDispPerspective,
    kDispScreenModel,
    kDispFrameInterp,
    kDispPresentTarget,
    kDispVsync,
    kDispSkipFmv,
    kDispRewind,
    kDispRewindBuffer,
    kDispRewindInterval,
    kDispHdTextures,
    kDispRowCount
};
enum DisplayRowState : int8_t { kRowHidden = 0, kRowShown = 1, kRowDisabled = 2 };

// Whether a row is drawn, and whether it can be used, for this model.
DisplayRowState display_row_state(const LauncherModel *m, int row);
// Any display capability offered (the panel then sizes to its content).
bool display_panel_has_content(const LauncherModel *m);
// High-quality SPU offered, or a language or an audio device given.
bool audio_panel_has_content(const LauncherModel *m);
// The short layout for profiles that offer none of the full layout's rows.
bool display_compact(const LauncherModel *m);
// "Nearest" while antialiasing is offered and off (the button is disabled
// then), else the FMV filter's own label.
const char *display_fmv_text(const LauncherModel *m);

// What the last drawn Display panel showed: a state per DisplayRow.
const DisplayRowState *display_rows_drawn();

// Where the last drawn Settings page put each panel (screen pixels).
struct SettingsPlacement {
    std::string id;
    float x, y, width;
};
const std::vector<SettingsPlacement> &settings_placements_drawn();

void draw_display_controls(LauncherModel *m, const LauncherTheme &th);
void draw_audio_controls(LauncherModel *m, const LauncherTheme &th);
void draw_system_controls(LauncherModel *m, const LauncherTheme &th);

// A settings panel's bordered child `id`: as tall as its content when
// `content`, else the space it is given without scrolling; `body` inside.
void draw_settings_panel_child(const char *id, bool content, LauncherModel *m, const LauncherTheme &th,
                               void (*body)(LauncherModel *, const LauncherTheme &));

// The hotkeys the panel lists: the profile's mask, plus the solar sensor's
// three when the game has one.
uint32_t hotkeys_shown_mask(const LauncherModel *m);
// The hotkey table's columns for an available width: one per 280 pixels, 1..3.
int hotkeys_columns(float width);
