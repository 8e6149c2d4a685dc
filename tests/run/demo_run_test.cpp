// End to end: the demo's disc boots through our BIOS in the headless runner;
// its picture at a fixed VBlank matches the golden PNG, its sound holds the
// tune, the XA music and the CD audio track, and two runs leave the same VRAM
// and sound RAM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/openbios_layout.h"
#include "demo/assets/asset_format.h"
#include "devices/audio/audio_trace.h"
#include "devices/spu/spu.h"
#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/processor/gpu_gp0_diag.h"
#include "gpu/processor/gpu_png.h"
#include "runtime/dma/dma_debug.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/demo_game.h"
#include "tests/support/demo_intro.h"
#include "tests/support/demo_tune.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psxtovrel_run/guest_runner.h"

namespace {

using psx_test::kDemoGoldenVblank;
using psx_test::kDemoSceneVblank;

// The runner's arguments that boot the demo's disc.
std::string demo_args() { return "--disc " + psx_test::demo_disc(); }

uint64_t fnv1a(const void *data, size_t n) {
    const auto *p = static_cast<const uint8_t *>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

class DemoRun : public psx_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (!psx_test::demo_game_built()) GTEST_SKIP() << "the demo's disc is not built";
    }
    GuestRunFigures run(uint64_t vblanks, const GuestVblankHook &hook = {}) {
        std::string error;
        EXPECT_TRUE(psx_test::demo_boot(error)) << error;
        return guest_runner_run(vblanks, hook);
    }
    static uint32_t result(int i) { return guest_harness_word(kGuestResultsAddress + 4 * i); }
    // The run's sound (`vblanks` frames of 564,480 cycles at 768 cycles a
    // sample), through a WAV file; empty when it cannot be had.
    std::vector<int16_t> sound(uint64_t vblanks) {
        std::string error;
        const std::string path = (dir() / "sound.wav").string();
        EXPECT_EQ(guest_runner_write_audio(path, error), (int64_t)(vblanks * 564480 / 768)) << error;
        PcmAudio wav;
        EXPECT_TRUE(wav_read(path, wav, error)) << error;
        return wav.samples;
    }
};

TEST_F(DemoRun, FrameMatchesGoldenPicture) {
    const std::string png = (dir() / "frame.png").string();
    GuestRunFigures f = run(kDemoGoldenVblank, [&](uint64_t vblank) {
        if (vblank == kDemoGoldenVblank) gpu_png_write_display(png.c_str());
    });
    EXPECT_EQ(f.vblanks, kDemoGoldenVblank);
    EXPECT_FALSE(f.program_ended);
    EXPECT_GT(f.interpreted_instructions, 0u);
    const std::filesystem::path golden =
        std::filesystem::path(PSX_RUN_GOLDEN_DIR) / ("demo_frame_" + std::to_string(kDemoGoldenVblank) + ".png");
    if (std::getenv("PSX_UPDATE_GOLDEN"))
        std::filesystem::copy_file(png, golden, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(std::filesystem::exists(golden));
    EXPECT_EQ(psx_test::read_file(png), psx_test::read_file(golden))
        << "the demo's picture changed; PSX_UPDATE_GOLDEN=1 rewrites " << golden;
}

// Before the scene the demo plays its intro movie from the disc through the
// MDEC: every frame shows, in order, each for its VBlanks, in the middle of
// the screen and close to the picture it was encoded from.
TEST_F(DemoRun, IntroShowsEveryMovieFrameCloseToItsPicture) {
    std::vector<uint64_t> appeared;  // VBlank at which frame i was first seen
    std::vector<double> psnr;
    run(kDemoSceneVblank, [&](uint64_t vblank) {
        const uint32_t shown = result(12);
        if (shown <= appeared.size()) return;
        ASSERT_EQ(shown, appeared.size() + 1) << "a frame was skipped at VBlank " << vblank;
        appeared.push_back(vblank);
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        ASSERT_FALSE(info.depth24);
        const int left = info.display_x + (info.width - DEMO_MOVIE_W) / 2;
        const int top = info.display_y + (info.height - DEMO_MOVIE_H) / 2;
        psnr.push_back(psx_test::demo_intro_psnr(
            int(shown) - 1, [&](int x, int y) { return vram[(top + y) & 511][(left + x) & 1023]; }));
    });
    ASSERT_EQ(appeared.size(), size_t(DEMO_MOVIE_FRAMES)) << "the intro ends before the scene";
    for (size_t i = 0; i < appeared.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(psnr[i], 30.0) << "dB";
        if (i) {
            EXPECT_EQ(appeared[i] - appeared[i - 1], uint64_t(DEMO_MOVIE_VBLANKS_PER_FRAME));
        }
    }
}

TEST_F(DemoRun, SoundHoldsTheTune) {
    constexpr uint64_t kVblanks = 100;
    run(kVblanks);
    // VBlanks of 564,480 cycles at 768 cycles a sample, kept by the trace's tap.
    ASSERT_EQ(guest_runner_audio_frames(), kVblanks * 564480 / 768);
    std::string error;
    ASSERT_EQ(guest_runner_write_audio((dir() / "tune.wav").string(), error), (int64_t)(kVblanks * 564480 / 768))
        << error;
    PcmAudio wav;
    ASSERT_TRUE(wav_read(dir() / "tune.wav", wav, error)) << error;
    const psx_test::DemoTuneStart tune = psx_test::demo_tune_start(wav.samples);
    ASSERT_GT(tune.start, 0u) << "the tune starts after the loading";
    ASSERT_TRUE(tune.complete) << "the tune started too late";
    EXPECT_GT(tune.rms, 1000.0) << "the tune is too quiet";
    EXPECT_NEAR(tune.loudest_hz, psx_test::kDemoTuneFirstNoteHz, 8.0);
}

// Long enough for the XA music, then the CD audio track to its end.
constexpr uint64_t kSoundVblanks = 480;

// Part of the scene plays the disc's CD audio track: the drive plays it into
// the SPU's CD input, reporting its position, until the track ends. The sound
// holds the track's tone only while it plays, stronger than the tune there.
TEST_F(DemoRun, SoundHoldsTheCdAudioTrackWhileItPlays) {
    run(kSoundVblanks);
    // 75 sectors a second for two seconds, a report every tenth while none is pending.
    EXPECT_GE(result(7), 10u) << "position reports";
    EXPECT_LE(result(7), 16u) << "position reports";
    EXPECT_EQ(result(8) >> 24, 0x02u) << "reported track: " << std::hex << result(8);
    EXPECT_EQ(result(9), 0u) << "the track ended";
    const std::vector<std::vector<double>> windows = psx_test::tone_windows(sound(kSoundVblanks));
    ASSERT_FALSE(windows.empty());
    const psx_test::ToneSpan track = psx_test::tone_span(windows, DEMO_TRACK_HZ, 0.01);
    // Where it is loudest the tone is the sound's main frequency.
    EXPECT_NEAR(psx_test::loudest_hz({windows[track.loudest]}), DEMO_TRACK_HZ, 8.0);
    // It starts after the tune and the XA music (the windows before hold none
    // of it: their middle strength, as a note's key-on splashes a little into
    // every band) and lasts the track's two seconds, fading out.
    ASSERT_GT(track.first, 3u) << "the track plays only once the scene runs";
    std::vector<double> before(track.power.begin(), track.power.begin() + (long)track.first - 2);
    std::nth_element(before.begin(), before.begin() + (long)before.size() / 2, before.end());
    EXPECT_LT(before[before.size() / 2], track.power[track.loudest] / 1000) << "no tone before the track";
    EXPECT_GE(track.last - track.first, 10u) << "the track plays for a second and more";
    EXPECT_LT(track.last + 1, track.power.size()) << "the track ended within the run";
}

// The intro's music: from the start the drive streams the disc's XA file
// (one sector in eight the music's channel, the rest filtered out) into the
// SPU's CD input over the tune, until the file ends; the CD audio track waits
// for it. While it plays, its held note is the sound's main frequency.
TEST_F(DemoRun, SoundHoldsTheXaMusicDuringTheIntro) {
    run(kSoundVblanks);
    EXPECT_EQ(result(10), 0u) << "the music ended with its file";
    // The file's 225 sectors at single speed: three seconds of frames.
    EXPECT_GE(result(11), 170u) << "frames the music played";
    EXPECT_LE(result(11), 200u) << "frames the music played";
    const std::vector<int16_t> stereo = sound(kSoundVblanks);
    const std::vector<std::vector<double>> windows = psx_test::tone_windows(stereo);
    ASSERT_FALSE(windows.empty());
    const psx_test::ToneSpan music = psx_test::tone_span(windows, DEMO_MUSIC_HZ, 0.1);
    const std::vector<std::vector<double>> playing(windows.begin() + (long)music.first,
                                                   windows.begin() + (long)music.last + 1);
    EXPECT_NEAR(psx_test::loudest_hz(playing), DEMO_MUSIC_HZ, 2.0) << "over the tune's changing notes";
    EXPECT_GE(music.last - music.first, 20u) << "the music plays for two seconds and more";
    // After its rest: the tune's first step, where it is measured, sounds alone.
    const psx_test::DemoTuneStart tune = psx_test::demo_tune_start(stereo);
    ASSERT_TRUE(tune.complete);
    for (size_t i = 0; i * psx_test::kToneWindowStep * 2 < tune.start + 2 * psx_test::kDemoTuneMeasureEnd; ++i)
        EXPECT_LT(music.power[i], music.power[music.loudest] / 100) << "window " << i;
    // It has ended before the CD audio track starts.
    const psx_test::ToneSpan track = psx_test::tone_span(windows, DEMO_TRACK_HZ, 0.01);
    EXPECT_LT(music.last, track.first) << "the music ended before the CD audio track";
}

// The sound of the run the README's headless command makes (ten seconds:
// the intro's XA music over the tune, the CD audio track, the tune alone)
// never reaches the mixer's clamp. The music reaches the SPU's CD input at its
// file's level (the drive's decoder adds nothing), so what the mix holds is
// the demo's own levels.
TEST_F(DemoRun, TheSoundStaysBelowFullScale) {
    constexpr uint64_t kVblanks = 600;
    const uint64_t cd_first = audio_trace_tap_total(1);
    // The CD input up to the music's 150th frame (of about 180), well before the CD audio track can follow.
    uint64_t music_end = 0;
    run(kVblanks, [&](uint64_t) {
        if (!music_end && result(11) >= 150) music_end = audio_trace_tap_total(1);
    });
    ASSERT_GT(music_end, cd_first) << "the music played";
    std::string error;
    const std::string cd_path = (dir() / "cd.wav").string();
    ASSERT_GT(audio_trace_dump_wav(1, cd_path.c_str(), (int64_t)cd_first, int64_t(music_end - cd_first), &error), 0)
        << error;
    PcmAudio cd, music;
    ASSERT_TRUE(wav_read(cd_path, cd, error)) << error;
    ASSERT_TRUE(wav_read(PSX_DEMO_MUSIC_WAV, music, error)) << error;
    const auto peak = [](const std::vector<int16_t> &samples) {
        int peak = 0;
        for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
        return peak;
    };
    EXPECT_NEAR(peak(cd.samples), peak(music.samples), peak(music.samples) / 20) << "the XA music's level";
    const std::vector<int16_t> stereo = sound(kVblanks);
    EXPECT_EQ(psx_test::clamped_samples(stereo), 0) << "samples at the clamp; the loudest is " << peak(stereo);
}

// The assets come in from the drive through channel 3; the intro movie's
// frames go to the MDEC through channel 0 and come back through channel 1;
// every frame's ordering table is cleared by channel 6 and walked by channel 2
// as a linked list; the textures and movie frames went up as channel 2 blocks.
TEST_F(DemoRun, DrawsThroughDma) {
    dma_debug_clear_trace();
    run(kDemoSceneVblank + 35);
    std::vector<DmaTraceRecord> trace(kDmaTraceSize);
    trace.resize(dma_debug_get_trace(trace.data(), kDmaTraceSize));
    int ot_clears = 0, lists = 0, blocks = 0, sectors = 0, to_mdec = 0, from_mdec = 0;
    for (const DmaTraceRecord &r : trace) {
        if (r.kind != 0x53) continue;
        if (r.channel == 6) ++ot_clears;
        if (r.channel == 2 && (r.chcr & 0x601) == 0x401) ++lists;
        if (r.channel == 2 && (r.chcr & 0x601) == 0x201) ++blocks;
        if (r.channel == 3 && !(r.chcr & 1)) ++sectors;
        if (r.channel == 0 && (r.chcr & 0x601) == 0x201) ++to_mdec;
        if (r.channel == 1 && (r.chcr & 0x601) == 0x200) ++from_mdec;
    }
    const int frames = (int)guest_harness_word(kGuestResultsAddress);
    ASSERT_GE(frames, 20) << "the demo draws after loading its assets";
    EXPECT_GE(ot_clears, frames);
    EXPECT_GE(lists, frames - 1);
    EXPECT_EQ(to_mdec, DEMO_MOVIE_FRAMES);
    EXPECT_EQ(from_mdec, DEMO_MOVIE_FRAMES);
    // Font, its colour table, the cube's texture, and each movie frame's columns.
    EXPECT_GE(blocks, 3 + DEMO_MOVIE_FRAMES * DEMO_MOVIE_W / 16);
    // Each file's directory look-up (volume descriptor, root) and its sectors:
    // font 1, cube texture 5, instrument 1, the movie's some 150 KB 70 and more.
    EXPECT_GE(sectors, 4 * 2 + 7 + 70) << "the assets come from the disc";
    DmaGpuOtStats stats;
    dma_debug_get_gpu_ot_stats(&stats);
    EXPECT_EQ(stats.walks_completed, stats.walks_started);
    EXPECT_EQ(stats.walks_cancelled, 0u);
    EXPECT_EQ(stats.restarts_ignored, 0u);
    EXPECT_GT(stats.max_nodes, 1024u) << "the whole table and its packets";
}

// Every channel-3 transfer of the demo's loads is in the CD-ROM DMA history;
// a whole data sector's first words are the image's bytes at its LBA. The GP0
// ring's frames cover the frames the demo drew.
TEST_F(DemoRun, RecordsItsCdromTransfersAndGp0Frames) {
    s_frame_count = 0;
    run(kDemoSceneVblank + 5, [](uint64_t) { s_frame_count++; });  // one host frame per VBlank, as the front end
    const DmaCdromHistoryRecord *ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    ASSERT_GE(total, 4u * 2 + 7 + 70u) << "the assets come from the disc";
    ASSERT_NE(ring, nullptr);
    const std::string bin = psx_test::demo_game_file("demo.bin");
    FILE *f = std::fopen(bin.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int checked = 0;
    for (uint64_t s = 0; s < total && s < kDmaCdromHistorySize; s++) {
        const DmaCdromHistoryRecord &r = ring[s];
        ASSERT_EQ(s, r.seq);
        EXPECT_EQ(r.words_requested, r.words_moved) << "transfer " << s;
        EXPECT_EQ(1, r.completed);
        EXPECT_EQ(r.first_count, std::min<uint32_t>(16, r.words_moved));
        if (r.sector_size_start != 2048 || r.read_pos_start != 0 || r.words_moved < 16) continue;
        uint32_t words[16];
        ASSERT_EQ(0, std::fseek(f, (long)r.lba_start * 2352 + 24, SEEK_SET));
        ASSERT_EQ(1u, std::fread(words, sizeof words, 1, f));
        EXPECT_EQ(0, std::memcmp(words, r.first_words, sizeof words)) << "sector " << r.lba_start;
        ++checked;
    }
    std::fclose(f);
    EXPECT_GE(checked, 70);

    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_LT(oldest, newest);
    EXPECT_LE(newest, (uint32_t)s_frame_count);
    std::vector<Gp0RingEntry> entries(4096);
    int n = gpu_gp0_ring_dump_frame(newest, entries.data(), (int)entries.size());
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; i++) EXPECT_EQ(newest, entries[i].frame);
    for (int i = 1; i < n; i++) EXPECT_EQ(entries[i - 1].seq + 1, entries[i].seq) << "oldest first";
    // The frame's display list is an ordering table: its packets carry their rank.
    EXPECT_TRUE(
        std::any_of(entries.begin(), entries.begin() + n, [](const Gp0RingEntry &e) { return e.ot_rank >= 0; }));
    EXPECT_EQ(0, gpu_gp0_ring_dump_frame(newest, entries.data(), 0));
}

// The BIOS boots the demo from its disc; VBlank and root counter 1 reach the
// demo as the BIOS's events, DMA through its interrupt handler chain; it says
// hello through the BIOS's printf.
TEST_F(DemoRun, TakesItsInterruptsThroughTheBios) {
    constexpr uint64_t kVblanks = kDemoSceneVblank + 65;
    run(kVblanks);
    const uint32_t frames = result(0);
    ASSERT_GE(frames, 50u) << "the demo's scene runs soon after its intro";
    // VBlank events from the display's set-up on (before the assets load).
    EXPECT_GE(result(3), frames) << "VBlank events: one a frame at least";
    EXPECT_LT(result(3), kVblanks) << "VBlank events";
    EXPECT_GE(result(4), frames) << "channel 2 completions: a list a frame and the textures";
    // From the tune's start right before the intro (the intro's VBlanks, then
    // a frame a VBlank): 262.5 scanlines a frame, a tune step every 2100.
    const double tune_vblanks = frames + DEMO_MOVIE_FRAMES * DEMO_MOVIE_VBLANKS_PER_FRAME + 1;
    EXPECT_NEAR(result(5), 1 + tune_vblanks * 262.5 / 2100, 1.0) << "root counter 1 events";
    EXPECT_EQ(guest_harness_word(OB_UNKNOWN_CALLS), 0u) << "only functions our BIOS has";
    EXPECT_EQ(guest_harness_word(OB_FAULTS), 0u);
    std::string tty;
    for (uint32_t i = 0; i < std::min<uint32_t>(256, guest_harness_word(OB_TTY_COUNT)); ++i)
        tty += (char)(guest_harness_word(OB_TTY_RING + (i & ~3u)) >> (8 * (i & 3)));
    // The BIOS booted the disc's boot program, which then said hello.
    const size_t booting = tty.find("OPENBIOS: booting "), hello = tty.find("PSXTOVREL DEMO starting\n");
    ASSERT_NE(booting, std::string::npos) << tty;
    EXPECT_NE(tty.find("PSXT_001.01", booting), std::string::npos) << tty;
    ASSERT_NE(hello, std::string::npos) << tty;
    EXPECT_LT(booting, hello) << tty;
}

TEST_F(DemoRun, TwoRunsLeaveTheSameMachine) {
    uint64_t vram_hash[2], spu_hash[2];
    for (int i = 0; i < 2; ++i) {
        run(kDemoSceneVblank + 15);
        vram_hash[i] = fnv1a(vram, sizeof vram);
        spu_hash[i] = fnv1a(spu_get_ram(), SPU_RAM_BYTES);
    }
    EXPECT_EQ(vram_hash[0], vram_hash[1]);
    EXPECT_EQ(spu_hash[0], spu_hash[1]);
}

// A run that names the booted program as the game (the translated
// benchmarks) starts it where its boot program begins, after the BIOS's own
// boot, as the shipped program does; a run that does not never starts it.
TEST_F(DemoRun, TheGameStartsAtItsBootProgramsEntryOnlyWhenTheRunNamesIt) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "not named");
        std::string error;
        ASSERT_TRUE(psx_test::demo_boot(error)) << error;
        if (named) guest_harness_set_game_range();
        uint64_t started_at = 0;
        guest_runner_run(kDemoSceneVblank, [&](uint64_t vblank) {
            if (!started_at && fntrace_is_game_started()) started_at = vblank;
        });
        if (named) {
            EXPECT_GT(started_at, 1u) << "the BIOS boots first";
        } else {
            EXPECT_EQ(started_at, 0u);
        }
    }
    fntrace_set_game_range(0, 0);
}

// The runner's command line: its outputs and its one-line failures.
struct ToolResult {
    int code;
    std::string output;
};

ToolResult run_tool(const std::string &args) {
    std::string cmd = std::string(PSX_RUN_TOOL) + " " + args + " 2>&1";
    ToolResult r{-1, {}};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.output += buf;
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(DemoRun, ToolWritesPictureAndSoundAndReportsSpeed) {
    ToolResult r = run_tool(demo_args() + " --vblanks 10 --png-frames 5,10 --out " + dir().string());
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir() / "frame_000005.png"));
    EXPECT_TRUE(std::filesystem::exists(dir() / "frame_000010.png"));
    PcmAudio audio;
    std::string error;
    ASSERT_TRUE(wav_read(dir() / "audio.wav", audio, error)) << error;
    EXPECT_EQ(audio.rate, 44100u);
    EXPECT_EQ(audio.frames(), 10u * 564480 / 768);
    EXPECT_NE(r.output.find("vblanks: 10\n"), std::string::npos) << r.output;
    // The last line is the speed.
    std::string last = r.output.substr(r.output.rfind('\n', r.output.size() - 2) + 1);
    EXPECT_EQ(last.rfind("speed: ", 0), 0u) << last;
    EXPECT_NE(last.find("x real time, "), std::string::npos) << last;
    EXPECT_NE(last.find(" interpreted MIPS\n"), std::string::npos) << last;
}

TEST_F(DemoRun, ToolRefusesBadInputWithOneLine) {
    psx_test::write_text(dir() / "broken.exe", "not an executable at all");
    psx_test::write_text(dir() / "file", "x");
    const struct {
        std::string args;
        int code;  // 2: the command line is wrong; 1: an input fails
    } cases[] = {
        {(dir() / "missing.exe").string(), 1},
        {(dir() / "broken.exe").string(), 1},
        {demo_args() + " --out " + (dir() / "file" / "sub").string(), 1},
        {demo_args() + " --vblanks zero", 2},
        {demo_args() + " --vblanks 0", 2},
        {demo_args() + " --png-frames 3,x", 2},
        {demo_args() + " --bogus", 2},
        {"", 2},
        {"--disc " + (dir() / "missing.cue").string(), 1},
        {"--disc " + (dir() / "broken.exe").string(), 1},
        {demo_args() + " --bios " + (dir() / "missing.bin").string(), 1},
        {demo_args() + " " + std::string(PSX_GUEST_DIR) + "/demo.exe", 2},
    };
    for (const auto &c : cases) {
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args << "\n" << r.output;
    }
}

// Runs that used to end with exit 0 although they did not do what was asked.
TEST_F(DemoRun, ToolFailsLoudlyWhereTheRunFallsShort) {
    const std::string guest = std::string(PSX_GUEST_DIR);
    psx_test::write_text(dir() / "twice.txt", "5 up\n5 down\n");
    const struct {
        std::string args;
        const char *message;
        int code;  // 2: the command line asks for the impossible
    } cases[] = {
        {demo_args() + " --vblanks 10 --png-frames 5,20", "--png-frames 20 lies past the run's last VBlank (10)", 2},
        {demo_args() + " --vblanks 10 --debug-port 4470 --debug-hold 20",
         "--debug-hold 20 lies past the run's last VBlank (10)", 2},
        {demo_args() + " --vblanks 10 --debug-hold 5", "--debug-hold requires --debug-port", 2},
        {guest + "/irq_count.exe --vblanks 100 --png-frames 5,50",
         "no picture for VBlank 50: the program ended after VBlank", 1},
        {demo_args() + " --vblanks 10 --pads " + dir().string(), "is a folder, not a file", 1},
        {demo_args() + " --vblanks 10 --pads " + (dir() / "twice.txt").string(),
         "twice.txt:2: VBlank 5 is already given on line 1", 1},
    };
    for (const auto &c : cases) {
        const std::string program = c.args.substr(0, c.args.find(' '));
        if (program.rfind("--", 0) != 0 && !std::filesystem::exists(program)) continue;
        ToolResult r = run_tool(c.args + " --out " + (dir() / "out").string());
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
    // A program that ends early says so, with its exit code, and shows its last picture.
    if (std::filesystem::exists(guest + "/irq_count.exe")) {
        ToolResult r = run_tool(guest + "/irq_count.exe --vblanks 100 --out " + (dir() / "ended").string());
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("program ended after VBlank 9 with exit code 0\n"), std::string::npos) << r.output;
        EXPECT_TRUE(std::filesystem::exists(dir() / "ended" / "frame_000009.png")) << r.output;
    }
    // A program that cannot be loaded leaves no output folder behind.
    ToolResult r = run_tool((dir() / "missing.exe").string() + " --out " + (dir() / "newdir").string());
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir() / "newdir"));
}

// The user's read-only picture survives a run that would replace it; the run
// says so and fails, but still writes the sound.
TEST_F(DemoRun, ToolKeepsAReadOnlyPictureAndFails) {
    const auto png = dir() / "frame_000005.png";
    psx_test::write_text(png, "kept");
    chmod(png.c_str(), 0444);
    ToolResult r = run_tool(demo_args() + " --vblanks 5 --out " + dir().string());
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write " + png.string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("read-only"), std::string::npos) << r.output;
    EXPECT_EQ(psx_test::read_text(png), "kept");
    EXPECT_TRUE(std::filesystem::exists(dir() / "audio.wav"));
}

// SIGTERM in the middle of a long run: the tool winds down, and the sound it
// made so far is a complete WAV whose sizes match the file.
TEST_F(DemoRun, ToolStoppedBySigtermLeavesACompleteWav) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string folder = dir().string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);  // a run that ignores the stop still ends
        dup2(out[1], 1);
        close(out[0]);
        const std::string disc = psx_test::demo_disc();
        execl(PSX_RUN_TOOL, PSX_RUN_TOOL, "--disc", disc.c_str(), "--vblanks", "100000000", "--png-frames", "2",
              "--out", folder.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE *in = fdopen(out[0], "r");
    std::string output;
    char line[512];
    // The first picture shows the run is under way; then ask it to stop.
    while (output.find("picture: ") == std::string::npos && std::fgets(line, sizeof line, in)) output += line;
    kill(child, SIGTERM);
    while (std::fgets(line, sizeof line, in)) output += line;
    std::fclose(in);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << output;
    EXPECT_NE(output.find("stopped by SIGTERM after VBlank "), std::string::npos) << output;
    EXPECT_NE(output.find("speed: "), std::string::npos) << output;
    const std::vector<uint8_t> wav = psx_test::read_file(dir() / "audio.wav");
    ASSERT_GT(wav.size(), 44u);
    auto u32 = [&](size_t at) { return uint32_t(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24); };
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(u32(40), wav.size() - 44);
    PcmAudio audio;
    std::string error;
    ASSERT_TRUE(wav_read(dir() / "audio.wav", audio, error)) << error;
    EXPECT_GE(audio.frames(), 2u * 564480 / 768);
}

}  // namespace
