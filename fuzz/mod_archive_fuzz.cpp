// Installing arbitrary bytes as a mod archive into a fresh mods root: the
// install succeeds or fails with a text, and nothing is ever written outside
// the mods root.
#include <string>

#include "fuzz/fuzz_support.h"
#include "mods/packages/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace fs = std::filesystem;
    const fs::path archive = fuzz_write_file("archive.vureri", data, size);
    const fs::path root = fuzz_dir() / "root";
    std::error_code ec;
    fs::remove_all(root, ec);
    PSXTovrelV4::ModPackageManager catalog(root);
    std::string error;
    if (!catalog.install_archive(archive, nullptr, nullptr, &error)) FUZZ_REQUIRE(!error.empty());
    for (const fs::directory_entry &entry : fs::directory_iterator(fuzz_dir()))
        FUZZ_REQUIRE(entry.path() == archive || entry.path() == root);
    return 0;
}
