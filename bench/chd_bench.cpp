// Sectors per second reading a whole CHD through the disc image reader, beside
// `chdman extractcd` of the same file (run as a process each iteration).
// The image: 6000 Mode 2 Form 1 sectors and 3000 audio frames, chdman defaults.
// The reader's argument is its read-ahead workers (0: the reading thread
// decodes alone); each run states the processor's threads ("cores") and the
// processor time per wall time it used ("cpu_per_wall"), chdman's too.
#include "disc/cdrom/cd_sector.h"
#include "disc/image/chd_read_ahead.h"
#include "disc/image/iso_reader.h"
#include "tools/psx_mkdisc/run_program.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds one disc image per process and times two ways of decoding it in full. The first image()
// call comes before a benchmark starts its clocks: it writes a raw bin and cue and has chdman
// compress them, and the same static object then serves both benchmarks and removes its folder at
// exit. Each benchmark brackets its loop with cpu_seconds and a steady clock and hands the
// differences to set_counters. If chdman createcd fails, both benchmarks end at once with an
// error.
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
            // The odd factor 131 makes the user data repeat only after 256 sectors. Byte 100 of
            // sector 0 is 700 ^ 3 cut to 8 bits, 0xBF.
            for (size_t i = 0; i < user.size(); i++) user[i] = uint8_t((lba * 131 + i * 7) ^ (i >> 5));
            const uint8_t sub[4] = {0, 0, 0x08, 0};
            cd_sector_make_mode2_form1(s.data(), lba, sub, user.data());
            bin.write(reinterpret_cast<const char *>(s.data()), 2352);
        }
        // An audio sector holds 588 stereo samples of 4 bytes, 2352 bytes, so the file stays a
        // whole number of sectors.
        for (uint32_t n = 0; n < kAudioSectors * 588; n++) {
            int16_t v[2] = {int16_t((n * 97) & 0x7FFF), int16_t(-(int)((n * 31) & 0x7FFF))};
            bin.write(reinterpret_cast<const char *>(v), 4);
        }
        // chdman reads this file from another process, so the buffered tail has to be on disk
        // first.
        bin.close();
        // The second track starts at 01:20:00, which is 80 s x 75 sectors = 6000: it has to move
        // with kDataSectors.
        std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 01:20:00\n";
        chd = dir / "disc.chd";
        ok = run_program({"chdman", "createcd", "-f", "-i", (dir / "disc.cue").string(), "-o", chd.string()}, {}) == 0;
    }
    ~BenchChd() {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchChd &image() {
    static BenchChd img;
    return img;
}

double seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// Processor time of this process's threads (`who` RUSAGE_SELF) or of its
// waited-for children (RUSAGE_CHILDREN).
double cpu_seconds(int who) {
    struct rusage u {};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

void set_counters(benchmark::State &state, double cpu, double wall) {
    state.counters["cores"] = double(std::thread::hardware_concurrency());
    // Average number of busy threads: 3 s of processor time over 2 s of wall time gives 1.5.
    if (wall > 0) state.counters["cpu_per_wall"] = cpu / wall;
}

void BM_ChdReadWholeDisc(benchmark::State &state) {
    if (!image().ok) return state.SkipWithError("chdman createcd failed");
    const unsigned workers_before = chd_read_ahead_workers();
    chd_set_read_ahead_workers(unsigned(state.range(0)));
    uint8_t buf[2352];
    uint64_t sectors = 0;
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        PS1::ISOReader reader;
        // Opening is part of the timed work, as chdman's own start-up is in the other benchmark.
        if (!reader.Open(image().chd.string())) return state.SkipWithError("open failed");
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
            if (!reader.ReadRawSector(lba, buf)) return state.SkipWithError("read failed");
            benchmark::DoNotOptimize(buf);
        }
        sectors += reader.GetSectorCount();
    }
    set_counters(state, cpu_seconds(RUSAGE_SELF) - cpu0,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
    chd_set_read_ahead_workers(workers_before);
    state.SetItemsProcessed(int64_t(sectors));
}
// Rates use wall time, since the calling thread's processor time would leave out what the workers
// decode.
BENCHMARK(BM_ChdReadWholeDisc)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChdmanExtractcd(benchmark::State &state) {
    if (!image().ok) return state.SkipWithError("chdman createcd failed");
    // Taken after image() has run, so the processor time of chdman createcd is already in it and
    // drops out of the difference.
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (run_program({"chdman", "extractcd", "-f", "-i", image().chd.string(), "-o",
                         (image().dir / "x.cue").string(), "-ob", (image().dir / "x.bin").string()},
                        {}) != 0)
            return state.SkipWithError("chdman extractcd failed");
    }
    set_counters(state, cpu_seconds(RUSAGE_CHILDREN) - cpu0,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
    state.SetItemsProcessed(int64_t(state.iterations()) * (kDataSectors + kAudioSectors));
}
// The calling thread mostly waits for the child process, so wall time is the meaningful base for
// the rate.
BENCHMARK(BM_ChdmanExtractcd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
