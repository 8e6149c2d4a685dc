// Snapshot buffers written over older snapshots, and what each one holds.
#include "state/rollback/snap_pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "state/blob/machine_blob.h"

namespace {

struct Held {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    uint32_t tick = 0;
    std::unique_ptr<BootStateContents> contents;
    uint32_t holders = 1;  // the ring, the pin
};

constexpr size_t kKept = 32;
std::unordered_map<const uint8_t *, Held> s_out;  // blobs handed out, by buffer
std::vector<Held> s_kept;                         // given back, newest last
size_t s_keep = kKept;                            // raised by a reserve

bool holds_snapshot(const Held &h) { return h.contents->ram_at || h.contents->vram_at || h.contents->spu_ram_at; }

// The kept buffer whose tick is closest to `tick` (the newest given back of
// equals), one holding no snapshot yet only when there is no other: the
// likeliest to hold what the new snapshot holds.
size_t closest(uint32_t tick) {
    size_t best = s_kept.size() - 1;
    uint32_t best_gap = UINT32_MAX;
    for (size_t i = s_kept.size(); i-- > 0;) {
        if (!holds_snapshot(s_kept[i])) continue;
        const uint32_t t = s_kept[i].tick;
        const uint32_t gap = t > tick ? t - tick : tick - t;
        if (gap < best_gap) best = i, best_gap = gap;
    }
    return best;
}

}  // namespace

bool snap_pool_save(uint32_t bios_id, uint32_t entry_pc, uint32_t tick, uint8_t **out, size_t *size) {
    *out = nullptr;
    *size = 0;
    Held h;
    if (!s_kept.empty()) {
        const size_t i = closest(tick);
        h = std::move(s_kept[i]);
        s_kept.erase(s_kept.begin() + std::ptrdiff_t(i));
    } else {
        h.capacity = kBootStateRawStartBytes;
        h.data = static_cast<uint8_t *>(std::malloc(h.capacity));
        h.contents = std::make_unique<BootStateContents>();
        if (!h.data) return false;
    }
    size_t length = 0;
    if (!boot_state_save_into(bios_id, entry_pc, &h.data, &h.capacity, &length, h.contents.get()) || !length) {
        std::free(h.data);
        return false;
    }
    *out = h.data;
    *size = length;
    h.tick = tick;
    h.holders = 1;
    s_out[h.data] = std::move(h);
    return true;
}

uint8_t *snap_pool_copy(const uint8_t *blob, size_t size) {
    auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!copy) return nullptr;
    std::memcpy(copy, blob, size);
    const auto it = s_out.find(blob);
    if (it != s_out.end())
        s_out[copy] = Held{copy, size, it->second.tick, std::make_unique<BootStateContents>(*it->second.contents)};
    return copy;
}

uint8_t *snap_pool_share(const uint8_t *blob) {
    const auto it = s_out.find(blob);
    if (it == s_out.end()) return nullptr;
    it->second.holders++;
    return it->second.data;
}

const BootStateContents *snap_pool_contents(const uint8_t *blob) {
    const auto it = s_out.find(blob);
    return it == s_out.end() ? nullptr : it->second.contents.get();
}

void snap_pool_release(uint8_t *blob) {
    const auto it = s_out.find(blob);
    if (it == s_out.end()) {
        std::free(blob);
        return;
    }
    if (--it->second.holders) return;
    // The oldest given back goes first when there are too many.
    if (s_kept.size() >= s_keep) {
        std::free(s_kept.front().data);
        s_kept.erase(s_kept.begin());
    }
    s_kept.push_back(std::move(it->second));
    s_out.erase(it);
}

void snap_pool_reserve(size_t count, size_t bytes) {
    if (bytes > kBootStateRawStartBytes) bytes = kBootStateRawStartBytes;
    while (s_out.size() + s_kept.size() < count) {
        Held h;
        h.capacity = kBootStateRawStartBytes;
        h.data = static_cast<uint8_t *>(std::malloc(h.capacity));
        if (!h.data) return;
        std::memset(h.data, 0, bytes);  // its pages are the process's from now on
        h.contents = std::make_unique<BootStateContents>();
        s_kept.insert(s_kept.begin(), std::move(h));
    }
    if (s_keep < count) s_keep = count;
}

void snap_pool_trim() {
    for (Held &h : s_kept) std::free(h.data);
    s_kept.clear();
    s_keep = kKept;
}
