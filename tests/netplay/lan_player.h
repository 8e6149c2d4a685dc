#pragma once
// One lan_lobby_peer process of a LAN lobby test: its folder, its output
// lines and the files that steer it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service_process.h"
#include "tests/support/temp_dir.h"

struct LanPlayer {
    std::string dir;
    ServiceProcess process;
    std::string last;

    // Starts the peer in `folder` (made when missing) with `prefix` in front
    // (such as "ip netns exec NS"); true once it is running.
    bool start(const std::filesystem::path &folder, const std::vector<std::string> &prefix,
               std::vector<std::string> args) {
        dir = folder.string();
        std::filesystem::create_directories(folder);
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {PSX_LAN_LOBBY_PEER, args[0], dir});
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return process.start(argv) && wait_line("ready");
    }
    // Reads lines until one satisfies `want`; false after the time-out.
    bool wait_for(const std::function<bool(const std::string &)> &want, int timeout_ms = 15000) {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            std::string line;
            while (process.read_line(line, 100)) {
                last = line;
                if (want(line)) return true;
            }
        }
        return false;
    }
    bool wait_line(const std::string &line) {
        return wait_for([&](const std::string &l) { return l == line; });
    }
    // Drops a steering file whole: written under another name, then renamed,
    // so the peer never takes it half written (an empty "kick" names seat 0).
    void drop(const char *file, const std::string &text = "") {
        const std::string path = dir + "/" + file;
        psx_test::write_text(path + ".part", text);
        std::filesystem::rename(path + ".part", path);
    }

    // This host kicks a seat, and the guest is out. A JOIN the guest sent
    // just before the KICK reached it may seat it again for a moment; the
    // LEAVE the guest answers a KICK with frees that seat.
    void kick(LanPlayer &guest, const std::string &seat) {
        drop("kick", seat);
        guest.wait_line("out");
    }
};
