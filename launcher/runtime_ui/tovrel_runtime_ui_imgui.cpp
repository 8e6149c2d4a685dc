// The runtime settings overlay's Dear ImGui renderer.
#include "launcher/runtime_ui/tovrel_runtime_ui_imgui.h"
#include "launcher/model/launcher_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_theme.h"

namespace {

using launcher_text::v4;

// Draws the open settings overlay for one ImGui frame and turns clicks on it into state changes.
// The render entry picks theme and metrics for the display, packs them with the overlay pointer
// into a Frame and passes that to the helpers that draw section rows and setting rows. Those write
// the cursor (section, item, in_section) straight into the shared overlay object, and leave value
// changes, text commits and section entry to the tovrel_runtime_ui functions. The Frame lives for
// one call; what must last between frames sits in the overlay object or in ImGui.
struct Frame {
    TovrelRuntimeUi *ui;
    LauncherTheme th;
    RuntimeUiImguiLayout l;
    bool touch;
};

// Falls back to an empty string when the section index is out of range, as with no sections at
// all, so the heading can be drawn without a check.
const char *item_section_name(const TovrelRuntimeUi *ui) {
    return ui->section < ui->section_count ? ui->sections[ui->section] : "";
}

// Keeps ui->section on the clicked or hovered row. With two panes a click needs no more than the
// new index, since the items pane is drawn after this list and shows that section in the same
// frame. With one pane the list and the items share an area, so enter_on_click must also enter the
// section.
void section_rows(Frame &f, bool enter_on_click) {
    TovrelRuntimeUi *ui = f.ui;
    for (size_t s = 0; s < ui->section_count; s++) {
        // The index serves as the ImGui ID, so two sections of the same name still make separate
        // rows.
        ImGui::PushID(int(s));
        if (ImGui::Selectable(ui->sections[s], s == ui->section, 0, ImVec2(0, f.l.row_height))) {
            ui->section = s;
            if (enter_on_click) tovrel_runtime_ui_enter_section(ui, s);
        }
        if (ImGui::IsItemHovered()) ui->section = s;
        ImGui::PopID();
    }
}

// Drops just the flag that shows the input field; edit_text stays as it was and nothing is
// committed.
void end_edit(TovrelRuntimeUi *ui) { ui->text_active = 0; }

// Makes each item one full-width Selectable, paints label, value and help over it through the draw
// list, then lays the live widgets (the edit field, or - and +) on top. A click on the row acts at
// once, except on a range, where the two buttons change the value.
void draw_items(Frame &f) {
    TovrelRuntimeUi *ui = f.ui;
    const LauncherTheme &th = f.th;
    const size_t count = tovrel_runtime_ui_section_item_count(ui, ui->section);
    for (size_t n = 0; n < count; n++) {
        const TovrelRuntimeUiItem *it = tovrel_runtime_ui_section_item(ui, ui->section, n);
        // Rows share the labels ##setting, ##edit, - and +, so the row index must be on the ID
        // stack to tell them apart.
        ImGui::PushID(int(n));
        // Read once for the whole row: a click below may change what is enabled, and BeginDisabled
        // and EndDisabled must still pair up.
        const bool enabled = tovrel_runtime_ui_item_enabled(ui, it) != 0;
        // Taken before the click and hover code below moves the cursor, so a row newly pointed at
        // is highlighted from the next frame.
        const bool selected = ui->in_section && ui->item == n;
        if (!enabled) ImGui::BeginDisabled();
        char value[128];
        runtime_ui_imgui_value_text(ui, it, value, sizeof value);
        const bool has_help = it->help && it->help[0];
        // A help line adds space_sm to the row, so with desktop metrics 44 + 8 = 52.
        const float h = f.l.row_height + (has_help ? f.l.space_sm : 0);
        // Width b and gap g of the - and + buttons. On touch a row of 92 gives max(76, 82.8) =
        // 82.8, so the buttons grow with the row.
        const float b = f.touch ? std::max(76.0f, h * 0.9f) : 38.0f, g = f.touch ? 12.0f : 6.0f;
        const bool range = it->kind == TOVREL_RUNTIME_UI_RANGE, text = it->kind == TOVREL_RUNTIME_UI_TEXT;
        // Position and width are read before the Selectable moves the layout cursor; the row's
        // text and widgets are all placed from them.
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float row_w = ImGui::GetContentRegionAvail().x;
        // Without the overlap flag the row would take the clicks meant for the buttons or the edit
        // field drawn on top of it later.
        if (ImGui::Selectable("##setting", selected, range || text ? kLgSelectableAllowOverlap : 0, ImVec2(0, h))) {
            ui->item = n;
            ui->in_section = 1;
            // The call takes no item, so the cursor must already be on this row. A range is left
            // out because a click on its row gives no direction.
            if (!range) tovrel_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
        if (ImGui::IsItemHovered()) {
            ui->item = n;
            ui->in_section = 1;
        }
        ImDrawList *dl = ImGui::GetWindowDrawList();
        const float line = ImGui::GetTextLineHeight();
        dl->AddText(ImVec2(row.x + f.l.space_md, row.y + f.l.space_sm),
                    ImGui::GetColorU32(enabled ? v4(th.text) : v4(th.text_muted, 0.65f)), it->label ? it->label : "");
        const bool editing = text && ui->text_active && selected;
        float right = row.x + row_w - f.l.space_md;
        // Makes room for both buttons, so that the value ends space_md to the left of the -
        // button. The button position below is built from the same b, g and space_sm; change the
        // two sums together.
        if (range) right -= 2 * b + g + f.l.space_sm;
        // During an edit the input field stands where the value would be, so the value is not
        // painted under it.
        if (!(editing && enabled)) {
            const float vw = ImGui::CalcTextSize(value).x;
            dl->AddText(ImVec2(right - vw, row.y + f.l.space_sm),
                        ImGui::GetColorU32(v4(selected && enabled ? th.link : th.text_muted)), value);
        }
        if (has_help)
            dl->AddText(ImVec2(row.x + f.l.space_md, row.y + f.l.space_sm + line + 2),
                        ImGui::GetColorU32(v4(th.text_muted)), it->help);
        // The layout cursor for the next row. The widgets below are placed by absolute position
        // and would shift the following rows if this were not restored after them.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        if (editing && enabled) {
            // On touch the field takes 42% of the row within limits: a row 1000 wide gives 420,
            // one 500 wide is raised to 240.
            const float fw = f.touch ? std::clamp(row_w * 0.42f, 240.0f, 520.0f) : 200.0f;
            const float fh = f.touch ? std::max(ImGui::GetFrameHeight(), h * 0.72f) : ImGui::GetFrameHeight();
            ImGui::SetCursorScreenPos(ImVec2(row.x + row_w - f.l.space_md - fw, row.y + (h - fh) * 0.5f));
            ImGui::SetNextItemWidth(fw);
            // Focuses the field when the edit opens, but only while no item is active, so it does
            // not pull focus from a widget in use.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // With EnterReturnsTrue the result is true on Enter and not on each keystroke, so
            // half-typed text is not committed.
            if (ImGui::InputText("##edit", ui->edit_text, sizeof ui->edit_text,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
                tovrel_runtime_ui_commit_text(ui, it, ui->edit_text);
                end_edit(ui);
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive() && ImGui::IsItemDeactivated())) {
                // Reached on Escape, or when another item has taken over from the field; the typed
                // text is not committed.
                end_edit(ui);
            }
            ImGui::SetCursorScreenPos(after);
        }
        if (range && enabled) {
            const float bh = f.touch ? std::max(ImGui::GetFrameHeight(), h * 0.72f) : ImGui::GetFrameHeight();
            const float x = row.x + row_w - f.l.space_sm - 2 * b - g;
            ImGui::SetCursorScreenPos(ImVec2(x, row.y + (h - bh) * 0.5f));
            // Runs - first and + second; d is both the side to draw and the direction passed on.
            for (int d : {-1, 1}) {
                if (d > 0) ImGui::SameLine(0, g);
                if (ImGui::Button(d < 0 ? "-" : "+", ImVec2(b, bh))) {
                    // The cursor has to move here before the adjust call, which works on the
                    // overlay's current item and not on the row being drawn.
                    ui->item = n;
                    ui->in_section = 1;
                    tovrel_runtime_ui_adjust_current(ui, d, 1, 0);
                }
            }
            ImGui::SetCursorScreenPos(after);
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

}  // namespace

// Works out window size and metrics from the display size alone, without ImGui. Desktop keeps the
// fixed metrics and caps the window: 1280 x 720 gives 780 x 672 with two panes, and a display
// narrower than 688 falls to one pane.
RuntimeUiImguiLayout runtime_ui_imgui_layout(float w, float h, bool touch) {
    RuntimeUiImguiLayout l{8, 16, 24, 6, 14, 44, 0, 0, false};
    if (!touch) {
        l.window_w = std::min(w - 48, 780.0f);
        l.window_h = std::min(h - 48, 680.0f);
        l.two_panes = l.window_w >= 640;
        return l;
    }
    const float s = std::min(w, h);
    // Scale that makes a touch row 8.5% of the shorter side, kept within 92 to 124. The 44 is the
    // base row height above, so a shorter side of 1200 gives k = 102 / 44 and a row of 102.
    const float k = std::min(std::max(s * 0.085f, 92.0f), 124.0f) / 44.0f;
    // Spacing, radii and row height grow by one factor and keep their proportions; the window size
    // is not scaled but set from the display below.
    for (float *v : {&l.space_sm, &l.space_md, &l.space_lg, &l.radius_frame, &l.radius_window, &l.row_height}) *v *= k;
    const float margin = std::max(20.0f, s * 0.025f);
    l.window_w = w - 2 * margin;
    l.window_h = h - 2 * margin;
    // Touch needs a wider window for two panes: 1080 x 1920 leaves 1080 - 2 * 27 = 1026 and gets
    // them, while 720 x 1280 leaves 680 and gets one.
    l.two_panes = l.window_w >= 900;
    return l;
}

// Checks kinds in order: action and text rows return before any number is read, and the rest share
// one read of the value. The item must not be null; a null or zero-sized out is left alone.
void runtime_ui_imgui_value_text(const TovrelRuntimeUi *ui, const TovrelRuntimeUiItem *it, char *out, size_t size) {
    if (!out || size == 0) return;
    if (it->kind == TOVREL_RUNTIME_UI_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (it->kind == TOVREL_RUNTIME_UI_TEXT) {
        char text[128];
        tovrel_runtime_ui_current_text(ui, it, text, sizeof text);
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
        return;
    }
    int v = 0;
    // A failed read ends here, so v's starting 0 is not shown as if it were a setting.
    if (!tovrel_runtime_ui_current_value(ui, it, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (it->kind == TOVREL_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
    } else if (it->kind == TOVREL_RUNTIME_UI_CHOICE && it->choice_labels) {
        const char *label = tovrel_runtime_ui_choice_label(it, v);
        std::snprintf(out, size, "%s", label ? label : "Unavailable");
    } else if (it->key && std::strcmp(it->key, "input.gyro_sensitivity") == 0) {
        // The value is stored in hundredths: 150 shows as "1.50x".
        std::snprintf(out, size, "%.2fx", double(v) / 100.0);
    } else {
        // Also takes a choice item that has no label table.
        std::snprintf(out, size, "%d", v);
    }
}

// Does nothing unless the overlay is open, an ImGui context exists and the display has a size.
// Otherwise it dims the screen, pushes its styles, draws the window and pops exactly what it
// pushed, so the host's style is unchanged.
extern "C" void tovrel_runtime_ui_render_imgui(TovrelRuntimeUi *ui) {
    if (!ui || !ui->open || !ImGui::GetCurrentContext()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0 || display.y <= 0) return;
    const bool touch = (ui->config.flags & TOVREL_RUNTIME_UI_FLAG_TOUCH) != 0;
    Frame f{ui, launcher_theme_for(ui->config.console), runtime_ui_imgui_layout(display.x, display.y, touch), touch};
    const LauncherTheme &th = f.th;
    const RuntimeUiImguiLayout &l = f.l;
    // The background list lies behind all ImGui windows, so this dims the game but not the
    // overlay.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 0x96));
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(l.window_w, l.window_h), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, l.radius_window);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, l.radius_frame);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, l.radius_frame);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.space_lg, l.space_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.space_sm, l.space_sm));
    // Counts the pushes above for the final PopStyleVar; a new push must be added here, or the
    // style leaks into the host's windows.
    int vars = 5;
    if (touch) {
        const float bar = std::max(30.0f, 1.5f * l.space_lg);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bar);
        vars += 2;
    }
    // The pop at the end takes its count from this table, so a colour can be added here alone.
    const struct {
        ImGuiCol col;
        ImVec4 v;
    } colours[] = {{ImGuiCol_WindowBg, v4(th.bg, 0.98f)},
                   {ImGuiCol_ChildBg, v4(th.panel, 0.96f)},
                   {ImGuiCol_Border, v4(th.border)},
                   {ImGuiCol_Text, v4(th.text)},
                   {ImGuiCol_TextDisabled, v4(th.text_muted)},
                   {ImGuiCol_Header, v4(th.frame_hover)},
                   {ImGuiCol_HeaderHovered, v4(th.card)},
                   {ImGuiCol_HeaderActive, v4(th.accent_dim)},
                   {ImGuiCol_Button, v4(th.frame)},
                   {ImGuiCol_ButtonHovered, v4(th.frame_hover)},
                   {ImGuiCol_ButtonActive, v4(th.accent_dim)}};
    for (const auto &c : colours) ImGui::PushStyleColor(c.col, c.v);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##tovrel-runtime-ui", nullptr, flags)) {
        if (touch) {
            // Wanted text height: 3.6% of the shorter side, within 34 to 48. A side of 1080 gives
            // 38.9, which a 13 pixel font reaches with a scale of about 3.
            const float target = std::min(std::max(std::min(display.x, display.y) * 0.036f, 34.0f), 48.0f);
            // The font's own size: the window's scale set here last frame
            // must not count, or the scale would swing back every other frame.
            const ImFont *font = ImGui::GetFont();
            const float current = font->FontSize * font->Scale * ImGui::GetIO().FontGlobalScale;
            ImGui::SetWindowFontScale(std::clamp(target / std::max(1.0f, current), 1.0f, 4.0f));
        }
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
        ImGui::TextUnformatted(ui->config.title ? ui->config.title : "Settings");
        ImGui::PopStyleColor();
        if (ui->config.subtitle && ui->config.subtitle[0]) {
            ImGui::SameLine(ImGui::GetWindowWidth() - l.space_lg - ImGui::CalcTextSize(ui->config.subtitle).x);
            ImGui::TextDisabled("%s", ui->config.subtitle);
        }
        ImGui::Separator();
        const float footer_h = std::max(ImGui::GetFrameHeight(), l.row_height * 0.82f);
        // Height left for the panes after the separator and footer. The window has no scrollbar,
        // so a taller footer needs a larger share held back here.
        const float body_h =
            touch ? ImGui::GetContentRegionAvail().y - (2 * l.space_sm + footer_h)
                  : ImGui::GetContentRegionAvail().y - (ImGui::GetTextLineHeightWithSpacing() + l.space_lg + 2);
        if (l.two_panes) {
            const float list_w = touch ? std::clamp(ImGui::GetWindowWidth() * 0.2f, 280.0f, 520.0f) : 190.0f;
            if (ImGui::BeginChild("##sections", ImVec2(list_w, body_h), true)) section_rows(f, false);
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0, body_h), true)) {
                ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
                ImGui::TextUnformatted(item_section_name(ui));
                ImGui::PopStyleColor();
                ImGui::Separator();
                draw_items(f);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0, body_h), true)) {
                if (!ui->in_section) {
                    section_rows(f, true);
                } else {
                    // in_section was tested before this button, so the rows are still drawn once
                    // more in the frame where Back is pressed.
                    if (ImGui::SmallButton("< Back")) tovrel_runtime_ui_leave_section(ui);
                    ImGui::SameLine();
                    ImGui::TextUnformatted(item_section_name(ui));
                    ImGui::Separator();
                    draw_items(f);
                }
            }
            ImGui::EndChild();
        }
        ImGui::Separator();
        char footer[160];
        if (touch)
            std::snprintf(footer, sizeof footer, "Tap a section or setting");
        else
            std::snprintf(footer, sizeof footer, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->config.select_label ? ui->config.select_label : "Select",
                          ui->config.back_label ? ui->config.back_label : "Back");
        ImGui::AlignTextToFramePadding();
        ImGui::TextDisabled("%s", footer);
        if (ui->toast_frames) {
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, v4(th.accent));
            ImGui::TextUnformatted(ui->toast);
            ImGui::PopStyleColor();
            // Counts drawn frames, not time; a closed overlay returns early and does not use up
            // the toast.
            ui->toast_frames--;
        }
        float resume_w = ImGui::CalcTextSize("Resume").x + 2 * l.space_lg;
        if (touch) resume_w = std::max(resume_w, 320.0f);
        ImGui::SameLine(ImGui::GetWindowWidth() - l.space_lg - resume_w);
        // Closing in mid-frame is fine because the End and pop calls below still run and use only
        // local values.
        if (ImGui::Button("Resume", ImVec2(resume_w, touch ? footer_h : 0))) tovrel_runtime_ui_close(ui);
    }
    // ImGui wants End even when Begin returned false, and EndChild likewise, so these calls stand
    // outside the ifs.
    ImGui::End();
    ImGui::PopStyleColor(int(sizeof colours / sizeof colours[0]));
    ImGui::PopStyleVar(vars);
}
