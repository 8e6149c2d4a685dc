#pragma once
// BIOS profile: a TOML file describing one BIOS ROM image for the offline
// translation of BIOS code. Read and checked like game.toml; it may not hold
// run-time options.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXTovrelV4 {

struct BiosVectorTable {  // [[recompiler.bios_vectors]]
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {  // [[recompiler.bios_aliases]]
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

struct BiosCopyRegion {  // [[recompiler.address_model.copy]]
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // dispatch_key "ram" (true) or "rom" (false)
    bool kernel_bless = false;
};

struct BiosProfile {
    std::filesystem::path profile_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> vectors;
    std::vector<BiosAlias> aliases;
    std::vector<BiosCopyRegion> copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;
    uint32_t deliver_event_ret = 0;
};

// Throws std::runtime_error (or the TOML library's error) on the first fault.
BiosProfile load_bios_config(const std::filesystem::path &path);

}  // namespace PSXTovrelV4
