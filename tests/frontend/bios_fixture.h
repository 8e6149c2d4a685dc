#pragma once
// A temporary program folder ("root/app/psxtovrel") for the path, sidecar and
// BIOS tests: the program's own file name points there, message boxes and the
// file picker are recorded instead of shown, and the BIOS registry holds only
// the backends a test registers (restored afterwards).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/hash/crc32.h"
#include "frontend/boot/bios_image_fields.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "runtime/psx_bios_backend.h"
#include "tests/support/temp_dir.h"

namespace psx_test {

// ROM bytes of a test image: `size` bytes of a pattern chosen by `seed`.
inline std::vector<uint8_t> bios_bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// `bytes` with its last four bytes set so that its CRC-32 is `target`: the
// register is run backwards from the target over four steps.
inline void forge_crc32(std::vector<uint8_t> &bytes, uint32_t target) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    const size_t n = bytes.size() - 4;
    const uint32_t before = ~crc32_compute(bytes.data(), n);  // the raw register after the prefix
    uint32_t r = ~target;
    for (int step = 0; step < 4; step++) {
        uint32_t i = 0;
        while ((table[i] >> 24) != (r >> 24)) i++;
        r = ((r ^ table[i]) << 8) | i;
    }
    const uint32_t tail = r ^ before;
    for (int k = 0; k < 4; k++) bytes[n + k] = static_cast<uint8_t>(tail >> (8 * k));
}

class BiosTest : public TempDirTest {
protected:
    struct Notice {
        NoticeKind kind;
        std::string caption, text;
    };

    void SetUp() override {
        TempDirTest::SetUp();
        frontend_config_reset();
        root_ = dir() / "root";
        app_ = root_ / "app";
        std::filesystem::create_directories(app_);
        write_text(app_ / "psxtovrel", "");
        runtime_paths_set_module_path_source([this] { return (app_ / "psxtovrel").string(); });
        runtime_paths_set_notice_box([this](NoticeKind kind, const std::string &caption, const std::string &text) {
            boxes_.push_back({kind, caption, text});
        });
        runtime_paths_set_file_picker(
            [this](const std::string &title, const std::vector<FileFilter> &filters, std::filesystem::path &out) {
                picker_titles_.push_back(title);
                picker_filters_ = filters;
                if (picks_.empty()) return false;
                out = picks_.front();
                picks_.pop_front();
                return true;
            });
        std::memcpy(saved_registry_, psx_bios_registry, sizeof saved_registry_);
        saved_count_ = psx_bios_registry_count;
        saved_active_ = psx_bios_active;
        saved_image_ = psx_bios_image;
        std::memset(psx_bios_registry, 0, sizeof psx_bios_registry);
        psx_bios_registry_count = 0;
        psx_bios_active = nullptr;
        g_headless = 0;
        bios_set_bundled_word_sum(0);
    }
    void TearDown() override {
        std::memcpy(psx_bios_registry, saved_registry_, sizeof saved_registry_);
        psx_bios_registry_count = saved_count_;
        psx_bios_active = saved_active_;
        psx_bios_image = saved_image_;
        runtime_paths_set_module_path_source({});
        runtime_paths_set_notice_box({});
        runtime_paths_set_file_picker({});
        frontend_config_reset();
        TempDirTest::TearDown();
    }

    // A backend for `bytes`, registered; the record is stamped as the
    // translator stamps it.
    const PsxBiosBackend *add_backend(const std::vector<uint8_t> &bytes, const char *name, bool builtin) {
        images_.push_back(PsxBiosImage{});
        PsxBiosImage &image = images_.back();
        image.rom_size = static_cast<uint32_t>(bytes.size());
        image.identity_hash = bios_identity_of_bytes(bytes.data(), bytes.size()).identity_hash;
        image.sha256_hex = "";
        image.name = name;
        image.builtin = builtin ? 1 : 0;
        backends_.push_back(PsxBiosBackend{&image, nullptr, nullptr, nullptr, 0});
        psx_bios_register_backend(&backends_.back());
        return &backends_.back();
    }

    // The registry as the program linked it (our translated BIOS, when built).
    void use_linked_backends() {
        std::memcpy(psx_bios_registry, saved_registry_, sizeof saved_registry_);
        psx_bios_registry_count = saved_count_;
    }

    // Writes a file, making its folders first.
    static void put(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
        std::filesystem::create_directories(path.parent_path());
        write_file(path, bytes);
    }
    static void put_text(const std::filesystem::path &path, const std::string &text) {
        std::filesystem::create_directories(path.parent_path());
        write_text(path, text);
    }

    const char *argv0() const { return "psxtovrel"; }

    std::filesystem::path root_, app_;
    std::vector<Notice> boxes_;
    std::deque<std::filesystem::path> picks_;
    std::vector<std::string> picker_titles_;
    std::vector<FileFilter> picker_filters_;

private:
    std::deque<PsxBiosImage> images_;  // stable addresses
    std::deque<PsxBiosBackend> backends_;
    const PsxBiosBackend *saved_registry_[PSX_BIOS_REGISTRY_CAP] = {};
    uint32_t saved_count_ = 0;
    const PsxBiosBackend *saved_active_ = nullptr;
    PsxBiosImage saved_image_{};
};

}  // namespace psx_test
