/*
 * Keeps the register state before and after logged calls in a ring and writes that ring out as
 * JSON. A caller takes overlay_regs_snap before the call and hands the snapshot to overlay_fp_log
 * afterwards, when the CPU state holds the results. s_fp_count is shared by both sides: it numbers
 * the next record, picks its slot, and tells the writer where the oldest kept record lies. The
 * switch is read at its first use and the ring is mapped at the first logged call.
 */
#include "overlay/diag/overlay_fp_log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/hash/crc32.h"
#include "overlay/loader/overlay_loader.h"
#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_clock.h"

namespace {

constexpr const char *kDiagnosticsFolder = "diagnostics";

int s_enabled = -1;  // -1 until read from the environment
uint64_t s_fp_count = 0;
OverlayFpRecord *s_ring = nullptr;  // anonymous pages: taken only when touched

// Maps 65,536 records of 304 bytes, which is 19 MiB of address space. On failure s_ring stays
// null, so that record is dropped and the next call tries again.
bool ring_ready() {
    if (s_ring) return true;
    void *p = mmap(nullptr, sizeof(OverlayFpRecord) * OVERLAY_FP_RING, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    s_ring = static_cast<OverlayFpRecord *>(p);
    return true;
}

// Expects 34 words in the order copy_regs uses. It skips r0, which is always zero on this CPU and
// would add nothing.
uint32_t words_crc(const uint32_t *regs34) { return crc32_compute(regs34 + 1, 33 * sizeof(uint32_t)); }

void copy_regs(uint32_t out[34], const CPUState *ctx) {
    std::memcpy(out, ctx->r, 32 * sizeof(uint32_t));
    out[32] = ctx->hi;
    out[33] = ctx->lo;
}

// Refusing every slash rules out folders and absolute paths at once. Only the exact names "." and
// ".." are refused, so "a..b" passes.
bool one_file_name(const char *name) {
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// write() may take only part of the text, so the loop goes on from where it stopped and retries
// after a signal. A result of 0 counts as failure, or the loop might never end.
bool write_all(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void regs_json(std::string &out, const uint32_t *regs) {
    char item[16];
    for (int i = 0; i < 34; ++i) {
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", i ? "," : "", regs[i]);
        out += item;
    }
}

// Returns -1 so that callers can refuse and return in one statement. The message goes to stderr
// even when the caller passed no string.
int refuse(std::string *error, const std::string &why) {
    if (error) *error = why;
    fprintf(stderr, "psxtovrel: fingerprint file refused: %s\n", why.c_str());
    return -1;
}

}  // namespace

// The environment is read once; later changes go unseen until overlay_fp_reset is called with -1.
bool overlay_fp_enabled() {
    if (s_enabled < 0) s_enabled = psx_env_flag(PsxEnv::PSX_OVERLAY_FP_LOG);
    return s_enabled == 1;
}

void overlay_regs_snap(OverlayRegsSnap *snap, const CPUState *ctx) {
    std::memcpy(snap->r, ctx->r, sizeof snap->r);
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

uint32_t overlay_regs_crc(const CPUState *ctx) {
    uint32_t regs[34];
    copy_regs(regs, ctx);
    return words_crc(regs);
}

void overlay_fp_log(uint32_t pc, const OverlayRegsSnap *snap, const CPUState *ctx, int native) {
    if (!overlay_fp_enabled() || !ring_ready()) return;
    // The low 16 bits of the count pick the slot, so record 65,536 overwrites record 0.
    OverlayFpRecord &r = s_ring[s_fp_count & (OVERLAY_FP_RING - 1)];
    r.seq = s_fp_count++;
    r.cycle = psx_cycle_count;
    r.addr = pc & 0x1FFFFFFF;
    r.native = native;
    std::memcpy(r.in_regs, snap->r, 32 * sizeof(uint32_t));
    r.in_regs[32] = snap->hi;
    r.in_regs[33] = snap->lo;
    copy_regs(r.out_regs, ctx);
    // The CRCs are taken from the stored copies, so both arrays must be filled first.
    r.in_crc = words_crc(r.in_regs);
    r.out_crc = words_crc(r.out_regs);
}

uint64_t overlay_fp_count() { return s_fp_count; }

namespace {

// The ring as a JSON array through a temporary file in `dir` renamed over
// `name` (a symbolic link there is refused): a failed write leaves no half
// file. `shown` names the target in messages.
int write_fp_at(int dir, const char *name, const std::string &shown, std::string *error) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return refuse(error, shown + " is a symbolic link");
    const std::string tmp = std::string(".") + name + ".tmp" + std::to_string(getpid());
    const int fd = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return refuse(error, "cannot create " + shown + ": " + strerror(errno));
    // An empty log gives n = 0: the loop never touches the ring, which may still be unmapped, and
    // the file holds an empty array.
    const uint64_t n = s_fp_count < OVERLAY_FP_RING ? s_fp_count : OVERLAY_FP_RING;
    std::string text = "[\n";
    bool ok = true;
    char head[160];
    for (uint64_t i = 0; i < n && ok; ++i) {
        // After 65,540 calls n is 65,536 and the first index is 4, the slot of the oldest record
        // still kept.
        const OverlayFpRecord &r = s_ring[(s_fp_count - n + i) & (OVERLAY_FP_RING - 1)];
        std::snprintf(head, sizeof head,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                      "\"native\":%d,\"in_regs\":[",
                      i ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in_crc,
                      r.out_crc, r.native);
        text += head;
        regs_json(text, r.in_regs);
        text += "],\"out_regs\":[";
        regs_json(text, r.out_regs);
        text += "]}";
        // Flushing after each mebibyte keeps the text small in memory; a full ring comes to more
        // than 50 MB of JSON.
        if (text.size() > (1u << 20)) {
            ok = write_all(fd, text);
            text.clear();
        }
    }
    text += "]\n";
    ok = ok && write_all(fd, text);
    // The file is closed even after a failed write, and an error from close() counts too, since
    // some write errors only show up there.
    ok = close(fd) == 0 && ok;
    if (!ok || renameat(dir, tmp.c_str(), dir, name) != 0) {
        unlinkat(dir, tmp.c_str(), 0);
        return refuse(error, "cannot write " + shown);
    }
    return int(n);
}

}  // namespace

int overlay_loader_write_fp_file(const char *name, std::string *error) {
    if (!one_file_name(name))
        return refuse(error, std::string("\"") + (name ? name : "") +
                                 "\" is not one file name (no folders, no \"..\", no absolute path)");
    // The result is ignored because the folder usually exists already; a real failure shows up in
    // the open below, which also refuses a link or a plain file.
    mkdir(kDiagnosticsFolder, 0755);
    const int dir = open(kDiagnosticsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return refuse(error, std::string("cannot open the folder ") + kDiagnosticsFolder + ": " + strerror(errno));
    const int n = write_fp_at(dir, name, std::string(kDiagnosticsFolder) + "/" + name, error);
    close(dir);
    return n;
}

int overlay_loader_write_fp_path(const char *path, std::string *error) {
    if (!path || !*path) return refuse(error, "empty file name");
    return write_fp_at(AT_FDCWD, path, path, error);
}

// The ring stays mapped with its old records, but a count of zero hides them from the writer.
void overlay_fp_reset(int enabled) {
    s_enabled = enabled;
    s_fp_count = 0;
    if (enabled < 0) psx_env_forget(PsxEnv::PSX_OVERLAY_FP_LOG);
}
