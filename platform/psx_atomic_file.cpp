/*
 * Replaces files by rename, so a reader of the target path finds either the old content or the
 * new, whole. A single write clears out leftovers of dead writers, fills and syncs a temporary
 * file, then renames it and syncs the folder. The group replacement works on files that are
 * already written and keeps hard links to the old ones for undoing. errno carries the cause of a
 * failure up to set_error, so the code saves it across cleanup calls that could overwrite it.
 */
#include "platform/psx_atomic_file.h"
#include "platform/psx_atomic_file_c.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the current errno into text, so it has to run before another call changes errno. It
// returns false so that a caller can return its result directly.
bool set_error(std::string *error, const std::string &what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take only part of the bytes, so the loop moves on by what was accepted.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The writer's process id when `name` is one of our temporary names
// (".NAME.tmp.PID.N"), else 0.
pid_t temp_name_owner(const char *name) {
    if (name[0] != '.') return 0;
    const char *tmp = std::strstr(name + 1, ".tmp.");
    if (!tmp) return 0;
    // The last ".tmp." wins: NAME itself may hold those letters.
    for (const char *next; (next = std::strstr(tmp + 1, ".tmp.")) != nullptr;) tmp = next;
    // Five characters on from the marker the process id starts. ".a.txt.tmp.812.3" gives 812,
    // while ".a.txt.tmp.812.bak" gives 0 because the part after the id must be digits too.
    const char *p = tmp + 5;
    long pid = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && pid < 0x7FFFFFFF) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '.' || !p[1]) return 0;
    for (const char *q = p + 1; *q; ++q)
        if (*q < '0' || *q > '9') return 0;
    return static_cast<pid_t>(pid);
}

// A write killed between creating its temporary file and the rename leaves
// that file behind. Before writing into a folder, remove the temporary files
// of writers that no longer run; a live one (or a reused id) keeps its file.
void remove_stale_temps(const std::filesystem::path &folder) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t owner = temp_name_owner(entry->d_name);
        if (owner <= 0 || owner == self) continue;
        // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves that it is
        // gone; EPERM, for one, means it runs under another user.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        // The entry itself is judged, not what a link points at, so links and folders with a
        // matching name stay.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Creates a fresh temporary file beside `path`; O_EXCL keeps two writers apart.
int open_temp(const std::filesystem::path &path, std::filesystem::path &temp) {
    static unsigned s_counter;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "save.bin" in process 812 the first name is ".save.bin.tmp.812.0". The counter only
        // has to give distinct numbers, so relaxed ordering is enough.
        temp = folder / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                         std::to_string(__atomic_fetch_add(&s_counter, 1, __ATOMIC_RELAXED)));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name that is already taken is worth another attempt; other errors go back with
        // errno intact.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool psx_write_file_atomic(const std::filesystem::path &path, std::string_view bytes, std::string *error,
                           unsigned mode) {
    if (psx_file_is_read_only(path)) {
        // The check succeeded and left no error code, so one is set here for set_error to
        // describe.
        errno = EACCES;
        return set_error(error, "cannot write " + path.string() + " (the file is read-only)");
    }
    remove_stale_temps(path.has_parent_path() ? path.parent_path() : ".");
    std::filesystem::path temp;
    int fd = open_temp(path, temp);
    if (fd < 0) return set_error(error, "cannot create a temporary file beside " + path.string());
    // Keep the permissions of the file being replaced.
    struct stat old_stat;
    // fchmod is not subject to the umask, unlike the mode given to open. With no mode and no old
    // file, the new file keeps 0666 less the umask.
    if (mode != 0)
        ::fchmod(fd, mode & 07777);
    else if (::stat(path.c_str(), &old_stat) == 0)
        ::fchmod(fd, old_stat.st_mode & 07777);
    // The bytes must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing content.
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    int saved_errno = errno;
    // close can still report a delayed write error, and that must stop the rename.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved_errno = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved_errno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved_errno;
        return set_error(error, "cannot write " + path.string());
    }
    // Make the rename itself durable; a failure here does not undo the write.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return true;
}

std::string psx_write_failure(const std::filesystem::path &path, const std::string &reason) {
    if (reason.find(path.string()) != std::string::npos) return reason;
    return "cannot write " + path.string() + ": " + reason;
}

bool psx_file_is_read_only(const std::filesystem::path &path) {
    struct stat st;
    // 0444 counts as read-only and 0644 does not. The bits are tested rather than access(), which
    // would let root through.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool psx_replace_files_together(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> &moves,
                                const std::filesystem::path &scratch, std::string *error) {
    for (const auto &[from, to] : moves)
        if (psx_file_is_read_only(to)) {
            errno = EACCES;
            return set_error(error, "cannot write " + to.string() + " (the file is read-only)");
        }
    // Hard links keep each old file reachable while its name is replaced.
    std::vector<std::filesystem::path> backups(moves.size());
    bool ok = true;
    std::string failed;
    for (size_t i = 0; i < moves.size() && ok; ++i) {
        const auto &to = moves[i].second;
        // A target that does not exist yet keeps an empty backup entry, which tells the undo below
        // to delete it instead of restoring it.
        if (::access(to.c_str(), F_OK) != 0) continue;
        backups[i] = scratch / ("old." + std::to_string(i));
        // A failed link ends the loop with ok false, so no rename is started without its backup.
        if (::link(to.c_str(), backups[i].c_str()) != 0) ok = false, failed = to.string();
    }
    // A failing rename still advances the count: if the third move fails, done ends at 3. The undo
    // then visits that move too, which is harmless, since renaming between two links to the same
    // file does nothing.
    size_t done = 0;
    for (; ok && done < moves.size(); ++done)
        if (::rename(moves[done].first.c_str(), moves[done].second.c_str()) != 0)
            ok = false, failed = moves[done].second.string();
    if (ok) {
        for (const auto &b : backups)
            if (!b.empty()) ::unlink(b.c_str());
        return true;
    }
    const int saved_errno = errno;
    for (size_t i = 0; i < done; ++i) {  // put every replaced target back as it was
        if (!backups[i].empty())
            ::rename(backups[i].c_str(), moves[i].second.c_str());
        else
            ::unlink(moves[i].second.c_str());
    }
    // Names that were already renamed away are gone by now, and unlinking them again just fails
    // without effect.
    for (size_t i = 0; i < moves.size(); ++i) {
        ::unlink(moves[i].first.c_str());
        if (!backups[i].empty()) ::unlink(backups[i].c_str());
    }
    errno = saved_errno;
    return set_error(error, "cannot write " + failed + "; nothing was replaced");
}

extern "C" int psx_write_file_atomic_c(const char *path, const void *bytes, size_t count, char *error,
                                       size_t error_size) {
    std::string why;
    if (path && psx_write_file_atomic(path, std::string_view(static_cast<const char *>(bytes), count), &why)) return 1;
    // snprintf cuts the reason to the buffer and terminates it. A null path never reaches the
    // writer, so it gets its own text.
    if (error && error_size > 0) std::snprintf(error, error_size, "%s", path ? why.c_str() : "no file to write");
    return 0;
}
