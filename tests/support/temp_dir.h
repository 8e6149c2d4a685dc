#pragma once
// Test fixture that runs each test inside a fresh temporary folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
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

// Environment variables set (or unset) for the owner's lifetime, put back
// newest first: a name set twice ends as it was before the first.
class ScopedEnvs {
public:
    ScopedEnvs() = default;
    ~ScopedEnvs() { clear(); }
    ScopedEnvs(const ScopedEnvs &) = delete;
    ScopedEnvs &operator=(const ScopedEnvs &) = delete;
    void set(const char *name, const char *value) { envs_.push_back(std::make_unique<ScopedEnv>(name, value)); }
    void clear() {
        while (!envs_.empty()) envs_.pop_back();
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

}  // namespace psx_test
