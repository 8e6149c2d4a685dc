#pragma once
// The folder a host tool writes its output into. A failed run leaves nothing
// new behind: the folders this run made (the output folder and any missing
// parents) are removed again with their contents unless the run keeps them,
// also when a signal stops the tool (tool_stop_cleanup.h). A folder that was
// there before the run is never removed.
#include <filesystem>
#include <string>

class ToolOutputDir {
public:
    ToolOutputDir() = default;
    ToolOutputDir(const ToolOutputDir &) = delete;
    ToolOutputDir &operator=(const ToolOutputDir &) = delete;
    ~ToolOutputDir();

    // Makes `dir` and its missing parents; false with "cannot create DIR: why".
    bool create(const std::filesystem::path &dir, std::string &error);
    // The run succeeded: what it made stays.
    void keep();

private:
    std::filesystem::path made_;  // the outermost folder this run made; empty if none
    int stop_ticket_ = -1;        // its registration for a stop
};
