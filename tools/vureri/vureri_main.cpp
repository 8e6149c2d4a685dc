// vureri: mod package checks.
//   vureri validate <path>
//       reads the package's manifest (<path>/manifest.toml, or <path> when it
//       names the manifest file) as the mod catalog reads it, and prints
//       "<manifest>: valid (<id> <version>)", exit 0, or the reader's refusal
//       ("vureri: <manifest>: <what is wrong>"), exit 1.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "mods/packages/mod_package_manager.h"
#include "tools/tool_cli/tool_cli.h"

namespace {

int run_validate(const CLI::App &app, const std::filesystem::path &path) {
    std::error_code ec;
    const std::filesystem::path manifest = std::filesystem::is_directory(path, ec) ? path / "manifest.toml" : path;
    if (!std::filesystem::is_regular_file(manifest, ec))
        return tool_cli_fail(app, manifest.string() + ": no manifest file there");
    PSXTovrelV4::ModPackage package;
    std::string error;
    if (!PSXTovrelV4::ModPackageManager::read_manifest(manifest, package, &error)) return tool_cli_fail(app, error);
    std::printf("%s: valid (%s %s)\n", manifest.string().c_str(), package.id.c_str(), package.version.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Mod package checks.", "vureri"};
    app.require_subcommand(1);
    std::string path;
    CLI::App *validate = app.add_subcommand("validate", "Reads a package's manifest and prints why it is refused");
    validate->add_option("path", path, "The package folder, or its manifest.toml")->required()->check(kToolValue);
    if (const int code = tool_cli_run(app, argc, argv); code >= 0) return code;
    return run_validate(app, path);
}
