// Plug-in and built-in resolver registries and the channel names.
#include <gtest/gtest.h>

#include "mods/runtime/mod_registry.h"
#include "mods/runtime/psx_mod_api.h"

using namespace PSXTovrelV4;

namespace {

// Checks that the mod registries keep the first entry for an id, refuse malformed ids and empty
// callbacks, and that channel names convert both ways. Hooks are plain function pointers that can
// carry no state, so they report through this global array, one slot per hook. The fixture zeroes
// the counters and empties the resolver registry around each test. Plug-in ids stay registered for
// the rest of the process, so each test needs ids that no other test has taken.
int g_hook_calls[4];
void hook0() { g_hook_calls[0]++; }
void hook1() { g_hook_calls[1]++; }
void hook2() { g_hook_calls[2]++; }

// The plug-in registry also holds the program's own plug-ins, which other
// tests use: these tests register ids of their own instead of clearing it.
class ModRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_builtin_resolvers_for_tests();
        for (int &c : g_hook_calls) c = 0;
    }
    void TearDown() override { mod_clear_builtin_resolvers_for_tests(); }
};

TEST_F(ModRegistry, FirstRegistrationWins) {
    EXPECT_TRUE(mod_register_activation_plugin("test.first-wins", hook0));
    // The refused call must also leave the stored hook alone: the invoke below raises counter 0
    // and not counter 1.
    EXPECT_FALSE(mod_register_activation_plugin("test.first-wins", hook1));
    mod_invoke_activation_plugin("test.first-wins");
    EXPECT_EQ(g_hook_calls[0], 1);
    EXPECT_EQ(g_hook_calls[1], 0);

    // One hook of each kind, in either order.
    EXPECT_TRUE(mod_register_vblank_plugin("test.first-wins", hook2));
    EXPECT_TRUE(mod_plugin_registered("test.first-wins"));
    mod_invoke_vblank_plugin("test.first-wins");
    EXPECT_EQ(g_hook_calls[2], 1);
    // hook1 is stored here but its vblank side is never invoked, so counter 1 staying at 0 shows
    // that the activation calls below ran nothing.
    EXPECT_TRUE(mod_register_vblank_plugin("test.vblank-only", hook1));
    EXPECT_TRUE(mod_plugin_registered("test.vblank-only"));
    mod_invoke_activation_plugin("test.vblank-only");  // no hook of that kind: nothing runs
    mod_invoke_activation_plugin("never.registered");
    EXPECT_EQ(g_hook_calls[1], 0);
    EXPECT_FALSE(mod_plugin_registered("never.registered"));
}

TEST_F(ModRegistry, RefusedRegistrations) {
    // An upper-case letter, a dot at either end and an empty id are refused; dots and hyphens
    // inside, as in "test.first-wins", are accepted.
    for (const char *bad : {"Upper", ".lead", "", "trail."}) {
        EXPECT_FALSE(mod_register_activation_plugin(bad, hook0)) << bad;
        EXPECT_FALSE(mod_register_vblank_plugin(bad, hook0)) << bad;
        EXPECT_EQ(psx_mod_register_activation_plugin(bad, hook0), 0) << bad;
        EXPECT_FALSE(mod_register_builtin_resolver(bad, [](auto &&...) { return true; })) << bad;
        EXPECT_FALSE(mod_plugin_registered(bad));
    }
    // The refusals for a null hook must not reserve the id, because the same id is registered with
    // success further down.
    EXPECT_FALSE(mod_register_activation_plugin("test.c-entry", nullptr));
    EXPECT_FALSE(mod_plugin_registered("test.c-entry"));
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, hook0), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("test.c-entry", nullptr), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, hook0), 0);
    EXPECT_EQ(psx_mod_register_vblank_plugin("test.c-entry", hook0), 1);
    EXPECT_EQ(psx_mod_register_vblank_plugin("test.c-entry", hook1), 0);
    // The id is well formed, so it is the default-constructed resolver that causes the refusal.
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver()));
}

TEST_F(ModRegistry, BuiltinResolvers) {
    auto first = [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                    std::vector<ModResolution::Write> &writes, std::vector<std::string> &) {
        // The added write is a mark: finding one element after the call proves that this resolver
        // was stored and not the second.
        writes.emplace_back();
        return true;
    };
    auto second = [](auto &&...) { return false; };
    EXPECT_TRUE(mod_register_builtin_resolver("conv", first));
    EXPECT_FALSE(mod_register_builtin_resolver("conv", second));
    const ModBuiltinResolver *found = mod_find_builtin_resolver("conv");
    ASSERT_NE(found, nullptr);
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    EXPECT_TRUE((*found)(ModPackage{}, ModSelection{}, ModBuiltinResolverContext{}, writes, errors));
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_EQ(mod_find_builtin_resolver("other"), nullptr);
}

TEST(ModChannels, Names) {
    for (ModChannel c : {ModChannel::stable, ModChannel::experimental, ModChannel::developer}) {
        // Starts from a channel other than the expected one, so a lookup that returned true
        // without storing its result would be caught.
        ModChannel back = ModChannel::developer == c ? ModChannel::stable : ModChannel::developer;
        EXPECT_TRUE(mod_channel_from_name(mod_channel_name(c), back));
        EXPECT_EQ(back, c);
    }
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(9)), "stable");
    // Starts from a value other than the "stable" fallback, so the last check can tell that a
    // failed lookup leaves the output untouched.
    ModChannel out = ModChannel::experimental;
    EXPECT_FALSE(mod_channel_from_name("Stable", out));
    EXPECT_FALSE(mod_channel_from_name("", out));
    EXPECT_EQ(out, ModChannel::experimental);
}

}  // namespace
