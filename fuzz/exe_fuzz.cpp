// PS-X EXE files: the header checks, the text length and the guard record.
// An accepted executable is loaded the way the BIOS does (text copied, the
// zero-initialised region cleared) into a RAM-sized buffer, then bounded the
// ways a game description can ask.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/image/ps1_exe_parser.h"
#include "fuzz/fuzz_support.h"

using namespace PSXTovrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string error;
    std::optional<PS1Executable> exe = PS1ExeParser::parse_buffer(bytes, error);
    if (!exe) return 0;
    FUZZ_REQUIRE(exe->validate(error));
    const uint32_t t_size = (uint32_t)exe->text.size();
    static const std::unique_ptr<uint8_t[]> ram(new uint8_t[kPs1RamEnd - 0x80000000u]);
    const PS1ExeHeader &h = exe->header;
    std::memcpy(ram.get() + (h.t_addr - 0x80000000u), exe->text.data(), t_size);
    if (h.b_size) std::memset(ram.get() + (h.b_addr - 0x80000000u), 0, h.b_size);
    decode_analysis_guard_bytes(exe->header, t_size);
    for (uint32_t bound : {t_size, (t_size + 0xFFFu) & ~0xFFFu, t_size & ~0xFFFu, 0x800u}) {
        PS1Executable copy = *exe;
        if (apply_static_analysis_bound(copy, bound, error)) FUZZ_REQUIRE(copy.text.size() <= t_size + 0x1000u);
    }
    return 0;
}
