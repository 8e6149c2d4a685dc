#include "config/text/toml_prescan.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace PSXTovrelV4 {

namespace {

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A character that ends a bare value (a number, a date, true or false).
bool ends_bare_value(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '#':
        case '=':
        case '"':
        case '\'': return true;
        default: return false;
    }
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// False when `token` is written as a TOML integer (decimal with an optional
// sign, or 0x, 0o, 0b) whose value lies outside 64 signed bits. Anything else
// (floats, dates, booleans, broken text) is the library's to judge.
bool integer_in_range(const std::string &token) {
    size_t at = 0;
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative = token[at++] == '-';
    int base = 10;
    if (token.size() - at > 2 && token[at] == '0') {
        const char prefix = token[at + 1];
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10) at += 2;
    }
    const uint64_t limit = negative && base == 10 ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t value = 0;
    bool overflow = false, any_digit = false;
    for (; at < token.size(); ++at) {
        if (token[at] == '_') continue;
        const int d = digit_value(token[at]);
        if (d >= base) return true;  // not an integer
        any_digit = true;
        if (value > (limit - uint64_t(d)) / uint64_t(base)) overflow = true;
        if (!overflow) value = value * uint64_t(base) + uint64_t(d);
    }
    return !any_digit || !overflow;
}

class Prescan {
public:
    explicit Prescan(const std::string &text) : text_(text) {}

    std::string run() {
        while (at_ < text_.size() && fault_.empty()) step();
        return fault_;
    }

private:
    struct Frame {
        char kind;  // '[' an array, '{' an inline table
        int depth;  // its level
    };

    const std::string &text_;
    size_t at_ = 0;
    size_t line_ = 1, line_start_ = 0;
    std::vector<Frame> open_;  // never deeper than kTomlMaxNesting
    int table_depth_ = 0;      // levels of the last [table] header
    bool want_key_ = true;     // a key comes next (else a value)
    int value_depth_ = 0;      // levels around the value that comes next
    std::string fault_;

    char peek(size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

    void fail(size_t where, const std::string &reason) {
        size_t column = 1;
        for (size_t i = line_start_; i < where && i < text_.size(); ++i)
            if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
        fault_ = fmt::format("line {}, column {}: {}", line_, column, reason);
    }

    bool deep_enough_to_refuse(int depth, size_t where) {
        if (depth <= kTomlMaxNesting) return false;
        fail(where, fmt::format("arrays and tables nested deeper than {} levels", kTomlMaxNesting));
        return true;
    }

    // Levels around a key of the current table or inline table.
    int context_depth() const { return open_.empty() ? table_depth_ : open_.back().depth; }

    void newline() {
        ++line_;
        line_start_ = at_ + 1;
    }

    // Skips a string that starts at at_ (basic or literal, one line or many).
    void skip_string() {
        const char quote = peek();
        const bool multi = peek(1) == quote && peek(2) == quote;
        at_ += multi ? 3 : 1;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\\' && quote == '"') {
                if (peek(1) == '\n') {
                    ++at_;
                    newline();
                }
                at_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!multi) return;  // unterminated: the library reports it
                newline();
            } else if (c == quote && (!multi || (peek(1) == quote && peek(2) == quote))) {
                at_ += multi ? 3 : 1;
                // Up to two more quotes belong to a many-line string's text.
                for (int extra = 0; multi && extra < 2 && peek() == quote; ++extra) ++at_;
                return;
            }
            ++at_;
        }
    }

    // Reads a (dotted) key; returns the number of its parts.
    int read_key() {
        int parts = 0;
        for (;;) {
            while (peek() == ' ' || peek() == '\t') ++at_;
            if (peek() == '"' || peek() == '\'') {
                skip_string();
            } else if (bare_key_char(peek())) {
                while (bare_key_char(peek())) ++at_;
            } else {
                return parts;
            }
            ++parts;
            while (peek() == ' ' || peek() == '\t') ++at_;
            if (peek() != '.') return parts;
            ++at_;
        }
    }

    void header() {
        const size_t start = at_;
        ++at_;
        const bool array = peek() == '[';
        if (array) ++at_;
        const int depth = read_key() + (array ? 1 : 0);
        if (deep_enough_to_refuse(depth, start)) return;
        table_depth_ = depth;
        while (peek() == ' ' || peek() == '\t') ++at_;
        for (int closing = array ? 2 : 1; closing > 0 && peek() == ']'; --closing) ++at_;
        want_key_ = false;  // nothing may follow on the line; the library says so
        value_depth_ = table_depth_;
    }

    void key_value() {
        const size_t start = at_;
        const int parts = read_key();
        if (parts == 0) {  // not a key: scanned as a value
            want_key_ = false;
            value_depth_ = context_depth();
            return;
        }
        value_depth_ = context_depth() + parts - 1;
        if (deep_enough_to_refuse(value_depth_, start)) return;
        while (peek() == ' ' || peek() == '\t') ++at_;
        if (peek() == '=') ++at_;
        want_key_ = false;
    }

    void open(char kind) {
        const int depth = value_depth_ + 1;
        if (deep_enough_to_refuse(depth, at_)) return;
        open_.push_back({kind, depth});
        ++at_;
        want_key_ = kind == '{';
        value_depth_ = depth;
    }

    void close() {
        ++at_;
        if (!open_.empty()) open_.pop_back();
        want_key_ = false;
        value_depth_ = context_depth();
    }

    void comma() {
        ++at_;
        want_key_ = !open_.empty() && open_.back().kind == '{';
        value_depth_ = context_depth();
    }

    void bare_value() {
        const size_t start = at_;
        while (at_ < text_.size() && !ends_bare_value(text_[at_])) ++at_;
        if (!integer_in_range(text_.substr(start, at_ - start))) fail(start, "integer out of the 64-bit range");
    }

    void step() {
        const char c = peek();
        switch (c) {
            case ' ':
            case '\t':
            case '\r': ++at_; return;
            case '\n':
                newline();
                ++at_;
                if (open_.empty()) want_key_ = true;  // a new statement
                return;
            case '#':
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
                return;
            case ',': comma(); return;
            case ']':
            case '}': close(); return;
            default: break;
        }
        if (want_key_) {
            if (c == '[' && open_.empty())
                header();
            else if (c == '[' || c == '{' || c == '=')
                want_key_ = false, value_depth_ = context_depth();
            else
                key_value();
            return;
        }
        if (c == '[' || c == '{')
            open(c);
        else if (c == '"' || c == '\'')
            skip_string();
        else if (c == '=')
            ++at_;
        else
            bare_value();
    }
};

}  // namespace

std::string toml_prescan(const std::string &text) { return Prescan(text).run(); }

}  // namespace PSXTovrelV4
