// The panels of other consoles' peripherals, dormant for this game: the
// Transfer Pak tiles and their modal, and the solar sensor panel.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_media.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/platform/launcher_backend.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_save_panel.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

// Port whose modal should open, or -1 for none. The tiles only record the wish, because ImGui
// derives a popup's ID from the current window and ID stack: OpenPopup called inside a tile would
// not match the BeginPopupModal in draw_tpak_modal.
int g_tpak_open_req = -1;
// Port the modal is showing. It stays set while the popup is open, whereas the request is consumed
// at once.
int g_tpak_modal_slot = -1;

namespace {

using launcher_text::coloured;
using launcher_text::tr;

// The picker calls pass the length of these lists as a literal 2, so adding a pattern means
// changing the calls too.
const char *const kGbPatterns[] = {"*.gb", "*.gbc"};
const char *const kSavPatterns[] = {"*.sav", "*.srm"};
// Child window IDs, outer and inner, one pair for each port. Their four entries are the reason
// panel_tpak_draw clamps its count to 4.
const char *const kCid[] = {"tpc0", "tpc1", "tpc2", "tpc3"};
const char *const kPid[] = {"tpp0", "tpp1", "tpp2", "tpp3"};
// Text being edited, kept between frames and apart from the settings, which change only on Save or
// Enter.
char s_zip_buf[16];
bool s_zip_editing = false;
char s_cc_buf[8];
bool s_cc_editing = false;

void centred(const LauncherColor &c, const char *text) {
    const float w = ImGui::CalcTextSize(text).x, avail = ImGui::GetContentRegionAvail().x;
    // Text wider than the space starts at the left edge instead of moving to a negative offset. An
    // 80 wide text in 200 starts 60 in.
    if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    coloured(c, text);
}

const char *file_name(const char *path) {
    const char *name = path;
    // Accepts both separators, so "a\b/c.gb" gives "c.gb". The result points into `path` and lives
    // only as long as it does; a path ending in a separator gives an empty name.
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// An empty ROM path is what marks the port as empty.
bool has_cart(const LauncherModel *m, int port) { return m->settings.tpak_rom[port][0] != 0; }

const char *cart_title(const LauncherModel *m, int port) {
    const TovrelLauncherCTpakInfo &info = m->tpak_info[port];
    // The title is used only when the info is valid, identified and not blank; otherwise the file
    // name stands in, so an unrecognised cartridge still has a caption.
    const bool known = m->tpak_info_valid[port] && info.identified && info.title[0];
    return known ? info.title : file_name(m->settings.tpak_rom[port]);
}

const LauncherTexture &cart_picture(const LauncherModel *m, int port) {
    const TovrelLauncherCTpakInfo &info = m->tpak_info[port];
    const int art = m->tpak_info_valid[port] && info.identified ? info.art_index : 0;
    // Entry 0 is the fallback picture: an art index of 3 picks entry 3, while 7 or an unidentified
    // cartridge picks 0.
    return g_cart[art >= 1 && art <= 4 ? art : 0];
}

void pick_cart(LauncherModel *m, int port) {
    request_path_picker(
        m, kPickOpenFile, tr("Select Game Boy cartridge"), kGbPatterns, 2, tr("Game Boy cartridge (.gb .gbc)"),
        [port](LauncherModel *mm, const std::string &path) { launcher_model_set_tpak_rom(mm, port, path.c_str()); });
}

// A text field edited through Edit, Save and Cancel (Enter saves too).
void edit_row(const LauncherTheme &th, const char *id, char *buf, size_t size, bool &editing, const char *value,
              const char *empty, float min_w, void (*commit)(LauncherModel *, const char *), LauncherModel *m,
              const char *suffix) {
    char label[32];
    if (editing) {
        // Leaves room for two 78 wide buttons and their gaps: with 400 available and a gap of 8,
        // the field gets 228. In a narrow panel `min_w` wins.
        ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * th.space_sm));
        const bool enter = ImGui::InputText(id, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0, th.space_sm);
        // ImGui hides everything from "##" on but uses it for the ID, so the suffix keeps the
        // equal buttons of two rows in one window apart.
        std::snprintf(label, sizeof label, "%s%s", tr("Save"), suffix);
        // The button stands first in the condition so that it is still drawn on the frame Enter is
        // pressed.
        if (ImGui::Button(label, ImVec2(78, 28)) || enter) {
            commit(m, buf);
            editing = false;
        }
        ImGui::SameLine(0, th.space_sm);
        std::snprintf(label, sizeof label, "%s%s", tr("Cancel"), suffix);
        // Cancel can leave the buffer as it is, because Edit refills it from the stored value.
        if (ImGui::Button(label, ImVec2(78, 28))) editing = false;
        return;
    }
    coloured(value[0] ? th.text : th.text_muted, value[0] ? value : empty);
    // Places the Edit button against the right edge, whatever the length of the value.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 78);
    std::snprintf(label, sizeof label, "%s%s", tr("Edit"), suffix);
    if (ImGui::Button(label, ImVec2(78, 28))) {
        // Starts from the stored value, not from the placeholder shown for an empty one.
        launcher_copy_text(buf, size, value);
        editing = true;
    }
}

void label(const LauncherTheme &th, const char *text) {
    // Lowers the text to line up with the framed control that follows on the same line. Callers
    // pass the untranslated text, since tr is applied here.
    ImGui::AlignTextToFramePadding();
    coloured(th.text_muted, tr(text));
    ImGui::SameLine(0, th.space_md);
}

}  // namespace

int solar_full_sun_shown(const LauncherModel *m) {
    // With no model or no positive setting, 900 is shown. It is only a display default and is not
    // stored until the slider is moved.
    return m && m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
}

void draw_tpak_tile(LauncherModel *m, const LauncherTheme &th, int port) {
    char title[32];
    std::snprintf(title, sizeof title, "%s %d", tr("TRANSFER PAK"), port + 1);
    eyebrow_tracked(title);
    // The tiles share widget labels, so the port keeps their IDs apart.
    ImGui::PushID(port);
    const ImVec2 at = ImGui::GetCursorPos();
    image_fit_centered(cart_picture(m, port), 60, 66, ImGui::GetContentRegionAvail().x);
    const ImVec2 after = ImGui::GetCursorPos();
    // Goes back to the picture's top left and lays an invisible button over it, which makes the
    // picture clickable. The width is at least 1 because ImGui does not accept a zero-sized
    // button.
    ImGui::SetCursorPos(at);
    if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), 66)))
        g_tpak_open_req = port;
    // Continues below whichever ends lower, the picture or the button, so the caption overlaps
    // neither.
    ImGui::SetCursorPos(ImVec2(at.x, std::max(after.y, ImGui::GetCursorPosY())));
    const bool cart = has_cart(m, port);
    centred(cart ? th.text : th.text_muted, cart ? cart_title(m, port) : tr("Empty"));
    if (ImGui::Button(tr(cart ? "Configure" : "Insert..."), ImVec2(-1, 28))) g_tpak_open_req = port;
    ImGui::PopID();
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme &th) {
    // A count of 0 returns before the division by `count` below.
    const int count = std::clamp(int(m->tpak_count), 0, 4);
    if (count == 0) return;
    // The gaps are taken off before sharing: four tiles in 800 with a gap of 8 are (800 - 24) / 4
    // = 194 wide.
    const float w = (ImGui::GetContentRegionAvail().x - float(count - 1) * th.space_sm) / float(count);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    for (int port = 0; port < count; port++) {
        if (port) ImGui::SameLine(0, th.space_sm);
        // The end call is made whatever begin returned, for the outer and the inner child alike;
        // only the contents depend on the result.
        if (lg_begin_child_auto(kCid[port], w, false)) {
            if (lg_begin_child_auto(kPid[port], 0, true)) draw_tpak_tile(m, th, port);
            lg_end_child_auto();
        }
        lg_end_child_auto();
    }
    ImGui::PopStyleColor();
}

void draw_tpak_modal(LauncherModel *m, const LauncherTheme &th) {
    // Takes the request once and resets it, so the popup is not opened again on every frame. This
    // function has to run each frame, after a request as well as while the modal is open.
    if (g_tpak_open_req >= 0) {
        g_tpak_modal_slot = g_tpak_open_req;
        g_tpak_open_req = -1;
        ImGui::SetNextWindowSize(ImVec2(440, 0), ImGuiCond_Appearing);
        ImGui::OpenPopup("Transfer Pak");
    }
    if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
        return;
    const int port = g_tpak_modal_slot;
    // The slot outlives the frame that set it, so it is checked against the current count before
    // it indexes the per-port arrays. EndPopup is still needed here because BeginPopupModal
    // returned true.
    if (port < 0 || port >= m->tpak_count) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    char line[160];
    // The translated text serves as the format, so a translation must keep its single %d. Ports
    // are shown from 1.
    std::snprintf(line, sizeof line, tr("TRANSFER PAK  \xC2\xB7  PORT %d"), port + 1);
    coloured(th.link, line);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    image_fit_centered(cart_picture(m, port), 132, 138, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(0, 6));
    if (!has_cart(m, port)) {
        centred(th.text_muted, tr("No cartridge inserted"));
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button(tr("Insert cartridge..."), ImVec2(-1, 32))) pick_cart(m, port);
    } else {
        centred(th.text, cart_title(m, port));
        const TovrelLauncherCTpakInfo &info = m->tpak_info[port];
        const bool known = m->tpak_info_valid[port] && info.identified;
        // A trainer ID of 0 counts as absent: the line then shows the name alone, and without a
        // name it says there is no save data.
        if (known && info.trainer_name[0] && info.trainer_id)
            std::snprintf(line, sizeof line, tr("Trainer %s  \xC2\xB7  ID %d"), info.trainer_name,
                          int(info.trainer_id));
        else if (known && info.trainer_name[0])
            std::snprintf(line, sizeof line, tr("Trainer %s"), info.trainer_name);
        else
            launcher_copy_text(line, tr("No save data"));
        centred(th.text_muted, line);
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button(tr("Change cartridge..."), ImVec2(-1, 32))) pick_cart(m, port);
        if (ImGui::Button(tr("Remove cartridge"), ImVec2(-1, 28))) launcher_model_clear_tpak(m, port);
        ImGui::Dummy(ImVec2(0, 8));
        coloured(th.text_muted, tr("Battery save"));
        char shown[512];
        const char *save = m->settings.tpak_save[port];
        // An empty save path means the default save; a chosen one is shown by file name only,
        // shortened to the width available.
        elide_left(save[0] ? file_name(save) : tr("Default (runtime chooses)"), ImGui::GetContentRegionAvail().x, shown,
                   sizeof shown);
        ImGui::TextUnformatted(shown);
        // SameLine puts one item spacing between the two buttons, so it is taken off first: 400
        // wide with a spacing of 8 gives 196 each.
        const float half = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
        if (ImGui::Button(tr("Browse save..."), ImVec2(half, 26)))
            request_path_picker(m, kPickOpenFile, tr("Select battery save"), kSavPatterns, 2, tr("Battery save (.sav)"),
                                [port](LauncherModel *mm, const std::string &path) {
                                    launcher_model_set_tpak_save(mm, port, path.c_str());
                                });
        ImGui::SameLine();
        // Stores the empty path that the caption above reads as the default.
        if (ImGui::Button(tr("Use default"), ImVec2(half, 26))) launcher_model_set_tpak_save(m, port, "");
    }
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(tr("Done"), ImVec2(-1, 30))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme &th) {
    if (lg_begin_child_auto("solar", 0, true)) {
        eyebrow_tracked(tr("SOLAR SENSOR"));
        // Read once for the whole panel, so a click on Live or Fixed changes the check marks and
        // the rows below from the next frame. Any source other than 1 counts as live.
        const bool fixed = m->settings.solar_source == 1;
        label(th, "Light source");
        if (ImGui::Button(tr(fixed ? "Live" : "Live \xE2\x9C\x93"), ImVec2(96, 28)))
            launcher_model_set_solar_source(m, 0);
        lg_tooltip_delayed(tr("Read the current sunlight where you are."));
        ImGui::SameLine();
        if (ImGui::Button(tr(fixed ? "Fixed \xE2\x9C\x93" : "Fixed"), ImVec2(96, 28)))
            launcher_model_set_solar_source(m, 1);
        lg_tooltip_delayed(tr("Hold a chosen level. Makes no network request."));
        if (fixed) {
            label(th, "Level");
            // The slider works on a copy, and the setter is called only when the value changes.
            int step = m->settings.solar_manual_step;
            ImGui::SetNextItemWidth(200);
            if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
        } else {
            label(th, "Postal code");
            edit_row(th, "##solarzip", s_zip_buf, sizeof s_zip_buf, s_zip_editing, m->settings.solar_zip,
                     tr("(not set \xE2\x80\x94 sensor stays dark)"), 80, launcher_model_set_solar_zip, m, "");
            label(th, "Country");
            // The "us" is only the muted text for an empty country; Edit then opens with an empty
            // field. The "##cc" suffix separates these buttons from those of the postal code row.
            edit_row(th, "##solarcc", s_cc_buf, sizeof s_cc_buf, s_cc_editing, m->settings.solar_country, "us", 60,
                     launcher_model_set_solar_country, m, "##cc");
            label(th, "Full sun");
            int full = solar_full_sun_shown(m);
            ImGui::SetNextItemWidth(200);
            // The clamp flag also holds a number typed into the slider to 300 to 1200, where ImGui
            // would otherwise accept values outside the range.
            if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2", ImGuiSliderFlags_AlwaysClamp))
                launcher_model_set_solar_full_sun(m, full);
            lg_tooltip_delayed(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
        }
    }
    lg_end_child_auto();
}
