// The Shift-JIS reader over guest RAM the game filled: the input lies in RAM
// at the address its first two bytes pick (near the end of RAM too, where a
// string runs over the wrap), the rest of RAM is zero. The record never
// passes its buffer (a heap buffer of exactly its size, so ASan sees one
// byte past it), holds no terminator and is at most 511 bytes. The UTF-8
// encoders take the same bytes as text.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mods/xlate/sj_codec.h"

namespace {

constexpr uint32_t kRamBytes = 0x200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static std::vector<uint8_t> ram(kRamBytes);
    // The address: near the start or, with the top bit, just before the end.
    const uint16_t pick = uint16_t(data[0] | data[1] << 8);
    const uint32_t offset = pick & 0x8000 ? kRamBytes - (pick & 0x7FF) - 1 : pick;
    const uint8_t *text = data + 2;
    const size_t length = std::min<size_t>(size - 2, kRamBytes);
    for (size_t i = 0; i < length; ++i) ram[(offset + i) % kRamBytes] = text[i];

    const std::unique_ptr<uint8_t[]> out(new uint8_t[SJ_RECORD_MAX]);
    uint32_t record = 0;
    Term term = Term::none;
    // KSEG0 and KUSEG views of the same RAM read alike.
    const bool read = sj_read_record(ram.data(), 0x80000000u | offset, out.get(), record, term);
    uint32_t record_low = 0;
    Term term_low = Term::none;
    const std::unique_ptr<uint8_t[]> out_low(new uint8_t[SJ_RECORD_MAX]);
    FUZZ_REQUIRE(sj_read_record(ram.data(), offset, out_low.get(), record_low, term_low) == read);
    if (read) {
        FUZZ_REQUIRE(record < SJ_RECORD_MAX);
        FUZZ_REQUIRE(record == record_low && term == term_low);
        FUZZ_REQUIRE(std::memcmp(out.get(), out_low.get(), record) == 0);
        FUZZ_REQUIRE(std::memchr(out.get(), 0, record) == nullptr);
        sj_capture_worthy(out.get(), record);
        text_key_hash(out.get(), record);
    }
    for (size_t i = 0; i < length; ++i) ram[(offset + i) % kRamBytes] = 0;

    const std::string utf8(reinterpret_cast<const char *>(text), size - 2);
    std::vector<uint8_t> encoded;
    sj_transcode(utf8, encoded);
    sj_encode_inplace(utf8, SjInplace::label);
    sj_encode_inplace(utf8, SjInplace::message);
    return 0;
}
