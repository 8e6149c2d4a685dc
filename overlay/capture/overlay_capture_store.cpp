// The capture store: capture files of executed RAM windows, committed as a
// content-addressed history file and as the latest capture (never replaced
// by an older snapshot), with an optional durable history of immutable copies
// and a JSON Lines addendum; and the table of CD-ROM DMA windows.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "disc/hash/crc32.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_state.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"

// Turns executed and dispatched words of main RAM into JSON capture files and commits them. A
// snapshot's text goes to a temporary beside the latest capture; commit_temp hashes it, files it
// in the folder s_path + ".d" and renames it over the latest capture unless a newer one is there,
// then durable_history records it. s_commit_mutex covers the filing and s_history_mutex the
// record, while the DMA window table has no lock and belongs to the emulation thread.
// overlay_capture_set_path must run before any snapshot and before
// overlay_capture_configure_history, which derives its folder from the path.
std::atomic<bool> g_capture_enabled{false};
std::atomic<bool> g_capture_active{false};

namespace {

// Both constants shape the signature and so the history file names: changing either files the same
// bytes again under a new name.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// 0x200000 bytes of RAM / 4096 = 512 pages, which is why a full page mask takes 16 words of 32
// bits.
constexpr uint32_t kPages = 512;
constexpr size_t kMaxDmaWindows = 4096;
constexpr size_t kPathMax = 767;

// Owns a copy of the loaded bytes, so the record outlives the DMA buffer it came from.
struct DmaWindow {
    uint32_t offset, length;
    std::vector<uint8_t> bytes;
};

std::string s_path;  // the latest capture; set before the writers start
std::mutex s_commit_mutex;
// Sequence of the snapshot now at s_path. Real sequences start at 1, so 0 lets the first commit
// through.
uint64_t s_latest_commit_seq = 0;  // s_commit_mutex
std::atomic<uint64_t> s_snapshot_seq{0};
std::atomic<bool> s_history_reported{false}, s_latest_reported{false};  // failures are reported once
std::vector<DmaWindow> s_entries;                                       // emulation thread
std::atomic<uint32_t> s_count{0};

struct DurableHistory {  // s_history_mutex: one writer at a time
    bool enabled = false;
    std::string dir, game, session, addendum;
    // Counts attempts, not successes: it advances before the copy and the append, so a failed
    // record leaves a gap.
    uint32_t sequence = 0;
    uint64_t last_sig = 0;
    // Tells whether an addendum line has been appended since set-up; until then last_sig is not
    // compared.
    bool written = false;
};
std::mutex s_history_mutex;
DurableHistory s_history;

// ---- files ----

bool write_all(int fd, const char *data, size_t n) {
    while (n) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, since retrying it could loop without progress.
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/a.json" gives "/", because cutting at slash 0 would leave an empty name.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename lives in the folder's own data, so the folder needs its own fsync to keep the new name
// after a crash. Errors are ignored: the rename itself has already happened.
void sync_folder(const std::string &path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes, flushes to disk and closes; false (file removed) on any failure.
bool write_file_synced(const std::string &path, const std::string &bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even when the write
    // failed, and a late error reported by close also discards the file.
    if (close(fd) != 0 || !ok) {
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool read_whole(const std::string &path, std::string &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread returns 0 both at end of file and on error; ferror tells a complete read from a
    // cut-off one.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Renames with replace, then makes the rename durable.
bool rename_through(const std::string &from, const std::string &to) {
    // rename replaces the target in one step, so a reader sees either the old file or the complete
    // new one. Both names must be on the same filesystem.
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    sync_folder(to);
    return true;
}

// The writer's pid in "<stem>.<pid>.<n>.tmp", or 0.
unsigned long temp_owner(const std::string &name, const std::string &prefix) {
    // The shortest possible tail, ".1.2.tmp", is 8 characters.
    if (name.size() < prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return 0;
    size_t end = name.size() - 4;
    unsigned long fields[2] = {0, 0};
    // Reads the two numbers from the right: "overlay_captures.json.4321.7.tmp" gives fields[0] =
    // 7, then fields[1] = 4321, the pid. A dot inside the prefix ends the match, so digits of the
    // base name are not taken for a field.
    for (unsigned long &field : fields) {
        size_t dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || dot + 1 == end || dot < prefix.size()) return 0;
        for (size_t i = dot + 1; i < end; ++i)
            if (name[i] < '0' || name[i] > '9') return 0;
        field = std::strtoul(name.c_str() + dot + 1, nullptr, 10);
        end = dot;
    }
    return fields[1];
}

// Temporaries of writers that have died, in `folder`, named after `prefix`.
void remove_dead_temps(const std::string &folder, const std::string &prefix) {
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        const unsigned long pid = temp_owner(name, prefix);
        // Signal 0 only probes the process. ESRCH alone proves it gone; EPERM, for example, means
        // it exists under another user. This process's own temporaries stay, as another thread may
        // still be writing them.
        if (pid == 0 || pid_t(pid) == getpid() || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        unlink((folder + "/" + name).c_str());
    }
    closedir(d);
}

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the capture file ----

uint64_t fnv64(const std::string &bytes) {
    uint64_t h = kFnvBasis;
    // Unsigned on purpose: a signed char of 0x80 or more would sign-extend and disturb the upper
    // bits of the hash.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

void base64_into(std::string &out, const uint8_t *p, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over, padded with zero bits to a four-character group: the single
    // byte 0xFF gives "/w==", while two bytes give three characters and one "=".
    if (i < n) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Takes a word index, not a byte offset: word 70 is bit 6 of bits[1].
bool word_bit(const uint64_t *bits, uint32_t word) { return (bits[word >> 6] >> (word & 63)) & 1; }

// The addresses of the window's words whose bit is set, as items.
bool address_items(std::string &out, const uint64_t *bits, uint32_t start, uint32_t size) {
    bool any = false;
    char item[16];
    for (uint32_t off = start; off < start + size; off += 4) {
        if (!word_bit(bits, off >> 2)) continue;
        // The bitmaps are indexed by physical offset; setting the top bit gives the guest's cached
        // address, so offset 0x10000 is listed as "0x80010000".
        std::snprintf(item, sizeof item, "\"0x%08X\"", 0x80000000u | off);
        if (any) out += ", ";
        out += item;
        any = true;
    }
    return any;
}

void emit_window(std::string &out, bool &first, uint32_t first_page, uint32_t end_page, const uint64_t *dispatch,
                 const uint64_t *executed, const uint8_t *ram) {
    const uint32_t start = first_page * kCapturePage, end = end_page * kCapturePage;
    // One extra word follows the last page, except at the end of RAM where there is nothing to
    // read. Pages 16 and 17 give start 0x10000 and size 0x2000 + 4 = 8196. The address lists cover
    // the guard word as well.
    const uint32_t guard = end < kCaptureRamSize ? 4 : 0;
    const uint32_t size = end - start + guard;
    std::string exec_items, disp_items;
    const bool any_exec = address_items(exec_items, executed, start, size);
    const bool any_disp = address_items(disp_items, dispatch, start, size);
    // Returns before touching first, so a skipped window leaves no stray comma in the array.
    if (!any_exec && !any_disp) return;
    if (!first) out += ",\n";
    first = false;
    char head[160];
    std::snprintf(head, sizeof head,
                  "  {\n    \"schema\": \"psxtovrel overlay capture v2\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  0x80000000u | (start & 0x1FFFFF), size, guard);
    out += head;
    base64_into(out, ram + start, size);
    // The dispatch entries are written twice, once under their own key and once as the seeds.
    out += "\",\n    \"executed_pcs\": [" + exec_items + "],\n    \"dispatch_entry_pcs\": [" + disp_items +
           "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [" + disp_items + "]\n  }";
}

// Whether every word executed or dispatched in the page is the main
// executable's own text: inside its translated image and equal to it. Such a
// page holds nothing to compile (the game's text runs translated, or
// interpreted on purpose), so it is not captured.
bool page_is_own_text(uint32_t page, const uint64_t *dispatch, const uint64_t *executed, const uint8_t *ram) {
    // With no reference image nothing can be proved to be the executable's text, so the page stays
    // eligible.
    if (!text_ref_image) return false;
    const uint32_t start = page * kCapturePage;
    for (uint32_t off = start; off < start + kCapturePage; off += 4) {
        // Words that neither ran nor were dispatched to are not compared, so changed data beside
        // unchanged code does not force a capture. A page with no marked word therefore counts as
        // own text.
        if (!word_bit(executed, off >> 2) && !word_bit(dispatch, off >> 2)) continue;
        if (off < text_ref_lo || off + 4 > text_ref_hi) return false;
        if (std::memcmp(ram + off, text_ref_image + (off - text_ref_lo), 4) != 0) return false;
    }
    return true;
}

std::string capture_text(uint32_t words, const uint32_t *mask, const uint64_t *dispatch, const uint64_t *executed,
                         const uint8_t *ram) {
    auto page_set = [&](uint32_t p) {
        // The index check comes first, as it keeps the mask read within the words the caller
        // supplied.
        return p / 32 < words && ((mask[p / 32] >> (p % 32)) & 1) && !page_is_own_text(p, dispatch, executed, ram);
    };
    uint32_t floor_page = (g_overlay_region_floor & 0x1FFFFF) / kCapturePage;
    // Keeps the bounds in ascending order; with a floor of 16 or less the middle range is simply
    // empty.
    if (floor_page < 16) floor_page = 16;
    // Runs of pages are joined only within a range. With the region floor at 0x80100000,
    // floor_page is 256, so pages 255 and 256 land in two windows even when both are set.
    const uint32_t bounds[4] = {0, 16, floor_page, kPages};
    std::string out = "[\n";
    bool first = true;
    for (int r = 0; r < 3; ++r) {
        for (uint32_t p = bounds[r]; p < bounds[r + 1];) {
            if (!page_set(p)) {
                ++p;
                continue;
            }
            uint32_t q = p + 1;  // p is set: its page is not scanned again
            while (q < bounds[r + 1] && page_set(q)) ++q;
            emit_window(out, first, p, q, dispatch, executed, ram);
            p = q;
        }
    }
    out += "\n]\n";
    return out;
}

// ---- durable history ----

void json_string_into(std::string &out, const std::string &text) {
    out += '"';
    char esc[8];
    for (unsigned char c : text) {
        if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            // Only quotes, backslashes and control characters are escaped; bytes from 0x80 up pass
            // through unchanged.
            if (c == '"' || c == '\\') out += '\\';
            out += char(c);
        }
    }
    out += '"';
}

// Drops whitespace outside strings, so that a capture spread over many lines fits on one line of
// the addendum. The escaped flag keeps a \" inside a string from ending it early.
std::string compact_json(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            out += c;
        }
    }
    return out;
}

bool append_line(const std::string &path, const std::string &line) {
    // Needs read access as well as append, because the last byte is read back below.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = 0;
        // An earlier append may have been cut off before its newline. Ending that line first keeps
        // the damage to one record instead of gluing the new one onto it.
        if (pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') ok = write_all(fd, "\n", 1);
    }
    ok = ok && write_all(fd, line.data(), line.size()) && write_all(fd, "\n", 1) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// Leaves the JSON object open after a comma; the caller adds the last field and the closing brace.
// It reads s_history, so s_history_mutex must be held, and it inserts reason unescaped, so reason
// must hold no quotes or backslashes.
std::string line_head(int version, const char *reason, uint64_t sig) {
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"psxtovrel overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  version, s_history.game.c_str(), s_history.session.c_str(), s_history.sequence, reason,
                  (unsigned long long)sig);
    return head;
}

void durable_history(const std::string &history_file, const char *reason, uint64_t sig) {
    std::lock_guard<std::mutex> hold(s_history_mutex);
    DurableHistory &h = s_history;
    // Only the last signature is compared: captures A, A, B, A are recorded as A, B, A.
    if (!h.enabled || (h.written && h.last_sig == sig)) return;
    ++h.sequence;
    std::string line;
    bool remember = true;
    if (!h.dir.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "_%04u_%016llX.json", h.sequence, (unsigned long long)sig);
        const std::string copy = h.dir + "/" + h.game + "_" + h.session + name;
        const std::string tmp = copy + ".tmp-p" + std::to_string(getpid());
        std::string bytes;
        if (read_whole(history_file, bytes) && write_file_synced(tmp, bytes) && rename_through(tmp, copy)) {
            line = line_head(2, reason, sig) + "\"snapshot\":";
            json_string_into(line, copy);
            line += "}";
        } else {
            unlink(tmp.c_str());
            fprintf(stderr, "psxtovrel: failed to persist overlay capture snapshot %s\n", copy.c_str());
            // The capture is still logged in full below, but its signature is not stored, so the
            // next commit of the same bytes tries the immutable copy again.
            remember = false;
        }
    }
    // Reached when no immutable folder is set or the copy failed. The version 1 line carries the
    // capture itself instead of a path to it.
    if (line.empty()) {
        std::string bytes;
        read_whole(history_file, bytes);
        line = line_head(1, reason, sig) + "\"captures\":" + compact_json(bytes) + "}";
    }
    if (!append_line(h.addendum, line)) {
        fprintf(stderr, "psxtovrel: failed to append overlay capture history %s\n", h.addendum.c_str());
        // Leaves last_sig and written untouched, so the same capture is not skipped as a duplicate
        // next time.
        return;
    }
    h.written = true;
    if (remember) h.last_sig = sig;
}

// ---- commit ----

uint64_t commit_temp(const std::string &tmp, const char *reason, uint64_t seq) {
    std::string bytes;
    // Hashes the bytes read back from disk rather than the text in memory. 0 stands for failure
    // here and in the return value.
    const uint64_t sig = read_whole(tmp, bytes) ? fnv64(bytes) : 0;
    if (sig == 0) {
        unlink(tmp.c_str());
        return 0;
    }
    std::string history_file;
    bool history_failed = false;
    {
        // Picking a free name, writing it and comparing sequences must be one step, or two threads
        // could choose the same history name or put an older snapshot last.
        std::lock_guard<std::mutex> hold(s_commit_mutex);
        const std::string dir = s_path + ".d";
        // The result is ignored because the folder usually exists; a real failure shows up when
        // the history file is written.
        mkdir(dir.c_str(), 0755);
        remove_dead_temps(dir, "");
        bool exists = false;
        // The signature alone does not prove equality. If its name is taken by different bytes,
        // "-1", "-2" and so on are tried until a free name or an identical file turns up.
        for (unsigned n = 0;; ++n) {
            char name[48];
            if (n == 0)
                std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)sig);
            else
                std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)sig, n);
            history_file = dir + name;
            struct stat st;
            if (stat(history_file.c_str(), &st) != 0) break;
            std::string other;
            if (read_whole(history_file, other) && other == bytes) {
                exists = true;
                break;
            }
        }
        if (!exists) {
            const std::string htmp = history_file + "." + std::to_string(getpid()) + "." + std::to_string(seq) + ".tmp";
            if (!write_file_synced(htmp, bytes) || !rename_through(htmp, history_file)) {
                unlink(htmp.c_str());
                if (!s_history_reported.exchange(true))  // an unwritable folder fails every write: once is enough
                    fprintf(stderr, "psxtovrel: ERROR: additive capture history write failed: %s\n", strerror(errno));
                // Not an early return: the latest capture is still updated below, though the
                // caller gets 0.
                history_failed = true;
            }
        }
        // Writers can finish out of order. If snapshot 5 is committed before 4, then 4 is kept in
        // the history folder but does not replace the latest capture.
        if (seq < s_latest_commit_seq) {
            unlink(tmp.c_str());
        } else if (rename_through(tmp, s_path)) {
            s_latest_commit_seq = seq;
        } else {
            if (!s_latest_reported.exchange(true))
                fprintf(stderr, "psxtovrel: ERROR: latest capture write failed: %s\n", strerror(errno));
            unlink(tmp.c_str());
        }
    }
    // durable_history reads history_file, so it runs only when that file is in place. It runs
    // after s_commit_mutex is released, so its disk writes do not hold up other commits.
    if (history_failed) return 0;
    durable_history(history_file, reason, sig);
    return sig;
}

}  // namespace

uint64_t write_and_commit_snapshot(uint32_t words, const uint32_t *mask, const uint64_t *dispatch_bits,
                                   const uint64_t *executed_bits, const uint8_t *ram, const char *reason,
                                   uint64_t sequence) {
    if (s_path.empty()) return 0;
    remove_dead_temps(folder_of(s_path), base_name(s_path));
    // Placed in the latest capture's folder so that the rename stays on one filesystem; pid and
    // sequence keep processes and snapshots apart and let remove_dead_temps find the owner.
    const std::string tmp = s_path + "." + std::to_string(getpid()) + "." + std::to_string(sequence) + ".tmp";
    if (!write_file_synced(tmp, capture_text(words, mask, dispatch_bits, executed_bits, ram))) return 0;
    return commit_temp(tmp, reason, sequence);
}

// Take the number when the snapshot's data is taken, not when it is written: commit_temp treats a
// higher number as newer data.
uint64_t overlay_capture_next_sequence() { return ++s_snapshot_seq; }

int overlay_capture_set_path(const char *path) {
    const std::string p = path && *path ? path : "overlay_captures.json";
    if (p.size() > kPathMax) {
        fprintf(stderr, "psxtovrel: overlay capture path is too long (%zu bytes)\n", p.size());
        return 0;
    }
    // Stored without a lock, so it must be in place before the writer thread below can read it.
    s_path = p;
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_enabled(int enabled) { g_capture_enabled = enabled != 0; }

int overlay_capture_active() { return g_capture_active.load() ? 1 : 0; }

void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id) {
    std::lock_guard<std::mutex> hold(s_history_mutex);
    DurableHistory &h = s_history;
    // Starts a new session: the sequence and the remembered signature go back to zero.
    h = DurableHistory{};
    h.enabled = enabled != 0;
    // The id becomes part of file names and of unescaped JSON, so other characters turn into "_"
    // ("GAME.01" becomes "GAME_01") and the length stops at 63. A null id falls through to
    // "UNKNOWN".
    for (const char *c = game_id; c && *c && h.game.size() < 63; ++c)
        h.game += (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') ? *c : '_';
    if (h.game.empty()) h.game = "UNKNOWN";
    if (immutable_dir && *immutable_dir) h.dir = std::string(immutable_dir).substr(0, 599);
    const size_t slash = s_path.find_last_of("/\\");
    h.addendum =
        (slash == std::string::npos || s_path.empty() ? std::string(".") : s_path.substr(0, slash).substr(0, 511)) +
        "/overlay_captures.addendum.jsonl";
    char stamp[32];
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // The time alone could repeat for two processes started in the same second; the pid separates
    // them.
    h.session = std::string(stamp) + "-p" + std::to_string(getpid());
    if (h.enabled)
        printf("psxtovrel: durable overlay capture history enabled (%s%s%s)\n", h.addendum.c_str(),
               h.dir.empty() ? "" : "; immutable dir=", h.dir.c_str());
}

void overlay_capture_on_dma(uint32_t ram_offset, uint32_t length, const uint8_t *bytes) {
    if (!g_capture_enabled.load() || length == 0) return;
    if (!g_capture_active.load()) {
        if (!fntrace_is_game_started()) return;
        g_capture_active = true;
    }
    for (DmaWindow &w : s_entries) {
        // Windows are keyed by exact start offset. A new load at the same offset replaces the
        // record, while one that overlaps from another offset gets its own entry.
        if (w.offset != ram_offset) continue;
        if (w.length == length && std::memcmp(w.bytes.data(), bytes, length) == 0) return;
        w.bytes.assign(bytes, bytes + length);
        w.length = length;
        return;
    }
    // A full table still refreshes offsets it already knows; only new ones are dropped.
    if (s_entries.size() >= kMaxDmaWindows) return;
    s_entries.push_back({ram_offset, length, std::vector<uint8_t>(bytes, bytes + length)});
    // An atomic copy of the size, so the count can be read without touching the vector from
    // another thread.
    s_count = uint32_t(s_entries.size());
}

uint32_t overlay_capture_count() { return s_count.load(); }

uint32_t overlay_capture_get_region_crc(uint32_t ram_offset, uint32_t size) {
    // Bytes that no recorded window covers count as zero.
    std::vector<uint8_t> buf(size, 0);
    for (const DmaWindow &w : s_entries) {
        // Only windows that start inside the region count; one that begins earlier and reaches
        // into it is ignored.
        if (w.offset < ram_offset || w.offset >= ram_offset + size) continue;
        const uint32_t at = w.offset - ram_offset;
        // Cuts a window at the region's end: for region 0x10000 of size 0x800 and a window at
        // 0x10600 of length 0x800, at is 0x600 and n is 0x200.
        const uint32_t n = w.length < size - at ? w.length : size - at;
        std::memcpy(buf.data() + at, w.bytes.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

void capture_executed_pages(uint32_t lo, uint32_t hi, const uint64_t *executed_bits, uint32_t mask[16]) {
    std::memset(mask, 0, 16 * sizeof(uint32_t));
    if (lo >= hi) return;
    // hi is exclusive, hence hi - 1: [0x10000, 0x11000) touches page 16 only, and the widening
    // below makes it pages 15 to 17.
    uint32_t first = lo / kCapturePage, last = (hi - 1) / kCapturePage;
    if (first > 0) --first;
    if (last < kPages - 1) ++last;
    // Covers a range that runs past the end of RAM, which would otherwise index beyond the bitmap
    // and the mask.
    if (last > kPages - 1) last = kPages - 1;
    for (uint32_t p = first; p <= last; ++p) {
        const uint64_t *w = executed_bits + p * (kCapturePage / 4 / 64);  // 1,024 words: 16 u64
        bool any = false;
        for (uint32_t i = 0; i < kCapturePage / 4 / 64; ++i) any |= w[i] != 0;
        if (any) mask[p / 32] |= 1u << (p % 32);
    }
}

void overlay_capture_write_json() {
    if (!g_capture_active.load()) return;
    uint32_t mask[16];
    capture_executed_pages(0, kCaptureRamSize, g_dirty_ram_exec_pc_bitmap, mask);
    // Passes the live bitmaps and RAM, not copies, so guest code must not run meanwhile or the
    // listed addresses and the bytes could disagree.
    write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                              memory_get_ram_ptr(), "shutdown-or-manual", overlay_capture_next_sequence());
}

void overlay_capture_reset() {
    // The writers stop first, since the path, sequence and history cleared below are what they
    // work with.
    preserve_writer_reset();
    autocapture_reset();
    g_capture_enabled = false;
    g_capture_active = false;
    s_path.clear();
    {
        std::lock_guard<std::mutex> hold(s_commit_mutex);
        s_latest_commit_seq = 0;
    }
    s_snapshot_seq = 0;
    s_history_reported = s_latest_reported = false;
    s_entries.clear();
    s_count = 0;
    std::lock_guard<std::mutex> hold(s_history_mutex);
    s_history = DurableHistory{};
}
