#pragma once
// Network namespaces a test makes for itself with iproute2 and deletes at the
// end: hosts joined by veth pairs, with addresses only these namespaces know.
// Code runs inside one on a thread of its own (setns changes only the calling
// thread), and sockets made there stay in that namespace wherever they are
// used later.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/psx_child_process.h"

class TestNetns {
public:
    // Names are unique per process and per object.
    TestNetns() {
        static int serial = 0;
        prefix_ = "vlox" + std::to_string(getpid()) + "_" + std::to_string(serial++) + "_";
    }
    ~TestNetns() {
        for (const std::string &n : made_) ip({"netns", "delete", n});
    }
    TestNetns(const TestNetns &) = delete;
    TestNetns &operator=(const TestNetns &) = delete;

    // Empty when the machine lets us make namespaces; else what is missing.
    static std::string missing_right() {
        TestNetns probe;
        return probe.add("probe").empty() ? "creating network namespaces (ip netns add) is not permitted here" : "";
    }

    // Makes a namespace with its loopback up; its full name, empty on failure.
    std::string add(const std::string &name) {
        const std::string full = prefix_ + name;
        if (!ip({"netns", "add", full})) return "";
        made_.push_back(full);
        ip({"-n", full, "link", "set", "lo", "up"});
        return full;
    }

    // A veth pair between two namespaces, each end with an address ("a.b.c.d/len").
    bool link(const std::string &ns_a, const std::string &dev_a, const std::string &addr_a, const std::string &ns_b,
              const std::string &dev_b, const std::string &addr_b) {
        return ip({"link", "add", dev_a, "netns", ns_a, "type", "veth", "peer", "name", dev_b, "netns", ns_b}) &&
               ip({"-n", ns_a, "addr", "add", addr_a, "dev", dev_a}) &&
               ip({"-n", ns_b, "addr", "add", addr_b, "dev", dev_b}) && ip({"-n", ns_a, "link", "set", dev_a, "up"}) &&
               ip({"-n", ns_b, "link", "set", dev_b, "up"});
    }

    // `ip -n ns <args...>`.
    bool run(const std::string &ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"-n", ns});
        return ip(args);
    }

    // Runs fn on a thread inside the namespace; false when it cannot enter.
    static bool inside(const std::string &ns, const std::function<void()> &fn) {
        bool entered = false;
        std::thread t([&] {
            const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered) fn();
        });
        t.join();
        return entered;
    }

    // A program run inside the namespace (`ip netns exec`); true when it exits 0.
    static bool exec(const std::string &ns, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"netns", "exec", ns});
        return ip(argv);
    }

    // Writes a value under /proc/sys/net as seen from inside the namespace
    // (each namespace has its own), e.g. "ipv4/ip_forward".
    static bool set_net_sysctl(const std::string &ns, const std::string &key, const std::string &value) {
        bool ok = false;
        inside(ns, [&] {
            FILE *f = std::fopen(("/proc/sys/net/" + key).c_str(), "w");
            if (!f) return;
            ok = std::fputs(value.c_str(), f) >= 0;
            ok = std::fclose(f) == 0 && ok;
        });
        return ok;
    }

    static bool ip(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/sbin/ip");
        PsxChildLimits limits;
        limits.time_limit_ms = 10000;
        return psx_run_child(args, limits).exit_code == 0;
    }

private:
    std::string prefix_;
    std::vector<std::string> made_;
};

// A thread that lives inside one namespace and runs what it is given there,
// one call at a time: whatever a call makes (sockets, an ICE agent that
// gathers later) belongs to that namespace, as it would for a program
// started there.
class NetnsThread {
public:
    explicit NetnsThread(const std::string &ns) {
        std::promise<bool> entered;
        auto result = entered.get_future();
        thread_ = std::thread([this, ns, &entered] {
            const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            const bool in = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) close(fd);
            entered.set_value(in);
            if (in) loop();
        });
        entered_ = result.get();
    }
    ~NetnsThread() {
        if (entered_) post(nullptr);
        thread_.join();
    }
    NetnsThread(const NetnsThread &) = delete;
    NetnsThread &operator=(const NetnsThread &) = delete;

    bool entered() const { return entered_; }

    // Runs fn on the thread and waits for it; false when the thread never
    // entered its namespace (fn does not run then).
    bool run(const std::function<void()> &fn) {
        if (!entered_) return false;
        std::promise<void> done;
        post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
        return true;
    }

private:
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> hold(m_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(m_);
                cv_.wait(hold, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!job) return;
            job();
        }
    }

    bool entered_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};
