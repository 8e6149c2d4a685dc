#pragma once
// Process-wide registries of compiled-in code that manifests name by id:
// plug-ins (an activation and a VBlank hook) and built-in resolvers. Plug-ins
// register from static initialisers; the first registration of an id wins.
// Also the names of the package channels.
#include <functional>
#include <string>
#include <vector>

#include "mods/packages/mod_package.h"
#include "mods/resolve/mod_resolution.h"

namespace PSXTovrelV4 {

using ModPluginHook = void (*)();

bool mod_register_activation_plugin(const std::string &id, ModPluginHook hook);
bool mod_register_vblank_plugin(const std::string &id, ModPluginHook hook);
// The id has at least one hook.
bool mod_plugin_registered(const std::string &id);
// Run the id's hook of that kind; nothing when there is none.
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
void mod_clear_plugins_for_tests();

// Appends the package's writes and errors to the plan; false on failure.
using ModBuiltinResolver = std::function<bool(
    const ModPackage &package, const ModSelection &selection, const ModBuiltinResolverContext &context,
    std::vector<ModResolution::Write> &writes, std::vector<std::string> &errors)>;
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
// The resolver registered under `id`, or null.
const ModBuiltinResolver *mod_find_builtin_resolver(const std::string &id);
void mod_clear_builtin_resolvers_for_tests();

// "stable", "experimental", "developer" (any other value reads "stable").
const char *mod_channel_name(ModChannel channel);
// Exact, case-sensitive names; the output is untouched on failure.
bool mod_channel_from_name(const std::string &text, ModChannel &out);

}  // namespace PSXTovrelV4
