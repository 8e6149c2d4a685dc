#pragma once
// Shared by the fuzz targets: a private folder per fuzzing process for loaders
// that take a path, and a stop that libFuzzer records as a crash with the
// input that caused it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

inline const std::filesystem::path &fuzz_dir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx_fuzz_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(fuzz_dir(), ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline std::filesystem::path fuzz_write_file(const std::string &name, const void *data, size_t size) {
    std::filesystem::path path = fuzz_dir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), (std::streamsize)size);
    if (!out) abort();
    return path;
}

// A broken promise of the code under test: stop so that the input is kept.
#define FUZZ_REQUIRE(cond)                                                                      \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: requirement failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// The input read a byte, a word or a short text at a time; zeros once it is
// used up. Words are little-endian, their bytes taken in order.
struct FuzzInput {
    const uint8_t *p;
    size_t n;
    bool done() const { return n == 0; }
    uint8_t u8() {
        if (!n) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() {
        const uint8_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint16_t lo = u16();
        return uint32_t(lo) | uint32_t(u16()) << 16;
    }
    // Up to `max` bytes, the length first.
    std::string text(size_t max) {
        const size_t len = u8() % (max + 1);
        std::string t;
        for (size_t i = 0; i < len && n; i++) t += char(u8());
        return t;
    }
};
