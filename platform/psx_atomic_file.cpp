#include "platform/psx_atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool set_error(std::string *error, const std::string &what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view bytes) {
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Creates a fresh temporary file beside `path`; O_EXCL keeps two writers apart.
int open_temp(const std::filesystem::path &path, std::filesystem::path &temp) {
    static unsigned s_counter;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder / ("." + path.filename().string() + ".tmp." + std::to_string(::getpid()) +
                         "." + std::to_string(__atomic_fetch_add(&s_counter, 1, __ATOMIC_RELAXED)));
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

}  // namespace

bool psx_write_file_atomic(const std::filesystem::path &path, std::string_view bytes,
                           std::string *error) {
    std::filesystem::path temp;
    int fd = open_temp(path, temp);
    if (fd < 0)
        return set_error(error, "cannot create a temporary file beside " + path.string());
    // Keep the permissions of the file being replaced.
    struct stat old_stat;
    if (::stat(path.c_str(), &old_stat) == 0)
        ::fchmod(fd, old_stat.st_mode & 07777);
    bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
    int saved_errno = errno;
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
