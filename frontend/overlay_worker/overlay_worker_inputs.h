#pragma once
// What the overlay worker (frontend/overlay_worker/overlay_worker.h) starts
// from; start-up keeps it with the session's state.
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
    std::filesystem::path game_toml;  // empty when start-up found none
    std::string compile_cmd;
    bool has_compile_cmd = false;
    std::string compile_cmd_tcc;
    bool has_compile_cmd_tcc = false;
    std::filesystem::path cache_root;      // empty: "cache" beside the program
    std::filesystem::path toolchain_root;  // the folder of overlay_toolchain; empty: the program's
};
