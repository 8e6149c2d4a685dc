/*
 * Turns environment variables into typed values by the rules in a constant table indexed by
 * PsxEnv. A read picks the variable or its twin, converts the text by the row's kind into a
 * Reading, and hands the caller the part it asked for. Rows marked Once keep that Reading in a
 * cache filled under one mutex, while other rows go through the conversion on each call. The
 * functions taking a text run the same conversion without the environment or the cache.
 */
#include "platform/env/psx_env.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/env/env_rules.h"

namespace {

using namespace psx_env_rules;

// The enum in psx_env.h expands the same lists in the same order, which is what makes a PsxEnv
// value the index of its row. Both include sequences must change together.
constexpr PsxEnvRow kRows[] = {
#define PSX_ENV_ROW(name, when, rule) row(#name, when, rule),
#include "platform/env/env_switches_core.inc"
#include "platform/env/env_switches_front.inc"
#include "platform/env/env_switches_netplay.inc"
#include "platform/env/env_switches_state.inc"
#undef PSX_ENV_ROW
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == size_t(PsxEnv::count), "one row per switch name");

// What a row reads as, kept for the process by "once" rows.
struct Reading {
    // number and real count only when their has_ flag is true. text points at what getenv
    // returned, so nobody frees it.
    int flag;
    bool has_number;
    int64_t number;
    bool has_real;
    double real;
    const char *text;
};

struct Cache {
    // Guards value: it is set only after value is written, and clearing it is enough to force a
    // new read.
    std::atomic<bool> ready{false};
    Reading value{};
};

Cache s_cache[kRowCount];
std::mutex s_first_read;

const PsxEnvRow &at(PsxEnv id) { return kRows[size_t(id)]; }

// Asking for the wrong kind is a programming error, so it stops the process instead of returning a
// value from a field the row never filled.
void expect_kind(const PsxEnvRow &r, bool fits) {
    if (fits) return;
    std::fprintf(stderr, "psxtovrel: %s is read as another kind than its row says\n", r.name);
    std::abort();
}

bool words_on(const char *text) {
    std::string s(text);
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    // Trims both ends before comparing, so " Yes " becomes "yes" and is on. Text of blanks alone
    // has already returned off above.
    s = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

int spelled(PsxEnvSpell spell, const char *t) {
    switch (spell) {
        case PsxEnvSpell::Off0: return t[0] != '0';
        case PsxEnvSpell::Off0nN: return !(t[0] == '0' || t[0] == 'n' || t[0] == 'N');
        case PsxEnvSpell::On1: return t[0] == '1';
        case PsxEnvSpell::Exactly1: return std::strcmp(t, "1") == 0;
        case PsxEnvSpell::OffExactly0: return std::strcmp(t, "0") != 0;
        case PsxEnvSpell::AnySet: return 1;
        case PsxEnvSpell::Words: return words_on(t);
        // The t[0] test is needed because strchr also finds the terminating zero, which would make
        // an empty text read as on.
        case PsxEnvSpell::YesLike: return t[0] && std::strchr("1OTYoty", t[0]) != nullptr;
    }
    return 0;
}

int flag_of(const PsxEnvRow &r, const char *t) {
    if (!t) return r.flag_default;
    if (!t[0]) {
        switch (r.empty) {
            case PsxEnvEmpty::Unset: return r.flag_default;
            case PsxEnvEmpty::Off: return 0;
            case PsxEnvEmpty::On: return 1;
            // The empty text goes on to the spelling test: Off0 then gives on, since the
            // terminator is not '0', while On1 gives off.
            case PsxEnvEmpty::Parse: break;
        }
    }
    return spelled(r.spell, t);
}

// The text's number by the row's parse; false for bad text.
bool parse_number(const PsxEnvRow &r, const char *t, int64_t *n, bool *over) {
    char *end = nullptr;
    switch (r.parse) {
        case PsxEnvParse::Atoi: *n = std::atoi(t); return true;
        case PsxEnvParse::Lead: *n = std::strtoll(t, nullptr, r.base); return true;
        case PsxEnvParse::LeadU: *n = int64_t(std::strtoull(t, nullptr, r.base)); return true;
        // strtoll leaves end at t when it finds no number, so "abc" is bad text but "12abc" still
        // gives 12.
        case PsxEnvParse::Checked: *n = std::strtoll(t, &end, r.base); return end != t;
        case PsxEnvParse::Whole: *n = std::strtoll(t, &end, r.base); return *end == '\0';
        case PsxEnvParse::Digits: {
            uint64_t v = 0;
            for (const char *p = t; *p; p++) {
                if (*p < '0' || *p > '9') return false;
                v = v * 10 + uint64_t(*p - '0');
                // Holding v at the top keeps long input bounded while the loop goes on checking
                // for non-digits. With hi 100, "250" sets over and ends at 100, while "250x" is
                // still bad text. over stays set, so number_of knows the 100 was not what the text
                // said.
                if (v > uint64_t(r.hi)) {  // past the top already: no need to read on
                    *over = true;
                    v = uint64_t(r.hi);
                }
            }
            *n = int64_t(v);
            return true;
        }
        case PsxEnvParse::DigitLead:
            if (!std::isdigit(static_cast<unsigned char>(t[0]))) return false;
            *n = int64_t(std::strtoul(t, nullptr, 10));
            return true;
    }
    return false;
}

bool number_of(const PsxEnvRow &r, const char *t, int64_t *out, bool complain) {
    // Unset and empty text take the default without a message. When the result is false, out is
    // left untouched, which lets callers preload their own value.
    if (!t || (!t[0] && r.empty != PsxEnvEmpty::Parse)) {
        if (r.has_default) *out = r.dflt;
        return r.has_default;
    }
    int64_t n = 0;
    bool over = false;
    const bool good = parse_number(r, t, &n, &over);
    if (good && !over && n >= r.lo && n <= r.hi) {
        *out = n;
        return true;
    }
    if (complain && r.message) std::fprintf(stderr, r.message, t);
    // Clamping needs a number that was actually read. With range 1 to 8, 12 gives 8 and 0 gives 1,
    // while bad text drops to the default below.
    if (good && r.bad == PsxEnvBad::Clamp) {
        *out = over || n > r.hi ? r.hi : r.lo;
        return true;
    }
    if (r.has_default) *out = r.dflt;
    return r.has_default;
}

bool real_of(const PsxEnvRow &r, const char *t, double *out) {
    if (!t || (!t[0] && r.empty != PsxEnvEmpty::Parse)) {
        if (r.has_default) *out = r.real_dflt;
        return r.has_default;
    }
    const double v = std::atof(t);
    if (v >= r.real_lo && v <= r.real_hi) {
        *out = v;
        return true;
    }
    if (r.message) std::fprintf(stderr, r.message, t);
    // NaN fails both range comparisons and also v == v, so it is never clamped and falls back to
    // the default.
    if (r.bad == PsxEnvBad::Clamp && v == v) {
        *out = v < r.real_lo ? r.real_lo : r.real_hi;
        return true;
    }
    if (r.has_default) *out = r.real_dflt;
    return r.has_default;
}

const char *text_of(const PsxEnvRow &r, const char *t) {
    if (t && !t[0] && r.empty != PsxEnvEmpty::Parse) return nullptr;
    return t;
}

// The variable's text, or its twin's when it is unset or empty.
const char *variable(const PsxEnvRow &r) {
    const char *t = std::getenv(r.name);
    // Only the twin's name is used: the text is still judged by this row's rule, and the twin's
    // own twin is not followed. If both are empty, the empty text is returned, so the row's empty
    // rule applies.
    if (r.twin < 0 || (t && t[0])) return t;
    const char *other = std::getenv(kRows[r.twin].name);
    return other && other[0] ? other : t;
}

Reading read_now(const PsxEnvRow &r) {
    const char *t = variable(r);
    Reading v{};
    // Filled for every kind, so psx_env_text also works on flag and number rows.
    v.text = text_of(r, t);
    switch (r.kind) {
        case PsxEnvKind::Flag: v.flag = flag_of(r, t); break;
        case PsxEnvKind::Number: v.has_number = number_of(r, t, &v.number, true); break;
        case PsxEnvKind::Real: v.has_real = real_of(r, t, &v.real); break;
        case PsxEnvKind::Text:
        case PsxEnvKind::Path: break;
    }
    return v;
}

Reading reading(PsxEnv id) {
    const PsxEnvRow &r = at(id);
    if (r.when != PsxEnvWhen::Once) return read_now(r);
    Cache &c = s_cache[size_t(id)];
    // The acquire load pairs with the release store below, so a thread that sees ready also sees
    // the finished value without taking the lock.
    if (!c.ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(s_first_read);
        // Checked again because another thread may have filled the entry while this one waited;
        // the row is then read, and its message printed, just once.
        if (!c.ready.load(std::memory_order_relaxed)) {
            c.value = read_now(r);
            c.ready.store(true, std::memory_order_release);
        }
    }
    return c.value;
}

}  // namespace

const PsxEnvRow &psx_env_row(PsxEnv id) { return at(id); }
const char *psx_env_name(PsxEnv id) { return at(id).name; }

int psx_env_flag(PsxEnv id) {
    expect_kind(at(id), at(id).kind == PsxEnvKind::Flag);
    return reading(id).flag;
}

bool psx_env_number(PsxEnv id, int64_t *out) {
    expect_kind(at(id), at(id).kind == PsxEnvKind::Number);
    const Reading v = reading(id);
    if (v.has_number) *out = v.number;
    return v.has_number;
}

int64_t psx_env_int(PsxEnv id) {
    // Preloaded because psx_env_number leaves n alone when it has no value; a row without a
    // default then gives blank's 0.
    int64_t n = at(id).dflt;
    psx_env_number(id, &n);
    return n;
}

bool psx_env_real(PsxEnv id, double *out) {
    expect_kind(at(id), at(id).kind == PsxEnvKind::Real);
    const Reading v = reading(id);
    if (v.has_real) *out = v.real;
    return v.has_real;
}

const char *psx_env_text(PsxEnv id) { return reading(id).text; }

// Looks at the row's own variable only, past both the twin and the cache.
bool psx_env_is_set(PsxEnv id) { return std::getenv(at(id).name) != nullptr; }

int psx_env_flag_of(PsxEnv id, const char *text) { return flag_of(at(id), text); }

// Stays silent on refused text; the caller can print the message through psx_env_report.
bool psx_env_number_of(PsxEnv id, const char *text, int64_t *out) { return number_of(at(id), text, out, false); }

void psx_env_report(PsxEnv id, const char *text) {
    if (at(id).message) std::fprintf(stderr, at(id).message, text ? text : "");
}

void psx_env_forget(PsxEnv id) {
    std::lock_guard<std::mutex> lock(s_first_read);
    s_cache[size_t(id)].ready.store(false, std::memory_order_release);
}

void psx_env_forget(std::initializer_list<PsxEnv> ids) {
    // Each call takes the mutex itself, so it must not be held here: std::mutex cannot be locked
    // twice by one thread.
    for (PsxEnv id : ids) psx_env_forget(id);
}

void psx_env_forget_all() {
    std::lock_guard<std::mutex> lock(s_first_read);
    for (Cache &c : s_cache) c.ready.store(false, std::memory_order_release);
}

const char *psx_env_host(const char *name) { return std::getenv(name); }
