// The mod manifest reader on arbitrary files: a manifest is either read or
// refused with a text that names the file; nothing else may happen.
#include <string>

#include "fuzz/fuzz_support.h"
#include "mods/packages/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::filesystem::path path = fuzz_write_file("manifest.toml", data, size);
    PSXTovrelV4::ModPackage package;
    std::string error;
    if (!PSXTovrelV4::ModPackageManager::read_manifest(path, package, &error))
        FUZZ_REQUIRE(error.rfind(path.string() + ": ", 0) == 0);
    return 0;
}
