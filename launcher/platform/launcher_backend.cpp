/*
 * Runs the launcher's window: sets up Dear ImGui over SDL2 and OpenGL, loads the pictures, repeats
 * a frame loop until the model has an exit code or a quit is requested, then tears everything
 * down. A frame routes events, rebuilds fonts when the display scale changed, polls the pads,
 * decides whether they may navigate, then draws and presents. Textures, theme pointer and pad
 * states are globals that the loop fills. Textures need the GL context, so they are loaded after
 * the renderer starts and freed before it shuts down.
 */
#include "launcher/platform/launcher_backend.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/crash/psx_stop.h"
#include "launcher/model/launcher_boot_timing.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_pad_sources.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_debug.h"
#include "launcher/platform/launcher_event_route.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_views.h"
#include "platform/env/psx_env.h"

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
// Points at the caller's theme while launcher_backend_run is in its loop, and is null again once
// it returns.
const LauncherTheme *g_th = nullptr;
// Refilled by the poll in each frame. The last poll's states outlive the loop, because preparing a
// launch reads them after input has shut down.
LauncherGamepadState g_pads[8];
int g_pad_count = 0;

namespace {

using launcher_text::v4;

const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
// Pairs of first and last code point, ended by a zero. Dear ImGui keeps only the pointer until the
// atlas is built, so these tables must not be locals.
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
// The emoji ranges lie beyond 16-bit glyph codes, which Debian's Dear ImGui
// is built with: the emoji face is never merged.

bool s_pad_nav_armed = false;

LauncherTexture load_image(const std::string &name) {
    return launcher_texture_load(asset(("assets/img/" + name).c_str()).c_str());
}

// A pad picture drawn on a plain background: 32-bit TGAs carry their own
// alpha; others get the top-left colour keyed out.
LauncherTexture load_pad_image(const char *name) {
    const std::string path = asset((std::string("assets/img/") + name).c_str());
    unsigned char header[18] = {};
    FILE *f = std::fopen(path.c_str(), "rb");
    const bool has_header = f && std::fread(header, 1, sizeof header, f) == sizeof header;
    if (f) std::fclose(f);
    // A TGA header is 18 bytes long and its byte 16 gives the bits per pixel. A file that cannot
    // be read that far takes the colour key path below.
    if (has_header && header[16] == 32) return launcher_texture_load(path.c_str());
    return launcher_texture_load_colorkey(path.c_str(), 24);
}

void load_textures(const LauncherModel &m) {
    const SystemProfile *prof = m.profile;
    g_boxart = load_image("boxart.tga");
    g_pad = load_pad_image(prof && prof->pad_image ? prof->pad_image : "pad.tga");
    if (prof && prof->pad_image_analog) g_pad_analog = load_pad_image(prof->pad_image_analog);
    if (prof && prof->pad_image_digital) g_pad_digital = load_pad_image(prof->pad_image_digital);
    // A missing brand name falls back to the default mark, while a present but empty one leaves
    // g_brand unloaded.
    const char *brand = !prof || !prof->brand_image ? "brand_mark.tga" : prof->brand_image;
    if (brand[0]) g_brand = load_image(brand);
    if (prof && prof->wordmark_image && prof->wordmark_image[0]) g_wordmark = load_image(prof->wordmark_image);
    if (m.tpak_count > 0)
        for (int i = 0; i < 5; i++) g_cart[i] = load_image(kCartFiles[i]);
    g_verdict_ok = load_image("verdict_ok.tga");
    g_verdict_warn = load_image("verdict_warn.tga");
    g_verdict_bad = load_image("verdict_bad.tga");
    g_verdict_none = load_image("verdict_none.tga");
    g_memcard = load_image("memcard.tga");
}

void free_textures() {
    for (LauncherTexture *t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_verdict_ok,
                               &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
        launcher_texture_free(t);
    for (LauncherTexture &t : g_cart) launcher_texture_free(&t);
}

// Dear ImGui asserts when a font file cannot be loaded, so font paths are tested here first and a
// missing face is skipped.
bool file_opens(const std::string &path) {
    FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

void build_fonts_and_style(const LauncherTheme &th) {
    ImGuiIO &io = ImGui::GetIO();
    // This runs again whenever the display scale changes, so the faces of the previous build are
    // dropped first.
    io.Fonts->Clear();
    const float px = th.font_px;
    ImFontConfig cfg;
    cfg.OversampleH = cfg.OversampleV = 2;
    const std::string latin = asset("assets/fonts/LatoLatin-Regular.ttf");
    ImFont *font = file_opens(latin) ? io.Fonts->AddFontFromFileTTF(latin.c_str(), px, &cfg, kRanges) : nullptr;
    // The faces below are merged into an existing font, so the built-in one steps in when the
    // Latin face is missing or fails to load.
    if (!font) {
        ImFontConfig def;
        def.SizePixels = px;
        io.Fonts->AddFontDefault(&def);
    }
    ImFontConfig merge = cfg;
    // Merging adds glyphs to the font before it instead of making a new one. Where two faces hold
    // the same character the earlier one wins, so the order is Latin, Japanese, symbols.
    merge.MergeMode = true;
    const std::string jp = asset("assets/fonts/NotoSansJP-Subset.ttf");
    if (file_opens(jp)) io.Fonts->AddFontFromFileTTF(jp.c_str(), px, &merge, io.Fonts->GetGlyphRangesJapanese());
    merge.PixelSnapH = true;
    const std::string symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    if (file_opens(symbols)) io.Fonts->AddFontFromFileTTF(symbols.c_str(), px, &merge, kSymbolRanges);
    io.Fonts->Build();
    // The uploaded texture must be replaced after the atlas is rebuilt, or glyph coordinates would
    // point into the old picture.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();

    // Built from a fresh style and assigned whole at the end, so a rebuild carries nothing over
    // from the last one.
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(th.space_lg, th.space_lg);
    style.WindowRounding = style.ChildRounding = th.radius_window;
    style.ChildBorderSize = style.FrameBorderSize = 1;
    style.FramePadding = ImVec2(th.space_md, th.space_sm);
    style.FrameRounding = style.GrabRounding = th.radius_frame;
    style.ItemSpacing = ImVec2(th.space_md, th.space_sm);
    ImVec4 *c = style.Colors;
    c[ImGuiCol_Text] = v4(th.text);
    c[ImGuiCol_TextDisabled] = v4(th.text_muted);
    c[ImGuiCol_WindowBg] = v4(th.bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = v4(th.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = v4(th.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = v4(th.frame);
    for (ImGuiCol k : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ScrollbarGrabHovered,
                       ImGuiCol_ButtonHovered, ImGuiCol_Header, ImGuiCol_HeaderHovered})
        c[k] = v4(th.frame_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = v4(th.accent);
    c[kLgColNavCursor] = v4(th.focus);
    lg_set_link_color(v4(th.link));
    ImGui::GetStyle() = style;
}

}  // namespace

// Turns a path relative to the program's folder into a full one. An absolute path changes only in
// its slashes, and a drive letter counts as absolute on every platform: "C:\art\pad.tga" comes
// back as "C:/art/pad.tga".
std::string asset(const char *path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool absolute =
        (!p.empty() && p[0] == '/') ||
        (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/');
    if (absolute) return p;
    char *base = SDL_GetBasePath();
    // Without a base folder the path stays relative, and so depends on the working directory.
    if (!base) return p;
    std::string b = base;
    // SDL allocates this string for the caller, so it is copied first and then released with
    // SDL_free.
    SDL_free(base);
    std::replace(b.begin(), b.end(), '\\', '/');
    if (!b.empty() && b.back() != '/') b += '/';
    return b + p;
}

void image_fit_centered(const LauncherTexture &t, float box_w, float box_h, float avail_w) {
    ImVec2 size(box_w, box_h);
    if (t.id && t.width > 0 && t.height > 0) {
        // The smaller ratio keeps the whole picture inside the box without distortion: 200 by 100
        // in a 100 by 100 box is scaled by 0.5 to 100 by 50.
        const float s = std::min(box_w / float(t.width), box_h / float(t.height));
        size = ImVec2(float(t.width) * s, float(t.height) * s);
    }
    if (avail_w > size.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail_w - size.x) * 0.5f);
    // Without a texture, an empty item of the box's size holds the place, so the layout below does
    // not jump.
    if (t.id)
        ImGui::Image(lg_texture(t.id), size, ImVec2(0, 0), ImVec2(1, 1));
    else
        ImGui::Dummy(size);
}

// The window and its GL context must already exist in p. Returns the model's exit code, or 2 for a
// version mismatch or a close without a code.
int launcher_backend_run(LauncherPlatform *p, LauncherModel *m, const LauncherTheme &th) {
    launcher_boot_timing_mark("oxu:backend_run:begin");
    // Tested before any context exists, so this return has nothing to tear down.
    if (!lg_imgui_version_ok()) {
        std::fprintf(stderr, "[launcher] Dear ImGui %s is not the %s this launcher is built for\n", ImGui::GetVersion(),
                     kLgImguiVersion);
        return 2;
    }
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps Dear ImGui from reading and writing its imgui.ini layout file.
    io.IniFilename = nullptr;
    s_pad_nav_armed = false;
    const bool keep_nav_cursor = psx_env_flag(PsxEnv::LNG_NAV_ALWAYS) != 0;
    g_th = &th;
    ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("oxu:imgui_gl_ready");
    load_textures(*m);
    launcher_boot_timing_mark("oxu:textures_loaded");
    launcher_debug_init();
    const int smoke = int(psx_env_int(PsxEnv::LNG_SMOKE_FRAMES));
    double forced_scale = 0;
    const bool force_scale = psx_env_real(PsxEnv::LNG_FORCE_SCALE, &forced_scale) && forced_scale > 1.0;

    LauncherRouteState route{};
    // No real scale is negative, so the first frame always builds the fonts, before
    // ImGui::NewFrame needs them.
    float fonts_scale = -1.0f;
    bool first_swap = true;
    for (int frame = 0; m->exit_code == 0 && !p->quit_requested; frame++) {
        // A positive limit ends the run with code 2 after that many frames: with 3, frames 0, 1
        // and 2 are drawn.
        if (smoke > 0 && frame >= smoke) {
            m->exit_code = 2;
            break;
        }
        // The pad's buttons are polled, not taken from events: a press that
        // ended a capture this frame must not also reach the navigation.
        const bool captured_before = launcher_any_capture(m);
        lg_forward_deferred_events();
        SDL_Event e;
        // Sleeps up to 16 ms for the first event, then drains the queue. An idle launcher thus
        // keeps drawing without spinning, and a burst of events is handled in one frame.
        if (SDL_WaitEventTimeout(&e, 16)) {
            do {
                if (launcher_route_event(m, p, &route, e)) lg_forward_event(e);
            } while (SDL_PollEvent(&e));
        }
        // SIGINT, SIGTERM or SIGHUP ends the launcher as a close does (the
        // wait above returns within 16 ms); the front end then ends the
        // process with the signal's code.
        if (psx_stop_requested()) p->quit_requested = true;
        launcher_platform_refresh_metrics(p);
        if (p->display_scale != fonts_scale) {
            const bool first = fonts_scale < 0;
            fonts_scale = p->display_scale;
            build_fonts_and_style(th);
            if (first) launcher_boot_timing_mark("oxu:fonts_built");
        }
        g_pad_count = launcher_input_poll(g_pads, 8, m->gyro_offered ? 1 : 0);
        launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
        launcher_poll_dpad_capture(m);

        ImGui_ImplOpenGL3_NewFrame();
        // A latch: once armed, pad navigation stays armed until the next run resets it.
        const bool pad_nav = s_pad_nav_armed = s_pad_nav_armed || route.pad_nav_armed;
        // Both moments count: a capture that ended during this frame shows only in the earlier
        // value, one that has just begun only in the later.
        const bool capturing = captured_before || launcher_any_capture(m);
        if (pad_nav && !capturing)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        // A scripted run advances by whole frames of 1/60 s, so fades and
        // caret blinks in its captures do not depend on the machine's speed.
        if (launcher_debug_active()) io.DeltaTime = 1.0f / 60.0f;
        lg_apply_mouse_position();
        lg_feed_pad_navigation(g_pads, g_pad_count, pad_nav && !capturing);
        lg_feed_enter_activates();
        // ImGui_ImplSDL2_NewFrame has just written both fields and ImGui::NewFrame reads them
        // next, so the forced values only hold when set between the two.
        if (force_scale) {
            io.DisplaySize = ImVec2(float(p->width), float(p->height));
            io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
        }
        ImGui::NewFrame();
        // Mouse use makes Dear ImGui hide the navigation highlight, so it is switched back on in
        // each frame, after NewFrame and before anything is drawn.
        if (keep_nav_cursor) GImGui->NavDisableHighlight = false;
        draw_ui(m, th, float(p->width));
        ImGui::Render();
        glViewport(0, 0, p->pixel_width, p->pixel_height);
        glClearColor(th.bg.r, th.bg.g, th.bg.b, th.bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Runs between drawing and the swap, while the back buffer still holds this frame; after a
        // swap its contents are undefined.
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        if (first_swap) {
            first_swap = false;
            launcher_boot_timing_mark("oxu:first_swap");
        }
    }
    launcher_input_shutdown();
    free_textures();
    // Both backends keep their state in the Dear ImGui context, so they must shut down before it
    // is destroyed.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    g_th = nullptr;
    int result = m->exit_code;
    // A code the model already holds wins over a quit request that came in the same frame.
    if (p->quit_requested && result == 0) result = 2;
    if (result == 1 || result == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    return result;
}
