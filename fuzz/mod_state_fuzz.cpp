// The mods' state.toml and the translation tables, the two TOML files of
// the mods folder besides manifests: the first byte picks the file, the rest
// is its text. A state file is loaded or refused with a message that names
// it; a loaded one saves, and what it saves loads again and saves the same
// text. A translation table is loaded or skipped with a line; the tables'
// report stays within its buffer.
#include <fstream>
#include <iterator>

#include "fuzz/fuzz_support.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/xlate/text_xlate.h"

namespace {

std::string read_back(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void state(const uint8_t *data, size_t size) {
    const std::filesystem::path root = fuzz_dir() / "mods";
    std::filesystem::create_directories(root);
    const std::filesystem::path file = root / "state.toml";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
    PSXTovrelV4::ModPackageManager manager(root);
    std::string error;
    if (!manager.load_state(&error)) {
        FUZZ_REQUIRE(error.find(file.string()) != std::string::npos);
        return;
    }
    FUZZ_REQUIRE(manager.save_state(&error));
    const std::string saved = read_back(file);
    PSXTovrelV4::ModPackageManager again(root);
    FUZZ_REQUIRE(again.load_state(&error));
    FUZZ_REQUIRE(again.save_state(&error));
    FUZZ_REQUIRE(read_back(file) == saved);
}

void translation(const uint8_t *data, size_t size) {
    const std::filesystem::path base = fuzz_dir() / "game";
    std::filesystem::create_directories(base / "translations");
    std::ofstream(base / "translations" / "table.toml", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), size);
    text_xlate_init(base, "en");
    char report[4096];
    text_xlate_debug_json("stats", report, sizeof report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        translation(data + 1, size - 1);
    else
        state(data + 1, size - 1);
    return 0;
}
