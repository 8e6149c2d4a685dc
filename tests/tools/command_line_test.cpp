// Every host tool keeps one command-line convention: --help on stdout with exit
// 0, a usage error as one line on stderr with exit 2, a failing input as one
// line on stderr with exit 1 that names the file once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"
#include "tools/tool_cli/tool_cli.h"

namespace {

struct ToolRun {
    // Exit codes run from 0 to 255, so -1 matches no expected code when the tool could not be run.
    int code = -1;
    std::string out, err;
};

// Runs the command through the shell, catching stdout by the pipe and stderr in err_file, which
// each run overwrites. The shell splits args into words, so a path that may hold blanks has to
// come quoted. If popen fails, the result keeps its code of -1 and empty texts.
ToolRun run(const std::string &tool, const std::string &args, const std::filesystem::path &err_file) {
    const std::string cmd = tool + " " + args + " 2>" + err_file.string();
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    // fgets stops at a newline or after 511 characters; appending each piece puts longer lines
    // back together.
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    // pclose waits for the command to end, so err_file is read only once its text is complete.
    const int status = pclose(p);
    // The exit status means something only after a normal exit. A tool the shell cannot find shows
    // up here as 127, not as -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = psx_test::read_text(err_file);
    return r;
}

// Counts where part starts in text. The search resumes one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class ToolCommandLine : public psx_test::TempDirTest {};

// Runs each table row as its own process and checks it by kind. To cover a new option, add a row;
// the rules for exit code, streams and message shape then apply to it unchanged.
TEST_F(ToolCommandLine, HelpUsageErrorsAndFailuresFollowOneConvention) {
    const std::string junk = (dir() / "junk.bin").string();
    // The file exists and can be read, so the Failure rows that name it fail on its content, not
    // on a missing path.
    psx_test::write_text(junk, "neither an ELF file nor a PS-X EXE");
    // Not there yet, nor its parent: a failing run must not leave either behind.
    const std::string out = (dir() / "new" / "out").string();
    enum Kind { Help, Usage, Failure };
    // tool is the command to run, name the word expected after "Usage: " and in front of each
    // error message.
    const struct {
        const char *tool, *name;
        std::string args;
        Kind kind;
    } cases[] = {
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "--help", Help},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "wrap --help", Help},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "", Usage},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "link " + junk, Usage},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "wrap " + junk + " x.exe --stack-size -1", Usage},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "check " + junk, Failure},
        {PSX_GUEST_EXE_TOOL, "psx_guest_exe", "wrap " + junk + " x.exe", Failure},
        {PSX_MKDISC_TOOL, "psx_mkdisc", "--help", Help},
        {PSX_MKDISC_TOOL, "psx_mkdisc", "--files " + out, Usage},
        {PSX_MKDISC_TOOL, "psx_mkdisc", "--out " + out + " --bogus", Usage},
        {PSX_MKDISC_TOOL, "psx_mkdisc", "--out " + out + " --audio " + junk, Failure},
        {PSX_TRANSLATE_TOOL, "psx-translate", "--help", Help},
        {PSX_TRANSLATE_TOOL, "psx-translate", junk + " --out " + out + " --units many", Usage},
        {PSX_TRANSLATE_TOOL, "psx-translate", junk + " --out " + out + " --namespace 9lives", Usage},
        {PSX_TRANSLATE_TOOL, "psx-translate", junk + " --out " + out, Failure},
        {PSX_TRANSLATE_TOOL, "psx-translate", "--bios " + junk + " --map " + junk + " --out " + out, Failure},
        {PSX_VURERI_TOOL, "vureri", "--help", Help},
        {PSX_VURERI_TOOL, "vureri", "", Usage},
        {PSX_VURERI_TOOL, "vureri", "validate", Usage},
        {PSX_VURERI_TOOL, "vureri", "validate " + junk, Failure},
        {PSX_RUN_TOOL, "psxtovrel-run", "--help", Help},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --vblanks -1", Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --disc " + junk, Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", "--disc " + junk + " --cd " + junk, Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --game " + junk, Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --overlay-cache " + out, Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --game " + junk + " --overlay-cache " + out + " --compare-idle-skip",
         Usage},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --cards " + out + " --out " + out, Failure},
        {PSX_RUN_TOOL, "psxtovrel-run", junk + " --out " + out, Failure},
        {PSX_RUN_TOOL, "psxtovrel-run", "--disc " + junk + " --out " + out, Failure},
    };
    for (const auto &c : cases) {
        // All rows share the checks below, so the trace tells which command a failed one belongs
        // to.
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        const ToolRun r = run(c.tool, c.args, dir() / "stderr.txt");
        switch (c.kind) {
            case Help:
                EXPECT_EQ(r.code, 0);
                EXPECT_NE(r.out.find("Usage: " + std::string(c.name)), std::string::npos) << r.out;
                EXPECT_EQ(r.err, "");
                break;
            case Usage:
                EXPECT_EQ(r.code, kToolExitUsage) << r.err;
                EXPECT_EQ(r.out, "");
                // rfind with position 0 can match only at the start, which makes this a
                // starts-with test.
                EXPECT_EQ(r.err.rfind(std::string(c.name) + ": ", 0), 0u) << r.err;
                EXPECT_NE(r.err.find("(see " + std::string(c.name) + " --help)\n"), std::string::npos) << r.err;
                // The hint above ends in a newline, and this allows just one newline, so the hint
                // has to close the message's only line.
                EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
                break;
            case Failure:
                EXPECT_EQ(r.code, kToolExitFailure) << r.err;
                EXPECT_EQ(r.err.rfind(std::string(c.name) + ": ", 0), 0u) << r.err;
                EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
                // Counts the full path. The psx-translate row with --bios and --map passes the
                // same file twice, and its message must still hold the path only once.
                EXPECT_EQ(count_of(r.err, junk), 1u) << "names the file once: " << r.err;
                // Checks the parent, not just out: a tool that made new/out and then removed only
                // the inner folder would fail here.
                EXPECT_FALSE(std::filesystem::exists(dir() / "new")) << "a failed run leaves no new folder";
                break;
        }
        // Usage rows do not check for the folder, and a Failure row may have left it. Removing it
        // keeps one row's leftovers from failing the next; a missing folder is no error here.
        std::filesystem::remove_all(dir() / "new");
    }
}

// A failing run into a folder that was there before keeps the folder as it was.
TEST_F(ToolCommandLine, FailureKeepsAFolderThatWasThere) {
    const std::string junk = (dir() / "junk.bin").string();
    psx_test::write_text(junk, "not a WAV file, ROM or map");
    const std::filesystem::path out = dir() / "out";
    // The folder holds only mine.txt before the runs. The input and stderr.txt lie beside it in
    // dir(), so anything else listed in it came from the tool.
    std::filesystem::create_directory(out);
    psx_test::write_text(out / "mine.txt", "kept");
    for (const std::string &cmd :
         {std::string(PSX_MKDISC_TOOL) + " --out " + out.string() + " --audio " + junk,
          std::string(PSX_TRANSLATE_TOOL) + " --bios " + junk + " --map " + junk + " --out " + out.string()}) {
        SCOPED_TRACE(cmd);
        // The commands are complete already, so args is empty. Both tools run against the same
        // folder, the second after the first has been checked.
        EXPECT_EQ(run(cmd, "", dir() / "stderr.txt").code, kToolExitFailure);
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(out)) names.push_back(e.path().filename().string());
        // Comparing the whole listing catches a partial output or temporary file as well as a lost
        // mine.txt. directory_iterator promises no order, which does not matter with one expected
        // name.
        EXPECT_EQ(names, std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(psx_test::read_text(out / "mine.txt"), "kept");
    }
}

}  // namespace

namespace {

// vureri validate runs the catalog's manifest reader: a package folder or its
// manifest that the catalog would load is "valid"; one it refuses gets the
// reader's own reason, which names the manifest.
TEST_F(ToolCommandLine, VureriValidateSaysWhyAManifestIsRefused) {
    const std::filesystem::path good = mod_test::write_package(dir(), "hd", "1.2.0");
    const std::filesystem::path bad = dir() / "bad";
    std::filesystem::create_directories(bad);
    psx_test::write_text(bad / "manifest.toml", mod_test::manifest_text("hd", "one", ""));
    const std::filesystem::path broken = dir() / "broken.toml";
    // The seven letters fill columns 1 to 7, so the reader meets the line's end at column 8, the
    // position the last case expects.
    psx_test::write_text(broken, "neither\n");
    // out and err are looked for anywhere in their stream, so a case can give just the telling
    // part of a message. An empty part is found in any text and checks nothing; lines is what
    // tells a silent stderr from one with a message.
    struct Case {
        std::string path;
        int code;
        std::string out, err;  // parts the output holds
        size_t lines;          // of stderr
    } cases[] = {
        {good.string(), 0, (good / "manifest.toml").string() + ": valid (hd 1.2.0)\n", "", 0},
        {(good / "manifest.toml").string(), 0, "valid (hd 1.2.0)", "", 0},
        {bad.string(), kToolExitFailure, "", "vureri: " + (bad / "manifest.toml").string() + ": ", 1},
        {(dir() / "none").string(), kToolExitFailure, "", "no manifest file there", 1},
        // A TOML syntax error names the line and the column.
        {broken.string(), kToolExitFailure, "", broken.string() + ": line 1, column 8: ", 1},
    };
    for (const Case &c : cases) {
        // The quotes make the shell pass the path as one argument.
        const ToolRun r = run(PSX_VURERI_TOOL, "validate '" + c.path + "'", dir() / "stderr.txt");
        EXPECT_EQ(r.code, c.code) << c.path << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.path << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.path << "\n" << r.err;
        // A valid manifest leaves no line on stderr, a refused one exactly one, so a second
        // message for the same fault would fail here.
        EXPECT_EQ(count_of(r.err, "\n"), c.lines) << r.err;
    }
}

}  // namespace
