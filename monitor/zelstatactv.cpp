// The actions on one request, shared by the request list and the detail
// screen: the request's rights, the one-value dialogs, the form, range and
// option dialogs, the form mount, the message log and the viewer, and the
// keys that start them (request_key). What each action runs is zelstatact's.
#include "gettxt.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelprtconf.h"
#include "zelsecurity.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zelstat::ui {


// The request the keys act on: its id, destination, owner and host.
Current current_of(Row& r) {
    Current c;
    c.row = &r;
    c.target.rid = r.rid;
    c.target.dest = r.dest;
    c.target.owner = r.owner;
    std::string::size_type bang = r.host.find('!');
    c.target.host = bang == std::string::npos ? app.local_host : r.host.substr(0, bang);
    return c;
}

bool may(int slot, const Target& t) {
    return zel::authority(slot, t.dest, t.owner, t.host) == 1;
}

// Runs an action on the current request with its right; a refusal shows
// you_not_allowed_do and runs nothing.
void act(Act a, Current& c, const std::string& value, const std::string& value2) {
    trace("act");
    if (app.leave_view) return;  // the remote request's host is gone: nothing runs here
    c.target.value = value;
    c.target.value2 = value2;
    if (app.remote) {
        // The remote server tests the right; a lost host shows its message
        // and the screen goes back to this host at its next re-read.
        zel::BkResult r = app.remote->act(a, c.target);
        if (!r.ok()) report_remote(r);
        return;
    }
    if (!perform(a, c.target, zel::home_dir(), may, run_command)) display_error(stext(StatusText::you_not_allowed_do, 79));
}

static bool allowed(Act a, const Current& c) {
    if (app.remote) return true;  // the remote server decides
    int slot = right_of(a);
    if (slot < 0 || may(slot, c.target)) return true;
    display_error(stext(StatusText::you_not_allowed_do, 79));
    return false;
}

// The action after its confirmation window (when confirmations are on).
static void confirmed(Act a, Current& c) {
    if (!allowed(a, c)) return;
    c.target.cancel_k = false;
    if (app.confirm && !confirm_word(a).empty()) {
        int r = confirm_window(confirm_word(a), c.target.rid);
        if (r < 0) return;
        c.target.cancel_k = r == 1;
    }
    act(a, c);
}

// The request may be changed; else request_being_printed_change_refused,
// logged and shown.
static bool active_check(const Current& c) {
    if (may_change(*c.row)) return true;
    zel::error_msg(SysMsg::request_being_printed_change_refused, c.target.rid, 0, 'n', "", "");
    display_error(zel::fill_text(zel::catalog_text(SysMsg::request_being_printed_change_refused), c.target.rid, 0).substr(0, 79));
    return false;
}

// One-value dialogs: 0 done or nothing to do, -1 invalid (asked again by
// the caller), -2 no window.
static int copies_dialog(Current& c) {
    std::string v = zero_suppress(c.row->copies_requested.empty() ? "1" : c.row->copies_requested);
    if (!one_field(5, 36, 8, 21, fill_strings(stext(StatusText::copies_of_request, 25), {c.target.rid}), 29, 3, v))
        return -2;
    Verdict d = check_copies(v);
    if (d.message) {
        display_error(stext(*d.message, 79));
        return -1;
    }
    if (d.run) act(Act::copies, c, d.value);
    return 0;
}

static int restart_dialog(Current& c) {
    long printed = std::strtol(c.row->pages_printed.c_str(), nullptr, 10);
    long total = std::strtol(c.row->pages_spooled.c_str(), nullptr, 10);
    std::string v = std::to_string(first_unprinted_page(printed, total));
    if (!one_field(5, 53, 8, 11, fill_strings(stext(StatusText::restart_page, 47), {c.target.rid}), 43, 7, v)) return -2;
    if (v.empty()) return 0;
    Verdict d = check_restart(v, total);
    if (d.message) {
        display_error(stext(*d.message, 79));
        return -1;
    }
    act(Act::restart, c, d.value);
    return 0;
}

static int priority_dialog(Current& c) {
    std::string v = c.row->priority;
    if (!one_field(5, 38, 8, 19, fill_strings(stext(StatusText::priority_of_request, 47), {c.target.rid}), 31, 2, v))
        return -1;
    Verdict d = check_priority(v);
    if (d.message) display_error(stext(*d.message, 79));
    else if (d.run) act(Act::priority, c, d.value);
    return 0;
}

static int title_dialog(Current& c) {
    std::string prompt = fill_strings(stext(StatusText::title_of_request, 42), {c.target.rid});
    std::string v;
    if (!one_field(5, 52, 8, 15, prompt, 3 + static_cast<int>(prompt.size()), 20, v)) return -1;
    Verdict d = check_title(v);
    if (d.run) act(Act::title, c, d.value);
    return 0;
}

// The print time dialog: Tab and back-tab choose a number, '+', '=' and '-'
// change it, Enter sets the time when it was changed, '3' or F3 removes
// the timed start, Esc leaves.
static int print_time_dialog(Current& c) {
    trace("print_time_dialog");
    WINDOW* w = popup(5, 49, 8, 14);
    if (w == nullptr) return -1;
    PrintTime t = PrintTime::from(c.row->timed_start, std::time(nullptr));
    put(w, 1, 3, stext(StatusText::print_time_tab, 27), app.bold);
    separator(w, 2);
    footer(w, 3, StatusText::enter_set_no_print_time);
    static const int cols[] = {32, 35, 38, 41, 44};
    int done = 0;  // 1 set, 2 off
    for (;;) {
        put(w, 1, 31, t.text());
        wmove(w, 1, cols[t.field]);
        wrefresh(w);
        int k = wait_key(w);
        if (k == 27) break;
        if (k == '\t') t.next();
        else if (k == KEY_BTAB) t.prev();
        else if (k == '+' || k == '=') t.raise();
        else if (k == '-') t.lower();
        else if (k == '3' || k == zel::kKeyF3) {
            done = 2;
            break;
        } else if (enter_key(k)) {
            done = t.changed ? 1 : 0;
            break;
        }
    }
    close_popup(w);
    if (done == 1) act(Act::print_time, c, t.when());
    else if (done == 2) act(Act::print_time_off, c);
    return 0;
}

// The regular files of a directory of the home tree whose names do not end
// in ".ext", sorted, at most 500.
static std::vector<std::string> ffe_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(zel::home_path("ffe"), ec)) {
        std::string n = e.path().filename().string();
        if (n.empty() || n[0] == '.' || n.size() > 14 || !e.is_regular_file(ec)) continue;
        if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".ext") == 0) continue;
        if (out.size() < 500) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A chooser with a first entry of its own before the sorted names: the
// chosen name, or empty when left.
static std::string choose(const std::string& first, std::vector<std::string> names, StatusText title) {
    names.insert(names.begin(), first);
    return pick_name(names, title);
}

// The window for a form's name typed by hand (the chooser's first entry
// taken), for `subject`: getstring's answer, 0 also when there is no window.
static int type_form_name(const std::string& subject, std::string& typed) {
    WINDOW* w = popup(6, 53, 8, 15);
    if (w == nullptr) return 0;
    put(w, 1, 1, stext(StatusText::type_name_form, 51), app.bold);
    put(w, 2, 1, fill_strings(stext(StatusText::for_subject, 34), {subject}));
    separator(w, 3);
    footer(w, 4, StatusText::esc_cancel_enter_ok);
    int r = getstring(w, 2, 36, 14, typed);
    close_popup(w);
    return r;
}

// The form chooser of a request: 0 done, -1 left, -2 a typed name was empty
// (the caller offers the chooser again).
static int form_chooser(Current& c) {
    trace("get_forms");
    std::string f = choose("Form Name", names_of('F', " ", [] { return directory_names("forms", true); }), StatusText::command_change_form);
    if (f.empty()) return -1;
    if (f == "Form Name") {
        std::string typed;
        if (type_form_name(c.target.rid, typed) == 0) return -1;
        if (typed.empty()) return -2;
        f = typed;
    }
    act(Act::change_form, c, f);
    return 0;
}

namespace {

// The most of a log the viewer holds: its last bytes, from a whole line.
constexpr std::size_t kLogViewBytes = 8u << 20;

// The lines of a log's text; a line a host sent with control or 8-bit bytes
// shows them as '?', so nothing of it reaches the terminal as a sequence.
std::vector<std::string> log_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string line(text.substr(0, nl));
        for (char& ch : line)
            if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7f) ch = '?';
        lines.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The end of the local system log, at most kLogViewBytes of it; `cut` says
// that earlier lines were left out. False when it cannot be read.
bool read_log_end(const std::string& path, std::string& text, bool& cut) {
    text.clear();
    cut = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kLogViewBytes)) {
        cut = ::lseek(fd, st.st_size - static_cast<off_t>(kLogViewBytes), SEEK_SET) >= 0;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() >= kLogViewBytes) break;
    }
    ::close(fd);
    // A line begun before the part read is not shown half.
    if (cut) text.erase(0, std::min(text.size(), text.find('\n') + 1));
    return true;
}

// Pages a log on the whole screen, from its last page: the arrows move a
// line, PgDn/PgUp (1/2, Space/b) a page, Home/End (g/G) to its ends; Esc
// (or q) goes back to the screen it was opened from.
void page_log(std::vector<std::string> lines, bool cut) {
    if (cut) lines.insert(lines.begin(), stext(StatusText::log_earlier_lines_not_shown, 79));
    WINDOW* w = newwin(LINES, COLS, 0, 0);
    if (w == nullptr) return;
    keypad(w, TRUE);
    const int rows = std::max(1, LINES - 1);
    const int total = static_cast<int>(lines.size());
    const int last_top = std::max(0, total - rows);
    int top = last_top;
    for (;;) {
        werase(w);
        for (int r = 0; r < rows && top + r < total; ++r)
            mvwaddnstr(w, r, 0, lines[static_cast<std::size_t>(top + r)].c_str(), COLS);
        wattron(w, app.reverse);
        mvwaddnstr(w, rows, 0, stext(StatusText::log_keys_esc_back, static_cast<std::size_t>(COLS)).c_str(), COLS);
        wattroff(w, app.reverse);
        wrefresh(w);
        // wait_key ends the monitor on a fatal signal, as every screen does.
        int k = wait_key(w);
        if (k == 27 || k == 'q' || k == 'Q') break;
        switch (k) {
        case KEY_UP: case 'k': top -= 1; break;
        case KEY_DOWN: case 'j': case '\r': case '\n': top += 1; break;
        case KEY_PPAGE: case '2': case 'b': top -= rows; break;
        case KEY_NPAGE: case '1': case ' ': top += rows; break;
        case KEY_HOME: case 'g': top = 0; break;
        case KEY_END: case 'G': top = last_top; break;
        default: break;
        }
        top = std::clamp(top, 0, last_top);
    }
    delwin(w);
    redraw_screen();
}

}  // namespace

// The system log on the whole screen: this host's, or the remote host's as
// its status server sends it. Esc goes back to the screen it came from.
void message_log() {
    trace("display_msg_log");
    std::string text;
    bool cut = false;
    if (app.remote) {
        zel::BkResult r = app.remote->log(text);
        if (!r.ok()) {
            report_remote(r);
            return;
        }
    } else if (!read_log_end(zel::home_path("messages/messages"), text, cut)) {
        display_error(fill_strings(stext(StatusText::log_cannot_be_read, 79), {zel::errno_text(errno)}).substr(0, 79));
        return;
    }
    page_log(log_lines(text), cut);
}

// The reprint range dialog: from-page, to-page ("END" the last) and the
// destination (chosen, not typed); Tab moves on, Enter checks and runs,
// Esc leaves. 0 done or left, -2 no window.
static int range_dialog(Current& c) {
    trace("window_7a");
    WINDOW* w = popup(12, 41, 6, 14);
    if (w == nullptr) return -2;
    long printed = std::strtol(c.row->pages_printed.c_str(), nullptr, 10);
    long total = std::strtol(c.row->pages_spooled.c_str(), nullptr, 10);
    std::string from = std::to_string(first_unprinted_page(printed, total)), to = "END", dest = c.target.dest;
    int field = 0;
    for (;;) {
        touchwin(w);
        put(w, 1, 2, fill_strings(stext(StatusText::reprint_pages, 47), {c.target.rid}).substr(0, 37), app.bold);
        put(w, 3, 2, stext(StatusText::first_page, 18));
        put(w, 5, 2, stext(StatusText::last_page_end, 18));
        put(w, 7, 2, stext(StatusText::reprint_destination, 18));
        std::string d = dest;
        d.resize(14, ' ');
        put(w, 7, 21, d);
        separator(w, 9);
        footer(w, 10, StatusText::tab_next_field_enter_print);
        if (field == 2) {
            wrefresh(w);
            std::string chosen = pick_name(app.filter.dest_names, StatusText::reprint_destination);
            if (!chosen.empty()) dest = chosen;
            field = 0;
            continue;
        }
        std::string shown = field == 0 ? to : from;
        shown.resize(7, ' ');
        put(w, field == 0 ? 5 : 3, 21, shown);
        std::string& v = field == 0 ? from : to;
        int r = getstring(w, field == 0 ? 3 : 5, 21, 7, v);
        if (r == 0) break;
        if (r == 2) {
            ++field;
            continue;
        }
        Range range = check_range(from, to, total);
        if (range.message) {
            display_error(stext(*range.message, 79));
            field = 0;
            continue;
        }
        act(Act::range, c, std::to_string(range.from) + "-" + std::to_string(range.to), dest);
        break;
    }
    close_popup(w);
    return 0;
}

// The option editor: the request's option text edited and sent to zellp as
// a comma list that replaces the request's options (zellp tests each
// option's right itself). The editor's answer, or -1.
static int option_editor(Current& c) {
    trace("modify_options");
    WINDOW* w = popup(5, 71, 7, 5);
    if (w == nullptr) return -1;
    put(w, 1, 2, stext(StatusText::option_editor_title, 69), app.bold);
    separator(w, 2);
    char text[61] = {};
    std::snprintf(text, sizeof text, "%s", c.row->options.c_str());
    int insert = 0, cont = 0, r;
    footer(w, 3, StatusText::enter_send_esc_cancel_ins);
    while ((r = zel::padedit(w, text, sizeof text, 50, 1, 18, &insert, &cont)) == 1)
        footer(w, 3, insert ? StatusText::enter_send_esc_cancel_inserting : StatusText::enter_send_esc_cancel_ins);
    close_popup(w);
    if (r != 0) return r;
    std::string list;
    if (!option_list(text, list)) return -1;
    act(Act::edit_options, c, list);
    return 0;
}

// The viewer on the request's data, on the terminal.
static void view_request(Current& c) {
    trace("view_it");
    if (c.row->data_type.rfind("graphics", 0) == 0) {
        display_error(stext(StatusText::graphics_data_cannot_viewed_here, 79));
        return;
    }
    clear();
    refresh();
    endwin();
    run_stty({"tab3"});
    act(Act::view, c);
    run_stty({"tab1", "ofill"});
    refresh();
}

// A form chosen from forms/, or typed when the first entry is taken; empty
// when left.
std::string choose_form(const std::string& subject) {
    for (;;) {
        std::string f = choose("Form Name", names_of('F', " ", [] { return directory_names("forms", true); }), StatusText::command_change_form);
        if (f != "Form Name") return f;
        std::string typed;
        if (type_form_name(subject, typed) == 0) return {};
        if (!typed.empty()) return typed;
    }
}

// Mounts a form on a printer: a form already waiting for the printer is
// said first (n keeps it and mounts nothing). 0 done, -1 not done.
int mount_form(const std::string& printer, const std::string& form) {
    trace("mount_form");
    if (app.remote) {
        // The remote host says which form is pending; its server mounts.
        std::string pending;
        zel::BkResult br = app.remote->pending_form(printer, form, pending);
        if (br.ok() && !pending.empty()) {
            message(fill_strings(stext(StatusText::form_waiting_mounted_go_y, 79), {pending}));
            doupdate();
            int k = wait_key(app.msgw);
            message("");
            doupdate();
            if (k == 'n' || k == 'N') {
                app.remote->close();
                return -1;
            }
        }
        Target t;
        t.dest = printer;
        t.value = form;
        if (br.ok()) br = app.remote->act(Act::mount, t);
        if (!br.ok()) report_remote(br);
        return br.ok() ? 0 : br.error == zel::BkError::Refused ? -2 : -1;
    }
    PrinterRow r;
    r.name = printer;
    read_printer_row(r);
    std::string pending = r.pendform.rfind("xxxx", 0) == 0 ? std::string() : r.pendform;
    if (!pending.empty()) {
        message(fill_strings(stext(StatusText::form_waiting_mounted_go_y, 79), {pending}));
        doupdate();
        int k = wait_key(app.msgw);
        message("");
        doupdate();
        if (k == 'n' || k == 'N') return -1;
    }
    Target t;
    t.dest = printer;
    t.value = form;
    t.value2 = pending.empty() ? "" : "-u";
    run_command(command_for(Act::mount, t, zel::home_dir()));
    return 0;
}

// The form mount window of a request: its form on its destination, which
// must be a printer; the printer may be disabled first.
static void request_mount(Current& c) {
    trace("window_18");
    const std::string& dest = c.row->dest;
    if (app.remote) {
        // The remote server checks the rights; its printer is disabled first when asked.
        if (!ask_yes(fill_strings(stext(StatusText::mount_form_y_n, 55), {c.row->form, dest}))) return;
        if (ask_yes(fill_strings(stext(StatusText::disable_first_y_n, 55), {dest})) && !remote_disable(dest)) return;
        mount_form(dest, c.row->form);
        return;
    }
    if (!zel::valid_printer_name(dest) || ::access(zel::home_path("classes/" + dest).c_str(), F_OK) == 0) {
        zel::error_msg(SysMsg::destination_class_mount_form_one, dest, 0, 'n', "", "");
        display_error(zel::fill_text(zel::catalog_text(SysMsg::destination_class_mount_form_one), dest, 0).substr(0, 79));
        return;
    }
    if (!ask_yes(fill_strings(stext(StatusText::mount_form_y_n, 55), {c.row->form, dest}))) return;
    if (zel::authority(zel::S_ENAB_DISAB, dest, app.whoami, app.local_host) == 1 &&
        ask_yes(fill_strings(stext(StatusText::disable_first_y_n, 55), {dest}))) {
        Target t;
        t.dest = dest;
        run_command(command_for(Act::disable, t, zel::home_dir()));
    }
    mount_form(dest, c.row->form);
}

// Re-reads the row the keys act on; false when the remote host was lost.
static bool reread_one(Row& row) {
    if (!app.remote) {
        reread_row(row, app.settings);
        return true;
    }
    return remote_reread({&row});
}

// The keys that act on one request, shared by the list and the detail
// screen: true when the key was one of them (the caller re-reads and
// repaints afterwards).

bool request_key(int k, Row& row, bool detail) {
    trace("request_key", 2);
    Current c = current_of(row);
    switch (k) {
    case 'A': case 'a': if (allowed(Act::no_banner, c)) act(Act::no_banner, c); return true;
    case 'B': case 'b': if (allowed(Act::banner, c)) act(Act::banner, c); return true;
    case 'H': case 'h': if (allowed(Act::hold, c)) act(Act::hold, c); return true;
    case 'R': case 'r': if (allowed(Act::resume, c)) act(Act::resume, c); return true;
    case 'K': case 'k': if (allowed(Act::no_purge, c)) act(Act::no_purge, c); return true;
    case 'C': case 'c':
        if (!allowed(Act::cancel, c)) return true;
        if (!reread_one(row)) return true;
        if (row.status != stext(StatusText::cancelled, 5)) confirmed(Act::cancel, c);
        return true;
    case 'S': case 's':
        if (!allowed(Act::suspend, c)) return true;
        if (!reread_one(row)) return true;
        if (row.status != stext(StatusText::susp, 5)) confirmed(Act::suspend, c);
        return true;
    case 'P': case 'p': {
        if (!allowed(Act::purge, c)) return true;
        if (!reread_one(row)) return true;
        std::string yes = stext(StatusText::yes);
        if (row.purge == 0 || yes.empty() || row.purge != yes[0]) confirmed(Act::purge, c);
        return true;
    }
    case 'E': case 'e':
        if (allowed(Act::priority, c)) priority_dialog(c);
        return true;
    case 'Q': case 'q':
        if (allowed(Act::title, c)) title_dialog(c);
        return true;
    case 'N': case 'n':
        if (!allowed(Act::copies, c)) return true;
        if (!reread_one(row)) return true;
        if (detail && !active_check(c)) return true;
        while (copies_dialog(c) == -1) {
        }
        return true;
    case 'O': case 'o':
        if (!allowed(Act::restart, c)) return true;
        if (!reread_one(row)) return true;
        if (!active_check(c)) return true;
        while (restart_dialog(c) == -1) {
        }
        return true;
    case 'D': case 'd': {
        if (!allowed(Act::change_dest, c)) return true;
        if (!reread_one(row)) return true;
        if (!active_check(c)) return true;
        std::string d = pick_name(app.filter.dest_names, StatusText::command_change_destination);
        if (!d.empty()) act(Act::change_dest, c, d);
        return true;
    }
    case 'F': case 'f':
        if (allowed(Act::change_form, c))
            while (form_chooser(c) == -2) {
            }
        return true;
    case 'J': case 'j': {
        if (!allowed(Act::change_prt_cntl, c)) return true;
        std::string pc = choose("default", names_of('J', c.target.dest, [] { return directory_names("prtcntl", true); }),
                                StatusText::command_printer_control);
        if (!pc.empty()) act(Act::change_prt_cntl, c, pc);
        return true;
    }
    case 'Z': case 'z': {
        if (!allowed(Act::change_ffe, c)) return true;
        std::string ffe = choose("none", names_of('X', c.target.dest, ffe_names), StatusText::change_ffe);
        if (!ffe.empty()) act(Act::change_ffe, c, ffe);
        return true;
    }
    case 'L': case 'l':
        message_log();
        return true;
    case 'U': case 'u':
        option_editor(c);
        return true;
    case 'M': case 'm':
        if (allowed(Act::mount, c)) request_mount(c);
        return true;
    case 'V': case 'v':
        if (app.remote) display_error(zel::catalog_text(SysMsg::not_offered_remote_host).substr(0, 79));
        else if (allowed(Act::view, c)) view_request(c);
        return true;
    case 'W': case 'w':
        if (!allowed(Act::range, c)) return true;
        if (!reread_one(row)) return true;
        if (active_check(c)) range_dialog(c);
        return true;
    case 'T': case 't':
        if (!allowed(Act::print_time, c)) return true;
        if (!reread_one(row)) return true;
        if (active_check(c)) print_time_dialog(c);
        return true;
    default:
        return false;
    }
}

}  // namespace zelstat::ui
