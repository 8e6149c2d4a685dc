// End to end: a 1 kHz voice reaches SDL's disk audio driver at the right
// frequency and level, measured with sox.
#include <gtest/gtest.h>

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "devices/audio/audio_output.h"
#include "devices/audio/sdl_audio.h"
#include "frontend/present/host_osd.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/devices/spu_test_util.h"
#include "tests/support/temp_dir.h"

// Encodes a sine as ADPCM, plays it as a looping voice, lets SDL's disk driver write the result to
// a raw file and has sox measure that file. The order matters: the driver variables are set before
// the device opens, and the device is closed before sox reads the file. Emulated time moves only
// when the test advances psx_cycle_count, and the sox process inherits the environment declared
// here.
extern char **environ;

using namespace spu_test;

namespace {

// Greedy ADPCM encoder: per block the filter/shift pair with the least error.
struct Encoder {
    // The last two decoded samples, newest first. They carry over between calls, so blocks must be
    // encoded in playing order.
    int prev1 = 0, prev2 = 0;
    std::vector<uint8_t> encode(const int16_t *pcm, uint8_t flags, bool first) {
        static const int f0[5] = {0, 60, 115, 98, 122}, f1[5] = {0, 0, -52, -55, -60};
        double best_err = 1e300;
        std::vector<int> best_nibbles;
        int best_header = 0, best_p1 = 0, best_p2 = 0;
        // The first block may use only filter 0, which ignores earlier samples. It therefore
        // decodes the same at key-on and when the loop returns from the last block.
        for (int filter = 0; filter < (first ? 1 : 5); filter++) {
            for (int shift = 0; shift <= 12; shift++) {
                int p1 = prev1, p2 = prev2;
                double err = 0;
                std::vector<int> nib;
                for (int i = 0; i < 28; i++) {
                    // Filter weights are in 64ths, and adding 32 rounds. With filter 1 and p1 =
                    // 1000 this gives (60,000 + 32) >> 6 = 938.
                    int pred = (p1 * f0[filter] + p2 * f1[filter] + 32) >> 6;
                    int best_n = 0, best_v = 0;
                    double be = 1e300;
                    for (int n = -8; n < 8; n++) {
                        // Puts the nibble in the top four bits, then shifts down keeping the sign:
                        // 7 at shift 0 is 28,672, and -8 at shift 12 is -8.
                        int v = ((int16_t)(n << 12) >> shift) + pred;
                        v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
                        double e = std::fabs((double)v - pcm[i]);
                        if (e < be) be = e, best_n = n, best_v = v;
                    }
                    err += be * be;
                    nib.push_back(best_n & 15);
                    p2 = p1;
                    // Predicts from the decoded value, not the source sample, so the encoder's
                    // history matches the decoder's and errors do not pile up.
                    p1 = best_v;
                }
                if (err < best_err) {
                    best_err = err, best_nibbles = nib, best_header = filter << 4 | shift;
                    best_p1 = p1, best_p2 = p2;
                }
            }
        }
        // Only the winning pair's history goes on to the next block; the other trials are dropped.
        prev1 = best_p1;
        prev2 = best_p2;
        return block((uint8_t)best_header, flags, best_nibbles);
    }
};

std::string run_sox_stat(const std::string &raw) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    // sox prints its stat report on stderr, so both output streams go into the pipe.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    const char *argv[] = {"sox", "-t", "raw", "-r", "44100", "-e", "signed-integer", "-b", "16", "-c", "2", raw.c_str(),
                          "-n", "trim", "0.6", "remix", "1",
                          // Gaps of silence (the feeding loop descheduled on a busy
                          // machine) are cut: the tone's level is what is measured.
                          "silence", "1", "0.005", "1%", "-1", "0.005", "1%", "stat", nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, "sox", &fa, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must be closed before reading, or read would never reach
    // end of file.
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while (rc == 0 && (n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(pipefd[0]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return out;
}

double stat_value(const std::string &text, const std::string &key) {
    size_t p = text.find(key);
    // A missing key gives NAN, which fails every comparison in the test, so an empty sox report
    // cannot pass.
    if (p == std::string::npos) return NAN;
    p = text.find(':', p);
    return std::strtod(text.c_str() + p + 1, nullptr);
}

}  // namespace

class SpuSdlDiskTest : public psx_test::TempDirTest {};

TEST_F(SpuSdlDiskTest, OneKilohertzToneReachesTheDiskDriver) {
    std::string raw = (dir() / "out.raw").string();
    psx_test::ScopedEnv drv("SDL_AUDIODRIVER", "disk");
    psx_test::ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
    reset();
    host_osd_reset();
    psx_audio_output_reset_pump();

    // 1,764 samples hold exactly 40 periods of 1 kHz at 44.1 kHz: 63 looping blocks.
    std::vector<int16_t> pcm(1764);
    for (int i = 0; i < 1764; i++) pcm[i] = (int16_t)std::lrint(16000 * std::sin(2 * M_PI * 1000.0 * i / 44100.0));
    Encoder enc;
    std::vector<uint8_t> ram;
    for (int b = 0; b < 63; b++) {
        // Flag 4 marks the loop start on the first block; 3 on the last ends the sample and jumps
        // back there.
        uint8_t flags = b == 0 ? 4 : (b == 62 ? 3 : 0);
        auto blk = enc.encode(&pcm[28 * b], flags, b == 0);
        ram.insert(ram.end(), blk.begin(), blk.end());
    }
    write_ram(0x1000, ram);
    enable();
    setup_voice(0, 0x1000);
    write_kon(1);

    ASSERT_EQ(psx_audio_output_open(), 0) << SDL_GetError();
    psx_cycle_count = 1;
    sdl_audio_pump(false);
    // Keep the ring near its target however fast this loop runs; the driver
    // takes about 1.8 s of sound meanwhile.
    uint32_t start = SDL_GetTicks();
    while (SDL_GetTicks() - start < 1800) {
        // The audio device drains this ring while the loop runs, so the fill is read under the
        // device lock.
        psx_sdl_audio_lock(sdl_audio_device);
        double fill = rab_fill_ms(&s_drc);
        psx_sdl_audio_unlock(sdl_audio_device);
        if (fill < 200) {
            // One sample lasts 768 CPU cycles, so each round adds 441 samples, or 10 ms of sound.
            psx_cycle_count += 441 * 768;
            sdl_audio_pump(false);
        } else {
            SDL_Delay(2);
        }
    }
    psx_audio_output_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    psx_cycle_count = 0;

    std::string stat = run_sox_stat(raw);
    double freq = stat_value(stat, "Rough   frequency");
    double rms = stat_value(stat, "RMS     amplitude");
    EXPECT_GT(stat_value(stat, "Length (seconds)"), 0.5) << "most of the 1.2 s after the trim is tone\n" << stat;
    EXPECT_NEAR(freq, 1000, 30) << stat;
    // A sine's RMS is its peak over √2: 16000 / 32768 / 1.414 is about 0.345.
    EXPECT_NEAR(rms, 16000 / 32768.0 / std::sqrt(2.0), 0.04) << stat;
}
