/*
 * Builds the rows of the switch table in constant expressions. A starting function takes a row of
 * neutral values from blank and sets its kind. Each refinement then copies the rule, changes the
 * copy and returns it, which is what lets the calls chain, and row finally adds the variable's
 * name and read time.
 */
#pragma once
// The words the rows of env_switches_*.inc are written in: a rule starts as
// flag(spelling), num(parse, base), real(), text() or path() and is refined
// by .def(...), .range(lo, hi), .clamp(), .empty(...), .twin(other) and
// .says(message).
#include <cstdint>
#include <limits>

#include "platform/env/psx_env.h"

namespace psx_env_rules {

constexpr auto Once = PsxEnvWhen::Once;
constexpr auto Boot = PsxEnvWhen::Boot;
constexpr auto Call = PsxEnvWhen::Call;

constexpr auto Off0 = PsxEnvSpell::Off0;
constexpr auto Off0nN = PsxEnvSpell::Off0nN;
constexpr auto On1 = PsxEnvSpell::On1;
constexpr auto Exactly1 = PsxEnvSpell::Exactly1;
constexpr auto OffExactly0 = PsxEnvSpell::OffExactly0;
constexpr auto AnySet = PsxEnvSpell::AnySet;
constexpr auto Words = PsxEnvSpell::Words;
constexpr auto YesLike = PsxEnvSpell::YesLike;

constexpr auto Unset = PsxEnvEmpty::Unset;
constexpr auto Off = PsxEnvEmpty::Off;
constexpr auto On = PsxEnvEmpty::On;
constexpr auto Parse = PsxEnvEmpty::Parse;

constexpr auto Atoi = PsxEnvParse::Atoi;
constexpr auto Lead = PsxEnvParse::Lead;
constexpr auto LeadU = PsxEnvParse::LeadU;
constexpr auto Checked = PsxEnvParse::Checked;
constexpr auto Whole = PsxEnvParse::Whole;
constexpr auto Digits = PsxEnvParse::Digits;
constexpr auto DigitLead = PsxEnvParse::DigitLead;

// These ends are blank's range, so a number row without range() turns away no value that fits
// int64_t.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct Rule {
    PsxEnvRow r;
    // A flag's default (1 or 0); without one the caller's setting stands.
    constexpr Rule def(int v) const {
        // The kind picks the field: flags use flag_default, while numbers need has_default beside
        // dflt because 0 is a valid default. A real row takes its default from defr, which fills
        // real_dflt.
        Rule o = *this;
        if (o.r.kind == PsxEnvKind::Flag) {
            o.r.flag_default = int8_t(v);
        } else {
            o.r.has_default = true;
            o.r.dflt = v;
        }
        return o;
    }
    constexpr Rule def64(int64_t v) const {
        Rule o = *this;
        o.r.has_default = true;
        o.r.dflt = v;
        return o;
    }
    constexpr Rule defr(double v) const {
        Rule o = *this;
        o.r.has_default = true;
        o.r.real_dflt = v;
        return o;
    }
    constexpr Rule range(int64_t lo, int64_t hi) const {
        // Both ends are accepted: range(1, 8) takes 1 and 8 and turns away 0 and 9.
        Rule o = *this;
        o.r.lo = lo;
        o.r.hi = hi;
        return o;
    }
    constexpr Rule ranger(double lo, double hi) const {
        Rule o = *this;
        o.r.real_lo = lo;
        o.r.real_hi = hi;
        return o;
    }
    constexpr Rule clamp() const {
        Rule o = *this;
        o.r.bad = PsxEnvBad::Clamp;
        return o;
    }
    constexpr Rule empty(PsxEnvEmpty e) const {
        Rule o = *this;
        o.r.empty = e;
        return o;
    }
    constexpr Rule twin(PsxEnv other) const {
        Rule o = *this;
        // The enum value doubles as the twin's index in the row table, leaving -1 free for no
        // twin.
        o.r.twin = int16_t(other);
        return o;
    }
    // The message becomes a printf format with the variable's text as its one argument, so it may
    // hold one %s at most, and a literal percent sign must be doubled.
    constexpr Rule says(const char *message) const {
        Rule o = *this;
        o.r.message = message;
        return o;
    }
};

constexpr PsxEnvRow blank(PsxEnvKind kind) {
    // The values are positional and must follow the field order of PsxEnvRow.
    return PsxEnvRow{nullptr,
                     PsxEnvWhen::Once,
                     kind,
                     PsxEnvSpell::Off0,
                     PsxEnvEmpty::Unset,
                     -1,
                     PsxEnvParse::Lead,
                     10,
                     false,
                     0,
                     kMin,
                     kMax,
                     0.0,
                     -1e308,
                     1e308,
                     PsxEnvBad::AsUnset,
                     -1,
                     nullptr};
}

constexpr Rule flag(PsxEnvSpell spell) {
    Rule o{blank(PsxEnvKind::Flag)};
    o.r.spell = spell;
    return o;
}
// The base reaches only Lead, LeadU, Checked and Whole; the other parses are decimal. Base 0 lets
// the prefix decide, so "0x10" reads as 16.
constexpr Rule num(PsxEnvParse parse, int base = 10) {
    Rule o{blank(PsxEnvKind::Number)};
    o.r.parse = parse;
    o.r.base = uint8_t(base);
    return o;
}
constexpr Rule real() { return Rule{blank(PsxEnvKind::Real)}; }
constexpr Rule text() { return Rule{blank(PsxEnvKind::Text)}; }
constexpr Rule path() { return Rule{blank(PsxEnvKind::Path)}; }

constexpr PsxEnvRow row(const char *name, PsxEnvWhen when, Rule rule) {
    PsxEnvRow r = rule.r;
    r.name = name;
    r.when = when;
    return r;
}

}  // namespace psx_env_rules
