/*
 * Turns the bytes of an ELF file into a GuestElf that owns copies of all it needs. Loading reads
 * the file into memory and hands it to the parser, which tests the identification bytes, opens a
 * libelf handle on the buffer, validates the header and tables, and then collects segments, code
 * sections and symbols. The order matters: later steps dereference libelf results that earlier
 * ones have proved usable. A failing step fills the shared error string and ends the parse, so a
 * partly filled GuestElf is not returned.
 */
#include "tools/psx_guest_exe/guest_elf.h"

#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/psx_file_read.h"

namespace {

// Lets the unique_ptr end the libelf session on each return path of the parser. The handle refers
// to the caller's file bytes, so it must not outlive them.
struct ElfCloser {
    void operator()(Elf *e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

// Compares by subtraction because offset + size could wrap. The first test must come first, as it
// keeps file_size - offset from going below zero. With a 100-byte file, offset 90 and size 10 pass
// (10 <= 10), while size 11 fails.
bool in_file(size_t file_size, uint64_t offset, uint64_t size) {
    return offset <= file_size && size <= file_size - offset;
}

// libelf's reason for the last failure, as a message.
std::string libelf_reason() {
    const char *why = elf_errmsg(-1);
    // Building a std::string from a null pointer is undefined, hence the fallback text.
    return why ? why : "unknown libelf error";
}

bool check_header(Elf *e, std::string &error) {
    const Elf32_Ehdr *eh = elf32_getehdr(e);
    // elf32_getehdr gives null when there is no 32-bit header. Later code dereferences its result
    // without a test and relies on this check having passed.
    if (!eh || eh->e_machine != EM_MIPS) {
        error = "not a little-endian 32-bit MIPS ELF file";
        return false;
    }
    if (eh->e_type != ET_EXEC) {
        error = "not a linked executable (ELF type " + std::to_string(eh->e_type) + ")";
        return false;
    }
    return true;
}

// libelf refuses a program header table outside the file, and shows no
// sections when their table lies outside it.
bool tables_in_file(Elf *e, std::string &error) {
    size_t segments = 0, sections = 0;
    // A file with no segments or no sections passes here. Zero sections count as an error only
    // when the header itself claims some through e_shnum.
    const bool ok = elf_getphdrnum(e, &segments) == 0 && (!segments || elf32_getphdr(e)) &&
                    elf_getshdrnum(e, &sections) == 0 && (sections || !elf32_getehdr(e)->e_shnum);
    if (!ok) error = "ELF header tables lie outside the file";
    return ok;
}

bool read_segments(Elf *e, const std::vector<uint8_t> &file, GuestElf &elf, std::string &error) {
    size_t count = 0;
    elf_getphdrnum(e, &count);
    const Elf32_Phdr *table = elf32_getphdr(e);
    for (size_t i = 0; i < count; ++i) {
        const Elf32_Phdr &ph = table[i];
        // Segments that take no memory are dropped, so every stored segment has mem_size > 0. Two
        // stored segments with the same address therefore always fail the overlap test below.
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        // The address sum is done in 64 bits so that it cannot wrap. A segment at 0xFFFFF000 of
        // size 0x1000 ends exactly at 0x100000000 and is accepted; one byte more is rejected.
        if (ph.p_filesz > ph.p_memsz || !in_file(file.size(), ph.p_offset, ph.p_filesz) ||
            uint64_t{ph.p_vaddr} + ph.p_memsz > 0x100000000ull) {
            error = "loadable segment " + std::to_string(i) + " is malformed";
            return false;
        }
        GuestElfSegment seg;
        seg.vaddr = ph.p_vaddr;
        seg.mem_size = ph.p_memsz;
        // Only p_filesz bytes are copied. The rest up to mem_size is the zero-initialised tail,
        // and bytes may be empty for a segment that is all tail.
        seg.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        elf.segments.push_back(std::move(seg));
    }
    // Program headers may come in any order. The neighbour comparison below needs them sorted, and
    // psx_exe_build takes the first and last entries as the bounds of the program.
    std::sort(elf.segments.begin(), elf.segments.end(), [](const auto &a, const auto &b) { return a.vaddr < b.vaddr; });
    for (size_t i = 1; i < elf.segments.size(); ++i) {
        const auto &prev = elf.segments[i - 1];
        // Segments may touch: one at 0x80010000 of size 0x1000 may be followed by one at
        // 0x80011000, but not at 0x80010FFF.
        if (uint64_t{prev.vaddr} + prev.mem_size > elf.segments[i].vaddr) {
            error = "loadable segments overlap";
            return false;
        }
    }
    return true;
}

void read_symbols(Elf *e, const Elf32_Shdr &sh, const Elf_Data *data, GuestElf &elf) {
    if (sh.sh_entsize != sizeof(Elf32_Sym)) return;
    const auto *symbols = static_cast<const Elf32_Sym *>(data->d_buf);
    for (size_t i = 0; i < data->d_size / sizeof(Elf32_Sym); ++i) {
        // For a symbol table, sh_link is the index of the string table that holds its names.
        const char *name = elf_strptr(e, sh.sh_link, symbols[i].st_name);
        if (name && *name && symbols[i].st_shndx != SHN_UNDEF) elf.symbols.emplace_back(name, symbols[i].st_value);
    }
}

bool read_sections(Elf *e, GuestElf &elf, std::string &error) {
    size_t names = 0;
    // Section index 0 is reserved in ELF, so 0 can stand for "no name table"; names then stay
    // empty in messages.
    if (elf_getshdrstrndx(e, &names) != 0) names = 0;
    for (Elf_Scn *scn = elf_nextscn(e, nullptr); scn; scn = elf_nextscn(e, scn)) {
        const Elf32_Shdr *sh = elf32_getshdr(scn);
        if (!sh || sh->sh_type == SHT_NOBITS || sh->sh_size == 0) continue;
        const char *name = names ? elf_strptr(e, names, sh->sh_name) : nullptr;
        // Both flags are needed: the section must hold instructions and also occupy memory at run
        // time.
        const bool code = (sh->sh_flags & SHF_EXECINSTR) && (sh->sh_flags & SHF_ALLOC);
        if (!code && sh->sh_type != SHT_SYMTAB) continue;
        const Elf_Data *data = elf_getdata(scn, nullptr);
        // A size that differs from the header means the contents could not be read in full, so the
        // whole parse fails instead of checking a part of the code.
        if (!data || data->d_size != sh->sh_size) {
            error = std::string("section ") + (name ? name : "") + " lies outside the file";
            return false;
        }
        if (code) {
            // The bytes are copied because libelf's buffers are gone once the handle is closed at
            // the end of the parse.
            const auto *bytes = static_cast<const uint8_t *>(data->d_buf);
            elf.code.push_back({name ? name : "", sh->sh_addr, std::vector<uint8_t>(bytes, bytes + data->d_size)});
        } else {
            read_symbols(e, *sh, data, elf);
        }
    }
    return true;
}

}  // namespace

std::optional<GuestElf> psx_guest_elf_parse(const std::vector<uint8_t> &file, std::string &error) {
    // libelf requires this version call before its other functions are used.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error = "libelf is out of date: " + libelf_reason();
        return std::nullopt;
    }
    if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return std::nullopt;
    }
    // EI_DATA is the higher of the two indexes, so this one size test covers both reads.
    if (file.size() <= EI_DATA || file[EI_CLASS] != ELFCLASS32 || file[EI_DATA] != ELFDATA2LSB) {
        error = "not a little-endian 32-bit MIPS ELF file";
        return std::nullopt;
    }
    // libelf reads the image in place and never writes it (read-only memory image).
    ElfHandle e(elf_memory(reinterpret_cast<char *>(const_cast<uint8_t *>(file.data())), file.size()));
    if (!e) {
        error = "ELF header tables lie outside the file (" + libelf_reason() + ")";
        return std::nullopt;
    }
    // check_header has to run first, because tables_in_file reads e_shnum through the header
    // pointer without testing it.
    if (!check_header(e.get(), error) || !tables_in_file(e.get(), error)) return std::nullopt;
    GuestElf elf;
    elf.entry = elf32_getehdr(e.get())->e_entry;
    if (!read_segments(e.get(), file, elf, error) || !read_sections(e.get(), elf, error)) return std::nullopt;
    // This guarantees at least one segment, which psx_exe_build needs when it calls front() and
    // back().
    if (elf.segments.empty()) {
        error = "no loadable segment";
        return std::nullopt;
    }
    return elf;
}

std::optional<GuestElf> psx_guest_elf_load(const std::string &path, std::string &error) {
    // Far above any guest program with its debug sections (RAM holds 2 MiB).
    constexpr uintmax_t kMaxElfBytes = 256u << 20;
    std::string bytes;
    if (!psx_file_read_whole(path, kMaxElfBytes, bytes, &error))  // names the file
        return std::nullopt;
    auto elf = psx_guest_elf_parse(std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
    // The parser knows no file name, so the path is added here; the read error above already has
    // it.
    if (!elf) error = path + ": " + error;
    return elf;
}

// Searches in table order and returns the first match if a name occurs more than once. An empty
// result means the name is absent, which differs from a symbol whose value is 0.
std::optional<uint32_t> psx_guest_elf_symbol(const GuestElf &elf, const std::string &name) {
    for (const auto &[sym, value] : elf.symbols)
        if (sym == name) return value;
    return std::nullopt;
}
