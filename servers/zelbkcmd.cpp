// Command dispatch of a status server connection: the request actions and
// printer actions with their right checks, each run as an argument vector of
// zellp or one of the outside commands with the caller's identity in the
// child's environment alone; request ids must be "RID" and four digits and
// names pass the name validator before anything runs. An action is answered
// once its command has ended: the OK reply when it exited 0, otherwise 0x01
// and what the command said (its standard output and error together); a
// value no command could take (copies outside 1 to 999) gets 0x01 and the
// reason, and nothing runs; the connection then goes on to the next command
// either way. A refused right (the DENIED reply) and a malformed command
// end the connection.
#include "zelbkst.h"

#include "zeldefargs.h"
#include "zelframe.h"
#include "zelconst.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zeloptwords.h"
#include "zelsecurity.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelbkst {

namespace {

// Field limits of the commands.
constexpr std::size_t kDestMax = 19;
constexpr std::size_t kPrinterMax = 14;
constexpr std::size_t kFormMax = 14;
// The longest command line, all arguments together.
constexpr std::size_t kCommandMax = 511;


[[noreturn]] void queue_error(Connection& conn, std::string_view rid) {
    trace("queue_error");
    zel::error_msg(SysMsg::request_cannot_found_read, rid, 0, 'n', "", "");
    conn.send(zel::kDeniedReply);
    conn.end(-1);
}

void check_right(Connection& conn, int slot, std::string_view rid, std::string_view dest);

// What the right checks take from a request's queue file (at most 400
// bytes): destination, owner, owner's host and the stored options. False
// when the id is not one, the file cannot be read or a key is missing.
struct RequestFacts {
    std::string dest, owner, host, options;
};
bool read_request(std::string_view rid, RequestFacts& r) {
    if (!zel::valid_rid(rid)) return false;
    std::string path = zel::home_path("queues/" + std::string(rid));
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[400];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return false;
    std::string_view rec(buf, static_cast<std::size_t>(n));
    if (!record_value(rec, "OP", '\n', r.options)) r.options.clear();
    return record_value(rec, "DT", '\n', r.dest) && record_value(rec, "US", '\n', r.owner) &&
           record_value(rec, "HO", '!', r.host);
}

// How an action's command ended: its exit status as waitpid gives it (-1
// when it could not be started) and what it wrote on its standard output
// and error, at most kSaidMax bytes of it.
struct Outcome {
    int status = 0;
    std::string said;
};
constexpr std::size_t kSaidMax = 2000;

Outcome run_captured(const std::vector<std::string>& argv, const zel::Env& env);

// The caller's identity for a command (see run_as_caller).
zel::Env caller_env(const Connection& conn, bool replace_options);

// The failure reply's text: what the command said, each byte outside
// printable text (but the newline) a blank, blank lines and the blanks that
// end it dropped, at most 1000 bytes; when it said nothing (or only what
// would read as the DENIED reply), the catalog's line naming the command
// and how it ended.
std::string failure_text(const std::string& program, const Outcome& o) {
    std::string text;
    for (char c : o.said) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r') continue;
        if (c == '\n') {
            while (!text.empty() && text.back() == ' ') text.pop_back();
            if (!text.empty() && text.back() != '\n') text += '\n';
            continue;
        }
        text += u < 32 || u == 127 ? ' ' : c;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (text.size() > 1000) text.resize(1000);
    if (text.empty() || text == "DENIED") {
        int code = o.status < 0 ? -1 : WIFEXITED(o.status) ? WEXITSTATUS(o.status) : 128 + WTERMSIG(o.status);
        text = zel::fill_args(zel::catalog_text(SysMsg::command_failed_without_reason,
                                                "%s ended with exit status %d without saying why"),
                              {program, std::to_string(code)});
    }
    return text;
}

// Runs a command of bin/ under the home tree with the caller's identity,
// waits for it and answers the action: the OK reply when it exited 0, else
// the failure reply with what it said. Either way the connection goes on to
// the client's next command.
void run_command(Connection& conn, std::vector<std::string> argv) {
    argv[0] = zel::home_path("bin/" + argv[0]);
    (void)answer_action(conn, std::move(argv));
}

// Refuses the command (failure byte, the connection ends) unless `name` is
// a sound name of at most `max` characters.
void need_name(Connection& conn, std::string_view name, std::size_t max) {
    if (!zel::valid_name(name, max)) refuse(conn);
}
// Refuses a free text with a control character in it.
void need_text(Connection& conn, std::string_view text) {
    if (zel::has_control(text)) refuse(conn);
}
void need_length(Connection& conn, const std::vector<std::string>& argv) {
    std::size_t total = 0;
    for (const auto& a : argv) total += a.size() + 1;
    if (total > kCommandMax) refuse(conn);
}

// Refuses a restart page that zellp's option check would refuse (the page
// must be a number), before anything runs.
void need_restart_page(Connection& conn, std::string_view page) {
    zel::OptionFamilies taken{};
    auto any_right = [](int, bool) { return true; };
    if (!zel::option_words("restart=" + std::string(page), std::nullopt, taken, any_right).check.ok()) refuse(conn);
}

std::vector<std::string_view> fields_of(Connection& conn, std::string_view payload, std::size_t count) {
    auto f = zel::split_command(payload, count);
    if (!f) refuse(conn);
    return f->fields;
}

// The copies of 'N' as three digits: the field read as a decimal number
// (its leading digits; none is 0), 1 to 999. Anything else is nothing.
std::optional<std::string> copies_arg(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string_view number = text.substr(0, digits);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    if (number.empty() || number.size() > 3 || number == "0") return std::nullopt;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", std::stoi(std::string(number)));
    return std::string(buf);
}

// A value the action cannot take: the failure reply with the reason, and
// nothing runs; the connection goes on to the client's next command.
void refuse_value(Connection& conn, const std::string& reason) {
    trace("refuse_value");
    conn.send(std::string(zel::kFailureByte) + reason);
}

// A request action: fields (id first), the right, the command line. The
// destination named by the client counts only when the id is empty.
void request_action(Connection& conn, char cmd, std::string_view payload) {
    trace("request_action");
    struct Row {
        char cmd;
        int fields;
        int slot;
    };
    static constexpr Row rows[] = {
        {0x07, 2, zel::S_ARCHIVE_DEL}, {0x08, 2, zel::S_ARCHIVE_DEL}, {0x09, 2, zel::S_ARCHIVE_DEL},
        {0x0A, 2, zel::S_ARCHIVE_DEL}, {0x0B, 2, zel::S_ARCHIVE_DEL}, {'A', 2, zel::S_BANNER},
        {'B', 2, zel::S_BANNER},       {'C', 2, zel::S_CANCEL},       {'f', 2, zel::S_CANCEL},
        {'D', 2, zel::S_DEST_CHG},     {'E', 3, zel::S_PRTY},         {'G', 3, zel::S_FORM},
        {'H', 2, zel::S_HOLD},         {'R', 2, zel::S_SUSPEND},      {'I', 3, zel::S_PRT_CNTL},
        {'K', 2, zel::S_PURGE},        {'P', 2, zel::S_PURGE},        {'N', 3, zel::S_COPIES},
        {'O', 3, zel::S_RESTART},      {'Q', 3, zel::S_TITLE},        {'S', 2, zel::S_SUSPEND},
        {'T', 4, zel::S_TIMED},        {'Y', 3, zel::S_FLEXFORM},     {'Z', 3, zel::S_RANGE},
    };
    const Row* row = nullptr;
    for (const auto& r : rows)
        if (r.cmd == cmd) row = &r;
    // 'Z' takes its destination as a third field or not at all: the
    // print-jobs page sends only the id and the range, the monitor the
    // destination too. Without one (or with an empty one) the pages go to
    // the request's own destination.
    const bool range_without_dest = cmd == 'Z' && !zel::split_command(payload, 3);
    auto f = fields_of(conn, payload, range_without_dest ? 2 : static_cast<std::size_t>(row->fields));
    if (range_without_dest) f.emplace_back();
    std::string rid(f[0]);
    std::string_view dest = f.back();
    std::string own_dest;
    if (cmd == 'Z' && dest.empty() && !rid.empty()) {
        RequestFacts r;
        if (!read_request(rid, r)) queue_error(conn, rid);
        own_dest = r.dest;
        dest = own_dest;
    }
    const std::string i = "-i" + rid;
    std::vector<std::string> argv;
    // Why a value the command cannot take is refused (checked after the
    // right, so only a caller who may act learns it).
    std::string refusal;
    auto zellp = [&](std::vector<std::string> more) {
        argv = {"zellp", i};
        argv.insert(argv.end(), more.begin(), more.end());
    };
    switch (cmd) {
    case 0x07: zellp({"-oarch"}); break;
    case 0x08: zellp({"-oarchk"}); break;
    case 0x09: zellp({"-oarchu"}); break;
    case 0x0A: zellp({"-oarchuk"}); break;
    case 0x0B: zellp({"-onoarch"}); break;
    case 'A': zellp({"-onobanner"}); break;
    case 'B': zellp({"-obanner"}); break;
    case 'C': argv = {"zelcancel", i}; break;
    case 'f': argv = {"zelcancel", i, "-k"}; break;
    case 'D':
        need_name(conn, dest, kDestMax);
        zellp({"-d" + std::string(dest)});
        break;
    case 'E':
        need_text(conn, f[1]);
        zellp({"-q" + std::string(f[1])});
        break;
    case 'G':
        need_name(conn, f[1], kFormMax);
        zellp({"-f" + std::string(f[1])});
        break;
    case 'H': zellp({"-Hhold"}); break;
    case 'R': zellp({"-Hresume"}); break;
    case 'I':
        need_name(conn, f[1], kFormMax);
        zellp({"-p" + std::string(f[1])});
        break;
    case 'K': zellp({"-onopurge"}); break;
    case 'P': zellp({"-opurge"}); break;
    case 'N': {
        need_text(conn, f[1]);
        auto copies = copies_arg(f[1]);
        if (copies) zellp({"-n" + *copies});
        else refusal = zel::fill_args(zel::catalog_text(SysMsg::copies_not_in_range, "Copies must be 1 to 999, not %s"),
                                      {std::string(f[1].substr(0, 20))});
        break;
    }
    case 'O':
        need_text(conn, f[1]);
        need_restart_page(conn, f[1]);
        zellp({"-orestart=" + std::string(f[1])});
        break;
    case 'Q':
        need_text(conn, f[1]);
        // Not silent: what zellp says of a refusal is the failure reply.
        zellp({"-t" + std::string(f[1])});
        break;
    case 'S': argv = {"zelsuspend", i}; break;
    case 'T':
        need_text(conn, f[1]);
        need_text(conn, f[2]);
        zellp({"-W" + std::string(f[1]) + "," + std::string(f[2])});
        break;
    case 'Y':
        need_name(conn, f[1], kFormMax);
        zellp({"-F" + std::string(f[1])});
        break;
    case 'Z':
        need_text(conn, f[1]);
        need_name(conn, dest, kDestMax);
        argv = {"zelrange", rid, "r=" + std::string(f[1]), "d=" + std::string(dest)};
        break;
    }
    if (rid.empty()) need_name(conn, dest, kDestMax);
    need_length(conn, argv);
    check_right(conn, row->slot, rid, dest);
    if (!refusal.empty()) return refuse_value(conn, refusal);
    run_command(conn, argv);
}

// A printer action: the right for the printer with the caller as owner.
void printer_action(Connection& conn, char cmd, std::string_view payload) {
    trace("printer_action");
    std::vector<std::string> argv;
    int slot = zel::S_ENAB_DISAB;
    std::string_view printer;
    switch (cmd) {
    case 'a': case 'r': case 'e': case 'd': {
        printer = fields_of(conn, payload, 1)[0];
        need_name(conn, printer, kPrinterMax);
        const char* prog = cmd == 'a' ? "zelaccept" : cmd == 'r' ? "zelreject" : cmd == 'e' ? "zelenable" : "zeldisable";
        slot = cmd == 'a' || cmd == 'r' ? zel::S_ACPT_RJCT : zel::S_ENAB_DISAB;
        argv = {prog, "-d" + std::string(printer)};
        break;
    }
    case 't': case 'u': {
        auto f = fields_of(conn, payload, 2);
        printer = f[0];
        need_name(conn, printer, kPrinterMax);
        need_text(conn, f[1]);
        if (f[1].empty()) refuse(conn);
        slot = zel::S_ATTACH;
        argv = {"zelattach", "-d" + std::string(printer), (cmd == 't' ? "-t" : "-u") + std::string(f[1])};
        break;
    }
    case 'k': {
        auto f = fields_of(conn, payload, 3);
        need_name(conn, f[0], kPrinterMax);
        need_name(conn, f[1], kFormMax);
        need_name(conn, f[2], kPrinterMax);
        printer = f[2];  // the right is checked for the printer after the second comma
        slot = zel::S_TRAN;
        argv = {"zelattach", "-d" + std::string(f[0]), "-x" + std::string(f[1])};
        break;
    }
    case 'M': {
        auto f = fields_of(conn, payload, 2);
        printer = f[0];
        need_name(conn, printer, kPrinterMax);
        need_name(conn, f[1], kFormMax);
        slot = zel::S_MOUNT;
        argv = {"zelmount", "-u", "-d" + std::string(printer), "-f" + std::string(f[1])};
        break;
    }
    }
    need_length(conn, argv);
    check_right(conn, slot, "", printer);
    run_command(conn, argv);
}

// 'j': the option list replaces the request's own; no reply either way.
// Nothing runs unless every word passes the option check of zellp for the
// request's owner and destination (its right as stored, one word each, a
// restart page that is a number); a stored purge word that the list leaves
// out would go unchecked, so a list that changes the request's purge state
// needs S_PURGE too. A list that is not one (a blank outside quotes, which
// the clients turn into commas, a control character) runs nothing.
void replace_options(Connection& conn, std::string_view text) {
    trace("replace_options");
    auto f = fields_of(conn, text, 2);
    auto list = zel::check_option_list(f[1]);
    RequestFacts r;
    if (!list.ok || !read_request(f[0], r)) return;
    zel::OptionFamilies taken{};
    auto granted = [&](int slot, bool on_archive) {
        return zel::authority(slot, on_archive ? std::string_view("archive") : std::string_view(r.dest), r.owner,
                              r.host) == 1;
    };
    zel::OptionCheck words = zel::option_words(f[1], zel::const_capxref(), taken, granted).check;
    if (words.refusal == zel::OptionRefusal::Right) {
        log_denied(conn, zel::cmd_tab(words.slot), words.on_archive ? std::string_view("archive") : r.dest);
        return;
    }
    if (!words.ok()) {
        lpd_log(LpdMsg::request_option_list_refused, {std::string(f[0]), conn.remote_host, words.word});
        return;
    }
    if (list.purge != zel::stored_purge(r.options) && !zel::authority(zel::S_PURGE, r.dest, r.owner, r.host)) {
        log_denied(conn, zel::cmd_tab(zel::S_PURGE), r.dest);
        return;
    }
    std::vector<std::string> argv{"zellp", "-i" + std::string(f[0]), "-o" + std::string(f[1])};
    std::size_t total = 0;
    for (const auto& a : argv) total += a.size() + 1;
    if (total > kCommandMax) return;
    argv[0] = zel::home_path("bin/zellp");
    run_as_caller(conn, std::move(argv), true);
}

}  // namespace

namespace {

void spawn_and_wait(const std::vector<std::string>& argv, const zel::Env& env) {
    pid_t pid = zel::spawn(argv, env);
    if (pid > 0) zel::wait_child(pid);
}

Runner g_runner = spawn_and_wait;

// Reads what is ready on a non-blocking descriptor into `said` (up to
// kSaidMax, the rest read and dropped); false at its end or a failure.
bool take_output(int fd, std::string& said) {
    for (;;) {
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            said.append(buf, std::min(static_cast<std::size_t>(n), kSaidMax - std::min(kSaidMax, said.size())));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Starts the command with its standard output and error on one pipe and
// reads them while it runs. The wait ends with the command: a process it
// left behind holding the pipe is not waited for, what it wrote by then is
// taken.
Outcome run_captured(const std::vector<std::string>& argv, const zel::Env& env) {
    Outcome o;
    if (g_runner != spawn_and_wait) {
        g_runner(argv, env);
        return o;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        o.status = -1;
        return o;
    }
    zel::SpawnOptions opts;
    opts.stdout_fd = fds[1];
    opts.stderr_fd = fds[1];
    pid_t pid = zel::spawn(argv, env, opts);
    ::close(fds[1]);
    if (pid <= 0) {
        ::close(fds[0]);
        o.status = -1;
        return o;
    }
    bool open = true;
    for (;;) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) open = take_output(fds[0], o.said);
        }
        int status = 0;
        pid_t w = ::waitpid(pid, &status, open ? WNOHANG : 0);
        if (w == pid) {
            o.status = status;
            break;
        }
        if (w < 0 && errno != EINTR) {
            o.status = -1;
            break;
        }
    }
    if (open) (void)take_output(fds[0], o.said);
    ::close(fds[0]);
    return o;
}

// The command gets the identity the greeting proved: the user (the unmapped
// owner's name for an unmapped user of another host) and, for a caller of
// another host, that host, so that the command's own secure() maps it as
// this connection's did. TVXSECURED is never passed: the command checks the
// rights again.
zel::Env caller_env(const Connection& conn, bool replace_options) {
    zel::Env env = settings().base_env;
    zel::env_set(env, "TVXRUSER", conn.cmd_user);
    zel::env_set(env, "TVXCALLER", "zelbkst");
    zel::env_set(env, "TVXOREPL", replace_options ? "y" : "n");
    zel::env_unset(env, "TVXSECURED");
    if (conn.cmd_host.empty()) zel::env_unset(env, "TVXRHOST");
    else zel::env_set(env, "TVXRHOST", conn.cmd_host);
    return env;
}

}  // namespace

void set_runner(Runner runner) { g_runner = runner != nullptr ? runner : spawn_and_wait; }

void run_as_caller(Connection& conn, std::vector<std::string> argv, bool replace_options) {
    trace("run_command");
    g_runner(argv, caller_env(conn, replace_options));
}

bool answer_action(Connection& conn, std::vector<std::string> argv) {
    trace("run_command");
    std::size_t slash = argv[0].rfind('/');
    const std::string program = slash == std::string::npos ? argv[0] : argv[0].substr(slash + 1);
    Outcome o = run_captured(argv, caller_env(conn, false));
    if (o.status == 0) {
        conn.send(zel::kOkReply);
        return true;
    }
    conn.send(std::string(zel::kFailureByte) + failure_text(program, o));
    return false;
}

void refuse(Connection& conn) {
    trace("refuse");
    lpd_log(LpdMsg::unknown_malformed_command, {conn.who()});
    conn.send(zel::kFailureByte);
    conn.end(-1);
}

void log_denied(const Connection& conn, std::string_view right, std::string_view dest) {
    zel::error_msg(SysMsg::permission_denied, right, 0, 'n', dest, conn.remote_host + ":" + conn.remote_user);
}

namespace {

// The right check of a request or printer action: for a request, its
// destination, owner and owner's host come from its queue file; without a
// request id, the destination is `dest` and the caller the owner. A refusal
// is answered with the DENIED reply, and the connection ends.
void check_right(Connection& conn, int slot, std::string_view rid, std::string_view dest) {
    trace("security_command");
    RequestFacts r;
    if (!rid.empty()) {
        if (!read_request(rid, r)) queue_error(conn, rid);
    } else {
        // The caller as secure() established it (the local user a remote
        // caller is mapped to), on the host its rights are judged for.
        r.dest = dest;
        r.owner = zel::acting_user();
        r.host = conn.caller_host;
    }
    if (!zel::authority(slot, r.dest, r.owner, r.host)) {
        log_denied(conn, zel::cmd_tab(slot), r.dest);
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    }
}

}  // namespace

void security_command(Connection& conn, int slot, std::string_view rid, std::string_view dest) {
    check_right(conn, slot, rid, dest);
    conn.send(zel::kOkReply);
}

void dispatch(Connection& conn, std::string_view payload) {
    trace("dispatch");
    std::string_view text = zel::payload_text(payload);
    char cmd = text.empty() ? 0 : text[0];
    switch (cmd) {
    case 0x04:
        conn.end(0);
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 'A': case 'B': case 'C': case 'f': case 'D': case 'E': case 'G': case 'H': case 'R': case 'I':
    case 'K': case 'P': case 'N': case 'O': case 'Q': case 'S': case 'T': case 'Y': case 'Z':
        request_action(conn, cmd, text);
        return;
    case 'j':
        replace_options(conn, text);
        return;
    case 0x02: case 'W':
        queue_list(conn, text);
    case 0x03:
        queue_by_id(conn, text);
    case 'a': case 'r': case 'e': case 'd': case 't': case 'u': case 'k': case 'M':
        printer_action(conn, cmd, text);
        return;
    case 'p':
        pending_form(conn, text);
        return;
    case 'c': case 'x': case 'F': case 'X': case 'J': case 'l': case 'U': case 'n': case 'o': case 'm':
    case 'q': case 'h': case 'i': case 'v': case 's':
        config_reply(conn, text);
    case 'g':
        web_login(conn, text.substr(1), payload);
    case 'V': case 'y': case 'z': case '1': case '2': case 'w': case 'L': case 'b':
        report_reply(conn, text);
    default:
        refuse(conn);
    }
}

bool record_value(std::string_view rec, std::string_view key, char end, std::string& out) {
    std::size_t at = 0;
    for (;;) {
        if (rec.substr(at, key.size()) == key && rec.substr(at + key.size(), 1) == " ") {
            std::string_view v = rec.substr(at + key.size() + 1);
            auto stop = v.find(end);
            if (stop == std::string_view::npos) return false;
            out = std::string(v.substr(0, stop));
            return true;
        }
        auto nl = rec.find('\n', at);
        if (nl == std::string_view::npos) return false;
        at = nl + 1;
    }
}

}  // namespace zelbkst
