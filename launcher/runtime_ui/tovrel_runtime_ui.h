#pragma once
/* The runtime settings overlay: an in-game menu a host opens over the running
 * game. Sections of items (toggle, range, choice, action, text) navigated
 * with seven abstract keys; every value is read and written through the
 * host's callbacks keyed by the item. Plain C interface; no lock: the host
 * makes every call from one thread. Nothing in this program creates it. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    TOVREL_RUNTIME_UI_TOGGLE = 0,
    TOVREL_RUNTIME_UI_RANGE = 1,
    TOVREL_RUNTIME_UI_CHOICE = 2,
    TOVREL_RUNTIME_UI_ACTION = 3,
    TOVREL_RUNTIME_UI_TEXT = 4
};

/* Keys of tovrel_runtime_ui_handle_input. */
enum {
    TOVREL_RUNTIME_UI_KEY_MENU = 0,
    TOVREL_RUNTIME_UI_KEY_BACK = 1,
    TOVREL_RUNTIME_UI_KEY_UP = 2,
    TOVREL_RUNTIME_UI_KEY_DOWN = 3,
    TOVREL_RUNTIME_UI_KEY_LEFT = 4,
    TOVREL_RUNTIME_UI_KEY_RIGHT = 5,
    TOVREL_RUNTIME_UI_KEY_ACCEPT = 6
};

/* Bit 0 of the config's flags: the Dear ImGui renderer's touch layout. */
#define TOVREL_RUNTIME_UI_FLAG_TOUCH 0x1u

typedef struct TovrelRuntimeUiItem {
    const char *key;     /* e.g. "audio.volume" */
    const char *section; /* null or empty: "Settings" */
    const char *label;
    const char *help;
    int32_t kind;
    int32_t min, max, step;
    const char *const *choice_labels;
    size_t choice_count;
    const int32_t *choice_values; /* null: min, min + 1, ... */
} TovrelRuntimeUiItem;

typedef struct TovrelRuntimeUiConfig {
    const char *title;
    const char *subtitle;
    const TovrelRuntimeUiItem *items;
    size_t item_count;
    void *user_data;
    int (*get_value)(void *user, const TovrelRuntimeUiItem *item, int *out);
    int (*set_value)(void *user, const TovrelRuntimeUiItem *item, int value);
    int (*activate)(void *user, const TovrelRuntimeUiItem *item);
    int (*is_enabled)(void *user, const TovrelRuntimeUiItem *item);
    void (*on_changed)(void *user);
    void (*on_open_changed)(void *user, int open);
    int (*get_text)(void *user, const TovrelRuntimeUiItem *item, char *buf, size_t size);
    int (*set_text)(void *user, const TovrelRuntimeUiItem *item, const char *text);
    const char *console;
    const char *select_label;
    const char *back_label;
    uint32_t flags;
} TovrelRuntimeUiConfig;

/* The standard item set's configuration: the config (items ignored), then
 * the feature bits (one item per set bit), the view modes offered (0x2 fixed
 * 16:9, 0x4 adaptive), their labels, the scale maxima (<= 0: 8) and items
 * the host adds after the standard ones. */
typedef struct TovrelRuntimeUiStandardConfig {
    TovrelRuntimeUiConfig base;
    uint64_t features;
    uint32_t view_modes;
    const char *native_label;
    const char *fixed_label;
    const char *adaptive_label;
    int32_t window_scale_max;
    int32_t resolution_scale_max;
    const TovrelRuntimeUiItem *extra_items;
    size_t extra_item_count;
} TovrelRuntimeUiStandardConfig;

typedef struct TovrelRuntimeUi {
    TovrelRuntimeUiConfig config;
    const char **sections;
    size_t section_count;
    size_t section;
    size_t item;
    int open;
    int in_section;
    int toast_frames;
    char toast[48];
    TovrelRuntimeUiItem *owned_items;
    const char **owned_choice_labels;
    int32_t *owned_choice_values;
    int text_active;
    char edit_text[128];
} TovrelRuntimeUi;

/* Frames a confirmation stays on screen. */
#define TOVREL_RUNTIME_UI_TOAST_FRAMES 90

TovrelRuntimeUi *tovrel_runtime_ui_create(const TovrelRuntimeUiConfig *config);
TovrelRuntimeUi *tovrel_runtime_ui_create_standard(const TovrelRuntimeUiStandardConfig *config);
void tovrel_runtime_ui_destroy(TovrelRuntimeUi *ui);
int tovrel_runtime_ui_is_open(const TovrelRuntimeUi *ui);
void tovrel_runtime_ui_open(TovrelRuntimeUi *ui);
void tovrel_runtime_ui_close(TovrelRuntimeUi *ui);
size_t tovrel_runtime_ui_section_item_count(const TovrelRuntimeUi *ui, size_t section);
const TovrelRuntimeUiItem *tovrel_runtime_ui_section_item(const TovrelRuntimeUi *ui, size_t section, size_t n);
int tovrel_runtime_ui_item_enabled(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item);
int tovrel_runtime_ui_current_value(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, int *out);
void tovrel_runtime_ui_current_text(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, char *buf, size_t size);
int tovrel_runtime_ui_commit_text(TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, const char *text);
int tovrel_runtime_ui_wants_text_input(const TovrelRuntimeUi *ui);
void tovrel_runtime_ui_enter_section(TovrelRuntimeUi *ui, size_t section);
void tovrel_runtime_ui_leave_section(TovrelRuntimeUi *ui);
void tovrel_runtime_ui_adjust_current(TovrelRuntimeUi *ui, int direction, int accept, int repeat);
int tovrel_runtime_ui_handle_input(TovrelRuntimeUi *ui, int key, int pressed, int repeat);
/* The label a choice shows for `value` (its position in the value list, or
 * value - min without one); null when it has none. Both renderers use it. */
const char *tovrel_runtime_ui_choice_label(const TovrelRuntimeUiItem *item, int value);

#ifdef __cplusplus
}
#endif
