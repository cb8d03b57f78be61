// zellp: the command line of the submission command (start-up, the option
// loop with its right checks) and the road of a new request from its record
// to the final part. Numbers and queue files are in zelreqst, the copy of the
// data in zelspool, the exit in zelexit.
#include "zellp.h"

#include "gettxt.h"
#include "zelconst.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelids.h"
#include "zellog.h"
#include "zelmerge.h"
#include "zelnames.h"
#include "zelprefault.h"
#include "zelsectab.h"
#include "zelsecurity.h"
#include "zelspawn.h"
#include "zeltypes.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::lp {

Run g;

namespace {

const char* const kOptString =
    "+:ABCDEGIJKLMOQRUVXYZabeghjklruvxzd:i:t:N:H:S:f:F:n:q:o:P:cmsT:wy:p:W:!:";

// Letters of other print commands that scripts pass along: each is taken
// (with its value for -P, -y and -!), named as not supported and ignored,
// and the request goes on.
const char* const kIgnoredLetters = "ABCDEGIJKLMOQRUVXYZabegjklruvxzwPy!";

// The records of the remote user table that are consulted.
inline constexpr std::size_t kRemoteRecordsRead = 2100;
const char* const kUnmappedUser = "tovrix";

const char* const kDataTypes[] = {"graphics", "simple", "post", "post-NR", "igp-vgl", "post-DSC"};

// Keeps only the characters 0x21 to 0x7e.
std::string cleanse(std::string_view v) {
    std::string out;
    for (char c : v)
        if (c >= 0x21 && c <= 0x7e) out += c;
    return out;
}

bool all_digits(std::string_view v) {
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// atoi as the command line reads numbers: leading blanks, a sign, digits.
long leading_number(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    bool neg = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
    long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = n > LONG_MAX / 20 ? LONG_MAX / 20 : n * 10 + (v[i] - '0');
    return neg ? -n : n;
}

// A new request names no destination and the tree has none by default: the
// caller is told how to name one, and nothing is queued.
[[noreturn]] void no_default_destination() {
    log_print(SysMsg::no_default_destination);
    log_print(SysMsg::request_not_accepted);
    set_event(EvCode, kEvBadDest);
    exit_func(1);
}

// Whether the command line names a destination (-d) or a form that may be
// a fan-out list (-f), whose first line gives one.
bool names_destination(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") break;
        if (a.starts_with("-d") || a.starts_with("-f")) return true;
    }
    return false;
}

// The usage goes to standard error when it answers a mistake, to standard
// output when it was asked for.
void print_usage(std::FILE* to) {
    for (int n = zel::msg_number(SysMsg::usage_first_line); n <= zel::msg_number(SysMsg::usage_last_line); ++n)
        std::fprintf(to, "%s\n", catalog_text(kSystemCatalog, n).c_str());
    std::fflush(to);
}

[[noreturn]] void usage() {
    if (!g.silent_sw) print_usage(stderr);
    set_event(EvCode, kEvUsage);
    exit_func(1);
}

// The whole command line is judged against the letter set before anything
// is read, logged or queued (--help was answered before): an unknown sign
// or a missing value ends the run with the usage, as the option loop would,
// but before a destination or right is looked at.
void check_options(int argc, char** argv) {
    // getopt may reorder what it scans: it scans a copy, from a fresh start.
    std::vector<char*> copy(argv, argv + argc);
    copy.push_back(nullptr);
    ::opterr = 0;
    ::optind = 0;
    bool bad = false;
    int c = 0;
    while (!bad && (c = ::getopt(argc, copy.data(), kOptString)) != -1)
        bad = c == '?' || c == ':';
    if (!bad) return;
    // Silent as the run would have been: any -s word, or SILENT.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-s")) g.silent_sw = true;
    const char* silent = std::getenv("SILENT");
    if (silent != nullptr && (silent[0] == 'y' || silent[0] == 'Y')) g.silent_sw = true;
    if (!g.silent_sw) {
        // The letter that was not taken is named before the usage: a word
        // such as "--help2" is named whole.
        char letter = c == '?' || c == ':' ? static_cast<char>(::optopt) : static_cast<char>(c);
        std::string named = std::string("-") + letter;
        for (int i = 1; i < argc && letter == '-'; ++i)
            if (std::string_view(argv[i]).starts_with("--")) named = argv[i];
        std::string text = catalog_text(c == ':' ? SysMsg::usage_option_needs_value : SysMsg::usage_option_unknown);
        std::fprintf(stderr, "zellp: %s\n", zel::fill_args(text, {named}).c_str());
    }
    usage();
}

void note_change(std::string_view word) {
    g.change_string += word;
}

// The owner name: the real user's name unless none, empty or root; then the
// effective user's.
std::string user_name() { return running_user(); }

// A value that becomes a path (destination, form, printer control, ffe).
void need_name(std::string_view option, std::string_view value) {
    if (!valid_name(value, kDestMax)) refuse_value(option);
}

void option_d(std::string_view v) {
    if (g.dest_seen) {
        log_print(SysMsg::destination_ignored_only_first_counts, v);
        return;
    }
    g.dest_seen = true;
    if (int known = test_dest(v); known != 0) {
        set_event(EvCode, kEvBadDest);
        // Only a destination that is no printer or class of ours goes to the
        // host's lp: one of ours that refuses requests is refused here. A
        // change of one of our requests means nothing to the host's lp.
        int answer = g.modify_switch || known != -1
                         ? 0
                         : lp_check(g.args.empty() ? std::string_view() : std::string_view(g.args[0]));
        // The caller is told one thing: a destination of ours that refuses
        // has said so (353); a name the host's lp gets is said to be none of
        // ours, and the host's lp gives its own answer. The log keeps every
        // line for the operator.
        bool told = known == -2 || answer != 0;
        if (told) log_only(SysMsg::destination_unknown_does_not_accept, v);
        else log_print(SysMsg::destination_unknown_does_not_accept, v);
        if (answer != 0) {
            log_only(SysMsg::request_not_accepted);
            hand_over(answer, v);
        }
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    if (g.modify_switch) {
        check_right(S_DEST_CHG);
        check_right(S_DEST, v);
    } else {
        check_right(S_DEST);
    }
    add_key("DT", v);
    set_event(EvDest, v);
    note_change("dest,");
    g.sec_dest = std::string(v);
    g.dest_tested = std::string(v);
}

// A count below 1 or that is no number is one copy, and 1000 or more is
// 999: scripts written for the command pass such counts and rely on it.
void option_n(std::string_view v) {
    long n = leading_number(v);
    check_right(S_COPIES);
    if (n <= 0) n = 1;
    if (n >= 1000) n = 999;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03ld", n);
    add_key("CR", buf);
    set_event(EvCopies, buf);
    note_change("copies,");
}

void option_hold(std::string_view v, bool is_h) {
    check_right(S_HOLD);
    if (!g.hold_seen) {
        g.hold_seen = true;
        add_key("HD", is_h || v == "hold" ? "hold" : "resume");
    }
    if (is_h) {
        if (g.change_string.find("hold,") == std::string::npos) note_change("hold,");
    } else {
        if (has_control(v)) refuse_value("-H");
        note_change(v);
        note_change(",");
    }
}

void option_q(std::string_view v) {
    if (!all_digits(v)) refuse_invalid("-q", v);
    check_right(S_PRTY);
    std::string stored(v);
    if (v.size() > 2 || leading_number(v) > 39) stored = "20";
    add_key("PR", stored);
    set_event(EvPrty, stored);
    note_change("prty,");
}

void option_T(std::string_view v) {
    check_right(S_DATA_TYPE);
    note_change("data,");
    for (const char* t : kDataTypes) {
        if (v == t) {
            add_key("FT", v);
            set_event(EvType, v);
            g.type_given = true;
            return;
        }
    }
    log_print(SysMsg::data_type_unknown_ignored, v);
}

void option_W(std::string_view v) {
    check_right(S_TIMED);
    note_change("timed,");
    std::string tm = parse_when(v);
    if (tm.empty()) {
        set_event(EvCode, kEvBadTime);
        log_print(SysMsg::start_time_not_valid, v);
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    if (has_key("TM")) set_key("TM", tm);
    else add_key("TM", tm);
}

void option_loop(int argc, char** argv) {
    ::opterr = 0;
    ::optind = 1;
    for (;;) {
        int c = ::getopt(argc, argv, kOptString);
        if (c == -1) break;
        std::string_view v = ::optarg != nullptr ? std::string_view(::optarg) : std::string_view();
        check_interrupt();
        switch (c) {
        case 'd':
            option_d(v);
            break;
        case 'i':
            break;  // taken by the pre-scan
        case 't':
        case 'N':
            check_right(S_TITLE);
            if (!v.empty() && v[0] != ' ') {
                std::string t = cleanse(v).substr(0, kTitleMax);
                add_key("TT", t);
                set_event(EvTitle, t);
                note_change("title,");
            }
            break;
        case 'n':
            option_n(v);
            break;
        case 'H':
            option_hold(v, false);
            break;
        case 'h':
            option_hold({}, true);
            break;
        case 'q':
            option_q(v);
            break;
        case 'f': {
            std::string f = cleanse(v);
            need_name("-f", f);
            check_right(S_FORM);
            // A fan-out list names the form of its first line; a change
            // takes the name as a plain form.
            if (!g.modify_switch && check_form_ffe(f) > 0) f = fan.lines[0].form;
            add_key("FM", f);
            set_event(EvForm, f);
            note_change("form,");
            break;
        }
        case 'F':
            check_right(S_FLEXFORM);
            if (v != "none") {
                struct stat st;
                if (!valid_name(v, kDestMax) || ::stat(home_path("ffe/" + std::string(v)).c_str(), &st) != 0) {
                    log_print(SysMsg::form_fan_out_entry_does, v);
                    log_print(SysMsg::request_not_accepted);
                    exit_func(1);
                }
            }
            add_key("FE", v);
            set_event(EvFfe, v);
            note_change("flex,");
            break;
        case 'p':
            need_name("-p", v);
            check_right(S_PRT_CNTL);
            add_key("PC", v);
            set_event(EvPcntl, v);
            note_change("pcntl,");
            break;
        case 'S': {
            check_right(S_CHAR_SET);
            std::string s = cleanse(v);
            if (s.size() > kRecordLineMax - 3) s.resize(kRecordLineMax - 3);
            add_key("CS", s.empty() ? "default" : s);
            note_change("chset,");
            break;
        }
        case 'T':
            option_T(v);
            break;
        case 'W':
            option_W(v);
            break;
        case 'o':
            if (!v.empty() && v[0] != ' ') {
                if (has_control(v)) refuse_value("-o");
                do_o_option(v);
                note_change(v);
                note_change(",");
            }
            break;
        case 's':
            g.silent_sw = true;
            break;
        case 'c':
        case 'm':
            break;
        case ':':
        case '?':
            usage();
        default:
            if (std::strchr(kIgnoredLetters, c) != nullptr) {
                log_print(SysMsg::option_not_supported, std::string("-") + static_cast<char>(c));
                break;
            }
            // Refused before the loop (check_options); never reached.
            usage();
        }
    }
    for (int i = ::optind; i < argc; ++i) g.files.emplace_back(argv[i]);
}

// The absolute name of a file argument, cut to the field's limit.
std::string absolute_name(const std::string& name) {
    std::string abs;
    if (!name.empty() && name[0] == '/') {
        abs = name;
    } else {
        char cwd[PATH_MAX];
        std::string dir = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
        abs = dir == "/" ? "/" + name : dir + "/" + name;
    }
    return abs;
}

// A stored copy of a name: control characters become '?', so that no
// stored line can be forged while the file itself is still found by its
// own name.
std::string stored_name(std::string_view name, std::size_t max) {
    std::string s(name.substr(0, max));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return s;
}

// Submits each file but the last by a further run of this program, which
// tells its own request's id or refusal (silent only when this run is); one
// that is not accepted makes this run's exit a failure too.
void other_files(int argc, char** argv) {
    std::size_t count = g.files.size();
    if (count < 2) return;
    std::string self;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    self = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : home_path("bin/zellp");
    int first_file = argc - static_cast<int>(count);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        log_print(SysMsg::submitting_files_go, g.files[i], static_cast<int>(count - i));
        std::vector<std::string> args{self};
        for (int a = 1; a < first_file; ++a) args.emplace_back(argv[a]);
        if (g.silent_sw) args.emplace_back("-s");
        args.push_back(g.files[i]);
        SpawnOptions opts;
        opts.stdin_fd = -1;
        opts.stdout_fd = 1;
        opts.stderr_fd = 2;
        // The further run is this program again, which judges the caller's
        // environment itself: it gets the caller's own.
        pid_t pid = spawn(args, current_env(), opts);
        if (pid <= 0 || wait_child(pid) != 0) g.other_refused = true;
        check_interrupt();
    }
    log_print(SysMsg::submitting_files_go, g.files.back(), 1);
}

// The local user that a user of another host submits as: the first record
// of the remote user table for the host and user, else "tovrix".
std::string map_remote_user(const std::string& user) {
    if (g.qhost == node_name()) return user;
    std::string table = home_path("security/remote.R");
    std::vector<RemoteEntry> entries;
    TableResult r = read_remote_table(table, entries, kRemoteRecordsRead);
    if (r.status == TableStatus::open_failed) {
        log_only(SysMsg::cannot_open_remote_user_table, table, r.error);
    } else if (!r.ok()) {
        log_only(SysMsg::cannot_read_remote_user_table, table, r.error);
    } else {
        for (const auto& e : entries)
            if (e.host == g.qhost && e.ruser == user) return e.luser;
    }
    return kUnmappedUser;
}

// Completes the record of a new request, in the order of its lines.
void complete_record(int argc, char** argv) {
    std::time_t now = std::time(nullptr);
    add_key("ST", "0");
    add_key("EX", "0");
    add_key("TL", time12(now));
    get_id_no();
    take_fan_numbers();
    other_files(argc, argv);

    bool use_stdin = g.files.empty() || (g.files.size() == 1 && g.files[0] == "-") || g.files.back() == "-";
    std::string title;
    if (use_stdin) {
        add_key("FL", kFlStdin);
        title = "STDIN";
    } else {
        g.input_path = absolute_name(g.files.back());
        add_key("FL", stored_name(g.input_path, kFileNameMax));
        std::string_view base = g.input_path;
        std::size_t slash = base.rfind('/');
        if (slash != std::string_view::npos) base = base.substr(slash + 1);
        title = stored_name(base, kTitleMax);
    }
    add_key("HO", g.qhost);
    if (!has_key("FE")) add_key("FE", "none");
    if (!has_key("CR")) {
        add_key("CR", "001");
        set_event(EvCopies, "001");
    }
    add_key("CP", "000");
    add_key("PT", "0000000");
    add_key("PP", "0000000");
    if (!fan.lines.empty()) {
        // The list's first line decides the request's own ffe file and
        // destination, whatever -F and -d said.
        if (has_key("FE")) set_key("FE", fan.lines[0].ffe);
        else add_key("FE", fan.lines[0].ffe);
        set_event(EvFfe, fan.lines[0].ffe);
        if (has_key("DT")) set_key("DT", fan.lines[0].dest);
        else add_key("DT", fan.lines[0].dest);
    }
    if (!has_key("DT")) {
        std::string dest = prt_default();
        if (dest.empty()) no_default_destination();
        add_key("DT", dest);
    }

    // The destination through its switch file and the destination test.
    std::string dest = switch_routine(req_value("DT"));
    set_key("DT", dest);
    set_event(EvDest, dest);
    check_fan_destinations();

    std::string purge_default = const_purgedefault();
    if (!has_key("OP")) {
        std::string words = purge_default + " ";
        env_option_words(words);
        if (has_control(words)) refuse_value("-o");
        set_options(words);
    } else if (!g.purge_sw) {
        set_options(req_value("OP") + purge_default + " ");
    }
    if (!has_key("TT")) {
        add_key("TT", title);
        set_event(EvTitle, title);
    }
    if (!has_key("FM")) {
        std::string fm = get_fm_def(dest_config(dest));
        if (!valid_name(fm, kDestMax)) fm = "stock";
        add_key("FM", fm);
        set_event(EvForm, fm);
    }
    if (!has_key("PC")) {
        const char* pc = std::getenv("PRNTCNTL");
        if (pc != nullptr && *pc != '\0') {
            need_name("PRNTCNTL", pc);
            check_right(S_PRT_CNTL);
            add_key("PC", pc);
            set_event(EvPcntl, pc);
        } else {
            add_key("PC", "default");
            set_event(EvPcntl, "default");
        }
    }
    if (!has_key("CS")) add_key("CS", "default");
    if (!has_key("HD")) {
        add_key("HD", const_holddefault());
    }
    if (!has_key("FT")) {
        std::string ft;
        const char* dt = std::getenv("DATATYPE");
        if (g.raw_sw) ft = "graphics";
        else if (dt != nullptr) ft = cleanse(dt).substr(0, 14);
        else if (use_stdin) ft = "default";
        else {
            // The probe looks at the user's file with the user's own rights.
            // Without that switch there is no probe.
            AsRealUser as_user;
            if (as_user.ok()) ft = probe_type(g.input_path);
        }
        if (ft.empty()) ft = "simple";
        add_key("FT", ft);
        set_event(EvType, ft);
    }
    if (!has_key("PR")) {
        add_key("PR", "20");
        set_event(EvPrty, "20");
    }
    if (!has_key("TM")) {
        std::string tm = "000000000000";
        const char* when = std::getenv("WHEN");
        if (when != nullptr && *when != '\0') {
            check_right(S_TIMED);
            std::string t = parse_when(when);
            if (!t.empty()) tm = t;
        }
        add_key("TM", tm);
    }
    add_key("LP", fan.lines.empty() ? "66" : fan.lines_per_page);
    set_event(EvUser, g.owner);
    std::string us = owner_as_stored();
    add_key("US", map_remote_user(us));
    // HO keeps the host and the remote user's own name.
    set_key("HO", g.qhost + "!" + us);
    add_key("TE", "000000000000");
}

// The request must fit one request table entry, at its largest, for its
// whole life: checked once here, before any file is written, by the same
// rule the scheduler loads by (record_fits). A request that does not fit is
// refused whole, never cut: an option list too long is told with the room
// this request has for one.
void fit_record() {
    // After spooling FL names the report and LP the page length; the copies
    // of a fan-out list differ in their destination, form and list name.
    RequestRecord later = g.request;
    update_req_keyword(later, "FL", "RID0000");
    update_req_keyword(later, "LP", std::to_string(lines_per_page()));
    std::vector<RequestRecord> records{later};
    // Data from standard input is marked by its FL value while it is
    // spooled: that mark is never shortened, so the record must fit with it.
    if (g.input_path.empty()) records.push_back(g.request);
    for (std::size_t k = 1; k < fan.lines.size(); ++k) {
        RequestRecord copy = later;
        update_req_keyword(copy, "FE", fan.lines[k].ffe);
        update_req_keyword(copy, "DT", fan.lines[k].dest);
        update_req_keyword(copy, "FM", fan.lines[k].form);
        records.push_back(std::move(copy));
    }
    bool fits = true;
    std::size_t room = kOptionListMax;
    for (const RequestRecord& r : records) {
        fits = fits && record_fits(r);
        room = std::min(room, option_room(r));
    }
    if (!fits) {
        std::string op = req_value("OP");
        if (room > 0 && op.size() > room)
            log_print(SysMsg::option_list_too_long, std::to_string(room), static_cast<int>(op.size()));
        else
            log_print(SysMsg::request_too_long_for_table, g.request.rid());
        set_event(EvCode, kEvSpool);
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    // While the data is spooled FL holds the input path: where the whole
    // path would not fit, the record keeps its end.
    if (g.input_path.empty()) return;
    std::string fl = req_value("FL");
    while (!record_fits(g.request) && !fl.empty()) {
        std::size_t over = largest_table_text(g.request) - kRequestSlotText;
        fl.erase(0, std::min(fl.size(), over));
        set_key("FL", fl);
    }
}

void new_request(int argc, char** argv) {
    // Over its owner's share the request is refused before it takes a number.
    check_share_at_door();
    complete_record(argc, argv);
    fit_record();

    // From here an interruption ends through the final part.
    g.armed = true;
    set_key("ST", "9");
    std::string rid = g.request.rid();
    // Not synced: a request found in status 9 after a crash of the machine
    // is removed by the next start, so this state guards nothing.
    if (update_req(false) != 0) {
        log_print(SysMsg::cannot_copy_data, queue_path(rid), errno);
        set_event(EvCode, kEvSpool);
        log_print(SysMsg::request_not_accepted);
        g.armed = false;
        exit_func(1);
    }
    // Judged again now that its queue file is there for every other
    // submission to count: of two that passed the door together, the later
    // one sees the earlier and goes, before the scheduler hears of it.
    check_share_with_own_file();
    check_interrupt();
    // Data that is missing, unreadable or empty is refused like a failed
    // copy: the request is not accepted, so none of its files stays behind
    // and its number is given back. It is found so before the scheduler is
    // told of the request: a number never queued is never in its table.
    if (open_input() != 0) refuse_request(errno == -1 ? 0 : errno);
    // The id is told at the end, once the request is accepted: never for
    // one that a failed copy or an interruption ends.
    if (sched_up()) {
        if (send_sched(11, rid, req_value("DT"), 'n') != 0)
            log_print(SysMsg::cannot_tell_scheduler_about_request, rid, errno);
        else
            g.sched_told = true;
    }
    check_interrupt();

    if (write_req() != 0) refuse_request(errno == -1 ? 0 : errno);
    final_part();
}

}  // namespace

std::string owner_as_stored() {
    std::string us = g.owner;
    for (char& c : us)
        if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    return us;
}

void check_right(int slot, std::string_view dest) {
    std::string_view d = dest.empty() ? std::string_view(g.sec_dest) : dest;
    if (authority(slot, d, g.work_name, g.qhost) == 1) return;
    refuse_right(slot, dest);
}

void refuse_right(int slot, std::string_view dest) {
    std::string_view d = dest.empty() ? std::string_view(g.sec_dest) : dest;
    // The refusal names who asked, not the request's owner; logged as every
    // violation is, and told on standard error like every refusal.
    log_print(SysMsg::permission_denied, cmd_tab(slot), 0, d, g.qhost + ":" + acting_user());
    set_event(EvCode, kEvRight);
    log_print(SysMsg::request_not_accepted);
    exit_func(1);
}

void refuse_invalid(std::string_view option, std::string_view value) {
    log_print(SysMsg::option_value_not_valid, option, 0, value);
    log_print(SysMsg::request_not_accepted);
    set_event(EvCode, kEvUsage);
    exit_func(1);
}

void refuse_value(std::string_view option) {
    log_print(SysMsg::option_not_supported, option);
    log_print(SysMsg::request_not_accepted);
    set_event(EvCode, kEvUsage);
    exit_func(1);
}

}  // namespace zel::lp

using namespace zel;
using namespace zel::lp;

// Before the static constructors: they are the first to touch the pages.
__attribute__((constructor(101))) static void map_own_pages() { prefault_image(); }

int main(int argc, char** argv) {
    // 1. Mask and event summary. The queue file, report, page index and
    // counter get their modes whatever the mask; 022 keeps the caller's own
    // mask from narrowing them, and keeps what the programs it starts as
    // root (event/spooler.sh, zelpostyn) create from being writable by others.
    ::umask(022);
    // The ids change only through AsRealUser, which keeps the record: the
    // kernel is asked once.
    keep_process_ids();
    for (int i = 0; i < kEventFields; ++i) set_event(i, "");
    set_event(EvStatus, "1");
    set_event(EvCode, kEvOk);
    set_event(EvRid, "unknown");
    set_event(EvDest, "unknown");
    set_event(EvPages, "0000000");
    set_event(EvCopies, "000");
    set_event(EvForm, "unknown");
    set_event(EvUser, "unknown");
    set_event(EvPrty, "00");
    set_event(EvType, "unknown");
    set_event(EvPcntl, "unknown");
    set_event(EvLines, "000");
    set_event(EvSize, "0000000000");
    set_event(EvChange, "n");
    set_event(EvTitle, "unknown");
    set_event(EvFfe, "none");
    g.request.lines.emplace_back();  // the RI line once a number is taken
    g.args.assign(argv, argv + argc);

    // A set-user-id run takes the tree it is installed in, never LPHOME.
    settle_setuid_home();
    // The usage asked for needs no home tree: the catalog of the tree this
    // program is installed in answers without one.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        settle_help_home();
        print_usage(stdout);
        return 0;
    }

    if (!check_home_tree("zellp")) return 1;
    // One descriptor of each catalog and of the system log serves the whole
    // run (this program closes no descriptor it did not open): a message
    // costs one read, a line logged its lock and its write. The log is held
    // open only once the command line is taken, so that a usage answer
    // leaves the tree as it was.
    keep_catalogs_open();
    check_options(argc, argv);
    LogBurst log_lines;
    // 2. Signals.
    install_signals();
    // 3. Home tree.
    g.home = home_dir();
    // 4. The request's host.
    const char* rhost = trusted_env("TVXRHOST");
    if (rhost != nullptr && !has_control(rhost) && *rhost != '\0') g.qhost = std::string(rhost).substr(0, kQhostMax);
    else g.qhost = node_name();
    // 5. The acting user and rights.
    if (secure(g.qhost) != 0) {
        log_print(SysMsg::user_cannot_established_request_not);
        set_event(EvCode, kEvSecure);
        exit_func(1);
    }
    // 6. Pre-scan: silent, the -i value, the destination for the rights.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.starts_with("-s")) g.silent_sw = true;
        if (a.starts_with("-i")) {
            std::string_view rid = a.size() > 2 ? a.substr(2) : (i + 1 < argc ? std::string_view(argv[i + 1]) : "");
            if (!valid_rid(rid)) {
                log_print(SysMsg::option_value_not_valid, "-i", 0, rid);
                log_print(SysMsg::request_not_accepted);
                std::fflush(stdout);
                std::_Exit(1);
            }
            g.modify_switch = true;
            g.modify_rid = std::string(rid);
        }
    }
    g.sec_dest = get_secure_dest(argc, argv);
    // 8. SILENT.
    const char* silent = std::getenv("SILENT");
    if (silent != nullptr && (silent[0] == 'y' || silent[0] == 'Y')) g.silent_sw = true;
    // Without a destination no right can be judged: say so before the options.
    if (!g.modify_switch && g.sec_dest.empty() && !names_destination(argc, argv)) no_default_destination();
    // 9. The owner name.
    g.owner = user_name();
    if (g.owner.empty()) {
        log_print(SysMsg::cannot_find_name_user_submitting);
        set_event(EvCode, kEvNoUser);
        exit_func(1);
    }
    // 10. A remote user handed over by a trusted caller.
    const char* ruser = trusted_env("TVXRUSER");
    const char* caller = trusted_env("TVXCALLER");
    bool trusted_caller = caller != nullptr && (std::strcmp(caller, "zellpdser") == 0 || std::strcmp(caller, "zelbkst") == 0);
    if (ruser != nullptr && *ruser != '\0' && (g.owner == "root" || trusted_caller))
        g.owner = ruser;  // whole: names are compared whole everywhere
    else if (ruser != nullptr && *ruser == '\0' && trusted_caller)
        g.owner.clear();
    // 11. change_string and the owner rights are judged for.
    g.change_string = g.owner + " - ";
    // A new request is judged for the owner it is stored under: a user of
    // another host as the remote users table maps it, else the unmapped owner.
    g.work_name = map_remote_user(g.owner);
    if (g.modify_switch) {
        // Rights on a queued request are judged for its own owner.
        if (!existing_name.empty()) g.work_name = existing_name;
        set_event(EvRid, g.modify_rid);
        set_event(EvChange, "y");
        g.request.lines[0] = "RI " + g.modify_rid;
    }
    // 12. The option loop (the page limit is read once a page is counted).
    prepare_fault_lines();
    option_loop(argc, argv);
    prepare_fault_lines();
    check_interrupt();

    if (g.modify_switch) modify_req();
    new_request(argc, argv);
}
