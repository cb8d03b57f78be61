// The dispatcher: which ready request prints next and where, and the start
// of its per-job supervisor zelprint.
//
// A pass begins with a scan of the request table (counting_toggle 0): timed
// requests whose time has come become ready, finished requests that asked
// for it are purged, and the ready requests whose destination can take them
// become candidates, ordered by priority, time queued and request id. The
// selections of the same pass go on from the last chosen candidate. A
// request moves 0 (or 6) -> 4 when its zelprint is started (its queue file
// says so before the start, its table entry as the start is handed over),
// or back to 0 when no process could be made; a zelprint that cannot be run
// at all ends the request as a failure of the supervisor (status 2, printer
// disabled). Printers move idle -> busy here and back in the request's end.
//
// The process itself is made by the start thread (zelstarter.h), so that
// the main loop never waits for a vfork and exec: the job is listed with its
// request and printer at once, its pid 0 until the start comes back
// (take_back_starts), and stays listed until its end status (command 1)
// comes in. The main loop reaps every child; a zelprint reaped while still
// listed died without reporting (killed, crashed, exited early), also when
// it ended before its pid came back (StartBook matches the two), and its
// request goes to status 2 here, its printer freed. A start that made no
// process comes back with its error and is undone here.
#include "zelfiles.h"
#include "zelsched.h"
#include "zelstarter.h"

#include "zelreqshare.h"

#include "zelhandover.h"
#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmerge.h"
#include "zelnames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::sched {
namespace {

// Whether the options name a banner themselves: a word that begins "ban"
// or "nob" (the words the banner right guards when they are stored), not
// those letters inside another word ("urban").
bool has_banner_word(std::string_view op) {
    std::size_t at = 0;
    while (at < op.size()) {
        std::size_t end = op.find(' ', at);
        if (end == std::string_view::npos) end = op.size();
        std::string_view w = op.substr(at, end - at);
        if (w.starts_with("ban") || w.starts_with("nob")) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

bool only_banner_merged(std::string_view stored, std::string_view merged) {
    if (has_banner_word(stored) || !has_banner_word(merged)) return false;
    MergeSwitches sw;
    sw.banner = true;
    return merged == merge_o(stored, "ban ", sw) || merged == merge_o(stored, "nob ", sw);
}

namespace {

constexpr std::size_t kApSortFrom = 16;      // more than 15 entries: sorted by name
constexpr std::size_t kApMax = 2001;
constexpr std::size_t kPurgeTableMax = 2000;
constexpr std::size_t kCandidateMax = 9999;

struct ActivePrinter {
    Printer* printer = nullptr;
    int active = 0;
    int port = 0;
    std::string name;
};
std::vector<ActivePrinter> ap;
bool ap_sorted = false;

struct PurgeTime {
    std::string name;
    long seconds = 0;
};
std::vector<PurgeTime> pp;

struct Candidate {
    std::string rid;
    std::string tl;
    long priority = 0;
    std::string dest;  // the class name for a class (without "*C")
    std::string form;
    bool is_class = false;
    std::size_t prt_index = 0;
    int slot = -1;
};
std::vector<Candidate> pr;

std::vector<RunningJob> running;
// The starts handed to the start thread (zelstarter.h).
StartBook starts;

RequestRecord crd;
int cur_r_sub = -1;
Printer* cur_p_ptr = nullptr;

long leading_number(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size() && v[i] == ' ') ++i;
    bool neg = i < v.size() && v[i] == '-';
    if (neg) ++i;
    long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        if (n > 1000000000L) break;
    }
    return neg ? -n : n;
}

int ap_find(std::string_view name) {
    if (ap_sorted) {
        auto it = std::lower_bound(ap.begin(), ap.end(), name,
                                   [](const ActivePrinter& a, std::string_view n) { return a.name < n; });
        if (it != ap.end() && it->name == name) return static_cast<int>(it - ap.begin());
        return -1;
    }
    for (std::size_t i = 0; i < ap.size(); ++i)
        if (ap[i].name == name) return static_cast<int>(i);
    return -1;
}

long purge_time_of(std::string_view dest) {
    for (const PurgeTime& t : pp)
        if (t.name == dest) return t.seconds;
    return g.purgetime;
}

void rebuild_ap() {
    g.ap_mod_sw = 0;
    g.counting_toggle = 0;
    g.no_printers_active = 1;
    ap.clear();
    pp.clear();
    for (auto& up : prt_tab) {
        Printer& p = *up;
        bool active = p.value(PrtKey::Active).starts_with('y');
        if (active) g.no_printers_active = 0;
        if (pp.size() < kPurgeTableMax)
            pp.push_back({p.name.substr(0, 15), p.has(PrtKey::Purgetime) ? leading_number(p.value(PrtKey::Purgetime)) : 0});
        if (!p.value(PrtKey::Enabled).starts_with('y') || ap.size() >= kApMax) continue;
        ActivePrinter a;
        a.printer = &p;
        a.active = active ? 1 : 0;
        a.name = p.name;
        std::string_view dev = p.value(PrtKey::Device);
        std::size_t open = dev.find('(');
        if (open != std::string_view::npos && open + 1 < dev.size() && dev[open + 1] >= '0' && dev[open + 1] <= '9')
            a.port = dev[open + 1] - '0';
        ap.push_back(std::move(a));
    }
    ap_sorted = ap.size() >= kApSortFrom;
    if (ap_sorted)
        std::sort(ap.begin(), ap.end(), [](const ActivePrinter& a, const ActivePrinter& b) { return a.name < b.name; });
}

// The class rule: may printer `p` (an entry of ap) take the candidate?
bool prt_is_in_class(std::size_t p, const Candidate& c) {
    ClassEntry* cls = get_class_ptr(c.dest);
    if (cls == nullptr) return false;
    struct Member {
        std::size_t index;
        std::time_t idle;
    };
    std::vector<Member> members;
    bool p_member = false;
    auto take = [&](std::size_t i) {
        members.push_back({i, ap[i].printer->idle_since});
        if (i == p) p_member = true;
    };
    if (!ap_sorted) {
        for (std::size_t i = 0; i < ap.size(); ++i)
            if (std::find(cls->file.members.begin(), cls->file.members.end(), ap[i].name) != cls->file.members.end())
                take(i);
    } else {
        for (const std::string& m : cls->file.members) {
            int i = ap_find(m);
            if (i >= 0 && std::none_of(members.begin(), members.end(),
                                       [&](const Member& x) { return x.index == static_cast<std::size_t>(i); }))
                take(static_cast<std::size_t>(i));
        }
    }
    if (!p_member || members.empty()) return false;
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.idle < b.idle; });
    for (const Member& m : members) {
        const Printer& q = *ap[m.index].printer;
        std::string_view mode = q.value(PrtKey::Mode);
        if ((q.has(PrtKey::Form) && q.value(PrtKey::Form) == c.form) || mode == "system" || mode == "Tovrix")
            return m.index == p;
    }
    return ap[p].active == 0;
}

bool sort_compare(const Candidate& a, const Candidate& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.tl != b.tl) return a.tl < b.tl;
    return a.rid < b.rid;
}

// The scan of the table at the first selection of a pass.
void scan_candidates() {
    pr.clear();
    g.queue_count = 0;
    if (table.base == nullptr || table.head().used_head < 0 || g.shutdown_pending) return;
    if (!prt_tab.empty() && std::all_of(ap.begin(), ap.end(), [](const ActivePrinter& a) { return a.active != 0; }))
        return;
    std::vector<int> slots;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax; i = table.slot(i).next)
        slots.push_back(i);

    std::time_t now = std::time(nullptr);
    std::string now12 = time12(now);
    bool purge_failed = false;
    for (int slot : slots) {
        // Most requests are only looked at: their keys are read in place, and
        // the record is built only for a timed request to release.
        SlotView view(slot);
        bool held = view.get("HD").starts_with("hold");
        std::string st(view.get("ST"));
        if (st == "10" && view.get("TM") < std::string_view(now12)) {
            RequestRecord rec = expand(slot);
            (void)set_req_keyword(rec, "ST", "0");
            (void)set_req_keyword(rec, "TM", "000000000000");
            (void)write_req(rec);
            write_slot(rec, slot);
            st = "0";
            view = SlotView(slot);
        }
        std::string_view dt = view.get("DT");
        if (!held && (st == "0" || st == "6") && pr.size() < kCandidateMax) {
            Candidate c;
            bool take = false;
            int idx = ap_find(dt);
            if (idx >= 0) {
                take = ap[static_cast<std::size_t>(idx)].active == 0 || st == "6";
                c.prt_index = static_cast<std::size_t>(idx);
            } else if (get_class_ptr(dt) != nullptr) {
                take = c.is_class = true;
            } else if (dt == "any") {
                take = true;
            }
            if (take) {
                c.rid = view.rid();
                c.tl = view.get("TL");
                c.priority = leading_number(view.get("PR"));
                c.dest = dt;
                c.form = view.get("FM");
                c.slot = slot;
                pr.push_back(std::move(c));
            }
        }
        if (!purge_failed && gives_way(st, view.get("OP"))) {
            long age = static_cast<long>(now) - static_cast<long>(static_cast<std::uint32_t>(table.slot(slot).time));
            if (age > purge_time_of(dt))
                if (rem_req(std::string(view.rid()), true) != 0) purge_failed = true;
        }
    }
    std::sort(pr.begin(), pr.end(), sort_compare);
    g.queue_count = static_cast<int>(pr.size());
}

// The one-job-at-a-time rule of a shared device: true when the printer may
// start now (and the device is then marked busy with its port).
bool claim_shared_device(const ActivePrinter& a) {
    FreePrintPort fp = split_free_print(a.printer->value(PrtKey::Device));
    if (!fp.shared) return true;
    int d = find_shared_device(fp.device);
    if (d >= 0) {
        SharedDevice& sd = shared_devices[static_cast<std::size_t>(d)];
        if (sd.busy_port != 0) return false;
        sd.busy_port = a.port != 0 ? a.port : 1;
        return true;
    }
    // A device beyond the registered ones: busy while any printer on it is.
    for (const ActivePrinter& o : ap) {
        if (&o == &a || !o.active) continue;
        FreePrintPort ofp = split_free_print(o.printer->value(PrtKey::Device));
        if (ofp.shared && ofp.device == fp.device) return false;
    }
    return true;
}

void release_shared_device(const Printer& p) {
    FreePrintPort fp = split_free_print(p.value(PrtKey::Device));
    if (!fp.shared) return;
    int d = find_shared_device(fp.device);
    if (d >= 0) shared_devices[static_cast<std::size_t>(d)].busy_port = 0;
}

int choose() {
    for (int i = g.counting_toggle; i < g.queue_count; ++i) {
        Candidate& c = pr[static_cast<std::size_t>(i)];
        bool any = !c.is_class && c.dest == "any";
        bool named = !c.is_class && !any;
        for (std::size_t j = named ? c.prt_index : 0; j < ap.size(); ++j) {
            ActivePrinter& a = ap[j];
            bool fits = c.is_class ? prt_is_in_class(j, c) : (any || a.name == c.dest);
            if (!fits) continue;
            if (a.active && !named) continue;
            RequestRecord rec = expand(c.slot);
            if (rec.rid() != c.rid) break;  // the slot changed hands since the scan
            if (a.active) {
                if (!named) continue;
                form_match(*a.printer, rec);
                write_slot(rec, c.slot);
                break;
            }
            std::string_view st = get_req(rec, "ST");
            if (!st.starts_with('0') && !st.starts_with('6')) {
                if (named) break;
                continue;
            }
            MergeSwitches sw;
            sw.banner = true;
            if (!named) {
                (void)set_req_keyword(rec, "DT", a.name);
                (void)write_req(rec);
                write_slot(rec, c.slot);
            }
            std::string_view op = get_req(rec, "OP");
            if (!has_banner_word(op)) {
                std::string bd = get_banner_default(a.name, home_dir());
                std::string merged = merge_o(rec, bd.starts_with("banner") ? "ban " : "nob ", sw);
                (void)set_req_keyword(rec, "OP", merged);
            }
            // A request that starts now has its entry written once, by
            // start_request, which the main loop calls right after this
            // selection; one that waits has it written here.
            if (form_match(*a.printer, rec) != 0 || !claim_shared_device(a)) {
                write_slot(rec, c.slot);
                break;
            }
            crd = std::move(rec);
            cur_r_sub = c.slot;
            cur_p_ptr = a.printer;
            g.counting_toggle = i;
            a.active = 1;
            return c.slot;
        }
    }
    return -1;
}

std::string value_or(const Printer& p, PrtKey k, const char* dflt) {
    return p.has(k) ? std::string(p.value(k)) : std::string(dflt);
}

std::string report_size(std::string_view fl) {
    if (!valid_name(fl, 255)) return "0";
    struct stat st {};
    if (::stat(home_path("reports/" + std::string(fl)).c_str(), &st) != 0) return "0";
    return std::to_string(static_cast<long long>(st.st_size));
}

}  // namespace

std::string expand_vars(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch != '$' || i + 1 >= text.size()) {
            out += ch;
            continue;
        }
        auto name_char = [](char x, bool first) {
            return x == '_' || (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z') || (!first && x >= '0' && x <= '9');
        };
        std::size_t start = i + 1, end = start;
        bool braced = text[start] == '{';
        if (braced) {
            ++start;
            end = start;
            while (end < text.size() && name_char(text[end], end == start)) ++end;
            if (end == start || end >= text.size() || text[end] != '}') {
                out += ch;
                continue;
            }
        } else {
            while (end < text.size() && name_char(text[end], end == start)) ++end;
            if (end == start) {
                out += ch;
                continue;
            }
        }
        std::string name(text.substr(start, end - start));
        if (const char* v = std::getenv(name.c_str())) out += v;
        i = braced ? end : end - 1;
    }
    return out;
}

std::string calc_copies(RequestRecord& req, int slot) {
    std::string cr(get_req(req, "CR"));
    if (get_req(req, "OP").find("restart") == std::string_view::npos) return cr;
    long want = leading_number(cr);
    long done = std::min(leading_number(get_req(req, "CP")), want - 1);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03ld", std::max(want - done, 0L));
    (void)set_req_keyword(req, "PP", "0000000");
    (void)write_req(req);
    if (slot >= 0) write_slot(req, slot);
    return buf;
}

std::vector<std::string> zelprint_args(const Printer& p, const RequestRecord& req, const std::string& copies) {
    auto r = [&](const char* key) { return std::string(get_req(req, key)); };
    std::string sleep = p.has(PrtKey::Sleep) ? std::to_string(leading_number(p.value(PrtKey::Sleep))) : "10";
    std::string filter = p.has(PrtKey::Filter) ? expand_vars(p.value(PrtKey::Filter)) : zel::kDefaultBackend;
    std::string filter2 = p.has(PrtKey::Filter2) ? expand_vars(p.value(PrtKey::Filter2)) : "none";
    std::string filter3 = p.has(PrtKey::Filter3) ? expand_vars(p.value(PrtKey::Filter3)) : "none";
    std::string stty = p.has(PrtKey::Stty) ? expand_vars(p.value(PrtKey::Stty)) : "none";
    return {
        std::to_string(p.number),          // 1 printer number
        r("DT"),                           // 2 destination
        r("FL"),                           // 3 data file
        copies,                            // 4 copies
        req.rid(),                         // 5 request id
        r("US"),                           // 6 owner
        r("OP"),                           // 7 options
        r("TT"),                           // 8 title
        r("PC"),                           // 9 printer control
        r("FM"),                           // 10 form
        r("CS"),                           // 11 character set
        sleep,                             // 12 sleep seconds
        filter,                            // 13 filter
        value_or(p, PrtKey::Mode, "serial"),   // 14 mode
        r("LD"),                           // 15 reserved
        r("TL"),                           // 16 time queued
        report_size(get_req(req, "FL")),   // 17 data size
        filter2,                           // 18
        filter3,                           // 19
        r("FT"),                           // 20 data type
        value_or(p, PrtKey::Device, "Unknown"),     // 21 device
        value_or(p, PrtKey::Lf_crlf, "no"),         // 22
        value_or(p, PrtKey::Filebreak, "no"),       // 23
        value_or(p, PrtKey::Copybreak, "no"),       // 24
        value_or(p, PrtKey::Terminfo, "ncrlp132"),  // 25 terminal type
        stty,                              // 26 line settings
        r("HO"),                           // 27 submitter
        r("PT"),                           // 28 pages total
        value_or(p, PrtKey::Pcap, "none"),  // 29 capability type
    };
}

int mark_act_flg(const Printer* p, int active) {
    if (p == nullptr) return 0;
    int i = ap_find(p->name);
    if (i < 0) {
        debug1("term_req", p->name, static_cast<int>(ap.size()), 0);
        return 0;
    }
    ap[static_cast<std::size_t>(i)].active = active;
    return 0;
}

void refresh_active_printers() { rebuild_ap(); }

int select_next_request() {
    cur_r_sub = -1;
    cur_p_ptr = nullptr;
    if (!prt_tab.empty() && g.ap_mod_sw) rebuild_ap();
    if (prt_tab.empty() && g.ap_mod_sw) {
        ap.clear();
        pp.clear();
        g.ap_mod_sw = 0;
        g.no_printers_active = 1;
    }
    if (g.counting_toggle == 0) scan_candidates();
    if (pr.empty() || g.shutdown_pending) {
        g.queue_count = 0;
        return -1;
    }
    return choose();
}

namespace {
// A start that made no process. Out of processes for now (or memory,
// descriptors): the request is ready again and a later pass tries once more.
// A zelprint that cannot run at all: the job ends as a failure of the
// supervisor, which frees and disables the printer. The request may have
// changed since its start was handed over: only one still printing goes
// back, and the printer is freed only when no other job runs there.
void start_failed(const std::string& rid, const std::string& printer, int err) {
    error_msg(SysMsg::cannot_start_zelprint_request, rid, err, 'n', printer, " ");
    bool no_process = err == EAGAIN || err == ENOMEM || err == EINTR || err == EMFILE || err == ENFILE;
    if (!no_process) {
        (void)term_req(rid, 95);
        return;
    }
    Printer* p = get_dest_ptr(printer);
    bool other = std::any_of(running.begin(), running.end(), [&](const RunningJob& j) { return j.printer == printer; });
    if (p != nullptr && p->busy() && !other) {
        prtfn(p, "none", false);
        mark_act_flg(p, 0);
        release_shared_device(*p);
    }
    int slot = find_req_mem(rid, kTagQuiet);
    if (slot < 0) return;
    RequestRecord rec = expand(slot);
    std::string_view st = get_req(rec, "ST");
    if (!st.starts_with('3') && !st.starts_with('4')) return;
    (void)set_req_keyword(rec, "ST", "0");
    (void)write_req(rec);
    write_slot(rec, slot);
}
}  // namespace

void start_request(int slot) {
    if (slot < 0 || slot != cur_r_sub) return;
    RequestRecord& rec = crd;
    std::string rid = rec.rid();
    // A request begun printing: zelprint syncs the queue file's data before
    // it opens the device, so that after a crash of the machine the next
    // start finds the request caught printing and holds it in status 2
    // rather than print it again unasked. The sync is zelprint's, not the
    // scheduler's: one job's sync never holds the start of jobs on other
    // printers. The file takes status 4 at once (3 and 4 are alike after a
    // crash), so one change serves the whole start: the status digit written
    // in place (no new file, no rename: zelprint's sync of the file's data
    // is all it needs); a record that changed otherwise is replaced whole
    // and synced here. A start that fails writes it back.
    (void)set_req_keyword(rec, "ST", "4");
    (void)write_req_before_file_sync(rec);
    std::string written = queue_file_text(rec);

    Printer* p = cur_p_ptr;
    if (p == nullptr) {
        (void)set_req_keyword(rec, "ST", "0");
        (void)write_req(rec);
        write_slot(rec, slot);
        return;
    }
    // A mark the start found spent may still wait for the background: this
    // job is a new one and must not be taken for the job handed over.
    drop_spent_mark(rid);
    // Nor must an end mark left by an earlier job of the request.
    remove_end_mark(home_dir(), rid);
    std::string copies = calc_copies(rec, slot);
    std::vector<std::string> argv = zelprint_args(*p, rec, copies);
    argv.insert(argv.begin(), home_path("bin/zelprint"));

    // The printer is marked active right after the start: the supervisor
    // reads nothing of what prtfn writes, so the rewrite of the printer's
    // configuration overlaps its start instead of delaying it. The start
    // itself is the start thread's: the job is listed at once, its pid to
    // come (see take_back_starts).
    if (start_thread_ready()) {
        std::uint64_t seq = starts.hand_over();
        running.push_back({0, rid, p->name, seq});
        hand_over_start(seq, std::move(argv), current_env());
        prtfn(p, get_req(rec, "FL"), true);
        g.no_printers_active = 0;
        if (queue_file_text(rec) != written) (void)write_req_before_file_sync(rec);
        write_slot(rec, slot);
        return;
    }
    pid_t pid = spawn(argv, current_env());
    int spawn_err = errno;
    prtfn(p, get_req(rec, "FL"), true);
    errno = spawn_err;
    if (pid == -1) {
        write_slot(rec, slot);
        start_failed(rid, p->name, spawn_err);
        return;
    }
    running.push_back({pid, rid, p->name});
    g.no_printers_active = 0;
    // The file says status 4 already; it is written again only when the
    // record changed since.
    if (queue_file_text(rec) != written) (void)write_req_before_file_sync(rec);
    write_slot(rec, slot);
}

bool take_back_starts(std::vector<std::pair<pid_t, int>>& ended, bool wait) {
    bool failed = false;
    if (!wait && !starts.under_way()) return failed;
    for (const StartDone& d : wait ? wait_done_starts() : take_done_starts()) {
        std::optional<int> status = starts.came_back(d.seq, d.pid);
        auto it = std::find_if(running.begin(), running.end(),
                               [&](const RunningJob& j) { return j.pid == 0 && j.start == d.seq; });
        // Gone from the list: its end status came in already.
        if (it == running.end()) continue;
        if (d.pid == -1) {
            std::string rid = it->rid, printer = it->printer;
            running.erase(it);
            start_failed(rid, printer, d.err);
            failed = true;
            continue;
        }
        it->pid = d.pid;
        // Its zelprint ended before its pid came back.
        if (status) ended.emplace_back(d.pid, *status);
    }
    return failed;
}

void child_unowned(pid_t pid, int status) { starts.reaped_unowned(pid, status); }

const std::vector<RunningJob>& running_jobs() { return running; }

void job_reported(std::string_view rid) {
    std::erase_if(running, [&](const RunningJob& j) { return j.rid == rid; });
}

const RunningJob* unreported_job(pid_t pid) {
    for (const RunningJob& j : running)
        if (j.pid == pid) return &j;
    return nullptr;
}

void fail_job(pid_t pid, int status) {
    if (pid <= 0) return;
    auto it = std::find_if(running.begin(), running.end(), [&](const RunningJob& j) { return j.pid == pid; });
    if (it == running.end()) return;
    RunningJob job = std::move(*it);
    running.erase(it);
    // What the supervisor had started (interface, filters, in its own process
    // group) has nobody to report to and would write over the next job.
    ::kill(-pid, SIGKILL);
    // Briefly, until they are gone: nothing of the job may go on once its
    // request has changed state.
    for (int i = 0; i < 40 && ::kill(-pid, 0) == 0; ++i) ::usleep(50 * 1000);
    // A killed zelprint could not remove the job's exit file, nor a
    // directory printer's unfinished file.
    unlink_if_present(home_path("tmp/exit." + job.printer));
    drop_unfinished_output(job.printer, job.rid);
    if (WIFSIGNALED(status))
        error_msg(SysMsg::zelprint_killed_without_end_status, job.rid, WTERMSIG(status), 'n', job.printer, " ");
    else
        error_msg(SysMsg::zelprint_exited_without_end_status, job.rid, WIFEXITED(status) ? WEXITSTATUS(status) : status,
                  'n', job.printer, " ");
    if (has_end_mark(home_dir(), job.rid)) {
        // It had printed the job and marked its end before it died.
        error_msg(SysMsg::request_printed_end_mark_found, job.rid, 0, 'n', " ", " ");
        (void)term_req(job.rid, 0, true);
    } else {
        (void)term_req(job.rid, 2, false);
    }
    {
        // A request that left the table, or was not marked printing, frees
        // its printer all the same.
        if (Printer* p = get_dest_ptr(job.printer); p != nullptr && p->busy() && p->value(PrtKey::Filename) == job.rid) {
            prtfn(p, "none", false);
            mark_act_flg(p, 0);
            release_shared_device(*p);
        }
    }
    // A device that did not answer left '1' in the lock byte; nobody holds
    // the lock now, so the byte no longer tells anything.
    int fd = open_prt_lock(job.printer);
    if (fd >= 0) {
        if (lock_blocker(fd) == 0) (void)zero_prt(fd);
        ::close(fd);
    }
    g.ap_mod_sw = 1;
}

void repair_job_states() {
    if (table.base == nullptr) return;
    auto runs = [](auto pred) { return std::any_of(running.begin(), running.end(), pred); };
    std::vector<std::pair<std::string, std::string>> printing;  // request, printer
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next) {
        SlotView view(i);
        std::string_view st = view.get("ST");
        if (st.starts_with('3') || st.starts_with('4')) printing.emplace_back(view.rid(), view.get("DT"));
    }
    for (const auto& entry : printing) {
        const std::string& rid = entry.first;
        const std::string& dt = entry.second;
        if (runs([&](const RunningJob& j) { return j.rid == rid; })) continue;
        sched_msg m {};
        m.code = 12;
        std::memcpy(m.rid, rid.data(), std::min(rid.size(), sizeof m.rid - 1));
        m.flag = 'n';
        (void)chg_req(m);
        int slot = find_req_mem(rid, kTagQuiet);
        if (slot < 0) continue;
        RequestRecord rec = expand(slot);
        std::string_view st = get_req(rec, "ST");
        if (!st.starts_with('3') && !st.starts_with('4')) {
            error_msg(SysMsg::request_printing_no_job_state_from_file, rid, 0, 'n', dt, " ");
            continue;
        }
        // Its end was never recorded. Its printer is freed with it only when
        // no other job runs there now.
        if (runs([&](const RunningJob& j) { return j.printer == dt; })) continue;
        error_msg(SysMsg::request_printing_no_job_needs_attention, rid, 0, 'n', dt, " ");
        (void)term_req(rid, 2, false);
    }
    for (auto& p : prt_tab) {
        if (!p->busy() || runs([&](const RunningJob& j) { return j.printer == p->name; })) continue;
        error_msg(SysMsg::printer_active_no_job_freed, p->name, 0, 'n', std::string(p->value(PrtKey::Filename)), " ");
        prtfn(p.get(), "none", false);
        mark_act_flg(p.get(), 0);
        release_shared_device(*p);
        g.ap_mod_sw = 1;
    }
}

int immediate_suspend_pass() {
    int count = 0;
    for (std::size_t i = 0; i < ap.size() && i < kApMax && count < 11; ++i) {
        Printer* p = ap[i].printer;
        if (!p->busy() || p->idle_since == 0) continue;
        p->idle_since = 0;
        sched_msg m {};
        m.code = 10;
        std::memcpy(m.name, p->name.data(), std::min(p->name.size(), sizeof m.name - 1));
        susp_req(m);
        ++count;
    }
    return count;
}

}  // namespace zel::sched
