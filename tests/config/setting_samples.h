#pragma once
// A value for each setting row that every layer of the row takes, for the
// tests that walk the rows.
#include <string>

#include "config/settings/setting_rows.h"
#include "config/text/config_text.h"

namespace psx_test {

// A value of a row's type that every layer of the row takes and that differs
// from its defaults, as TOML text; written back, it reads the same.
inline std::string accepted_sample(const PSXTovrelV4::SettingRow &r) {
    using namespace PSXTovrelV4;
    switch (r.type) {
        case SettingType::flag: return r.user_default.number != 0 || r.game_default.number != 0 ? "false" : "true";
        case SettingType::integer: {
            const int64_t hi = r.in_file() && r.file_hi != 0 ? r.file_hi : r.hi;
            switch (r.test) {
                case IntTest::any: return "7";
                case IntTest::one_of:
                    for (int32_t v : r.values)
                        if (v != r.user_default.number && v != r.game_default.number) return std::to_string(v);
                    return "(none)";
                default: return std::to_string(hi != r.user_default.number ? hi : r.lo);
            }
        }
        case SettingType::real: return r.ranged ? toml_float_text((r.real_lo + r.real_hi) / 4) : "1.5";
        case SettingType::word:
            for (const SettingWord &w : r.words)
                if (w.value != r.user_default.number && std::string(setting_word_text(r, w.value)) == w.word)
                    return toml_basic_string(w.word);
            return "(none)";
        case SettingType::text:
            for (const SettingWord &w : r.words)
                if (std::string(w.word) != r.user_default.text) return toml_basic_string(w.word);
            return toml_basic_string("sample");
        case SettingType::path: return toml_basic_string("dir/sample.bin");
        case SettingType::aspect: return toml_basic_string("16:9");
    }
    return {};
}

}  // namespace psx_test
