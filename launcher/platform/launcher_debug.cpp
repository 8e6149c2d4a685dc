/*
 * Drives the launcher without a user: it splits a script from the environment into commands and
 * runs at most one per frame, and it can save the framebuffer as a PNG. Mouse and key commands
 * push SDL events, so they take the same path as real input, while view, player and capture
 * commands change the model directly. The script state lives in file globals, so
 * launcher_debug_init must parse before launcher_debug_step has anything to run. A script that
 * runs out of commands ends the launcher with exit code 2.
 */
#include "launcher/platform/launcher_debug.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_settings_ops.h"
#include "launcher/platform/launcher_capture.h"
#include "launcher/platform/launcher_platform.h"
#include "platform/env/psx_env.h"

namespace {

// Owns the script's text. The g_cmds entries point into this buffer, so parsing again invalidates
// pointers handed out by launcher_debug_command.
char g_script[2048];
const char *g_cmds[kLauncherScriptMax];
int g_cmd_count = 0;
int g_cmd_index = 0;
int g_wait_frames = 0;
bool g_active = false;
LauncherFrameHook g_frame_hook = nullptr;
int g_frame = 0;

bool starts(const char *cmd, const char *prefix) { return std::strncmp(cmd, prefix, std::strlen(prefix)) == 0; }

void run_view(LauncherModel *m, const char *name) {
    struct View {
        const char *name;
        int view;
    };
    static const View kViews[] = {
        {"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"assist_tools", 5}, {"credits", 6}};
    // An unknown name matches no entry and leaves the view unchanged, without a message.
    for (const View &v : kViews)
        if (std::strcmp(name, v.name) == 0) launcher_model_set_view(m, v.view);
}

void push_event(SDL_Event e) { SDL_PushEvent(&e); }

// The mouse moved to (x, y) of the window (warped there too); the window's id.
Uint32 move_mouse(LauncherPlatform *p, float x, float y) {
    const Uint32 window = p && p->window ? SDL_GetWindowID(p->window) : 0;
    if (p && p->window) SDL_WarpMouseInWindow(p->window, int(x), int(y));
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = window;
    e.motion.x = int(x), e.motion.y = int(y);
    push_event(e);
    return window;
}

void run_click(LauncherPlatform *p, const char *args) {
    float x = 0, y = 0;
    // Both coordinates must parse, or the click is dropped before the mouse is moved.
    if (std::sscanf(args, "%f,%f", &x, &y) != 2) return;
    const Uint32 window = move_mouse(p, x, y);
    SDL_Event b{};
    b.button.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = window;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = SDL_PRESSED;
    b.button.clicks = 1;
    b.button.x = int(x), b.button.y = int(y);
    push_event(b);
    // The release reuses the press event, so window, button and position are sure to match.
    b.button.type = SDL_MOUSEBUTTONUP;
    b.button.state = SDL_RELEASED;
    push_event(b);
}

// The mouse moved to (x, y), then n notches of its wheel (positive: down).
void run_wheel(LauncherPlatform *p, const char *args) {
    float x = 0, y = 0;
    int notches = 0;
    if (std::sscanf(args, "%f,%f,%d", &x, &y, &notches) != 3) return;
    const Uint32 window = move_mouse(p, x, y);
    // One event per notch, as a real wheel would send. SDL counts upward scrolling as positive, so
    // 3 notches become three events with y = -1.
    for (int i = 0; i < std::abs(notches); i++) {
        SDL_Event w{};
        w.wheel.type = SDL_MOUSEWHEEL;
        w.wheel.windowID = window;
        w.wheel.y = notches > 0 ? -1 : 1;
        w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        push_event(w);
    }
}

// "ctrl+", "shift+" and "alt+" before the key name hold those modifiers.
void run_key(LauncherPlatform *p, const char *name) {
    Uint16 mods = 0;
    static const struct {
        const char *prefix;
        Uint16 mod;
    } kMods[] = {{"ctrl+", KMOD_LCTRL}, {"shift+", KMOD_LSHIFT}, {"alt+", KMOD_LALT}};
    // Passes repeat until no prefix is removed, so modifiers may come in any order: "shift+ctrl+s"
    // loses "shift+" in the first pass and "ctrl+" in the second. A prefix with nothing after it
    // is left as the key name.
    for (bool more = true; more;) {
        more = false;
        for (const auto &k : kMods)
            if (starts(name, k.prefix) && name[std::strlen(k.prefix)]) {
                mods |= k.mod;
                name += std::strlen(k.prefix);
                more = true;
            }
    }
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    SDL_Event e{};
    e.key.type = SDL_KEYDOWN;
    e.key.windowID = p && p->window ? SDL_GetWindowID(p->window) : 0;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    // Both codes are needed: key bindings are captured by scancode, hotkeys by keycode and
    // modifiers.
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mods;
    push_event(e);
    e.key.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    push_event(e);
}

// Each number added to cmd is the length of the prefix just matched, so the two must change
// together.
void run_command(LauncherPlatform *p, LauncherModel *m, const char *cmd) {
    if (starts(cmd, "view:")) {
        run_view(m, cmd + 5);
    } else if (starts(cmd, "player:")) {
        // The player is counted from 0; text that is not a number gives 0.
        m->player = std::clamp(std::atoi(cmd + 7), 0, 7);
    } else if (starts(cmd, "capbtn:")) {
        launcher_model_begin_capture(m, std::atoi(cmd + 7));
    } else if (starts(cmd, "caphk:")) {
        launcher_model_begin_hk_capture(m, std::atoi(cmd + 6));
    } else if (starts(cmd, "size:")) {
        int w = 0, h = 0;
        if (std::sscanf(cmd + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && p && p->window) {
            SDL_SetWindowSize(p->window, w, h);
            // Updates the pixel size at once, because a later "shot:" takes its width and height
            // from the platform.
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(cmd, "click:")) {
        run_click(p, cmd + 6);
    } else if (starts(cmd, "wheel:")) {
        run_wheel(p, cmd + 6);
    } else if (starts(cmd, "key:")) {
        run_key(p, cmd + 4);
    } else if (starts(cmd, "wait:")) {
        // With "wait:2" the next two steps only count down, and the following command runs on the
        // third.
        g_wait_frames = std::atoi(cmd + 5);
    } else if (starts(cmd, "shot:")) {
        // Reads the frame just drawn, as the step runs before presenting. Without a platform the
        // size is 0 and no picture is written.
        launcher_capture_png(cmd + 5, p ? p->pixel_width : 0, p ? p->pixel_height : 0);
    } else if (std::strcmp(cmd, "quit") == 0) {
        m->exit_code = 2;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
}

}  // namespace

// Leaves g_cmd_index and g_wait_frames alone, so a script continues where it stopped when a new
// launcher session parses it again.
void launcher_debug_init() {
    g_frame = 0;
    const char *value = psx_env_text(PsxEnv::LNG_SCRIPT);
    if (!value) return;
    // Copied because the split below writes terminators into the text. Anything beyond 2047
    // characters is cut off.
    std::snprintf(g_script, sizeof g_script, "%s", value);
    g_cmd_count = 0;
    // Splits in place at each ";", dropping leading spaces and empty pieces: "view:settings;
    // wait:2;;quit" gives three commands. Trailing spaces stay part of a command, and pieces after
    // the 64th command are ignored.
    for (char *piece = g_script; piece && g_cmd_count < kLauncherScriptMax;) {
        char *sep = std::strchr(piece, ';');
        if (sep) *sep = '\0';
        while (*piece == ' ') piece++;
        if (*piece) g_cmds[g_cmd_count++] = piece;
        piece = sep ? sep + 1 : nullptr;
    }
    g_active = g_cmd_count > 0;
    if (g_active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

void launcher_debug_step(LauncherPlatform *p, LauncherModel *m) {
    // The hook runs even when no script is active, and before the exit code is tested, so it also
    // sees a frame on which the launcher is already leaving.
    if (g_frame_hook && m) g_frame_hook(m, g_frame);
    g_frame++;
    // Once an exit code is set no further command is used up; the rest remains for the next
    // session.
    if (!g_active || !m || m->exit_code != 0) return;
    if (g_wait_frames > 0) {
        g_wait_frames--;
        return;
    }
    // Tested only after a pending wait has run out, so a final "wait:" still holds the launcher
    // open for its frames.
    if (g_cmd_index >= g_cmd_count) {
        m->exit_code = 2;
        return;
    }
    run_command(p, m, g_cmds[g_cmd_index++]);
}

bool launcher_debug_active() { return g_active; }
void launcher_debug_set_frame_hook(LauncherFrameHook hook) { g_frame_hook = hook; }
int launcher_debug_command_count() { return g_cmd_count; }
const char *launcher_debug_command(int i) { return i >= 0 && i < g_cmd_count ? g_cmds[i] : nullptr; }

// Also drops the parsed commands, so launcher_debug_init must run again before the script can
// start over.
void launcher_debug_rewind() {
    g_cmd_index = g_wait_frames = 0;
    g_cmd_count = 0;
    g_active = false;
}

// Needs a current OpenGL context, since it reads the pixels from the bound framebuffer.
int launcher_capture_png(const char *path, int width, int height) {
    if (width <= 0 || height <= 0 || !path) return 0;
    const size_t stride = size_t(width) * 3;
    std::vector<unsigned char> pixels(stride * size_t(height)), flipped(pixels.size());
    // The default alignment of 4 pads rows: at width 5 a row is 15 bytes but would be written as
    // 16, running past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL returns the bottom row first and PNG wants the top one, so with height 3 output row 0
    // is copied from row 2.
    for (int y = 0; y < height; y++)
        std::memcpy(&flipped[size_t(y) * stride], &pixels[size_t(height - 1 - y) * stride], stride);
    std::vector<unsigned char> png;
    // The encoder may deliver its output in several pieces, so the callback appends. Encoding into
    // memory first means no file is created when it fails.
    const bool encoded = stbi_write_png_to_func(
        [](void *context, void *data, int size) {
            auto *out = static_cast<std::vector<unsigned char> *>(context);
            out->insert(out->end(), static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + size);
        },
        &png, width, height, 3, flipped.data(), int(stride));
    FILE *f = encoded ? std::fopen(path, "wb") : nullptr;
    bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Buffered data may fail to reach the disk only at the close, so its result counts too. fclose
    // comes first in the condition so that the file is closed even after a failed write.
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // Removes a partly written file, so a picture that exists after this call is complete.
        if (f) std::remove(path);
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
