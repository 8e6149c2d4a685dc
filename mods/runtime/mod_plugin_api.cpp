// The plug-in interface: the hooks of the plug-ins the plan in force lists,
// the player's option values and resource paths, guest memory, the mod
// memory windows, display facts, and function-entry hooks.
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/traces/fntrace.h"
#include "gpu/processor/gpu_display.h"
#include "gpu/widescreen/widescreen.h"
#include "mods/runtime/mod_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/psx_mod_api.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"

using namespace PSXTovrelV4;

namespace {

// The id serves only to refuse a double registration. The address is matched in full, so
// 0x80010000 and 0x00010000 are different entries.
struct FunctionEntryPlugin {
    std::string id;
    uint32_t address;
    void (*callback)(CPUState *, uint32_t);
};

// The list is built on the first call, so a static initialiser in any unit can register without
// depending on the order in which units are initialised.
std::vector<FunctionEntryPlugin> &function_entry_plugins() {
    static std::vector<FunctionEntryPlugin> list;
    return list;
}

bool plan_in_force() {
    const RuntimeMods &m = state();
    return m.initialized && m.active.ok;
}

// Runs one kind of hook for every plug-in of the plan, in plan order.
void run_plugin_hooks(void (*invoke)(const std::string &)) {
    RuntimeMods &m = state();
    if (!plan_in_force()) return;
    for (const ModResolution::Plugin &p : m.active.plugins) {
        // Tells psx_mod_current_resource_path whose hook is running. It is cleared after the call,
        // so a lookup made outside these hooks finds no owner and returns 0.
        m.current_plugin = &p;
        invoke(p.plugin_id);
        m.current_plugin = nullptr;
    }
}

int copy_out(const std::string &text, char *out, uint32_t size) {
    // Text that does not fit is refused, not cut: "abc" needs a size of 4 because of its
    // terminating zero. Empty text also gives 0, so a caller cannot tell an empty value from a
    // missing one.
    if (text.empty() || size < text.size() + 1) return 0;
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

void mod_runtime_activate_plugins() { run_plugin_hooks(mod_invoke_activation_plugin); }
void mod_runtime_on_vblank() { run_plugin_hooks(mod_invoke_vblank_plugin); }

extern "C" {

int psx_mod_game_started(void) { return fntrace_is_game_started(); }

int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         uint32_t size) {
    // Cleared before the other tests, so a result of 0 leaves an empty string in a buffer that has
    // room for one.
    if (out && size) out[0] = 0;
    if (!package_id || !feature_id || !option_id || !out || !size || !plan_in_force()) return 0;
    return copy_out(state().manager.feature_option_value(package_id, feature_id, option_id), out, size);
}

int psx_mod_current_resource_path(const char *resource_id, char *out, uint32_t size) {
    if (out && size) out[0] = 0;
    if (!resource_id || !resource_id[0] || !out || !size || !plan_in_force()) return 0;
    const RuntimeMods &m = state();
    if (!m.current_plugin) return 0;
    for (const ModResolution::Resource &r : m.active.resources) {
        // All three ids must match: two packages may use the same resource id, and the running
        // plug-in gets the path of its own.
        if (r.package_id == m.current_plugin->package_id && r.feature_id == m.current_plugin->feature_id &&
            r.resource_id == resource_id)
            return copy_out(r.path.string(), out, size);
    }
    return 0;
}

uint32_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address); }
uint32_t psx_mod_read_half(uint32_t address) { return psx_read_half(address); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
void psx_mod_write_byte(uint32_t address, uint32_t value) { psx_write_byte(address, value & 0xFF); }
void psx_mod_write_half(uint32_t address, uint32_t value) { psx_write_half(address, value & 0xFFFF); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    // The store is followed by marking the four bytes as executable, which psx_mod_write_word does
    // not do. The mask drops the segment bits, so 0x80010000 is marked as 0x00010000.
    psx_write_word(address, value);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) { return psx_mod_memory_alloc(size, alignment); }
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

int psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

int psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}

int psx_mod_register_function_entry_plugin(const char *id, uint32_t address, void (*callback)(CPUState *, uint32_t)) {
    if (!id || !id[0] || !address || !callback) return 0;
    auto &list = function_entry_plugins();
    // One id may watch several addresses and several ids may watch one address; the same pair
    // twice is refused.
    for (const FunctionEntryPlugin &p : list)
        if (p.id == id && p.address == address) return 0;
    list.push_back({id, address, callback});
    return 1;
}

}  // extern "C"

void psx_mod_function_entry(CPUState *cpu, uint32_t address) {
    if (!cpu) return;
    const auto &list = function_entry_plugins();
    // The size is read again on each turn, so a hook that another hook registers for this address
    // runs in this same pass.
    for (size_t i = 0; i < list.size(); i++)  // by index: a hook may register another
        if (list[i].address == address) list[i].callback(cpu, address);
}
