// Destinations of the submission command: the default destination, the test
// that a printer or class exists and accepts requests, the printer's switch
// file, and the destination that rights are judged on. Names are validated
// before any of them becomes a path.
#include "zellp.h"

#include "zelclsfrm.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lp {
namespace {

// The configuration text the destination test read last, with its printer:
// the rest of the run (the default form, the page length) takes its keys
// from the same text instead of reading the file again.
std::string tested_printer;
std::string tested_text;

// Looks through lines of up to 200 characters of the configuration for the
// Status line: 1 accept, 0 reject, -1 none, -2 the file cannot be read.
// The file is read whole under the shared read lock, so a rewrite by the
// scheduler is never seen half done.
// A file the scheduler cannot load a printer from counts as unreadable
// (-2): it would keep the request for a printer it does not know, for good.
// The scheduler's reading is the library's: a torn tail a crash left (zeros,
// a cut line) is cut off, and what is left must parse; a file so cut must
// pass the size test of the scheduler's start too.
int config_status(std::string_view printer, std::string& text) {
    text.clear();
    std::size_t torn = 0;
    PrinterConfig cfg;
    const std::string path = config_path(g.home, printer);
    if (read_config_text(g.home, printer, text, &torn)) return -2;
    if (FileError e = torn > 0 ? judge_config_text(path, text, cfg) : parse_config(text, cfg)) {
        log_print(SysMsg::cannot_load_configuration_printer, printer, EINVAL);
        return -2;
    }
    std::string_view rest = text;
    std::string line;
    while (take_line(rest, line, 200) > 0) {
        if (line.starts_with("Status: accept")) return 1;
        if (line.starts_with("Status: reject")) return 0;
    }
    return -1;
}

}  // namespace

std::string prt_default() {
    const char* env = std::getenv("LPDEST");
    if (env != nullptr && *env != '\0' && std::string_view(env) != " ") return std::string(env).substr(0, 64);
    return const_destdefault();
}

int ar_class(std::string_view cls) {
    // Read as the scheduler loads it (a torn tail cut off, then parsed): a
    // class it cannot read has no members for it, and takes no request.
    ClassFile file;
    if (FileError e = read_class(g.home, cls, file)) {
        log_print(SysMsg::cannot_read_class, cls, e.err);
        return -1;
    }
    return file.accept ? 0 : -1;
}

int ar_printer(std::string_view printer) {
    tested_printer.clear();
    std::string text;
    int st = config_status(printer, text);
    if (st == -2) return -1;
    if (st == -1) {
        // No Status line in a whole file: the file is damaged; it may be
        // mended meanwhile, so it is read once more.
        ::sleep(1);
        st = config_status(printer, text);
    }
    if (st == 0 || st == -2) return -1;
    tested_printer = std::string(printer);
    tested_text = std::move(text);
    return 0;
}

int test_dest(std::string_view dest) {
    if (dest == "any") return 0;
    if (!valid_name(dest, kDestMax)) return -1;
    std::string name(dest);
    struct stat st;
    int rc;
    if (::access(home_path("classes/" + name).c_str(), R_OK) == 0 &&
        ::stat(home_path("classes/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        rc = ar_class(dest);
    } else {
        // A printer's configuration that can be read says the printer's
        // folder is there; only a failed read asks whether it is, to tell
        // an unknown destination from one that cannot be read.
        rc = ar_printer(dest);
        if (rc != 0 && !(::stat(home_path("printers/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            return -1;
    }
    if (rc == 0) return 0;
    log_print(SysMsg::destination_does_not_accept_requests, dest);
    return -2;
}

std::string switch_routine(std::string_view dest) {
    std::string out(dest);
    if (valid_name(dest, kDestMax)) {
        std::string path = home_path("printers/" + std::string(dest) + "/switch");
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        char buf[15];
        ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf) : -1;
        if (n >= 1) {
            out.assign(buf, static_cast<std::size_t>(n - 1));
            std::size_t nl = out.find('\n');
            if (nl != std::string::npos) out.resize(nl);
        }
    }
    // A destination the -d option has just tested is not read again; one the
    // switch file names, or the default, is tested here.
    if ((out.empty() || out != g.dest_tested) && test_dest(out) != 0) {
        log_print(SysMsg::destination_unknown_does_not_accept, out);
        set_event(EvCode, kEvSwitchDest);
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    return out;
}

const PrinterConfig* dest_config(const std::string& dest) {
    static std::string name;
    static PrinterConfig cfg;
    static bool read = false, ok = false;
    if (!read || name != dest) {
        read = true;
        name = dest;
        cfg = PrinterConfig{};
        if (!valid_name(dest, kDestMax)) ok = false;
        else if (dest == tested_printer)
            // The text the test read whole under the read lock, judged as a
            // read of the file is (its size, then the parse).
            ok = tested_text.size() >= kConfigMinSize && !parse_config(tested_text, cfg);
        else ok = !read_prt_config(g.home, dest, cfg);
    }
    return ok ? &cfg : nullptr;
}

std::string existing_name;

namespace {
const char* const kHostLp = "/usr/bin/lp";
const char* const kHostLpTvx = "/usr/bin/lp.tvx";
}  // namespace

int lp_check(std::string_view invoked_as) {
    if (std::getenv("DONETHAT") != nullptr) return 0;
    ::setenv("DONETHAT", "y", 1);
    struct stat st;
    if (::lstat(kHostLp, &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return ::access(kHostLpTvx, F_OK) == 0 ? 2 : 0;
    // The host's lp may be this very program under that name: never hand
    // a request back and forth.
    if (invoked_as == kHostLp || invoked_as == "lp") return 0;
    struct stat own;
    if (::stat(home_path("bin/zellp").c_str(), &own) != 0) return 0;
    return own.st_size != st.st_size ? 1 : 0;
}

void hand_over(int answer, std::string_view dest) {
    log_only(SysMsg::request_handed_host_own_lp);
    print_msg(SysMsg::destination_none_of_ours_handed, dest);
    log_only(SysMsg::destination_none_of_ours_handed, dest);
    std::fflush(stdout);
    std::vector<std::string> argv = g.args;
    if (argv.empty()) argv.emplace_back();
    argv[0] = answer == 2 ? kHostLpTvx : kHostLp;
    // The host's lp is outside the system: it runs as the caller, with the
    // caller's own environment and DONETHAT set, never with this program's
    // privileges.
    Env env = current_env();
    env_set(env, "DONETHAT", "y");
    SpawnOptions opts;
    opts.stdin_fd = 0;
    opts.stdout_fd = 1;
    opts.stderr_fd = 2;
    opts.real_ids = true;
    pid_t pid = spawn(argv, env, opts);
    if (pid > 0) wait_child(pid);
    exit_func(1);
}

std::string get_secure_dest(int argc, char** argv) {
    // A request being changed is judged on its stored destination (only the
    // first DT and US lines are taken).
    if (g.modify_switch) {
        std::string text;
        std::string dest;
        if (read_shared(queue_path(g.modify_rid), text, 4096) == 0) {
            for (const auto& line : split_lines(text)) {
                if (dest.empty() && line.starts_with("DT ")) dest = line.substr(3, kDestMax);
                if (existing_name.empty() && line.starts_with("US ")) existing_name = line.substr(3);
            }
        }
        return dest.empty() ? prt_default().substr(0, kDestMax) : dest;
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") break;
        if (a.starts_with("-d")) {
            if (a.size() > 2) return std::string(a.substr(2, kDestMax));
            if (i + 1 < argc) return std::string(std::string_view(argv[i + 1]).substr(0, kDestMax));
        }
    }
    return prt_default().substr(0, kDestMax);
}

}  // namespace zel::lp
