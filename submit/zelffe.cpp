// Fan-out of a request into copies: what the submission command makes of the
// list ffeconfig/<name> (read through the library's one reader), whole copies
// of the request for the other destinations of the list (announced with
// command 11 "FFE"), and page ranges cut by zelrange.
#include "zellp.h"

#include "zelfd.h"
#include "zelffecfg.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelmerge.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lp {

FanOut fan;

namespace {

inline constexpr std::size_t kFanLinesMax = 99;
inline constexpr long kLastPage = 9999999;

bool exists(const std::string& rel) {
    struct stat st;
    return ::stat(home_path(rel).c_str(), &st) == 0;
}

int drop(SysMsg number, std::string_view t1, std::string_view t2 = {}) {
    log_print(number, t1, 0, t2);
    fan = FanOut{};
    return 0;
}

}  // namespace

int check_form_ffe(std::string_view name) {
    fan = FanOut{};
    if (!valid_name(name, kDestMax)) return 0;
    std::string path = home_path("ffeconfig/" + std::string(name));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return 0;
    std::string text;
    if (read_fd(fd.get(), text, kFfeFileMax + 1) != 0) return 0;
    // The list is read as the fan-out editor reads it; a first line without
    // a blank holds no page length and flag.
    FfeScan list;
    if (scan_ffe_list(text, list) != 0 || list.first_line.find(' ') == std::string_view::npos)
        return drop(SysMsg::fan_out_list_line_without, name);
    long lpp = std::strtol(list.page_length.c_str(), nullptr, 10);
    fan.lines_per_page = lpp > 0 && lpp < 1000 ? std::to_string(lpp) : "66";
    fan.purge = list.purge;

    for (const FfeLine& line : list.lines) {
        if (fan.lines.size() >= kFanLinesMax || line.text.empty()) break;
        if (!line.has_blank) return drop(SysMsg::fan_out_list_line_without, name);
        // A line of blanks names no destination: the empty one is refused
        // like any name that is no printer or class.
        const auto& w = line.words;
        FanLine fl;
        fl.dest = w[0];
        if (!valid_name(fl.dest, kDestMax) ||
            (!exists("printers/" + fl.dest + "/configuration") && !exists("classes/" + fl.dest)))
            return drop(SysMsg::destination_fan_out_list_no, fl.dest, name);
        std::string def_form = get_fm_def(fl.dest, g.home);
        if (!valid_name(def_form, kDestMax)) def_form = "stock";
        fl.ffe = line.count > 1 ? std::string(w[1]) : "none";
        if (line.count <= 2) {
            fl.form = def_form;
            fl.pages = "all";
            fan.mode = "all";
            fan.lines.push_back(fl);
            continue;
        }
        if (fl.ffe != "none" && (!valid_name(fl.ffe, kDestMax) || !exists("ffe/" + fl.ffe))) {
            log_print(SysMsg::flexible_form_does_not_exist, fl.ffe);
            fl.ffe = "none";
        }
        if (line.count == 3) {
            fl.form = def_form;
            fl.pages = "all";
            fan.mode = "all";
            fan.lines.push_back(fl);
            continue;
        }
        if (w[2] == "<default>") {
            fl.form = def_form;
        } else if (!valid_name(w[2], kDestMax)) {
            return drop(SysMsg::fan_out_list_line_without, name);
        } else if (exists("ffeconfig/" + std::string(w[2]))) {
            log_print(SysMsg::form_fan_out_list_itself, w[2], 0, name);
            fl.form = "stock";
        } else {
            fl.form = w[2];
        }
        if (line.count == 4) {
            fl.pages = "all";
            fan.mode = "all";
        } else {
            fl.pages = w[3].substr(0, 5);
            if (fl.pages == "all") fan.mode = "all";
            else if (fl.pages == "split") fan.mode = "split";
        }
        fan.lines.push_back(fl);
    }
    if (fan.lines.empty()) fan = FanOut{};
    return static_cast<int>(fan.lines.size());
}

void take_fan_numbers() {
    if (fan.lines.empty()) return;
    fan.rids.assign(1, g.request.rid());
    if (fan.mode != "all") return;
    std::string own = g.request.lines[0];
    for (std::size_t k = 1; k < fan.lines.size(); ++k) {
        get_id_no();
        fan.rids.push_back(g.request.rid());
    }
    g.request.lines[0] = own;
    set_event(EvRid, g.request.rid());
    prepare_fault_lines();
}

void check_fan_destinations() {
    for (std::size_t k = 1; k < fan.lines.size(); ++k) fan.lines[k].dest = switch_routine(fan.lines[k].dest);
}

namespace {

void make_copies() {
    std::string rid = g.request.rid();
    bool indices = false;
    for (std::size_t k = 1; k < fan.lines.size() && k < fan.rids.size(); ++k) {
        const std::string& copy = fan.rids[k];
        (void)copy_file(home_path("reports/" + rid), home_path("reports/" + copy), 0400);
        if (copy_file(home_path("indices/" + rid), home_path("indices/" + copy), kModePageIndex) == 0) indices = true;
    }
    // The copies' data (synced by the copy) and names are on the disk before
    // the queue files that point at them: no copy ever stands ready without
    // its report after a crash of the machine.
    (void)sync_dir_of(home_path("reports/" + rid));
    if (indices) (void)sync_dir_of(home_path("indices/" + rid));
    for (std::size_t k = 1; k < fan.lines.size() && k < fan.rids.size(); ++k) {
        const std::string& copy = fan.rids[k];
        RequestRecord rec = g.request;
        rec.lines[0] = "RI " + copy;
        update_req_keyword(rec, "FE", fan.lines[k].ffe);
        update_req_keyword(rec, "DT", fan.lines[k].dest);
        update_req_keyword(rec, "FL", copy);
        update_req_keyword(rec, "FM", fan.lines[k].form);
        // A new queue file appears whole, never empty or short.
        (void)create_shared(queue_path(copy), queue_file_text(rec), 0444);
    }
}

void run_zelrange(long first, long last, const FanLine& fl) {
    std::vector<std::string> argv{home_path("bin/zelrange"), g.request.rid(),
                                  "r=" + std::to_string(first) + "-" + std::to_string(last), "d=" + fl.dest,
                                  "f=" + fl.form, "F=" + fl.ffe};
    SpawnOptions opts;
    opts.stdout_fd = 1;
    opts.stderr_fd = 2;
    pid_t pid = spawn(argv, child_env(), opts);
    if (pid > 0) wait_child(pid);
}

void cut_ranges() {
    long total = std::strtol(req_value("PT").c_str(), nullptr, 10);
    std::size_t count = fan.lines.size();
    long share = static_cast<long>(total / static_cast<long>(count));
    if (share < 1) share = 1;
    long start = 0, end = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // Every page up to the total is in some range: a range starting on
        // the last page is still cut.
        if (start > total) break;
        long pages = fan.mode == "split" ? share : std::strtol(fan.lines[k].pages.c_str(), nullptr, 10);
        if (pages < 0) pages = 0;
        end = k + 1 == count ? kLastPage : end + pages;
        // A line of no pages gets no range (zelrange refuses an empty one).
        if (end >= std::max(start, 1L)) run_zelrange(start, end, fan.lines[k]);
        start = end + 1;
    }
    if (fan.purge == 'Y') {
        set_key("ST", "5");
        set_key("OP", "purge");
        set_key("HD", "resume");
        update_req();
    }
}

}  // namespace

void create_ffe_copies() {
    if (fan.lines.empty() || g.modify_switch) return;
    if (fan.mode == "all") make_copies();
    else cut_ranges();
}

void send_ffes_to_sched() {
    if (fan.mode != "all") return;
    for (std::size_t k = 1; k < fan.rids.size(); ++k)
        if (send_sched(11, fan.rids[k], "FFE", 'n') != 0) log_print(SysMsg::cannot_tell_scheduler_about_request, fan.rids[k], errno);
}

}  // namespace zel::lp
