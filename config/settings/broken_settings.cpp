// A settings.toml that does not parse is kept aside, never overwritten, so the
// user can repair it; the program then runs with the defaults. One that cannot
// be read is not touched at all: the fault is outside the file's text.
#include <system_error>

#include "config/settings/user_settings.h"
#include "config/text/config_text.h"

namespace PSXTovrelV4 {

namespace fs = std::filesystem;

namespace {

BrokenSettingsNotice unreadable_notice(const fs::path &settings_path, const std::string &reason) {
    BrokenSettingsNotice notice;
    notice.kept_at = settings_path;
    notice.title = "Settings file unreadable";
    notice.text = "settings.toml could not be read (" +
                  (reason.empty() ? "check its permissions, or that it is a regular file of at most 16 MiB" : reason) +
                  "), so ALL settings in it were ignored this run.\n\nThe file was left as it is:\n";
    notice.text += settings_path.string();
    notice.text += "\n\nSettings chosen in the launcher are not saved over it until it can be read again.";
    return notice;
}

}  // namespace

BrokenSettingsNotice set_aside_broken_settings(const std::filesystem::path &settings_path, const std::string &reason) {
    std::error_code ec;
    std::string text, unreadable;
    if (fs::exists(fs::status(settings_path, ec)) && !read_text_file(settings_path, text, &unreadable))
        return unreadable_notice(settings_path, unreadable);
    BrokenSettingsNotice notice;
    const fs::path bad = fs::path(settings_path.string() + ".bad");
    fs::remove(bad, ec);
    fs::rename(settings_path, bad, ec);
    notice.preserved = !ec;
    notice.kept_at = notice.preserved ? bad : settings_path;
    notice.title = "Settings file ignored";
    notice.text = "settings.toml has a TOML syntax error" + (reason.empty() ? "" : " (" + reason + ")") +
                  ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
    notice.text += notice.preserved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
    notice.text += notice.kept_at.string();
    notice.text +=
        "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
        "fresh settings.toml will be written).";
    return notice;
}

}  // namespace PSXTovrelV4
