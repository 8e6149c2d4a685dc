/*
 * Turns the [[option]] entries of a TOML file into checked records, in one pass and in file order.
 * Each entry is validated completely before it joins the list, and a failure throws, so a caller
 * gets either the whole list or none of it.
 */
#include "config/settings/game_options.h"

#include <system_error>

#include "config/game/game_config.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path &path) {
    std::vector<GameOption> options;
    std::error_code ec;
    // The error_code form of status does not throw, so a path that cannot be examined yields an
    // empty list too.
    if (path.empty() || !std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return options;
    const toml::value root = parse_toml_file(path);
    if (!root.contains("option")) return options;
    for (const toml::value &entry : toml::find(root, "option").as_array()) {
        GameOption option;
        option.name = toml::find<std::string>(entry, "name");
        option.addr = parse_hex(toml::find<std::string>(entry, "addr"),
                                fmt::format("game_options [[option]] '{}' addr", option.name));
        option.size = static_cast<int32_t>(toml::find<int64_t>(entry, "size"));
        if (option.size != 1 && option.size != 2)
            config_fail("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, option.size);
        std::string pc;
        if (read_opt(entry, "init_store_pc", pc))
            option.init_store_pc = parse_hex(pc, fmt::format("game_options '{}' init_store_pc", option.name));
        // The range hinges on max: a min without max is not read. With max = 3 alone the range is
        // 0 to 3.
        if (read_opt(entry, "max", option.max)) {
            read_opt(entry, "min", option.min);
            if (option.max < option.min)
                config_fail("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min);
            option.has_range = true;
        }
        options.push_back(std::move(option));
    }
    return options;
}

}  // namespace PSXTovrelV4
