/*
 * Registers the game's executable text with the dirty-RAM code, so that pristine text can be told
 * from changed memory. arm_text_image_guard tries the local executable first and then the disc,
 * where the boot file is found by the executable's name or through SYSTEM.CNF. Both ways end in
 * register_text, which drops the header, registers a copy and keeps that copy alive in
 * s_text_image. A file that cannot be read comes back empty, and register_text rejects it, so
 * failures simply lead to the next source.
 */
#include "frontend/boot/text_image_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "disc/image/iso_reader.h"
#include "platform/psx_file_read.h"
#include "runtime/dirty_ram/dirty_ram.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kExeHeaderBytes = 2048;
constexpr size_t kSystemCnfMax = 2047;
constexpr size_t kBootPathMax = 65;
// No executable is larger than RAM: a bigger size on the disc is not trusted.
constexpr uint32_t kExeMaxBytes = 2 * 1024 * 1024 + kExeHeaderBytes;

// The registered image must outlive its registration: the one in use is kept
// here and replaced only after its successor is registered.
std::unique_ptr<uint8_t[]> s_text_image;

bool register_text(const std::vector<uint8_t> &file, uint32_t load_address) {
    // Covers an empty result from a failed read as well as a file with a header and no text, and
    // keeps the subtraction below from wrapping.
    if (file.size() <= kExeHeaderBytes) return false;
    const size_t count = file.size() - kExeHeaderBytes;
    auto image = std::make_unique<uint8_t[]>(count);
    std::copy(file.begin() + kExeHeaderBytes, file.end(), image.get());
    // The mask removes the segment bits, so 0x80010000 is registered as physical 0x00010000. The
    // order matters: the assignment below frees the previous image, which must no longer be
    // registered by then.
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, image.get(), uint32_t(count));
    s_text_image = std::move(image);
    return true;
}

void log_armed(uint32_t load_address, size_t file_size, const std::string &from) {
    const uint32_t end = load_address + uint32_t(file_size - kExeHeaderBytes);
    printf("psxtovrel: text image guard armed (0x%08X..0x%08X, %s)\n", load_address, end, from.c_str());
}

std::vector<uint8_t> read_local_file(const fs::path &path) {
    std::string not_regular;
    if (!psx_file_check_regular(path, &not_regular)) {  // a FIFO would hold the open
        printf("psxtovrel: text image guard: %s\n", not_regular.c_str());
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file(kExeMaxBytes);
    // The buffer has the maximum size, so a normal file ends early and sets the fail and
    // end-of-file bits together. Only a failure without end of file, such as a file that did not
    // open, gives an empty result.
    if (!in.read(reinterpret_cast<char *>(file.data()), std::streamsize(file.size())) && !in.eof()) return {};
    // Cuts the buffer to the bytes really read; anything past kExeMaxBytes was never read.
    file.resize(size_t(in.gcount()));
    return file;
}

std::string file_name_part(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The boot file on the disc: the executable's own name, else SYSTEM.CNF's.
std::string disc_boot_file(PS1::ISOReader &disc, const fs::path &exe_path) {
    PS1::ISOFileEntry entry;
    if (!exe_path.empty()) {
        const std::string name = file_name_part(exe_path.string());
        if (!name.empty() && disc.FindFile(name, entry)) return name;
    }
    std::vector<uint8_t> cnf(kSystemCnfMax);
    const uint64_t n = disc.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    const std::string name = system_cnf_boot_name(std::string(cnf.begin(), cnf.begin() + long(n)));
    return !name.empty() && disc.FindFile(name, entry) ? name : std::string();
}

bool arm_from_disc(const fs::path &disc_path, const fs::path &exe_path, uint32_t load_address) {
    PS1::ISOReader disc;
    if (!disc.Open(disc_path.string())) return false;
    const std::string name = disc_boot_file(disc, exe_path);
    if (name.empty()) return false;
    const uint32_t size = disc.GetFileSize(name);
    if (size <= kExeHeaderBytes) return false;
    std::vector<uint8_t> file(std::min(size, kExeMaxBytes));
    // A short read shrinks the buffer, and register_text then rejects it if no more than the
    // header arrived.
    file.resize(disc.ReadFile(name, file.data(), file.size()));
    if (!register_text(file, load_address)) return false;
    log_armed(load_address, file.size(), "disc " + name);
    return true;
}

}  // namespace

std::string system_cnf_boot_name(const std::string &cnf) {
    std::string lower = cnf;
    // Lowering keeps the length, so an offset found in the copy is valid in `cnf`, whose case is
    // kept. The unsigned char parameter matters because tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos) return {};
    at += 6;
    while (at < cnf.size() && (cnf[at] == '/' || cnf[at] == '\\')) at++;
    // Worked example: from "cdrom:\GAME\MAIN.EXE;1" the leading backslash is skipped, the loop
    // stops at the semicolon with "GAME\MAIN.EXE", and the result is "MAIN.EXE".
    std::string path;
    while (at < cnf.size() && path.size() < kBootPathMax) {
        const char c = cnf[at++];
        if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
        path += c;
    }
    return file_name_part(path);
}

void arm_text_image_guard(const fs::path &exe_path, uint32_t load_address, const fs::path &disc_path) {
    if (!exe_path.empty()) {
        const std::vector<uint8_t> file = read_local_file(exe_path);
        if (register_text(file, load_address)) {
            log_armed(load_address, file.size(), "local EXE");
            return;
        }
    }
    // Reached also when a local path was given but unusable; its file name is still tried on the
    // disc.
    if (!disc_path.empty() && arm_from_disc(disc_path, exe_path, load_address)) return;
    printf(
        "psxtovrel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text "
        "dispatch will be conservative\n");
}
