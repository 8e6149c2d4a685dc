// Audio, language, rewind and start-up operations of the Settings page.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "config/settings/setting_rows.h"
#include "launcher/model/launcher_ops_internal.h"
#include "launcher/model/launcher_settings_ops.h"

using namespace launcher_ops;

namespace {

using PSXTovrelV4::setting_row;
using PSXTovrelV4::SettingRow;
using PSXTovrelV4::UserSettings;

// The rewind depths and intervals the runtime keeps, and their defaults, are
// the settings' own (settings.toml snaps to them), so the cycles offer no other.
const SettingRow &depth_row() { return setting_row(&UserSettings::rewind_depth); }
const SettingRow &interval_row() { return setting_row(&UserSettings::rewind_interval); }
int row_default(const SettingRow &row) { return int(row.user_default.number); }

bool listed(std::span<const int32_t> values, int v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

// The entry after `v` in the cycle `values` (wrapping), or `fallback` for a value outside it.
int next_listed(std::span<const int32_t> values, int v, int fallback) {
    const auto at = std::find(values.begin(), values.end(), v);
    // In a list 1, 2, 3 the value 2 gives 3, 3 wraps to 1, and 9 gives the fallback. An empty list
    // also ends here, so front() is not reached without an entry.
    if (at == values.end()) return fallback;
    return std::next(at) == values.end() ? values.front() : *std::next(at);
}

// The output rates settings.toml takes, in the order the Settings page
// cycles them: the round ones rising, then the console's own 32,040 Hz.
std::span<const int32_t> rate_cycle() {
    // Built once, on first use. It must be static because the returned span points into it.
    static const std::vector<int32_t> cycle = [] {
        const std::span<const int32_t> rates = setting_row(&UserSettings::frequency).values;
        std::vector<int32_t> c(rates.begin(), rates.end());
        // 44100 % 100 is 0 and stays in front; 32040 % 100 is 40 and goes behind. The stable form
        // keeps the order within both groups.
        std::stable_partition(c.begin(), c.end(), [](int32_t hz) { return hz % 100 == 0; });
        return c;
    }();
    return cycle;
}

}  // namespace

// Returns the value to use and leaves the model alone: the label shows it, and restoring the
// defaults stores it.
int launcher_rewind_depth_repaired(int depth) {
    return listed(depth_row().values, depth) ? depth : row_default(depth_row());
}
int launcher_rewind_interval_repaired(int interval) {
    return listed(interval_row().values, interval) ? interval : row_default(interval_row());
}

void launcher_model_cycle_freq(LauncherModel *m) {
    if (m) m->settings.sample_rate = next_listed(rate_cycle(), m->settings.sample_rate, rate_cycle().front());
}

const char *launcher_model_freq_label(const LauncherModel *m) {
    // The text lives in a static buffer, so the returned pointer shows the new text after the next
    // call.
    static char buf[24];
    return format_into(buf, "%d Hz", int(or_zero(m).settings.sample_rate));
}

void launcher_model_volume_delta(LauncherModel *m, int delta) {
    // The sum is made in 64 bits so that a large delta cannot overflow before the clamp: 95 + 10
    // ends at 100.
    if (m) m->settings.volume = int32_t(std::clamp<int64_t>(int64_t(m->settings.volume) + delta, 0, 100));
}

void launcher_model_toggle_spu_hq(LauncherModel *m) {
    if (m) flip(m->settings.spu_hq);
}

void launcher_model_set_audio_device(LauncherModel *m, const char *name) {
    if (m) launcher_copy_text(m->settings.audio_device, name);
}

const char *launcher_model_audio_device_label(const LauncherModel *m) {
    // As large as the settings field, so the copied name is not cut.
    static char buf[sizeof(TovrelLauncherCSettings::audio_device)];
    const TovrelLauncherCSettings &s = or_zero(m).settings;
    if (!s.audio_device[0]) return "(system default)";
    launcher_copy_text(buf, s.audio_device);
    return buf;
}

void launcher_model_cycle_language(LauncherModel *m) {
    // Without languages there is nothing to step through, and the setting stays.
    if (m && m->language_count > 0) m->settings.language = step_modulo(m->settings.language, m->language_count);
}

const char *launcher_model_language_label(const LauncherModel *m) {
    const LauncherModel &z = or_zero(m);
    return list_entry(z.languages, z.language_count, z.settings.language, "");
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
    // Where rewind is not offered, the toggle and both cycles leave the settings untouched.
    if (m && m->rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel *m) {
    // A depth outside the list goes on from the default: to the one after it.
    const std::span<const int32_t> depths = depth_row().values;
    // The label already shows the default for an unlisted depth, so stepping to the default itself
    // would look like no change.
    if (m && m->rewind_offered)
        m->settings.rewind_depth =
            next_listed(depths, m->settings.rewind_depth, next_listed(depths, row_default(depth_row()), 0));
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m) {
    static char buf[16];
    return format_into(buf, "%d", launcher_rewind_depth_repaired(or_zero(m).settings.rewind_depth));
}

void launcher_model_cycle_rewind_interval(LauncherModel *m) {
    // Here an unlisted interval goes to the default itself, not to the entry after it.
    if (m && m->rewind_offered)
        m->settings.rewind_interval =
            next_listed(interval_row().values, m->settings.rewind_interval, row_default(interval_row()));
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m) {
    static char buf[16];
    return format_into(buf, "%d", launcher_rewind_interval_repaired(or_zero(m).settings.rewind_interval));
}

int launcher_model_cycle_deadzone_pct(LauncherModel *m) {
    if (!m) return 0;
    // Integer division rounds down to a multiple of 5 before the step: 12 becomes 10, then 15. A
    // value of 50 gives 55 and wraps to 0.
    int v = clamp(m->settings.deadzone[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // Both entries take the value, though only the first one is read for the step and the label.
    m->settings.deadzone[0] = m->settings.deadzone[1] = v;
    return v;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
    static char buf[8];
    // Clamped but not rounded, so a stored 12 shows as "12%" until it is cycled.
    return format_into(buf, "%d%%", clamp(or_zero(m).settings.deadzone[0], 0, 50));
}

void launcher_model_request_skip_toggle(LauncherModel *m) {
    if (!m) return;
    // Turning the skip off takes effect at once. Turning it on only opens the question; the
    // setting changes in launcher_model_skip_confirm.
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;
    else
        m->skip_confirm_open = true;
}

void launcher_model_skip_confirm(LauncherModel *m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = false;
}

void launcher_model_skip_cancel(LauncherModel *m) {
    if (m) m->skip_confirm_open = false;
}

int launcher_model_can_restore_defaults(const LauncherModel *m) { return m && m->has_defaults ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel *m) {
    if (m && m->has_defaults) m->restore_confirm_open = true;
}

void launcher_model_restore_defaults(LauncherModel *m) {
    if (!m) return;
    if (m->has_defaults) {
        // Replaces every setting at once, by bytes, so settings and defaults must keep the same
        // plain layout.
        std::memcpy(&m->settings, &m->defaults, sizeof m->settings);
        // The defaults may hold a depth or interval outside the lists, so both are repaired after
        // the copy, which would overwrite an earlier repair.
        m->settings.rewind_depth = launcher_rewind_depth_repaired(m->settings.rewind_depth);
        m->settings.rewind_interval = launcher_rewind_interval_repaired(m->settings.rewind_interval);
    }
    // The question closes even when there were no defaults to restore.
    m->restore_confirm_open = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel *m) {
    if (m) m->restore_confirm_open = false;
}
