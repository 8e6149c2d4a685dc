#pragma once
// Test fixture that runs each test inside a fresh temporary folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace psx_test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The test's folder; it is also the current folder while the test runs.
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

void write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);
void write_text(const std::filesystem::path &path, const std::string &text);
std::vector<uint8_t> read_file(const std::filesystem::path &path);
std::string read_text(const std::filesystem::path &path);

// Sets (or with nullptr unsets) an environment variable for the scope's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_old_;
};

}  // namespace psx_test
