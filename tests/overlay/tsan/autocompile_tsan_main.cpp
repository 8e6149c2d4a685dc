// The autocompile pipeline (watch thread, prepare thread, per-frame commits,
// the status text from another thread, shutdown mid-run) built with
// ThreadSanitizer. The loader's publication steps are stand-ins that only
// count, so the program stays small. It exits 1 on a wrong count, and
// ThreadSanitizer fails it on a data race.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "overlay/autocompile/autocompile.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_publish.h"

namespace {

std::atomic<int> s_prepared{0}, s_committed{0}, s_discarded{0};
int s_failures = 0;

void expect(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "autocompile: %s\n", what);
    s_failures++;
}

// Runs the command to its end, polling once a "frame", while another thread
// keeps reading the status text.
void run(const char *shell) {
    AutocompileCommand c;
    c.shell = shell;
    autocompile_configure(c, nullptr);
    expect(autocompile_request() == 1, "the run did not start");
    std::atomic<bool> done{false};
    std::thread reader([&done] {
        char buf[4096];
        while (!done.load()) autocompile_status_json(buf, sizeof buf);
    });
    for (int i = 0; i < 20000 && autocompile_busy(); ++i) {
        autocompile_poll_main();
        usleep(500);
    }
    done = true;
    reader.join();
    expect(!autocompile_busy(), "the run did not end");
}

}  // namespace

PreparedShard *overlay_loader_prepare_published(const char *path) {
    s_prepared++;
    return new PreparedShard{nullptr, path};
}
int overlay_loader_commit_published(PreparedShard *prepared) {
    delete prepared;
    s_committed++;
    return 1;
}
void overlay_loader_discard_prepared(PreparedShard *prepared) {
    delete prepared;
    s_discarded++;
}
void overlay_loader_rescan() {}

int main() {
    run("for i in 1 2 3 4 5 6 7 8; do echo \"PSX_SHARD_PUBLISHED /cache/s$i.so\"; done; "
        "echo 'PSX_SHARD_RESULT ok=8 failed=0 skipped=0'");
    expect(s_prepared.load() == 8 && s_committed.load() == 8, "not every shard was prepared and committed");

    // Shutdown while shards are still arriving.
    autocompile_reset();
    AutocompileCommand c;
    c.shell = "i=0; while true; do i=$((i+1)); echo \"PSX_SHARD_PUBLISHED /cache/t$i.so\"; sleep 0.01; done";
    autocompile_configure(c, nullptr);
    expect(autocompile_request() == 1, "the endless run did not start");
    for (int i = 0; i < 40; ++i) {
        autocompile_poll_main();
        usleep(5000);
    }
    autocompile_shutdown();
    expect(!autocompile_busy(), "shutdown left the run going");
    expect(s_prepared.load() == s_committed.load() + s_discarded.load(), "a prepared shard was lost");
    return s_failures ? 1 : 0;
}
