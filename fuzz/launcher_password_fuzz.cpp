// The launcher's password files: the first byte picks the binary save (a
// 22-byte record at an offset the next two bytes give) or the plain-text file,
// the rest is the file. The launcher reads it, writes back what it read (or a
// password of its own for a save without one) and reads it again: the text
// must come back as it was shown, and a save keeps every byte outside the
// record, only extended with zeros.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "launcher/binds/launcher_ini_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_password.h"

namespace {

// "dddd-dddd-dddd" of digits 1..8: the only text a save's record shows.
bool shows_a_record(const char *text) {
    if (std::strlen(text) != 14) return false;
    for (int i = 0; i < 14; i++) {
        const bool dash = i == 4 || i == 9;
        if (dash ? text[i] != '-' : text[i] < '1' || text[i] > '8') return false;
    }
    return true;
}

void save_file(LauncherModel &m, FuzzInput in, const std::string &path) {
    m.password_save_path = path.c_str();
    m.password_offset = int16_t(in.u16()) % 4096;  // a negative offset counts as 0
    m.password_file_size = int32_t(in.u8()) * 16;  // 0: 2048 bytes
    const std::string before(reinterpret_cast<const char *>(in.p), in.n);
    fuzz_write_file("save.bin", in.p, in.n);
    launcher_model_password_reload(&m);
    FUZZ_REQUIRE(!m.password[0] || shows_a_record(m.password));
    const std::string shown = m.password[0] ? m.password : "8765-4321-1234";
    launcher_model_password_commit(&m, shown.c_str());
    FUZZ_REQUIRE(shown == m.password);
    std::string after;
    FUZZ_REQUIRE(ini_text_read(path.c_str(), after));
    const size_t offset = size_t(m.password_offset > 0 ? m.password_offset : 0);
    const size_t least = m.password_file_size > 0 ? size_t(m.password_file_size) : 2048;
    FUZZ_REQUIRE(after.size() == std::max({before.size(), least, offset + 22}));
    std::string expected = before;
    expected.resize(after.size(), '\0');
    FUZZ_REQUIRE(after.compare(0, offset, expected, 0, offset) == 0);
    FUZZ_REQUIRE(after.compare(offset + 22, std::string::npos, expected, offset + 22) == 0);
}

void text_file(LauncherModel &m, FuzzInput in, const std::string &path) {
    m.password_text_path = path.c_str();
    fuzz_write_file("password.txt", in.p, in.n);
    launcher_model_password_reload(&m);
    const std::string shown = m.password;
    FUZZ_REQUIRE(shown.size() <= 127 && shown.find('\n') == std::string::npos);
    launcher_model_password_commit(&m, shown.c_str());
    FUZZ_REQUIRE(shown == m.password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static LauncherModel model;
    model = LauncherModel{};
    const FuzzInput in{data + 1, size - 1};
    if (data[0] & 1)
        save_file(model, in, (fuzz_dir() / "save.bin").string());
    else
        text_file(model, in, (fuzz_dir() / "password.txt").string());
    return 0;
}
