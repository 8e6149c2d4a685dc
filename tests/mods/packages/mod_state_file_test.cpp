// state.toml: the reader's refusals, the exact written form, round trips
// read back by our reader and by Python's tomllib, and failed or killed saves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "mods/packages/mod_package_manager.h"
#include "tests/mods/mod_test_packages.h"
#include "tests/support/temp_dir.h"

using namespace PSXTovrelV4;
namespace fs = std::filesystem;

namespace {

// Saves and loads mod selections as state.toml through a ModPackageManager working in a real
// temporary folder. The fixture installs one legacy and one feature-style package and scans them,
// because the written form depends on the manifests. Tests then go one of two ways: they write
// text and load it, or they edit catalog.selections, save, and compare the resulting bytes. The
// later tests provoke failures with a file size limit, blocked paths and killed child processes,
// and check that the old file survives.
class ModStateFile : public psx_test::TempDirTest {
protected:
    fs::path root() const { return dir() / "mods"; }
    fs::path state() const { return root() / "state.toml"; }
    ModPackageManager catalog{};
    void SetUp() override {
        // The base fixture goes first, since root() is built on its dir().
        psx_test::TempDirTest::SetUp();
        using namespace mod_test;
        // The option id contains a dot on purpose: written as a bare TOML key, a.b would mean a
        // nested table.
        write_package(root() / "installed", "legacy.pkg", "1.0.0",
                      "[[option]]\nid = \"a.b\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"x\"\n"
                      "choice = [{value = \"x\", label = \"X\"}]\n");
        // In this package hd is on by default and tex is off, which decides what is saved for
        // entries that hold values only.
        write_package(root() / "installed", "feat", "1.0.0", feature("hd", true) + feature("tex"));
        catalog.set_root(root());
        std::string error;
        ASSERT_TRUE(catalog.scan(&error)) << error;
    }
    // Returns the refusal message for a given file text. It uses EXPECT, as a fatal gtest
    // assertion cannot be used in a function that returns a value.
    std::string load_error(const std::string &text) {
        psx_test::write_text(state(), text);
        std::string error;
        EXPECT_FALSE(catalog.load_state(&error));
        return error;
    }
    // Returns the whole file after a save. When the selection has not changed, that is the text
    // already on disk.
    std::string saved() {
        std::string error;
        EXPECT_TRUE(catalog.save_state(&error)) << error;
        return psx_test::read_text(state());
    }
};

TEST_F(ModStateFile, MissingFileIsAnEmptySelection) {
    // Left over from before the load, so the test can tell that a missing file clears the
    // selections and does not merely succeed.
    catalog.selections["x"].enabled = true;
    std::string error;
    EXPECT_TRUE(catalog.load_state(&error));
    EXPECT_TRUE(catalog.selections.empty());
}

TEST_F(ModStateFile, ReaderRefusals) {
    const std::string prefix = state().string() + ": ";
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"p\"\nvalues = { a = 1.5 }\n", "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"p\"\nvalues = { a = [1] }\n", "state option values must be scalar"},
        {"format_version = 2\n[[package]]\nid = \"p\"\n[package.values.a]\nb = 1\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \".f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nvalues = { a = 2.0 }\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { A = \"x\" }\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\nresources = { a = 1 }\n",
         "state feature resource paths must be strings"},
    };
    // These messages are the reader's own, so they are compared in full, path included.
    for (const auto &c : cases) {
        EXPECT_EQ(load_error(c.text), prefix + c.message) << c.text;
    }
    // The library's own texts (missing keys, types, syntax) and the
    // pre-scan's follow the path, on one line that names the path once.
    for (const std::string &text :
         std::vector<std::string>{"format_version = \"2\"\n", "[[package]]\nid = \"p\"\n",
                                  "format_version = 2\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "= broken",
                                  "format_version = 2\nx = " + std::string(200, '[')}) {
        // Only the form is checked here, because the wording belongs to the TOML library.
        const std::string error = load_error(text);
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << text;
        // The search starts at 1 to skip the path at the very front, so a hit would be a second
        // mention.
        EXPECT_EQ(error.find(state().string(), 1), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // The text before the brackets takes four columns, so the first bracket is in column 5. The
    // limit allows 128 levels, and the 129th bracket, the first one too many, is in column 133.
    EXPECT_EQ(load_error("format_version = 2\nx = " + std::string(200, '[')),
              prefix + "line 2, column 133: arrays and tables nested deeper than 128 levels");
    // A refusal keeps what was read before it.
    load_error("format_version = 2\n[[package]]\nid = \"good\"\n[[package]]\nid = \"Bad\"\n");
    // The good table came before the bad one and is still there, so a failed load can leave a
    // partly filled selection.
    EXPECT_EQ(catalog.selections.count("good"), 1u);
}

TEST_F(ModStateFile, ReaderAcceptsLooseForms) {
    psx_test::write_text(
        state(),
        "format_version = 1\nunknown = 1\n[[package]]\nid = \"p\"\nenabled = \"yes\"\nversion = 3\n"
        "values = { b = true, i = -7, s = \"x\" }\n[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
    std::string error;
    ASSERT_TRUE(catalog.load_state(&error)) << error;
    const ModSelection &p = catalog.selections.at("p");
    // The file gives enabled as a string and version as a number. Wrong types for these two are
    // not refused; the fields keep their empty state.
    EXPECT_FALSE(p.enabled);
    EXPECT_EQ(p.version, "");
    // Scalars of other types are turned into text, so true and -7 come back as strings.
    EXPECT_EQ(p.values, (ModStringMap{{"b", "true"}, {"i", "-7"}, {"s", "x"}}));
    EXPECT_TRUE(p.features.empty());  // format 1 has no feature tables

    // The feature table comes before the package table for the same id, so the reader has to add
    // to an existing entry instead of replacing it.
    psx_test::write_text(state(),
                         "format_version = 2\n[[feature]]\npackage_id = \"q\"\nid = \"f\"\nenabled = false\n"
                         "[[package]]\nid = \"q\"\nversion = \"1.0.0\"\n");
    ASSERT_TRUE(catalog.load_state(&error)) << error;
    const ModSelection &q = catalog.selections.at("q");
    EXPECT_EQ(q.version, "1.0.0");  // package tables never drop feature entries
    ASSERT_EQ(q.features.count("f"), 1u);
    // The file says enabled = false, and that still counts as an explicit choice.
    EXPECT_TRUE(q.features.at("f").enabled_set);
}

TEST_F(ModStateFile, WrittenForm) {
    // With nothing selected only the header is written.
    EXPECT_EQ(saved(), "format_version = 2\n");
    catalog.selections["legacy.pkg"].enabled = true;
    catalog.selections["legacy.pkg"].values["a.b"] = "x";
    catalog.selections["feat"].enabled = true;  // never written for a feature-style package
    // Top-level values are dropped for a feature-style package as well, so feat gets a package
    // table with just its id.
    catalog.selections["feat"].values["v"] = "1";
    catalog.selections["feat"].features["tex"].values["level"] = "3";  // value only: written as the default
    catalog.selections["feat"].features["hd"].enabled_set = true;      // switched off
    // No installed package has this id, yet its version, switch and resource path are written, so
    // the choices outlast the package. With no manifest default to consult, the stored enabled
    // flag is used.
    catalog.selections["gone"].version = "9.9.9";
    catalog.selections["gone"].features["f"].enabled = true;
    catalog.selections["gone"].features["f"].resources["art"] = "/a/b.png";
    // Packages come first and features after them, both sorted by id, so equal selections give
    // equal bytes. Only the key with a dot is quoted.
    EXPECT_EQ(
        saved(),
        "format_version = 2\n"
        "\n[[package]]\nid = \"feat\"\n"
        "\n[[package]]\nid = \"gone\"\nversion = \"9.9.9\"\n"
        "\n[[package]]\nid = \"legacy.pkg\"\nenabled = true\n[package.values]\n\"a.b\" = \"x\"\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"hd\"\nenabled = false\n"
        "\n[[feature]]\npackage_id = \"feat\"\nid = \"tex\"\nenabled = false\n[feature.values]\nlevel = \"3\"\n"
        "\n[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n[feature.resources]\nart = \"/a/b.png\"\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()),
              2);  // installed and state.toml: no temporary left
    // An unchanged selection leaves the file alone.
    const auto written = fs::last_write_time(state());
    // Moving the time back an hour makes a rewrite visible even where file times are coarse.
    fs::last_write_time(state(), written - std::chrono::hours(1));
    saved();
    EXPECT_EQ(fs::last_write_time(state()), written - std::chrono::hours(1));
}

// tomllib's reading of a state file as "package feature key=value" lines.
std::string tomllib_values(const fs::path &file) {
    // The Python text is in double quotes for the shell and so uses only single quotes itself. The
    // path is a single-quoted argument and must not contain one. Printing with repr makes control
    // characters visible.
    const std::string cmd =
        "/usr/bin/python3 -c \"import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\n"
        "for f in d.get('feature',[]):\n  [print(f['package_id'],f['id'],repr(k),repr(v)) for k,v in "
        "f.get('values',{}).items()]\" '" +
        file.string() + "'";
    // The deleter closes the pipe and waits for Python to end. If popen fails the loop is skipped
    // and the result is empty, which then fails the comparison.
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    // A line longer than the buffer arrives in several pieces, and appending them restores it.
    char buf[512];
    while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
    return out;
}

TEST_F(ModStateFile, RoundTripOfAwkwardTexts) {
    // Holds quotes, a backslash, a newline, a carriage return, the escape and delete control
    // bytes, and a two-byte UTF-8 letter. All but the last need escaping in a TOML basic string.
    const std::string awkward = "say \"hi\" \\ path\nnext\rline \x1b[0m \x7f caf\xc3\xa9";
    ModFeatureSelection &tex = catalog.selections["feat"].features["tex"];
    tex.enabled = true;
    tex.enabled_set = true;
    tex.values["dotted.id"] = awkward;
    tex.resources["art.file"] = awkward;
    // A copy, because the load below replaces the selections it is compared with.
    const auto expected = catalog.selections;
    saved();
    std::string error;
    ASSERT_TRUE(catalog.load_state(&error)) << error;
    EXPECT_EQ(catalog.selections.at("feat").features.at("tex").values, expected.at("feat").features.at("tex").values);
    EXPECT_EQ(catalog.selections.at("feat").features.at("tex").resources,
              expected.at("feat").features.at("tex").resources);
    // A second parser guards against a writer and reader that share the same mistake. Python's
    // repr doubles the backslash and shows control bytes as escapes, while the accented letter
    // stays as it is.
    EXPECT_EQ(tomllib_values(state()),
              "feat tex 'dotted.id' 'say \"hi\" \\\\ path\\nnext\\rline \\x1b[0m \\x7f café'\n");

    // A value-only entry saved with the manifest default reads back as a switch.
    catalog.selections["feat"].features["hd"].values["x"] = "1";
    saved();
    ASSERT_TRUE(catalog.load_state(&error));
    EXPECT_TRUE(catalog.selections.at("feat").features.at("hd").enabled_set);
    // The entry's own flag was false, but hd is on by default and was saved as such. From here on
    // the choice is explicit and no longer follows the manifest.
    EXPECT_TRUE(catalog.selections.at("feat").features.at("hd").enabled);
}

// Every failure keeps the old file and the system's reason, and no
// temporary file stays behind.
TEST_F(ModStateFile, FailedSavesSayWhyAndLeaveNothing) {
    catalog.selections["feat"].version = "1.0.0";
    const std::string old_text = saved();
    std::string error;

    catalog.selections["feat"].version = "1.0.1";  // a change: the file is written
    // The file size limit stands in for a full disk.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Only the soft limit is lowered, to 8 bytes, less than the header line needs. Keeping the
    // hard limit lets the process raise the soft one again.
    const struct rlimit small = {8, old_limit.rlim_max};
    // Going over the limit raises SIGXFSZ, which would end the process by default. With the signal
    // ignored, the write fails with an error the save can report.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the limit and handler are restored before
    // gtest writes any output.
    const bool ok = catalog.save_state(&error);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write " + state().string() + ": File too large");
    EXPECT_EQ(psx_test::read_text(state()), old_text);

    // A folder in the way of the file.
    fs::remove(state());
    // The folder is not empty, so a plain rename or remove cannot quietly take its place.
    fs::create_directories(state() / "inside");
    EXPECT_FALSE(catalog.save_state(&error));
    EXPECT_EQ(error, "cannot write " + state().string() + ": Is a directory");
    EXPECT_TRUE(fs::exists(state() / "inside"));
    // Clears the way so that the save further down can succeed.
    fs::remove_all(state());

    // Temporary files that earlier builds left behind go once their writer
    // is gone; a running writer's stays.
    const pid_t gone = fork();
    // _exit leaves at once, without flushing buffers or running exit handlers copied from the test
    // process.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Reaping the child matters: until then its process id still exists, and its temporary file
    // would look as if its writer were running.
    waitpid(gone, nullptr, 0);
    const std::string left = "state.toml.tmp." + std::to_string(gone);
    // The suffix is the writer's process id. This test's own id stands for a writer that is still
    // running.
    const std::string running = "state.toml.tmp." + std::to_string(getpid());
    psx_test::write_text(root() / left, "old");
    psx_test::write_text(root() / running, "old");
    ASSERT_TRUE(catalog.save_state(&error)) << error;
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(root()))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"state.toml", running}));

    // The parent of this root is a regular file by the time of the save, so the folder cannot be
    // created. Only the start of the message is compared, as the system's reason follows it.
    ModPackageManager blocked(dir() / "file" / "mods");
    psx_test::write_text(dir() / "file", "a file where the folder belongs");
    EXPECT_FALSE(blocked.save_state(&error));
    EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
    // Ensures that the comparison with the old text above was not between two empty strings.
    EXPECT_FALSE(old_text.empty());
}

// A save killed at any moment leaves the old file or the new one, whole.
TEST_F(ModStateFile, KilledSaveNeverTearsTheFile) {
    catalog.selections["feat"].version = "1.0.0";
    const std::string first = saved();
    // 256 KiB of value makes the write long enough for a kill to land in the middle of it.
    catalog.selections["feat"].features["tex"].values["big"] = std::string(256 * 1024, 'x');
    const std::string second = saved();
    for (int round = 0; round < 8; round++) {
        // The catalog still holds the second state, so putting the first text back gives the child
        // a real change to write. Once that save is done, further ones find nothing changed.
        psx_test::write_text(state(), first);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the rest of the test.
            for (;;) catalog.save_state(nullptr);
        }
        // The wait grows from 1 ms in the first round to 11.5 ms in the last, which spreads the
        // kill over different stages of a save.
        usleep(1000 + round * 1500);
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that nothing changes the file while it is read.
        waitpid(child, &status, 0);
        const std::string now = psx_test::read_text(state());
        // Either text will do, since timing decides whether the save finished; a mix or a cut-off
        // file fails. The message gives the size only, as the text may be 256 KiB long.
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    }
}

}  // namespace
