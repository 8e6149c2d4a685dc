#pragma once
// Runs an outside program with an argument vector (never through a shell).
#include <filesystem>
#include <string>
#include <vector>

// Starts `argv[0]` (searched in PATH) with `extra_env` ("NAME=value") added to
// the environment, output to `log` (or discarded when empty), and waits.
// Returns the exit status, or -1 when it could not start or was killed.
int run_program(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                const std::filesystem::path &log = {});
