#include "tools/tool_cli/tool_output_dir.h"

#include "tools/tool_cli/tool_stop_cleanup.h"

namespace fs = std::filesystem;

namespace {

// The outermost of `dir` and its parents that does not exist yet (not even as
// a dangling link); empty when `dir` exists.
fs::path first_missing(const fs::path &dir) {
    fs::path missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing = p;
        if (p == p.parent_path()) break;
    }
    return missing;
}

}  // namespace

ToolOutputDir::~ToolOutputDir() {
    if (made_.empty()) return;
    std::error_code ec;
    fs::remove_all(made_, ec);
    tool_stop_cleanup_drop(stop_ticket_);
}

void ToolOutputDir::keep() {
    made_.clear();
    tool_stop_cleanup_drop(stop_ticket_);
    stop_ticket_ = -1;
}

bool ToolOutputDir::create(const fs::path &dir, std::string &error) {
    const fs::path missing = first_missing(dir);
    // Armed before the folder exists: a stop in between leaves nothing.
    if (made_.empty() && !missing.empty()) {
        made_ = missing;  // also what a half-done create made
        stop_ticket_ = tool_stop_cleanup_add(made_);
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        error = "cannot create " + dir.string() + ": " + (ec ? ec.message() : "not a folder");
        return false;
    }
    return true;
}
