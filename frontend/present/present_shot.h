#pragma once
// Screenshots of the next presented frame. A requester (the debug server, a
// tool, another thread) names a file; the presenter that shows the next frame
// takes the request, writes the picture and reports the outcome. Requests and
// takes may run on different threads; everything here is thread-safe.
#include <cstdint>
#include <filesystem>
#include <string>

constexpr int PRESENT_SHOT_PATH_MAX = 511;  // characters kept of a requested path

// Asks for a screenshot of the next present at `path`. Refused (0) for a null
// or empty path, a path longer than PRESENT_SHOT_PATH_MAX (never cut), in a
// headless process, or while Vulkan presents. A newer request replaces a
// pending one. Returns 1 when accepted.
int present_shot_request(const char *path);

// For a client of the debug server: `name` must be one plain file name (no
// folder part, no "..", not absolute) and is placed inside `folder` (created
// when missing). Returns 1 when accepted; 0 with a reason in `error` (when
// given) otherwise.
int present_shot_request_in_folder(const std::filesystem::path &folder, const std::string &name,
                                   std::string *error = nullptr);

// Called once per present by the presenter: 0 when the buffer is null, size
// is 0 or less, or nothing is pending; else copies the path (cut to size - 1
// characters), clears the request and returns 1.
int present_shot_take(char *buffer, int size);
// 1 while a request waits for a present.
int present_shot_pending();
// Reports the outcome of a taken shot and advances the sequence number.
void present_shot_done(int ok);
// Completed shots so far; a requester waits for it to change, then reads the result.
uint32_t present_shot_seq();
int present_shot_ok();

// Writes a presented ARGB picture (rows of `stride` pixels) as a PNG at `path`.
// Returns 1, or 0 after one line on stderr naming the path and the reason.
int present_shot_write_argb(const char *path, const uint32_t *argb, int width, int height, int stride);

// Forgets any pending request and resets the counters (tests, session restart).
void present_shot_reset();
