// Other hosts for the server tests: a second network namespace, joined to
// the test's own private namespace by a veth pair, that holds the addresses
// standing for other machines (127.0.0.2, 127.0.0.3, ...). Every address of
// the loopback net is this host's while the kernel delivers it here, so an
// address given to the other hosts is routed out of the pair instead (a more
// specific route in the test namespace's local table) and becomes an address
// of the second namespace alone: a connection from it reaches the servers
// over the veth pair, as from another machine. The test's namespace must be
// a private one (zeltest::PrivateNamespaces); nothing is done in any other.
//
// Both ends of the pair carry one link address and resolve no neighbours
// (arp off), so every packet one end sends is the other end's own; both
// route the loopback net (route_localnet).
#pragma once

#include "zelspawn.h"
#include "zeltest.h"

#include <fcntl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace servertest {

namespace detail {

// Runs fn on a thread of its own inside the namespace `ns_fd` (a thread's
// network namespace is its own; the caller's stays as it was).
template <typename F>
void in_namespace(int ns_fd, F fn) {
    std::thread t([&] {
        if (::setns(ns_fd, CLONE_NEWNET) == 0) fn();
    });
    t.join();
}

inline bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return zeltest::run(argv, zel::current_env()).exit_code == 0;
}

inline bool write_sysctl(const std::string& path, const char* value) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, value, 1) == 1;
    ::close(fd);
    return ok;
}

inline bool route_localnet(const char* dev) {
    // (`dev` is a name of at most 15 characters: "zh" and a process id.)
    return write_sysctl("/proc/sys/net/ipv4/conf/all/route_localnet", "1") &&
           write_sysctl(std::string("/proc/sys/net/ipv4/conf/") + dev + "/route_localnet", "1");
}

inline ino_t namespace_inode(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

struct OtherHosts {
    int ns = -1;  // the second namespace, -1 when it could not be made
    std::set<std::string> given;
    bool routed = false;  // its route to the loopback net (from the first address)
    // The ends of the pair, named after the process that made them: a child
    // process that makes its own (its parent had none yet) never meets the
    // pair of another, nor one still being taken down with the namespace of
    // an ended child.
    std::string here = "zh" + std::to_string(::getpid());
    std::string there = "zt" + std::to_string(::getpid());

    OtherHosts() {
        // Never in the machine's own namespace.
        ino_t ours = namespace_inode("/proc/thread-self/ns/net");
        if (ours == 0 || ours == namespace_inode("/proc/1/ns/net")) return;
        int fd = -1;
        std::thread t([&] {
            if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        });
        t.join();
        if (fd < 0) return;
        const std::string mac = "02:7a:65:6c:00:01";
        const std::string ns_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
        bool ok = ip({"link", "add", here, "address", mac, "type", "veth", "peer", "name", there, "address", mac,
                      "netns", ns_path}) &&
                  ip({"link", "set", here, "arp", "off", "up"}) && route_localnet(here.c_str());
        in_namespace(fd, [&] {
            ok = ok && ip({"link", "set", there, "arp", "off", "up"}) && route_localnet(there.c_str());
        });
        if (!ok) {
            ::close(fd);
            return;
        }
        ns = fd;
    }
};

inline OtherHosts& other_hosts() {
    static OtherHosts hosts;
    return hosts;
}

}  // namespace detail

// Makes `addr` (an address of the loopback net) an address of the other
// hosts, once; false when that cannot be done.
inline bool give_to_other_host(const std::string& addr) {
    auto& h = detail::other_hosts();
    if (h.ns < 0) return false;
    if (h.given.count(addr) != 0) return true;
    // Replaced, not added: a route of an ended child's pair may linger.
    bool ok = detail::ip({"route", "replace", "unicast", addr + "/32", "dev", h.here, "table", "local"});
    detail::in_namespace(h.ns, [&] {
        ok = ok && detail::ip({"addr", "add", addr + "/32", "dev", h.there, "scope", "global"});
        // Clients that choose no source address go out from the first one.
        if (ok && !h.routed)
            ok = h.routed = detail::ip({"route", "add", "127.0.0.0/8", "dev", h.there, "src", addr});
    });
    if (ok) h.given.insert(addr);
    return ok;
}

// A socket of the other hosts' namespace (-1 when there is none).
inline int other_host_socket(int type) {
    auto& h = detail::other_hosts();
    if (h.ns < 0) return -1;
    int fd = -1;
    detail::in_namespace(h.ns, [&] { fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0); });
    return fd;
}

// Moves the calling process into the other hosts' namespace: for a child
// process that then runs a real client program (its connections to
// 127.0.0.1 go out from the first address given). False when it cannot.
inline bool enter_other_host() {
    auto& h = detail::other_hosts();
    return h.ns >= 0 && ::setns(h.ns, CLONE_NEWNET) == 0;
}

}  // namespace servertest
