/*
 * Ends child processes in different ways and checks from the parent what they leave behind: the
 * exit status, the JSON run report and the freeze dumps. A child installs the crash handlers first
 * and then exits, halts, faults or raises a signal; the parent waits for it before reading the
 * files in the current directory, since memory is not shared between the two. The ring test runs
 * inside the test process instead and therefore measures some counters against their earlier
 * values. The last test keeps its child alive after a fatal stop and talks to it over loopback TCP
 * until it is told to quit.
 */
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_server.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"
#include "tests/diagnostics/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <csignal>
#include <cstring>
#include <string>

using nlohmann::json;
using psx_test::ChildEnd;

namespace {

class RunReport : public psx_test::TempDirTest {
protected:
    // Parses the file anew on each call, so it is of use only once the child has ended.
    json report() { return psx_test::read_json("psx_last_run_report.json"); }
};

// A write through a null record's field (offset 8); a store to exactly null
// would be stopped earlier by the undefined-behaviour sanitizer. The address
// comes from a run-time value, as it would in a real fault: a constant one is
// a compile-time out-of-bounds store to the compiler.
volatile uintptr_t s_null_field_addr = 8;
// The volatile target keeps the compiler from dropping a store whose result nobody reads.
void null_field_write() { *(volatile int *)s_null_field_addr = 1; }

// Waits for the stop request as a main loop would, then returns normally.
void main_loop_until_stop() {
    // 5000 sleeps of 1 ms bound the wait to roughly five seconds, so a lost stop request cannot
    // hang the test.
    for (int i = 0; i < 5000 && !psx_stop_requested(); i++) usleep(1000);
    // Code 3 marks the timeout; the signal rows expect 0, so it fails them.
    exit(psx_stop_requested() ? 0 : 3);
}

// One way for a process to end and the traces expected of it. The body runs in the child and has
// to end the process itself.
struct Ending {
    // Becomes part of the gtest test name, so it must be unique and hold just letters, digits and
    // underscores.
    const char *name;
    void (*body)();
    bool exited;
    // An exit code when exited is true, otherwise the number of the signal that killed the child.
    int code_or_signal;
    // Compared exactly with the report; the value "seh" also makes the test expect a fault record.
    const char *reason;
};

// The three stop signals end as "atexit" with code 0, because they merely request a stop and the
// loop then exits normally. SIGABRT kills the process and its number, 6, appears in the reason.
const Ending kEndings[] = {
    {"normal_exit", [] { exit(0); }, true, 0, "atexit"},
    {"fatal_halt", [] { psx_fatal_halt("scheduler: structured FATAL escape"); }, true, 1,
     "scheduler: structured FATAL escape"},
    {"null_write", null_field_write, false, SIGSEGV, "seh"},
    {"abort", [] { abort(); }, false, SIGABRT, "signal_6"},
    {"sigterm",
     [] {
         // raise returns after the handler has run, so the loop below starts with the signal
         // already handled.
         raise(SIGTERM);
         main_loop_until_stop();
     },
     true, 0, "atexit"},
    {"sigint",
     [] {
         raise(SIGINT);
         main_loop_until_stop();
     },
     true, 0, "atexit"},
    {"sighup",
     [] {
         raise(SIGHUP);
         main_loop_until_stop();
     },
     true, 0, "atexit"},
};

// gtest finds this overload through the namespace of Ending; without it a failure would print the
// struct as raw bytes.
void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

class RunReportEnding : public RunReport, public ::testing::WithParamInterface<Ending> {};

TEST_P(RunReportEnding, LeavesAReadableReport) {
    const Ending &e = GetParam();
    // The handlers are installed within the child, which leaves the signal handling of the test
    // process alone.
    ChildEnd end = psx_test::run_child([&] {
        psx_crash_trace_install_handlers();
        e.body();
    });
    EXPECT_EQ(end.exited, e.exited);
    EXPECT_EQ(e.exited ? end.code : end.signo, e.code_or_signal);
    json r = report();
    // An assertion that stops the test here, because indexing a non-object by key below would
    // throw or create the key.
    ASSERT_TRUE(r.is_object()) << "the report parses as JSON";
    EXPECT_EQ(r["reason"], e.reason);
    EXPECT_EQ(r["exit_origin"], "unknown");
    // contains is needed here: operator[] on a mutable json object inserts a missing key as null
    // instead of reporting it.
    for (const char *key : {"build", "timestamp", "frame", "dispatch_depth", "last_func_addr", "last_store_pc",
                            "interp_unsupported", "cpu", "ram_peeks", "overlay_loader", "recent_fn", "ce_profile",
                            "dispatch_tail", "unknown_dispatch_tail", "dirty_block_tail"})
        EXPECT_TRUE(r.contains(key)) << key;
    EXPECT_TRUE(r["native_stack"].is_object()) << "the scan finished and replaced the first write";
    EXPECT_EQ(r.contains("seh"), std::string(e.reason) == "seh");
    // Zero is expected just in the rows that exit normally. Exit code 1, SIGSEGV and SIGABRT are
    // nonzero and so call for one dump.
    EXPECT_EQ(psx_test::freeze_dumps().size(), e.code_or_signal == 0 ? 0u : 1u)
        << "every fatal ending writes one fatal freeze dump";
}

INSTANTIATE_TEST_SUITE_P(Endings, RunReportEnding, ::testing::ValuesIn(kEndings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RunReport, FaultRecordNamesTheWriteAndTheModule) {
    ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        null_field_write();
    });
    EXPECT_EQ(end.signo, SIGSEGV);
    json seh = report()["seh"];
    // 0x0B is 11, the number of SIGSEGV, padded to eight hex digits.
    EXPECT_EQ(seh["code"], "0x0000000B");
    EXPECT_EQ(seh["access"], "write");
    // The offset held in s_null_field_addr, which shows that the address comes from the fault
    // itself.
    EXPECT_EQ(seh["fault_addr"], "0x8");
    EXPECT_NE(seh["module"].get<std::string>().find("test_diagnostics"), std::string::npos) << seh.dump();
    EXPECT_EQ(seh["address"], seh["rip"]);
    EXPECT_NE(seh["stack_base"], "0x0") << "the faulting thread registered its stack";
    EXPECT_TRUE(seh["stack_scan"].is_array());
    json native = report()["native_stack"];
    EXPECT_GT(native["total_frames"].get<int>(), 0) << "return addresses into the program were found";

    // at(0) throws when no dump exists, which gtest reports as a failure instead of reading past
    // an empty vector.
    json dump = psx_test::read_json(psx_test::freeze_dumps().at(0));
    EXPECT_EQ(dump["wedge_kind"], 4);
    EXPECT_EQ(dump["wedge_kind_name"], "fatal");
}

TEST_F(RunReport, FatalReportKeepsItsReasonAndOriginAndEscapesIt) {
    ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        // Has to come before the halt, which does not return; without this call the report says
        // "unknown", as the endings above expect.
        psx_crash_trace_set_exit_origin("sdl_window_close");
        psx_fatal_halt("quote \" backslash \\ line\nbreak");
    });
    EXPECT_EQ(end.code, 1);
    json r = report();
    EXPECT_EQ(r["reason"], "quote \" backslash \\ linebreak") << "the line break is dropped";
    EXPECT_EQ(r["exit_origin"], "sdl_window_close");
}

TEST_F(RunReport, ShowsTheCpuPeeksAndUnknownDispatches) {
    ChildEnd end = psx_test::run_child([] {
        psx_crash_trace_install_handlers();
        // Static storage keeps the registers valid while the report is written during exit through
        // debug_cpu_ptr.
        static CPUState cpu{};
        // Register 31 is the return address. Its 64-byte peek starts 0x20 lower, at 0x80012320,
        // and so includes the call instruction stored below.
        cpu.r[31] = 0x80012340;
        cpu.r[16] = 0x00000004;
        // Bits 0 and 10 of the status register, which the report shows as iec and im2.
        cpu.cop0[12] = 0x401;
        // A MIPS jal has opcode 3 in the top six bits and the word index of its target in the
        // lower 26. 0x80045000 >> 2 is 0x20011400, masked to 0x00011400, which gives the word
        // 0x0C011400.
        uint32_t jal = (3u << 26) | (0x80045000u >> 2 & 0x03FFFFFF);
        // Placed 8 bytes before the return address, since a jal returns past itself and its delay
        // slot: 0x12340 - 8 = 0x12338.
        memcpy(memory_get_ram_ptr() + 0x12338, &jal, 4);
        // The first byte at the jump target; with the untouched byte after it the peek begins
        // "ab00".
        memory_get_ram_ptr()[0x45000] = 0xAB;
        debug_cpu_ptr = &cpu;
        // Cycles through three targets while the second argument counts up, so each record can be
        // told apart by its phys value.
        for (uint32_t i = 0; i < 70000; i++) psx_unknown_dispatch_record(0x80060000 + 4 * (i % 3), i, 1, 2, 3);
        exit(0);
    });
    EXPECT_EQ(end.code, 0);
    json r = report();
    EXPECT_EQ(r["cpu"]["iec"], 1);
    EXPECT_EQ(r["cpu"]["im2"], 1);
    EXPECT_EQ(r["cpu"]["gpr"][31], "0x80012340");
    json peeks = r["ram_peeks"];
    EXPECT_EQ(peeks["ra"]["addr"], "0x80012320");
    EXPECT_EQ(peeks["ra"]["len"], 64);
    EXPECT_EQ(peeks["s0"]["addr"], "0x00000004") << "s0 below 16 is peeked at itself";
    EXPECT_EQ(peeks["jal_target"]["addr"], "0x80045000");
    EXPECT_EQ(peeks["jal_target"]["hex"].get<std::string>().substr(0, 4), "ab00");
    EXPECT_EQ(peeks["scratchpad"]["len"], 1024);
    json tail = r["unknown_dispatch_tail"];
    EXPECT_EQ(tail["total"], 70000);
    EXPECT_EQ(tail["count"], 50);
    // Of 70000 records numbered from 0, the last 50 are 69950 to 69999, listed oldest first.
    EXPECT_EQ(tail["entries"][0]["seq"], 69950);
    EXPECT_EQ(tail["entries"][49]["seq"], 69999);
    // The last loop index, 69999, in hex.
    EXPECT_EQ(tail["entries"][49]["phys"], "0x0001116F");
}

TEST(UnknownDispatchRing, CountsRepeatedTargetsInOneUniqueSlot) {
    uint32_t before = 0;
    // Called for its second result, the number of unique targets so far, which other tests in this
    // process may have raised.
    crash_trace_unknown_hits(0, &before);
    uint64_t seq = crash_trace_unknown_seq_get();
    psx_unknown_dispatch_record(0x80071234, 0x71234, 0, 0, 0);
    psx_unknown_dispatch_record(0x80071234, 0x71234, 0, 0, 0);
    uint32_t after = 0;
    // Looked up by the second argument of the record call, 0x71234, not by the full address
    // 0x80071234.
    EXPECT_EQ(crash_trace_unknown_hits(0x71234, &after), 2u);
    EXPECT_EQ(after, before + 1);
    UnknownDispatchRecord rec;
    // The counter read earlier is the number the next record gets, so the second of the two
    // records carries seq + 1.
    EXPECT_EQ(crash_trace_unknown_get(&rec, seq + 1)->seq, seq + 1);
    EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u) << "the dispatch ring has no producer";
}

}  // namespace

namespace {

// One request line to 127.0.0.1:port; everything answered until the server
// closes (empty when nobody listens yet).
std::string ask(int port, const std::string &line) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    std::string out;
    // A refused connection leaves the answer empty, which callers take as the sign to try again.
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; SIGPIPE would
        // kill the test process.
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // The 10 second limit applies to each wait for data, so a server that keeps the
            // connection open without sending cannot block the test for good.
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t k = recv(fd, buf, sizeof buf, 0);
            // Zero means that the server closed the connection and a negative value means an
            // error; both keep what has arrived so far.
            if (k <= 0) break;
            out.append(buf, size_t(k));
        }
    }
    close(fd);
    return out;
}

}  // namespace

// A fatal stop while the debug server listens: the FATAL line, then the
// server answers commands on the halted machine until "quit", which ends the
// process with 0; the run report keeps the fatal reason.
TEST_F(RunReport, AFatalStopWithAListeningServerServesUntilQuit) {
    // Chosen before the child starts, so that both processes know the number.
    const int port = psx_test::free_loopback_port(SOCK_STREAM);
    // Started without waiting, because the parent has to talk to the child while it runs.
    pid_t pid = psx_test::start_child([&] {
        psx_crash_trace_install_handlers();
        debug_server_init(port);
        psx_fatal_halt("gpu: unknown command 0xE9");
    });
    std::string pong;
    // Up to 500 tries, 10 ms apart, cover the time until the child listens.
    for (int i = 0; i < 500 && pong.empty(); i++) {
        pong = ask(port, "{\"cmd\":\"ping\"}\n");
        if (pong.empty()) usleep(10000);
    }
    EXPECT_NE(pong.find("\"pong\":true"), std::string::npos) << pong;
    std::string frame;
    for (int i = 0; i < 500 && frame.find("\"id\":5,\"ok\":true") == std::string::npos; i++) {
        frame = ask(port, "{\"cmd\":\"frame\",\"id\":5}\n");  // "emu busy" until the halt serves
        usleep(10000);
    }
    EXPECT_NE(frame.find("\"id\":5,\"ok\":true"), std::string::npos) << frame;
    // Must precede the wait below: the halted child goes on serving until it gets this command.
    EXPECT_NE(ask(port, "{\"cmd\":\"quit\",\"id\":6}\n").find("\"id\":6,\"ok\":true"), std::string::npos);
    ChildEnd end = psx_test::wait_child(pid);
    EXPECT_TRUE(end.exited) << "signal " << end.signo;
    // Without a server the same halt ends with code 1; here quit decides the code.
    EXPECT_EQ(end.code, 0);
    json r = report();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["reason"], "gpu: unknown command 0xE9");
}
