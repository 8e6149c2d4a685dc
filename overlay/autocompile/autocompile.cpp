// Autocompile run control: one compile run at a time, started on request,
// finished by the per-frame poll once its publish pipeline has drained;
// failed runs back off and, from the third in a row, are reported once.
#include "overlay/autocompile/autocompile.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "overlay/autocompile/autocompile_state.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "platform/psx_spawn_group.h"

// Runs the overlay compile command in a process group of its own and takes in its results without
// blocking the frame loop while it works. A request spawns the command and starts a prepare and a
// watch thread; the state goes from idle to running, and once it is done and the queues are empty,
// the poll joins the threads, rescans the overlays and judges the run. All of it shares g_ac,
// whose lock guards the captured output and the publish queues. The object is never deleted, so
// the exit hook can still use it.
AutocompileModule &g_ac = *new AutocompileModule;

namespace {

// Five minutes, the ceiling of the back-off.
constexpr uint64_t kMaxDelayMs = 300000;

uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Retry deadlines are absolute times of this clock, so one set under another clock means nothing
// after a swap.
uint64_t (*s_clock)() = monotonic_ms;

// The latch stays set after a later clean run; only autocompile_reset clears it.
void report_broken_once() {
    if (g_ac.reported_broken || g_ac.consecutive_fails < 3) return;
    g_ac.reported_broken = true;
    const int last_exit = g_ac.exit_code.load();
    const uint32_t fails = g_ac.consecutive_fails.load();
    autocompile_set_degraded(
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, so "
        "overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every path "
        "in it must resolve from the process working directory.",
        fails, last_exit);
    std::string text;
    if (g_ac.lock_init) {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        // Keeps at most the last 8,191 bytes, copied under the lock so that the slow printing
        // happens without it.
        const int n = g_ac.out_len < 8191 ? g_ac.out_len : 8191;
        text.assign(g_ac.out + g_ac.out_len - n, size_t(n));
    }
    if (text.empty()) text = "    (no output captured)\n";
    printf(
        "psxtovrel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s%s",
        fails, last_exit, text.c_str(), text.back() == '\n' ? "" : "\n");
    fflush(stdout);
}

// Sets the next allowed start from the failures before this one: the first failure waits 1,000 ms,
// the second 2,000, the ninth 256,000, and the tenth would be 512,000 but is cut to 300,000. The
// consecutive count stops at 31, while the total goes on.
void count_failure() {
    const uint32_t c = g_ac.consecutive_fails;
    ++g_ac.fails;
    uint64_t delay = kMaxDelayMs;
    if (c <= 30) {
        g_ac.consecutive_fails = c + 1;
        if (c == 0)
            delay = 1000;
        else if (c <= 18)
            delay = (1000ull << c) < kMaxDelayMs ? (1000ull << c) : kMaxDelayMs;
    }
    g_ac.retry_not_before_ms = s_clock() + delay;
    report_broken_once();
}

// A start that failed after the process existed: end its group and reap it.
void end_group(pid_t pid) {
    // A negative pid addresses the group, which has the child's pid as its number, so processes
    // the command started die too.
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// What a killed run leaves behind: the toolchain writes each file of the
// cache under a temporary name, ".publish-<its process group>-...", beside
// the file, and renames it once complete. Once nothing of the group runs,
// the group's temporaries anywhere under the cache folder are removed.
void remove_group_temporaries(pid_t group) {
    if (g_ac.cache_dir.empty()) return;
    // The wait comes first, because a process still running could write a new temporary in a
    // folder the sweep has already passed.
    psx_spawn_group_wait_ended(group, 2000);
    namespace fs = std::filesystem;
    // The closing dash keeps group 123 from matching the files of group 1234.
    const std::string prefix = ".publish-" + std::to_string(group) + "-";
    std::error_code ec;
    // The error_code forms report file system errors without throwing; this also runs from the
    // exit hook, where an escaping exception would terminate the process.
    for (fs::recursive_directory_iterator it(g_ac.cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (it->path().filename().string().rfind(prefix, 0) == 0) fs::remove(it->path(), ec);
        ec.clear();
    }
}

// Ends the running compile's whole group and removes what it was writing.
// Its pipeline threads end with the process: nothing joins them after this
// (the module is never destroyed), so they are let go. Left joinable, one
// that happened to finish before the process ended counted as leaked, and
// the thread checker failed the exit.
void end_group_at_exit() {
    const pid_t group = g_ac.group;
    if (group > 0) {
        kill(-group, SIGKILL);
        remove_group_temporaries(group);
    }
    for (std::thread *pipeline : {&g_ac.prepare_thread, &g_ac.watch_thread})
        if (pipeline->joinable()) pipeline->detach();
}

// Stores the message where the command's output would be, so the warning after three failures
// shows it as the last output.
void note_start_failure(const char *what, int err) {
    char line[256];
    const int n = snprintf(line, sizeof line, "psxtovrel: cannot start the overlay compile command: %s: %s\n", what,
                           strerror(err));
    std::lock_guard<std::mutex> hold(g_ac.lock);
    if (n > 0 && n < int(sizeof g_ac.out)) {
        std::memcpy(g_ac.out, line, size_t(n));
        g_ac.out_len = n;
    }
}

void close_wake_fd() {
    if (g_ac.wake_fd >= 0) close(g_ac.wake_fd);
    g_ac.wake_fd = -1;
}

// Joins whichever pipeline thread runs; ends what is left of the group.
void join_run() {
    if (g_ac.prepare_thread.joinable()) g_ac.prepare_thread.join();
    if (g_ac.watch_thread.joinable()) g_ac.watch_thread.join();
    // The guard matters: kill(0) would hit this program's own group, and a stored -1 would turn
    // into process 1.
    if (g_ac.group > 0) kill(-g_ac.group, SIGKILL);
    g_ac.group = -1;
    close_wake_fd();
}

// A shell string wins over the argument list. Paths that are empty are left out of the variables
// passed on.
PsxSpawnRequest spawn_request() {
    PsxSpawnRequest r;
    if (!g_ac.cmd.shell.empty())
        r.argv = {"/bin/sh", "-c", g_ac.cmd.shell};
    else
        r.argv = g_ac.cmd.argv;
    std::vector<std::pair<std::string, std::string>> vars;
    if (!g_ac.cache_dir.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", g_ac.cache_dir);
    if (!g_ac.captures.empty()) vars.emplace_back("PSX_OVERLAY_CAPTURES", g_ac.captures);
    vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    vars.emplace_back("PSX_OVERLAY_FLAVOR", "0");
    r.env = psx_child_environment(vars);
    r.cwd = g_ac.cwd;
    r.nice = 10;
    return r;
}

}  // namespace

uint64_t autocompile_now_ms() { return s_clock(); }

void autocompile_set_clock(uint64_t (*now_ms)()) { s_clock = now_ms ? now_ms : monotonic_ms; }

// The first reason wins; later calls change nothing until a reset.
void autocompile_set_degraded(const char *fmt, ...) {
    std::lock_guard<std::mutex> hold(g_ac.degraded_lock);
    if (!g_ac.degraded.empty()) return;
    char text[600];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    g_ac.degraded = text;
}

// The pointer outlives the lock. It stays valid because the text is set once and then left alone,
// but not across autocompile_reset.
const char *autocompile_degraded_reason() {
    std::lock_guard<std::mutex> hold(g_ac.degraded_lock);
    return g_ac.degraded.empty() ? nullptr : g_ac.degraded.c_str();
}

void autocompile_set_cache_paths(const char *cache_dir, const char *captures) {
    g_ac.cache_dir = cache_dir ? cache_dir : "";
    g_ac.captures = captures ? captures : "";
}

int autocompile_configured() { return g_ac.cmd.empty() ? 0 : 1; }

// Swapping idle for idle changes nothing and only tests the state. A finished run still counts as
// busy until the poll has taken it in.
int autocompile_busy() {
    int idle = AC_IDLE;
    return g_ac.state.compare_exchange_strong(idle, AC_IDLE) ? 0 : 1;
}

int autocompile_request() {
    if (g_ac.cmd.empty() || autocompile_busy() || !g_ac.lock_init) return 0;
    // Zero means no back-off is pending.
    if (g_ac.retry_not_before_ms && s_clock() < g_ac.retry_not_before_ms) return 0;
    if (!publish_discard_all()) return 0;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        publish_reset_run();
        // Stays -1 unless an exit status is recorded, so such a run cannot pass as clean.
        g_ac.exit_code.store(-1);
        g_ac.shard = ShardCounts{};
        g_ac.shard_result_seen = false;
    }
    g_ac.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (g_ac.wake_fd < 0) return 0;  // like a failed pipe: not counted
    const PsxSpawned child = psx_spawn_group_piped(spawn_request());
    if (child.pid < 0) {
        close_wake_fd();
        note_start_failure(g_ac.cmd.shell.empty() ? g_ac.cmd.argv[0].c_str() : "/bin/sh", child.error);
        count_failure();
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        g_ac.pid = child.pid;
    }
    g_ac.group = child.pid;
    // Every end of the process the program runs itself (a normal end, the
    // debugger's quit, a fatal stop, a handled signal) passes exit: the
    // compile command's whole group ends with it, grandchildren included.
    static bool s_exit_hook = std::atexit(end_group_at_exit) == 0;
    (void)s_exit_hook;
    // Set before either thread exists, so this store cannot overwrite a state that a thread sets.
    g_ac.state.exchange(AC_RUNNING);
    ++g_ac.runs;
    try {
        g_ac.prepare_thread = std::thread(autocompile_prepare_thread);
    } catch (const std::system_error &) {
        // No watch thread exists yet, so the child must be reaped and its output pipe closed here.
        end_group(child.pid);
        close(child.out_fd);
        g_ac.pid = g_ac.group = -1;
        close_wake_fd();
        g_ac.state.exchange(AC_IDLE);
        count_failure();
        return 0;
    }
    try {
        g_ac.watch_thread = std::thread(autocompile_watch_thread, child.out_fd, child.pid);
    } catch (const std::system_error &) {
        end_group(child.pid);
        close(child.out_fd);
        {
            std::lock_guard<std::mutex> hold(g_ac.lock);
            g_ac.pid = -1;
            // The prepare thread is already running; it must be told to stop before join_run,
            // which would otherwise wait on it.
            g_ac.run.stop = true;
            g_ac.publish_cv.notify_all();
        }
        join_run();
        g_ac.state.exchange(AC_IDLE);
        count_failure();
        return 0;
    }
    return 1;
}

void autocompile_poll_main() {
    if (!g_ac.lock_init) return;
    autocompile_commit_one();
    if (g_ac.state.load() != AC_DONE) return;
    PublishRun &run = g_ac.run;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        // The done state alone is not enough: results may still be queued, in preparation or being
        // committed. The next poll looks again.
        if (!run.raw.empty() || !run.ready.empty() || run.preparing || run.commit_active) return;
    }
    join_run();
    // Falls back to searching the captured output when no shard result was noticed during the run.
    if (!g_ac.shard_result_seen) {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        g_ac.shard_result_seen = shard_result_in_tail(g_ac.out, size_t(g_ac.out_len), &g_ac.shard) != 0;
    }
    if (g_ac.shard_result_seen && g_ac.shard.failed) g_ac.shard_fail_total += g_ac.shard.failed;
    g_ac.state.exchange(AC_IDLE);
    overlay_loader_rescan();
    ++g_ac.rescans;
    bool clean;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        // An exit code of 0 does not suffice: a missing shard result, or a single dropped,
        // unloadable or unparsable item, makes the run a failure and starts the back-off.
        clean = g_ac.shard_result_seen && g_ac.shard.failed == 0 && run.drops == 0 && run.load_fail == 0 &&
                run.parse_fail == 0 && g_ac.exit_code.load() == 0;
    }
    if (clean) {
        g_ac.consecutive_fails = 0;
        g_ac.retry_not_before_ms = 0;
    } else {
        count_failure();
    }
}

void autocompile_shutdown() {
    if (!g_ac.lock_init) return;
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        g_ac.run.stop = true;
        g_ac.publish_cv.notify_all();
    }
    // Copied because join_run resets the field, while the sweep below still needs the number.
    const pid_t group = g_ac.group;
    if (group > 0) kill(-group, SIGKILL);
    if (g_ac.wake_fd >= 0) {
        // An eventfd takes writes of eight bytes; this one makes it readable and so wakes a thread
        // that polls it.
        const uint64_t one = 1;
        ssize_t ignored = write(g_ac.wake_fd, &one, sizeof one);
        (void)ignored;
    }
    join_run();
    if (group > 0) remove_group_temporaries(group);
    publish_discard_all();
    g_ac.state.exchange(AC_IDLE);
}

void autocompile_reset() {
    // Comes first, since the fields below are cleared without the lock and need the threads gone.
    autocompile_shutdown();
    {
        std::lock_guard<std::mutex> hold(g_ac.lock);
        publish_reset_run();
        g_ac.pid = -1;
    }
    g_ac.cmd = AutocompileCommand{};
    g_ac.cwd.clear();
    g_ac.cache_dir.clear();
    g_ac.captures.clear();
    g_ac.runs = g_ac.fails = g_ac.rescans = g_ac.consecutive_fails = 0;
    g_ac.retry_not_before_ms = 0;
    g_ac.reported_broken = false;
    g_ac.exit_code.store(-1);
    g_ac.shard = ShardCounts{};
    g_ac.shard_result_seen = false;
    g_ac.shard_fail_total = 0;
    {
        std::lock_guard<std::mutex> hold(g_ac.degraded_lock);
        g_ac.degraded.clear();
    }
    // Until this is set again, requests, polls and shutdown return at once.
    g_ac.lock_init = false;
    s_clock = monotonic_ms;
    autocompile_checks_reset();
}
