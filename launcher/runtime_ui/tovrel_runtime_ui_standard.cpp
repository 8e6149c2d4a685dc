// The standard item set of the runtime settings overlay: one item per
// feature bit in a fixed row order, the view modes the host offers, then the
// host's extra items. The arrays belong to the overlay object.
#include <cstdlib>
#include <cstring>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"

namespace {

// Builds an overlay from a feature mask: bits that match a row of a constant table each become one
// item, in table order, followed by the host's extra items. The creator counts the matches,
// allocates the arrays, fills them and hands them to tovrel_runtime_ui_create. Until that succeeds
// the arrays are freed here on failure; afterwards the overlay object holds them.
const char *const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char *const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Says where a row's upper limit comes from: its own max field, or one of the two scale limits in
// the host's config.
enum Max { kFixed, kWindowScale, kResolutionScale };

// One table entry, copied field by field into an item when its bit is set. The strings and choice
// tables are static, so items can point at them without owning them.
struct StandardRow {
    uint64_t bit;
    const char *key, *section, *label;
    int32_t kind, min, max, step;
    Max max_from;
    const char *const *choices;
    size_t choice_count;
    const char *help;
};

constexpr int32_t T = TOVREL_RUNTIME_UI_TOGGLE, R = TOVREL_RUNTIME_UI_RANGE, C = TOVREL_RUNTIME_UI_CHOICE,
                  A = TOVREL_RUNTIME_UI_ACTION;
// Named because the creator must recognise this row and give it the choice list built at run time.
constexpr uint64_t kViewModeBit = 0x4;

// In row order (not bit order); the view mode's choices are built per object.
const StandardRow kStandardRows[] = {
    {0x1, "display.fullscreen", "Display", "Fullscreen", C, 0, 2, 1, kFixed, kFullscreenChoices, 3,
     "Choose windowed or fullscreen output."},
    {0x2, "display.window_scale", "Display", "Window scale", R, 1, 0, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps."},
    {kViewModeBit, "display.view_mode", "Display", "View mode", C, 0, 2, 1, kFixed, nullptr, 0,
     "Native, fixed widescreen, or live window aspect."},
    {0x8, "display.widescreen_hud", "Display", "Edge HUD", T, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges."},
    {0x10, "graphics.integer_scale", "Graphics", "Integer scaling", T, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples."},
    {0x20, "graphics.linear_filter", "Graphics", "Linear filter", T, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image."},
    {0x40, "graphics.texture_filter", "Graphics", "Texture filtering", C, 0, 1, 1, kFixed, kTextureFilterChoices, 2,
     "Choose nearest or linear sampling."},
    {0x10000, "graphics.fmv_filter", "Graphics", "FMV filtering", C, 0, 3, 1, kFixed, kFmvFilterChoices, 4,
     "Choose how full-motion video is scaled up."},
    {0x80, "graphics.resolution_scale", "Graphics", "Resolution scale", R, 1, 0, 1, kResolutionScale, nullptr, 0,
     "Set the internal rendering resolution."},
    {0x100, "graphics.color_correction", "Graphics", "Color correction", T, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction."},
    {0x200, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", T, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response."},
    {0x400, "audio.enabled", "Audio", "Audio", T, 0, 1, 1, kFixed, nullptr, 0, "Enable or mute game audio output."},
    {0x800, "audio.volume", "Audio", "Volume", R, 0, 100, 5, kFixed, nullptr, 0, "Set the in-game mixer volume."},
    {0x1000, "system.resume", "System", "Resume game", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game."},
    {0x2000, "system.save_state", "System", "Save state", A, 0, 0, 0, kFixed, nullptr, 0, "Save the current state."},
    {0x4000, "system.load_state", "System", "Load state", A, 0, 0, 0, kFixed, nullptr, 0,
     "Load the current state slot."},
    {0x8000, "system.reset", "System", "Reset game", A, 0, 0, 0, kFixed, nullptr, 0, "Reset the emulated machine."},
};

// Reads an unset (zero) or negative scale limit as 8, so a scale row starting at 1 has a usable
// range.
int32_t or_eight(int32_t v) { return v > 0 ? v : 8; }

}  // namespace

// Returns null for a null config, for a result with no items, and when allocation or creation
// fails. Feature bits without a table row are ignored.
extern "C" TovrelRuntimeUi *tovrel_runtime_ui_create_standard(const TovrelRuntimeUiStandardConfig *config) {
    if (!config) return nullptr;
    size_t count = 0;
    // This test must stay the same as the one in the fill loop, since it sizes the array that loop
    // writes. Features 0x81 and one extra item give 2 + 1 = 3 slots.
    for (const StandardRow &r : kStandardRows) count += (config->features & r.bit) != 0;
    // A count without an array is treated as no extras, so the copy below does not read from null.
    const size_t extra = config->extra_items ? config->extra_item_count : 0;
    if (count + extra == 0) return nullptr;
    // calloc zeroes the items, so fields the fill loop does not set, such as choice_values on
    // ordinary rows, start out empty.
    auto *items = static_cast<TovrelRuntimeUiItem *>(std::calloc(count + extra, sizeof(TovrelRuntimeUiItem)));
    // Three slots cover the most that can be offered: native, fixed and adaptive.
    auto *labels = static_cast<const char **>(std::calloc(3, sizeof(const char *)));
    auto *values = static_cast<int32_t *>(std::calloc(3, sizeof(int32_t)));
    if (!items || !labels || !values) {
        // free accepts null, so one path serves whichever allocation failed.
        std::free(items);
        std::free(labels);
        std::free(values);
        return nullptr;
    }
    size_t modes = 0;
    // Native is listed whatever view_modes says, so the list has at least one entry.
    labels[modes] = config->native_label ? config->native_label : "Native";
    values[modes++] = 0;
    if (config->view_modes & 0x2) {
        labels[modes] = config->fixed_label ? config->fixed_label : "16:9 fixed";
        values[modes++] = 1;
    }
    // Labels are packed without gaps, so values must carry the real mode number. With just 0x4
    // set, the lists are Native, Adaptive and 0, 2, and position 1 means mode 2.
    if (config->view_modes & 0x4) {
        labels[modes] = config->adaptive_label ? config->adaptive_label : "Adaptive";
        values[modes++] = 2;
    }
    size_t n = 0;
    for (const StandardRow &r : kStandardRows) {
        if (!(config->features & r.bit)) continue;
        TovrelRuntimeUiItem &it = items[n++];
        it.key = r.key;
        it.section = r.section;
        it.label = r.label;
        it.help = r.help;
        it.kind = r.kind;
        it.min = r.min;
        // The two scale rows have a table max of 0, which is passed over in favour of the config's
        // limit.
        it.max = r.max_from == kWindowScale       ? or_eight(config->window_scale_max)
                 : r.max_from == kResolutionScale ? or_eight(config->resolution_scale_max)
                                                  : r.max;
        it.step = r.step;
        it.choice_labels = r.choices;
        it.choice_count = r.choice_count;
        if (r.bit == kViewModeBit) {
            it.choice_labels = labels;
            it.choice_count = modes;
            it.choice_values = values;
        }
    }
    // Copies the structs but not what they point to: the extra items' strings and tables must stay
    // alive as long as the overlay uses them.
    if (extra) std::memcpy(items + n, config->extra_items, extra * sizeof(TovrelRuntimeUiItem));
    TovrelRuntimeUiConfig base = config->base;
    // Any item list in the caller's base config is replaced; the other base settings pass through.
    base.items = items;
    base.item_count = count + extra;
    TovrelRuntimeUi *ui = tovrel_runtime_ui_create(&base);
    if (!ui) {
        std::free(items);
        std::free(labels);
        std::free(values);
        return nullptr;
    }
    // From here the overlay holds the three arrays, so this function must not free them.
    ui->owned_items = items;
    ui->owned_choice_labels = labels;
    ui->owned_choice_values = values;
    return ui;
}
