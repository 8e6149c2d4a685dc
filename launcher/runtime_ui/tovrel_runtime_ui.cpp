// The runtime settings overlay's model: sections built once from the items,
// the key state machine, and the value changes made through the host's
// callbacks.
#include "launcher/runtime_ui/tovrel_runtime_ui.h"

#include <cstdlib>
#include <cstring>

namespace {

// Sections are matched by text, so items without a section share one with items that name
// "Settings" themselves.
const char kDefaultSection[] = "Settings";

// Building, counting and looking up sections all go through this, which keeps them agreed on where
// an item belongs.
const char *section_of(const TovrelRuntimeUiItem &item) {
    return item.section && item.section[0] ? item.section : kDefaultSection;
}

// Text is cut to 47 characters, and the terminator is written by hand because strncpy adds none
// when the text fills the space. A new toast replaces the old one and restarts its count.
void toast(TovrelRuntimeUi *ui, const char *text) {
    std::strncpy(ui->toast, text, sizeof ui->toast - 1);
    ui->toast[sizeof ui->toast - 1] = 0;
    ui->toast_frames = TOVREL_RUNTIME_UI_TOAST_FRAMES;
}

void tell_open(TovrelRuntimeUi *ui, int open) {
    if (ui->config.on_open_changed) ui->config.on_open_changed(ui->config.user_data, open);
}

// State changes before the host is told, so a callback that asks already sees the overlay closed.
// The selected section is kept for the next opening, and an overlay already closed sends no second
// notice.
void close_overlay(TovrelRuntimeUi *ui) {
    ui->text_active = 0;
    if (!ui->open) return;
    ui->open = 0;
    ui->in_section = 0;
    tell_open(ui, 0);
}

// One step through `count` entries, wrapping at both ends.
size_t wrap_step(size_t index, size_t count, int direction) {
    // An index beyond the end, such as one left over from a longer list, also lands back inside.
    if (count == 0) return 0;
    if (direction < 0) return index == 0 || index >= count ? count - 1 : index - 1;
    return index + 1 >= count ? 0 : index + 1;
}

// The remainder of a by c (c > 0) in 0..c-1 whatever a's sign.
int64_t floor_mod(int64_t a, int64_t c) {
    // The C++ remainder takes the sign of a: -1 % 4 is -1, which becomes 3.
    const int64_t r = a % c;
    return r < 0 ? r + c : r;
}

// Works out the value one step away without writing it. `changed` turns false when the result must
// be ignored: a repeated toggle or a choice without entries.
int next_value(const TovrelRuntimeUiItem &item, int v, int direction, int repeat, bool *changed) {
    *changed = true;
    if (item.kind == TOVREL_RUNTIME_UI_TOGGLE) {
        // A held key would otherwise flip the toggle on every repeat.
        if (repeat) *changed = false;
        return v == 0 ? 1 : 0;
    }
    if (item.kind == TOVREL_RUNTIME_UI_CHOICE) {
        // Without a count, the entries are min..max, so 2..5 gives 4. The sum is done in 64 bits
        // because a wide range would overflow an int.
        const int64_t c = item.choice_count ? int64_t(item.choice_count) : int64_t(item.max) - item.min + 1;
        if (c <= 0) {
            *changed = false;
            return v;
        }
        const int step = direction < 0 ? -1 : 1;
        if (item.choice_values) {
            // A host value missing from the list counts as the first entry, so a step right goes
            // to the second and a step left to the last.
            int64_t index = 0;
            for (int64_t i = 0; i < c; i++)
                if (item.choice_values[i] == v) {
                    index = i;
                    break;
                }
            return item.choice_values[floor_mod(index + step, c)];
        }
        // The remainder is taken in 0..c-1 so a host value far below min still lands in the range.
        return int(item.min + floor_mod(int64_t(v) - item.min + c + step, c));
    }
    int64_t step = item.step > 0 ? item.step : 1;
    if (direction < 0) step = -step;
    // 64 bits let a value near the int limits clamp instead of overflowing. In 0..100 with step
    // 30, 90 goes up to 100, and a step down from there gives 70.
    int64_t n = int64_t(v) + step;
    if (n < item.min) n = item.min;
    if (n > item.max) n = item.max;
    return int(n);
}

}  // namespace

extern "C" {

// The config is copied shallowly: the items and their strings stay the host's and must outlive the
// overlay, since section names point into them. Zeroed memory starts it closed, on the first
// section, with no owned arrays.
TovrelRuntimeUi *tovrel_runtime_ui_create(const TovrelRuntimeUiConfig *config) {
    if (!config || !config->items || config->item_count == 0) return nullptr;
    auto *ui = static_cast<TovrelRuntimeUi *>(std::calloc(1, sizeof(TovrelRuntimeUi)));
    if (!ui) return nullptr;
    ui->config = *config;
    // One slot per item covers the worst case, where no two items share a section.
    ui->sections = static_cast<const char **>(std::calloc(config->item_count, sizeof(const char *)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < config->item_count; i++) {
        const char *name = section_of(config->items[i]);
        bool known = false;
        // Sections keep the order of first appearance, and their items need not be adjacent: items
        // in A, B, A give the sections A and B.
        for (size_t s = 0; s < ui->section_count && !known; s++) known = std::strcmp(ui->sections[s], name) == 0;
        if (!known) ui->sections[ui->section_count++] = name;
    }
    return ui;
}

// An open overlay reports its closing while its data is still intact. The owned arrays may be
// null, which free accepts.
void tovrel_runtime_ui_destroy(TovrelRuntimeUi *ui) {
    if (!ui) return;
    if (ui->open) tell_open(ui, 0);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_choice_labels);
    std::free(ui->owned_choice_values);
    std::free(ui);
}

int tovrel_runtime_ui_is_open(const TovrelRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

// On an overlay already open this returns to the section list without notifying the host again.
void tovrel_runtime_ui_open(TovrelRuntimeUi *ui) {
    if (!ui) return;
    ui->item = 0;
    ui->in_section = 0;
    if (ui->open) return;
    ui->open = 1;
    tell_open(ui, 1);
}

void tovrel_runtime_ui_close(TovrelRuntimeUi *ui) {
    if (ui) close_overlay(ui);
}

size_t tovrel_runtime_ui_section_item_count(const TovrelRuntimeUi *ui, size_t section) {
    if (!ui || section >= ui->section_count) return 0;
    size_t n = 0;
    for (size_t i = 0; i < ui->config.item_count; i++)
        n += std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) == 0;
    return n;
}

// `n` counts down over matching items only. For items in A, B, A, asking for section A with n = 1
// passes the first, skips B and returns the third. The pointer leads into the config's item array.
const TovrelRuntimeUiItem *tovrel_runtime_ui_section_item(const TovrelRuntimeUi *ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->config.item_count; i++) {
        if (std::strcmp(section_of(ui->config.items[i]), ui->sections[section]) != 0) continue;
        if (n-- == 0) return &ui->config.items[i];
    }
    return nullptr;
}

// Without a callback every item is enabled.
int tovrel_runtime_ui_item_enabled(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item) {
    return !ui->config.is_enabled || ui->config.is_enabled(ui->config.user_data, item) ? 1 : 0;
}

int tovrel_runtime_ui_current_value(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, int *out) {
    if (!out || !ui->config.get_value) return 0;
    return ui->config.get_value(ui->config.user_data, item, out) ? 1 : 0;
}

// The buffer is emptied first so each early return leaves a valid empty string. Partial text from
// a failed callback is dropped, and the last byte is forced to zero in case the host filled the
// buffer.
void tovrel_runtime_ui_current_text(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, char *buf,
                                    size_t size) {
    if (!buf || size == 0) return;
    buf[0] = 0;
    if (!ui || !item || !ui->config.get_text) return;
    if (!ui->config.get_text(ui->config.user_data, item, buf, size)) buf[0] = 0;
    buf[size - 1] = 0;
}

// A refusal by the host returns 0 with no toast and no change notice. Text editing stays active
// either way, so ending it is up to the caller.
int tovrel_runtime_ui_commit_text(TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, const char *text) {
    if (!ui || !item || !text || !ui->config.set_text || !ui->config.set_text(ui->config.user_data, item, text))
        return 0;
    toast(ui, "Saved");
    if (ui->config.on_changed) ui->config.on_changed(ui->config.user_data);
    return 1;
}

int tovrel_runtime_ui_wants_text_input(const TovrelRuntimeUi *ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

void tovrel_runtime_ui_enter_section(TovrelRuntimeUi *ui, size_t section) {
    if (!ui || section >= ui->section_count) return;
    ui->section = section;
    ui->item = 0;
    ui->in_section = 1;
}

void tovrel_runtime_ui_leave_section(TovrelRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->item = 0;
}

// Shared by left, right and accept. An item index past the section's end finds no item and does
// nothing. `ui` must not be null when the section has items to adjust.
void tovrel_runtime_ui_adjust_current(TovrelRuntimeUi *ui, int direction, int accept, int repeat) {
    const TovrelRuntimeUiItem *item = tovrel_runtime_ui_section_item(ui, ui->section, ui->item);
    if (!item || !tovrel_runtime_ui_item_enabled(ui, item)) return;
    const TovrelRuntimeUiConfig &c = ui->config;
    if (item->kind == TOVREL_RUNTIME_UI_ACTION) {
        // Only a fresh accept runs an action; left, right and a held key never do.
        if (accept && !repeat && c.activate && c.activate(c.user_data, item)) toast(ui, "Done");
        return;
    }
    if (item->kind == TOVREL_RUNTIME_UI_TEXT) {
        if (!accept || repeat) return;
        // Editing works on a copy, started from the host's current text, or empty when that can't
        // be read. The item itself changes only through tovrel_runtime_ui_commit_text.
        ui->edit_text[0] = 0;
        if (c.get_text && !c.get_text(c.user_data, item, ui->edit_text, sizeof ui->edit_text)) ui->edit_text[0] = 0;
        ui->edit_text[sizeof ui->edit_text - 1] = 0;
        ui->text_active = 1;
        return;
    }
    if (!c.get_value || !c.set_value) return;
    int v = 0;
    // The value is read from the host on each step, so a change made elsewhere is never
    // overwritten from a stale copy.
    if (!c.get_value(c.user_data, item, &v)) return;
    bool changed = false;
    const int n = next_value(*item, v, direction, repeat, &changed);
    // A range already at its limit comes back unchanged, so it causes no write, toast or notice.
    if (!changed || n == v) return;
    if (!c.set_value(c.user_data, item, n)) return;
    toast(ui, "Saved");
    if (c.on_changed) c.on_changed(c.user_data);
}

// Returns 1 when the key is consumed. An open overlay swallows everything, releases and unknown
// keys included, so the host can keep them from the game; a closed one takes only a fresh menu
// press.
int tovrel_runtime_ui_handle_input(TovrelRuntimeUi *ui, int key, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        // Ignoring repeats keeps the press that closed the overlay from reopening it while held.
        if (key != TOVREL_RUNTIME_UI_KEY_MENU || !pressed || repeat) return 0;
        ui->open = 1;
        ui->item = 0;
        ui->in_section = 0;
        tell_open(ui, 1);
        return 1;
    }
    if (!pressed || key < 0 || key > TOVREL_RUNTIME_UI_KEY_ACCEPT) return 1;
    const size_t items = tovrel_runtime_ui_section_item_count(ui, ui->section);
    switch (key) {
        case TOVREL_RUNTIME_UI_KEY_MENU:
            if (!repeat) close_overlay(ui);
            break;
        case TOVREL_RUNTIME_UI_KEY_BACK:
            // A held key would otherwise leave the section and then close the whole overlay.
            if (repeat) break;
            if (ui->in_section) {
                ui->in_section = 0;
                ui->item = 0;
            } else {
                close_overlay(ui);
            }
            break;
        case TOVREL_RUNTIME_UI_KEY_UP:
        case TOVREL_RUNTIME_UI_KEY_DOWN: {
            const int direction = key == TOVREL_RUNTIME_UI_KEY_UP ? -1 : 1;
            if (ui->in_section)
                ui->item = wrap_step(ui->item, items, direction);
            else
                ui->section = wrap_step(ui->section, ui->section_count, direction);
            break;
        }
        case TOVREL_RUNTIME_UI_KEY_LEFT:
        case TOVREL_RUNTIME_UI_KEY_RIGHT:
            if (ui->in_section)
                tovrel_runtime_ui_adjust_current(ui, key == TOVREL_RUNTIME_UI_KEY_LEFT ? -1 : 1, 0, repeat);
            break;
        case TOVREL_RUNTIME_UI_KEY_ACCEPT:
            // Accept steps forward like right does, so it flips toggles and advances choices, and
            // it also starts actions and text editing.
            if (ui->in_section)
                tovrel_runtime_ui_adjust_current(ui, 1, 1, repeat);
            else if (!repeat)
                tovrel_runtime_ui_enter_section(ui, ui->section);
            break;
        default: break;
    }
    return 1;
}

// With min 2 and no value list, 4 shows the label at position 2, while 1 gives -1 and so null.
// Positions are checked against choice_count, so an item that leaves it 0 has no labels.
const char *tovrel_runtime_ui_choice_label(const TovrelRuntimeUiItem *item, int value) {
    if (!item || !item->choice_labels) return nullptr;
    int64_t pos = -1;
    if (item->choice_values) {
        for (size_t i = 0; i < item->choice_count && pos < 0; i++)
            if (item->choice_values[i] == value) pos = int64_t(i);
    } else {
        pos = int64_t(value) - item->min;
    }
    return pos >= 0 && size_t(pos) < item->choice_count ? item->choice_labels[pos] : nullptr;
}

}  // extern "C"
