#include "disc/image/chd_read_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr unsigned kMaxWorkers = 4;

unsigned default_workers() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads > 1 ? std::min(threads - 1, kMaxWorkers) : 0;
}

std::atomic<unsigned> s_workers{default_workers()};

}  // namespace

void chd_set_read_ahead_workers(unsigned workers) { s_workers.store(workers, std::memory_order_relaxed); }

unsigned chd_read_ahead_workers() { return s_workers.load(std::memory_order_relaxed); }

ChdReadAhead::ChdReadAhead(chd_file *chd, uint32_t hunk_bytes, unsigned workers)
    : chd_(chd), hunk_bytes_(hunk_bytes), worker_count_(workers) {
    // Enough hunks in flight to keep every worker busy while the reader
    // copies one out.
    slots_.resize(workers ? 2 * workers + 2 : 0);
}

ChdReadAhead::~ChdReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread &t : workers_) t.join();
}

ChdReadAhead::Slot *ChdReadAhead::find(uint32_t hunk) {
    for (Slot &s : slots_)
        if (s.state != SlotState::free && s.hunk == hunk) return &s;
    return nullptr;
}

// Queues the hunks after `hunk` that no slot holds yet, reusing slots that
// are free or hold hunks behind the reader or past the window.
void ChdReadAhead::schedule_after(uint32_t hunk) {
    const chd_header *h = chd_get_header(chd_);
    const uint32_t window = uint32_t(slots_.size());
    unsigned queued = 0;
    for (uint32_t ahead = 1; ahead <= window; ahead++) {
        const uint64_t next = uint64_t(hunk) + ahead;
        if (next >= h->totalhunks) break;
        if (find(uint32_t(next))) continue;
        Slot *room = nullptr;
        for (Slot &s : slots_) {
            const bool stale = s.state == SlotState::done && (s.hunk <= hunk || s.hunk > hunk + window);
            if (s.state == SlotState::free || stale) {
                room = &s;
                break;
            }
        }
        if (!room) break;
        room->hunk = uint32_t(next);
        room->state = SlotState::queued;
        queued++;
    }
    if (queued == 0) return;
    if (workers_.empty())
        for (unsigned i = 0; i < worker_count_; i++) workers_.emplace_back([this] { work(); });
    // One wake-up a job: waking every worker for each would have them queue
    // on the lock.
    for (unsigned i = 0; i < queued; i++) queued_.notify_one();
}

ChdReadAhead::Slot *ChdReadAhead::first_queued() {
    Slot *job = nullptr;
    for (Slot &s : slots_)
        if (s.state == SlotState::queued && (!job || s.hunk < job->hunk)) job = &s;
    return job;
}

void ChdReadAhead::decode(std::unique_lock<std::mutex> &lock, Slot &job, chd_decoder *decoder) {
    job.state = SlotState::decoding;
    const uint32_t hunk = job.hunk;
    lock.unlock();
    job.data.resize(hunk_bytes_);
    const chd_error error =
        decoder ? chd_read_with(chd_, decoder, hunk, job.data.data()) : chd_read(chd_, hunk, job.data.data());
    lock.lock();
    job.error = error;
    job.state = SlotState::done;
    finished_.notify_all();
}

chd_error ChdReadAhead::read(uint32_t hunk, uint8_t *out) {
    if (slots_.empty()) return chd_read(chd_, hunk, out);
    std::unique_lock<std::mutex> lock(mutex_);
    const bool in_order = last_hunk_ != 0xFFFFFFFFu && hunk == last_hunk_ + 1;
    last_hunk_ = hunk;
    if (!in_order) {
        // A seek: what was queued for the old position is not wanted.
        for (Slot &s : slots_)
            if (s.state == SlotState::queued) s.state = SlotState::free;
    }
    Slot *slot = find(hunk);
    if (slot && slot->state == SlotState::queued) {
        slot->state = SlotState::free;  // not started yet: decoded here below
        slot = nullptr;
    }
    chd_error error = CHDERR_NONE;
    if (slot) {
        // While a worker decodes it, the reader decodes the next queued hunk
        // itself rather than wait idle.
        while (slot->state != SlotState::done) {
            if (Slot *job = first_queued())
                decode(lock, *job, nullptr);
            else
                finished_.wait(lock);
        }
        error = slot->error;
        if (error == CHDERR_NONE) std::memcpy(out, slot->data.data(), hunk_bytes_);
        slot->state = SlotState::free;  // a failed hunk is decoded again at its next read
    }
    if (in_order) schedule_after(hunk);
    if (slot) return error;
    lock.unlock();
    return chd_read(chd_, hunk, out);
}

void ChdReadAhead::work() {
    // Without a decoder this worker takes no jobs: the reader decodes them.
    chd_decoder *decoder = chd_decoder_new();
    if (!decoder) return;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Slot *job = nullptr;
        queued_.wait(lock, [&] { return stopping_ || (job = first_queued()) != nullptr; });
        if (stopping_) break;
        decode(lock, *job, decoder);
    }
    lock.unlock();
    chd_decoder_free(decoder);
}
