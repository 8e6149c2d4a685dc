// Installing a ".vureri" archive (a ZIP subset): every entry is checked before
// anything touches the disk, extracted into .staging/install-<crc>/package,
// the manifest read there, and the folder published to
// installed/<id>/<version> with one rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <system_error>

#include "disc/hash/crc32.h"
#include "mods/packages/mod_files.h"
#include "mods/packages/mod_inflate.h"
#include "mods/packages/mod_package_manager.h"
#include "mods/packages/mod_selection_rules.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

constexpr uint32_t ZIP_END_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP_ENTRY_SIGNATURE = 0x02014B50;
constexpr uint32_t ZIP_LOCAL_SIGNATURE = 0x04034B50;
constexpr size_t ZIP_END_BYTES = 22;
constexpr size_t ZIP_ENTRY_BYTES = 46;
constexpr size_t ZIP_LOCAL_BYTES = 30;
constexpr size_t ZIP_END_SEARCH = ZIP_END_BYTES + 65535;  // the record plus the largest comment
constexpr uint32_t ZIP_MAX_ENTRIES = 4096;
constexpr uint64_t ZIP_MAX_EXPANDED = 0x10000000;

struct ArchiveEntry {
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

uint16_t le16(const ModBytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const ModBytes &b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }

bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// Steps through the central directory: the checked entries, or the first fault.
bool read_entries(const ModBytes &zip, std::vector<ArchiveEntry> &entries, std::string *error) {
    if (zip.size() < ZIP_END_BYTES) return fail(error, "not a ZIP archive");
    const size_t lowest = zip.size() > ZIP_END_SEARCH ? zip.size() - ZIP_END_SEARCH : 0;
    size_t end = zip.size() - ZIP_END_BYTES;
    while (le32(zip, end) != ZIP_END_SIGNATURE) {
        if (end == lowest) return fail(error, "ZIP end record is missing");
        end--;
    }
    const uint32_t count = le16(zip, end + 10);
    const uint64_t dir_size = le32(zip, end + 12);
    const uint64_t dir_offset = le32(zip, end + 16);
    if (count > ZIP_MAX_ENTRIES || dir_offset + dir_size > zip.size())
        return fail(error, "ZIP central directory is invalid");
    if (count == 0) return fail(error, "archive root does not contain manifest.toml");
    uint64_t at = dir_offset, expanded = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (zip.size() - at < ZIP_ENTRY_BYTES || le32(zip, at) != ZIP_ENTRY_SIGNATURE)
            return fail(error, "ZIP entry record is invalid");
        ArchiveEntry e;
        if (le16(zip, at + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        e.method = le16(zip, at + 10);
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        e.crc32 = le32(zip, at + 16);
        e.compressed_size = le32(zip, at + 20);
        e.uncompressed_size = le32(zip, at + 24);
        const size_t name_len = le16(zip, at + 28);
        const uint64_t record = ZIP_ENTRY_BYTES + name_len + le16(zip, at + 30) + le16(zip, at + 32);
        e.local_header_offset = le32(zip, at + 42);
        if (zip.size() - at < record) return fail(error, "ZIP entry name is truncated");
        e.name.assign(reinterpret_cast<const char *>(zip.data() + at + ZIP_ENTRY_BYTES), name_len);
        for (char &c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string checked = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        // A NUL would cut the name short when it reaches the file system.
        if (!safe_archive_name(checked) || checked.find('\0') != std::string::npos)
            return fail(error, "unsafe ZIP path: " + e.name);
        expanded += e.uncompressed_size;
        if (expanded > ZIP_MAX_EXPANDED) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(e));
        at += record;
    }
    for (const ArchiveEntry &e : entries)
        if (!e.directory && e.name == "manifest.toml") return true;
    return fail(error, "archive root does not contain manifest.toml");
}

// The entry's uncompressed bytes, checked against its size and CRC-32.
bool entry_bytes(const ModBytes &zip, const ArchiveEntry &e, ModBytes &out, std::string *error) {
    const uint64_t local = e.local_header_offset;
    if (local > zip.size() || zip.size() - local < ZIP_LOCAL_BYTES || le32(zip, local) != ZIP_LOCAL_SIGNATURE)
        return fail(error, "ZIP local entry is invalid");
    const uint64_t data = local + ZIP_LOCAL_BYTES + le16(zip, local + 26) + le16(zip, local + 28);
    if (data > zip.size() || zip.size() - data < e.compressed_size) return fail(error, "ZIP entry payload is invalid");
    const uint8_t *bytes = zip.data() + data;
    if (e.method == 0) {
        if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
        out.assign(bytes, bytes + e.compressed_size);
    } else if (!inflate_deflate(bytes, e.compressed_size, e.uncompressed_size, out)) {
        return fail(error, "cannot inflate ZIP entry: " + e.name);
    }
    if (crc32_compute(out.data(), out.size()) != e.crc32) return fail(error, "ZIP entry checksum failed: " + e.name);
    return true;
}

// Writes a new file inside the staging folder: never through a link, and a
// file of the same name (an earlier entry) is replaced. False with errno
// telling why (a full disk, say).
bool write_new_file(const fs::path &path, const ModBytes &bytes) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    int write_errno = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_errno = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) return false;
    errno = write_errno;
    return done == bytes.size();
}

bool extract_entries(const ModBytes &zip, const std::vector<ArchiveEntry> &entries, const fs::path &staging,
                     std::string *error) {
    for (const ArchiveEntry &e : entries) {
        const fs::path target = staging / e.name;
        std::error_code ec;
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        ModBytes bytes;
        if (!entry_bytes(zip, e, bytes, error)) return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        if (!write_new_file(target, bytes))
            return fail(error, "cannot extract archive entry: " + e.name + ": " + std::strerror(errno));
    }
    return true;
}

// An install holds an advisory lock on a file in its staging folder from the
// folder's creation until it is removed. The lock ends with the process, so
// a staging folder whose lock is free was left by an install that was killed
// (or ran out of disk) and is removed by the next install. The package's
// files go into a folder of their own beside the lock file, so no entry of
// the archive can replace the lock file.
constexpr const char *STAGING_LOCK = "install.lock";
constexpr const char *STAGING_PACKAGE = "package";

class StagingLock {
public:
    StagingLock() = default;
    StagingLock(const StagingLock &) = delete;
    StagingLock &operator=(const StagingLock &) = delete;
    ~StagingLock() {
        if (fd_ >= 0) close(fd_);
    }
    // Takes the lock of `folder` without waiting; false when another process
    // holds it or the lock file cannot be made (errno tells).
    bool take(const fs::path &folder) {
        const fs::path file = folder / STAGING_LOCK;
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0) return false;
        // The file must still be the one at that name: a sweep that removed
        // the folder meanwhile leaves this install a lock on nothing.
        struct stat held, named;
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || fstat(fd_, &held) != 0 || lstat(file.c_str(), &named) != 0 ||
            held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            const int saved = errno;
            close(fd_);
            fd_ = -1;
            errno = saved == 0 ? EWOULDBLOCK : saved;
            return false;
        }
        return true;
    }

private:
    int fd_ = -1;
};

// Removes every staging folder of `staging_root` whose lock is free.
void remove_stale_staging(const fs::path &staging_root) {
    std::error_code ec;
    for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        StagingLock lock;
        if (!lock.take(it->path())) continue;  // a live install's, or not ours to touch
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

bool lexically_under(const fs::path &path, const fs::path &folder) {
    const fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

void sync_folder(const fs::path &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path &archive, std::string *package_id, std::string *version,
                                        std::string *error) {
    ModBytes zip;
    if (!read_file(archive, zip, error)) return false;
    std::vector<ArchiveEntry> entries;
    if (!read_entries(zip, entries, error)) return false;

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    remove_stale_staging(staging_root);
    const fs::path folder = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
    if (mkdir(folder.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            return fail(error, "install staging path is in use by another install: " + folder.string());
        return fail(error, "cannot create staging directory: " + std::string(std::strerror(errno)));
    }
    StagingLock lock;
    const bool locked = lock.take(folder);
    const fs::path staging = folder / STAGING_PACKAGE;
    if (!locked || mkdir(staging.c_str(), 0755) != 0) {
        const std::string why = std::strerror(errno);
        std::error_code ignored;
        if (locked) fs::remove_all(folder, ignored);
        return fail(error, "cannot create staging directory: " + why);
    }
    // Every failure from here on removes the staging folder; an empty text
    // keeps the error already reported.
    auto abandon = [&](const std::string &text) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!text.empty()) fail(error, text);
        return false;
    };

    if (!extract_entries(zip, entries, staging, error)) return abandon("");
    zip = ModBytes();
    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, error)) return abandon("");
    if (!allow_developer_features && !strip_developer_features(package)) {
        return abandon("this package contains only developer-channel features, which are not available in this build");
    }
    const fs::path destination = installed_root() / package.id / package.version;
    if (!lexically_under(destination, installed_root())) {
        return abandon("unsafe package destination: " + destination.string());
    }
    if (fs::exists(fs::symlink_status(destination, ec))) {
        return abandon("package version is already installed");
    }
    fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        return abandon("cannot create package directory: " + ec.message());
    }
    fs::rename(staging, destination, ec);
    if (ec) {
        return abandon("cannot publish installed package: " + ec.message());
    }
    sync_folder(destination.parent_path());
    fs::remove_all(folder, ec);  // the lock file; the lock goes with `lock`
    package.directory = destination;
    package.origin = ModPackageOrigin::installed;
    // The manifest was read in the staging folder: its asset paths move too.
    for (ModOverlay &o : package.overlays) o.path = destination / o.path.lexically_relative(staging);
    for (ModDerivedDisc &d : package.derived_discs)
        d.patch_path = destination / d.patch_path.lexically_relative(staging);
    if (package_id) *package_id = package.id;
    if (version) *version = package.version;
    packages[package.id][package.version] = std::move(package);
    return true;
}

}  // namespace PSXTovrelV4
