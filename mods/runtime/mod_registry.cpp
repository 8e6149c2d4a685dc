/*
 * Keeps two process-wide maps from an id to compiled-in code, one for plug-in hooks and one for
 * resolvers, and translates channel names to and from text. Registration refuses a null function,
 * an id that valid_id rejects and a slot already taken, so a later caller cannot replace an
 * earlier one. The invoke functions look the id up at the moment of the call and pass over a
 * missing hook silently. A hook must therefore be registered before the plan's hooks run, or that
 * run goes by without it.
 */
#include "mods/runtime/mod_registry.h"

#include <map>

#include "mods/packages/mod_value_rules.h"
#include "mods/runtime/psx_mod_api.h"

namespace PSXTovrelV4 {

namespace {

struct PluginHooks {
    ModPluginHook activation = nullptr;
    ModPluginHook vblank = nullptr;
};

// Function-local statics: built once on first use (thread-safe), so static
// initialisers in any unit may register.
std::map<std::string, PluginHooks> &registered_plugins() {
    static std::map<std::string, PluginHooks> registry;
    return registry;
}

std::map<std::string, ModBuiltinResolver> &builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> registry;
    return registry;
}

// The member pointer picks the kind of hook, so one id can register its activation and VBlank
// hooks in separate calls. Both tests come before the lookup, because operator[] would create an
// entry even for a refused id.
bool register_hook(const std::string &id, ModPluginHook hook, ModPluginHook PluginHooks::*kind) {
    if (!hook || !valid_id(id)) return false;
    PluginHooks &hooks = registered_plugins()[id];
    if (hooks.*kind) return false;
    hooks.*kind = hook;
    return true;
}

void invoke_hook(const std::string &id, ModPluginHook PluginHooks::*kind) {
    const auto &registry = registered_plugins();
    const auto entry = registry.find(id);
    if (entry != registry.end() && entry->second.*kind) (entry->second.*kind)();
}

}  // namespace

bool mod_register_activation_plugin(const std::string &id, ModPluginHook hook) {
    return register_hook(id, hook, &PluginHooks::activation);
}

bool mod_register_vblank_plugin(const std::string &id, ModPluginHook hook) {
    return register_hook(id, hook, &PluginHooks::vblank);
}

bool mod_plugin_registered(const std::string &id) {
    const auto &registry = registered_plugins();
    const auto entry = registry.find(id);
    return entry != registry.end() && (entry->second.activation || entry->second.vblank);
}

void mod_invoke_activation_plugin(const std::string &id) { invoke_hook(id, &PluginHooks::activation); }
void mod_invoke_vblank_plugin(const std::string &id) { invoke_hook(id, &PluginHooks::vblank); }
// Also drops what static initialisers registered. Those run once per process, so such hooks stay
// gone until something registers them again.
void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver) {
    if (!resolver || !valid_id(id)) return false;
    // emplace leaves an existing entry as it is and then yields false.
    return builtin_resolvers().emplace(id, std::move(resolver)).second;
}

const ModBuiltinResolver *mod_find_builtin_resolver(const std::string &id) {
    const auto &registry = builtin_resolvers();
    const auto entry = registry.find(id);
    // Points into the map. Registering other ids does not move the entry, so the pointer holds
    // until the registry is cleared.
    return entry == registry.end() ? nullptr : &entry->second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

const char *mod_channel_name(ModChannel channel) {
    switch (channel) {
        case ModChannel::experimental: return "experimental";
        case ModChannel::developer: return "developer";
        default: return "stable";
    }
}

bool mod_channel_from_name(const std::string &text, ModChannel &out) {
    static const std::pair<const char *, ModChannel> names[] = {{"stable", ModChannel::stable},
                                                                {"experimental", ModChannel::experimental},
                                                                {"developer", ModChannel::developer}};
    for (const auto &[name, channel] : names) {
        if (text == name) {
            out = channel;
            return true;
        }
    }
    return false;
}

}  // namespace PSXTovrelV4

extern "C" int psx_mod_register_activation_plugin(const char *id, void (*hook)(void)) {
    // The null test must come first, because building a std::string from a null pointer is
    // undefined.
    return id && PSXTovrelV4::mod_register_activation_plugin(id, hook) ? 1 : 0;
}

extern "C" int psx_mod_register_vblank_plugin(const char *id, void (*hook)(void)) {
    return id && PSXTovrelV4::mod_register_vblank_plugin(id, hook) ? 1 : 0;
}
