// A settings.toml that does not parse is kept aside, never overwritten, so the
// user can repair it; the program then runs with the defaults.
#include <system_error>

#include "config/user_settings.h"

namespace PSXTovrelV4 {

namespace fs = std::filesystem;

BrokenSettingsNotice set_aside_broken_settings(const std::filesystem::path &settings_path) {
    BrokenSettingsNotice notice;
    const fs::path bad = fs::path(settings_path.string() + ".bad");
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(settings_path, bad, ec);
    notice.preserved = !ec;
    notice.kept_at = notice.preserved ? bad : settings_path;
    notice.title = "Settings file ignored";
    notice.text = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                  "BIOS/disc paths, everything).\n\n";
    notice.text += notice.preserved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
    notice.text += notice.kept_at.string();
    notice.text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                   "fresh settings.toml will be written).";
    return notice;
}

}  // namespace PSXTovrelV4
