/*
 * Turns a pad script's text into a sorted map from VBlank to button mask, then answers which
 * buttons are held at a given VBlank. Loading stops at the first bad line, leaving the entries
 * before it in `out`. Masks are stored with 1 = pressed and inverted only on lookup, so "up+cross"
 * is kept as 0x4010 and returned as 0xBFEF.
 */
#include "tools/psxtovrel_run/pad_script.h"

#include <sstream>

#include "platform/psx_file_read.h"

namespace {

// Bit order of the pad's button word.
const char *const kButtons[16] = {"select", "l3", "r3", "start", "up",       "right",  "down",  "left",
                                  "l2",     "r2", "l1", "r1",    "triangle", "circle", "cross", "square"};

bool parse_buttons(const std::string &text, uint16_t &mask) {
    mask = 0;
    if (text == "none") return true;
    // getline yields no empty last name, so a trailing '+' would otherwise pass; "up++down" fails
    // below, as its empty name matches no button.
    if (text.empty() || text.front() == '+' || text.back() == '+') return false;
    std::stringstream in(text);
    std::string name;
    while (std::getline(in, name, '+')) {
        int bit = -1;
        for (int i = 0; i < 16; ++i)
            if (name == kButtons[i]) bit = i;
        if (bit < 0) return false;
        mask |= uint16_t(1u << bit);
    }
    return mask != 0;
}

}  // namespace

bool pad_script_load(const std::string &path, PadScript &out, std::string &error) {
    // A script is a few lines per button change; a FIFO or a folder is refused.
    constexpr uintmax_t kMaxScriptBytes = 16u << 20;
    std::string text;
    if (!psx_file_read_whole(path, kMaxScriptBytes, text, &error)) {
        error = "pad script: " + error;
        return false;
    }
    std::istringstream in(text);
    out.presses.clear();
    std::map<uint64_t, int> line_of;  // VBlank -> the line that named it
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::stringstream fields(line);
        std::string vblank_text, buttons_text, extra;
        if (!(fields >> vblank_text)) continue;
        uint16_t mask = 0;
        // Digits only, since stoull would accept "-1" and wrap it; at most 18 of them, so it
        // cannot overflow and throw.
        bool ok = vblank_text.find_first_not_of("0123456789") == std::string::npos && vblank_text.size() < 19 &&
                  (fields >> buttons_text) && !(fields >> extra) && parse_buttons(buttons_text, mask);
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": expected \"<vblank> <buttons>\", got \"" + line + "\"";
            return false;
        }
        const uint64_t vblank = std::stoull(vblank_text);
        if (auto [it, fresh] = line_of.emplace(vblank, number); !fresh) {
            error = path + ":" + std::to_string(number) + ": VBlank " + vblank_text + " is already given on line " +
                    std::to_string(it->second);
            return false;
        }
        out.presses[vblank] = mask;
    }
    return true;
}

uint16_t pad_script_word_after(const PadScript &script, uint64_t vblank) {
    // The entry before the first later one holds: with entries at 10 and 20, VBlank 19 uses 10's,
    // and 9 finds nothing pressed.
    auto it = script.presses.upper_bound(vblank);
    if (it == script.presses.begin()) return 0xFFFF;
    return uint16_t(~std::prev(it)->second);
}
