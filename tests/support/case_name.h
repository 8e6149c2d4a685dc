#pragma once
// Test names for table cases that carry a `name`: GoogleTest allows letters,
// digits and '_' only, so every other character becomes '_'.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace psx_test {

template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string s;
    for (const char *p = info.param.name; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

}  // namespace psx_test
