/*
 * Turns the code sections of an ELF into a map of instruction words, checks them, cuts them into
 * functions and marks the addresses inside each function where a block starts.
 * psx_translate_analyse runs the steps in a fixed order, since each one reads what the earlier
 * ones left in the GuestProgram: words, then entries, then function ranges, then labels. Addresses
 * are looked up exactly as the ELF gives them; only the game text check folds the segments
 * together. The first step that fails stops the analysis with one message.
 */
#include "tools/psx_translate/translate_program.h"

#include <algorithm>
#include <cstdio>

#include "tools/psx_translate/mips_decode.h"

namespace psx_translate {

namespace {

std::string at(uint32_t address, const std::string &what) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X: ", address);
    return buf + what;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// An address without a code word counts as no transfer, so the first word after a gap is not taken
// for a delay slot.
bool is_transfer_word(const GuestProgram &p, uint32_t address) {
    auto w = p.word(address);
    return w && is_transfer(psx_translate_decode(address, *w).flow);
}

// The word at address is the delay slot of the word before it.
bool is_delay_slot(const GuestProgram &p, uint32_t address) { return is_transfer_word(p, address - 4); }

bool in_game_text(uint32_t address) {
    // Dropping the top three bits gives the physical address: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    uint32_t g = address & 0x1FFFFFFFu;
    return g >= kGameTextLo && g <= kGameTextHi;
}

bool load_words(const GuestElf &elf, GuestProgram &p, bool game_text_only, std::string &error) {
    if (elf.code.empty()) {
        error = "the ELF has no executable section";
        return false;
    }
    for (const GuestElfCode &c : elf.code) {
        if (c.vaddr & 3 || c.bytes.size() & 3) {
            error = at(c.vaddr, "section " + c.name + " is not made of whole aligned words");
            return false;
        }
        // For an empty section this is the address before vaddr, so the range check below first
        // asks whether there are bytes.
        uint32_t last = c.vaddr + (uint32_t)c.bytes.size() - 1;
        if (game_text_only && !c.bytes.empty() && (!in_game_text(c.vaddr) || !in_game_text(last))) {
            error = at(c.vaddr, "section " + c.name + " (up to " + hex(last) +
                                    ") lies outside the game text 0x00010000-0x00078FFF");
            return false;
        }
        for (size_t i = 0; i < c.bytes.size(); i += 4) {
            // Guest words are little-endian. The top byte is widened to unsigned first, because
            // shifting it as an int could reach the sign bit.
            uint32_t w = c.bytes[i] | c.bytes[i + 1] << 8 | c.bytes[i + 2] << 16 | (uint32_t)c.bytes[i + 3] << 24;
            p.words[c.vaddr + (uint32_t)i] = w;
        }
    }
    return true;
}

bool check_words(const GuestProgram &p, std::string &error) {
    for (const auto &[address, w] : p.words) {
        if (const char *why = psx_translate_unsupported(w)) {
            error = at(address, "instruction " + hex(w) + " is outside MIPS I as the console runs it (" + why + ")");
            return false;
        }
        // This needs the complete word map, as it looks at the neighbouring word. Later steps rely
        // on it: with no transfer in a delay slot, the address 8 bytes after a transfer always
        // starts a new instruction pair.
        if (is_transfer_word(p, address) && is_delay_slot(p, address)) {
            error = at(address, "branch or jump in the delay slot of the branch at " + hex(address - 4));
            return false;
        }
    }
    return true;
}

// Function entries: the ELF entry, code symbols and JAL targets.
bool collect_entries(const GuestElf &elf, const GuestProgram &p, std::set<uint32_t> &entries, std::string &error) {
    // Entries from symbols and section starts are only hints, so one outside the code or in a
    // delay slot is dropped silently. A call to a delay slot, further down, is an error instead.
    auto take = [&](uint32_t a) {
        if (p.word(a) && !is_delay_slot(p, a)) entries.insert(a);
    };
    take(elf.entry);
    for (const auto &[name, value] : elf.symbols) {
        // Names starting with "$" or ".L" are the assembler's local labels, which would cut a
        // function in the middle.
        if (value & 3 || name.empty() || name[0] == '$' || name.rfind(".L", 0) == 0) continue;
        take(value);
    }
    for (const auto &[address, w] : p.words) {
        Decoded d = psx_translate_decode(address, w);
        if (d.flow != Flow::call || !p.word(d.target)) continue;
        if (is_delay_slot(p, d.target)) {
            error = at(address, "call into the delay slot at " + hex(d.target));
            return false;
        }
        entries.insert(d.target);
    }
    // Each section's first word starts a function, so every word belongs to one.
    for (const GuestElfCode &c : elf.code)
        if (!c.bytes.empty()) take(c.vaddr);
    return true;
}

void cut_functions(const GuestElf &elf, const std::set<uint32_t> &entries, GuestProgram &p) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        GuestFunction f;
        f.entry = *it;
        // A function ends at the next entry or where its code section ends.
        uint32_t end = f.entry;
        while (p.word(end)) end += 4;
        // With entries 0x80010000 and 0x80010040 and words up to 0x80010100, the first function
        // ends at 0x80010040 and the second at 0x80010100.
        auto next = std::next(it);
        f.end = next != entries.end() && *next < end ? *next : end;
        p.functions.push_back(f);
    }
    (void)elf;
}

// Files target under the function that holds it, which need not be the one that branches there.
// With strict set a delay slot target is an error; otherwise it is skipped.
bool add_label(GuestProgram &p, uint32_t target, bool strict, uint32_t from, std::string &error) {
    auto fit = std::find_if(p.functions.begin(), p.functions.end(),
                            [&](const GuestFunction &f) { return target >= f.entry && target < f.end; });
    if (fit == p.functions.end()) return true;  // not our code: the dispatcher finds it
    if (is_delay_slot(p, target)) {
        if (!strict) return true;
        error = at(from, "branch into the delay slot at " + hex(target));
        return false;
    }
    if (target == fit->entry) {
        // Only a branch from inside the same function sets the flag; the entry itself never goes
        // into labels.
        if (fit->entry <= from && from < fit->end) fit->entry_is_target = true;
        return true;
    }
    fit->labels.insert(target);
    return true;
}

bool collect_labels(const GuestElf &elf, GuestProgram &p, std::string &error) {
    for (const GuestFunction &f : std::vector<GuestFunction>(p.functions)) {
        uint32_t last = f.end - 4;
        // Entries are never delay slots, so a cut between two functions cannot part a branch from
        // its slot. This catches a transfer in the last word before the code stops.
        if (is_transfer_word(p, last)) {
            error = at(last, "branch or jump whose delay slot lies beyond the end of its function");
            return false;
        }
        for (uint32_t a = f.entry; a < f.end; a += 4) {
            uint32_t w = *p.word(a);
            Decoded d = psx_translate_decode(a, w);
            // Call targets are missing here because collect_entries has already made them function
            // entries.
            if (d.flow == Flow::branch || d.flow == Flow::branch_link || d.flow == Flow::jump) {
                if (!add_label(p, d.target, true, a, error)) return false;
            }
            // Skips the delay slot: a call at 0x80010010 returns to 0x80010018, which becomes a
            // label.
            if (is_transfer(d.flow) && a + 8 < f.end) add_label(p, a + 8, false, a, error);
            bool syscall = op_of(w) == 0 && funct_of(w) == 0x0C;
            // In the COP0 opcode, rs 4 is MTC0 and rs 6 is CTC0.
            bool cop0_write = op_of(w) == 0x10 && (rs_of(w) == 4 || rs_of(w) == 6);
            if ((syscall || cop0_write) && a + 4 < f.end) add_label(p, a + 4, false, a, error);
        }
    }
    // Code addresses kept in data (jump tables, function pointers).
    for (const GuestElfSegment &s : elf.segments) {
        for (size_t i = 0; i + 4 <= s.bytes.size(); i += 4) {
            if ((s.vaddr + i) & 3) continue;
            uint32_t v = s.bytes[i] | s.bytes[i + 1] << 8 | s.bytes[i + 2] << 16 | (uint32_t)s.bytes[i + 3] << 24;
            // A plain number that happens to equal a code address passes too and merely adds a
            // label. Words that are code themselves are not read as data.
            if (!(v & 3) && !p.word(s.vaddr + (uint32_t)i) && p.word(v)) add_label(p, v, false, 0, error);
        }
    }
    return true;
}

}  // namespace

std::optional<uint32_t> GuestProgram::word(uint32_t address) const {
    auto it = words.find(address);
    if (it == words.end()) return std::nullopt;
    return it->second;
}

const GuestFunction *GuestProgram::function_at(uint32_t address) const {
    // Finds the first function starting above address and steps back one, which needs the
    // ascending order cut_functions produces. An address in a gap between functions fails the end
    // check and gives null.
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](uint32_t a, const GuestFunction &f) { return a < f.entry; });
    if (it == functions.begin()) return nullptr;
    --it;
    return address < it->end ? &*it : nullptr;
}

const GuestFunction *GuestProgram::function_entered_at(uint32_t address) const {
    const GuestFunction *f = function_at(address);
    return f && f->entry == address ? f : nullptr;
}

bool psx_translate_analyse(const GuestElf &elf, GuestProgram &program, std::string &error, bool game_text_only) {
    // Clears results of an earlier run; after a failure the program may be left partly filled.
    program = {};
    if (!load_words(elf, program, game_text_only, error) || !check_words(program, error)) return false;
    std::set<uint32_t> entries;
    if (!collect_entries(elf, program, entries, error)) return false;
    cut_functions(elf, entries, program);
    return collect_labels(elf, program, error);
}

}  // namespace psx_translate
