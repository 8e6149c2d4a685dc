#pragma once
// Register-level harness for the CD-ROM drive: a small raw Mode 2 disc made in
// the test folder, a device-service loop that calls the drive exactly at its
// events, and helpers that speak to the four registers as the guest does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_internal.h"
#include "diagnostics/traces/fntrace.h"
#include "disc/cdrom/cd_sector.h"
#include "disc/cdrom/cdrom.h"
#include "runtime/cycles/psx_clock.h"
#include "tests/support/diag_rings.h"
#include "tests/support/temp_dir.h"
#include "tools/psx_mkdisc/xa_adpcm.h"

namespace cdrom_test {

// Byte i of the user data of data sector `lba`.
inline uint8_t data_byte(int lba, int i) { return (uint8_t)(lba * 7 + i * 3 + (i >> 8)); }

// Raw 2352-byte sectors laid out as track 1 (Mode 2 data and XA) and optional
// CD audio tracks, written as one BIN with a cue sheet.
class RawDisc {
public:
    void add_data(int count) {
        for (int k = 0; k < count; k++) {
            uint32_t lba = (uint32_t)sectors_.size() / kCdRawSectorBytes;
            uint8_t user[2048];
            for (int i = 0; i < 2048; i++) user[i] = data_byte((int)lba, i);
            const uint8_t sub[4] = {0, 0, 0x08, 0};
            append_sector([&](uint8_t *s) { cd_sector_make_mode2_form1(s, lba, sub, user); });
        }
    }
    // One XA-ADPCM sector of a constant tone value (after the encoder's round trip).
    void add_xa(uint8_t file, uint8_t channel, bool stereo, uint32_t rate, int16_t level, bool end_of_stream = false) {
        uint32_t lba = (uint32_t)sectors_.size() / kCdRawSectorBytes;
        std::vector<int16_t> pcm(stereo ? 2 * 2016 : 4032, level);
        uint8_t data[2324];
        xa_encode_sector(pcm.data(), stereo ? 2016 : 4032, stereo, xa_l_, xa_r_, data);
        uint8_t sub[4] = {file, channel, (uint8_t)(0x64 | (end_of_stream ? 0x80 : 0)), xa_coding_byte(stereo, rate)};
        append_sector([&](uint8_t *s) { cd_sector_make_mode2_form2(s, lba, sub, data); });
    }
    // Starts a CD audio track; its sectors hold frame value (lba, -lba).
    void add_audio_track(int sectors) {
        track_starts_.push_back((int)(sectors_.size() / kCdRawSectorBytes));
        for (int k = 0; k < sectors; k++) {
            int lba = (int)(sectors_.size() / kCdRawSectorBytes);
            append_sector([&](uint8_t *s) {
                for (int f = 0; f < 588; f++) {
                    int16_t l = (int16_t)lba, r = (int16_t)-lba;
                    std::memcpy(s + 4 * f, &l, 2);
                    std::memcpy(s + 4 * f + 2, &r, 2);
                }
            });
        }
    }
    int sectors() const { return (int)(sectors_.size() / kCdRawSectorBytes); }

    std::string write(const std::filesystem::path &dir) const {
        psx_test::write_file(dir / "disc.bin", sectors_);
        std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        for (size_t t = 0; t < track_starts_.size(); t++) {
            int lba = track_starts_[t];
            char line[128];
            std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02d:%02d:%02d\n", (int)t + 2,
                          lba / 4500, lba / 75 % 60, lba % 75);
            cue += line;
        }
        psx_test::write_text(dir / "disc.cue", cue);
        return (dir / "disc.cue").string();
    }

private:
    template <class F>
    void append_sector(F fill) {
        size_t at = sectors_.size();
        sectors_.resize(at + kCdRawSectorBytes, 0);
        fill(&sectors_[at]);
    }
    std::vector<uint8_t> sectors_;
    std::vector<int> track_starts_;
    XaHistory xa_l_, xa_r_;
};

inline uint8_t bcd(int v) { return (uint8_t)((v / 10) * 16 + v % 10); }

class CdromTest : public psx_test::TempDirTest {
protected:
    static constexpr uint64_t kStart = 1000;

    void SetUp() override {
        TempDirTest::SetUp();
        psx_cycle_count = kStart;
        fntrace_reset();
        psx_test::diag_rings_reset();
        spu_init();
        i_stat = 0;
        cdrom_set_game_speed(1);
        cdrom_set_instant_rate(32);
        cdrom_init((dir() / "no-disc.cue").string().c_str());  // closes any disc of an earlier test
    }

    // Opens a disc of `data` data sectors and `audio` audio sectors after them.
    void insert_disc(int data = 300, int audio = 0) {
        RawDisc d;
        d.add_data(data);
        if (audio) d.add_audio_track(audio);
        insert(d);
    }
    void insert(const RawDisc &d) {
        std::string cue = d.write(dir());
        cdrom_init(cue.c_str());
        ASSERT_TRUE(cdrom_has_disc());
    }

    uint64_t now() const { return psx_cycle_count; }

    // Takes every frame waiting in the sound processor's CD input ring.
    static std::vector<int16_t> take_cd_frames() {
        std::vector<int16_t> out;
        int16_t l, r;
        while (g_spu_cd.frame_count > 0 && spu_cd_audio_pull(&l, &r)) {
            out.push_back(l);
            out.push_back(r);
        }
        return out;
    }

    // The device service: the drive is called at each of its events.
    void advance_to(uint64_t target) {
        while (psx_cycle_count < target) {
            uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
            uint64_t step = d == 0 ? 1 : d;
            if (step > 16384) step = 16384;
            if (step > target - psx_cycle_count) step = target - psx_cycle_count;
            psx_cycle_count += step;
            cdrom_advance((uint32_t)step);
        }
    }
    void advance(uint64_t n) { advance_to(psx_cycle_count + n); }

    void reg_write(int reg, int index, uint8_t v) {
        cdrom_write(0x1F801800, (uint32_t)index);
        cdrom_write(0x1F801800 + (uint32_t)reg, v);
    }
    uint8_t reg_read(int reg, int index) {
        cdrom_write(0x1F801800, (uint32_t)index);
        return (uint8_t)cdrom_read(0x1F801800 + (uint32_t)reg);
    }
    uint8_t status() { return (uint8_t)cdrom_read(0x1F801800); }

    void command(uint8_t code, std::vector<uint8_t> params = {}) {
        for (uint8_t p : params) reg_write(2, 0, p);
        reg_write(1, 0, code);
    }
    std::vector<uint8_t> response() {
        std::vector<uint8_t> out;
        cdrom_write(0x1F801800, 0);
        while (status() & 0x20) out.push_back((uint8_t)cdrom_read(0x1F801801));
        return out;
    }
    int irq() { return reg_read(3, 1) & 7; }
    void ack() {
        reg_write(3, 1, 0x1F);
        cdrom_write(0x1F801800, 0);
    }
    // The next interrupt number, its response and the cycle it was raised;
    // acknowledges it. Fails when nothing rises before `limit` cycles pass.
    struct Irq {
        int number;
        std::vector<uint8_t> bytes;
        uint64_t raised;
    };
    Irq next_irq(uint64_t limit = 100000000) {
        size_t seen = raises();
        uint64_t end = psx_cycle_count + limit;
        while (raises() == seen && psx_cycle_count < end) {
            uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
            advance(d == 0 || d == 0xFFFFFFFFu ? (d == 0 ? 1 : 16384) : d);
        }
        Irq out{0, {}, 0};
        if (raises() == seen) {
            ADD_FAILURE() << "no interrupt within " << limit << " cycles";
            return out;
        }
        out.raised = raise_cycles().back();
        out.number = irq();
        out.bytes = response();
        ack();
        return out;
    }
    std::vector<uint64_t> raise_cycles() const {
        std::vector<uint64_t> out;
        for (const psx_test::DeviceNote &n : psx_test::device_notes())
            if (n.source == 2) out.push_back(n.cycle);
        return out;
    }
    size_t raises() const { return raise_cycles().size(); }

    void setloc(int lba) {
        int a = lba + 150;
        command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
        next_irq();
    }
    void set_mode(uint8_t mode) {
        command(0x0E, {mode});
        next_irq();
    }
};

}  // namespace cdrom_test
