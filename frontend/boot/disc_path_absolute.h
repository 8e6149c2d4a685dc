#pragma once
// The path of a disc image as the front end keeps it and hands it on, from
// the command line, the settings, the game's disc list, "disc.cfg", the
// picker or the launcher to the drive: absolute (a relative path is taken
// from the working folder). Made so here only, when one is built; a path the
// system cannot make absolute is kept as given. Nothing else changes: a cue
// sheet stays the cue, all its tracks (CD audio included), even when a
// same-named .bin lies beside it.
#include <filesystem>
#include <string>

class DiscPath {
public:
    DiscPath() = default;
    explicit DiscPath(const std::filesystem::path &given);

    const std::filesystem::path &path() const { return path_; }
    operator const std::filesystem::path &() const { return path_; }
    bool empty() const { return path_.empty(); }
    std::string string() const { return path_.string(); }

    friend bool operator==(const DiscPath &a, const DiscPath &b) { return a.path_ == b.path_; }
    friend bool operator!=(const DiscPath &a, const DiscPath &b) { return !(a == b); }

private:
    std::filesystem::path path_;
};
