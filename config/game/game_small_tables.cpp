// game.toml [netplay], [video] offer_vulkan, [data_shards] and
// [load_accel.vsync_query].
#include "config/game/game_tables.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {

void read_netplay_table(const toml::value &root, GameConfig &cfg) {
    if (!root.contains("netplay")) return;
    // Set before any key is read, so an empty [netplay] table still counts as present.
    cfg.has_netplay = true;
    const toml::value &np = toml::find(root, "netplay");
    read_opt(np, "require_cue", cfg.require_cue);
    read_opt_i32(np, "required_tracks", cfg.required_tracks);
    // The flag separates a required lead-out of 0 from no requirement at all.
    cfg.has_required_leadout_lba = read_opt_i32(np, "required_leadout_lba", cfg.required_leadout_lba);
    if (read_opt(np, "required_disc_fp", cfg.required_disc_fp))
        cfg.required_disc_fp = lower_ascii(cfg.required_disc_fp);
    if (read_opt(np, "required_disc_fps", cfg.required_disc_fps))
        for (std::string &fp : cfg.required_disc_fps) fp = lower_ascii(fp);
    if (read_opt(np, "local_viewport", cfg.local_viewport)) {
        // Lower-casing comes before the check, so "Vertical_Split" is accepted and stored in lower
        // case. An empty string passes and counts as unset.
        cfg.local_viewport = lower_ascii(cfg.local_viewport);
        if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
            config_fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport);
    }
    if (read_opt(np, "local_viewport_aspect", cfg.local_viewport_aspect)) {
        // `aspect` refers to the stored field, so the checks below see the lower-cased value that
        // the record keeps.
        const std::string &aspect = cfg.local_viewport_aspect = lower_ascii(cfg.local_viewport_aspect);
        if (!aspect.empty()) {
            if (aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
                config_fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
                            aspect);
            // Relies on local_viewport having been read above. An aspect of "16:9" without a
            // viewport throws, whereas an empty aspect needs none.
            if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
}

void read_video_offer_vulkan(const toml::value &root, GameConfig &cfg) {
    if (root.contains("video")) read_opt(toml::find(root, "video"), "offer_vulkan", cfg.offer_vulkan);
}

void read_data_shards_table(const toml::value &root, GameConfig &cfg) {
    if (root.contains("data_shards"))
        append_hex_list(toml::find(root, "data_shards"), "funcs", "data_shards.funcs", cfg.data_shard_funcs);
}

void read_vsync_query_table(const toml::value &root, const GameTomlContext &ctx, GameConfig &cfg) {
    if (!root.contains("load_accel")) return;
    const toml::value &accel = toml::find(root, "load_accel");
    if (!accel.contains("vsync_query")) return;
    const toml::value &q = toml::find(accel, "vsync_query");
    // The order must match `fields` below, because the two arrays are paired by index. A new key
    // also needs the counts of 5 changed.
    static const char *const keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                       "timer1_cache_addr"};
    int present = 0;
    for (const char *key : keys) present += q.contains(key) ? 1 : 0;
    // With none of the five keys the whole table is ignored, including its event_horizon entries.
    // With one to four of them, loading fails, so later code never sees a partly filled set of
    // addresses.
    if (present == 0) return;
    if (present != 5)
        config_fail(
            "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, "
            "and timer1_cache_addr must be set together",
            ctx.path_text);
    uint32_t *const fields[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                                &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    // The field name is built from the key for error messages: index 1 gives
    // "load_accel.vsync_query.counter_addr" and fills vsync_query_counter_addr.
    for (int i = 0; i < 5; ++i) read_opt_hex(q, keys[i], std::string("load_accel.vsync_query.") + keys[i], *fields[i]);
    append_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                    cfg.vsync_query_event_horizon_sites);
    append_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                    cfg.vsync_query_event_horizon_extra_sites);
    read_opt(q, "event_horizon_any", cfg.vsync_query_event_horizon_any);
}

}  // namespace PSXTovrelV4
