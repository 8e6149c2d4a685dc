#pragma once
// A data disc for the cd_load guest program: DATA.BIN (5,000 bytes of a known
// pattern) and README.TXT, made by the test-disc tool into a cue/bin pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/disc_builder.h"

namespace psx_guest_test {

struct DataDisc {
    std::vector<uint8_t> data;
    uint32_t sum = 0;
    std::string cue;
};

// A cue/bin disc of the files in dir/files, made into dir/disc; the cue's path.
inline std::string make_disc_of_files(const std::filesystem::path &dir) {
    DiscSpec spec;
    spec.source_dir = dir / "files";
    spec.out_dir = dir / "disc";
    DiscResult disc;
    std::string error;
    EXPECT_TRUE(build_disc(spec, disc, error)) << error;
    return disc.cue.string();
}

inline DataDisc make_data_disc(const std::filesystem::path &dir) {
    DataDisc d;
    d.data.resize(5000);
    for (size_t i = 0; i < d.data.size(); ++i) d.sum += d.data[i] = (uint8_t)(i * 7 + (i >> 8));
    std::filesystem::create_directories(dir / "files");
    psx_test::write_file(dir / "files" / "README.TXT", std::vector<uint8_t>(100, 'r'));
    psx_test::write_file(dir / "files" / "DATA.BIN", d.data);
    d.cue = make_disc_of_files(dir);
    return d;
}

}  // namespace psx_guest_test
