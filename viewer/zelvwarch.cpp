// Archive search and selection of zelview: the search form over the archive
// lister, the list of matches (view, delete, reprint), the delete, keep and
// unkeep of the archived report shown, and the history file that reopens
// the last archived report. Every archive folder the history file or the
// list names is taken only as a date folder of the archive reached through
// folders no user can write (zelvwarcdir.h); its files are renamed and
// removed relative to those folders' descriptors; a reprint is judged as
// the status server judges one (S_RANGE on the copy's record); the history
// file is read and written as the real user, mode 0600.
#include "zelview.h"

#include "zelarchive.h"
#include "zelfd.h"
#include "zelsecurity.h"
#include "zelspawn.h"
#include "zelvwarcdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelview {

ArchiveChoice g_choice;

namespace {

// The form's fields, kept for the next form: 0 disc, 1-3 from date, 4-6 to
// date, 7 title, 8 user, 9 destination, 10 text, 11 case.
struct FormField {
    int col, width;
    bool rjust;
};
const FormField kFields[12] = {{18, 25, false}, {23, 4, true}, {37, 2, true}, {47, 2, true}, {23, 4, true},
                               {37, 2, true},   {47, 2, true}, {18, 14, false}, {18, 8, false}, {18, 14, false},
                               {18, 30, false}, {22, 1, false}};
std::string g_form[12];
bool g_form_ready = false;
std::vector<zel::ArchiveRow> g_rows;
bool g_searched = false;

std::string trim(std::string s) {
    std::size_t e = s.find_last_not_of(' ');
    s.erase(e == std::string::npos ? 0 : e + 1);
    std::size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b);
}

long num(const std::string& f) {
    std::string t = trim(f);
    if (t.empty()) return -1;
    long n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return -2;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Only the date fields (1-6) hold numbers; the disc, title, user,
// destination, text and case fields take any text.
bool field_ok(int i, const std::string& v) {
    if (i < 1 || i > 6) return true;
    long n = num(v);
    if (n == -1) return true;
    if (n == -2) return false;
    if (i == 1 || i == 4) return n >= 1900;
    if (i == 2 || i == 5) return n >= 1 && n <= 12;
    if (i == 3 || i == 6) return n >= 1 && n <= 31;
    return true;
}

std::string row_text(const zel::ArchiveRow& r) {
    std::string s(68, ' ');
    auto put = [&](std::size_t at, const std::string& v, std::size_t w) {
        for (std::size_t i = 0; i < v.size() && i < w && at + i < 67; ++i) s[at + i] = v[i];
    };
    put(0, r.fl, 7);
    put(8, r.kept ? "Y" : "N", 1);
    put(10, r.year + "/" + r.month + "/" + r.day, 10);
    put(21, r.title, 14);
    put(36, r.user, 8);
    put(45, r.dest, 14);
    put(60, r.pages, 7);
    s[67] = '\0';
    return s;
}

// The archive folder `dir` of the copy `name`, open through trusted
// folders; nullopt after showing why it is not taken (a folder that is no
// date folder of the archive, a link on the way, a folder a user can write).
std::optional<ArchiveFolder> folder_of(const std::string& dir, const std::string& name) {
    auto f = open_archive_folder(zel::archive_settings(), dir);
    if (!f) disp_err(fill(err(ViewErr::cannot_open), {dir + "/queues/" + name, std::to_string(errno)}));
    return f;
}

// Whether the chosen copy's queue entry can be read (its error shown when
// it cannot; the loading reads it again and judges the right on it). The
// folder's path without links in `real`.
bool entry_readable(const std::string& dir, const std::string& name, std::string& real) {
    auto f = folder_of(dir, name);
    if (!f) return false;
    zel::Fd fd = open_copy_file(*f, kQueues, name);
    if (!fd) return false;
    long n = 0;
    (void)read_queue_entry(fd.get(), n);
    if (n < 0) {
        disp_err(fill(err(ViewErr::cannot_read), {f->path + "/queues/" + name, std::to_string(errno)}));
        return false;
    }
    real = f->path;
    return true;
}

// Removes the copy's three files; false (the error shown) when its folder
// is not taken or a file could not go.
bool delete_copy(const std::string& dir, const std::string& name) {
    auto f = folder_of(dir, name);
    if (!f) return false;
    if (remove_copy(*f, name) != 0) {
        disp_err(fill(err(ViewErr::cannot_open), {f->path + "/queues/" + name, std::to_string(errno)}));
        return false;
    }
    return true;
}

// The whole archived copy printed again: the right to reprint (S_RANGE) is
// judged on the copy's record for its owner, as the status server judges
// it, before anything is asked or queued.
void reprint_whole(const std::string& dir, const std::string& name) {
    auto f = folder_of(dir, name);
    if (!f) return;
    auto rec = read_copy_record(*f, name);
    if (!rec) {
        disp_err(fill(err(ViewErr::cannot_read), {f->path + "/queues/" + name, std::to_string(errno)}));
        return;
    }
    if (!reprint_allowed(rec->dt, rec->us, rec->ho.substr(0, rec->ho.find('!')))) return;
    int chosen = pick_printer();
    if (chosen >= 0) V.printer = V.printers[static_cast<std::size_t>(chosen)];
    zel::Env env = child_env();
    zel::env_set(env, "ZELVIEWPURGE", "");
    pid_t pid =
        zel::spawn({V.home + "/bin/zelrange", f->path + "/reports/" + name, "r=1-999999", "d=" + V.printer}, env);
    if (pid > 0) zel::wait_child(pid);
}

// The list of the last search: the table_window result.
int select_archive_report() {
    trace("select_archive_report");
    WINDOW* w = make_window(22, 72, 1, 4);
    box(w, 0, 0);
    wattron(w, g_bold);
    mvwaddnstr(w, 1, 1, text(ViewText::arch_list_title).c_str(), 68);
    wattroff(w, g_bold);
    mvwaddnstr(w, 2, 3, text(ViewText::arch_list_headings).c_str(), 68);
    box_tees(w, 3);
    box_tees(w, 19);
    wattron(w, g_reverse);
    mvwaddnstr(w, 20, 1, ("    " + text(ViewText::arch_list_hints) + "    ").c_str(), 70);
    wattroff(w, g_reverse);
    std::string list;
    for (const auto& r : g_rows) list += row_text(r);
    std::vector<std::uint16_t> sel(g_rows.size(), 0);
    // The scroll signs take the place of the right border, clear of the
    // Pages column.
    int r = zel::table_window(w, 4, 15, 3, list.data(), static_cast<int>(g_rows.size()), 68, getmaxx(w), sel.data(),
                              zel::kPickMulti, 0, zel::kScrollSigns);
    delwin(w);
    touchwin(stdscr);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < sel.size(); ++i)
        if (sel[i] & (zel::kTagged | zel::kWasCurrent)) chosen.push_back(i);
    if (r == zel::kPickEsc) return -1;
    if (r == 5) {
        if (!zel::authority(zel::S_ARCHIVE_DEL, "archive", V.user, V.host)) {
            disp_err(err(ViewErr::permission_denied));
            return -1;
        }
        std::vector<zel::ArchiveRow> keep;
        for (std::size_t i = 0; i < g_rows.size(); ++i) {
            bool asked = std::find(chosen.begin(), chosen.end(), i) != chosen.end();
            if (asked && ask_yes(fill(text(ViewText::ask_delete_row), {g_rows[i].fl})) &&
                delete_copy(g_rows[i].dir, g_rows[i].name))
                continue;
            keep.push_back(g_rows[i]);
        }
        g_rows = std::move(keep);
        return 5;
    }
    if (r == 7) {
        for (std::size_t i : chosen)
            if (ask_yes(fill(text(ViewText::ask_print_row), {g_rows[i].fl}))) reprint_whole(g_rows[i].dir, g_rows[i].name);
        return 7;
    }
    if (r == 0 && !chosen.empty()) {
        const auto& row = g_rows[chosen.front()];
        std::string real;
        if (!entry_readable(row.dir, row.name, real)) {
            g_choice = ArchiveChoice{};
            return 0;
        }
        g_choice = ArchiveChoice{real, row.name, row.fl.substr(0, 7)};
        return 0;
    }
    return r;
}

}  // namespace

int archive_search() {
    trace("archive_search");
    std::vector<std::string> discs;
    bool has_discs = zel::cd_list(discs) > 0;
    if (!g_form_ready) {
        for (int i = 0; i < 12; ++i) g_form[i] = std::string(static_cast<std::size_t>(kFields[i].width), ' ');
        g_form[11] = "Y";
        if (has_discs) g_form[0] = discs.front();
        g_form_ready = true;
    }
    const int off = has_discs ? 2 : 0;
    WINDOW* w = dialog_window(has_discs ? 21 : 19, 56, has_discs ? 1 : 2, has_discs ? 13 : 24,
                              text(ViewText::arch_title), 16 + off, text(ViewText::arch_hints));
    const int frow[12] = {3, 3 + off, 3 + off, 3 + off, 5 + off, 5 + off, 5 + off, 7 + off, 9 + off, 11 + off,
                          13 + off, 15 + off};
    if (has_discs) mvwaddnstr(w, 3, 5, text(ViewText::arch_disc).c_str(), 12);
    const ViewText labels[7] = {ViewText::arch_from, ViewText::arch_to,   ViewText::arch_title_label,
                                ViewText::arch_user, ViewText::arch_dest, ViewText::arch_text,
                                ViewText::arch_case};
    for (int i = 0; i < 7; ++i) mvwaddnstr(w, 3 + off + 2 * i, 5, text(labels[i]).c_str(), 47);
    for (int i = has_discs ? 0 : 1; i < 12; ++i)
        mvwaddnstr(w, frow[i], kFields[i].col, g_form[i].c_str(), kFields[i].width);
    const int first = has_discs ? 0 : 1;
    const int after_case = has_discs ? 0 : 1;
    int cur = first;
    int r;
    for (;;) {
        r = window_entry(w, frow[cur], kFields[cur].width, kFields[cur].col, kFields[cur].rjust, g_form[cur]);
        if (!field_ok(cur, g_form[cur])) {
            disp_err(err(ViewErr::out_of_range));
            touchwin(w);
            continue;
        }
        if (cur == 11) {
            char c = g_form[11][0];
            if (c != 'Y' && c != 'N') g_form[11] = c == 'n' ? "N" : "Y";
            mvwaddnstr(w, frow[11], kFields[11].col, g_form[11].c_str(), 1);
        }
        if (r == 0 || r == -1) break;
        if (r == '?') {
            static const int topics[12] = {2, 22, 22, 22, 23, 23, 23, 24, 25, 26, 27, 28};
            zel::get_help(topics[cur], "ZELvwhelp");
            touchwin(w);
            continue;
        }
        if (r == 4444 && cur == 0 && has_discs) {
            std::string list;
            for (auto d : discs) {
                d.resize(26, '\0');
                list += d;
            }
            WINDOW* pw = make_window(16, 30, 3, 40);
            box(pw, 0, 0);
            std::uint16_t sel = 0;
            if (zel::table_window(pw, 1, 14, 2, list.data(), static_cast<int>(discs.size()), 26, getmaxx(pw), &sel,
                                  zel::kPickSingle, 1, zel::kScrollSigns) == zel::kPickChosen &&
                sel < discs.size()) {
                g_form[0] = discs[sel];
                g_form[0].resize(25, ' ');
            }
            delwin(pw);
            touchwin(stdscr);
            touchwin(w);
            mvwaddnstr(w, frow[0], kFields[0].col, g_form[0].c_str(), 25);
            continue;
        }
        if (r == 4 || r == 9 || r == 100) {
            cur = cur == 0 ? 1 : cur == 11 ? after_case : cur + 1;
        } else if (r == 2) {
            if (cur >= 1 && cur <= 3) cur += 3;
            else if (cur >= 4 && cur <= 6) cur = 7;
            else if (cur == 0) cur = 1;
            else cur = cur == 11 ? after_case : cur + 1;
        } else if (r == 3 || r == 1) {
            if (r == 1 && cur >= 1 && cur <= 3) cur = has_discs ? 0 : 11;
            else if (r == 1 && cur >= 4 && cur <= 6) cur -= 3;
            else if (r == 1 && cur == 7) cur = 4;
            else if (cur == 1) cur = has_discs ? 0 : 11;
            else if (cur == 0) cur = 11;
            else cur -= 1;
        }
    }
    delwin(w);
    touchwin(stdscr);
    zel::ArchiveCriteria c;
    c.disc = has_discs ? trim(g_form[0]) : std::string();
    c.from = criteria_date(g_form[1], g_form[2], g_form[3], "01", "01");
    c.to = criteria_date(g_form[4], g_form[5], g_form[6], "12", "31");
    c.title = trim(g_form[7]);
    c.user = trim(g_form[8]);
    c.dest = trim(g_form[9]);
    std::string t = g_form[10];
    t.erase(t.find_last_not_of(' ') == std::string::npos ? 0 : t.find_last_not_of(' ') + 1);
    c.text = t;
    c.exact_case = g_form[11] == "Y";
    if (r == -1) return 0;
    g_rows.clear();
    g_searched = true;
    // SIGINT stops the search (the rows found so far are dropped) and the
    // screen it was started from comes back.
    g_search_stop = 0;
    g_searching = 1;
    zel::archive_list(c, g_rows, &g_search_stop);
    g_searching = 0;
    if (g_search_stop) {
        g_search_stop = 0;
        g_rows.clear();
        g_searched = false;
        disp_err(err(ViewErr::archive_search_stopped));
        return -3;
    }
    if (g_rows.empty()) {
        disp_err(err(ViewErr::no_archive_match));
        return -1;
    }
    return select_archive_report() == 0 ? 0 : -3;
}

bool check_history() {
    trace("check_history");
    if (V.user_home.empty()) return false;
    char rec[kHistorySize + 1] = {};
    ssize_t got = -1;
    {
        // The user's own file, read with the user's rights.
        AsRealUser as_user;
        if (!as_user.ok()) return false;
        zel::Fd fd(::open((V.user_home + "/.TVXARCHHIST").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) return false;
        got = ::read(fd.get(), rec, sizeof rec);
    }
    auto hist = got > 0 ? parse_history(std::string_view(rec, static_cast<std::size_t>(got))) : std::nullopt;
    if (!hist) return false;
    const std::string& name = hist->name;
    const std::string& rid = hist->rid;
    // The file is the user's to write: it names an archive, never any
    // folder. Only a date folder of the archive reached through folders no
    // user can write is taken, so nothing a user planted (a folder of its
    // own with a link for "reports") is ever opened.
    auto f = open_archive_folder(zel::archive_settings(), hist->dir);
    if (!f) return false;
    // A copy the user may not view is passed over quietly (the search form
    // comes instead); the load judges the right again.
    zel::Fd q = open_copy_file(*f, kQueues, name);
    long n = -1;
    QueueEntry e = q ? read_queue_entry(q.get(), n) : QueueEntry{};
    if (n <= 0) return false;
    if (!zel::authority(zel::S_VIEW, e.dest, e.user, owner_host(e))) return false;
    g_choice = ArchiveChoice{f->path, name, rid};
    return true;
}

void write_history(const Half& h) {
    if (V.user_home.empty() || h.arch_file.empty()) return;
    std::string rec = history_record(History{h.arch_dir, h.arch_file, h.rid});
    int fd = -1;
    {
        AsRealUser as_user;
        if (!as_user.ok()) return;
        fd = ::open((V.user_home + "/.TVXARCHHIST").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    }
    if (fd < 0) return;
    (void)!::write(fd, rec.data(), rec.size());
    ::close(fd);
}

// 'A' in the view: true when the active half now shows an archived report.
void archive_key() {
    if (!V.archive_usable) return;
    int r;
    if (!g_searched) {
        while ((r = archive_search()) == -1) {
        }
    } else {
        r = select_archive_report();
        if (r == -1) return;
        if (r != 0)
            while ((r = archive_search()) != 0) {
            }
    }
    if (r == -3 || g_choice.file.empty()) return;
    Half& h = V.active();
    Half fresh;
    fresh.cmd = h.cmd, fresh.view = h.view, fresh.rulerw = h.rulerw;
    fresh.ruler = false;
    if (load_report(fresh, g_choice.rid, g_choice.dir, g_choice.file) == Load::loaded) {
        bool shown_other = V.split && V.other().rid == h.rid && V.other().arch_file == h.arch_file;
        if (!shown_other) give_back_purge(h);
        fresh.rid = g_choice.rid;
        fresh.rulerw = h.rulerw;
        fresh.ruler = h.ruler;
        fresh.top_row = h.top_row, fresh.screen_rows = h.screen_rows;
        h = std::move(fresh);
        if (h.ruler) {
            h.ruler = false;
            if (h.rulerw) delwin(h.rulerw), h.rulerw = nullptr;
        }
    }
}

// D, K and U on the archived report shown; the next key to run, or -1.
int archive_shown_command(int key) {
    if (!V.archive_usable) return -1;
    Half& h = V.active();
    int slot = key == 'D' ? zel::S_ARCHIVE_DEL : zel::S_ARCHIVE_OPT;
    if (!zel::authority(slot, "archive", V.user, V.host)) {
        disp_err(err(ViewErr::permission_denied));
        return -1;
    }
    if (h.arch_file.empty()) {
        disp_err(err(key == 'D' ? ViewErr::no_archive_shown
                     : key == 'K' ? ViewErr::no_archive_to_keep
                                  : ViewErr::no_archive_to_unkeep));
        return -1;
    }
    if (key == 'D') {
        if (!ask_yes(text(ViewText::ask_delete_shown))) return -1;
        if (!delete_copy(h.arch_dir, h.arch_file)) return -1;
        std::erase_if(g_rows, [&](const zel::ArchiveRow& r) { return r.dir == h.arch_dir && r.name == h.arch_file; });
        g_choice = ArchiveChoice{};
        return V.split ? 'c' : 'a';
    }
    bool kept = h.arch_file.back() == 'k';
    if (!ask_yes(text(key == 'K' ? ViewText::ask_keep : ViewText::ask_unkeep))) return -1;
    if ((key == 'K') == kept) return -1;  // already as asked: nothing renamed
    std::string to = key == 'K' ? h.arch_file + "k" : h.arch_file.substr(0, h.arch_file.size() - 1);
    auto f = folder_of(h.arch_dir, h.arch_file);
    if (!f) return -1;
    if (rename_copy(*f, h.arch_file, to) != 0) {
        disp_err(fill(err(ViewErr::cannot_open), {f->path + "/queues/" + h.arch_file, std::to_string(errno)}));
        return -1;
    }
    auto renamed = [&](std::string& path) {
        const std::string tail = "/" + h.arch_file;
        if (path.ends_with(tail)) path.replace(path.size() - h.arch_file.size(), h.arch_file.size(), to);
    };
    // The report stays open; the names that tell the copy take the new name.
    if (h.report_path.ends_with("/reports/" + h.arch_file)) {
        renamed(h.report_path);
        h.rep.set_path(h.report_path);
    }
    renamed(h.queue_path);
    h.arch_file = to;
    g_choice.file = to;
    return -1;
}

}  // namespace zelview
