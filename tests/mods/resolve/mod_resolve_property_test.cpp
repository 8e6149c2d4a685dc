// Random small catalogs: the resolver is deterministic, and an accepted plan's
// writes agree with each other: one buffer holds every guard, and after all
// writes are made every owned byte holds its owner's new value.
#include <gtest/gtest.h>

#include <random>

#include "mods/packages/mod_package_manager.h"

using namespace PSXTovrelV4;

namespace {

// Each byte is drawn from the caller's generator, so a draw added or moved here changes all later
// catalogs of the run.
ModBytes random_bytes(std::mt19937 &rng, size_t n) {
    ModBytes b(n);
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng() % 3);  // few values: agreements happen
    return b;
}

ModPackageManager random_catalog(std::mt19937 &rng) {
    ModPackageManager catalog;
    const int count = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < count; i++) {
        ModPackage p;
        p.id = "p" + std::to_string(i);
        p.version = "1.0.0";
        p.targets = {{"*", "", ""}};
        ModFeature f;
        f.id = "f";
        f.name = "F";
        f.default_enabled = true;
        p.features = {f};
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0; n--) {
            ModPatch patch;
            patch.feature = "f";
            // Offsets 0 to 23 with guards of 1 to 6 bytes crowd the patches so that they often
            // meet. The last byte touched is 23 + 5 = 28, well inside the test's 64-cell buffer.
            patch.offset = static_cast<int64_t>(rng() % 24);
            patch.expected = random_bytes(rng, 1 + rng() % 6);
            patch.order = static_cast<int64_t>(rng() % 3) - 1;
            if (rng() % 2) {
                patch.replace = random_bytes(rng, patch.expected.size());
            } else {
                // The field starts inside the guard and its length is capped by what is left: with
                // a guard of 6 and a start of 4 it gets 1 or 2 bytes, so it cannot run past the
                // end.
                const int64_t at = static_cast<int64_t>(rng() % patch.expected.size());
                patch.fields = {
                    {at, random_bytes(rng, 1 + rng() % (patch.expected.size() - at)), "", ModValueEncoding::u8, 0}};
            }
            p.patches.push_back(patch);
        }
        catalog.packages[p.id][p.version] = p;
    }
    return catalog;
}

TEST(ModResolveProperty, DeterministicAndSelfConsistent) {
    // With a fixed seed the same 400 catalogs come up on each run, so the round number in a
    // failure is enough to find its catalog again.
    std::mt19937 rng(2024);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 400; round++) {
        const ModPackageManager catalog = random_catalog(rng);
        const ModResolution a = catalog.resolve("quelt", "", "");
        const ModResolution b = catalog.resolve("quelt", "", "");
        ASSERT_EQ(a.ok, b.ok);
        ASSERT_EQ(a.fingerprint(), b.fingerprint());
        ASSERT_EQ(a.errors, b.errors);
        if (!a.ok) {
            refused++;
            // A refused plan must not carry writes that a caller could still apply.
            EXPECT_TRUE(a.writes.empty());
            EXPECT_EQ(a.errors.size() >= a.diagnostics.size(), true);
            continue;
        }
        accepted++;
        // One buffer that holds every guard, marked where a guard set it.
        std::vector<int> buffer(64, -1);
        for (const ModResolution::Write &w : a.writes) {
            for (size_t i = 0; i < w.expected.size(); i++) {
                int &cell = buffer[w.offset + i];
                // A cell of -1 has no guard yet. Guard bytes widen to 0 to 255, so they cannot be
                // mistaken for that mark.
                ASSERT_TRUE(cell < 0 || cell == w.expected[i]) << "round " << round << ": guards disagree";
                cell = w.expected[i];
            }
        }
        std::vector<int> after = buffer;
        // All writes go in before one is checked. Checking each as it is made would miss a later
        // write that changes the same byte.
        for (const ModResolution::Write &w : a.writes) {
            if (w.fields.empty()) {
                for (size_t i = 0; i < w.replacement.size(); i++) after[w.offset + i] = w.replacement[i];
            } else {
                for (const auto &f : w.fields)
                    for (size_t i = 0; i < f.bytes.size(); i++) after[w.offset + f.offset + i] = f.bytes[i];
            }
        }
        for (const ModResolution::Write &w : a.writes) {
            if (w.fields.empty()) {
                for (size_t i = 0; i < w.replacement.size(); i++)
                    ASSERT_EQ(after[w.offset + i], w.replacement[i]) << "round " << round << ": changes disagree";
            } else {
                for (const auto &f : w.fields)
                    for (size_t i = 0; i < f.bytes.size(); i++)
                        ASSERT_EQ(after[w.offset + f.offset + i], f.bytes[i]) << "round " << round;
            }
        }
    }
    // Both outcomes must turn up often enough, or the checks of one branch could pass without
    // having run.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 20);
}

}  // namespace
