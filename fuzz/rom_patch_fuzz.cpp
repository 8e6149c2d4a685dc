// ROM patches (IPS, IPS32, BPS): the first byte picks a source size (up to
// 4 KiB of a counting pattern), the rest is the patch. A patch is applied or
// refused; an applied one stays within the output cap of its format and
// hands out a buffer, a refused one leaves the outputs as they were.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/model/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> source(size_t(data[0]) * 16);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7);
    const uint8_t *patch = data + 1;
    const size_t patch_size = size - 1;
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    size_t out_size = 12345;
    const int format = ips_detect_format(patch, patch_size);
    const int applied = rom_patch_apply(source.data(), source.size(), patch, patch_size, &out, &out_size);
    if (!applied) {
        FUZZ_REQUIRE(out == reinterpret_cast<uint8_t *>(1) && out_size == 12345);
        return 0;
    }
    FUZZ_REQUIRE(format != kPatchUnknown);
    FUZZ_REQUIRE(out_size <= rom_patch_output_cap(RomPatchFormat(format), source.size()));
    FUZZ_REQUIRE(out != nullptr || out_size == 0);
    if (out_size) out[out_size - 1] ^= 1;  // the whole buffer is the caller's
    std::free(out);
    return 0;
}
