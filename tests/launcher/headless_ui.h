#pragma once
// A headless Dear ImGui context for the launcher's view tests: the font atlas
// built, the display size set, no renderer; each frame draws into one window
// covering the display, with the mouse where the test puts it.
#include <imgui.h>

#include <functional>

namespace psx_test {

// One Dear ImGui context for a test, drawing into a full-screen window.
class HeadlessUi {
public:
    explicit HeadlessUi(float width = 1000, float height = 900) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60;
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ~HeadlessUi() { ImGui::DestroyContext(ctx_); }
    // One frame with `body` inside the window; the mouse at `mouse`, pressed when `down`.
    void frame(const std::function<void()> &body, ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##page", nullptr, ImGuiWindowFlags_NoDecoration);
        start_ = ImGui::GetCursorScreenPos();
        body();
        ImGui::End();
        ImGui::Render();
    }
    // A click at `at`: pressed in one frame, released in the next.
    void click(const std::function<void()> &body, ImVec2 at) {
        frame(body, at, false);
        frame(body, at, true);
        frame(body, at, false);
    }
    ImVec2 start() const { return start_; }

private:
    ImGuiContext *ctx_;
    ImVec2 start_;
};

}  // namespace psx_test
