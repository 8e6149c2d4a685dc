// The small readers of files and lines other programs or earlier runs leave:
// the first byte picks one, the rest is its input.
//   0  the compile command's result lines (a whole line, and the tail scan),
//      with the JSON escaping of its status text
//   1  an overlay shard's ".resident" marker
//   2  a savestate slot's thumbnail file
// Each keeps its promise on any bytes: counts only from a result line, the
// escape within its buffer, a thumbnail taken whole with its header or not.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "overlay/autocompile/autocompile_protocol.h"
#include "overlay/loader/overlay_cache_paths.h"
#include "state/savestate/savestate.h"

namespace {

void result_lines(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    ShardCounts counts{7, 7, 7};
    if (!shard_result_values(line.c_str(), &counts))
        FUZZ_REQUIRE(counts.ok == 7 && counts.failed == 7 && counts.skipped == 7);
    shard_result_in_tail(reinterpret_cast<const char *>(data), size, &counts);
    // One guard byte past the buffer shows a write beyond it.
    const size_t room = size % 64 + 9;
    std::vector<char> out(room + 1, '\x5a');
    const size_t written = json_escape_into(out.data(), room, reinterpret_cast<const char *>(data), size);
    FUZZ_REQUIRE(out[room] == '\x5a');
    FUZZ_REQUIRE(written < room && out[written] == '\0');
}

void resident_marker(const uint8_t *data, size_t size) {
    fuzz_write_file("shard.resident", data, size);
    const std::string shard = (fuzz_dir() / "shard.so").string();
    const int resident = cache_path_is_bios_resident(shard.c_str());
    static const char kText[] = "psxtovrel bios resident shard v1";
    if (resident) FUZZ_REQUIRE(size >= sizeof kText - 1);
}

void thumbnail(const uint8_t *data, size_t size) {
    static bool configured = false;
    if (!configured) savestate_configure(fuzz_dir().c_str(), 0x1234ABCD, 0x80010000, "fuzz", 0);
    configured = true;
    char path[4096];
    FUZZ_REQUIRE(savestate_slot_path(0, path, sizeof path));
    std::string thumb(path);
    thumb.replace(thumb.size() - 4, 4, ".thumb");
    std::filesystem::create_directories(std::filesystem::path(thumb).parent_path());
    std::ofstream(thumb, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
    static std::vector<uint32_t> pixels(kSavestateThumbWidth * kSavestateThumbHeight);
    const int read = savestate_read_thumb(0, pixels.data(), kSavestateThumbWidth, kSavestateThumbHeight);
    if (read) FUZZ_REQUIRE(size == kSavestateThumbBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0: result_lines(data + 1, size - 1); break;
        case 1: resident_marker(data + 1, size - 1); break;
        case 2: thumbnail(data + 1, size - 1); break;
    }
    return 0;
}
