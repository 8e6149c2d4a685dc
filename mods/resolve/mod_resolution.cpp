/*
 * Puts off the costly disc hash until something needs it. A plan's fingerprint reads the source
 * disc's hash, which runs the deferred function once, and then hashes that text together with the
 * canonical lines. Both results are kept for later reads.
 */
#include "mods/resolve/mod_resolution.h"

#include "mods/packages/mod_files.h"

namespace PSXTovrelV4 {

ModDiscSha256::ModDiscSha256(std::string known) : value_(std::make_shared<Value>(Value{{}, std::move(known)})) {}

ModDiscSha256 ModDiscSha256::deferred(std::function<std::string()> make) {
    ModDiscSha256 d;
    d.value_ = std::make_shared<Value>(Value{std::move(make), {}});
    return d;
}

const std::string &ModDiscSha256::get() const {
    static const std::string unknown;
    if (!value_) return unknown;
    if (value_->make) {
        // Cleared before the call: a read from inside it sees the empty text.
        std::function<std::string()> make = std::move(value_->make);
        value_->make = nullptr;
        value_->text = make();
    }
    return value_->text;
}

bool ModDiscSha256::made() const { return !value_ || !value_->make; }

const std::string &ModResolution::fingerprint() const {
    // A plan that is not ok keeps the empty text for good, so ok and the canonical lines must be
    // final before the first call.
    if (!fingerprint_) {
        fingerprint_.emplace();
        if (ok) {
            const std::string text = "source_disc=" + source_disc.get() + "\n" + canonical_lines;
            *fingerprint_ = fingerprint_text(text.data(), text.size());
        }
    }
    return *fingerprint_;
}

}  // namespace PSXTovrelV4
