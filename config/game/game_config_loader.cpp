// game.toml: the loader's frame and the [game] table.
#include "config/game/game_config.h"
#include "config/game/game_tables.h"
#include "config/text/config_helpers.h"
#include "config/text/config_text.h"
#include "config/text/toml_read.h"

namespace PSXTovrelV4 {
namespace {

constexpr uint32_t DEFAULT_STACK_BASE = 0x801FFFF0;

// [game] wins when both tables exist. The returned reference points into `root`, which must
// outlive its use.
const toml::value &game_table(const toml::value &root, const GameTomlContext &ctx) {
    if (root.contains("game")) return toml::find(root, "game");
    if (root.contains("program")) return toml::find(root, "program");
    config_fail("{}: missing [game] (or [program]) block", ctx.path_text);
}

void read_identity(const toml::value &game, GameTomlContext &ctx, GameConfig &cfg) {
    cfg.name = toml::find<std::string>(game, "name");
    read_opt(game, "id", cfg.id);
    read_opt(game, "region", cfg.region);
    read_opt_i32(game, "players", cfg.players);
    // 'exe' wins over 'rom' here. The text is kept unresolved in the context, which is handed on
    // to later table readers.
    if (!read_opt(game, "exe", ctx.exe_text) && !read_opt(game, "rom", ctx.exe_text))
        config_fail("{}: [game] missing 'exe' or 'rom' field", ctx.path_text);
    cfg.exe_path = path_under_root(ctx.project_root, ctx.exe_text);
}

// A key always wins; the executable's header fills what the keys leave open.
void read_layout(const toml::value &game, GameConfig &cfg) {
    // The executable is opened only when at least one of the four keys is absent, so a file that
    // gives them all does not need a readable header.
    const bool all_given = game.contains("load_address") && game.contains("entry_pc") && game.contains("text_size") &&
                           game.contains("stack_base");
    ExeHeaderLayout header;
    const bool have_header = !all_given && read_exe_header_layout(cfg.exe_path, header);

    if (!read_opt_hex(game, "load_address", "game.load_address", cfg.load_address)) {
        if (!have_header)
            config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        cfg.load_address = header.load_address;
    }
    // Unlike the load address and text size, the entry point has a last resort and cannot fail for
    // being absent. Without a header, load_address "80010000" also becomes the entry.
    if (!read_opt_hex(game, "entry_pc", "game.entry_pc", cfg.entry_pc))
        cfg.entry_pc = have_header ? header.entry : cfg.load_address;
    // A written size is used exactly, while a header size arrives rounded up to 4 KiB: 0x1234
    // becomes 0x2000.
    if (!read_opt_hex(game, "text_size", "game.text_size", cfg.text_size)) {
        if (!have_header)
            config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
        cfg.text_size = header.text_size;
    }
    // A zero stack word in the header means no stack was given, so the default applies just as it
    // does without a header.
    if (!read_opt_hex(game, "stack_base", "game.stack_base", cfg.stack_base))
        cfg.stack_base = (have_header && header.stack != 0) ? header.stack : DEFAULT_STACK_BASE;
}

void read_discs(const toml::value &game, const GameTomlContext &ctx, GameConfig &cfg) {
    std::vector<std::string> discs;
    std::string disc;
    // 'discs' hides 'disc' whenever it is present, even as an empty list.
    if (read_opt(game, "discs", discs)) {
        for (const std::string &text : discs) cfg.discs.push_back(path_under_root(ctx.project_root, text));
    } else if (read_opt(game, "disc", disc)) {
        cfg.discs.push_back(path_under_root(ctx.project_root, disc));
    }
    read_opt(game, "disc_serials", cfg.disc_serials);
    // The flag is needed because 0 is a possible checksum and cannot mark an absent key.
    cfg.has_disc_crc = read_opt_hex(game, "disc_crc", "game.disc_crc", cfg.disc_crc);
    if (read_opt(game, "disc_sha1", cfg.disc_sha1)) cfg.disc_sha1 = lower_ascii(cfg.disc_sha1);
}

}  // namespace

GameConfig load_game_config(const std::filesystem::path &path) {
    GameTomlContext ctx;
    ctx.config_path = path;
    const toml::value root = parse_config_file(ctx.config_path, "game config not found: ");
    ctx.path_text = ctx.config_path.string();
    ctx.project_root = find_project_root(ctx.config_path);

    GameConfig cfg;
    cfg.config_path = ctx.config_path;
    cfg.project_root = ctx.project_root;
    // `game` refers into `root`, which stays alive until the loader returns.
    const toml::value &game = game_table(root, ctx);
    read_identity(game, ctx, cfg);
    // Must follow read_identity, which sets the exe_path whose header may be read here.
    read_layout(game, cfg);
    read_discs(game, ctx, cfg);
    read_netplay_table(root, cfg);
    read_recompiler_first_pass(root, ctx, cfg);
    read_video_offer_vulkan(root, cfg);
    read_data_shards_table(root, cfg);
    read_recompiler_second_pass(root, cfg);
    read_vsync_query_table(root, ctx, cfg);
    read_widescreen_tables(root, ctx, cfg);
    // The run-time tables are validated last, after every other table passed.
    cfg.runtime = parse_runtime_block(root, ctx.project_root);
    return cfg;
}

}  // namespace PSXTovrelV4
