#pragma once
// The hidden folder a psx_mkdisc run works in, inside its output folder:
// ".mkdisc_<pid>_<name>.XXXXXX", a fresh folder of its own. It goes when the
// run ends, also when a signal stops the tool; the folders of runs killed
// outright (SIGKILL, a crash) are removed by the next run in that folder,
// once their process no longer runs.
#include <filesystem>
#include <string>

class MkdiscWorkFolder {
public:
    MkdiscWorkFolder() = default;
    MkdiscWorkFolder(const MkdiscWorkFolder &) = delete;
    MkdiscWorkFolder &operator=(const MkdiscWorkFolder &) = delete;
    ~MkdiscWorkFolder();

    // Removes dead runs' folders from `out_dir`, then makes this run's.
    bool create(const std::filesystem::path &out_dir, const std::string &name, std::string &error);
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
    int stop_ticket_ = -1;
};

// Removes the work folders of runs whose process is gone from `out_dir`.
void mkdisc_remove_stale_work_folders(const std::filesystem::path &out_dir);
