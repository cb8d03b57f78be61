// The shared part of the system's small command programs.
#include "zelcmd.h"

#include "zeldeadline.h"

#include "zelhome.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelreqrec.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelfd.h"
#include "zelsys.h"
#include <cerrno>
#include <fcntl.h>

#include <cstdio>
#include <ctime>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zel {

// A letter that was not given and one given with an empty value both answer the empty string, so
// callers that must tell them apart ask has(). The static string keeps the returned reference
// valid in the first case.
const std::string& CmdOptions::value(char letter) const {
    static const std::string none;
    auto it = values.find(letter);
    return it == values.end() ? none : it->second;
}

std::string shown(std::string_view text) {
    std::string out;
    // The cut counts input bytes: a text of 61 bytes comes out as its first 60 and "...", 63 in
    // all.
    for (char c : text.substr(0, 60)) {
        unsigned char u = static_cast<unsigned char>(c);
        out += u < 0x20 || u > 0x7e ? '?' : c;
    }
    if (text.size() > 60) out += "...";
    return out;
}

bool parse_cmd_options(int argc, char** argv, std::string_view with_value, std::string_view flags,
                       CmdOptions& out, std::string& why) {
    out = CmdOptions{};
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.size() < 2 || a[0] != '-') {
            why = "unexpected argument '" + shown(a) + "'";
            return false;
        }
        char letter = a[1];
        if (with_value.find(letter) != std::string_view::npos) {
            std::string v(a.substr(2));
            // The next argument is consumed here by ++i, so the loop does not see it again. A
            // value that itself begins with '-' can only be given attached, as in -d-x.
            if (v.empty() && i + 1 < argc && argv[i + 1][0] != '-') v = argv[++i];
            // Each command acts on one request or destination: a second one
            // would be dropped without a word.
            if (out.values.count(letter) != 0) {
                why = std::string("option -") + letter + " given more than once";
                return false;
            }
            out.values[letter] = v;
        } else if (flags.find(letter) != std::string_view::npos && a.size() == 2) {
            // Flags cannot be bundled: with k as a flag, -k is taken but -kx is refused as
            // unknown. Repeating a flag changes nothing, because the set holds it once.
            out.flags.insert(letter);
        } else {
            why = "unknown option '" + shown(a) + "'";
            return false;
        }
    }
    return true;
}

std::string cmd_local_node() {
    struct utsname u;
    if (::uname(&u) != 0) return {};
    return std::string(u.nodename).substr(0, kHostNameMax);
}

bool cmd_start(std::string_view program) {
    // The order matters: the tree is settled before it is checked, and secure comes last because
    // it fixes the acting user that cmd_allowed and cmd_caller_uid rely on.
    settle_setuid_home();
    if (!check_home_tree(program)) return false;
    std::string host = cmd_local_node();
    const char* rhost = trusted_env("TVXRHOST");
    // An empty or invalid TVXRHOST is passed over without a message, and the local node name stays
    // in force.
    if (rhost != nullptr && *rhost != '\0' && valid_name(rhost, kHostNameMax)) host = rhost;
    if (secure(host) != 0) {
        std::fprintf(stderr, "%.*s: the acting user or the security tables cannot be had (see messages/messages)\n",
                     static_cast<int>(program.size()), program.data());
        return false;
    }
    return true;
}

uid_t cmd_caller_uid() {
    if (::getuid() != 0) return ::getuid();
    // This test must precede the lookup: the name of an unmapped remote user may also exist in the
    // local user database, and the lookup would then answer that local user's id.
    if (secured() || remote_unmapped()) return 0;
    const struct passwd* pw = ::getpwnam(acting_user().c_str());
    return pw != nullptr ? pw->pw_uid : 0;
}

bool cmd_allowed(int slot, std::string_view dest, std::string_view owner, std::string_view owner_host) {
    // Only 1 grants the right; every other result of authority is treated as a refusal and goes
    // through violation.
    if (authority(slot, dest, owner, owner_host) == 1) return true;
    violation(slot, dest, acting_user(), stderr);
    return false;
}

bool cmd_allowed_on_printer(int slot, std::string_view name) {
    return cmd_allowed(slot, name, acting_user(), cmd_local_node());
}

bool read_queued_request(std::string_view program, std::string_view rid, QueuedRequest& out) {
    std::string p(program);
    std::string text;
    if (read_shared(queue_path(rid), text, 4096) != 0) {
        std::fprintf(stderr, "%s: no request %s\n", p.c_str(), std::string(rid).c_str());
        return false;
    }
    RequestRecord rec = new_record(rid);
    bool sound = parse_queue_text(text, rec, 64) >= 0;
    auto dt = find_req(rec, "DT"), us = find_req(rec, "US"), ho = find_req(rec, "HO");
    // The checks come before anything is stored, so `out` is untouched when the answer is false.
    if (!sound || !dt || !us || !ho) {
        std::fprintf(stderr, "%s: the queue file of %s is no sound request record\n", p.c_str(),
                     std::string(rid).c_str());
        return false;
    }
    out.rid = rid;
    out.dest = *dt;
    out.owner = *us;
    // "node1!12" gives "node1"; without a '!' find answers npos and the whole value is kept.
    out.owner_host = std::string(ho->substr(0, ho->find('!')));
    // ST is not among the required fields, so a record without it is still accepted.
    out.status = std::string(get_req(rec, "ST"));
    return true;
}

}  // namespace zel

namespace zel {
bool cmd_wait_for(const std::function<bool()>& done, int wait_ms) {
    // Measured against the clock: on a loaded machine each look and each
    // pause take longer than they say, and a count of them would stretch
    // the wait.
    const struct timespec deadline = ms_from_now(wait_ms);
    for (;;) {
        if (done()) return true;
        struct timespec left = left_until(deadline);
        // The last look catches a change that came between the look above and this test. It also
        // means that `done` is asked even when wait_ms is 0.
        if (left.tv_sec == 0 && left.tv_nsec == 0) return done();
        struct timespec pause {0, 50 * 1000 * 1000};
        // The last pause is cut to the time left: a wait of 120 ms pauses about 50, 50 and 20 ms.
        // A signal that ends a pause early only brings the next look forward.
        if (left.tv_sec == 0 && left.tv_nsec < pause.tv_nsec) pause = left;
        ::nanosleep(&pause, nullptr);
    }
}
int cmd_make_durable(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, and O_NOFOLLOW
    // makes a symbolic link at the path an error.
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (fd && retry_eintr([&] { return ::fsync(fd.get()); }) != 0) return -1;
    // A missing file is a removal to be made durable, so it goes on to the folder's sync. errno is
    // still that of the open, since fsync is not called without a descriptor.
    if (!fd && errno != ENOENT) return -1;
    return sync_dir_of(path);
}
bool cmd_no_space(const std::string& path) {
    struct statvfs fs {};
    if (retry_eintr([&] { return ::statvfs(path.c_str(), &fs); }) != 0) return false;
    // Some file systems keep no inode count and report f_files as 0; their f_ffree of 0 must not
    // be read as full.
    return fs.f_bfree == 0 || (fs.f_files != 0 && fs.f_ffree == 0);
}
int dest_command_start(int argc, char** argv, const char* program, const std::string& usage,
                       std::string_view what, std::string& name) {
    if (help_asked(argc, argv)) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    CmdOptions opt;
    std::string why;
    if (!parse_cmd_options(argc, argv, "d", "", opt, why) || !opt.has('d')) {
        // `why` is empty when the line parsed but held no -d; the usage alone is then shown.
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", program, why.c_str());
        std::fputs(usage.c_str(), stderr);
        return 1;
    }
    name = opt.value('d');
    if (!valid_printer_name(name)) {
        std::fprintf(stderr, "%s: not a %s name: '%s'\n", program, std::string(what).c_str(), shown(name).c_str());
        return 1;
    }
    return cmd_start(program) ? -1 : 1;
}

}  // namespace zel
