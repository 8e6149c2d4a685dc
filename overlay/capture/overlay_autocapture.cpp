// Preserve-before-DMA and periodic autocapture: the executed-code evidence
// lives in RAM and the interpreter's bitmaps, and a CD-ROM DMA over old
// overlay code destroys both. Before such a DMA the target pages' evidence is
// snapshotted for the preserve writer and cleared; once per presented frame a
// busy interpreter gets all its evidence snapshotted and written on a second
// thread, after which the code provider is asked to compile.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "disc/cdrom/cdrom.h"
#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_state.h"
#include "overlay/loader/overlay_loader.h"
#include "platform/host_thread.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/machine/psx_services.h"

namespace {

// The program counter bitmaps hold one bit per 4-byte instruction word, 64 to an element. With
// pages of 4096 bytes that makes 16 elements a page.
constexpr uint32_t kBitmapU64 = kCaptureRamSize / 4 / 64;
constexpr uint32_t kU64PerPage = kCapturePage / 4 / 64;

// A frozen copy of RAM and both bitmaps, so that a second thread can write it while the game
// changes the originals. The mask has one bit for each of 512 pages. A result of 0 means not
// written; any other value becomes the signature of the compile request. The retry fields serve
// the periodic job, not the preserve queue.
struct CaptureSnapshot {
    std::vector<uint8_t> ram;
    std::vector<uint64_t> dispatch, executed;
    uint32_t mask[16] = {};
    uint64_t result = 0, sequence = 0, retry_frame = 0;
    uint32_t attempts = 0;
};

uint64_t capture_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
void real_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t (*s_capture_clock)() = capture_monotonic_ms;
void (*s_sleep)(uint32_t) = real_sleep;

// On Linux the nice value belongs to a thread, so passing the thread id slows down the calling
// writer and not the emulation thread.
void lower_priority() { setpriority(PRIO_PROCESS, id_t(psx_host_thread_id()), 10); }

// Null when any buffer cannot be had.
std::unique_ptr<CaptureSnapshot> snapshot_create(uint32_t lo, uint32_t hi) {
    try {
        auto s = std::make_unique<CaptureSnapshot>();
        const uint8_t *ram = memory_get_ram_ptr();
        s->ram.assign(ram, ram + kCaptureRamSize);
        s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kBitmapU64);
        s->executed.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kBitmapU64);
        // The range limits the page mask alone; RAM and bitmaps are copied whole. The mask is
        // built from the copied bitmap, so the two agree.
        capture_executed_pages(lo, hi, s->executed.data(), s->mask);
        // The number is taken at capture time, so it still reflects capture order when a write is
        // delayed or retried.
        s->sequence = overlay_capture_next_sequence();
        return s;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

uint64_t write_snapshot(const CaptureSnapshot &s, const char *reason) {
    return write_and_commit_snapshot(16, s.mask, s.dispatch.data(), s.executed.data(), s.ram.data(), reason,
                                     s.sequence);
}

// ---- the preserve writer ----

struct PreserveNode {
    std::unique_ptr<CaptureSnapshot> snap;
    uint32_t failures = 0;
};

// Never destroyed: a writer thread may still wait on them when the process ends.
std::mutex &s_preserve_mutex = *new std::mutex;
std::condition_variable &s_preserve_cond = *new std::condition_variable;
std::thread &s_preserve_thread = *new std::thread;
std::deque<PreserveNode> &s_preserve_queue = *new std::deque<PreserveNode>;
// Guarded by s_preserve_mutex while the writer runs. It asks the writer to finish the queue and
// then leave, not to leave at once.
bool s_preserve_stop = false;

void preserve_writer_main() {
    lower_priority();
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    for (;;) {
        s_preserve_cond.wait(lock, [] { return !s_preserve_queue.empty() || s_preserve_stop; });
        // An empty queue here means that a stop was requested, so the thread ends after the
        // snapshots queued before the stop have been dealt with.
        if (s_preserve_queue.empty()) return;
        PreserveNode node = std::move(s_preserve_queue.front());
        s_preserve_queue.pop_front();
        lock.unlock();
        const bool written = write_snapshot(*node.snap, "preserve-outgoing") != 0;
        lock.lock();
        if (written) continue;
        const uint32_t failures = ++node.failures;
        // Before a stop a failing snapshot is retried without limit. After one it is given up at
        // its fifth failure, counting those from before the stop, so that shutdown can end.
        if (s_preserve_stop && failures >= 5) {
            fprintf(stderr,
                    "psxtovrel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            continue;
        }
        // A failed snapshot goes to the back so that it does not hold up the others. The pauses
        // are 100, 200 and 300 ms, then 1000 ms each.
        s_preserve_queue.push_back(std::move(node));
        lock.unlock();
        s_sleep(failures <= 3 ? 100 * failures : 1000);
        lock.lock();
    }
}

// Takes over the snapshot even when it returns false: it is then destroyed, and the caller must
// save the evidence in another way.
bool preserve_enqueue(std::unique_ptr<CaptureSnapshot> snap) {
    if (!preserve_writer_start()) return false;
    try {
        std::lock_guard<std::mutex> hold(s_preserve_mutex);
        s_preserve_queue.push_back(PreserveNode{std::move(snap), 0});
    } catch (const std::bad_alloc &) {
        return false;
    }
    s_preserve_cond.notify_one();
    return true;
}

// ---- autocapture ----

enum Gate {
    // The order of these values is the index order of kNames in overlay_autocapture_gate_name;
    // change both together.
    GATE_NONE,
    GATE_WRITE_JOIN,
    GATE_WRITE_RETRY,
    GATE_PROVIDER_PENDING,
    GATE_DISABLED,
    GATE_WRITE_BUSY,
    GATE_INTERVAL
};
// start_write sets RUNNING, the write thread sets DONE as its last act, and the tick joins the
// thread and returns to IDLE.
enum WriteState { WRITE_IDLE = 0, WRITE_RUNNING = 1, WRITE_DONE = 2 };

struct Autocapture {
    std::atomic<bool> enabled{false};
    std::atomic<int> write_state{WRITE_IDLE};
    // The write thread uses the job through a plain pointer, so it must not be replaced or freed
    // before that thread is joined. Change it through set_job, which keeps job_pending and
    // job_attempts in step.
    std::unique_ptr<CaptureSnapshot> job;
    std::thread write_thread;
    std::atomic<int> gate{GATE_NONE};
    uint64_t last_check = 0, last_check_ms = 0;
    std::atomic<uint64_t> last_sample_ms{0};
    uint64_t last_disp = 0, last_insns = 0;
    std::atomic<uint64_t> last_delta{0}, last_insns_delta{0};
    // The earliest frame and time for the next periodic snapshot; reaching either one is enough.
    uint64_t next_ok = 0, next_ok_ms = 0;
    // Zero means that no compile request is waiting.
    uint64_t provider_sig_pending = 0, provider_retry_frame = 0;
    std::atomic<uint32_t> provider_attempts{0};
    uint64_t sig_at_req = 0;
    // Starts at -1, which no count of registered shards equals, so the first request cannot be
    // taken for a futile one.
    int64_t reg_at_req = -1;
    std::atomic<int32_t> backoff{1}, futile{0};
    std::atomic<uint32_t> triggers{0};
    std::atomic<bool> job_pending{false};
    std::atomic<uint32_t> job_attempts{0};
};
Autocapture &s_ac = *new Autocapture;  // never destroyed, like the queue

// Delays in frames: 6 after the first failure, 12 after the second, 54 after the ninth, and 60
// from the tenth on.
uint64_t retry_delay(uint32_t attempts) {
    if (attempts == 0) return 6;
    return attempts >= 10 ? 60 : 6ull * attempts;
}

void set_job(std::unique_ptr<CaptureSnapshot> job) {
    s_ac.job = std::move(job);
    s_ac.job_pending = s_ac.job != nullptr;
    s_ac.job_attempts = s_ac.job ? s_ac.job->attempts : 0;
}

void count_job_attempt(uint64_t f) {
    const uint32_t k = ++s_ac.job->attempts;
    s_ac.job_attempts = k;
    s_ac.job->retry_frame = f + retry_delay(k);
}

bool start_write() {
    s_ac.job->result = 0;
    // RUNNING has to be set before the thread exists; set afterwards, it could overwrite the DONE
    // of a quick write, and the tick would never join it.
    s_ac.write_state = WRITE_RUNNING;
    CaptureSnapshot *job = s_ac.job.get();
    try {
        s_ac.write_thread = std::thread([job] {
            lower_priority();
            job->result = write_snapshot(*job, "autocap");
            s_ac.write_state = WRITE_DONE;
        });
        return true;
    } catch (const std::system_error &) {
        // No thread was created, so the state goes back to IDLE and the caller decides whether the
        // job is kept for a retry.
        s_ac.write_state = WRITE_IDLE;
        return false;
    }
}

// Asks the provider to compile the evidence last written. A busy provider or an early frame leaves
// the request pending without counting an attempt; a refusal counts one and sets the next retry
// frame.
void provider_request_try(uint64_t f) {
    const CodeProvider *p = code_provider_active();
    if (!s_ac.provider_sig_pending || f < s_ac.provider_retry_frame || (p->busy && p->busy())) return;
    const int64_t registered = int64_t(overlay_loader_registered_count());
    // The same evidence with no shard registered since the last accepted request would repeat that
    // compile, so the request is dropped. The backoff doubles from 1 up to 64: the first futile
    // request delays the next snapshot by 600 frames or 10 seconds, and at 64 it is 19200 frames
    // or 320 seconds.
    if (s_ac.provider_sig_pending == s_ac.sig_at_req && registered == s_ac.reg_at_req) {
        ++s_ac.futile;
        if (s_ac.backoff.load() <= 63) s_ac.backoff = s_ac.backoff.load() * 2;
        s_ac.next_ok = f + 300ull * uint64_t(s_ac.backoff.load());
        s_ac.next_ok_ms = s_capture_clock() + 5000ull * uint64_t(s_ac.backoff.load());
        s_ac.provider_sig_pending = 0;
        return;
    }
    if (p->request && p->request()) {
        ++s_ac.triggers;
        s_ac.backoff = 1;
        s_ac.sig_at_req = s_ac.provider_sig_pending;
        s_ac.reg_at_req = registered;
        s_ac.provider_sig_pending = 0;
        return;
    }
    const uint32_t k = ++s_ac.provider_attempts;
    s_ac.provider_retry_frame = f + retry_delay(k);
}

// Both page numbers are inclusive. The page bitmap has to be cleared together with the two finer
// ones, or it would still name pages without evidence; page 40 is bit 8 of element 1.
void clear_live_evidence(uint32_t first_page, uint32_t last_page) {
    for (uint32_t p = first_page; p <= last_page; ++p) {
        std::memset(g_dirty_ram_exec_pc_bitmap + p * kU64PerPage, 0, kU64PerPage * sizeof(uint64_t));
        std::memset(g_dirty_ram_dispatch_pc_bitmap + p * kU64PerPage, 0, kU64PerPage * sizeof(uint64_t));
        g_dirty_ram_exec_page_bitmap[p / 32] &= ~(1u << (p % 32));
    }
}

}  // namespace

void overlay_capture_set_clock(uint64_t (*now_ms)()) { s_capture_clock = now_ms ? now_ms : capture_monotonic_ms; }
void overlay_capture_set_sleep(void (*sleep_ms)(uint32_t)) { s_sleep = sleep_ms ? sleep_ms : real_sleep; }

bool preserve_writer_start() {
    std::lock_guard<std::mutex> hold(s_preserve_mutex);
    // A joinable thread counts as running, so repeated calls are harmless. After a shutdown has
    // joined it, a call clears the stop flag and starts a new one.
    if (s_preserve_thread.joinable()) return true;
    s_preserve_stop = false;
    try {
        s_preserve_thread = std::thread(preserve_writer_main);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void preserve_writer_reset() {
    {
        std::lock_guard<std::mutex> hold(s_preserve_mutex);
        s_preserve_stop = true;
        // Queued snapshots are thrown away unwritten here, unlike in overlay_capture_wait_pending.
        s_preserve_queue.clear();
    }
    s_preserve_cond.notify_all();
    // The join happens without the mutex, which the writer needs in order to wake up and see the
    // stop.
    if (s_preserve_thread.joinable()) s_preserve_thread.join();
    s_preserve_stop = false;
}

// Must run before the transfer changes RAM, since both the snapshot and the fallback read the old
// bytes. Pages without executed code cost no more than a bitmap scan.
void overlay_capture_before_dma(uint32_t ram_offset, uint32_t length) {
    if (!g_capture_enabled.load() || !g_capture_active.load() || length == 0) return;
    const uint32_t a = ram_offset & 0x1FFFFF;
    const uint32_t first_page = a / kCapturePage;
    // The sum is 64 bits wide so that a large length cannot wrap, and end - 1 keeps a transfer
    // ending on a page border out of the next page. With 4096-byte pages, offset 0x1800 and length
    // 0x1000 give pages 1 to 2 and the range 0x1000 to 0x3000.
    const uint64_t end = uint64_t(a) + length;
    const uint32_t last_page = end > kCaptureRamSize ? 511 : uint32_t((end - 1) / kCapturePage);
    const uint32_t d = a & 0x1FF000, g = (last_page + 1) * kCapturePage;
    bool any = false;
    for (uint32_t i = first_page * kU64PerPage; i < (last_page + 1) * kU64PerPage && !any; ++i)
        any = g_dirty_ram_exec_pc_bitmap[i] != 0;
    if (!any) return;
    std::unique_ptr<CaptureSnapshot> snap = snapshot_create(d, g);
    // If there is no memory or no writer thread, the evidence is written here from live RAM, which
    // blocks the caller until it is done.
    if (!snap || !preserve_enqueue(std::move(snap))) {
        uint32_t mask[16];
        capture_executed_pages(d, g, g_dirty_ram_exec_pc_bitmap, mask);
        if (!write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                       memory_get_ram_ptr(), "preserve-sync-fallback", overlay_capture_next_sequence()))
            fprintf(stderr, "psxtovrel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // The bits are cleared even when saving failed; left set, they would mark the newly loaded
    // bytes as executed code.
    clear_live_evidence(first_page, last_page);
}

void overlay_autocapture_set_enabled(int enabled) { s_ac.enabled = enabled != 0; }

// Takes one step a frame, with older work first: finish a write, retry a failed one, ask the
// provider, and then consider a new sample. Each stage returns, so at most one snapshot is in
// flight, and evidence already captured is still handled after autocapture is disabled.
void overlay_autocapture_tick() {
    const uint64_t f = s_frame_count;
    if (s_ac.write_state.load() == WRITE_DONE) {
        s_ac.gate = GATE_WRITE_JOIN;
        if (s_ac.write_thread.joinable()) s_ac.write_thread.join();
        s_ac.write_state = WRITE_IDLE;
        // The job is kept after a failed write, because the live evidence was cleared when the
        // write began and this snapshot is now its copy.
        if (s_ac.job->result == 0) {
            count_job_attempt(f);
            return;
        }
        // Frame f as the retry frame makes the request due at once, in this same tick.
        s_ac.provider_sig_pending = s_ac.job->result;
        s_ac.provider_retry_frame = f;
        s_ac.provider_attempts = 0;
        set_job(nullptr);
        provider_request_try(f);
        return;
    }
    if (s_ac.job) {
        s_ac.gate = GATE_WRITE_RETRY;
        if (s_ac.write_state.load() != WRITE_IDLE || f < s_ac.job->retry_frame) return;
        if (!start_write()) count_job_attempt(f);
        return;
    }
    if (s_ac.provider_sig_pending) {
        s_ac.gate = GATE_PROVIDER_PENDING;
        provider_request_try(f);
        return;
    }
    if (!s_ac.enabled.load() || !g_capture_active.load()) {
        s_ac.gate = GATE_DISABLED;
        return;
    }
    if (s_ac.write_state.load() != WRITE_IDLE) {
        s_ac.gate = GATE_WRITE_BUSY;
        return;
    }
    const uint64_t now = s_capture_clock();
    // A sample is due after 120 frames or 2000 ms, whichever comes first, so slow frames do not
    // stretch the interval.
    if (f - s_ac.last_check < 120 && now - s_ac.last_check_ms < 2000) {
        s_ac.gate = GATE_INTERVAL;
        return;
    }
    s_ac.last_check = f;
    s_ac.last_check_ms = now;
    s_ac.last_sample_ms = now;
    s_ac.gate = GATE_NONE;
    s_ac.last_delta = g_dirty_window_dispatches - s_ac.last_disp;
    s_ac.last_insns_delta = g_dirty_ram_insns_run - s_ac.last_insns;
    s_ac.last_disp = s_ac.last_insns = 0;
    // Either figure alone is enough to go on; the tick stops here only when both are low. The next
    // look then comes after another full interval.
    if (s_ac.last_delta.load() < 128 && s_ac.last_insns_delta.load() < 100000) return;
    const CodeProvider *p = code_provider_active();
    // These returns leave next_ok alone, so the snapshot is considered again at the next sample.
    if (cdrom_load_in_progress() || (p->busy && p->busy())) return;
    if (f < s_ac.next_ok && now < s_ac.next_ok_ms) return;
    // Set before the snapshot is made, so a failed allocation or thread start also waits 300
    // frames or 5 seconds.
    s_ac.next_ok = f + 300;
    s_ac.next_ok_ms = now + 5000;
    std::unique_ptr<CaptureSnapshot> snap = snapshot_create(0, kCaptureRamSize);
    if (!snap) return;
    set_job(std::move(snap));
    // Live evidence is cleared only once the write thread has started. If it could not start, the
    // snapshot is dropped and the bitmaps still hold everything for a later try.
    if (start_write()) {
        clear_live_evidence(0, 511);
    } else {
        set_job(nullptr);
    }
}

void overlay_autocapture_shutdown() {
    // A job waiting for its retry has the state IDLE, so it is left for
    // overlay_capture_wait_pending to pick up.
    if (s_ac.write_state.load() == WRITE_IDLE) return;
    if (s_ac.write_thread.joinable()) s_ac.write_thread.join();
    set_job(nullptr);
    s_ac.write_state = WRITE_IDLE;
}

void overlay_capture_wait_pending() {
    if (s_ac.job) {
        if (s_ac.write_thread.joinable()) s_ac.write_thread.join();
        std::unique_ptr<CaptureSnapshot> job = std::move(s_ac.job);
        set_job(nullptr);
        // A periodic snapshot that was not written goes to the preserve writer, which has its own
        // retries. This must come before the stop is set, because starting a writer clears the
        // flag.
        if (job->result == 0 && !preserve_enqueue(std::move(job)))
            fprintf(stderr, "psxtovrel: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
    }
    {
        std::lock_guard<std::mutex> hold(s_preserve_mutex);
        s_preserve_stop = true;
    }
    s_preserve_cond.notify_all();
    // Blocks until the writer has written or given up each queued snapshot.
    if (s_preserve_thread.joinable()) s_preserve_thread.join();
}

void overlay_autocapture_get_status(uint32_t *enabled, uint32_t *triggers, uint64_t *last_dispatch_delta) {
    if (enabled) *enabled = s_ac.enabled.load() ? 1 : 0;
    if (triggers) *triggers = s_ac.triggers.load();
    if (last_dispatch_delta) *last_dispatch_delta = s_ac.last_delta.load();
}

uint64_t overlay_autocapture_last_insns_delta() { return s_ac.last_insns_delta.load(); }

void overlay_autocapture_get_futility(int32_t *backoff, int32_t *futile) {
    if (backoff) *backoff = s_ac.backoff.load();
    if (futile) *futile = s_ac.futile.load();
}

const char *overlay_autocapture_gate_name() {
    static const char *const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    const int g = s_ac.gate.load();
    return g >= 0 && g <= GATE_INTERVAL ? kNames[g] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
    const uint64_t last = s_ac.last_sample_ms.load(), now = s_capture_clock();
    // Gives 0 before the first sample, and also when the clock is not past it, so the subtraction
    // cannot wrap.
    return last == 0 || now <= last ? 0 : now - last;
}

void overlay_autocapture_get_gates(int32_t *store_active, int32_t *write_state, int32_t *job_pending,
                                   int32_t *job_attempts, int32_t *request_pending, int32_t *request_attempts) {
    if (store_active) *store_active = g_capture_active.load() ? 1 : 0;
    if (write_state) *write_state = s_ac.write_state.load();
    if (job_pending) *job_pending = s_ac.job_pending.load() ? 1 : 0;
    if (job_attempts) *job_attempts = int32_t(s_ac.job_attempts.load());
    if (request_pending) *request_pending = s_ac.provider_sig_pending ? 1 : 0;
    if (request_attempts) *request_attempts = int32_t(s_ac.provider_attempts.load());
}

void autocapture_reset() {
    // The join comes first because the write thread still stores into the job and the write state.
    if (s_ac.write_thread.joinable()) s_ac.write_thread.join();
    s_ac.write_state = WRITE_IDLE;
    set_job(nullptr);
    s_ac.enabled = false;
    s_ac.gate = GATE_NONE;
    s_ac.last_check = s_ac.last_check_ms = 0;
    s_ac.last_sample_ms = 0;
    s_ac.last_disp = s_ac.last_insns = 0;
    s_ac.last_delta = s_ac.last_insns_delta = 0;
    s_ac.next_ok = s_ac.next_ok_ms = 0;
    s_ac.provider_sig_pending = s_ac.provider_retry_frame = 0;
    s_ac.provider_attempts = 0;
    s_ac.sig_at_req = 0;
    s_ac.reg_at_req = -1;
    s_ac.backoff = 1;
    s_ac.futile = 0;
    s_ac.triggers = 0;
    s_capture_clock = capture_monotonic_ms;
    s_sleep = real_sleep;
}
