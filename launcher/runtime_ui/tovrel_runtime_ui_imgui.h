#pragma once
// The runtime settings overlay drawn with Dear ImGui in the launcher's look:
// a centred window with the sections beside (two panes) or before (one pane)
// the current section's rows, the footer with Resume, standard or touch
// metrics. Call between the host's ImGui frame begin and render.
#include <cstddef>

#include "launcher/runtime_ui/tovrel_runtime_ui.h"

// The window and metrics for a display of w x h.
struct RuntimeUiImguiLayout {
    float space_sm, space_md, space_lg, radius_frame, radius_window, row_height;
    float window_w, window_h;
    bool two_panes;
};
RuntimeUiImguiLayout runtime_ui_imgui_layout(float w, float h, bool touch);

// A row's value text: "OPEN", the text or "(not set)", "Unavailable" when the
// value cannot be read or a choice has no label for it, "On"/"Off", the
// gyro sensitivity as "%.2fx" of value / 100, else the number.
void runtime_ui_imgui_value_text(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *item, char *out, size_t size);

extern "C" void tovrel_runtime_ui_render_imgui(TovrelRuntimeUi *ui);
