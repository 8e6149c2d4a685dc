#pragma once
// The switchboard: every environment switch of the program has one row here
// (the env_switches_*.inc files), and every read of one goes through it. A
// row carries the switch's own rule: when it is read (once per process, at
// every boot, at each call), its kind (on/off with the spellings it accepts,
// a number with its range, a text, a path), its default, and what a text it
// cannot use does (treated as unset, or clamped into range), with the line
// printed then.
//
// Rows read "once" keep their first reading for the process; the others read
// the environment whenever asked (a "boot" switch is asked once per boot).
// Variables that are not the program's own switches (HOME, PATH, DISPLAY,
// APPIMAGE ...) are read plainly with psx_env_host.
#include <cstdint>
#include <initializer_list>

// PsxEnv::PSX_ICACHE and so on: one name per row, the variable's own.
enum class PsxEnv : uint16_t {
#define PSX_ENV_ROW(name, ...) name,
#include "platform/env/env_switches_core.inc"
#include "platform/env/env_switches_front.inc"
#include "platform/env/env_switches_netplay.inc"
#include "platform/env/env_switches_state.inc"
#undef PSX_ENV_ROW
    count
};

enum class PsxEnvWhen : uint8_t {
    Once,  // first read kept for the process
    Boot,  // read again at every boot by its reader
    Call,  // read at each use
};

enum class PsxEnvKind : uint8_t { Flag, Number, Real, Text, Path };

// How a set, non-empty on/off switch reads.
enum class PsxEnvSpell : uint8_t {
    Off0,         // off when it begins with '0'
    Off0nN,       // off when it begins with '0', 'n' or 'N'
    On1,          // on only when it begins with '1'
    Exactly1,     // on only when it is "1"
    OffExactly0,  // off only when it is "0"
    AnySet,       // on whenever set
    Words,        // on when it is "1", "true", "yes" or "on" (trimmed, any case)
    YesLike,      // on when it begins with '1', 'o', 't' or 'y' (any case)
};

// What a set but empty value means.
enum class PsxEnvEmpty : uint8_t {
    Unset,  // as if unset
    Off,    // a flag that is off
    On,     // a flag that is on
    Parse,  // read like any other text (atoi's "" is 0)
};

// How a number's text reads.
enum class PsxEnvParse : uint8_t {
    Atoi,       // std::atoi: leading number, the rest ignored, none is 0
    Lead,       // strtoll in the row's base: leading number, the rest ignored, none is 0
    LeadU,      // strtoull in the row's base, as Lead
    Checked,    // as Lead, but no number at all is bad text
    Whole,      // strtoll in the row's base over the whole text, else bad text
    Digits,     // decimal digits only, else bad text
    DigitLead,  // begins with a digit (else bad text); strtoul, the rest ignored
};

// What a number out of its range or bad text does.
enum class PsxEnvBad : uint8_t {
    AsUnset,  // as if unset: the row's default, or the caller's own value
    Clamp,    // out of range: the nearest end (bad text still reads as unset)
};

struct PsxEnvRow {
    const char *name;
    PsxEnvWhen when;
    PsxEnvKind kind;
    // Flags.
    PsxEnvSpell spell;
    PsxEnvEmpty empty;
    int8_t flag_default;  // 1 on, 0 off, -1 none: the caller's setting stands
    // Numbers and reals.
    PsxEnvParse parse;
    uint8_t base;
    bool has_default;
    int64_t dflt, lo, hi;
    double real_dflt, real_lo, real_hi;
    PsxEnvBad bad;
    // The row whose variable is read when this one is unset or empty (the
    // older name of the same switch); -1 for none.
    int16_t twin;
    // Printed to stderr as printf(message, text) when the text is bad or out of
    // range; null for a switch that takes it silently.
    const char *message;
};

const PsxEnvRow &psx_env_row(PsxEnv id);
const char *psx_env_name(PsxEnv id);

// An on/off switch: 1 on, 0 off, -1 when it gives no value and its row has no
// default (the caller's own setting stands).
int psx_env_flag(PsxEnv id);
// A number: true with `out` set when the switch or its row's default gives a
// value; false otherwise (unset, or unusable and no default).
bool psx_env_number(PsxEnv id, int64_t *out);
// The number, or the row's default (a row with a default).
int64_t psx_env_int(PsxEnv id);
bool psx_env_real(PsxEnv id, double *out);
// The text of any row, or null when unset (and when empty, unless the row
// reads an empty text).
const char *psx_env_text(PsxEnv id);
// Whether the variable is set at all (empty included), read now.
bool psx_env_is_set(PsxEnv id);

// The same rules over a given text (null: unset), without the environment.
int psx_env_flag_of(PsxEnv id, const char *text);
bool psx_env_number_of(PsxEnv id, const char *text, int64_t *out);

// Prints the row's message for a text its reader refused.
void psx_env_report(PsxEnv id, const char *text);

// Forgets what "once" rows read, so that the next read sees the environment
// again: for tests that change a switch between runs in one process.
void psx_env_forget(PsxEnv id);
void psx_env_forget(std::initializer_list<PsxEnv> ids);
void psx_env_forget_all();

// A variable that is not one of the program's switches (HOME, PATH ...).
const char *psx_env_host(const char *name);
