// The host tools on a bad day: a disk that fills, a stop by signal or by
// SIGKILL, a FIFO named as an input, names that would break a cue sheet.
// Nothing half-written replaces an output, nothing of a stopped run stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fifo_guard.h"
#include "tests/support/temp_dir.h"
#include "tools/tool_cli/tool_cli.h"

namespace fs = std::filesystem;

namespace psx_test {
namespace {

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // NAME=value set for the tool
    rlim_t file_size_limit = RLIM_INFINITY;
};

struct Ended {
    int code = -1;   // exit code, or -1
    int signal = 0;  // the signal that ended it
    bool timed_out = false;
    std::string err;  // its stderr
};

class ToolFaults : public TempDirTest {
protected:
    pid_t start(const Launch &l) {
        const std::string err = (dir() / "stderr.txt").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const std::string &e : l.env) ::putenv(const_cast<char *>(e.c_str()));
            const rlimit limit{l.file_size_limit, l.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
            std::vector<char *> args;
            for (const std::string &a : l.argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }
    Ended wait(pid_t pid, int seconds = 60) {
        Ended e;
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                e.timed_out = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        e.err = read_text(dir() / "stderr.txt");
        return e;
    }
    Ended run(const Launch &l, int seconds = 60) { return wait(start(l), seconds); }

    std::vector<std::string> names_in(const fs::path &folder) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Waits until `path` exists (a marker the fake xorriso writes).
    bool wait_for_file(const fs::path &path) {
        for (int i = 0; i < 1000 && !fs::exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(path);
    }
};

size_t lines(const std::string &text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

#ifdef PSX_HELLO_ELF
// A full disk while psx-translate rewrites its folder: the old units stay
// whole (the folder still builds) and no temporary file is left.
TEST_F(ToolFaults, TranslatorKeepsItsOldUnitsWhenTheDiskFills) {
    const fs::path out = dir() / "gen";
    const Launch translate{{PSX_TRANSLATE_TOOL, PSX_HELLO_ELF, "--out", out.string()}, {}};
    ASSERT_EQ(run(translate).code, 0);
    ASSERT_GT(fs::file_size(out / "unit_0.cpp"), 2000u);
    write_text(out / "unit_0.cpp", "// the unit as it was\n");
    Launch full = translate;
    full.file_size_limit = 1000;  // smaller than the new unit
    const Ended e = run(full);
    EXPECT_EQ(e.code, kToolExitFailure) << e.err;
    EXPECT_EQ(e.err, "psx-translate: cannot write " + (out / "unit_0.cpp").string() + ": File too large\n");
    EXPECT_EQ(read_text(out / "unit_0.cpp"), "// the unit as it was\n");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"CMakeLists.txt", "functions.h", "table.cpp", "unit_0.cpp",
                                                       "unit_1.cpp", "unit_2.cpp", "unit_3.cpp"}));
}
#endif

// A stopped psx_mkdisc: SIGTERM removes its work folder and the output
// folder it made, and ends the image tool it waits for. SIGKILL cannot be
// caught: the next run in that folder removes what the killed one left.
TEST_F(ToolFaults, MkdiscLeavesNothingOfAStoppedRun) {
    fs::create_directories(dir() / "bin");
    fs::create_directories(dir() / "files");
    write_text(dir() / "files" / "A.TXT", "a file\n");
    // An image tool that announces itself and then takes its time. The
    // marker appears whole (written beside it, then renamed): the test reads
    // it as soon as it exists.
    write_text(dir() / "bin" / "xorriso",
               "#!/bin/sh\necho $$ > \"$PSX_TEST_XORRISO_PID.tmp\"\n"
               "mv \"$PSX_TEST_XORRISO_PID.tmp\" \"$PSX_TEST_XORRISO_PID\"\nexec sleep 30\n");
    fs::permissions(dir() / "bin" / "xorriso", fs::perms::owner_all);
    const std::string marker = (dir() / "xorriso.pid").string();
    auto launch = [&](const fs::path &out) {
        return Launch{
            {PSX_MKDISC_TOOL, "--out", out.string(), "--name", "disc", "--files", (dir() / "files").string()},
            {"PATH=" + (dir() / "bin").string() + ":" + std::getenv("PATH"), "PSX_TEST_XORRISO_PID=" + marker}};
    };
    auto image_tool = [&] { return pid_t(std::stol(read_text(marker))); };

    const pid_t stopped = start(launch(dir() / "new" / "out"));
    ASSERT_TRUE(wait_for_file(marker));
    const pid_t xorriso = image_tool();
    ::kill(stopped, SIGTERM);
    const Ended e = wait(stopped);
    EXPECT_EQ(e.signal, SIGTERM) << e.err;
    EXPECT_FALSE(fs::exists(dir() / "new")) << "the output folder the run made";
    EXPECT_NE(::kill(xorriso, 0), 0) << "the image tool was ended";
    fs::remove(marker);

    fs::create_directory(dir() / "out");
    write_text(dir() / "out" / "mine.txt", "kept");
    const pid_t killed = start(launch(dir() / "out"));
    ASSERT_TRUE(wait_for_file(marker));
    ::kill(killed, SIGKILL);
    wait(killed);
    ::kill(image_tool(), SIGKILL);
    std::vector<std::string> left = names_in(dir() / "out");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].rfind(".mkdisc_" + std::to_string(killed) + "_disc.", 0), 0u) << left[0];

    // The next run, with the real image tool, removes the dead run's folder.
    const Ended next = run({{PSX_MKDISC_TOOL, "--out", (dir() / "out").string(), "--name", "disc", "--files",
                             (dir() / "files").string()}});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(names_in(dir() / "out"), (std::vector<std::string>{"disc.bin", "disc.cue", "mine.txt"}));
}

// A FIFO named as a tool's input is refused at once with one line naming it.
TEST_F(ToolFaults, FifoInputsAreRefusedAtOnce) {
    const std::string fifo = (dir() / "input.fifo").string();
    ASSERT_TRUE(make_fifo(fifo));
    const std::string out = (dir() / "out").string();
    const struct {
        const char *name;
        std::vector<std::string> argv;
    } cases[] = {
        {"psx-translate", {PSX_TRANSLATE_TOOL, fifo, "--out", out}},
        {"psx-translate", {PSX_TRANSLATE_TOOL, "--bios", fifo, "--map", fifo, "--out", out}},
        {"psx_mkdisc", {PSX_MKDISC_TOOL, "--out", out, "--audio", fifo}},
        {"psx_mkdisc", {PSX_MKDISC_TOOL, "--out", out, "--xa", "MUSIC.XA=" + fifo}},
#ifdef PSX_HELLO_EXE
        {"psxtovrel-run", {PSX_RUN_TOOL, PSX_HELLO_EXE, "--pads", fifo, "--out", out}},
        {"psxtovrel-run", {PSX_RUN_TOOL, fifo, "--out", out}},
#endif
    };
    for (const auto &c : cases) {
        const Ended e = run({c.argv}, 20);
        EXPECT_FALSE(e.timed_out) << c.argv[1];
        EXPECT_EQ(e.code, kToolExitFailure) << e.err;
        EXPECT_EQ(e.err.rfind(std::string(c.name) + ": ", 0), 0u) << e.err;
        EXPECT_NE(e.err.find(fifo + " is not a regular file (a FIFO)"), std::string::npos) << e.err;
        EXPECT_EQ(lines(e.err), 1u) << e.err;
        EXPECT_FALSE(fs::exists(out)) << "a failed run leaves no new folder";
    }
}

// Names that would break the cue sheet are usage errors; a missing --files
// folder is named.
TEST_F(ToolFaults, MkdiscRefusesBadNamesAndMissingFolders) {
    const std::string out = (dir() / "out").string();
    for (const char *name : {"two\nlines", "tab\there", "bell\a"}) {
        const Ended e = run({{PSX_MKDISC_TOOL, "--out", out, "--name", name}});
        EXPECT_EQ(e.code, kToolExitUsage) << e.err;
        EXPECT_EQ(e.err,
                  "psx_mkdisc: bad --name: it holds a control character (a line break, a tab, ...) (see "
                  "psx_mkdisc --help)\n");
    }
    const std::string missing = (dir() / "no_such_folder").string();
    write_text(dir() / "plain.txt", "x");
    const struct {
        std::string files, why;
    } cases[] = {{missing, "no such folder"}, {(dir() / "plain.txt").string(), "not a folder"}};
    for (const auto &c : cases) {
        const Ended e = run({{PSX_MKDISC_TOOL, "--out", out, "--files", c.files}});
        EXPECT_EQ(e.code, kToolExitFailure);
        EXPECT_EQ(e.err, "psx_mkdisc: --files " + c.files + ": " + c.why + "\n");
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace psx_test
