// The LAN lobby's record and state file: normalisation, seating, unique
// names, the file's lines and older forms, the password digest, the guest's
// memory copy, and a reader that never sees another process's half write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <vector>

#include "tests/netplay/lan_lobby_fixture.h"

namespace {

// Empty lines are kept, so an index into the result is the file's line number counted from 0. A
// final line feed adds no extra entry.
std::vector<std::string> file_lines() {
    std::istringstream in(psx_test::read_text(qe_np_lan_file()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(LanLobbyTest, TheStateFileHoldsANormalisedRecord) {
    QeLanLobbyState s;
    s.host_endpoint = "0.0.0.0:7777";
    s.max_slots = 12;
    s.local_slot = 9;
    s.start_seq = 0;
    for (int k = 0; k < 8; k++) s.slot_names[k] = "n" + std::to_string(k), s.slot_ids[k] = "i" + std::to_string(k);
    ASSERT_TRUE(qe_np_write_lan_state(s));
    const std::vector<std::string> lines = file_lines();
    // Ten single lines come first, then eight names from index 10 and eight ids from index 18: 10
    // + 8 + 8 = 26. The 12 seats asked for are written as 8. As the local seat 9 becomes 0, the
    // host's name at index 3 is seat 0's, and index 4 takes the next seat's.
    ASSERT_EQ(26u, lines.size());
    EXPECT_EQ("n0", lines[3]) << "the host's name mirrored";
    EXPECT_EQ("n1", lines[4]) << "the first other seat's";
    EXPECT_EQ("0", lines[6]) << "a seat beyond the seats becomes 0";
    EXPECT_EQ("1", lines[8]) << "a start counter of 0 is written as 1";
    EXPECT_EQ("8", lines[9]);
    EXPECT_EQ("n7", lines[17]);
    EXPECT_EQ("i0", lines[18]);
    EXPECT_EQ("i7", lines[25]);
    struct stat st {};
    ASSERT_EQ(0, stat(qe_np_lan_file().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << "it holds the password digest";
}

TEST_F(LanLobbyTest, ALineBreakInsideAValueKeepsEveryLineInItsPlace) {
    QeLanLobbyState s;
    s.lobby_name = "Room\n1\r\n2";
    s.host_endpoint = "0.0.0.0:7777";
    s.max_slots = 2;
    s.slot_names[0] = "Host", s.slot_ids[0] = "host-id";
    ASSERT_TRUE(qe_np_write_lan_state(s));
    QeLanLobbyState back;
    ASSERT_TRUE(qe_np_read_lan_state(&back));
    // Each carriage return or line feed becomes one space, hence two before the 2. Written as they
    // were, they would push the endpoint and all later values down by two lines.
    EXPECT_EQ("Room 1  2", back.lobby_name);
    EXPECT_EQ("0.0.0.0:7777", back.host_endpoint);
    EXPECT_EQ("Host", back.slot_names[0]);
    EXPECT_EQ("host-id", back.slot_ids[0]);
}

TEST_F(LanLobbyTest, OlderAndDamagedFilesAreReadAsFarAsTheyGo) {
    // The nine-line form has no seat list: its local seat 1 puts HostName on seat 1 and GuestName
    // on seat 0. Only the exact text "1" means started. A seat count of 9 is read as 2, whereas
    // the writer limits 12 to 8, so the two directions differ. A file without an endpoint makes
    // the read return false, yet the record still receives the values that were there.
    const struct {
        const char *what, *text;
        bool valid, started;
        int local_slot, max_slots;
        unsigned start_seq;
        const char *names;  // seat names joined by '|'
    } cases[] = {
        {"nine-line two-seat form", "L\nG\n1.2.3.4:7777\nHostName\nGuestName\n0\n1\n\n5\n", true, false, 1, 2, 5,
         "GuestName|HostName"},
        {"start counter 0", "L\nG\nh:1\nA\n\n1\n0\n\n0\n2\nA\n\nx\n\n", true, true, 0, 2, 1, "A|"},
        {"empty start counter, started as text", "L\nG\nh:1\nA\n\ntrue\n0\n\n\n3\nA\nB\n\n", true, false, 0, 3, 1,
         "A|B|"},
        {"'1 ' is not started", "L\nG\nh:1\nA\n\n1 \n0\n\n2\n2\nA\n\n", true, false, 0, 2, 2, "A|"},
        {"seats outside 2..8 read as 2", "L\nG\nh:1\nA\n\n0\n-4\n\n2\n9\nA\nB\nC\n", true, false, 0, 2, 2, "A|B"},
        {"ends early", "L\nG\nh:1\n", true, false, 0, 2, 1, "|"},
        {"no endpoint", "L\nG\n\nA\n", false, false, 0, 2, 1, "A|"},
    };
    for (const auto &c : cases) {
        psx_test::write_text(qe_np_lan_file(), c.text);
        QeLanLobbyState s;
        EXPECT_EQ(c.valid, qe_np_read_lan_state(&s)) << c.what;
        EXPECT_EQ(c.started, s.started) << c.what;
        EXPECT_EQ(c.local_slot, s.local_slot) << c.what;
        EXPECT_EQ(c.max_slots, s.max_slots) << c.what;
        EXPECT_EQ(c.start_seq, s.start_seq) << c.what;
        std::string names;
        for (int k = 0; k < s.max_slots; k++) names += (k ? "|" : "") + s.slot_names[k];
        EXPECT_EQ(c.names, names) << c.what;
    }
    psx_test::write_text(qe_np_lan_file(), cases[0].text);
    QeLanLobbyState two_seats;
    ASSERT_TRUE(qe_np_read_lan_state(&two_seats));
    for (const std::string &id : two_seats.slot_ids) EXPECT_EQ("", id) << "the older form has no ids";
    QeLanLobbyState untouched;
    untouched.lobby_name = "kept";
    std::filesystem::remove(qe_np_lan_file());
    EXPECT_FALSE(qe_np_read_lan_state(&untouched));
    EXPECT_EQ("kept", untouched.lobby_name) << "no file: the record is left alone";
    EXPECT_FALSE(qe_np_read_lan_state(nullptr));
}

TEST_F(LanLobbyTest, SeatingAndUniqueNames) {
    QeLanLobbyState s;
    s.max_slots = 4;
    s.slot_names[0] = "Anna";
    s.slot_ids[0] = "host";
    EXPECT_EQ(1, qe_np_lan_seat_guest(s, "a2", "Anna"));
    EXPECT_EQ("Anna (2)", s.slot_names[1]);
    EXPECT_EQ(2, qe_np_lan_seat_guest(s, "a3", "Anna"));
    EXPECT_EQ("Anna (3)", s.slot_names[2]);
    // The guest's own seat is skipped when the name is made unique; otherwise "Anna (2)" would
    // clash with itself and change at each repeated JOIN.
    EXPECT_EQ(1, qe_np_lan_seat_guest(s, "a2", "Anna (2)")) << "a re-join keeps seat and name";
    EXPECT_EQ("Anna (2)", s.slot_names[1]);
    EXPECT_EQ(2, qe_np_lan_seat_guest(s, "a3", "Bob")) << "and may rename";
    EXPECT_EQ("Bob", s.slot_names[2]);
    EXPECT_EQ(-1, qe_np_lan_seat_guest(s, "host", "Anna")) << "the host's own id";
    EXPECT_EQ(3, qe_np_lan_seat_guest(s, "p1", ""));
    EXPECT_EQ("Player", s.slot_names[3]);
    EXPECT_EQ(-1, qe_np_lan_seat_guest(s, "p2", nullptr)) << "full";
    EXPECT_EQ(-1, qe_np_lan_seat_guest(s, "", "x"));
    EXPECT_EQ(-1, qe_np_lan_seat_guest(s, nullptr, "x"));
    EXPECT_EQ("Player (2)", qe_np_lan_unique_display_name(s, nullptr, -1));
    EXPECT_EQ("Player", qe_np_lan_unique_display_name(s, "Player", 3)) << "its own seat skipped";

    QeLanLobbyState third;
    third.max_slots = 8;
    third.slot_ids[3] = "known";
    third.slot_names[3] = "Old";
    // Seats 1 and 2 are free, but the id is looked up before a free seat is taken.
    EXPECT_EQ(3, qe_np_lan_seat_guest(third, "known", "New")) << "an id already seated keeps seat 3";
    EXPECT_EQ("New", third.slot_names[3]);
    EXPECT_EQ(3, qe_np_lan_find_slot_by_id(third, "known"));
    // Empty seats hold empty ids, so a plain comparison would have matched seat 0.
    EXPECT_EQ(-1, qe_np_lan_find_slot_by_id(third, ""));
}

TEST_F(LanLobbyTest, OffersAndTheGuestsMemoryCopy) {
    QeLanSlotBios e = kQeLanSlotBiosDefault;
    qe_np_lan_record_offer(e, false, 0, 0);
    EXPECT_EQ(1, e.known);
    EXPECT_EQ(0, e.prefer_openbios);
    EXPECT_EQ(1, e.can_openbios) << "a seat that offers neither can run OpenBIOS";
    EXPECT_EQ(0, e.can_scph1001);

    QeLanLobbyState hosted;
    hosted.host_endpoint = "h:1";
    hosted.lobby_name = "File";
    ASSERT_TRUE(qe_np_write_lan_state(hosted));
    const std::string before = psx_test::read_text(qe_np_lan_file());
    // From here on this flag sends both writes and reads to the copy in memory. Without it the
    // guest's record would replace the hosted one in the file.
    g_lnch_remote_lan = true;
    QeLanLobbyState remote;
    remote.host_endpoint = "10.0.0.2:7777";
    remote.lobby_name = "Memory";
    remote.password = "typed";
    ASSERT_TRUE(qe_np_write_lan_state(remote));
    EXPECT_EQ(before, psx_test::read_text(qe_np_lan_file())) << "a guest's write leaves the file alone";
    QeLanLobbyState back;
    ASSERT_TRUE(qe_np_read_lan_state(&back));
    EXPECT_EQ("Memory", back.lobby_name);
    EXPECT_EQ("typed", back.password) << "a guest's password stays as typed, in memory";

    // At exit a host's file goes; a guest's stays (it is the host's).
    qe_np_lan_atexit_cleanup();
    // The hosting flag decides: the first cleanup runs without it and leaves the file, the second
    // runs with it, removes the file and clears the flag.
    EXPECT_TRUE(std::filesystem::exists(qe_np_lan_file()));
    g_lnch_hosting_lan = true;
    qe_np_lan_atexit_cleanup();
    EXPECT_FALSE(std::filesystem::exists(qe_np_lan_file()));
    EXPECT_FALSE(g_lnch_hosting_lan);
}

TEST_F(LanLobbyTest, PasswordsAreKeptAsTheirSha256Digest) {
    // The 56-byte text leaves no room in its 64-byte block for the padding byte and the eight-byte
    // length, so a second block is needed; the 1000 bytes span 15 full blocks and 40 more. An
    // empty password stays empty, which marks an open lobby and matches nothing but an empty one.
    const struct {
        std::string password, digest;
    } vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {"", ""},
    };
    for (const auto &v : vectors) EXPECT_EQ(v.digest, qe_np_lan_password_digest(v.password)) << v.password.size();
    EXPECT_TRUE(qe_np_lan_password_matches("", ""));
    EXPECT_FALSE(qe_np_lan_password_matches("", vectors[0].digest));
    EXPECT_FALSE(qe_np_lan_password_matches("abc", ""));
    EXPECT_TRUE(qe_np_lan_password_matches("abc", vectors[0].digest));

    // A password an earlier writer left in the clear is read as its digest
    // and written back that way.
    psx_test::write_text(qe_np_lan_file(), "L\nG\nh:1\nA\n\n0\n0\nabc\n1\n2\nA\n\nid\n\n");
    QeLanLobbyState s;
    ASSERT_TRUE(qe_np_read_lan_state(&s));
    EXPECT_EQ(vectors[0].digest, s.password);
    ASSERT_TRUE(qe_np_write_lan_state(s));
    EXPECT_EQ(vectors[0].digest, file_lines()[7]);
}

// Two records whose every line differs; a torn file would mix them.
QeLanLobbyState variant(int which) {
    // The seat count, 3 or 8, tells the reader which record it has, and seats beyond it keep empty
    // names. The long values make the file large enough for a partial write to matter.
    QeLanLobbyState s;
    s.host_endpoint = which ? "1.1.1.1:7777" : "2.2.2.2:7778";
    s.lobby_name = std::string(300, which ? 'x' : 'y');
    s.max_slots = which ? 8 : 3;
    for (int k = 0; k < s.max_slots; k++) s.slot_names[k] = std::string(200, char('a' + which)), s.slot_ids[k] = "i";
    return s;
}

TEST_F(LanLobbyTest, AReaderNeverSeesAnotherProcessHalfWay) {
    // Written before the fork so that a file exists from the start; the reader can then count any
    // failed read as torn.
    ASSERT_TRUE(qe_np_write_lan_state(variant(0)));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 400; i++) qe_np_write_lan_state(variant(i & 1));
        // _exit ends the child without running exit handlers or the fixture's teardown, which
        // belong to the parent and would act on the same files.
        _exit(0);
    }
    int reads = 0, torn = 0;
    // waitpid with WNOHANG returns 0 while the writer is still running, so reading goes on just as
    // long as writing does. The call that ends the loop also collects the child.
    for (int status = 0; waitpid(writer, &status, WNOHANG) == 0; reads++) {
        QeLanLobbyState s;
        if (!qe_np_read_lan_state(&s)) {
            torn++;
            continue;
        }
        const int which = s.max_slots == 8 ? 1 : 0;
        const QeLanLobbyState expected = variant(which);
        bool same = s.host_endpoint == expected.host_endpoint && s.lobby_name == expected.lobby_name;
        // All eight names are compared, not just the seats in use, so a name left over from the
        // eight-seat record would show up in the three-seat one.
        for (int k = 0; k < 8; k++) same = same && s.slot_names[k] == expected.slot_names[k];
        torn += !same;
    }
    // If the writer finished before the first read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
}

}  // namespace
