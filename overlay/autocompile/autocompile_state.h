#pragma once
// The autocompile module's state, shared by its run control, its output
// watcher and its publish pipeline. `lock` guards everything marked so.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "overlay/autocompile/autocompile.h"
#include "overlay/autocompile/autocompile_protocol.h"

struct PreparedShard;

enum AutocompileRunState { AC_IDLE = 0, AC_RUNNING = 1, AC_DONE = 2 };

struct PublishEntry {
    PublishEntry *next = nullptr;
    PreparedShard *prepared = nullptr;
    char path[768] = {};
};

struct PublishFifo {
    PublishEntry *head = nullptr, *tail = nullptr;
    bool empty() const { return !head; }
    void push(PublishEntry *e);
    PublishEntry *pop();
    PublishEntry *detach();  // the whole chain
};

struct PublishRun {  // per run, under the lock
    PublishFifo raw, ready;
    uint32_t ready_count = 0, ready_highwater = 0;
    uint32_t preparing = 0, commit_active = 0;
    bool input_done = false, stop = false;
    uint32_t prepare_count = 0, prepare_fail = 0, prepare_retry = 0, prepare_giveup = 0;
    uint64_t prepare_total_us = 0, prepare_max_us = 0, prepare_last_us = 0;
    int parse_fail = 0, load_fail = 0, drops = 0;
};

struct AutocompileModule {
    AutocompileCommand cmd;
    std::string cwd, cache_dir, captures;
    std::atomic<int> state{AC_IDLE};
    // Written by the emulation thread, read by the status text from any thread.
    std::atomic<uint32_t> runs{0}, fails{0}, rescans{0}, consecutive_fails{0};
    std::atomic<uint64_t> retry_not_before_ms{0};
    bool reported_broken = false;
    std::atomic<int> exit_code{-1};
    ShardCounts shard;               // lock
    bool shard_result_seen = false;  // lock
    std::atomic<uint32_t> shard_fail_total{0};
    std::mutex degraded_lock;
    std::string degraded;

    bool lock_init = false;
    std::mutex lock;
    std::condition_variable publish_cv;
    char out[8192] = {};
    int out_len = 0;
    char line[1024] = {};
    int line_len = 0;
    bool line_overflow = false;
    PublishRun run;
    pid_t pid = -1;    // the running command while the watcher has not reaped it (lock)
    pid_t group = -1;  // its process group, until the run is finished
    int wake_fd = -1;  // eventfd: tells the watcher a stop came
    std::thread prepare_thread, watch_thread;
};

extern AutocompileModule &g_ac;  // never destroyed: its threads may outlive main()

uint64_t autocompile_now_ms();
void autocompile_checks_reset();  // forgets the cached toolchain answer
void autocompile_set_degraded(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Pipeline (the publish side).
void autocompile_watch_thread(int out_fd, pid_t pid);
void autocompile_prepare_thread();
void autocompile_commit_one();
int publish_discard_all();
void publish_reset_run();  // under the lock
