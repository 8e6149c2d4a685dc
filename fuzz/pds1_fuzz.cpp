// "PDS1" shard files: a file is taken whole or refused with a reason. One
// that is taken writes back byte for byte as it was read (its layout has no
// padding and no field the reader skips).
#include <cstring>
#include <fstream>
#include <iterator>

#include "disc/cdrom/data_shards.h"
#include "disc/cdrom/data_shards_internal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint32_t key = size >= 8 ? data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24 : 0;
    const std::filesystem::path file = fuzz_write_file("input.dss", data, size);
    DsShard shard;
    std::string error;
    if (!ds_read_shard_file(file.string(), key, shard, error)) {
        FUZZ_REQUIRE(!error.empty());
        return 0;
    }
    const std::filesystem::path folder = fuzz_dir() / "written";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    FUZZ_REQUIRE(ds_write_shard_file(folder.string(), shard, error));
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string again((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FUZZ_REQUIRE(again.size() == size && std::memcmp(again.data(), data, size) == 0);
    }
    return 0;
}
