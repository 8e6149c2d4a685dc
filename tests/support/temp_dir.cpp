/*
 * Gives a test its own working folder, reads and writes whole files, and changes environment
 * variables for a scope. Working folder and environment belong to the whole process, so the old
 * value is kept before each change and put back afterwards.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace psx_test {

void TempDirTest::SetUp() {
    // Without this, previous_ would become the first temporary folder, and that folder would never
    // be removed.
    if (!dir_.empty()) TearDown();  // a test that starts over runs in a fresh folder
    std::string tmpl = (fs::temp_directory_path() / "psxtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    previous_ = fs::current_path();
    fs::current_path(dir_);
}

void TempDirTest::TearDown() {
    if (dir_.empty()) return;
    // Steps out of the folder before deleting it; a removal that fails is ignored.
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
}

void write_file(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path &path, const std::string &text) {
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path &path) {
    std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    // Kept apart from old_, so a variable that was set but empty comes back empty, not unset.
    had_old_ = old != nullptr;
    // Copied because the setenv or unsetenv below may invalidate the pointer.
    if (old) old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_old_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace psx_test
