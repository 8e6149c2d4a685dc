#pragma once
// Hunks of an open CHD decoded ahead on worker threads while it is read in
// order (internal to the CHD reader). Decoding is nearly all of a CHD read, and
// a disc is read in runs: once two hunks in a row were asked for, the next
// ones are decoded meanwhile, each worker with a decoder of its own. A read
// returns exactly what chd_read returns for that hunk, whenever it was decoded;
// a hunk nobody decoded ahead is decoded on the caller's thread. Workers start
// with the first run, so a reader that only seeks never starts one.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "disc/image/chd.h"

class ChdReadAhead {
public:
    ChdReadAhead(chd_file *chd, uint32_t hunk_bytes, unsigned workers);
    ~ChdReadAhead();
    ChdReadAhead(const ChdReadAhead &) = delete;
    ChdReadAhead &operator=(const ChdReadAhead &) = delete;

    // Hunk `hunk` (hunk_bytes long) into `out`. One caller thread at a time.
    chd_error read(uint32_t hunk, uint8_t *out);

private:
    enum class SlotState : uint8_t { free, queued, decoding, done };
    struct Slot {
        uint32_t hunk = 0;
        SlotState state = SlotState::free;
        chd_error error = CHDERR_NONE;
        std::vector<uint8_t> data;
    };

    Slot *find(uint32_t hunk);
    Slot *first_queued();
    void schedule_after(uint32_t hunk);
    // Decodes a queued job with the lock released (null decoder: the
    // reader's own, chd_read's).
    void decode(std::unique_lock<std::mutex> &lock, Slot &job, chd_decoder *decoder);
    void work();

    chd_file *chd_;
    uint32_t hunk_bytes_;
    unsigned worker_count_;
    std::vector<Slot> slots_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable queued_, finished_;
    bool stopping_ = false;
    uint32_t last_hunk_ = 0xFFFFFFFFu;  // the previous hunk asked for
};

// Worker threads of the read-ahead of CHDs opened from now on; 0 decodes on
// the reader's thread alone. Default: one less than the processor's threads,
// at most 4.
void chd_set_read_ahead_workers(unsigned workers);
unsigned chd_read_ahead_workers();
