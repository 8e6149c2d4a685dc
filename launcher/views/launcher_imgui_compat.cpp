/*
 * Supplies the launcher's views with widgets and input handling on top of Dear ImGui. What has to
 * last between frames sits in ImGui's own storage (the measured child heights) or in variables
 * here (the link opener, one tooltip timer, kept key releases, the last mouse position). In a
 * frame, kept releases go in before new events; the mouse position and pad inputs are filled in
 * after the backend's NewFrame. Enter comes after the pads, because the pad feed first zeroes the
 * navigation inputs. None of the shared state is locked.
 */
#include "launcher/views/launcher_imgui_compat.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/model/launcher_gamepads.h"
#include "platform/env/psx_env.h"

extern char **environ;

namespace {

// An open auto-sized child: where its height is stored and under which key. The entries form a
// stack, so such children may nest.
struct AutoChild {
    ImGuiStorage *parent;
    ImGuiID key;
};
std::vector<AutoChild> s_children;

ImVec4 s_link_color = {0.18f, 0.49f, 1.0f, 1.0f};

bool on_path(const char *program) {
    const char *path = psx_env_host("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    // Empty entries are skipped: in "/usr/bin::/bin" the second one has colon equal to start. The
    // last entry has no colon, so its end is the string's size, and the next start lies past it
    // and ends the loop.
    while (start <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', start), dirs.size());
        const std::string full = dirs.substr(start, colon - start) + "/" + program;
        if (colon > start && access(full.c_str(), X_OK) == 0) return true;
        start = colon + 1;
    }
    return false;
}

void open_with_xdg(const char *url) {
    if (!url || !url[0] || !on_path("xdg-open")) return;
    // The URL is passed as an argument of its own with no shell between, so characters such as "&"
    // need no quoting.
    char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(url), nullptr};
    pid_t pid;
    // The wait has its own thread because waiting here would hold up the window until the program
    // ends.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) == 0)
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped whenever it ends
}

LgUrlOpener s_opener = open_with_xdg;

std::vector<SDL_Event> s_deferred;  // releases for the next frame
// Scancodes that went down since lg_forward_deferred_events last ran; a release of one of them is
// held back.
std::vector<SDL_Scancode> s_pressed_this_frame;
bool s_have_mouse = false;
ImVec2 s_mouse;

ImGuiID s_tip_item = 0;
double s_tip_since = 0;

}  // namespace

bool lg_imgui_version_ok() {
    // The first test compares the library's version text; the second compares the structure sizes
    // these sources were compiled with against the library's own.
    return std::strcmp(ImGui::GetVersion(), kLgImguiVersion) == 0 &&
           ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                                 sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx));
}

bool lg_begin_child_auto(const char *id, float width, bool border, ImGuiWindowFlags flags) {
    // Taken before BeginChild, after which the current storage and ID stack are the child's.
    ImGuiStorage *parent = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    float height = parent->GetFloat(key, 0.0f);
    if (height <= 0.0f) height = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2;
    // Pushed whatever the result will be, so lg_end_child_auto must be called even when this
    // function returns false.
    s_children.push_back({parent, key});
    ImGui::BeginChild(id, ImVec2(width, height), border,
                      flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Dear ImGui skips the items of a child scrolled out of sight, so its
    // content would never be measured (one that starts out of sight would
    // keep its first-frame height, and the column around it with it). The
    // child stays hidden but is laid out: its items are clipped, its height
    // is measured.
    ImGuiWindow *child = ImGui::GetCurrentWindow();
    if (child->SkipItems && child->Hidden && child->Active && !child->Collapsed) child->SkipItems = false;
    return !child->SkipItems;
}

void lg_end_child_auto() {
    if (s_children.empty()) return;
    const AutoChild c = s_children.back();
    s_children.pop_back();
    // With the cursor at y 100, an item spacing of 4 and a padding of 8, the stored height is 104.
    const ImGuiStyle &st = ImGui::GetStyle();
    // The content ends where the next item would start, less one item spacing.
    const float content = ImGui::GetCursorPosY() - st.ItemSpacing.y + st.WindowPadding.y;
    // A child scrolled out of sight lays nothing out: its cursor says nothing
    // of its content, and it keeps the height it had (else it would shrink to
    // one line and pull the panels under it out of their place).
    const bool laid_out = !ImGui::GetCurrentWindow()->SkipItems;
    // The cursor and SkipItems are read before this call, as they belong to the child only while
    // it is the current window.
    ImGui::EndChild();
    if (laid_out) c.parent->SetFloat(c.key, content);
}

float lg_button_width(const char *label, float width) {
    // Text 80 wide with a padding of 8 needs 96, which beats a requested width of 60.
    const float text = ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
    return std::max(width, text);
}

float lg_button_width(std::initializer_list<const char *> labels, float width) {
    for (const char *label : labels) width = lg_button_width(label, width);
    return width;
}

void lg_set_next_window_scroll(const ImVec2 &scroll) {
    ImGuiContext &g = *GImGui;
    // Without the flag the next Begin would ignore the value.
    g.NextWindowData.Flags |= ImGuiNextWindowDataFlags_HasScroll;
    g.NextWindowData.ScrollVal = scroll;
}

void lg_focus_default_item(ImGuiID id) {
    ImGuiContext &g = *GImGui;
    // A nonzero NavId means some item already has the focus, and the user's place is kept.
    if (!id || g.NavId) return;
    ImGui::FocusWindow(g.CurrentWindow);
    ImGui::SetFocusID(id, g.CurrentWindow);
    g.NavDisableHighlight = false;  // the focus is shown, and Space or Enter presses it
}

void lg_feed_enter_activates() {
    ImGuiIO &io = ImGui::GetIO();
    if (!(io.ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard) || io.WantTextInput) return;
    for (ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter}) {
        // KeyMap gives the backend's index for a key, negative when it is unmapped, hence the
        // range test. The input is only ever raised here, so a press fed from a pad survives.
        const int index = io.KeyMap[key];
        if (index >= 0 && index < int(IM_ARRAYSIZE(io.KeysDown)) && io.KeysDown[index])
            io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    }
}

void lg_set_link_color(const ImVec4 &color) { s_link_color = color; }
void lg_set_url_opener(LgUrlOpener opener) { s_opener = opener ? opener : open_with_xdg; }

void lg_open_in_shell(const char *path) {
    // The path goes to the opener as it is, without the web address test that lg_text_link
    // applies.
    if (path && path[0] && s_opener) s_opener(path);
}

bool lg_is_web_url(const char *url) {
    for (const char *scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        if (url && strncasecmp(url, scheme, n) == 0 && url[n]) return true;
    }
    return false;
}

bool lg_text_link(const char *label, const char *url) {
    ImGui::PushStyleColor(ImGuiCol_Text, s_link_color);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    // Asks about the last item, so it must directly follow the text.
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(s_link_color));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const char *target = url ? url : label;
    if (clicked && s_opener && lg_is_web_url(target)) s_opener(target);
    // True even if the target was no web address and nothing was opened, so a caller can act on
    // the click itself.
    return clicked;
}

void lg_tooltip_delayed(const char *text, bool when_disabled, float delay, float wrap) {
    const ImGuiHoveredFlags flags = when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0;
    // Plain text items have no ID, so the tooltip's own text stands in as the key for the timer.
    const ImGuiID item = ImGui::GetItemID() ? ImGui::GetItemID() : ImGui::GetID(text);
    if (!ImGui::IsItemHovered(flags)) {
        // Other items that are not hovered come through here in the same frame; they must not
        // reset the timer of the one that is.
        if (s_tip_item == item) s_tip_item = 0;
        return;
    }
    if (s_tip_item != item) {
        s_tip_item = item;
        s_tip_since = ImGui::GetTime();
    }
    // Hovered since 10.0 with a delay of 0.5, the tooltip appears from 10.5 on.
    if (ImGui::GetTime() - s_tip_since < delay) return;
    ImGui::BeginTooltip();
    if (wrap > 0) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void lg_forward_event(const SDL_Event &e) {
    if (e.type == SDL_MOUSEMOTION) {
        s_mouse = ImVec2(float(e.motion.x), float(e.motion.y));
        s_have_mouse = true;
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        s_mouse = ImVec2(float(e.button.x), float(e.button.y));
        s_have_mouse = true;
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) {
        s_have_mouse = false;
    }
    // The press goes on at once and is noted. A release is held back only if its press was noted
    // in this frame; a key held from an earlier frame is released directly.
    if (e.type == SDL_KEYDOWN) {
        s_pressed_this_frame.push_back(e.key.keysym.scancode);
    } else if (e.type == SDL_KEYUP && std::find(s_pressed_this_frame.begin(), s_pressed_this_frame.end(),
                                                e.key.keysym.scancode) != s_pressed_this_frame.end()) {
        s_deferred.push_back(e);
        return;
    }
    ImGui_ImplSDL2_ProcessEvent(&e);
}

void lg_forward_deferred_events() {
    s_pressed_this_frame.clear();
    std::vector<SDL_Event> kept;
    // The kept releases go straight to the backend, not through lg_forward_event, so they cannot
    // be held back again.
    kept.swap(s_deferred);
    for (const SDL_Event &e : kept) ImGui_ImplSDL2_ProcessEvent(&e);
}

void lg_apply_mouse_position() {
    ImGuiIO &io = ImGui::GetIO();
    // Fills in only a position the backend left invalid, and nothing after the mouse has left the
    // window.
    if (s_have_mouse && !ImGui::IsMousePosValid(&io.MousePos)) io.MousePos = s_mouse;
}

void lg_feed_pad_navigation(const LauncherGamepadState *pads, int count, bool enabled) {
    ImGuiIO &io = ImGui::GetIO();
    for (float &v : io.NavInputs) v = 0.0f;
    struct Map {
        ImGuiNavInput nav;
        int button;
    };
    // The shoulder buttons appear twice: one press feeds both the window focus input and the tweak
    // speed input.
    static const Map kMap[] = {
        {ImGuiNavInput_Activate, SDL_CONTROLLER_BUTTON_A},
        {ImGuiNavInput_Cancel, SDL_CONTROLLER_BUTTON_B},
        {ImGuiNavInput_Menu, SDL_CONTROLLER_BUTTON_X},
        {ImGuiNavInput_Input, SDL_CONTROLLER_BUTTON_Y},
        {ImGuiNavInput_DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {ImGuiNavInput_DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
        {ImGuiNavInput_DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP},
        {ImGuiNavInput_DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {ImGuiNavInput_FocusPrev, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {ImGuiNavInput_FocusNext, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {ImGuiNavInput_TweakSlow, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {ImGuiNavInput_TweakFast, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    };
    // A button already down while navigation was off (the end of a binding
    // capture) is no press: it counts again once let go, as Dear ImGui's own
    // key state would have it.
    static uint32_t s_held_while_off;
    // One bit per navigation input, not per button, joined over all pads.
    uint32_t held = 0;
    for (int i = 0; pads && i < count; i++) {
        const uint32_t mask = launcher_input_gamepad_button_mask(pads[i].instance_id);
        for (const Map &m : kMap)
            if (mask & (1u << m.button)) held |= 1u << m.nav;
    }
    if (!enabled || !pads || count <= 0) {
        s_held_while_off |= held;
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    // Trace for A: held while off, its bit is set. Once navigation is on, the bit stays while A is
    // down and masks it; letting go clears the bit, and the next press counts.
    s_held_while_off &= held;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    for (const Map &m : kMap)
        if ((held & ~s_held_while_off) & (1u << m.nav)) io.NavInputs[m.nav] = 1.0f;
}
