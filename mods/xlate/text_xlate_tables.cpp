// The translator's tables: translations/*.toml under the base folder, read for
// the language in force; the translator's start and its language changes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/text/toml_read.h"
#include "mods/xlate/text_xlate.h"
#include "mods/xlate/text_xlate_state.h"
#include "platform/env/psx_env.h"
#include "runtime/machine/psx_services.h"

namespace xlate {

// The default stays in force only when text_xlate_init finds no PSX_LANG and gets an empty
// language.
std::string g_lang = "en";
std::string g_dir;
// The key is text_key_hash over a row's source bytes, the same kind of key g_inv uses, so a
// captured string can be looked up here directly.
std::unordered_map<uint64_t, XlateEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<MsgSep> g_msg_seps;
int32_t g_glyph_pending = 0, g_vram_patch_n = 0, g_msg_inplace_pending = 0, g_msg_sep_pending = 0;
std::unordered_map<uint64_t, CaptureRecord> g_inv;
std::atomic<bool> g_capture_on{false};
std::atomic<bool> g_apply_armed{false};
std::atomic<uint64_t> g_calls{0}, g_hits{0};
std::array<uint32_t, SCRATCH_RING> g_scratch_ring{};
std::atomic<uint32_t> g_scratch_pos{0};
std::mutex g_mtx;

namespace {
// Returns -1 for any other character, which hex_to_bytes takes as a reason to drop the whole
// string.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::vector<uint8_t> hex_to_bytes(const std::string &hex) {
    std::vector<uint8_t> out;
    // The bound i + 1 < size keeps both digits of a pair in range: "ABC" gives the single byte
    // 0xAB, and a string of one character gives nothing.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        // One bad digit discards the bytes already gathered, so a caller sees an empty result and
        // drops the row instead of matching against half a source string.
        if (hi < 0 || lo < 0) return {};
        out.push_back((uint8_t)(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string &hex) {
    const std::vector<uint8_t> bytes = hex_to_bytes(hex);
    if (bytes.empty() || bytes.size() % 2) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// Has to run after a change to either switch, because the dispatch path goes by this combined
// flag. load_tables_locked calls it on both of its ways out, which also covers the capture switch
// set just before it in text_xlate_init.
void sync_dispatch_flag() { g_text_xlate_dispatch_on = g_capture_on.load() || g_apply_armed.load(); }

namespace {

// A string key, its default when absent or of another type.
std::string text_of(const toml::value &row, const std::string &key) {
    if (!row.contains(key)) return "";
    const toml::value &v = row.at(key);
    return v.is_string() ? static_cast<std::string>(v.as_string()) : std::string();
}

// An integer key's low 32 bits, its default when absent or of another type.
uint32_t integer_of(const toml::value &row, const std::string &key, uint32_t fallback) {
    if (!row.contains(key)) return fallback;
    const toml::value &v = row.at(key);
    return v.is_integer() ? (uint32_t)v.as_integer() : fallback;
}

// The row's text for the language: its own key, or "en" only when that key is absent.
std::string translation_of(const toml::value &row, const std::string &suffix = "") {
    // With g_lang "fr" and suffix "_hex" this reads "fr_hex", or "en_hex" if the row has no
    // "fr_hex". A key that is present but empty or not a string still wins, giving "", and the
    // callers then skip the row; that lets a table leave one string untranslated for one language.
    return text_of(row, row.contains(g_lang + suffix) ? g_lang + suffix : "en" + suffix);
}

// An absent or unknown "term" falls back to Term::nul.
Term term_of(const std::string &text) {
    if (text == "ffff" || text == "FFFF") return Term::ffff;
    return text == "none" ? Term::none : Term::nul;
}

struct LoadCounts {
    size_t entries = 0, labels = 0, patches = 0, files = 0;
};

void add_entry(const toml::value &row, LoadCounts &counts) {
    std::vector<uint8_t> src = hex_to_bytes(text_of(row, "src_hex"));
    const std::string text = translation_of(row);
    if (src.empty() || text.empty()) return;
    const Term term = term_of(text_of(row, "term"));
    // A later row with the same source bytes replaces the earlier one, while counts.entries still
    // goes up, so the logged number can exceed the table's size. The hash must be taken before src
    // is moved into the in-place list below.
    g_table[text_key_hash(src.data(), src.size())] = XlateEntry{text, term};
    counts.entries++;
    // Address 0 stands for "no fixed place": such a row is reachable by its hash alone. With an
    // address, the row is listed for the in-place pass as well.
    if (const uint32_t addr = integer_of(row, "ram_addr", 0))
        g_msg_inplace.push_back(MsgInplace{addr, std::move(src), text, term, false});
}

void add_glyph_label(const toml::value &row, LoadCounts &counts) {
    const uint32_t addr = integer_of(row, "addr", 0);
    std::vector<uint8_t> src = hex_to_bytes(text_of(row, "src_hex"));
    const std::string text = translation_of(row);
    if (addr == 0 || src.empty() || text.empty()) return;
    const uint32_t width = integer_of(row, "width", (uint32_t)src.size());
    // The width defaults to the source length. A field narrower than its source is refused: a
    // 6-byte source with width 4 is dropped, with width 8 it is kept.
    if (width == 0 || width < src.size()) return;
    g_glyph_labels.push_back(GlyphLabel{addr, width, std::move(src), text, false});
    counts.labels++;
}

void add_vram_patch(const toml::value &row, LoadCounts &counts) {
    // A missing coordinate becomes -1 and fails the range test, because 0 is a valid position and
    // could not serve as the mark for "absent".
    const int32_t x = (int32_t)integer_of(row, "x", (uint32_t)-1), y = (int32_t)integer_of(row, "y", (uint32_t)-1);
    const int32_t w = (int32_t)integer_of(row, "w", 0), h = (int32_t)integer_of(row, "h", 0);
    // The rectangle must lie within the 1024 x 512 halfwords of VRAM: x = 1000 with w = 24 just
    // fits, w = 25 does not. The sums are made in 64 bits so that a huge x plus w cannot overflow
    // and slip through.
    if (x < 0 || y < 0 || w < 1 || h < 1 || (int64_t)x + w > 1024 || (int64_t)y + h > 512) return;
    if (!row.contains(g_lang + "_hex") && !row.contains("en_hex")) return;
    std::vector<uint16_t> src = hex_to_halfwords(text_of(row, "src_hex"));
    std::vector<uint16_t> dst = hex_to_halfwords(translation_of(row, "_hex"));
    const uint64_t pixels = (uint64_t)w * (uint64_t)h;
    // Both pictures must have exactly w * h pixels. vram_holds and vram_patches_apply_locked index
    // src and dst by row and column without a bounds check and rely on this.
    if (src.size() != pixels || dst.size() != pixels) return;
    g_vram_patches.push_back(VramPatch{x, y, w, h, std::move(src), std::move(dst), 0});
    counts.patches++;
}

void add_msg_sep(const toml::value &row, LoadCounts &) {
    if (const uint32_t addr = integer_of(row, "addr", 0)) g_msg_seps.push_back(MsgSep{addr, false});
}

// Adds the rows of one array of tables; elements that are not tables are skipped.
void add_rows(const toml::value &doc, const char *key, void (*add)(const toml::value &, LoadCounts &),
              LoadCounts &counts) {
    // A missing key, or one that is not an array, counts as no rows, so a file may carry just the
    // kinds of table it needs.
    if (!doc.contains(key) || !doc.at(key).is_array()) return;
    for (const toml::value &row : doc.at(key).as_array())
        if (row.is_table()) add(row, counts);
}

// An empty language, "jp" and "off" leave the game's own text in place. Entries are still loaded
// then, but g_apply_armed stays false.
bool language_applied() { return !(g_lang.empty() || g_lang == "jp" || g_lang == "off"); }

// The folder's .toml files in listing order (an unreadable folder lists nothing).
std::vector<std::filesystem::path> table_files() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing. An error part way
    // ends the loop with the files found so far. The order is whatever the file system gives, so
    // it also decides which of two files wins for the same source bytes.
    for (std::filesystem::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A folder of that name is no table; anything else that is not a
        // plain file (a FIFO) is refused by the reader with a line that says so.
        std::error_code type_ec;
        if (it->path().extension() == ".toml" && !it->is_directory(type_ec)) files.push_back(it->path());
    }
    return files;
}

void clear_tables() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_vram_patch_n = g_msg_inplace_pending = g_msg_sep_pending = 0;
    // Captured records outlive a reload; just their translation marks are dropped, since
    // load_tables_locked may return before it sets them again.
    for (auto &kv : g_inv) kv.second.xl = false;
}

}  // namespace

void load_tables_locked() {
    clear_tables();
    std::error_code ec;
    // Without a folder the tables stay empty and applying is switched off; the dispatch flag must
    // follow, or it would keep the value of the previous load.
    if (g_dir.empty() || !std::filesystem::exists(g_dir, ec)) {
        g_apply_armed = false;
        sync_dispatch_flag();
        return;
    }
    const bool applied = language_applied();
    LoadCounts counts;
    for (const std::filesystem::path &file : table_files()) {
        toml::value doc;
        std::string why;
        // A file that cannot be read or parsed is reported and passed over; the remaining files
        // still load.
        if (!PSXTovrelV4::read_toml_file(file, doc, why)) {
            fprintf(stderr, "[xlate] skipped %s\n", why.c_str());
            continue;
        }
        counts.files++;
        // Entries are read even when the language is not applied, because the capture records
        // below are marked from g_table. The other three kinds only serve applying and are skipped
        // in that case.
        add_rows(doc, "entry", add_entry, counts);
        if (!applied) continue;
        add_rows(doc, "glyph_label", add_glyph_label, counts);
        add_rows(doc, "vram_patch", add_vram_patch, counts);
        add_rows(doc, "msg_sep", add_msg_sep, counts);
    }
    g_glyph_pending = (int32_t)g_glyph_labels.size();
    g_vram_patch_n = (int32_t)g_vram_patches.size();
    g_msg_inplace_pending = (int32_t)g_msg_inplace.size();
    g_msg_sep_pending = (int32_t)g_msg_seps.size();
    // Armed only when the language is to be applied and at least one table has something in it, so
    // an empty folder costs the dispatch path and the uploads nothing.
    g_apply_armed = applied && !(g_table.empty() && g_glyph_labels.empty() && g_vram_patches.empty() &&
                                 g_msg_inplace.empty() && g_msg_seps.empty());
    // Marks are worked out again for every captured string, as its key may have come into or gone
    // from the new table.
    for (auto &kv : g_inv) kv.second.xl = g_table.count(kv.first) != 0;
    sync_dispatch_flag();
    fprintf(stderr,
            "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in "
            "%s (lang=%s apply=%s)\n",
            counts.entries, counts.labels, counts.patches, g_msg_inplace.size(), counts.files, g_dir.c_str(),
            g_lang.c_str(), g_apply_armed ? "on" : "off");
}

}  // namespace xlate

using namespace xlate;

void text_xlate_init(const std::filesystem::path &base_folder, const std::string &language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    // PSX_LANG outranks the language passed in, here and again in text_xlate_set_language.
    if (const char *forced = psx_env_text(PsxEnv::PSX_LANG))
        g_lang = forced;
    else if (!language.empty())
        g_lang = language;
    if (!base_folder.empty()) g_dir = (base_folder / "translations").string();
    if (const char *capture = psx_env_text(PsxEnv::PSX_XLATE_CAPTURE)) {
        // Only the first character counts: '0' turns capture off, '1' turns it on, and anything
        // else leaves the switch as it was.
        if (capture[0] == '0') g_capture_on = false;
        if (capture[0] == '1') g_capture_on = true;
    }
    load_tables_locked();
}

void text_xlate_set_language(const std::string &language) {
    const char *forced = psx_env_text(PsxEnv::PSX_LANG);
    const std::string wanted = forced ? forced : language;
    std::lock_guard<std::mutex> lock(g_mtx);
    // Choosing the language already in force must not reload: that would rebuild the lists and
    // lose their patched marks and applied counts.
    if (wanted == g_lang) return;
    g_lang = wanted;
    load_tables_locked();
}
