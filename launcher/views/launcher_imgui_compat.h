#pragma once
// What the launcher's views need of Dear ImGui beyond Debian's 1.86, in one
// place: children sized to their content, text links, delayed tooltips,
// overlap flags and colour names of later versions, GL textures as ImTextureID
// and gamepad navigation fed from the launcher's own polled pads (1.86's SDL
// backend only opens the first pad). Every view uses these. Window thread only.
#include <imgui.h>

#include <cstdint>
#include <initializer_list>

struct LauncherGamepadState;

// The Dear ImGui version the layer is written for.
constexpr const char *kLgImguiVersion = "1.86";
// True when the linked library is that version (and its data layout matches).
bool lg_imgui_version_ok();

// The names of later versions.
constexpr ImGuiCol kLgColNavCursor = ImGuiCol_NavHighlight;
constexpr ImGuiSelectableFlags kLgSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
constexpr ImGuiTreeNodeFlags kLgTreeNodeAllowOverlap = ImGuiTreeNodeFlags_AllowItemOverlap;

inline ImTextureID lg_texture(uint32_t gl_name) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(gl_name));
}

// A child window as tall as its content: it takes last frame's content
// height (the first frame one line), so it settles after one frame.
bool lg_begin_child_auto(const char *id, float width, bool border, ImGuiWindowFlags flags = 0);
void lg_end_child_auto();

// A button width at least `width` that holds `label` (to "##") with the
// style's frame padding on both sides.
float lg_button_width(const char *label, float width);
// At least `width`, and wide enough for each of `labels`.
float lg_button_width(std::initializer_list<const char *> labels, float width);

// The scroll position the next window starts this frame with (1.86 has no
// SetNextWindowScroll).
void lg_set_next_window_scroll(const ImVec2 &scroll);

// Gives the keyboard focus to item `id` of the current window, shown, while
// nothing has it yet: the window's default item from its first frame on.
void lg_focus_default_item(ImGuiID id);

// Enter (and the keypad's) presses the focused item as Space does, as later
// Dear ImGui versions have it; not while a text field takes the keys. Call
// after lg_feed_pad_navigation and before ImGui::NewFrame.
void lg_feed_enter_activates();

// The colour text links are drawn in (the theme's `link`).
void lg_set_link_color(const ImVec4 &color);
// Opens a URL: the default starts "xdg-open" with the URL as its one
// argument when it is on PATH; null restores it.
using LgUrlOpener = void (*)(const char *url);
void lg_set_url_opener(LgUrlOpener opener);
// Opens a local folder or file through the same opener (1.86 has no
// platform open-in-shell function); without a desktop nothing opens.
void lg_open_in_shell(const char *path);
// A web address, the only kind a text link opens: "http://" or "https://"
// (in any case) with something after it.
bool lg_is_web_url(const char *url);
// Draws `label` as a link; a click opens `url` (the label when null) when it
// is a web address. True when clicked.
bool lg_text_link(const char *label, const char *url = nullptr);

// A tooltip shown once the last item has been hovered for `delay` seconds
// (also while it is disabled when `when_disabled`), wrapped at `wrap` pixels
// when that is above 0.
void lg_tooltip_delayed(const char *text, bool when_disabled = false, float delay = 0.5f, float wrap = 0.0f);

// Hands an SDL event to Dear ImGui's SDL backend. 1.86 reads the keys once
// per frame, so a key released in the frame it was pressed in (a quick tap,
// or a scripted key) would be lost: such a release is kept for the next frame.
void lg_forward_event(const union SDL_Event &e);
// Call once per frame before the events: hands over the kept releases.
void lg_forward_deferred_events();
// Call after the SDL backend's NewFrame: 1.86 reads the mouse position only
// while the window has the input focus, so a window without it (offscreen,
// or a scripted click) takes the position of the last mouse event instead.
void lg_apply_mouse_position();

// Feeds Dear ImGui's gamepad navigation from the polled pads (any pad may
// navigate); call after the backend's NewFrame and before ImGui::NewFrame.
// `enabled` false clears the pad inputs.
void lg_feed_pad_navigation(const LauncherGamepadState *pads, int count, bool enabled);
