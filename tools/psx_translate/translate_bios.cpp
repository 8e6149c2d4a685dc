// BIOS mode: the region map, its checks, and the cut of the ROM's code into
// functions.
#include "tools/psx_translate/translate_bios.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/psx_file_read.h"

namespace psx_translate {

namespace {

// How the dispatcher keys addresses (its shell and kernel windows).
constexpr uint32_t kShellRamLo = 0x30000;
// The span is inclusive: 0x30000 + 0x13D43 = 0x43D43 is the last shell byte. The delta takes RAM
// to ROM, so 0x30000 + 0x1FBDA500 = 0x1FC0A500.
constexpr uint32_t kShellRamSpan = 0x13D43;
constexpr uint32_t kShellRomDelta = 0x1FBDA500;
constexpr uint32_t kKernelRomLo = 0x1FC1E4D4;
// Inclusive as well, but this delta goes from ROM to RAM: 0x1FC1E4D4 becomes 0x500 and the last
// byte, 0x1FC22B73, becomes 0x4B9F.
constexpr uint32_t kKernelRomSpan = 0x469F;
constexpr uint32_t kKernelRomDelta = 0x1FC1DFD4;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

bool parse_number(const std::string &s, uint32_t &out) {
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // The end test refuses trailing characters. The sign needs its own test because strtoull
    // accepts a minus and negates modulo 2^64, which could land back in the 32-bit range.
    if (*end || v > 0xFFFFFFFFull || s[0] == '-') return false;
    out = (uint32_t)v;
    return true;
}

// A ROM address (physical or a KSEG alias) as a physical one, if it is one.
bool rom_physical(uint32_t a, uint32_t &phys) {
    phys = a & 0x1FFFFFFFu;
    // The upper bound is inclusive because a region's exclusive end also passes through here, and
    // a region may end at 0x1FC80000.
    return phys >= kBiosRomBase && phys <= kBiosRomBase + kBiosRomSize;
}

// Little-endian. There is no bounds check: psx_bios_analyse tests the ROM's size and the map
// before it calls this.
uint32_t rom_word(const std::vector<uint8_t> &rom, uint32_t phys) {
    size_t o = phys - kBiosRomBase;
    // The top byte is widened to unsigned before its shift, since 0x80 or more shifted by 24 does
    // not fit an int.
    return rom[o] | rom[o + 1] << 8 | rom[o + 2] << 16 | (uint32_t)rom[o + 3] << 24;
}

bool check_region(const BiosRegion &r, size_t index, std::string &error) {
    std::string what = "region " + std::to_string(index + 1) + " (ROM " + hex(r.rom_start) + "-" + hex(r.rom_end) + ")";
    // OR-ing the three addresses tests their alignment at once. Refusing an empty or reversed
    // range here keeps the size subtraction below from wrapping.
    if (r.rom_end <= r.rom_start || (r.rom_start | r.rom_end | r.run) & 3) {
        error = what + ": empty or not word-aligned";
        return false;
    }
    if (r.rom_end > kBiosRomBase + kBiosRomSize) {
        error = what + ": ends beyond the 512 KiB ROM";
        return false;
    }
    uint32_t size = r.rom_end - r.rom_start;
    // Summed in 64 bits so the carry is seen; a run range that ends exactly at 4 GiB still passes.
    if ((uint64_t)r.run + size > 0x100000000ull) {
        error = what + ": its run range wraps";
        return false;
    }
    // Each word is tested, not just the first, because a region can start inside a window and run
    // past it. Run 0x80043D40 has key 0x1FC1E240, but the next word, 0x80043D44, lies past the
    // shell and has key 0x43D44.
    for (uint32_t off = 0; off < size; off += 4) {
        uint32_t key = psx_bios_dispatch_key(r.run + off);
        if (key != r.key_base + off) {
            error = what + ": the dispatcher finds " + hex(r.run + off) + " under key " + hex(key) + ", not " +
                    hex(r.key_base + off);
            return false;
        }
    }
    if (r.is_kernel()) {
        // The kernel bless compares RAM with the ROM's kernel image: only code
        // of that image, in the window, can be checked before it runs.
        if (r.key_base < kBiosKernelLo || r.key_base + size > kBiosKernelHi) {
            error = what + ": RAM code outside the kernel window " + hex(kBiosKernelLo) + "-" + hex(kBiosKernelHi) +
                    " (the dispatcher would run it unchecked)";
            return false;
        }
        // Image and window advance together: key 0x600 is 0x100 into the window, so its code must
        // start at ROM 0x1FC1E5D4. This equality, like the one for ROM and shell code below, also
        // proves that rom_start is not below the ROM's base.
        if (r.rom_start != kBiosRomBase + kBiosKernelRomOffset + (r.key_base - kBiosKernelLo)) {
            error = what + ": kernel code must come from the kernel image at ROM " +
                    hex(kBiosRomBase + kBiosKernelRomOffset + (r.key_base - kBiosKernelLo));
            return false;
        }
    } else if (r.rom_start != r.key_base) {
        error = what + ": keyed " + hex(r.key_base) + " but ROM and shell code are keyed by their ROM address";
        return false;
    }
    return true;
}

void add_symbol(GuestElf &elf, const char *prefix, uint32_t address) {
    elf.symbols.emplace_back(prefix + hex(address), address);
}

// The ELF's code bytes at a run address, or -1.
int64_t elf_code_byte(const GuestElf &elf, uint32_t address) {
    // The offset is compared with the size, rather than the address with an end, so a section near
    // the top of the address space cannot wrap. The signed 64-bit result keeps -1 apart from every
    // byte value.
    for (const GuestElfCode &c : elf.code)
        if (address >= c.vaddr && address - c.vaddr < c.bytes.size()) return c.bytes[address - c.vaddr];
    return -1;
}

}  // namespace

uint32_t psx_bios_dispatch_key(uint32_t a) {
    uint32_t g = a & 0x1FFFFFFFu;
    // True for the low 8 MiB of a segment; the next mask folds that onto 2 MiB of RAM. 0x80030010
    // folds to 0x30010, which is shell code with key 0x1FC0A510.
    if ((a & 0x1F800000u) == 0) {
        uint32_t k = a & 0x1FFFFFu;
        // One unsigned compare tests both bounds: an address below the window wraps to a huge
        // difference and fails.
        return (k - kShellRamLo <= kShellRamSpan) ? k + kShellRomDelta : k;
    }
    // The kernel's ROM image gets the key of its RAM copy, so both places lead to the same
    // function.
    if (g - kKernelRomLo <= kKernelRomSpan) return g - kKernelRomDelta;
    return g;
}

bool psx_bios_map_parse(const std::string &text, BiosMap &map, std::string &error) {
    map = {};
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        // Returns false so that a caller can set the message and leave in one statement. The map
        // may be partly filled by then.
        auto fail = [&](const std::string &why) {
            error = "map line " + std::to_string(n) + ": " + why;
            return false;
        };
        // Comments go before any directive is read, so a name cannot contain '#'. Lines left blank
        // still count in the numbering.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "name") {
            std::string rest;
            // Takes the rest of the line, so a name may hold inner spaces. Trailing blanks and the
            // carriage return of a CRLF file are trimmed next.
            std::getline(words >> std::ws, rest);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
            if (rest.empty() || rest.size() > 63) return fail("name needs 1 to 63 characters");
            for (char c : rest)
                if ((unsigned char)c < 0x20 || (unsigned char)c > 0x7E || c == '"' || c == '\\')
                    return fail("name holds a character other than printable ASCII");
            map.name = rest;
            continue;
        }
        std::vector<uint32_t> v;
        // Arguments are parsed before the directive is looked up, so an unknown word followed by
        // text is reported as a bad number.
        for (std::string s; words >> s;) {
            uint32_t x;
            if (!parse_number(s, x)) return fail("'" + s + "' is not a number");
            v.push_back(x);
        }
        if (word == "region") {
            if (v.size() != 4) return fail("region needs <rom> <end> <run> <key>");
            BiosRegion r;
            // Only the ROM bounds are made physical. Run and key stay as written, so the segment
            // chosen for the run address matters to the entries later.
            if (!rom_physical(v[0], r.rom_start) || !rom_physical(v[1], r.rom_end))
                return fail("region bounds must be ROM addresses (0x1FC00000-0x1FC80000)");
            r.run = v[2];
            r.key_base = v[3];
            map.regions.push_back(r);
        } else if (word == "entry" || word == "shell_entry" || word == "callback_return" || word == "builtin") {
            if (v.size() != 1) return fail(word + " needs one number");
            // Entries accumulate; for the three single-valued directives the last line wins.
            if (word == "entry") map.entries.push_back(v[0]);
            if (word == "shell_entry") map.shell_entry = v[0];
            if (word == "callback_return") map.callback_return = v[0];
            if (word == "builtin") {
                if (v[0] > 1) return fail("builtin is 0 or 1");
                map.builtin = v[0];
            }
        } else {
            return fail("unknown directive '" + word + "'");
        }
    }
    // Tested after the whole text is read because directives may come in any order.
    if (map.name.empty()) {
        error = "the map names no image (name <text>)";
        return false;
    }
    if (map.regions.empty()) {
        error = "the map has no region";
        return false;
    }
    return true;
}

bool psx_bios_map_check(const BiosMap &map, std::string &error) {
    for (size_t i = 0; i < map.regions.size(); i++) {
        if (!check_region(map.regions[i], i, error)) return false;
        // Each pair is compared once, and both regions have already passed check_region, so their
        // sizes and ends are sound. Ranges are half-open: regions that only touch do not overlap.
        for (size_t j = 0; j < i; j++) {
            const BiosRegion &a = map.regions[i], &b = map.regions[j];
            bool rom_overlap = a.rom_start < b.rom_end && b.rom_start < a.rom_end;
            bool key_overlap = a.key_base < b.key_base + (b.rom_end - b.rom_start) &&
                               b.key_base < a.key_base + (a.rom_end - a.rom_start);
            if (rom_overlap || key_overlap) {
                error = "regions " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " overlap";
                return false;
            }
        }
    }
    return true;
}

bool psx_bios_analyse(const std::vector<uint8_t> &rom, const BiosMap &map, const GuestElf *elf, GuestProgram &program,
                      std::string &error) {
    if (rom.size() != kBiosRomSize) {
        error = "the ROM image holds " + std::to_string(rom.size()) + " bytes, not 524288";
        return false;
    }
    if (!psx_bios_map_check(map, error)) return false;
    // The code as an ELF of its own: one section per run of code words.
    GuestElf code;
    std::set<uint32_t> code_words;
    for (const BiosRegion &r : map.regions) {
        // Reset for each region, so neighbouring regions never share a section. The pointer refers
        // to the newest vector element and is replaced on each push, so reallocation cannot leave
        // it stale.
        GuestElfCode *section = nullptr;
        for (uint32_t off = 0; off < r.rom_end - r.rom_start; off += 4) {
            uint32_t run = r.run + off;
            // Only the word's first byte decides. If the ELF covers just part of the word, the
            // comparison below meets -1, which equals no byte, and the translation fails.
            bool is_code = !elf || elf_code_byte(*elf, run) >= 0;
            if (!is_code) {
                // A gap ends the section; the next code word opens a new one at its own run
                // address, which keeps each section's bytes contiguous.
                section = nullptr;
                continue;
            }
            uint32_t w = rom_word(rom, r.rom_start + off);
            if (elf) {
                for (uint32_t b = 0; b < 4; b++) {
                    int64_t e = elf_code_byte(*elf, run + b);
                    if (e != ((w >> (8 * b)) & 0xFF)) {
                        error = "ROM " + hex(r.rom_start + off) + " does not hold the ELF's code for " + hex(run);
                        return false;
                    }
                }
            }
            if (!section) {
                code.code.push_back({"region at ROM " + hex(r.rom_start + off), run, {}});
                section = &code.code.back();
            }
            for (uint32_t b = 0; b < 4; b++) section->bytes.push_back((uint8_t)(w >> (8 * b)));
            code_words.insert(run);
        }
    }
    if (code.code.empty()) {
        error = "no region holds code";
        return false;
    }
    for (uint32_t e : map.entries) {
        // Matched against run addresses exactly as the map spells them: with a region run at
        // 0x80030000, an entry of 0x30000 is refused.
        if (!code_words.count(e)) {
            error = "entry " + hex(e) + " is not code of any region";
            return false;
        }
        add_symbol(code, "entry_", e);
    }
    // Keeps just the symbols that sit on the first byte of a code word; symbols for data or for
    // code outside the regions drop out.
    if (elf)
        for (const auto &[name, value] : elf->symbols)
            if (code_words.count(value)) code.symbols.emplace_back(name, value);
    // The first entry line becomes the program's entry; without one, the first code word of the
    // first region that holds code does.
    code.entry = map.entries.empty() ? code.code.front().vaddr : map.entries.front();
    return psx_translate_analyse(code, program, error, false);
}

bool psx_bios_translate(const std::string &rom_path, const std::string &map_path, const std::string &elf_path,
                        const EmitOptions &options, std::string &error) {
    // A ROM is 512 KiB; a map far less than a megabyte.
    constexpr uintmax_t kMaxInputBytes = 16u << 20;
    std::string rom_bytes, map_text;
    if (!psx_file_read_whole(rom_path, kMaxInputBytes, rom_bytes, &error) ||
        !psx_file_read_whole(map_path, kMaxInputBytes, map_text, &error))
        return false;  // the reason names the file
    // Copied to unsigned bytes because rom_word ORs them together: a negative char would
    // sign-extend over the higher bytes.
    const std::vector<uint8_t> rom(rom_bytes.begin(), rom_bytes.end());
    BiosMap map;
    if (!psx_bios_map_parse(map_text, map, error)) {
        error = map_path + ": " + error;
        return false;
    }
    std::optional<GuestElf> elf;
    if (!elf_path.empty()) {
        elf = psx_guest_elf_load(elf_path, error);  // its errors name the file
        if (!elf) return false;
    }
    GuestProgram program;
    // The pointer borrows from the local optional, which outlives the call. Null makes the
    // analysis take each region word as code.
    if (!psx_bios_analyse(rom, map, elf ? &*elf : nullptr, program, error)) {
        error = rom_path + ": " + error;
        return false;
    }
    return psx_bios_emit(rom, map, program, options, error);
}

}  // namespace psx_translate
