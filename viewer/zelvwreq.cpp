// zelview's requests: loading a request's report (spooled or archived) into
// a half, with its purge taken away while it is shown and given back after,
// and picking another request among those the user may view.
#include "zelview.h"

#include "zelarchive.h"
#include "zelfd.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelview {

namespace {

// Runs zellp -i on a request to take its purge away or give it back; true
// only when zellp ran and ended with 0 (the change was made).
bool zellp_purge(const std::string& rid, bool purge) {
    std::vector<std::string> argv{V.home + "/bin/zellp", "-i" + rid, purge ? "-opurge" : "-onopurge", "-s"};
    pid_t pid = zel::spawn(argv, child_env());
    if (pid <= 0) return false;
    int status = zel::wait_child(pid);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A queue entry opened and read whole (the system replaces queue files
// whole: no lock is needed, and none is held while the viewer shows it; its
// hold on a request is the purge it takes away), with the file's identity.
struct Entry {
    zel::Fd fd;
    struct stat st {};
    QueueEntry e;
    long got = -1;
};

bool read_entry(zel::Fd fd, Entry& out) {
    out.fd = std::move(fd);
    if (!out.fd || ::fstat(out.fd.get(), &out.st) != 0) return false;
    if (!S_ISREG(out.st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    out.e = read_queue_entry(out.fd.get(), out.got);
    return out.got >= 0;
}

bool read_entry(const std::string& path, Entry& out) {
    return read_entry(zel::Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)), out);
}

// The folders of an archived copy, open: its date directory inside the
// archive reached through folders no user can change, and its queues and
// indices folders beneath it.
struct ArchivedFolders {
    zel::ArchiveDir dir;
    zel::Fd queues, indices;
};

// Whether the file `name` of the folder `dir` is still the file `was`.
bool still_there(int dir, const std::string& name, const struct stat& was) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == was.st_dev &&
           now.st_ino == was.st_ino;
}

// Whether `path` still names the file read as `was` (a request whose number
// was taken again after it ended has a new queue file).
bool still_named(const std::string& path, const struct stat& was) {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino;
}

// Whether the queue file at `path` still holds the request `key` names.
bool still_request(const std::string& path, const std::string& key) {
    Entry now;
    return read_entry(path, now) && now.got > 0 && request_key(now.e) == key;
}

}  // namespace

std::string owner_host(const QueueEntry& q) { return q.host.substr(0, q.host.find('!')); }

std::string refusal(const std::string& rid, const QueueEntry& q) {
    zel::error_msg(SysMsg::permission_denied, "S_VIEW", 0, 'n', q.dest, V.host + ":" + V.user);
    switch (zel::contents(zel::S_VIEW, q.dest, V.user, V.host)) {
    case 1: return fill(err(ViewErr::view_not_yours), {rid, q.user});
    case 2: return fill(err(ViewErr::view_not_your_group), {rid, q.user});
    default: return fill(err(ViewErr::view_not_allowed), {q.dest});
    }
}

bool same_request(const Half& h) {
    if (!h.loaded) return false;
    if (!h.arch_file.empty()) return still_named(h.queue_path, h.queue_id);
    return still_request(V.home + "/queues/" + h.rid, h.queue_key);
}

void give_back_purge(Half& h) {
    if (!h.purge_taken || !h.arch_file.empty()) return;
    // Only to the request taken: once it has ended, its number may name
    // another request, whose options are not the viewer's to change.
    if (same_request(h)) zellp_purge(h.rid, true);
    h.purge_taken = false;
}

Load load_report(Half& h, const std::string& rid, const std::string& arch_dir, const std::string& arch_file) {
    trace("set_up_new_report");
    const bool archived = !arch_file.empty();
    std::string qpath, ipath, rpath;
    ArchivedFolders arch;
    if (!archived) {
        if (!zel::valid_rid(rid)) {
            disp_err(err(ViewErr::permission_denied));
            return Load::refused;
        }
        qpath = V.home + "/queues/" + rid;
        ipath = V.home + "/indices/" + rid;
        rpath = V.home + "/reports/" + rid;
    } else {
        // Only an archived copy inside the configured archive, opened as a
        // descriptor through folders no user can change; its queue file,
        // index and report are opened beneath it.
        auto s = zel::archive_settings();
        auto dir = zel::valid_name(arch_file, 14) ? zel::open_archive_dir(s, arch_dir) : std::nullopt;
        if (dir) {
            arch.dir = std::move(*dir);
            arch.queues = zel::open_archive_sub(arch.dir, "queues");
            arch.indices = zel::open_archive_sub(arch.dir, "indices");
        }
        if (!dir || !arch.queues || !arch.indices || !zel::open_archive_sub(arch.dir, "reports")) {
            disp_err(fill(err(ViewErr::cannot_open), {arch_dir + "/queues/" + arch_file, std::to_string(ENOENT)}));
            return Load::failed;
        }
        qpath = arch.dir.path + "/queues/" + arch_file;
        ipath = arch.dir.path + "/indices/" + arch_file;
        rpath = arch.dir.path + "/reports/" + arch_file;
    }
    // The right is judged on the queue entry read now, and the report shown
    // is the one of that entry: the entry still names the same file once
    // the report and its index are open (a spooled request's queue file is
    // the last of its files to go, and its number is not taken again while
    // the file is there). A request replaced meanwhile is judged again.
    for (int attempt = 0;; ++attempt) {
        Entry q;
        const bool read = archived ? read_entry(zel::open_archived_file(arch.dir, "queues", arch_file), q)
                                   : read_entry(qpath, q);
        if (!read) {
            disp_err(fill(err(q.fd ? ViewErr::cannot_read : ViewErr::cannot_open), {qpath, std::to_string(errno)}));
            return Load::failed;
        }
        const std::string shown_id = archived && !q.e.fl.empty() ? q.e.fl : rid;
        if (q.got == 0 || !q.e.has_user || !zel::authority(zel::S_VIEW, q.e.dest, q.e.user, owner_host(q.e))) {
            disp_err(q.got == 0 || !q.e.has_user ? err(ViewErr::permission_denied) : refusal(shown_id, q.e));
            return Load::refused;
        }
        const QueueEntry& e = q.e;
        const int lines = lines_per_page(e.lines);
        // A request spooled without a page index (or with an empty one) is
        // viewed all the same: its pages are counted as the report is read.
        struct stat st{};
        bool indexed = true;
        const int at_index = archived ? ::fstatat(arch.indices.get(), arch_file.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                                      : ::stat(ipath.c_str(), &st);
        if (at_index != 0) {
            if (errno != ENOENT) {
                disp_err(fill(err(ViewErr::no_page_index), {ipath, std::to_string(errno)}));
                return Load::failed;
            }
            indexed = false;
        } else if (st.st_size == 0) {
            indexed = false;
        }
        // An archived report packed by compress is read through its private
        // unpacked copy.
        zel::Fd report;
        std::string shown_path = rpath;
        if (archived) {
            auto a = zel::open_archived_report(arch.dir, arch_file, V.arch_tmp);
            if (a) report = std::move(a->fd), shown_path = a->path;
        } else {
            report = zel::Fd(::open(rpath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
        if (!report) {
            disp_err(fill(err(archived ? ViewErr::cannot_read : ViewErr::cannot_open), {rpath, std::to_string(errno)}));
            return Load::failed;
        }
        // The report's index is opened by its path by the report reader: for
        // an archived copy every folder on that path was found to be one no
        // user can change, so the path still names the file checked.
        Report r;
        std::string failed = indexed ? r.open(std::move(report), shown_path, ipath, lines, kMaxColumns)
                                     : r.open_counted(std::move(report), shown_path, e.type, lines, lines, kMaxColumns);
        if (!failed.empty()) {
            int e2 = errno;
            disp_err(fill(failed == ipath ? err(ViewErr::no_page_index) : err(ViewErr::cannot_open),
                          {failed, std::to_string(e2)}));
            return Load::failed;
        }
        if (archived ? !still_there(arch.queues.get(), arch_file, q.st) : !still_request(qpath, request_key(e))) {
            if (attempt < 2) continue;
            disp_err(fill(err(ViewErr::cannot_open), {qpath, std::to_string(ENOENT)}));
            return Load::failed;
        }
        // Shown while the viewer has it: its purge is taken away. When zellp
        // refuses, the request may still be purged while shown: the user is
        // told so, and no purge is given back later that was never taken.
        bool purge = !archived && purge_asked(e.options);
        if (purge && !zellp_purge(rid, false)) {
            purge = false;
            V.note = fill(err(ViewErr::purge_not_taken), {rid});
        }
        h.rep = std::move(r);
        h.rid = shown_id;
        h.title = e.title;
        h.dest = e.dest;
        h.postscript = postscript_type(e.type);
        h.purge_taken = purge;
        h.arch_dir = arch_dir;
        h.arch_file = arch_file;
        h.report_path = shown_path;
        h.queue_path = qpath;
        h.queue_id = q.st;
        h.queue_key = request_key(e);
        h.row = h.prow = h.pcolumn = 0;
        h.header_on = h.vcol_on = false;
        h.header_row = h.vcol = 0;
        h.ruler = false;
        h.loaded = true;
        if (!V.split && h.rep.table().longest <= 132) h.rep.set_cols(132);
        if (!e.dest.empty()) V.printer = e.dest.substr(0, 14);
        return Load::loaded;
    }
}

namespace {

// Another request through the picker; false (nothing changed) when none
// was chosen. The list is only what the user may view as it was read: the
// request chosen is judged again when it is loaded.
bool pick_request(std::string& rid) {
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
    for (const auto& n : names) {
        Entry q;
        if (!read_entry(qdir + "/" + n, q) || q.got <= 0) continue;
        if (!zel::authority(zel::S_VIEW, q.e.dest, q.e.user, owner_host(q.e))) continue;
        rows.push_back(picker_row(n, q.e));
        ids.push_back(n.substr(0, 7));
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
    return true;
}

}  // namespace

void another_request() {
    Half& h = V.active();
    std::string rid;
    if (pick_request(rid)) {
        Half saved = h;
        bool shown_other = V.split && V.other().rid == h.rid && V.other().arch_file == h.arch_file;
        Half fresh;
        fresh.cmd = h.cmd, fresh.view = h.view, fresh.rulerw = h.rulerw;
        if (load_report(fresh, rid, "", "") == Load::loaded) {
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
