// The census of drawing commands for widescreen tuning: its switch, its
// count and a text dump of the entries of a frame range. The dump is written
// only into the "diagnostics" folder, under a plain file name, never through
// a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/widescreen/ws_debug.h"
#include "gpu/widescreen/ws_gpu_services.h"

int32_t ws_census_on = 1;

namespace {

// A single file name: no folder part, no "." or "..", nothing hidden behind
// a separator.
bool plain_file_name(const char *name) {
    if (!name || !name[0] || std::strlen(name) > 255) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':') return false;
    return true;
}

// The file `name` in ./diagnostics (made when missing), opened for writing
// without following links; -1 when that cannot be done.
int open_in_diagnostics(const char *name) {
    if (mkdir("diagnostics", 0755) != 0 && errno != EEXIST) return -1;
    const int dir = open("diagnostics", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dir);
    return fd;
}

}  // namespace

int gpu_ws_census_set(int on) {
    ws_census_on = on != 0;
    return ws_census_on;
}

uint64_t gpu_ws_census_seq() { return gpu_ws_census_count(); }

int64_t gpu_ws_census_csv(uint32_t first_frame, uint32_t last_frame, std::string *out) {
    out->clear();
    const uint64_t seq = gpu_ws_census_count();
    if (!gpu_ws_census_entry(0)) return -1;  // never collected
    *out = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    int64_t rows = 0;
    const uint64_t begin = seq > kWsCensusCapacity ? seq - kWsCensusCapacity : 0;
    for (uint64_t i = begin; i < seq; i++) {
        const WsCensusRecord *r = gpu_ws_census_entry(uint32_t(i % kWsCensusCapacity));
        if (!r || r->frame < first_frame || r->frame > last_frame) continue;
        char line[160];
        std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r->frame,
                      uint32_t(r->source_addr), int(int16_t(r->scratch_176)), int(int16_t(r->scratch_186)), r->x, r->y,
                      r->x_min, r->x_max, int(r->draw_area_left), unsigned(r->opcode), unsigned(r->tagged));
        *out += line;
        rows++;
    }
    return rows;
}

int64_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *name) {
    std::string csv;
    const int64_t rows = gpu_ws_census_csv(first_frame, last_frame, &csv);
    if (rows < 0) return 0;
    if (!plain_file_name(name)) return -1;
    const int fd = open_in_diagnostics(name);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return -1;
    }
    const bool wrote = std::fwrite(csv.data(), 1, csv.size(), f) == csv.size();
    return std::fclose(f) == 0 && wrote ? rows : -1;
}
