/*
 * Lists shard files in a folder and turns one into a loaded library through a chain of checks,
 * where the first failure ends the attempt and leaves its reason in `why`.
 * psx_overlay_posix_library_open gets a descriptor and passes it to
 * psx_overlay_posix_library_open_fd, which checks the folders, the file's type and owner, its
 * layout and its exports, and calls dlopen last. That order matters: libelf and the dynamic loader
 * follow offsets that elf_layout_ok has compared with the file size. Calls share just the libelf
 * set-up flag and the load counter, both usable from several threads.
 */
#include "overlay/loader/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Returns -1 for a character that is no hex digit, the terminator included, so hex8 stops at the
// end of a short string instead of reading past it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Eight hex digits at p.
bool hex8(const char *p, uint32_t *out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        int d = hex_value(p[i]);
        if (d < 0) return false;
        // Eight digits of four bits fill the 32-bit value exactly, first digit highest: "0000001F"
        // gives 31.
        v = (v << 4) | uint32_t(d);
    }
    *out = v;
    return true;
}

bool ends_with(const std::string &s, const char *suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The shell pattern "*_*.so".
bool looks_like_shard(const char *name) {
    std::string s(name);
    // A name without '_' makes find return npos, the largest size_t, so the comparison fails.
    // ends_with runs first and guarantees at least three characters, which keeps size() - 3 from
    // wrapping.
    return ends_with(s, ".so") && s.find('_') < s.size() - 3;
}

bool owned_and_private(const struct stat &st, std::string &why, const std::string &path) {
    // The effective user is compared, the identity the process opens files with. The mode test
    // below refuses if either write bit is set.
    if (st.st_uid != geteuid()) {
        why = path + " belongs to another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = path + " is writable by group or others";
        return false;
    }
    return true;
}

std::string parent_folder(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A file directly under "/" keeps "/" as its folder, since cutting at position 0 would give an
    // empty string. "/a/b.so" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether [offset, offset + length) lies inside a file of `size` bytes,
// without overflow.
bool inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The dynamic loader maps a shard by its program headers and trusts what they
// say: a segment past the end of the file faults inside it (SIGBUS) before any
// of our checks could refuse. So the header, the program and section header
// tables, every loadable segment's file range, every section's contents and
// the dynamic section are checked against the file first.
bool elf_layout_ok(int fd, uint64_t size, const std::string &path, std::string &why) {
    auto refuse = [&](const char *what) {
        why = path + " " + what;
        return false;
    };
    Elf64_Ehdr eh;
    // The size test comes first so that a tiny file is refused without a read. pread leaves the
    // descriptor's file position alone.
    if (size < sizeof eh || pread(fd, &eh, sizeof eh, 0) != ssize_t(sizeof eh) ||
        std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return refuse("is not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN)
        return refuse("is not a 64-bit little-endian shared object");
    // PN_XNUM means that the real count is stored in a section header instead, a form refused here
    // so that e_phnum can be used as it stands. The 16-bit count is widened before the
    // multiplication, which therefore cannot overflow.
    if (eh.e_ehsize < sizeof eh || eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM ||
        !inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
        return refuse("has program headers outside the file");
    if (eh.e_shnum != 0 &&
        (eh.e_shentsize != sizeof(Elf64_Shdr) || !inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size)))
        return refuse("has section headers outside the file");
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    ssize_t ph_bytes = ssize_t(ph.size() * sizeof(Elf64_Phdr));
    if (pread(fd, ph.data(), size_t(ph_bytes), off_t(eh.e_phoff)) != ph_bytes)
        return refuse("has program headers outside the file");
    const Elf64_Phdr *dynamic = nullptr;
    bool any_load = false;
    for (const Elf64_Phdr &p : ph) {
        // This points into `ph`, which must not be resized while `dynamic` is in use. With several
        // such headers the last one is kept.
        if (p.p_type == PT_DYNAMIC) dynamic = &p;
        if (p.p_type != PT_LOAD) continue;
        any_load = true;
        // With a file of 0x1400 bytes, a segment at 0x1000 of 0x500 bytes is refused, as only
        // 0x400 remain. Memory size may exceed file size (the rest is zero-filled) but not the
        // reverse.
        if (!inside(p.p_offset, p.p_filesz, size) || p.p_filesz > p.p_memsz)
            return refuse("has a loadable segment outside the file");
    }
    if (!any_load) return refuse("has no loadable segment");
    if (!dynamic) return refuse("has no dynamic section");
    bool dynamic_loaded = false;
    for (const Elf64_Phdr &p : ph) {
        if (p.p_type != PT_LOAD) continue;
        // The >= test before each subtraction keeps the unsigned difference from wrapping. Both
        // the file range and the address range must fit within the same loadable segment; one
        // match in each of two segments does not count.
        bool in_file =
            dynamic->p_offset >= p.p_offset && inside(dynamic->p_offset - p.p_offset, dynamic->p_filesz, p.p_filesz);
        bool in_memory =
            dynamic->p_vaddr >= p.p_vaddr && inside(dynamic->p_vaddr - p.p_vaddr, dynamic->p_memsz, p.p_memsz);
        dynamic_loaded = dynamic_loaded || (in_file && in_memory);
    }
    if (!dynamic_loaded) return refuse("has a dynamic section outside its loaded segments");
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    ssize_t sh_bytes = ssize_t(sh.size() * sizeof(Elf64_Shdr));
    if (sh_bytes && pread(fd, sh.data(), size_t(sh_bytes), off_t(eh.e_shoff)) != sh_bytes)
        return refuse("has section headers outside the file");
    for (const Elf64_Shdr &s : sh)
        if (s.sh_type != SHT_NOBITS && s.sh_type != SHT_NULL && !inside(s.sh_offset, s.sh_size, size))
            return refuse("has a section outside the file");
    return true;
}

// Reads the dynamic section (a soname refuses the file: the dynamic loader
// would hand back the first library of that soname for a second file) and the
// defined dynamic symbols.
bool read_elf_exports(int fd, const std::string &path, OverlayLibrary &lib, std::string &why) {
    static std::once_flag once;
    // libelf requires elf_version before elf_begin, and call_once lets several threads arrive here
    // together.
    std::call_once(once, [] { elf_version(EV_CURRENT); });
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf || elf_kind(elf) != ELF_K_ELF) {
        if (elf) elf_end(elf);
        why = path + " is not an ELF file";
        return false;
    }
    bool ok = true;
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn && ok; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh)) continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        // An entry size of zero marks a section that is not a table, and it would divide by zero
        // in the next line.
        if (!data || sh.sh_entsize == 0) continue;
        size_t count = sh.sh_size / sh.sh_entsize;
        if (sh.sh_type == SHT_DYNAMIC) {
            for (size_t i = 0; i < count; ++i) {
                GElf_Dyn dyn;
                if (gelf_getdyn(data, int(i), &dyn) && dyn.d_tag == DT_SONAME) {
                    why = path + " names a soname";
                    ok = false;
                }
            }
        } else if (sh.sh_type == SHT_DYNSYM) {
            lib.has_symbol_table = true;
            // Entry 0 of an ELF symbol table is the reserved null symbol, so counting starts at 1.
            for (size_t i = 1; i < count; ++i) {
                GElf_Sym sym;
                if (!gelf_getsym(data, int(i), &sym) || sym.st_shndx == SHN_UNDEF) continue;
                int bind = GELF_ST_BIND(sym.st_info);
                int vis = GELF_ST_VISIBILITY(sym.st_other);
                // Local, hidden and internal symbols are left out because dlsym could not find
                // them by name.
                if ((bind != STB_GLOBAL && bind != STB_WEAK) || (vis != STV_DEFAULT && vis != STV_PROTECTED)) continue;
                // sh_link is the index of the string table holding this table's names. The name is
                // copied into `exports`, so it outlives elf_end.
                const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
                if (name && *name) lib.exports.emplace_back(name);
            }
        }
    }
    elf_end(elf);
    return ok;
}

// The dynamic loader knows libraries by the name they were opened with, so a
// descriptor path reused by a later load would hand back the earlier library.
// Every load gets a distinct spelling of /proc/self/fd/N: the load number in
// binary as "/." and "//" steps, which the kernel resolves to the same link.
std::string unique_fd_path(int fd) {
    static std::atomic<uint32_t> s_loads{0};
    // Adding 1 makes the first number 1, because __builtin_clz is undefined for 0.
    uint32_t n = s_loads.fetch_add(1) + 1;
    std::string path = "/proc/self/fd";
    // Load 5 is binary 101, so descriptor 7 becomes "/proc/self/fd/.///./7". Starting at the
    // highest set bit gives different numbers different spellings.
    for (int bit = 31 - __builtin_clz(n); bit >= 0; --bit) path += (n >> bit) & 1 ? "/." : "//";
    return path + "/" + std::to_string(fd);
}

}  // namespace

int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *checksum) {
    if (!name) return 0;
    size_t len = std::strlen(name);
    // Two groups take 8 + 1 + 8 + 3 = 20 characters, and a third adds 9. With the length fixed
    // first, the indexes below stay inside the string.
    if (len != 20 && len != 29) return 0;
    if (std::strcmp(name + len - 3, ".so") != 0) return 0;
    uint32_t a, b, c;
    if (!hex8(name, &a) || name[8] != '_' || !hex8(name + 9, &b)) return 0;
    // The third group must be valid hex, but its value is not returned.
    if (len == 29 && (name[17] != '_' || !hex8(name + 18, &c))) return 0;
    // Outputs are written only after the whole name has passed, and a null pointer skips that
    // output.
    if (region) *region = a;
    if (checksum) *checksum = b;
    return 1;
}

std::vector<OverlayDirEntry> psx_overlay_posix_scan_cache_dir(const std::string &dir) {
    std::vector<OverlayDirEntry> found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        if (!looks_like_shard(e->d_name)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links are listed too, with the link's own time because of AT_SYMLINK_NOFOLLOW;
        // psx_overlay_posix_library_open is what refuses them.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        uint64_t t = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
        found.push_back({e->d_name, t});
    }
    closedir(d);
    return found;
}

std::vector<std::string> psx_overlay_posix_find_other_cache_tag(const std::string &dir, const std::string &own_tag) {
    std::vector<std::string> others;
    DIR *d = opendir(dir.c_str());
    if (!d) return others;
    while (dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, "cg", 2) != 0 || own_tag == e->d_name) continue;
        std::string sub = dir + "/" + e->d_name;
        struct stat st;
        // stat follows links here, so a link to a folder counts as a folder.
        if (stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!psx_overlay_posix_scan_cache_dir(sub).empty()) others.emplace_back(e->d_name);
    }
    closedir(d);
    return others;
}

bool psx_overlay_posix_dir_trusted(const std::string &path, std::string &why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = path + " is not a folder";
        return false;
    }
    return owned_and_private(st, why, path);
}

OverlayLibrary *psx_overlay_posix_library_open_fd(int fd, const std::string &path, const std::string &root,
                                                  std::string &why) {
    if (!psx_overlay_posix_dir_trusted(root, why) || !psx_overlay_posix_dir_trusted(parent_folder(path), why)) {
        why = path + ": " + why;  // the folder at fault, behind the shard it refuses
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        return nullptr;
    }
    auto *lib = new OverlayLibrary;
    // Cheapest test first, and read_elf_exports only after the layout has passed. A failure
    // deletes the record along with any exports gathered.
    if (!owned_and_private(st, why, path) || !elf_layout_ok(fd, uint64_t(st.st_size), path, why) ||
        !read_elf_exports(fd, path, *lib, why)) {
        delete lib;
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the shard's symbols from resolving references in libraries loaded later.
    lib->handle = dlopen(unique_fd_path(fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle) {
        const char *err = dlerror();
        // dlerror names the /proc/self/fd alias, not the shard.
        why = path + ": " + (err ? err : "dlopen failed");
        delete lib;
        return nullptr;
    }
    return lib;
}

OverlayLibrary *psx_overlay_posix_library_open(const std::string &path, const std::string &root, std::string &why) {
    // O_NOFOLLOW concerns only the last path component, for which a link gives ELOOP; links among
    // the folders are still followed.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
        return nullptr;
    }
    OverlayLibrary *lib = psx_overlay_posix_library_open_fd(fd, path, root, why);
    // A mapping made by dlopen does not depend on the descriptor, so it can be closed on success
    // as well.
    close(fd);
    return lib;
}

void *psx_overlay_posix_library_symbol(const OverlayLibrary *lib, const char *name) {
    return lib && lib->handle ? dlsym(lib->handle, name) : nullptr;
}

void psx_overlay_posix_library_close(OverlayLibrary *lib) {
    if (!lib) return;
    // Addresses obtained through psx_overlay_posix_library_symbol must no longer be used after
    // this.
    if (lib->handle) dlclose(lib->handle);
    delete lib;
}
