// Sectors per second reading a whole CHD through the disc image reader, beside
// `chdman extractcd` of the same file (run as a process each iteration).
// The image: 6000 Mode 2 Form 1 sectors and 3000 audio frames, chdman defaults.
#include "disc/cdrom/cd_sector.h"
#include "disc/image/iso_reader.h"
#include "tools/psx_mkdisc/run_program.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDataSectors = 6000, kAudioSectors = 3000;

struct BenchChd {
    fs::path dir, chd;
    bool ok = false;
    BenchChd() {
        dir = fs::temp_directory_path() / ("psx_chd_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
        std::vector<uint8_t> s(2352), user(2048);
        for (uint32_t lba = 0; lba < kDataSectors; lba++) {
            for (size_t i = 0; i < user.size(); i++) user[i] = uint8_t((lba * 131 + i * 7) ^ (i >> 5));
            const uint8_t sub[4] = {0, 0, 0x08, 0};
            cd_sector_make_mode2_form1(s.data(), lba, sub, user.data());
            bin.write(reinterpret_cast<const char *>(s.data()), 2352);
        }
        for (uint32_t n = 0; n < kAudioSectors * 588; n++) {
            int16_t v[2] = {int16_t((n * 97) & 0x7FFF), int16_t(-(int)((n * 31) & 0x7FFF))};
            bin.write(reinterpret_cast<const char *>(v), 4);
        }
        bin.close();
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 01:20:00\n";
        chd = dir / "disc.chd";
        ok = run_program({"chdman", "createcd", "-f", "-i", (dir / "disc.cue").string(), "-o", chd.string()}, {}) == 0;
    }
    ~BenchChd() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchChd &image() {
    static BenchChd img;
    return img;
}

void BM_ChdReadWholeDisc(benchmark::State &state) {
    if (!image().ok) return state.SkipWithError("chdman createcd failed");
    uint8_t buf[2352];
    uint64_t sectors = 0;
    for (auto _ : state) {
        PS1::ISOReader reader;
        if (!reader.Open(image().chd.string())) return state.SkipWithError("open failed");
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
            if (!reader.ReadRawSector(lba, buf)) return state.SkipWithError("read failed");
            benchmark::DoNotOptimize(buf);
        }
        sectors += reader.GetSectorCount();
    }
    state.SetItemsProcessed(int64_t(sectors));
}
BENCHMARK(BM_ChdReadWholeDisc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChdmanExtractcd(benchmark::State &state) {
    if (!image().ok) return state.SkipWithError("chdman createcd failed");
    for (auto _ : state) {
        if (run_program({"chdman", "extractcd", "-f", "-i", image().chd.string(), "-o",
                         (image().dir / "x.cue").string(), "-ob", (image().dir / "x.bin").string()},
                        {}) != 0)
            return state.SkipWithError("chdman extractcd failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * (kDataSectors + kAudioSectors));
}
BENCHMARK(BM_ChdmanExtractcd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
