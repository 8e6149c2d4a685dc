#include "tools/psx_guest_exe/guest_elf.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool in_file(const std::vector<uint8_t> &file, uint64_t offset, uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

template <typename T>
T read_at(const std::vector<uint8_t> &file, uint64_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;  // the host is little-endian like the guest
}

std::string string_at(const std::vector<uint8_t> &file, const Elf32_Shdr &table, uint32_t index) {
    if (table.sh_type != SHT_STRTAB || index >= table.sh_size ||
        !in_file(file, table.sh_offset, table.sh_size))
        return {};
    const char *start = reinterpret_cast<const char *>(file.data() + table.sh_offset + index);
    return std::string(start, strnlen(start, table.sh_size - index));
}

bool read_header(const std::vector<uint8_t> &file, Elf32_Ehdr &eh, std::string &error) {
    if (file.size() < sizeof eh || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return false;
    }
    eh = read_at<Elf32_Ehdr>(file, 0);
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_machine != EM_MIPS) {
        error = "not a little-endian 32-bit MIPS ELF file";
        return false;
    }
    if (eh.e_type != ET_EXEC) {
        error = "not a linked executable (ELF type " + std::to_string(eh.e_type) + ")";
        return false;
    }
    if (eh.e_phentsize != sizeof(Elf32_Phdr) || eh.e_shentsize != sizeof(Elf32_Shdr) ||
        !in_file(file, eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr)) ||
        !in_file(file, eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr))) {
        error = "ELF header tables lie outside the file";
        return false;
    }
    return true;
}

bool read_segments(const std::vector<uint8_t> &file, const Elf32_Ehdr &eh, GuestElf &elf,
                   std::string &error) {
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        auto ph = read_at<Elf32_Phdr>(file, eh.e_phoff + uint64_t{i} * sizeof(Elf32_Phdr));
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
            continue;
        if (ph.p_filesz > ph.p_memsz || !in_file(file, ph.p_offset, ph.p_filesz) ||
            uint64_t{ph.p_vaddr} + ph.p_memsz > 0x100000000ull) {
            error = "loadable segment " + std::to_string(i) + " is malformed";
            return false;
        }
        GuestElfSegment seg;
        seg.vaddr = ph.p_vaddr;
        seg.mem_size = ph.p_memsz;
        seg.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        elf.segments.push_back(std::move(seg));
    }
    std::sort(elf.segments.begin(), elf.segments.end(),
              [](const auto &a, const auto &b) { return a.vaddr < b.vaddr; });
    for (size_t i = 1; i < elf.segments.size(); ++i) {
        const auto &prev = elf.segments[i - 1];
        if (uint64_t{prev.vaddr} + prev.mem_size > elf.segments[i].vaddr) {
            error = "loadable segments overlap";
            return false;
        }
    }
    return true;
}

bool read_sections(const std::vector<uint8_t> &file, const Elf32_Ehdr &eh, GuestElf &elf,
                   std::string &error) {
    std::vector<Elf32_Shdr> sections(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        sections[i] = read_at<Elf32_Shdr>(file, eh.e_shoff + uint64_t{i} * sizeof(Elf32_Shdr));
    Elf32_Shdr no_names{};
    const Elf32_Shdr &names = eh.e_shstrndx < sections.size() ? sections[eh.e_shstrndx] : no_names;
    for (const auto &sh : sections) {
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0)
            continue;
        if (!in_file(file, sh.sh_offset, sh.sh_size)) {
            error = "section " + string_at(file, names, sh.sh_name) + " lies outside the file";
            return false;
        }
        if ((sh.sh_flags & SHF_EXECINSTR) && (sh.sh_flags & SHF_ALLOC)) {
            GuestElfCode code{string_at(file, names, sh.sh_name), sh.sh_addr, {}};
            code.bytes.assign(file.begin() + sh.sh_offset, file.begin() + sh.sh_offset + sh.sh_size);
            elf.code.push_back(std::move(code));
        }
        if (sh.sh_type == SHT_SYMTAB && sh.sh_link < sections.size() &&
            sh.sh_entsize == sizeof(Elf32_Sym)) {
            const Elf32_Shdr &strings = sections[sh.sh_link];
            for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
                auto sym = read_at<Elf32_Sym>(file, sh.sh_offset + off);
                std::string name = string_at(file, strings, sym.st_name);
                if (!name.empty() && sym.st_shndx != SHN_UNDEF)
                    elf.symbols.emplace_back(std::move(name), sym.st_value);
            }
        }
    }
    return true;
}

}  // namespace

std::optional<GuestElf> psx_guest_elf_parse(const std::vector<uint8_t> &file, std::string &error) {
    Elf32_Ehdr eh;
    if (!read_header(file, eh, error))
        return std::nullopt;
    GuestElf elf;
    elf.entry = eh.e_entry;
    if (!read_segments(file, eh, elf, error) || !read_sections(file, eh, elf, error))
        return std::nullopt;
    if (elf.segments.empty()) {
        error = "no loadable segment";
        return std::nullopt;
    }
    return elf;
}

std::optional<GuestElf> psx_guest_elf_load(const std::string &path, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    auto elf = psx_guest_elf_parse(file, error);
    if (!elf)
        error = path + ": " + error;
    return elf;
}

std::optional<uint32_t> psx_guest_elf_symbol(const GuestElf &elf, const std::string &name) {
    for (const auto &[sym, value] : elf.symbols)
        if (sym == name)
            return value;
    return std::nullopt;
}
