// Raw sector reads per second through the disc image reader, sequential and
// scattered, on a cue sheet of two raw files in the system's temporary folder.
#include "disc/image/iso_reader.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Times single raw sector reads on an uncompressed two-file image. The first image() call writes
// the files and the cue sheet, and both benchmarks share them until the process ends. Each
// benchmark opens its reader before the loop, so the figures hold the reads without the cost of
// opening; they differ in how the next sector number is chosen.
constexpr uint32_t kSectorsPerFile = 4000;

struct BenchImage {
    std::filesystem::path dir;
    std::string cue;
    BenchImage() {
        dir = std::filesystem::temp_directory_path() / ("psx_disc_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::vector<char> sector(2352, 0x11);
        for (const char *name : {"a.bin", "b.bin"}) {
            // The stream closes at the end of each pass, so both files are complete before a
            // reader opens them.
            std::ofstream out(dir / name, std::ios::binary);
            for (uint32_t i = 0; i < kSectorsPerFile; i++) out.write(sector.data(), sector.size());
        }
        cue = (dir / "bench.cue").string();
        // Index 00:02:00 puts the second track's start 150 sectors (2 s x 75) into b.bin.
        std::ofstream(cue) << "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                              "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n";
    }
    ~BenchImage() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

BenchImage &image() {
    static BenchImage img;
    return img;
}

void BM_RawSectorSequential(benchmark::State &state) {
    PS1::ISOReader reader;
    if (!reader.Open(image().cue)) return state.SkipWithError("open failed");
    uint8_t buf[2352];
    uint32_t lba = 0, total = reader.GetSectorCount();
    for (auto _ : state) {
        if (!reader.ReadRawSector(lba, buf)) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf);
        // Wraps to the first sector after the last, so the iteration count can exceed the disc's
        // size.
        lba = lba + 1 == total ? 0 : lba + 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 2352);
}
BENCHMARK(BM_RawSectorSequential);

void BM_RawSectorScattered(benchmark::State &state) {
    PS1::ISOReader reader;
    if (!reader.Open(image().cue)) return state.SkipWithError("open failed");
    uint8_t buf[2352];
    uint32_t lba = 1, total = reader.GetSectorCount();
    for (auto _ : state) {
        // The product wraps at 32 bits, then the remainder keeps it on the disc: with a total of
        // 8000, the start value 1 leads to sector 7590. Each result feeds the next, so the order
        // repeats from run to run, but nothing ensures that every sector is visited.
        lba = (lba * 1103515245u + 12345u) % total;  // deterministic scatter
        if (!reader.ReadRawSector(lba, buf)) return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSectorScattered);

}  // namespace
