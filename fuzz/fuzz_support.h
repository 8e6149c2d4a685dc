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
