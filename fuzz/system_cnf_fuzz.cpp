// SYSTEM.CNF's BOOT line: any text gives a path on the disc or nothing; the
// path has no "cdrom:" prefix, no ";N" version, no backslash and no leading
// slash.
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/psxtovrel_run/disc_boot_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string cnf(reinterpret_cast<const char *>(data), size);
    const std::string path = disc_boot_path_from_cnf(cnf);
    if (path.empty()) return 0;
    FUZZ_REQUIRE(path.find('\\') == std::string::npos);
    FUZZ_REQUIRE(path.front() != '/');
    FUZZ_REQUIRE(path.size() <= cnf.size());
    return 0;
}
