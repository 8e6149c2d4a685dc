// The "First-run setup" modal: the toolchain page, then the media page (BIOS,
// disc images, generate), and the "Setup progress" modal over a running job.
#include "launcher/views/launcher_setup_wizard.h"

#include <imgui.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_game.h"
#include "launcher/model/launcher_jobs.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_text.h"
#include "launcher/views/launcher_file_picker.h"
#include "launcher/views/launcher_imgui_compat.h"
#include "launcher/views/launcher_settings_widgets.h"
#include "launcher/views/launcher_theme.h"
#include "launcher/views/launcher_view_bodies.h"
#include "launcher/views/launcher_views.h"

namespace {

using launcher_text::coloured;
using launcher_text::tr;
using launcher_text::v4;

// The toolchain project's pages (this build's own choice of addresses).
const char kToolchainSource[] = "https://github.com/sembrix/sembrix-toolchains";
const char kToolchainReleases[] = "https://github.com/sembrix/sembrix-toolchains/releases";
const char kRedumper[] = "https://github.com/superg/redumper";

// The picker calls pass the lengths of these tables as plain numbers (2 for BIOS, 1 for zips, 3
// for discs), so adding a pattern here also means changing the count at the call.
const char *const kWizardBiosPatterns[] = {"*.bin", "*.rom"};
const char *const kZipPatterns[] = {"*.zip"};
const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.car"};

// Tries every start position in text and upper-cases text alone, so the needle must already be in
// capitals: "Psx disc" matches "PSX", but a needle "psx" could not match. The p[i] test stops the
// inner loop at the end of text. An empty text returns false.
bool contains_ci(const char *text, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && std::toupper(static_cast<unsigned char>(p[i])) == needle[i]) i++;
        if (i == n) return true;
    }
    return false;
}

// The text goes through "%s" because TextWrapped takes a format string; a percent sign in a path
// or job message would otherwise be read as a conversion.
void coloured_wrapped(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Adds px on top of the normal spacing between items. The Dummy is itself followed by
// ItemSpacing.y, so that much is taken off first: with a spacing of 4, a gap of 12 becomes a Dummy
// of 8 plus its 4. The clamp keeps the height from going negative when px is smaller than the
// spacing.
void wizard_gap(float px) { ImGui::Dummy(ImVec2(0, std::max(0.0f, px - ImGui::GetStyle().ItemSpacing.y))); }

// Null and empty both fall back, so the result can go straight into a %s.
const char *game_title(const LauncherModel *m) { return m->title && m->title[0] ? m->title : "this game"; }
const char *wizard_noun(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

SetupConsoleKind kind_of(const LauncherModel *m) { return setup_console_kind(m->console_name); }

// Leaves the cursor on the same line, so the caller must draw the item it marks next; both the
// BIOS and disc steps follow it with elided().
void ok_or_needed(const LauncherTheme &th, bool ok) {
    coloured(ok ? th.ok : th.warn, tr(ok ? "OK" : "Needed"));
    ImGui::SameLine();
}

// A null path counts as empty. The fallback wording passes through the same shortening as a real
// path and differs in its muted colour.
void elided(const LauncherTheme &th, const char *path, float width, const char *empty) {
    char shown[512];
    elide_left(path && path[0] ? path : empty, width, shown, sizeof shown);
    coloured(path && path[0] ? th.text : th.text_muted, shown);
}

// Both pages call this, so a message left in the model by a finished job or by the "Find other
// discs" button shows on whichever page is drawn next, until something clears it.
void texts(const LauncherModel *m, const LauncherTheme &th) {
    if (m->job_status[0]) coloured_wrapped(th.ok, m->job_status);
    if (m->job_error[0]) coloured_wrapped(th.warn, m->job_error);
}

// Just records the exit code in the model. The popup stays open and the rest of the frame is still
// drawn.
void quit_button(LauncherModel *m) {
    if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) m->exit_code = 2;
}

// Draws one page with two wordings: a first install, or an update over a toolchain that is ready.
// Nothing is installed from here directly; the main button hands over to
// launcher_model_start_ensure_toolchain, and draw_setup_wizard_modal moves on to the media page
// once toolchain_step_done is set.
void toolchain_page(LauncherModel *m, const LauncherTheme &th) {
    // All three flags matter: an update that was skipped, or one reported while no toolchain is
    // ready, gets the plain install wording and no Skip button.
    const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
    char line[512];
    coloured(th.accent, tr(update ? "Toolchain update" : "Build tools"));
    // The format itself is translated, so both wordings and their translations must hold exactly
    // one %s for the game title.
    std::snprintf(line, sizeof line,
                  tr(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                              "install for this session, or install from an offline zip."
                            : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                              "(cmake-clang-v1), or provide a matching zip for offline setup."),
                  game_title(m));
    coloured_wrapped(th.text_muted, line);
    wizard_gap(12);
    ImGui::TextUnformatted(tr("1. Portable toolchain"));
    coloured_wrapped(th.text_muted,
                     tr("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across "
                        "titles, with no per-game version pin. Uncheck it to browse for a local zip instead (offline "
                        "machines), from the release page below."));
    // Drawn when either fact is known; the version that is missing is replaced by a placeholder.
    // The colour follows the update flag, not a comparison of the two strings.
    if (m->toolchain_version[0] || m->toolchain_update_available) {
        std::snprintf(line, sizeof line, tr("Installed: %s   Latest: %s"),
                      m->toolchain_version[0] ? m->toolchain_version : "\xE2\x80\x94",
                      m->toolchain_latest[0] ? m->toolchain_latest : "\xE2\x80\x94");
        coloured(m->toolchain_update_available ? th.warn : th.ok, line);
    }
    coloured(th.text_muted, tr("Source / manual download:"));
    ImGui::SameLine();
    lg_text_link(kToolchainSource);
    lg_tooltip_delayed(kToolchainSource);
    // The checkbox edits a copy, and the model is written just on the frame the user toggles it.
    // Turning the download on also drops the last error, which would otherwise stay on the page
    // through texts().
    bool automatic = m->toolchain_auto_download;
    if (ImGui::Checkbox(tr(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc"),
                        &automatic)) {
        m->toolchain_auto_download = automatic;
        if (automatic) m->job_error[0] = 0;
    }
    // Reads the model again rather than the earlier state, so the zip controls appear or vanish in
    // the same frame as the click.
    if (!m->toolchain_auto_download) {
        ImGui::TextUnformatted(tr("Toolchain zip"));
        coloured_wrapped(th.text_muted, tr("Select a cmake-clang-v1-*.zip from the sembrix-toolchains releases."));
        lg_text_link(tr("Open sembrix-toolchains releases"), kToolchainReleases);
        lg_tooltip_delayed(kToolchainReleases);
        ok_or_needed(th, m->toolchain_zip[0] != 0);
        elided(th, m->toolchain_zip, 320, tr("(none selected)"));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button(tr("Browse zip\xE2\x80\xA6##tc"), ImVec2(128, 32)))
            request_file_picker(m, kPickerToolchainZip, tr("Select cmake-clang-v1 toolchain zip"), kZipPatterns, 1,
                                tr("Toolchain zip archives"), true);
        ImGui::PopStyleVar();
    }
    texts(m, th);
    wizard_gap(14);
    // Kept in a variable because the button below can change the model. BeginDisabled and
    // EndDisabled must be called in pairs, so both tests have to see the same answer.
    const bool can = launcher_model_can_advance_toolchain(m);
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button(tr(update ? "Update##tc_next" : "Next##tc_next"), ImVec2(140, 34)))
        launcher_model_start_ensure_toolchain(m);
    if (!can) ImGui::EndDisabled();
    if (!can) lg_tooltip_delayed(tr("Enable automatic download or select a toolchain zip"), true);
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button(tr("Skip for now##tc_skip"), ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
        lg_tooltip_delayed(tr("Keep the installed toolchain for this session."));
    }
    ImGui::SameLine();
    quit_button(m);
}

// Picks a heading for one of three states: media only to be confirmed, a BIOS that needs a
// rebuild, or a first setup. A pending rebuild wins over confirm-only. Each text is a format whose
// placeholders must agree with the arguments chosen at the end.
void media_header(LauncherModel *m, const LauncherTheme &th, SetupConsoleKind kind) {
    const bool bios = m->bios_selectable;
    char line[512];
    const char *title, *text;
    bool noun_only = false;  // the text names the media only
    if (launcher_model_setup_media_confirm_only(m) && !launcher_model_setup_needs_bios_regen(m)) {
        title = bios ? "Confirm BIOS and disc" : "Confirm disc";
        text = kind == kSetupConsolePsx && bios
                   ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                     "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were "
                     "cleared from settings."
               : bios ? "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                        "previous picks were cleared from settings."
                      : "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                        "cleared from settings.";
        // Must stay in step with the choice above. The PlayStation text with a BIOS has its %s
        // where the game title belongs; the other two have it where the media noun belongs. If the
        // flag and text disagreed, the sentence would read "Confirm a playable" followed by the
        // game's title.
        noun_only = kind != kSetupConsolePsx || !bios;
    } else if (launcher_model_setup_needs_bios_regen(m)) {
        title = "Rebuild required for this BIOS";
        text =
            "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
            "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.";
    } else {
        title = "Setup required";
        // Without a selectable BIOS only Super Nintendo has its own wording, so PlayStation and
        // Game Boy Advance use the general text there.
        text = bios ? kind == kSetupConsolePsx ? "%s needs a %s to launch. You must legally own the dumps."
                      : kind == kSetupConsoleGba
                          ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                            "below (you must legally own these dumps)."
                          : "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                            "legally own these dumps)."
               : kind == kSetupConsoleSnes ? "%s needs a playable Super Nintendo %s before you can launch. Pick your "
                                             "file below (you must legally own this dump)."
                                           : "%s needs a playable %s before you can launch. Pick your file below (you "
                                             "must legally own this dump).";
    }
    // In the second form the title comes first and the noun second. Texts with a single %s use
    // just the title, since snprintf ignores surplus arguments; a translation must therefore keep
    // the two in this order.
    if (noun_only)
        std::snprintf(line, sizeof line, tr(text), wizard_noun(m));
    else
        std::snprintf(line, sizeof line, tr(text), game_title(m), wizard_noun(m));
    coloured(th.accent, tr(title));
    coloured_wrapped(th.text_muted, line);
}

// Drawn only when the BIOS is selectable, and always as step 1, which is why the number is part of
// the heading text. For PlayStation an unset path is a valid choice and is shown as OpenBIOS; for
// the others it reads as nothing selected.
void bios_step(LauncherModel *m, const LauncherTheme &th, SetupConsoleKind kind) {
    const bool psx = kind == kSetupConsolePsx, gba = kind == kSetupConsoleGba;
    ImGui::TextUnformatted(tr(psx ? "1. PlayStation BIOS (optional)" : gba ? "1. GBA BIOS (required)" : "1. BIOS"));
    coloured_wrapped(th.text_muted,
                     tr(psx   ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly "
                                "512 KB)."
                        : gba ? "Browse for your own 16 KB Game Boy Advance BIOS dump; setup packages do not ship one."
                              : "Browse for a BIOS image required by this console."));
    // The mark follows bios_ok and not the path, so it can read OK beside "OpenBIOS" with no file
    // chosen, or Needed beside a file that was refused.
    ok_or_needed(th, m->bios_ok);
    elided(th, m->settings.bios_path, 300, tr(psx ? "OpenBIOS" : "(none selected)"));
    if (ImGui::Button(tr("Browse BIOS##setup"), ImVec2(120, 32)))
        request_file_picker(m, kPickerBios,
                            tr(psx   ? "Select PlayStation BIOS (SCPH1001.BIN)"
                               : gba ? "Select GBA BIOS (gba_bios.bin)"
                                     : "Select BIOS file"),
                            kWizardBiosPatterns, 2, tr("BIOS image (.bin .rom)"), true);
    if (psx) {
        ImGui::SameLine();
        // Any stored path counts as a retail BIOS. The value is taken before the button because
        // the click asks the model to change that path, and the EndDisabled test must match the
        // BeginDisabled one.
        const bool retail = m->settings.bios_path[0] != 0;
        if (!retail) ImGui::BeginDisabled();
        if (ImGui::Button(tr("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
        if (!retail) ImGui::EndDisabled();
        lg_tooltip_delayed(tr(retail ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."),
                           true, 0.0f);
    }
    // A BIOS can be accepted and still need a rebuild, so the message is a warning in that case
    // too and not just when bios_ok is false.
    if (m->bios_message[0])
        coloured_wrapped(!m->bios_ok || m->bios_needs_generate ? th.warn : th.text_muted, m->bios_message);
    wizard_gap(12);
}

// Used in place of single_disc_step when the game has more than one disc. Each disc has its own
// row and slot in the model. The totals are read once at the top, so a change made by a button
// here shows in them on the next frame.
void discs_step(LauncherModel *m, const LauncherTheme &th, int number) {
    const int count = launcher_model_disc_count(m), ready = launcher_model_discs_ready_count(m);
    char line[256];
    std::snprintf(line, sizeof line, tr("%d. Disc images (%d)"), number, count);
    ImGui::TextUnformatted(line);
    std::snprintf(line, sizeof line, tr("%d of %d located"), ready, count);
    coloured(ready < count ? th.warn : th.ok, line);
    ImGui::SameLine();
    coloured(th.text_muted, tr("- all discs are required."));
    ImGui::SameLine();
    coloured(th.text_muted, "(?)");
    // Tests the item drawn last, the "(?)" mark, so nothing may be drawn between the two.
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        // The wrap width is tied to the font, so the tooltip grows with it: a 16 pixel font wraps
        // at 512.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        ImGui::TextUnformatted(
            tr("psxtovrel games need a .cue with its .bin tracks, or an official re-release image (.car). A "
               "single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source, "
               "or your own dump made with a disc-dumping tool. Always point Generate at the .cue."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle &st = ImGui::GetStyle();
    // Sized so that every row fits without scrolling. GetFrameHeight includes the vertical frame
    // padding of 6 pushed by media_page: with a 16 pixel font a row is 28, and with a spacing of 4
    // and window padding of 8, three discs need 3 * 32 + 16 = 112.
    const float h = float(count) * (ImGui::GetFrameHeight() + st.ItemSpacing.y) + st.WindowPadding.y * 2;
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, h), true)) {
        for (int i = 0; i < count; i++) {
            // Each row has a button labelled "Browse"; the row number in the ID stack is what
            // keeps them apart for ImGui.
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(launcher_model_disc_label(m, i));
            ImGui::SameLine(72);
            const char *path = launcher_model_disc_path(m, i);
            // Width left for the path once the 88 pixel Browse button and one gap are set aside.
            // With 500 available and a spacing of 8, the path is cut to 404.
            const float room = ImGui::GetContentRegionAvail().x - 88 - st.ItemSpacing.x;
            char shown[512];
            if (launcher_model_disc_ready(m, i)) {
                elide_left(path, room, shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                lg_tooltip_delayed(path);
            } else {
                // The name may be null or empty, so both are tested before it is shown or offered
                // as a hint. It is drawn muted because it is a file to look for and not one that
                // was found.
                const char *suggested = launcher_model_disc_suggested_name(m, i);
                coloured(th.text_muted, suggested && suggested[0] ? suggested : tr("(not selected)"));
                if (suggested && suggested[0]) {
                    char tip[600];
                    std::snprintf(tip, sizeof tip, tr("Look for a file named:\n%s"), suggested);
                    lg_tooltip_delayed(tip);
                }
            }
            // SameLine takes an offset from the window's left edge, so this puts the button's
            // right side at the end of the content area whatever the length of the path. The 88
            // must match the button's width and the space kept for it in room.
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
            if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
                char title[128];
                std::snprintf(title, sizeof title, tr("Select %s (.cue/.bin/.car)"), launcher_model_disc_label(m, i));
                // The request itself carries no disc number, so the row is handed over through
                // this global. It has to be set along with each kPickerDiscSlot request, or the
                // choice would be tied to the previous row.
                g_disc_slot_target = i;
                request_file_picker(m, kPickerDiscSlot, title, kDiscPatterns, 3,
                                    tr("Disc image (.cue .bin .img .iso .car)"), true);
            }
            ImGui::PopID();
        }
    }
    // Called whether or not BeginChild returned true, as ImGui requires for child windows; popups
    // differ and are ended only after a successful begin.
    ImGui::EndChild();
    // Stored for the paired EndDisabled below, because the search can locate the last discs and so
    // change the answer within this frame.
    const bool find = setup_find_discs_enabled(m);
    if (!find) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Find other discs"), ImVec2(150, 28))) {
        // The outcome is written to job_status, which media_page draws through texts() further
        // down in the same frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), found);
        else
            launcher_copy_text(m->job_status,
                               tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    if (!find) ImGui::EndDisabled();
    // The button is also disabled once all discs are located, but this hint would be wrong then,
    // so it is tied to none being located.
    if (ready == 0) lg_tooltip_delayed(tr("Pick one disc first, then this looks for the rest."), true);
}

// A file can be selected and still not count: a size text of "--" is treated as no usable file.
bool readable_file(const LauncherModel *m) { return m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0; }

// Decides the OK or Needed mark of the single disc step. A readable file is enough unless the
// profile uses disc_verify_mode 1; then statuses 0 and 3 keep the mark at Needed, and any other
// status shows OK, with draw_verdict_block giving the detail below.
bool disc_needed(const LauncherModel *m) {
    if (!readable_file(m)) return true;
    const bool verifies = m->profile && m->profile->disc_verify_mode == 1;
    return verifies && (m->disc_verify.status == 0 || m->disc_verify.status == 3);
}

// The step for games with at most one disc. It works on rom_path and the profile's file patterns,
// not on the disc slots that discs_step uses.
void single_disc_step(LauncherModel *m, const LauncherTheme &th, int number, SetupConsoleKind kind) {
    char line[512];
    std::snprintf(line, sizeof line, tr("%d. %s image"), number, wizard_noun(m));
    ImGui::TextUnformatted(line);
    if (kind == kSetupConsolePsx) {
        coloured_wrapped(th.text_muted,
                         tr("psxtovrel games need a .cue with its .bin tracks, or an official re-release image "
                            "(.car); the number of tracks this project needs matters. Multitrack discs are often "
                            "Redump-formatted dumps you can make from your original disc with a disc-dumping tool. A "
                            "single-track .bin or .iso cannot be converted to multitrack."));
        lg_text_link(tr("Open redumper"), kRedumper);
        lg_tooltip_delayed(kRedumper);
    } else {
        coloured_wrapped(th.text_muted,
                         tr(kind == kSetupConsoleGba    ? "Select your verified Game Boy Advance ROM (.gba)."
                            : kind == kSetupConsoleSnes ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                        : "Select your game ROM file."));
    }
    ok_or_needed(th, !disc_needed(m));
    // The path is shown only while rom_selected is set, so text remaining in rom_path without a
    // selection is not presented as a choice.
    elided(th, m->rom_selected ? m->rom_path : "", 360, tr("(none selected)"));
    char label[96], title[96];
    std::snprintf(label, sizeof label, tr("Browse %s##setup"), wizard_noun(m));
    std::snprintf(title, sizeof title, tr(kind == kSetupConsolePsx ? "Select %s (.cue/.bin/.car)" : "Select %s"),
                  wizard_noun(m));
    if (ImGui::Button(label, ImVec2(128, 32))) {
        // The profile may be null; the picker is then asked for a file with no patterns and no
        // filter text.
        const SystemProfile *p = m->profile;
        request_file_picker(m, kPickerGame, title, p ? p->file_patterns : nullptr, p ? p->file_pattern_count : 0,
                            p ? p->file_filter : nullptr, true);
    }
    if (m->profile && m->profile->disc_verify_mode == 1) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
    // Takes the last dot of the whole path. For "/games.d/disc" that gives ".d/disc", which
    // matches neither extension below, so a dot in a folder name raises no warning.
    const char *dot = m->rom_selected ? std::strrchr(m->rom_path, '.') : nullptr;
    if (kind == kSetupConsolePsx && dot && (!strcasecmp(dot, ".bin") || !strcasecmp(dot, ".img"))) {
        std::snprintf(line, sizeof line,
                      tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                         "discs are handled correctly."),
                      dot);
        coloured_wrapped(th.warn, line);
    }
}

// Numbered after the disc step: 3 when a BIOS step is shown, otherwise 2. The job it starts is
// followed by draw_setup_wizard_modal, which shows the progress modal in place of this page while
// job_running is set.
void generate_step(LauncherModel *m, const LauncherTheme &th, int number, SetupConsoleKind kind) {
    const bool psx = kind == kSetupConsolePsx;
    wizard_gap(12);
    char line[128];
    std::snprintf(line, sizeof line, "%d. %s", number, tr(psx ? "Generate from disc" : "Convert raw dump (optional)"));
    ImGui::TextUnformatted(line);
    coloured_wrapped(th.text_muted,
                     tr(psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                              "with the local SDK, then verifies digests against the game identity. Always point "
                              "Generate at the .cue when one exists."
                            : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                              "Output is written next to the game."));
    // The rebuild wording needs both a rebuild callback and the flag to run it after preparing.
    // Without either one, the label depends on the console alone.
    const char *text = m->rebuild_cb && m->rebuild_after_prepare ? "Generate & rebuild\xE2\x80\xA6"
                       : psx                                     ? "Prepare disc\xE2\x80\xA6"
                                                                 : "Convert raw dump\xE2\x80\xA6";
    // This build's steps always use the selected disc.
    const bool ready = readable_file(m);
    // The gate is readable_file and not disc_needed, so a disc whose verification still stands at
    // status 0 or 3 can be prepared.
    if (!ready) ImGui::BeginDisabled();
    if (ImGui::Button(tr(text), ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_path);
    if (!ready) {
        ImGui::EndDisabled();
        char tip[96];
        std::snprintf(tip, sizeof tip, tr("Select a verified %s first"), wizard_noun(m));
        lg_tooltip_delayed(tip, true);
    }
}

// Gives the tooltip for a disabled finish button. The tests run in order and the first that
// applies is reported; the last text covers whatever else makes launcher_model_can_finish_setup
// refuse. The first case returns a static buffer that the next such call overwrites, so use the
// result at once.
const char *finish_blocker(const LauncherModel *m) {
    static char text[96];
    if (!m->rom_selected) {
        std::snprintf(text, sizeof text, tr("Select a %s first"), wizard_noun(m));
        return text;
    }
    // media_page draws the finish button during a pending rebuild only in the confirm-only state,
    // so that is where this reason can appear.
    if (launcher_model_setup_needs_bios_regen(m))
        return tr("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    if (m->bios_selectable && !m->bios_ok) return tr("BIOS check required");
    return tr("Disc mount / track layout not accepted");
}

// Stacks the steps from top to bottom, then the messages, then one row of buttons. That row offers
// either a rebuild or the finish button, never both.
void media_page(LauncherModel *m, const LauncherTheme &th) {
    const SetupConsoleKind kind = kind_of(m);
    media_header(m, th, kind);
    wizard_gap(10);
    // Applies to the BIOS and disc steps and is popped before the generate step. The steps between
    // must not leave early past the pop, or the padding would leak into everything drawn after.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    int number = 1;
    if (m->bios_selectable) {
        bios_step(m, th, kind);
        number = 2;
    }
    // A count of 0 or 1 uses the single file form.
    if (launcher_model_disc_count(m) > 1)
        discs_step(m, th, number);
    else
        single_disc_step(m, th, number, kind);
    ImGui::PopStyleVar();
    // Read once for the generate step, the choice of button row and its label, so that these agree
    // within the frame.
    const bool confirm_only = launcher_model_setup_media_confirm_only(m);
    // Either form of the host's prepare callback runs the generate step.
    if (!confirm_only && (m->prepare_disc_cb || m->prepare_disc_progress_cb || m->rebuild_cb))
        generate_step(m, th, number + 1, kind);
    texts(m, th);
    wizard_gap(14);
    // There is a page to go back to only when the toolchain step is offered.
    if (m->toolchain_offered) {
        if (ImGui::Button(tr("Back"), ImVec2(100, 34))) {
            // Clearing the step makes draw_setup_wizard_modal choose the toolchain page on the
            // next frame. The skip is cleared too, so an available update is offered again, and
            // both messages go because the other page draws the same strings.
            m->toolchain_step_done = 0;
            m->toolchain_update_skipped = false;
            m->job_status[0] = m->job_error[0] = 0;
        }
        ImGui::SameLine();
    }
    // Playing is held back here until the user rebuilds or returns to OpenBIOS. Neither button
    // closes the wizard; once the model no longer reports the need for a rebuild, the next frame
    // shows the finish button instead.
    if (launcher_model_setup_needs_bios_regen(m) && !confirm_only) {
        // Null or empty means the rebuild may start; any other text disables the button and
        // becomes its tooltip.
        const char *blocker = launcher_model_setup_bios_regen_blocker(m);
        const bool blocked = blocker && blocker[0];
        if (blocked) ImGui::BeginDisabled();
        if (ImGui::Button(tr("Generate & rebuild"), ImVec2(220, 34))) launcher_model_setup_start_bios_regen(m);
        if (blocked) {
            ImGui::EndDisabled();
            lg_tooltip_delayed(blocker, true);
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        lg_tooltip_delayed(tr("Play now with the bundled OpenBIOS (no rebuild)."));
    } else {
        // Held in a variable because finishing changes the model before the second test, which has
        // to match the first for the disabled state to be closed properly.
        const bool can = launcher_model_can_finish_setup(m);
        if (!can) ImGui::BeginDisabled();
        const char *label = !confirm_only        ? "Continue to launcher"
                            : m->bios_selectable ? "Confirm BIOS and disc"
                                                 : "Confirm disc";
        if (ImGui::Button(tr(label), ImVec2(220, 34))) {
            launcher_model_finish_setup(m);
            // draw_setup_wizard_modal reopens the popup on any frame where setup_open is set, so
            // closing the popup without clearing this flag would bring it straight back.
            m->setup_open = false;
            ImGui::CloseCurrentPopup();
        }
        if (!can) {
            ImGui::EndDisabled();
            lg_tooltip_delayed(finish_blocker(m), true);
        }
    }
    ImGui::SameLine();
    quit_button(m);
}

}  // namespace

// The result selects the wording and steps of the media page, nothing else. Null is read as an
// empty subtitle, and no match gives kSetupConsoleNone, which gets the general texts.
SetupConsoleKind setup_console_kind(const char *subtitle) {
    const char *s = subtitle ? subtitle : "";
    // The order decides when a subtitle names two consoles: "GBA and PSX" is taken as PlayStation.
    if (contains_ci(s, "PLAYSTATION") || contains_ci(s, "PSX") || contains_ci(s, "PS1")) return kSetupConsolePsx;
    if (contains_ci(s, "GAME BOY ADVANCE") || contains_ci(s, "GBA")) return kSetupConsoleGba;
    if (contains_ci(s, "SUPER NINTENDO") || contains_ci(s, "SNES")) return kSetupConsoleSnes;
    return kSetupConsoleNone;
}

// With three discs this is true for 1 or 2 located and false for 0 or 3. It cannot be true for a
// game with a single disc.
bool setup_find_discs_enabled(const LauncherModel *m) {
    const int ready = launcher_model_discs_ready_count(m);
    return ready >= 1 && ready < launcher_model_disc_count(m);
}

// The match respects case and looks at the text as given: "Warning: low space" is not a warning,
// and neither is a translated status that lacks these English words. Null is not a warning.
bool setup_status_is_warning(const char *status) {
    return status && (std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                      std::strstr(status, "DO NOT"));
}

// A current value of 0 is known and is used as it is. With a current value of -1 and a total of
// 0.4 the result is 0.4; with both at -1 it is 0. No upper limit is applied.
float setup_progress_fraction(const LauncherModel *m) {
    if (!m) return 0;
    return m->job_progress >= 0 ? m->job_progress : std::max(0.0f, m->job_progress_total);
}

// Shown in place of the wizard while a job runs. It has no close button and no controls, and it
// only reads the job's title, status, progress and error from the model.
void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &th) {
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // Centred again every frame by the half pivot, so it follows the main window when that is
    // resized and stays in the middle as its own height changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // Opened once and then left alone, since opening it anew each frame would restart the popup.
    // When BeginPopupModal returns false, EndPopup must not be called, hence the plain return.
    if (!ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
        return;
    coloured(th.accent, m->job_title[0] ? m->job_title : tr("Setup"));
    char line[256];
    std::snprintf(line, sizeof line, tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."),
                  game_title(m));
    coloured_wrapped(th.text_muted, line);
    wizard_gap(14);
    // Three cases: no status yet, a warning that may be long and is wrapped, and an ordinary
    // status on one line.
    if (!m->job_status[0])
        coloured(th.accent, tr("Working\xE2\x80\xA6"));
    else if (setup_status_is_warning(m->job_status))
        coloured_wrapped(th.warn, m->job_status);
    else
        coloured(th.accent, m->job_status);
    wizard_gap(8);
    ImGui::ProgressBar(setup_progress_fraction(m), ImVec2(-1, 14), "");
    if (m->job_error[0]) {
        wizard_gap(8);
        coloured_wrapped(th.warn, m->job_error);
    }
    ImGui::EndPopup();
}

// The entry point, called once per frame. It polls the job, then draws either the progress modal
// or the wizard popup with one of three contents: the file picker, the toolchain page or the media
// page. A running job brings it up even when setup_open is false.
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &th) {
    if (!m->setup_enabled || !(m->setup_open || m->job_running)) return;
    // Comes before the job_running test so that a job ended by the poll gives way to the wizard in
    // the same frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, th);
        return;
    }
    // An embedded picker is drawn inside this popup in place of the page, because a modal blocks
    // input to windows outside it. The page's state is in the model, so it returns as it was when
    // the picker closes.
    const bool picker = g_rom_picker.open && g_rom_picker.embedded;
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(picker ? 720.0f : 640.0f, 0));
    // The window fits its content but stops at 92% of the viewport height: on a viewport 1000
    // high, it can reach 920 and then scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
    // When a job has just ended with setup_open false, the popup is not opened, and the begin call
    // below simply returns false.
    if (m->setup_open && !ImGui::IsPopupOpen("First-run setup")) ImGui::OpenPopup("First-run setup");
    if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    if (picker)
        draw_builtin_rom_picker_contents(m, th, false);
    else if (m->toolchain_offered && !m->toolchain_step_done)
        toolchain_page(m, th);
    else
        media_page(m, th);
    // Covers setup_open being cleared by any of the contents drawn above. It has to run before
    // EndPopup, since it acts on the popup being built.
    if (!m->setup_open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
