// The capture store and its writers over a synthetic RAM and synthetic
// executed and dispatch bitmaps: the file layout byte for byte (Base64,
// addresses and the signature checked independently with Python), the
// commit protocol, preserve-before-DMA and the autocapture's gates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>

#include "diagnostics/traces/fntrace.h"
#include "disc/hash/crc32.h"
#include "overlay/capture/code_provider.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/capture/overlay_capture_state.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/machine/psx_services.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace psx_test;
namespace fs = std::filesystem;

// One bit stands for one 4-byte word, so each 64-bit element covers 256 bytes of RAM and a 4 KiB
// page spans 16 elements. Offset 0xF004 sets bit 1 of element 0xF0. The two low bits of the offset
// are dropped.
void mark(uint64_t *bits, uint32_t offset) { bits[offset >> 8] |= 1ull << ((offset >> 2) & 63); }
bool marked(const uint64_t *bits, uint32_t offset) { return (bits[offset >> 8] >> ((offset >> 2) & 63)) & 1; }

// A missing folder gives an empty list instead of an exception, so a test can count files before
// anything was written. The sort is needed because directory iteration has no defined order.
std::vector<fs::path> files_in(const fs::path &dir) {
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs a Python program with arguments; its standard output.
std::string python(const fs::path &dir, const std::string &program, const std::vector<std::string> &args) {
    write_text(dir / "check.py", program);
    // The single quotes keep a path with spaces together as one argument.
    std::string cmd = "/usr/bin/python3 '" + (dir / "check.py").string() + "'";
    for (const std::string &a : args) cmd += " '" + a + "'";
    // Standard error goes into the same file, so a Python traceback shows up in the failed
    // comparison instead of getting lost.
    cmd += " > '" + (dir / "py.txt").string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string out = read_text(dir / "py.txt");
    // A non-zero status is added to the text, so a script that printed the expected lines and then
    // failed still does not compare equal.
    if (rc != 0) out += " (exit " + std::to_string(rc) + ")";
    return out;
}

// Time moves only when a test changes this value, which makes the autocapture's intervals exact
// however slowly the machine runs.
uint64_t s_capture_now = 1000000;
uint64_t fake_capture_now() { return s_capture_now; }
// The capture writer's thread records its sleeps (and returns at once); the
// test waits for a number of them however slowly the writer runs.
std::mutex s_sleeps_mutex;
std::condition_variable s_sleeps_grew;
std::vector<uint32_t> s_sleeps;
// Runs on the writer's thread. The lock is released before the notification, so a woken test does
// not block on it again at once.
void record_sleep(uint32_t ms) {
    {
        std::lock_guard<std::mutex> hold(s_sleeps_mutex);
        s_sleeps.push_back(ms);
    }
    s_sleeps_grew.notify_all();
}
// The predicate is checked under the lock, so sleeps recorded before the call count too. There is
// no time limit: it returns only once the count is reached.
void wait_for_sleeps(size_t count) {
    std::unique_lock<std::mutex> hold(s_sleeps_mutex);
    s_sleeps_grew.wait(hold, [count] { return s_sleeps.size() >= count; });
}
// Returns a copy made under the lock, because the writer may still be appending while the test
// looks at the values.
std::vector<uint32_t> sleeps_so_far() {
    std::lock_guard<std::mutex> hold(s_sleeps_mutex);
    return s_sleeps;
}

// Base fixture: a store in a temporary folder over the emulator's global RAM and bitmaps. Tests
// mark words with executed(), then write a snapshot directly through write_all_pages() or let the
// DMA hook or the autocapture do it.
class CaptureStore : public TempDirTest {
protected:
    // The base class goes first because dir() is used below. The RAM and bitmaps are process-wide,
    // so whatever an earlier test left there would otherwise appear as extra windows.
    void SetUp() override {
        TempDirTest::SetUp();
        overlay_capture_reset();
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        // 0x98000 is page 152, the border that the three page ranges test relies on.
        g_overlay_region_floor = 0x98000;
        // With no text image registered, no page counts as the executable's own text. Tests that
        // want that exclusion register an image themselves.
        text_ref_image = nullptr;
        text_ref_lo = text_ref_hi = 0;
        path_ = (dir() / "caps" / "overlay_captures.json").string();
        fs::create_directories(dir() / "caps");
    }
    // The capture state is reset before the base class ends the temporary folder. The provider and
    // the game-started flag are globals that some tests set, so they go back here as well.
    void TearDown() override {
        overlay_capture_reset();
        code_provider_install(nullptr);
        s_game_started = 0;
        TempDirTest::TearDown();
    }
    // A failed ASSERT leaves only this helper, not the test that called it; capture then stays
    // disabled and the later expectations fail too.
    void open_store() {
        ASSERT_EQ(overlay_capture_set_path(path_.c_str()), 1);
        overlay_capture_set_enabled(1);
        g_capture_active = true;
    }
    // Sets the word's bit and its page's bit together, as the preserve test checks both. The page
    // bitmap has 32 pages per element: offset 0x20000 is page 32, so element 1, bit 0.
    void executed(uint32_t offset, bool dispatch = false) {
        mark(g_dirty_ram_exec_pc_bitmap, offset);
        if (dispatch) mark(g_dirty_ram_dispatch_pc_bitmap, offset);
        g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31);
    }
    // Builds a mask of the pages with executed words, 16 elements of 32 bits for the 512 pages of
    // 2 MiB, and commits them. A sequence of 0 means "draw the next one"; the result is the
    // content's signature.
    uint64_t write_all_pages(uint64_t seq = 0) {
        uint32_t mask[16];
        capture_executed_pages(0, 0x200000, g_dirty_ram_exec_pc_bitmap, mask);
        return write_and_commit_snapshot(16, mask, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                         memory_get_ram_ptr(), "autocap", seq ? seq : overlay_capture_next_sequence());
    }
    fs::path history() const { return path_ + ".d"; }
    std::string path_;
};

TEST_F(CaptureStore, FileLayoutByteForByte) {
    open_store();
    uint8_t *ram = memory_get_ram_ptr();
    // The bytes run through all 256 values before repeating, so a window cut at a slightly wrong
    // offset does not compare equal to RAM.
    for (uint32_t i = 0; i < 0x3000; ++i) ram[0xF000 + i] = uint8_t(i * 7 + 3);
    executed(0xF000, true);
    executed(0xF004);
    executed(0x10000);  // page 16, another range: also the guard word of page 15's window
    // The last page of RAM: no word follows it, so its window has no guard and stays at 4,096
    // bytes.
    executed(0x1FF000, true);
    const uint64_t sig = write_all_pages();
    ASSERT_NE(sig, 0u);
    std::string text = read_text(path_);
    // Base64 checked by Python below; the layout here.
    const std::string shown =
        std::regex_replace(text, std::regex("\"bytes_b64\": \"[A-Za-z0-9+/=]*\""), "\"bytes_b64\": \"B64\"");
    // The order of the keys, the indentation and the line feeds are all part of the comparison, so
    // any change in the writer's formatting must be repeated here.
    const char *window =
        "  {\n    \"schema\": \"psxtovrel overlay capture v2\",\n    \"load_addr\": \"0x%08X\",\n"
        "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"B64\",\n"
        "    \"executed_pcs\": [%s],\n    \"dispatch_entry_pcs\": [%s],\n    \"function_entry_pcs\": [],\n"
        "    \"seeds\": [%s]\n  }";
    char w1[1024], w2[1024], w3[1024];
    // 4,096 bytes of page 15 plus a 4-byte guard make 4,100. The window thus reaches to
    // 0x80010004, which is why 0x80010000 is listed here and again in the next window.
    std::snprintf(w1, sizeof w1, window, 0x8000F000u, 4100u, 4u, "\"0x8000F000\", \"0x8000F004\", \"0x80010000\"",
                  "\"0x8000F000\"", "\"0x8000F000\"");
    // This word ran but was never a dispatch target, so the window has an executed address and
    // neither dispatch entries nor seeds.
    std::snprintf(w2, sizeof w2, window, 0x80010000u, 4100u, 4u, "\"0x80010000\"", "", "");
    std::snprintf(w3, sizeof w3, window, 0x801FF000u, 4096u, 0u, "\"0x801FF000\"", "\"0x801FF000\"", "\"0x801FF000\"");
    EXPECT_EQ(shown, std::string("[\n") + w1 + ",\n" + w2 + ",\n" + w3 + "\n]\n");

    write_file(dir() / "ram.bin", std::vector<uint8_t>(ram, ram + 0x200000));
    char sig_text[32];
    std::snprintf(sig_text, sizeof sig_text, "%016llX", (unsigned long long)sig);
    // The script recomputes the signature over every byte of the file, including the final line
    // feed, then decodes each window. Masking the address with 0x1FFFFF turns 0x8000F000 into the
    // RAM offset 0xF000. Three windows give three lines of results.
    EXPECT_EQ(python(dir(),
                     "import base64, json, sys\n"
                     "raw = open(sys.argv[1], 'rb').read()\n"
                     "ram = open(sys.argv[2], 'rb').read()\n"
                     "h = 0x14650FB0739D0383\n"
                     "for b in raw:\n"
                     "    h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF\n"
                     "print('%016X' % h)\n"
                     "for w in json.loads(raw):\n"
                     "    at = int(w['load_addr'], 16) & 0x1FFFFF\n"
                     "    data = base64.b64decode(w['bytes_b64'], validate=True)\n"
                     "    print(len(data) == w['size'], data == ram[at:at + w['size']], w['seeds'] == "
                     "w['dispatch_entry_pcs'])\n",
                     {path_, (dir() / "ram.bin").string()}),
              std::string(sig_text) + "\nTrue True True\nTrue True True\nTrue True True\n");
    // The history file's name is the signature as 16 upper-case hexadecimal digits, so the Python
    // result also confirms the name.
    EXPECT_TRUE(fs::exists(history() / (std::string(sig_text) + ".json")));
}

// Pages 15 and 16 are neighbours, as are 151 and 152, yet each must start a window of its own
// because a range border lies between them. Within one range neighbours do merge, as pages 16 and
// 17 do in the preserve test.
TEST_F(CaptureStore, WindowsFollowTheThreePageRanges) {
    open_store();
    executed(0xF000);   // page 15
    executed(0x10000);  // page 16
    executed(0x97000);  // page 151, below the floor
    executed(0x98000);  // page 152, the floor
    write_all_pages();
    const std::string text = read_text(path_);
    for (const char *addr : {"0x8000F000", "0x80010000", "0x80097000", "0x80098000"})
        EXPECT_NE(text.find(std::string("\"load_addr\": \"") + addr), std::string::npos) << addr;
    // An empty capture.
    overlay_capture_reset();
    // The bitmap belongs to the dirty RAM code, so the marks of the first half are cleared here
    // directly before the empty capture.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    open_store();
    write_all_pages();
    // The line feeds around the list are written even when it has no windows, so the file remains
    // a valid, empty JSON array.
    EXPECT_EQ(read_text(path_), "[\n\n]\n");
}

// The main executable's own text (inside its image and equal to it) is never
// captured, even when it ran interpreted; changed text there and code beside
// it are.
TEST_F(CaptureStore, TheExecutablesOwnTextIsNotCaptured) {
    // Three pages, RAM 0x10000 to 0x12FFF. The copy in RAM is equal to it except for the one byte
    // changed below.
    std::vector<uint8_t> image(0x3000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 1);
    std::memcpy(memory_get_ram_ptr() + 0x10000, image.data(), image.size());
    memory_get_ram_ptr()[0x12010] ^= 0xFF;  // rewritten text in the image's last page
    dirty_ram_register_text_image(0x10000, image.data(), uint32_t(image.size()));
    open_store();
    // One executed word for each case: pages 16 and 17 still equal the image, page 18 holds the
    // changed byte, and page 20 lies past the image's end at 0x13000.
    executed(0x10000, true);
    executed(0x11ffc);
    executed(0x12010);
    executed(0x14000, true);  // beyond the image
    write_all_pages();
    const std::string text = read_text(path_);
    // Puts the globals back as SetUp leaves them, before the checks, so that nothing refers to the
    // local image once the test returns.
    text_ref_image = nullptr;
    text_ref_lo = text_ref_hi = 0;
    EXPECT_EQ(text.find("\"load_addr\": \"0x80010000"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"load_addr\": \"0x80011000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"load_addr\": \"0x80012000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"load_addr\": \"0x80014000"), std::string::npos) << text;
}

TEST_F(CaptureStore, CommitHistoryLatestAndAddendum) {
    open_store();
    // The game name is made fit for use in names: the space and the exclamation mark each become
    // an underscore, giving SLUS_001_ below.
    overlay_capture_configure_history(1, nullptr, "SLUS 001!");
    executed(0x20000, true);
    const uint64_t first = write_all_pages();
    // Unchanged RAM and bitmaps give the same bytes and so the same signature. The commit then
    // adds neither a second history file nor a second addendum line.
    EXPECT_EQ(write_all_pages(), first);  // identical content
    EXPECT_EQ(files_in(history()).size(), 1u);
    const std::string addendum = read_text(dir() / "caps" / "overlay_captures.addendum.jsonl");
    EXPECT_EQ(std::count(addendum.begin(), addendum.end(), '\n'), 1);
    EXPECT_NE(addendum.find("\"game\":\"SLUS_001_\""), std::string::npos) << addendum;
    EXPECT_NE(addendum.find("\"schema\":\"psxtovrel overlay capture addendum v1\""), std::string::npos);
    EXPECT_NE(addendum.find("\"captures\":[{\"schema\":\"psxtovrel overlay capture v2\",\"load_addr\":"),
              std::string::npos);

    // Sequence 7 committed after 9: the latest stays 9's, 7 still gets its history file.
    executed(0x30000);
    const uint64_t nine = write_all_pages(9);
    const std::string latest = read_text(path_);
    executed(0x40000);
    // The extra page at 0x40000 makes this content differ from sequence 9's. Without it, the
    // latest file would look the same whichever commit had written it.
    const uint64_t seven = write_all_pages(7);
    EXPECT_NE(seven, nine);
    EXPECT_EQ(read_text(path_), latest);
    char name[32];
    std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)seven);
    EXPECT_TRUE(fs::exists(history() / name));
    // A missing final line feed of the addendum is repaired before the next line.
    std::ofstream(dir() / "caps" / "overlay_captures.addendum.jsonl", std::ios::app) << "{\"partial\":1}";
    // A new executed page is needed here, because a repeated snapshot adds no addendum line and
    // the repair would not be reached.
    executed(0x50000);
    write_all_pages();
    const std::string after = read_text(dir() / "caps" / "overlay_captures.addendum.jsonl");
    EXPECT_NE(after.find("{\"partial\":1}\n{\"schema\""), std::string::npos);
}

TEST_F(CaptureStore, AClashWithOtherContentTakesTheNextName) {
    open_store();
    executed(0x20000);
    const uint64_t sig = write_all_pages();
    const std::string content = read_text(path_);
    char name[32];
    std::snprintf(name, sizeof name, "%016llX", (unsigned long long)sig);
    // The first write only served to learn the signature. The history is now rebuilt with a
    // foreign file under exactly that name, so the same snapshot meets it on the second write.
    fs::remove_all(history());
    fs::create_directories(history());
    write_text(history() / (std::string(name) + ".json"), "other content, same signature\n");
    write_all_pages();
    // Names are compared by content, not by signature alone: the snapshot goes to the -1 name and
    // the foreign file is left in place, which makes two files.
    EXPECT_EQ(read_text(history() / (std::string(name) + "-1.json")), content);
    EXPECT_EQ(files_in(history()).size(), 2u);
}

TEST_F(CaptureStore, ImmutableCopiesAndV2Lines) {
    open_store();
    fs::create_directories(dir() / "keep");
    // An empty game name appears as UNKNOWN in the name of the kept copy.
    overlay_capture_configure_history(1, (dir() / "keep").c_str(), "");
    executed(0x20000);
    const uint64_t sig = write_all_pages();
    const auto kept = files_in(dir() / "keep");
    ASSERT_EQ(kept.size(), 1u);
    char tail[40];
    std::snprintf(tail, sizeof tail, "_0001_%016llX.json", (unsigned long long)sig);
    EXPECT_EQ(kept[0].filename().string().rfind("UNKNOWN_", 0), 0u);
    EXPECT_NE(kept[0].filename().string().find(tail), std::string::npos);
    EXPECT_EQ(read_text(kept[0]), read_text(path_));
    const std::string addendum = read_text(dir() / "caps" / "overlay_captures.addendum.jsonl");
    // With a folder for immutable copies the addendum line uses schema v2 and ends with the path
    // of the kept file. The history test passes no folder and gets v1 lines that embed the
    // captures.
    EXPECT_NE(addendum.find("addendum v2\""), std::string::npos);
    EXPECT_NE(addendum.find("\"snapshot\":\"" + kept[0].string() + "\"}"), std::string::npos) << addendum;
}

TEST_F(CaptureStore, StaleTemporariesOfDeadWritersGo) {
    open_store();
    // The two names differ only in their prefix. The sweep goes by the store's own file name, so
    // temporaries of other programs in the same folder stay. Both are made after the store was
    // opened, so it is the write that removes the first.
    write_text(dir() / "caps" / "overlay_captures.json.999999999.3.tmp", "stale");
    write_text(dir() / "caps" / "unrelated.999999999.3.tmp", "kept");
    executed(0x20000);
    write_all_pages();
    EXPECT_FALSE(fs::exists(dir() / "caps" / "overlay_captures.json.999999999.3.tmp"));
    EXPECT_TRUE(fs::exists(dir() / "caps" / "unrelated.999999999.3.tmp"));
}

TEST_F(CaptureStore, DmaTableAndTooLongPaths) {
    overlay_capture_set_enabled(1);
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    overlay_capture_on_dma(0x1000, 4, a);
    EXPECT_EQ(overlay_capture_count(), 0u);  // before the game started
    EXPECT_EQ(overlay_capture_active(), 0);
    s_game_started = 1;
    // Repeating a transfer with the same address, size and bytes adds no entry.
    overlay_capture_on_dma(0x1000, 4, a);
    overlay_capture_on_dma(0x1000, 4, a);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_active(), 1);
    // Other bytes at the same address and size replace the entry: the count stays 1 and the CRC is
    // that of the new bytes.
    overlay_capture_on_dma(0x1000, 4, b);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_get_region_crc(0x1000, 4), crc32_compute(b, 4));
    // Together with the first entry these are 4,100 different addresses, while the count stops at
    // the table's limit of 4,096.
    for (uint32_t i = 1; i < 4100; ++i) overlay_capture_on_dma(0x1000 + i * 4, 4, a);
    EXPECT_EQ(overlay_capture_count(), 4096u);

    testing::internal::CaptureStderr();
    // The limit includes the terminating zero: 768 characters are refused with a message, 767 are
    // the longest accepted path.
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "psxtovrel: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
}

TEST_F(CaptureStore, PreserveBeforeDmaKeepsAndClearsOnlyTheTargetPages) {
    open_store();
    for (uint32_t page : {14u, 15u, 16u, 17u, 18u}) executed(page * 4096 + 8, true);
    // The transfer covers 0x10800 to 0x10FFF, half of page 16. The snapshot takes the page before
    // and the page after as well, so 15 to 17 are stored while 14 and 18 are not. Pages 16 and 17
    // form one window of 8,192 + 4 bytes.
    overlay_capture_before_dma(0x10800, 2048);
    overlay_capture_wait_pending();  // drains the preserve writer
    const std::string text = read_text(path_);
    EXPECT_NE(text.find("\"load_addr\": \"0x8000F000\""), std::string::npos);  // page 15, its own range
    EXPECT_NE(text.find("\"load_addr\": \"0x80010000\",\n    \"size\": 8196,"), std::string::npos)  // 16-17
        << text;
    EXPECT_EQ(text.find("0x8000E000"), std::string::npos);
    EXPECT_EQ(text.find("0x80012000"), std::string::npos);
    // Just the page about to be overwritten loses its marks. Its neighbours were stored too, but
    // their code remains in RAM, so their evidence still holds.
    for (uint32_t page : {14u, 15u, 17u, 18u}) EXPECT_TRUE(marked(g_dirty_ram_exec_pc_bitmap, page * 4096 + 8)) << page;
    EXPECT_FALSE(marked(g_dirty_ram_exec_pc_bitmap, 16 * 4096 + 8));
    EXPECT_FALSE(marked(g_dirty_ram_dispatch_pc_bitmap, 16 * 4096 + 8));
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0] & (1u << 16), 0u);

    // Pages without executed code: nothing written, nothing cleared.
    fs::remove(path_);
    // Page 96 has no executed word, nor have its neighbours, so no file may appear. The old file
    // was removed first to make that visible.
    overlay_capture_before_dma(0x60000, 4096);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(marked(g_dirty_ram_exec_pc_bitmap, 15 * 4096 + 8));
}

TEST_F(CaptureStore, AFailingPreserveWriteIsRetriedThenDroppedAfterStop) {
    open_store();
    // A plain file stands where the history folder belongs, so every attempt to commit fails until
    // the writer gives up.
    write_text(history(), "a file where the history folder should be");
    {
        std::lock_guard<std::mutex> hold(s_sleeps_mutex);
        s_sleeps.clear();  // an earlier run that stopped at an assertion may have left some
    }
    // Must be in place before the DMA hook hands over the snapshot, or the first retries would
    // really sleep and go unrecorded.
    overlay_capture_set_sleep(record_sleep);
    executed(0x20008);
    testing::internal::CaptureStderr();
    overlay_capture_before_dma(0x20000, 16);
    wait_for_sleeps(6);  // six failed writes before the stop, each a slow 2 MiB write under load
    // Waiting tells the writer to stop. The snapshot still cannot be written, so it is dropped
    // after the final retries instead of blocking for ever.
    overlay_capture_wait_pending();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<uint32_t> sleeps = sleeps_so_far();
    ASSERT_GE(sleeps.size(), 6u);
    // The delay grows by 100 ms for three attempts and then stays at one second. Just the first
    // six are compared, because the retries during the stop may add more.
    EXPECT_EQ(std::vector<uint32_t>(sleeps.begin(), sleeps.begin() + 6),
              (std::vector<uint32_t>{100, 200, 300, 1000, 1000, 1000}));
    EXPECT_NE(err.find("outgoing overlay snapshot could not be retained after shutdown retries"), std::string::npos)
        << err;
    const std::string failed = "additive capture history write failed";
    // The first and last position agree when there is no second report, although at least six
    // attempts failed.
    EXPECT_EQ(err.find(failed), err.rfind(failed)) << "reported once";
    std::lock_guard<std::mutex> hold(s_sleeps_mutex);
    s_sleeps.clear();
}

// A provider the test steers.
int s_busy = 0, s_accept = 0, s_requests = 0;
// Plain function pointers cannot carry state, so the lambdas steer through the globals above.
const CodeProvider kTestProvider = {"test", [] { return 1; },
                                    [] {
                                        // Counted before the answer is given, so declined requests
                                        // are included in s_requests.
                                        ++s_requests;
                                        return s_accept;
                                    },
                                    [] { return s_busy; }, nullptr};

// Drives the autocapture tick by tick with a fake clock and frame counter. A capture needs frame()
// to start it, wait_written() to let the writer finish, and another frame() to collect the result
// and ask the provider.
class Autocapture : public CaptureStore {
protected:
    // The base SetUp resets the capture state, so the provider, clock and switch are set after it
    // and are not undone.
    void SetUp() override {
        CaptureStore::SetUp();
        code_provider_install(&kTestProvider);
        s_busy = s_accept = s_requests = 0;
        s_frame_count = 1000;
        g_dirty_ram_insns_run = 0;
        g_dirty_window_dispatches = 0;
        s_capture_now = 1000000;
        open_store();
        overlay_capture_set_clock(fake_capture_now);
        overlay_autocapture_set_enabled(1);
    }
    // A frame later by `frames` and `ms`; ticks once.
    void frame(uint64_t frames = 1, uint64_t ms = 16) {
        // Frames and milliseconds move independently, so a test can hold one at 0 and show that
        // the other alone satisfies the interval.
        s_frame_count += frames;
        s_capture_now += ms;
        overlay_autocapture_tick();
    }
    void busy_interpreter() { g_dirty_ram_insns_run += 100000; }
    // Until the writer thread has finished, however long the write takes.
    void wait_written() {
        // State 1 means the writer is still running. Polling does not tick, so the finished write
        // is noticed only at the next frame().
        for (;;) {
            int32_t state = 1;
            overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
            if (state != 1) return;
            usleep(1000);
        }
    }
};

TEST_F(Autocapture, GatesInOrder) {
    frame(120);  // first check: the interpreter was idle
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    busy_interpreter();
    executed(0x20000, true);
    // No frame passes, so the elapsed time alone opens the interval gate.
    frame(0, 2000);  // 2,000 ms are enough
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    wait_written();
    EXPECT_FALSE(marked(g_dirty_ram_exec_pc_bitmap, 0x20000));  // the evidence went with the snapshot
    // This tick joins the finished writer and, in the same step, makes the first request to the
    // provider.
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    EXPECT_EQ(s_requests, 1);  // declined: a retry waits
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    overlay_autocapture_set_enabled(0);
    s_accept = 1;
    // Ten frames exceed the first retry delay of six. The pending request still goes out although
    // the autocapture was just disabled; only afterwards does the gate read "disabled".
    frame(10);
    EXPECT_EQ(s_requests, 2);
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 1u);
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
}

TEST_F(Autocapture, ProviderDeclinesAreRetriedAfter6_12_18Frames) {
    busy_interpreter();
    executed(0x20000);
    frame(120);
    wait_written();
    frame();  // joined; first request declined
    const uint64_t declined_at = s_frame_count;
    std::vector<uint64_t> tries;
    // Single frames give the exact retry frame. Forty are enough for the third retry at 6 + 12 +
    // 18 = 36.
    for (int i = 0; i < 40; ++i) {
        const int before = s_requests;
        frame();
        if (s_requests != before) tries.push_back(s_frame_count - declined_at);
    }
    EXPECT_EQ(tries, (std::vector<uint64_t>{6, 18, 36}));  // 6, then 12 and 18 frames after each retry
}

TEST_F(Autocapture, FutileCapturesBackOff) {
    s_accept = 1;
    executed(0x20000);
    // The same content each time: the second and third requests are futile.
    for (int round = 0; round < 3; ++round) {
        busy_interpreter();
        // The marks must be set again each round, because a written snapshot clears them.
        executed(0x20000);
        frame(1200, 20000);
        wait_written();
        frame();
    }
    int32_t backoff = 0, futile = 0;
    overlay_autocapture_get_futility(&backoff, &futile);
    // Just the first snapshot reaches the provider. The two repeats with unchanged content are
    // counted as futile and widen the back-off.
    EXPECT_EQ(s_requests, 1);
    EXPECT_EQ(futile, 2);
    EXPECT_EQ(backoff, 4);
    // The next one waits 1,200 frames (or 20,000 ms) after the last futile one.
    busy_interpreter();
    executed(0x20000);
    // The clock stands still, so only frames count. One frame has passed since the last capture,
    // and 1 + 1,080 is still short of 1,200.
    frame(1080, 0);
    int32_t state = 0;
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(state, 0);
    busy_interpreter();
    // Now 1,201 frames have passed and a capture starts. Any state but 0 is accepted, since the
    // writer may already be done when it is read.
    frame(120, 0);
    overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(state, 0);
    // Lets the writer finish before TearDown resets the state it works with.
    wait_written();
}

}  // namespace
