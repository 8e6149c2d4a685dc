#pragma once
// The overlay worker: prepares the compiled-overlay cache while the launcher is
// open. It runs on its own thread and reports failure by throwing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayWorkerInputs {
    std::string program_path;
    std::filesystem::path project_root;
    std::string game_id;
    bool capture_history = false;
    std::string capture_persist_dir;
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_block;
    std::string backend;
    std::filesystem::path game_toml;
    std::string compile_cmd;
    bool has_compile_cmd = false;
    std::string compile_cmd_tcc;
    bool has_compile_cmd_tcc = false;
};

// Throws std::exception on failure.
void overlay_worker(const OverlayWorkerInputs &inputs);
