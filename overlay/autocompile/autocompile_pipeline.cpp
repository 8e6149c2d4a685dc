// The compile run's output and publish pipeline: the watch thread reads the
// command's output, keeps its tail, parses result and publication lines and
// queues each published shard; the prepare thread loads queued shards one at
// a time, never more than one ahead of the emulation thread, which commits
// one per frame. No lock is held while loading, reading, waiting or sleeping.
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "overlay/autocompile/autocompile_state.h"
#include "overlay/loader/overlay_publish.h"

namespace {

// A shard that keeps failing is tried three times with 100 ms between attempts, so it holds up the
// prepare thread for at least 200 ms plus its own load times unless a stop comes first.
constexpr int kPrepareAttempts = 3;
constexpr int kPrepareRetryMs = 100;
constexpr int kAbandonAfterStopMs = 2000;

uint64_t steady_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// Under the lock.
void publication(const char *path) {
    PublishRun &run = g_ac.run;
    // The path array holds 767 characters and a terminator. A longer path is counted as a parse
    // failure instead of being cut, since a cut path would name a different file.
    if (std::strlen(path) > sizeof(PublishEntry::path) - 1) {
        ++run.parse_fail;
        return;
    }
    // The nothrow form turns a lack of memory into one dropped shard, counted in drops, while the
    // watcher goes on reading.
    PublishEntry *e = new (std::nothrow) PublishEntry;
    if (!e) {
        ++run.drops;
        return;
    }
    std::strcpy(e->path, path);
    run.raw.push(e);
    g_ac.publish_cv.notify_one();
}

// Under the lock.
void end_line() {
    g_ac.line[g_ac.line_len] = 0;
    // An overlong line is not parsed, because its stored part could still look valid with a wrong
    // number: "skipped=12" cut by one character reads as "skipped=1".
    if (g_ac.line_overflow) {
        ++g_ac.run.parse_fail;
    } else if (shard_result_values(g_ac.line, &g_ac.shard)) {
        g_ac.shard_result_seen = true;
    } else if (std::strncmp(g_ac.line, kShardPublishedPrefix, kShardPublishedPrefixLen) == 0 &&
               g_ac.line[kShardPublishedPrefixLen]) {
        publication(g_ac.line + kShardPublishedPrefixLen);
    }
    g_ac.line_len = 0;
    g_ac.line_overflow = false;
}

// Under the lock.
void take_chunk(const char *data, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = data[i];
        // Carriage returns stay out of the parsed line, so CR LF output parses like LF output; the
        // tail copied below still keeps them.
        if (c == '\r') continue;
        if (c == '\n') {
            end_line();
        } else if (g_ac.line_len < int(sizeof g_ac.line) - 1 && !g_ac.line_overflow) {
            g_ac.line[g_ac.line_len++] = c;
        } else {
            g_ac.line_overflow = true;
        }
    }
    // The oldest bytes give way. With 8000 bytes held and 500 arriving, keep is 7692, so the bytes
    // from offset 308 move to the front and the new ones fill the buffer to 8192. A chunk is at
    // most 1024 bytes, so keep stays positive.
    const int cap = int(sizeof g_ac.out);
    if (g_ac.out_len + n > cap) {
        const int keep = cap - n;
        std::memmove(g_ac.out, g_ac.out + g_ac.out_len - keep, size_t(keep));
        g_ac.out_len = keep;
    }
    std::memcpy(g_ac.out + g_ac.out_len, data, size_t(n));
    g_ac.out_len += n;
}

// Reads until end of file; once a stop is signalled, gives a grandchild that
// left the group and holds the pipe about two seconds, then abandons it.
void read_output(int out_fd) {
    // Zero means that no stop has been seen, and poll then blocks without limit on both
    // descriptors. Afterwards wake_fd is left out of the poll: nothing here reads it, so it would
    // stay readable and make each poll return at once.
    uint64_t stop_deadline = 0;
    char chunk[1024];
    for (;;) {
        int timeout = -1;
        if (stop_deadline) {
            const uint64_t now = steady_us() / 1000u;
            if (now >= stop_deadline) return;
            timeout = int(stop_deadline - now);
        }
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {g_ac.wake_fd, POLLIN, 0}};
        const int ready = poll(fds, stop_deadline ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        if (!stop_deadline && (fds[1].revents & POLLIN)) stop_deadline = steady_us() / 1000u + kAbandonAfterStopMs;
        // A hangup or error without data must reach read as well, because read is what reports the
        // end of file and ends the loop.
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(out_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::lock_guard<std::mutex> hold(g_ac.lock);
        take_chunk(chunk, int(n));
    }
}

int exit_code_of(pid_t pid) {
    int status = 0;
    pid_t r;
    do r = waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal follows the shell's convention: signal 9 gives 137. A child that could not
    // be reaped gives -1.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void record_prepare_time(uint64_t us) {
    PublishRun &run = g_ac.run;
    run.prepare_total_us += us;
    run.prepare_last_us = us;
    if (us > run.prepare_max_us) run.prepare_max_us = us;
}

// Loads one shard, retrying a failed load; the time of the last attempt.
PreparedShard *prepare_with_retries(const char *path, uint64_t &us) {
    for (int attempt = 1;; ++attempt) {
        const uint64_t start = steady_us();
        PreparedShard *p = overlay_loader_prepare_published(path);
        us = steady_us() - start;
        if (p || attempt == kPrepareAttempts) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPrepareRetryMs));
        std::lock_guard<std::mutex> hold(g_ac.lock);
        // The stop is checked after each pause, so a stopping run does not start another load. The
        // null returned then is counted by the caller like a failed load.
        if (g_ac.run.stop) return nullptr;
        ++g_ac.run.prepare_retry;
    }
}

}  // namespace

void PublishFifo::push(PublishEntry *e) {
    e->next = nullptr;
    if (tail)
        tail->next = e;
    else
        head = e;
    tail = e;
}

PublishEntry *PublishFifo::pop() {
    PublishEntry *e = head;
    if (!e) return nullptr;
    head = e->next;
    // Without this, tail would still point at the entry just handed out, and the next push would
    // link to it instead of setting head.
    if (!head) tail = nullptr;
    e->next = nullptr;
    return e;
}

PublishEntry *PublishFifo::detach() {
    PublishEntry *e = head;
    head = tail = nullptr;
    return e;
}

void autocompile_watch_thread(int out_fd, pid_t pid) {
    read_output(out_fd);
    // Closing the pipe before waiting matters when the output was abandoned: a child still writing
    // then gets an error instead of blocking forever on a full pipe, which would block waitpid
    // too.
    close(out_fd);
    const int code = exit_code_of(pid);
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        if (g_ac.line_len > 0 || g_ac.line_overflow) ++g_ac.run.parse_fail;  // unterminated last line
        g_ac.line_len = 0;
        g_ac.line_overflow = false;
        if (g_ac.pid == pid) g_ac.pid = -1;
    }
    // The exit code is stored before input_done, because input_done lets the prepare thread set
    // AC_DONE, and whoever sees that state must find this run's code.
    g_ac.exit_code.exchange(code);
    std::lock_guard<std::mutex> hold(g_ac.lock);
    g_ac.run.input_done = true;
    g_ac.publish_cv.notify_all();
}

void autocompile_prepare_thread() {
    PublishRun &run = g_ac.run;
    std::unique_lock<std::mutex> lock(g_ac.lock);
    for (;;) {
        // The thread wakes for a stop, for the end of the input with nothing left to load, or for
        // a raw shard once the previous one has been both taken and committed.
        g_ac.publish_cv.wait(lock, [&] {
            return run.stop || (run.raw.empty() && run.input_done) ||
                   (!run.raw.empty() && run.ready.empty() && !run.commit_active);
        });
        if (run.stop || run.raw.empty()) break;
        PublishEntry *e = run.raw.pop();
        // While an entry is in this thread's hands it is on neither queue; the preparing count
        // makes publish_discard_all refuse until it is accounted for.
        ++run.preparing;
        lock.unlock();
        uint64_t us = 0;
        e->prepared = prepare_with_retries(e->path, us);
        lock.lock();
        --run.preparing;
        ++run.prepare_count;
        record_prepare_time(us);
        if (!e->prepared) {
            ++run.prepare_fail;
            ++run.prepare_giveup;
            ++run.load_fail;
            delete e;
            continue;
        }
        g_ac.publish_cv.wait(lock, [&] { return run.stop || run.ready.empty(); });
        if (run.stop) {
            lock.unlock();
            overlay_loader_discard_prepared(e->prepared);
            delete e;
            return;
        }
        run.ready.push(e);
        run.ready_count = 1;
        if (run.ready_highwater == 0) run.ready_highwater = 1;
    }
    const bool stopped = run.stop;
    lock.unlock();
    // The last shard may still wait in the ready queue when the state becomes AC_DONE. After a
    // stop the state is left alone here.
    if (!stopped) g_ac.state.exchange(AC_DONE);
}

void autocompile_commit_one() {
    PublishEntry *e;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        e = g_ac.run.ready.pop();
        if (!e) return;
        --g_ac.run.ready_count;
        // The count keeps the prepare thread from loading the next shard, and publish_discard_all
        // from emptying the queues, while the commit runs without the lock.
        ++g_ac.run.commit_active;
    }
    const int registered = overlay_loader_commit_published(e->prepared);
    delete e;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        if (registered <= 0) ++g_ac.run.load_fail;
        if (g_ac.run.commit_active > 0) --g_ac.run.commit_active;
        g_ac.publish_cv.notify_all();
    }
    ++g_ac.rescans;
}

int publish_discard_all() {
    PublishEntry *raw, *ready;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        // Returns 0 with the queues untouched while an entry is being loaded or committed, so the
        // caller has to try again later.
        if (g_ac.run.preparing || g_ac.run.commit_active) return 0;
        raw = g_ac.run.raw.detach();
        ready = g_ac.run.ready.detach();
        g_ac.run.ready_count = 0;
        g_ac.publish_cv.notify_all();
    }
    // Raw entries have no prepared shard yet, so deleting them is enough; ready ones must also
    // give theirs back to the loader.
    while (raw) {
        PublishEntry *next = raw->next;
        delete raw;
        raw = next;
    }
    while (ready) {
        PublishEntry *next = ready->next;
        overlay_loader_discard_prepared(ready->prepared);
        delete ready;
        ready = next;
    }
    return 1;
}

void publish_reset_run() {
    g_ac.run = PublishRun{};  // its queues were emptied by publish_discard_all
    g_ac.line_len = 0;
    g_ac.line_overflow = false;
    g_ac.out_len = 0;
}
