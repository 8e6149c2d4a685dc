// psxtovrel from exec to its first presented frame: the demo game on SDL's
// offscreen video driver, stopped right after the present of VBlank 1 (which
// takes a present shot, so the frame really was presented). Reports the wall
// time of the whole run, the time to the first present alone (the shot file's
// write time, before the program's shutdown) and the peak resident memory.
//
// The same at a real disc's size: the demo's disc padded to 650 MiB, as a
// cue/bin and as a CHD made from it by chdman, started without mods, and with
// a mod package whose target names the disc's SHA-256 (its first start hashes
// the image, a later one finds the fingerprint in the mods root's cache).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/cdrom/cd_sector.h"
#include "mods/runtime/mod_runtime_state.h"
#include "tests/support/demo_game.h"
#include "tools/psx_mkdisc/run_program.h"

namespace {

namespace fs = std::filesystem;

struct ChildRun {
    double seconds = 0;
    double first_present_seconds = 0;  // 0 without a shot
    long peak_kb = 0;
    int status = -1;
};

struct Launch {
    std::string program = PSX_PROGRAM;
    std::string game = psx_test::demo_game_file("game.toml");
    std::string folder;  // the working folder; the shot goes here
    std::string vblanks = "1";
    bool window = true;
};

ChildRun run_child(const Launch &l) {
    const std::string shot = l.folder + "/first.png";
    fs::remove(shot);
    const auto t0 = std::chrono::steady_clock::now();
    const auto file_t0 = fs::file_time_type::clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(l.folder.c_str()) != 0) _exit(127);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("PSX_STOP_VBLANK", l.vblanks.c_str(), 1);
        if (l.window) setenv("PSX_PRESENT_SHOT", shot.c_str(), 1);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
        const char *mode = l.window ? "--no-launcher" : "--headless";
        execl(l.program.c_str(), l.program.c_str(), mode, "--game", l.game.c_str(), (char *)nullptr);
        _exit(127);
    }
    ChildRun r;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &r.status, 0, &usage) == pid) {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.peak_kb = usage.ru_maxrss;
        std::error_code ec;
        const auto shot_time = fs::last_write_time(shot, ec);
        if (!ec) r.first_present_seconds = std::chrono::duration<double>(shot_time - file_t0).count();
    }
    return r;
}

// `before` runs ahead of each iteration, outside its time.
void report(benchmark::State &state, const Launch &l, const std::function<void()> &before = {}) {
    long peak = 0;
    double first_present = 0;
    for (auto _ : state) {
        if (before) before();
        const ChildRun r = run_child(l);
        if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
            state.SkipWithError("psxtovrel did not run to the stop VBlank");
            break;
        }
        state.SetIterationTime(r.seconds);
        peak = std::max(peak, r.peak_kb);
        first_present += r.first_present_seconds;
    }
    state.counters["peak_rss_MiB"] = double(peak) / 1024.0;
    if (l.window && state.iterations() > 0)
        state.counters["first_present_ms"] = first_present * 1000.0 / double(state.iterations());
}

Launch small_game(bool window, const char *vblanks) {
    Launch l;
    l.folder = fs::temp_directory_path() / "psxtovrel_bench_startup";
    fs::create_directories(l.folder);
    l.vblanks = vblanks;
    l.window = window;
    return l;
}

// Start-up to the first presented frame, in a window.
void BM_StartToFirstPresent(benchmark::State &state) { report(state, small_game(true, "1")); }
BENCHMARK(BM_StartToFirstPresent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten seconds of the game headless (600 VBlanks), with its peak memory.
void BM_HeadlessTenSeconds(benchmark::State &state) { report(state, small_game(false, "600")); }
BENCHMARK(BM_HeadlessTenSeconds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The demo's game folder twice, once booting the padded cue/bin and once the
// CHD of it; the program linked into two folders of its own, one with a mods
// root. Made once and kept in the temporary folder for later runs (a stamp
// names the demo disc it was made from).
constexpr uint64_t kPaddedBytes = 650ull << 20;

struct PaddedGame {
    fs::path root = fs::temp_directory_path() / "psxtovrel_bench_startup_650";
    bool ok = false;
    std::string error;

    fs::path game(bool chd) const { return root / (chd ? "chd" : "cue") / "game.toml"; }
    fs::path program(bool mods) const { return root / (mods ? "bin_mods" : "bin") / "psxtovrel"; }
    fs::path fingerprint_cache() const { return root / "bin_mods" / "mods" / "cache"; }

    PaddedGame() {
        const fs::path demo = psx_test::demo_game_file("demo.bin");
        std::error_code ec;
        const std::string stamp = std::to_string(fs::file_size(demo, ec)) + " " +
                                  std::to_string(fs::last_write_time(demo, ec).time_since_epoch().count()) + " " +
                                  std::to_string(kPaddedBytes) + "\n";
        if (read_text(root / "stamp") != stamp) {
            fs::remove_all(root, ec);
            if (!make_discs(demo)) return;
            std::ofstream(root / "stamp") << stamp;
        }
        ok = make_folders();
    }

    static std::string read_text(const fs::path &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // demo.bin, then Mode 2 Form 1 sectors of four bits of entropy a byte (so
    // a CHD of it decodes at a realistic rate, neither stored nor all zeros).
    bool make_discs(const fs::path &demo) {
        const fs::path discs = root / "discs";
        fs::create_directories(discs);
        std::error_code ec;
        fs::copy_file(demo, discs / "demo.bin", ec);
        if (ec) return fail("cannot copy demo.bin");
        std::ofstream bin(discs / "demo.bin", std::ios::binary | std::ios::app);
        const uint32_t first = uint32_t(fs::file_size(demo) / kCdRawSectorBytes);
        const uint32_t total = uint32_t(kPaddedBytes / kCdRawSectorBytes);
        static const uint8_t alphabet[16] = {' ', 'e', 't', 'a', 'o',  'i', 'n', 's',
                                             'h', 'r', 0,   1,   0xFF, 'P', 'S', 'X'};
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::vector<uint8_t> user(kCdForm1UserBytes), sector(kCdRawSectorBytes);
        const uint8_t sub[4] = {0, 0, 0x08, 0};
        for (uint32_t lba = first; lba < total; lba++) {
            for (size_t i = 0; i < user.size(); i += 16) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                for (int k = 0; k < 16; k++) user[i + k] = alphabet[(x >> (4 * k)) & 15];
            }
            cd_sector_make_mode2_form1(sector.data(), lba, sub, user.data());
            bin.write(reinterpret_cast<const char *>(sector.data()), std::streamsize(sector.size()));
        }
        bin.close();
        if (!bin) return fail("cannot write the padded disc");
        fs::copy_file(psx_test::demo_game_file("demo.cue"), discs / "demo.cue", ec);
        if (run_program({"chdman", "createcd", "-f", "-np", "6", "-i", (discs / "demo.cue").string(), "-o",
                         (discs / "demo.chd").string()},
                        {}) != 0)
            return fail("chdman createcd failed");
        return true;
    }

    bool make_folders() {
        for (bool chd : {false, true}) {
            const fs::path folder = game(chd).parent_path();
            fs::create_directories(folder);
            for (const fs::directory_entry &e : fs::directory_iterator(PSX_DEMO_GAME_DIR)) {
                const std::string name = e.path().filename().string();
                if (name == "game.toml" || name.rfind("demo", 0) == 0) continue;
                link(e.path(), folder / name);
            }
            link(root / "discs" / (chd ? "demo.chd" : "demo.cue"), folder / (chd ? "demo.chd" : "demo.cue"));
            link(root / "discs" / "demo.bin", folder / "demo.bin");
            std::string toml = read_text(psx_test::demo_game_file("game.toml"));
            if (chd) toml.replace(toml.find("\"demo.cue\""), 10, "\"demo.chd\"");
            std::ofstream(game(chd)) << toml;
        }
        for (bool mods : {false, true}) {
            const fs::path bin = program(mods).parent_path();
            fs::create_directories(bin);
            std::error_code ec;
            fs::remove(program(mods), ec);
            fs::create_hard_link(PSX_PROGRAM, program(mods), ec);
            if (ec) fs::copy_file(PSX_PROGRAM, program(mods), fs::copy_options::overwrite_existing);
            link(fs::path(psx_test::demo_bios()).parent_path(), bin / "bios");
        }
        return write_package();
    }

    // One package aimed at the padded disc by its SHA-256 (the same for the
    // cue/bin and the CHD), switched on: resolving it reads the disc's
    // fingerprint.
    bool write_package() {
        const fs::path mods = program(true).parent_path() / "mods";
        const fs::path package = mods / "installed" / "bench-target" / "1.0.0";
        if (fs::exists(package / "manifest.toml")) return true;
        std::string sha;
        if (!PSXTovrelV4::sha256_file(root / "discs" / "demo.cue", sha, error)) return false;
        fs::create_directories(package);
        std::ofstream(package / "manifest.toml")
            << "format_version = 6\nid = \"bench-target\"\nversion = \"1.0.0\"\nname = \"Bench target\"\n\n"
               "[[target]]\ngame_id = \"PSXT-00101\"\ndisc_sha256 = \""
            << sha << "\"\n\n[[feature]]\nid = \"on\"\nname = \"on\"\ndefault_enabled = true\n";
        std::ofstream(mods / "state.toml")
            << "format_version = 2\n[[package]]\nid = \"bench-target\"\nenabled = true\n";
        return true;
    }

    static void link(const fs::path &from, const fs::path &to) {
        std::error_code ec;
        fs::remove(to, ec);
        fs::create_symlink(from, to, ec);
    }
    bool fail(const std::string &why) {
        error = why;
        return false;
    }
};

PaddedGame &padded() {
    static PaddedGame g;
    return g;
}

void padded_start(benchmark::State &state, bool mods, bool later) {
    PaddedGame &g = padded();
    if (!g.ok) return state.SkipWithError(("padded disc: " + g.error).c_str());
    const bool chd = state.range(0) != 0;
    Launch l;
    l.program = g.program(mods).string();
    l.game = g.game(chd).string();
    l.folder = (g.root / "run").string();
    fs::create_directories(l.folder);
    std::error_code ec;
    if (mods && later) run_child(l);  // the first start, which fills the cache
    report(state, l, [&] {
        if (mods && !later) fs::remove_all(g.fingerprint_cache(), ec);
    });
    state.SetLabel(chd ? "chd" : "cue/bin");
}

// 650 MiB without mods: nothing reads the disc's fingerprint.
void BM_Start650NoMods(benchmark::State &state) { padded_start(state, false, false); }
BENCHMARK(BM_Start650NoMods)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 650 MiB with a package aimed at the disc: hashed once (the cache emptied
// before each run), then read from the mods root's cache.
void BM_Start650ModsFirst(benchmark::State &state) { padded_start(state, true, false); }
BENCHMARK(BM_Start650ModsFirst)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_Start650ModsLater(benchmark::State &state) { padded_start(state, true, true); }
BENCHMARK(BM_Start650ModsLater)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
