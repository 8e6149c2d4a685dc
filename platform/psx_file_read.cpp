/*
 * Loads whole files with a size limit and refuses whatever is not a regular file, with a reason
 * that names the path. Both public readers share one template that opens first and then checks the
 * open descriptor, so the file that is judged is the file that is read. It reads the measured size
 * first and then anything appended since. The small helpers return false after filling in the
 * reason, so a failure can be assigned straight to the result.
 */
#include "platform/psx_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

bool refuse(const std::filesystem::path &path, mode_t mode, std::string *error) {
    if (error)
        *error = S_ISDIR(mode) ? path.string() + " is a folder, not a file"
                               : path.string() + " is not a regular file (" + kind_of(mode) + ")";
    return false;
}

bool fail(const std::filesystem::path &path, const std::string &why, std::string *error) {
    if (error) *error = "cannot read " + path.string() + ": " + why;
    return false;
}

// 16777216 becomes "16 MiB", while 1572864 is not a whole number of MiB and stays "1572864 bytes".
std::string size_text(uintmax_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool psx_file_check_regular(const std::filesystem::path &path, std::string *error) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    return refuse(path, st.st_mode, error);
}

namespace {

// The bytes go straight into the caller's container (a string of text or a
// byte vector), grown as they arrive.
template <typename Bytes>
bool read_whole(const std::filesystem::path &path, uintmax_t max_bytes, Bytes &bytes, std::string *error,
                bool *missing) {
    if (missing) *missing = false;
    bytes.clear();
    // O_NONBLOCK: a FIFO put in the file's place after the check must not
    // hold the open; fstat then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // The stat below can overwrite errno, so the reason for the failed open is kept first.
        const int open_errno = errno;
        if (missing) *missing = open_errno == ENOENT;
        struct stat st;
        // Opening a socket fails with an unhelpful system error, so the kind of file is reported
        // in its place.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(path, st.st_mode, error);
        return fail(path, std::strerror(open_errno), error);
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        ok = fail(path, std::strerror(errno), error);
    } else if (!S_ISREG(st.st_mode)) {
        ok = refuse(path, st.st_mode, error);
    } else if (uintmax_t(st.st_size) > max_bytes) {
        ok = fail(path, "the file is larger than " + size_text(max_bytes), error);
    }
    // The measured size straight into the container, then to the end in
    // chunks: the file may have grown since it was measured.
    size_t filled = 0;
    // The limit was checked above, so an oversized file is turned away before memory is taken for
    // it.
    if (ok) bytes.resize(size_t(st.st_size));
    while (ok && filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // The end came before the measured size because the file shrank; the container is cut to
        // what was read below.
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = fail(path, std::strerror(errno), error);
        if (n > 0) filled += size_t(n);
    }
    if (ok) bytes.resize(filled);
    char chunk[65536];
    // Runs only when all measured bytes arrived. filled no longer changes here, so the loop ends
    // by end of file or failure. A file that reports size 0 but has content, as many in /proc do,
    // is read entirely by this loop.
    while (ok && filled == size_t(st.st_size)) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // The limit is enforced again with each chunk, since a growing file could pass it
            // after the first check.
            ok = fail(path, std::strerror(errno), error);
        } else if (bytes.size() + size_t(n) > max_bytes) {
            ok = fail(path, "the file is larger than " + size_text(max_bytes), error);
        } else {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    // Swapping with an empty container gives the memory back, which clear() need not do, and
    // leaves the caller no partial content.
    if (!ok) Bytes().swap(bytes);
    return ok;
}

}  // namespace

bool psx_file_read_whole(const std::filesystem::path &path, uintmax_t max_bytes, std::string &bytes, std::string *error,
                         bool *missing) {
    return read_whole(path, max_bytes, bytes, error, missing);
}

bool psx_file_read_whole(const std::filesystem::path &path, uintmax_t max_bytes, std::vector<uint8_t> &bytes,
                         std::string *error, bool *missing) {
    return read_whole(path, max_bytes, bytes, error, missing);
}
