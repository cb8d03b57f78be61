// zelview's requests: loading a request's report (spooled or archived) into
// a half, with its purge taken away while it is shown and given back after,
// and picking another request among those the user may view.
#include "zelview.h"

#include "zelarchive.h"
#include "zelfd.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelview {

namespace {

// Runs zellp -i on a request to take its purge away or give it back.
void zellp_purge(const std::string& rid, bool purge) {
    std::vector<std::string> argv{V.home + "/bin/zellp", "-i" + rid, purge ? "-opurge" : "-onopurge", "-s"};
    pid_t pid = zel::spawn(argv, child_env());
    if (pid > 0) zel::wait_child(pid);
}

// The file to read for an archived report: the report itself, or for a
// compressed one its copy in the archive's temporary directory, unpacked
// once (written aside and renamed when whole); empty when it cannot be had.
std::string unpacked_copy(const std::string& rpath, const std::string& name) {
    return zel::unpacked_report(rpath, V.arch_tmp, name);
}

}  // namespace

void give_back_purge(Half& h) {
    if (!h.purge_taken || !h.arch_file.empty()) return;
    zellp_purge(h.rid, true);
    h.purge_taken = false;
}

// Loads a report into a half; false after its error was shown.
bool load_report(Half& h, const std::string& rid, const std::string& arch_dir, const std::string& arch_file,
                 int lines) {
    trace("set_up_new_report");
    std::string qpath, ipath, rpath;
    if (arch_file.empty()) {
        qpath = V.home + "/queues/" + rid;
        ipath = V.home + "/indices/" + rid;
        rpath = V.home + "/reports/" + rid;
    } else {
        qpath = arch_dir + "/queues/" + arch_file;
        ipath = arch_dir + "/indices/" + arch_file;
        rpath = arch_dir + "/reports/" + arch_file;
    }
    zel::Fd q(::open(qpath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!q) {
        disp_err(fill(err(ViewErr::cannot_open), {qpath, std::to_string(errno)}));
        return false;
    }
    long got = 0;
    QueueEntry e = read_queue_entry(q.get(), got);
    if (got < 0) {
        disp_err(fill(err(ViewErr::cannot_read), {qpath, std::to_string(errno)}));
        return false;
    }
    bool purge = arch_file.empty() && purge_asked(e.options);
    // A request spooled without a page index (or with an empty one) is
    // viewed all the same: its pages are counted as the report is read.
    struct stat st{};
    bool indexed = true;
    if (::stat(ipath.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            disp_err(fill(err(ViewErr::no_page_index), {ipath, std::to_string(errno)}));
            return false;
        }
        indexed = false;
    } else if (st.st_size == 0) {
        indexed = false;
    }
    if (!arch_file.empty()) {
        std::string copy = unpacked_copy(rpath, arch_file);
        if (copy.empty()) {
            disp_err(fill(err(ViewErr::cannot_read), {rpath, std::to_string(errno)}));
            return false;
        }
        rpath = copy;
    }
    if (purge) zellp_purge(rid, false);
    Report r;
    std::string failed = indexed ? r.open(rpath, ipath, lines, kMaxColumns)
                                 : r.open_counted(rpath, e.type, lines, lines, kMaxColumns);
    if (!failed.empty()) {
        int e2 = errno;
        if (purge) zellp_purge(rid, true);
        disp_err(fill(failed == ipath ? err(ViewErr::no_page_index) : err(ViewErr::cannot_open),
                      {failed, std::to_string(e2)}));
        return false;
    }
    h.rep = std::move(r);
    h.rid = arch_file.empty() ? rid : (e.fl.empty() ? rid : e.fl);
    h.title = e.title;
    h.dest = e.dest;
    h.postscript = postscript_type(e.type);
    h.purge_taken = purge;
    h.arch_dir = arch_dir;
    h.arch_file = arch_file;
    h.report_path = rpath;
    h.row = h.prow = h.pcolumn = 0;
    h.header_on = h.vcol_on = false;
    h.header_row = h.vcol = 0;
    h.ruler = false;
    h.loaded = true;
    if (!V.split && h.rep.table().longest <= 132) h.rep.set_cols(132);
    if (!e.dest.empty()) V.printer = e.dest.substr(0, 14);
    return true;
}

namespace {

// Another request through the picker; false (nothing changed) when none was chosen.
bool pick_request(std::string& rid, int& lines) {
    trace("read_dir");
    std::string qdir = V.home + "/queues";
    DIR* d = ::opendir(qdir.c_str());
    if (!d) {
        disp_err(fill(err(ViewErr::cannot_open), {qdir, std::to_string(errno)}));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, "RID", 3) == 0 && names.size() < 9999) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<std::string> rows, ids;
    std::vector<int> lps;
    for (const auto& n : names) {
        zel::Fd fd(::open((qdir + "/" + n).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        long got = 0;
        QueueEntry q = read_queue_entry(fd.get(), got);
        if (got <= 0) continue;
        if (!zel::authority(zel::S_VIEW, q.dest, q.user, q.host)) continue;
        rows.push_back(picker_row(n, q));
        ids.push_back(n.substr(0, 7));
        lps.push_back(lines_per_page(q.lines));
    }
    if (rows.empty()) {
        disp_err(err(ViewErr::no_viewable_request));
        return false;
    }
    std::string hint = std::string(25, ' ') + text(ViewText::esc_cancel).substr(0, 19) + std::string(25, ' ');
    WINDOW* w = dialog_window(22, 70, 1, 4, text(ViewText::picker_title), 19, hint);
    box_tees(w, 3);
    mvwaddnstr(w, 2, 5, text(ViewText::picker_headings).c_str(), 66);
    std::string list;
    for (auto& r : rows) {
        r.resize(62, '\0');
        list += r;
    }
    std::uint16_t sel = 0;
    // The scroll signs take the place of the right border, clear of the rows.
    int res = zel::table_window(w, 4, 15, 5, list.data(), static_cast<int>(rows.size()), 62, getmaxx(w), &sel,
                                zel::kPickSingle, 0, zel::kScrollSigns);
    delwin(w);
    touchwin(stdscr);
    if (res == zel::kPickEsc || sel >= rows.size()) return false;
    rid = ids[sel];
    lines = lps[sel];
    return true;
}

}  // namespace

void another_request() {
    Half& h = V.active();
    std::string rid;
    int lines = kDefaultLines;
    if (pick_request(rid, lines)) {
        Half saved = h;
        bool shown_other = V.split && V.other().rid == h.rid && V.other().arch_file == h.arch_file;
        Half fresh;
        fresh.cmd = h.cmd, fresh.view = h.view, fresh.rulerw = h.rulerw;
        if (load_report(fresh, rid, "", "", lines)) {
            if (!shown_other) give_back_purge(h);
            if (h.rulerw) delwin(h.rulerw);
            fresh.rulerw = nullptr;
            h = std::move(fresh);
            build_windows(h, V.split == 2);
        } else {
            h = saved;
        }
    }
    clear();
    wnoutrefresh(stdscr);
    repaint_all();
}

}  // namespace zelview
