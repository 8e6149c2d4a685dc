/*
 * Passes one screenshot request at a time from a requester to the presenter and the outcome back.
 * The request is a path and a pending flag under a mutex; the outcome is a result and a sequence
 * number in atomics. A requester notes the sequence number, places its request and waits for the
 * number to change. The presenter takes the request, writes the picture and then reports it as
 * done.
 */
#include "frontend/present/present_shot.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "frontend/boot/host_bringup.h"
#include "frontend/present/png_writer.h"
#include "frontend/settings/frontend_config.h"

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[PRESENT_SHOT_PATH_MAX + 1];  // guarded by the mutex
bool s_present_shot_pending;                          // guarded by the mutex
std::atomic<bool> s_present_shot_ok;
std::atomic<uint32_t> s_present_shot_seq;

bool fail(std::string *error, const std::string &why) {
    if (error) *error = why;
    return false;
}

// One plain file name: no separator, not "." or "..", no NUL.
bool plain_file_name(const std::string &name, std::string *error) {
    if (name.empty()) return fail(error, "empty screenshot name");
    if (name == "." || name == "..") return fail(error, "screenshot name may not be . or ..");
    // Both separators are refused on every host, so a backslash is rejected even where it would be
    // legal in a name.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        return fail(error, "screenshot name may not name a folder");
    // The path travels on as a C string, which would end at the NUL and name a different file.
    if (name.find('\0') != std::string::npos) return fail(error, "screenshot name holds a NUL");
    return true;
}

}  // namespace

int present_shot_request(const char *path) {
    if (!path || !path[0] || g_headless || g_vk_active) return 0;
    const size_t n = std::strlen(path);
    if (n > PRESENT_SHOT_PATH_MAX) return 0;
    // Path and flag change under one lock, so a taker cannot see a half-copied path.
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // Copies the NUL too; the longest accepted path, 511 characters, fills the 512 bytes exactly.
    std::memcpy(s_present_shot_path, path, n + 1);
    s_present_shot_pending = true;
    return 1;
}

int present_shot_request_in_folder(const std::filesystem::path &folder, const std::string &name, std::string *error) {
    if (!plain_file_name(name, error)) return 0;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists is not an error here.
    if (ec) return fail(error, "cannot create " + folder.string() + ": " + ec.message());
    const std::string path = (folder / name).string();
    if (!present_shot_request(path.c_str()))
        return fail(error, g_headless ? "no screenshots without a window" : "screenshot refused");
    return 1;
}

int present_shot_take(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    const size_t n = std::min(std::strlen(s_present_shot_path), size_t(size) - 1);
    std::memcpy(buffer, s_present_shot_path, n);
    buffer[n] = 0;
    // Cleared when taken, not when written, so a request arriving while the picture is being saved
    // stays pending for a later present.
    s_present_shot_pending = false;
    return 1;
}

int present_shot_pending() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    return s_present_shot_pending ? 1 : 0;
}

void present_shot_done(int ok) {
    // The result is stored before the number advances, so a requester that sees the new number
    // does not read the previous shot's result.
    s_present_shot_ok = ok != 0;
    s_present_shot_seq.fetch_add(1);
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(); }
int present_shot_ok() { return s_present_shot_ok.load() ? 1 : 0; }

int present_shot_write_argb(const char *path, const uint32_t *argb, int width, int height, int stride) {
    // Stays the reported reason when the arguments fail the check below.
    std::string error = "no picture";
    if (argb && width > 0 && height > 0 && stride >= width) try {
            // Widening `width` first makes the whole product size_t, so it is not computed in int.
            std::vector<uint8_t> rgb(size_t(width) * height * 3);
            for (int y = 0; y < height; y++) {
                const uint32_t *row = argb + size_t(y) * stride;
                uint8_t *o = &rgb[size_t(y) * width * 3];
                for (int x = 0; x < width; x++, o += 3) {
                    // Drops alpha and writes red, green, blue: 0xFF336699 becomes the bytes 33,
                    // 66, 99 in hexadecimal.
                    o[0] = uint8_t(row[x] >> 16);
                    o[1] = uint8_t(row[x] >> 8);
                    o[2] = uint8_t(row[x]);
                }
            }
            if (png_save_rgb(path, rgb.data(), width, height, &error)) return 1;
        } catch (const std::bad_alloc &) {
            error = "out of memory";
        }
    std::fprintf(stderr, "psxtovrel: screenshot %s failed: %s\n", path ? path : "(null)", error.c_str());
    return 0;
}

void present_shot_reset() {
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    s_present_shot_pending = false;
    s_present_shot_path[0] = 0;
    s_present_shot_ok = false;
    s_present_shot_seq = 0;
}
