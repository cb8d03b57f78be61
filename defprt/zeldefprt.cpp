// zeldefprt: the printer definition editor. Start-up, the table-driven field
// engine and the screens (first screen, serial pop-up, options, accessories,
// stty detail with its extra-options line), the boxes the checks ask for,
// the class membership box and the transfer key. The printer and its files
// are the store's (zeldpstore); what a field accepts is the checks'
// (zeldpcheck); the transfer is zeldpxfer's.
//
// Screen flow: `where_next` names the screen shown next (0 first, 1 options,
// 2 stty detail, 3 accessories); each screen answers a result that the main
// loop adds to it (0 ends the program, 10 saves and shows the first screen).
#include "zeldpcheck.h"
#include "zeldpstore.h"
#include "zeldpxfer.h"

#include "zelcurses.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelsecurity.h"
#include "zelspawn.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zeldefprt;

namespace {

using Text = PrinterScreen;

constexpr const char* kHelp = "ZELpconhelp";
constexpr int kEsc = 27;
constexpr int kResultSave = 10;

volatile sig_atomic_t g_signalled = 0;
void on_signal(int) { g_signalled = 1; }
void on_segv(int) { _exit(2); }

Store* st = nullptr;
WINDOW* mainw = nullptr;
WINDOW* msgw = nullptr;
WINDOW* popup_w = nullptr;    // the serial pop-up while it runs
WINDOW* extra_pad = nullptr;  // holds the extra-options line
bool start_up = true;
bool pop_up = false;
int where_next = 0;
std::string remembered;
std::string login_name;
Text device_prompt = Text::device_prompt;
std::vector<std::uint16_t> host_flags(1000, 0);
// A message for the message line when the next screen starts (after a save
// and its enable offer), in place of the first field's prompt.
std::string notice;

std::string text(Text t, int len = 75) {
    char buf[101];
    zel::get_msg(t, buf, std::min(len, 100));
    return buf;
}

[[noreturn]] void finish(int code) {
    if (mainw != nullptr) {
        clear();
        refresh();
        endwin();
    }
    std::exit(code);
}

[[noreturn]] void window_failed(Text t) {
    endwin();
    std::printf("%s\n", text(t).c_str());
    zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
    std::exit(1);
}

void message(const std::string& t, chtype attr = 0) {
    werase(msgw);
    wattron(msgw, attr);
    mvwaddnstr(msgw, 0, 0, t.c_str(), 74);
    wattroff(msgw, attr);
    wrefresh(msgw);
}

// Repaints the screen under a box that is gone: the main window, and the
// serial pop-up over it while it runs.
void restore_screen() {
    touchwin(mainw);
    wnoutrefresh(mainw);
    if (popup_w != nullptr) {
        touchwin(popup_w);
        wnoutrefresh(popup_w);
    }
    doupdate();
}

// A box of texts at (row, col) of the screen; waits for one key and answers it.
// A row without a text says that a field has no choices.
int show_box(int lines, int cols, int y, int x,
             const std::vector<std::pair<int, std::pair<std::optional<Text>, chtype>>>& rows,
        const std::vector<int>& rules = {}) {
    WINDOW* w = zel::fit_newwin(lines, cols, y, x);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return -1;
    }
    keypad(w, TRUE);
    box(w, 0, 0);
    for (int r : rules) mvwhline(w, r, 1, ACS_HLINE, cols - 2);
    for (const auto& [row, rec] : rows) {
        std::string t = !rec.first ? "Sorry No Choices Available" : text(*rec.first, cols - 4);
        wattron(w, rec.second);
        mvwaddstr(w, row, std::max(1, (cols - static_cast<int>(t.size())) / 2), t.c_str());
        wattroff(w, rec.second);
    }
    wrefresh(w);
    int k = zel::wgetchf(w);
    delwin(w);
    restore_screen();
    return k;
}

// ---------------------------------------------------------------------------
// Pick boxes.

// A fixed list in the kit's "Choices" box (entries of `width` bytes, the
// text and its NUL); `sorted` sorts it and lets the first letters find an
// entry. The index chosen, or -1.
int pick(const std::vector<std::string>& choices, int width, bool sorted = false) {
    if (choices.empty()) return -1;
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<char> list(choices.size() * w, '\0');
    for (std::size_t i = 0; i < choices.size(); ++i) std::strncpy(&list[i * w], choices[i].c_str(), w - 1);
    std::vector<char> chosen(w, '\0');
    int count = static_cast<int>(choices.size());
    int r = zel::get_avail_entries("", chosen.data(), nullptr, width, list.data(), &count, 1, sorted ? 1 : 0,
                                   zel::kAnyEntry);
    restore_screen();
    if (r < 0) return -1;
    // A sorted list may stand in another order than `choices`.
    auto it = std::find(choices.begin(), choices.end(), std::string(chosen.data()));
    return it == choices.end() ? -1 : static_cast<int>(it - choices.begin());
}

// A directory list through the kit's chooser; the name chosen, or empty.
std::string pick_dir(const std::string& dir, const char* first, int type) {
    std::vector<char> list(2001 * 15, '\0');
    char chosen[16] = {};
    int count = 2000;
    int r = zel::get_avail_entries(dir.c_str(), chosen, first, 15, list.data(), &count, 1, 1, type);
    restore_screen();
    return r < 0 ? std::string() : std::string(chosen);
}

// ---------------------------------------------------------------------------
// The field table.

struct Entry {
    int row, col, width;
    char type;
    Text prompt;
    std::function<std::string&()> data;
    std::function<int(std::string&)> pick;               // 0 chosen
    std::function<int(std::string&, bool save)> check;  // kCheck*, -1 box failed
    int help;
};

std::vector<Entry> table;
constexpr int kDeviceEntry = 2;

int screen_2();  // the serial pop-up
void paint_first();

// Runs one of the outside commands zelenable and zeldisable on printer
// `name` and waits for it; true when it ended well.
bool run_enable_command(const char* program, const std::string& name) {
    pid_t pid = zel::spawn({st->home() + "/bin/" + program, "-d" + name}, zel::current_env());
    if (pid <= 0) return false;
    int status = zel::wait_child(pid);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int name_check(std::string& v, bool save);

// "D" in the box of an enabled printer: zeldisable runs to its end, and once
// the file says the printer is disabled the name is checked again, which
// loads it for change at once. A printer still enabled stays refused.
int disable_now(std::string& v) {
    const std::string name = st->p.name;
    if (!run_enable_command("zeldisable", name) || st->enabled_on_disk(name)) return kCheckDisabling;
    int r = name_check(v, false);
    return r == kCheckOk ? kCheckDisabledNow : r;
}

int name_check(std::string& v, bool) {
    NameVerdict r = check_name(*st, v, remembered, start_up);
    st->p.name = v;
    if (r.loaded || r.new_printer) std::fill(host_flags.begin(), host_flags.end(), 0);
    int answer = r.answer;
    switch (r.box) {
    case NameBox::None: break;
    case NameBox::Class:
        if (show_box(8, 45, 4, 20, {{1, {Text::class_named_1, 0}}, {3, {Text::class_named_2, 0}}, {4, {Text::class_named_3, 0}}, {6, {Text::class_named_keys, 0}}}, {2, 5}) < 0) answer = -1;
        break;
    case NameBox::Busy:
        if (show_box(7, 35, 4, 40, {{1, {Text::busy_1, 0}}, {2, {Text::busy_2, 0}}, {3, {Text::busy_3, 0}}, {5, {Text::press_any_key, 0}}}, {4}) < 0) answer = -1;
        break;
    case NameBox::Active:
        if (show_box(7, 35, 4, 40, {{1, {Text::active_1, 0}}, {2, {Text::active_2, 0}}, {3, {Text::active_3, 0}}, {5, {Text::press_any_key, zel::tvx_bold}}}, {4}) < 0)
            answer = -1;
        break;
    case NameBox::EnabledIdle: {
        int k = show_box(8, 35, 4, 40, {{1, {Text::enabled_1, 0}}, {2, {Text::enabled_2, 0}}, {3, {Text::enabled_3, 0}}, {5, {Text::enabled_disable_key, zel::tvx_bold}},
                                   {6, {Text::enabled_leave_key, zel::tvx_bold}}}, {4});
        if (k == 'd' || k == 'D') {
            answer = disable_now(v);
        } else if (k < 0) {
            answer = -1;
        }
        break;
    }
    }
    if (r.loaded || r.new_printer) paint_first();
    return answer;
}

int mode_check(std::string&, bool save) {
    std::optional<Text> prompt;
    bool serial = false;
    if (check_mode(st->p, st->defaults.modeldefault, prompt, serial) != kCheckOk) return kCheckInvalid;
    if (prompt) device_prompt = *prompt;
    table[2].prompt = device_prompt;
    if (!serial) {
        paint_first();
        return kCheckOk;
    }
    if (save) return kCheckOk;
    int r = screen_2();
    touchwin(mainw);
    paint_first();
    return r == 1 ? kCheckInvalid : kCheckOk;
}

int device_check(std::string& v, bool) {
    switch (check_device(st->p.mode, v)) {
    case DeviceVerdict::Accepted: return kCheckOk;
    case DeviceVerdict::HostUnknown:
        return show_box(7, 35, 4, 40, {{1, {Text::host_unknown_1, 0}}, {2, {Text::host_unknown_2, 0}}, {3, {Text::host_unknown_3, 0}}, {5, {Text::press_any_key, 0}}}, {4}) < 0 ? -1 : kCheckInvalid;
    case DeviceVerdict::Confirm: {
        int k = show_box(7, 35, 4, 40, {{1, {Text::device_doubtful_1, 0}}, {2, {Text::device_doubtful_2, 0}}, {3, {Text::device_doubtful_3, 0}}, {5, {Text::device_doubtful_keys, zel::tvx_reverse}}}, {4});
        if (k < 0) return -1;
        return k == '\n' || k == '\r' || k == '+' || k == '=' || k == KEY_DOWN || k == KEY_ENTER ? kCheckOk
                                                                                                  : kCheckInvalid;
    }
    }
    return kCheckInvalid;
}

// A fixed list for a field: entries of `width` bytes; `letter` writes the
// first letter of the choice ("c" as "s").
int pick_list(std::string& v, const std::vector<std::string>& choices, int width, bool letter = false,
              bool sorted = false) {
    int i = pick(choices, width, sorted);
    if (i < 0) return 1;
    v = letter ? pick_letter(choices[i]) : choices[i];
    return 0;
}

int pick_named(std::string& v, const char* sub, const char* first) {
    std::string c = pick_dir(st->home() + "/" + sub, first, sub == std::string("printers") ? zel::kDirectories
                                                                                         : zel::kRegularFiles);
    if (c.empty()) return 1;
    v = c;
    return 0;
}

int no_choices(std::string&) {
    show_box(3, 28, 6, 40, {{1, {std::nullopt, zel::tvx_bold}}});
    return 1;
}

void build_table() {
    Printer& p = st->p;
    Serial& s = p.serial;
    auto ref = [](std::string& f) { return [&f]() -> std::string& { return f; }; };
    auto list = [](const std::vector<std::string>& c, int w, bool letter = false) {
        return [&c, w, letter](std::string& v) { return pick_list(v, c, w, letter); };
    };
    static const std::vector<std::string> modes = mode_choices();
    table = {
        {4, 63, 14, 'X', Text::name_prompt, ref(p.name), [](std::string& v) { return pick_named(v, "printers", nullptr); }, name_check, 1},
        {6, 63, 14, 'X', Text::mode_prompt, ref(p.mode), [](std::string& v) { return pick_list(v, modes, 15, false, true); },
         mode_check, 2},
        {8, 25, 52, 'X', Text::device_prompt, ref(p.device), nullptr, device_check, 3},
        {10, 25, 14, 'X', Text::terminal_type_prompt, ref(p.terminfo), nullptr, nullptr, 4},
        {10, 63, 14, 'X', Text::pcap_prompt, ref(p.pcap), [](std::string& v) { return pick_named(v, "pcap", "none"); },
         [](std::string& v, bool) { return check_pcap(*st, v); }, 22},
        {12, 63, 1, 'Y', Text::banner_prompt, ref(p.banner), list(yes_no_choices, 4, true),
         [](std::string& v, bool) { return check_banner(v); }, 5},
        {14, 63, 5, 'N', Text::sleep_prompt, ref(p.sleep), nullptr, nullptr, 6},
        {16, 63, 14, 'X', Text::default_form_prompt, ref(p.default_form), nullptr, nullptr, 7},
        {18, 63, 5, 'N', Text::purge_time_prompt, ref(p.purge_time), nullptr, nullptr, 8},
        {5, 44, 5, 'N', Text::baud_prompt, ref(s.baud), list(baud_choices, 6), [](std::string& v, bool) { return check_baud(v); }, 9},
        {7, 44, 1, 'N', Text::data_bits_prompt, ref(s.databits), list(data_bits_choices, 2),
         [](std::string& v, bool) {
             int r = check_data_bits(st->p.serial, v);
             return r;
         },
         10},
        {9, 44, 1, 'N', Text::stop_bits_prompt, ref(s.stopbits), list(stop_bits_choices, 2),
         [](std::string& v, bool) { return check_stop_bits(v); }, 11},
        {11, 44, 4, 'A', Text::parity_prompt, ref(s.parity), list(parity_choices, 5), [](std::string& v, bool) { return check_parity(v); }, 12},
        {13, 44, 8, 'X', Text::flow_prompt, ref(s.flow), list(flow_choices, 9), [](std::string& v, bool) { return check_flow(v); }, 13},
        {4, 63, 14, 'X', Text::model_prompt, ref(p.model), [](std::string& v) { return pick_named(v, "model", nullptr); },
         [](std::string& v, bool) { return check_model(*st, v); }, 14},
        {6, 63, 1, 'S', Text::filebreak_prompt, ref(p.filebreak), list(yes_no_some_choices, 12, true), [](std::string& v, bool) { return to_lower(v); }, 15},
        {8, 63, 1, 'Y', Text::copybreak_prompt, ref(p.copybreak), list(yes_no_choices, 4, true), [](std::string& v, bool) { return to_lower(v); }, 16},
        {10, 63, 1, 'Y', Text::lf_crlf_prompt, ref(p.lf_crlf), list(yes_no_choices, 4, true), [](std::string& v, bool) { return to_lower(v); }, 17},
        {12, 63, 14, 'X', Text::trantable_prompt, ref(p.trantable), [](std::string& v) { return pick_named(v, "tran", nullptr); },
         [](std::string& v, bool) { return check_tran(*st, v); }, 18},
        {14, 27, 50, 'X', Text::alert_prompt, ref(p.attached), nullptr, [](std::string& v, bool) { return check_attach(v); }, 19},
        {16, 12, 65, 'X', Text::filter2_prompt, ref(p.filter2), nullptr, [](std::string& v, bool) { return check_filter(v); }, 20},
        {18, 12, 65, 'X', Text::filter3_prompt, ref(p.filter3), nullptr, [](std::string& v, bool) { return check_filter(v); }, 21},
        {6, 17, 60, 'X', Text::url_prompt, ref(p.url), no_choices, nullptr, 23},
        {8, 17, 60, 'X', Text::cmd1_prompt, ref(p.cmd1), no_choices, nullptr, 24},
        {10, 17, 60, 'X', Text::xcmd_prompt, ref(p.xcmd), no_choices, nullptr, 25},
        {12, 17, 60, 'X', Text::comments_prompt, ref(p.comments), no_choices, nullptr, 26},
    };
}

// The value as a field shows it (the banner as its letter).
std::string shown(int i) {
    std::string v = table[i].data();
    if (i == 5) return v == "banner" ? "y" : v.empty() ? "" : "n";
    return v;
}

void paint_value(WINDOW* w, int i) {
    const Entry& e = table[i];
    mvwaddch(w, e.row, e.col - 1, '[');
    std::string v = shown(i).substr(0, e.width);
    v.resize(e.width, ' ');
    mvwaddstr(w, e.row, e.col, v.c_str());
    waddch(w, ']');
}

void clear_window() {
    for (int r = 3; r <= 20; ++r) {
        wmove(mainw, r, 1);
        for (int c = 1; c < 79; ++c) waddch(mainw, ' ');
    }
}

void key_line(Text keys) {
    wmove(mainw, 22, 1);
    for (int c = 1; c < 79; ++c) waddch(mainw, ' ');
    std::string t = text(keys, 78);
    wattron(mainw, zel::tvx_reverse);
    mvwaddstr(mainw, 22, std::max(1, (80 - static_cast<int>(t.size())) / 2), t.c_str());
    wattroff(mainw, zel::tvx_reverse);
}

struct Label {
    Text text;
    int row, col;
};

void labels(WINDOW* w, std::initializer_list<Label> ls) {
    for (const Label& l : ls) mvwaddstr(w, l.row, l.col, text(l.text, 40).c_str());
}

void paint_first() {
    clear_window();
    labels(mainw, {{Text::name_label, 4, 3}, {Text::mode_label, 6, 3}, {Text::device_label, 8, 3}, {Text::terminal_type_label, 10, 3}, {Text::pcap_label, 10, 43}, {Text::banner_label, 12, 3}, {Text::sleep_label, 14, 3}, {Text::default_form_label, 16, 3},
                   {Text::purge_time_label, 18, 3}});
    for (int i = 0; i <= 8; ++i) paint_value(mainw, i);
    key_line(Text::keys_first);
    wrefresh(mainw);
}

void trim(std::string& v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
}

void write_failed(const std::string& path, int err) {
    char buf[101];
    zel::get_msg(EditorMessage::file_write_failed, buf, 74);
    message(buf, zel::tvx_bold);
    zel::error_msg(SysMsg::cannot_write, path, err, 'n', "", "");
    zel::error_msg(SysMsg::printer_editor_ends_printer_file, "", 0, 'n', "", "");
    (void)zel::wgetchf(msgw);
    finish(3);
}

void do_save() {
    const bool was_new = st->p.new_printer;
    SaveOutcome out = st->save();
    remembered.clear();
    switch (out.result) {
    case SaveResult::Saved: {
        if (out.sched_err != 0) message(zel::fill_message(zel::catalog_text(SysMsg::cannot_send_scheduler), SysMsg::cannot_send_scheduler, "", out.sched_err, "", ""));
        // A save leaves the printer disabled; the box offers to enable it.
        const std::string name = st->p.name;
        int k = show_box(7, 45, 7, 20, {{1, {was_new ? Text::printer_defined : Text::printer_changed, 0}}, {3, {Text::enable_offer_1, 0}}, {4, {Text::enable_offer_2, 0}}}, {2});
        if (k == 'e' || k == 'E')
            notice = text(run_enable_command("zelenable", name) && st->enabled_on_disk(name) ? Text::enabled_now
                                                                                               : Text::enable_failed);
        break;
    }
    case SaveResult::Enabled:
        show_box(7, 35, 4, 40, {{1, {Text::enabled_1, 0}}, {2, {Text::enabled_2, 0}}, {3, {Text::enabled_3, 0}}, {5, {Text::press_any_key, zel::tvx_bold}}}, {4});
        break;
    case SaveResult::TooLong: show_box(6, 45, 7, 20, {{1, {Text::too_long_1, 0}}, {2, {Text::too_long_2, 0}}, {4, {Text::saved_keys, 0}}}); break;
    case SaveResult::BadName: show_box(6, 45, 7, 20, {{1, {Text::bad_name, 0}}, {4, {Text::saved_keys, 0}}}); break;
    case SaveResult::BadAlert: show_box(6, 45, 7, 20, {{1, {Text::bad_alert_1, 0}}, {2, {Text::bad_alert_2, 0}}, {4, {Text::saved_keys, 0}}}); break;
    case SaveResult::WriteFailed: write_failed(out.path, out.err);
    }
}

// The class membership box (F2).
void class_box() {
    WINDOW* w = zel::fit_newwin(15, 45, 4, 20);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return;
    }
    keypad(w, TRUE);
    const int n = static_cast<int>(st->classes.size());
    st->p.class_member.resize(n, ' ');
    int page = 0, cur = 0;
    for (;;) {
        werase(w);
        box(w, 0, 0);
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, 1, 15, text(Text::class_box_title, 28).c_str());
        wattroff(w, zel::tvx_bold);
        mvwhline(w, 12, 1, ACS_HLINE, 43);
        wattron(w, zel::tvx_reverse);
        mvwaddstr(w, 13, 2, text(Text::select_keys, 40).c_str());
        wattroff(w, zel::tvx_reverse);
        int on_page = std::min(10, n - page * 10);
        for (int i = 0; i < on_page; ++i) {
            int c = page * 10 + i;
            mvwaddch(w, 2 + i, 3, st->p.class_member[c]);
            if (i == cur) wattron(w, zel::tvx_bold);
            mvwaddstr(w, 2 + i, 4, st->classes[c].c_str());
            if (i == cur) wattroff(w, zel::tvx_bold);
        }
        wmove(w, 2 + cur, 3);
        wrefresh(w);
        int k = zel::wgetchf(w);
        if (g_signalled || k == kEsc || k == 24 || k == ERR) break;
        if (on_page <= 0) continue;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) cur = (cur + 1) % on_page;
        else if (k == '-' || k == KEY_UP) cur = (cur + on_page - 1) % on_page;
        else if ((k == 14 || k == '1' || k == KEY_NPAGE || k == zel::kKeyF1) && (page + 1) * 10 < n) ++page, cur = 0;
        else if ((k == 16 || k == '2' || k == KEY_PPAGE || k == zel::kKeyF2) && page > 0) --page, cur = 0;
        else if (k == ' ') {
            char& f = st->p.class_member[page * 10 + cur];
            f = f == '*' ? ' ' : '*';
        }
    }
    delwin(w);
    restore_screen();
}

// F6: the hosts of security/rmhosts in a picker; the printer shown (unsaved
// changes included) is sent to each selected host, and each host's own
// result is shown.
void transfer_to_hosts() {
    std::vector<std::string> hosts = read_host_list(st->home());
    if (hosts.empty()) return;
    WINDOW* w = zel::fit_newwin(21, 44, 0, 15);
    if (w == nullptr) window_failed(Text::main_window_failed);
    keypad(w, TRUE);
    box(w, 0, 0);
    mvwhline(w, 18, 1, ACS_HLINE, 42);
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 1, 1, text(Text::send_title, 42).c_str());
    wattroff(w, zel::tvx_bold);
    wattron(w, zel::tvx_reverse);
    mvwaddstr(w, 19, 1, text(Text::select_keys, 42).c_str());
    wattroff(w, zel::tvx_reverse);
    constexpr int kEntry = 33;
    std::vector<char> list(hosts.size() * kEntry, '\0');
    for (std::size_t i = 0; i < hosts.size(); ++i) std::strncpy(&list[i * kEntry], hosts[i].c_str(), kEntry - 1);
    int r = zel::table_window(w, 2, 15, 3, list.data(), static_cast<int>(hosts.size()), kEntry, 44, host_flags.data(),
                              zel::kPickMulti, 0, 0);
    std::vector<std::pair<std::string, std::string>> results;
    if (r != zel::kPickEsc && !st->p.name.empty()) {
        WINDOW* progress = nullptr;
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            if (!(host_flags[i] & zel::kTagged)) continue;
            if (progress == nullptr) {
                progress = zel::fit_newwin(5, 50, 5, 20);
                if (progress == nullptr) window_failed(Text::main_window_failed);
                box(progress, 0, 0);
                mvwaddstr(progress, 2, 3, "Transfering to host ");
            }
            mvwaddstr(progress, 2, 23, std::string(14, ' ').c_str());
            mvwaddnstr(progress, 2, 23, hosts[i].c_str(), 25);
            wrefresh(progress);
            XferOutcome x = transfer_one(st->p, hosts[i], login_name);
            std::string what = x.result == Xfer::Answered ? (x.accepted ? "sent" : "refused by the host")
                               : x.result == Xfer::Unsafe ? "not sent: " + fault_text(*x.fault)
                               : x.result == Xfer::NoHost ? "not sent: unknown host"
                               : x.result == Xfer::NoReply || x.result == Xfer::NoGreetingReply ? "no reply"
                                                                                               : "cannot connect";
            results.emplace_back(hosts[i], what);
        }
        if (progress != nullptr) delwin(progress);
    }
    delwin(w);
    restore_screen();
    if (results.empty()) return;
    // Each host's own result.
    int lines = std::min<int>(static_cast<int>(results.size()), 14) + 4;
    WINDOW* rw = zel::fit_newwin(lines, 60, 3, 10);
    if (rw == nullptr) return;
    box(rw, 0, 0);
    wattron(rw, zel::tvx_bold);
    mvwaddstr(rw, 1, 2, text(Text::transfer_title, 50).c_str());
    wattroff(rw, zel::tvx_bold);
    for (int i = 0; i < lines - 4; ++i) {
        std::string row = results[i].first.substr(0, 20);
        row.resize(21, ' ');
        row += results[i].second;
        mvwaddnstr(rw, 2 + i, 2, row.c_str(), 56);
    }
    wattron(rw, zel::tvx_reverse);
    mvwaddstr(rw, lines - 2, 2, text(Text::saved_keys, 50).c_str());
    wattroff(rw, zel::tvx_reverse);
    wrefresh(rw);
    (void)zel::wgetchf(rw);
    delwin(rw);
    restore_screen();
}

bool type_ok(int k, bool name) {
    if (name && (k == '(' || k == ')' || k == ' ')) return false;
    if (k < ' ' || k > 'z') return false;
    if (std::strchr("%&'*\"#", k) != nullptr) return false;
    return true;
}

// Runs the fields `first` .. `first + count - 1` in `w`; the screen's result.
int get_input_data(WINDOW* w, int first, int count, int screen) {
    int cur = 0;
    int field_changed = 1;
    bool pending = false;
    // The field whose value a pick has just checked: leaving it without
    // typing does not check it again (a second serial pop-up).
    int picked = -1;
    if (!notice.empty()) {
        message(notice, zel::tvx_bold);
        notice.clear();
        pending = true;
    }
    for (;;) {
        Entry& e = table[first + cur];
        const bool name = first + cur == 0;
        std::string buf = shown(first + cur);
        int offset = 0;
        bool typed = false;
        if (!pending) message(text(e.prompt), zel::tvx_bold);
        paint_value(w, first + cur);
        wmove(w, e.row, e.col);
        wrefresh(w);
        auto say = [&](const std::string& t) {
            message(t, zel::tvx_bold);
            pending = true;
        };
        // Takes a typed value into the field: cut at the cursor, blanks trimmed.
        auto take = [&]() {
            if (!typed) return;
            std::string v = buf.substr(0, offset);
            trim(v);
            if (first + cur == 5) v = v.empty() ? v : (v[0] == 'y' || v[0] == 'Y' ? "banner" : "nobanner");
            e.data() = v;
            paint_value(w, first + cur);
        };
        // The check of the field; true when it lets the field be left.
        auto checked = [&](bool save, bool only_invalid) {
            if (!e.check || !(typed || field_changed)) return true;
            if (!typed && picked == first + cur) return true;
            std::string& v = e.data();
            int r = e.check(v, save);
            // A check may rewrite other fields of the screen too.
            for (int i = 0; i < count; ++i) paint_value(w, first + i);
            if (r == kCheckInvalid) {
                if (name) message(text(e.prompt), zel::tvx_bold);
                else say("Invalid Entry");
                return false;
            }
            if (r == kCheckDisabling && !only_invalid) {
                say(text(Text::disable_failed));
                return false;
            }
            if (r == kCheckDisabledNow) say(text(Text::disabled_now));
            return true;
        };
        // The device a new printer starts with is no device: it is never
        // checked as one, and the field is not left forward with it.
        auto placeholder = [&]() { return first + cur == kDeviceEntry && !typed && e.data() == kDevicePlaceholder; };
        for (bool stay = true; stay;) {
            int k = zel::wgetchf(w);
            if (g_signalled) finish(2);
            if (k == ERR) continue;
            if (pending) {
                pending = false;
                message(text(e.prompt), zel::tvx_bold);
            }
            bool save = k == zel::kKeyF3 || k == 21;
            if (k == '\t' || k == '\n' || k == '\r' || k == KEY_DOWN || k == KEY_ENTER || save) {
                take();
                if (placeholder()) {
                    say(text(Text::device_placeholder));
                    break;
                }
                if (!checked(save, false)) break;
                const std::string& v = e.data();
                if (v.empty() || v[0] == ' ') {
                    say("This is a required field!");
                    break;
                }
                if (save) {
                    where_next = -11;
                    return kResultSave;
                }
                if (pop_up && cur == count - 1) return 0;
                if (++cur == count) cur = 0, field_changed = 0;
                picked = -1;
                stay = false;
            } else if (k == zel::kKeyF4 || k == 15) {
                if (!e.pick) {
                    std::string dummy;
                    no_choices(dummy);
                    continue;
                }
                std::string v = e.data();
                if (e.pick(v) != 0) {
                    touchwin(w);
                    wrefresh(w);
                    continue;
                }
                e.data() = v;
                field_changed = 1;
                if (!name) st->p.changed = true;
                typed = false;
                picked = -1;
                paint_value(w, first + cur);
                // The choice is checked at once (a mode sets the fields it
                // governs); the cursor stays on the field for the next key.
                if (checked(false, false)) picked = first + cur;
                break;
            } else if (k == zel::kKeyF1 || k == KEY_NPAGE || k == 14) {
                take();
                if (!placeholder() && !checked(false, true)) break;
                switch (screen) {
                case 0: return 1;
                case 1: return 2;
                case 3: return st->p.mode == "serial" ? -1 : -2;
                default: return 1;
                }
            } else if (k == kEsc || k == 24) {
                // The serial pop-up: Esc accepts the mode.
                if (pop_up || screen == 1 || screen == 2) return -1;
                if (screen == 3) return -2;
                if (!st->p.changed) return 0;
                int a = show_box(7, 30, 5, 25, {{1, {Text::unsaved_1, 0}}, {2, {Text::unsaved_2, 0}}, {4, {Text::unsaved_leave_key, 0}}, {5, {Text::unsaved_stay_key, 0}}});
                if (a == 'x' || a == 'X') return 0;
                break;
            } else if (k == zel::kKeyF2 || k == KEY_PPAGE || k == 16 || k == 1) {
                if (name) {
                    take();
                    if (!checked(false, false)) break;
                }
                class_box();
                break;
            } else if ((k == zel::kKeyF5 || k == 5) && !pop_up) {
                if (name) take();
                int r = st->valid_delete(st->p.name);
                if (r == 1) {
                    say("Invalid Entry");
                    break;
                }
                if (r == 2) {
                    show_box(7, 35, 4, 40, {{1, {Text::busy_1, 0}}, {2, {Text::busy_2, 0}}, {3, {Text::busy_3, 0}}, {5, {Text::press_any_key, 0}}}, {4});
                    remembered.clear();
                    break;
                }
                int a = show_box(7, 30, 5, 25, {{1, {Text::delete_1, 0}}, {2, {Text::delete_2, 0}}, {3, {Text::delete_3, 0}}, {5, {Text::delete_keys, 0}}});
                if (a == 'x' || a == 'X') {
                    std::string gone = st->p.name;
                    (void)st->delete_printer(gone);
                    show_box(6, 45, 7, 20, {{1, {Text::printer_deleted, 0}}, {3, {Text::saved_keys, 0}}});
                    st->p.name.clear();
                    remembered.clear();
                }
                where_next = -2;
                return 1;
            } else if (k == zel::kKeyF6 && !pop_up) {
                if (name) {
                    take();
                    if (!checked(false, false)) break;
                }
                transfer_to_hosts();
                break;
            } else if (k == '?') {
                zel::get_help(e.help, kHelp);
                restore_screen();
                break;
            } else if (k == KEY_UP || k == KEY_BTAB) {
                if (name && st->enabled()) continue;
                // The field keeps what the screen shows, unchecked; a name
                // typed there is never taken unchecked (it would make the
                // printer shown another printer without loading it).
                if (name) paint_value(w, 0);
                else take();
                cur = cur == 0 ? count - 1 : cur - 1;
                picked = -1;
                stay = false;
            } else if (k == KEY_LEFT) {
                if (offset > 0) --offset;
                wmove(w, e.row, e.col + offset);
            } else if (k == KEY_RIGHT) {
                if (offset < e.width) {
                    if (offset >= static_cast<int>(buf.size())) buf += ' ';
                    ++offset;
                }
                wmove(w, e.row, e.col + offset);
            } else if (k == KEY_BACKSPACE || k == 8 || k == 127) {
                if (offset > 0) {
                    typed = true;
                    field_changed = 1;
                    if (!name) st->p.changed = true;
                    buf.erase(offset - 1, 1);
                    --offset;
                    std::string v = buf;
                    v.resize(e.width, ' ');
                    mvwaddstr(w, e.row, e.col, v.c_str());
                    wmove(w, e.row, e.col + offset);
                }
            } else {
                field_changed = 1;
                if (!typed && k == ' ') continue;
                if (offset >= e.width || !type_ok(k, name)) continue;
                bool ok = true;
                if (e.type == 'Y' && !std::strchr("YyNn", k)) ok = false, say(text(Text::y_or_n_only));
                else if (e.type == 'S' && !std::strchr("YyNnSs", k)) ok = false, say("Must be Y, N, or S only!");
                else if (e.type == 'N' && !(k >= '0' && k <= '9')) ok = false, say(text(Text::digits_only));
                else if (e.type == 'A' && !(k >= 'Z' && k <= 'z')) ok = false, say(text(Text::letters_only));
                if (!ok) continue;
                if (!typed) {
                    buf.assign(offset, ' ');
                    typed = true;
                    std::string blank(e.width, ' ');
                    mvwaddstr(w, e.row, e.col, blank.c_str());
                }
                if (offset < static_cast<int>(buf.size())) buf[offset] = static_cast<char>(k);
                else buf += static_cast<char>(k);
                mvwaddch(w, e.row, e.col + offset, k);
                ++offset;
                if (!name) st->p.changed = true;
            }
        }
    }
}

int screen_1() {
    paint_first();
    return get_input_data(mainw, 0, 9, 0);
}

int screen_2() {
    WINDOW* w = zel::fit_newwin(17, 55, 2, 15);
    if (w == nullptr) window_failed(Text::serial_window_failed);
    keypad(w, TRUE);
    box(w, 0, 0);
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 1, 10, text(Text::serial_title, 40).c_str());
    wattroff(w, zel::tvx_bold);
    mvwhline(w, 2, 1, ACS_HLINE, 53);
    labels(w, {{Text::baud_label, 5, 3}, {Text::data_bits_label, 7, 3}, {Text::stop_bits_label, 9, 3}, {Text::parity_label, 11, 3}, {Text::flow_label, 13, 3}});
    for (int i = 9; i <= 13; ++i) paint_value(w, i);
    pop_up = true;
    popup_w = w;
    const int where = where_next;
    int r = get_input_data(w, 9, 5, 4);
    pop_up = false;
    popup_w = nullptr;
    delwin(w);
    if (r == kResultSave) {
        // The save key closes the pop-up, accepting the mode, and saves
        // nothing; the screen below goes on as it was.
        where_next = where;
        return 0;
    }
    return r;
}

int screen_3() {
    clear_window();
    labels(mainw, {{Text::model_label, 4, 3}, {Text::filebreak_label, 6, 3}, {Text::copybreak_label, 8, 3}, {Text::lf_crlf_label, 10, 3}, {Text::trantable_label, 12, 3}, {Text::alert_label, 14, 3}, {Text::filter2_label, 16, 3}, {Text::filter3_label, 18, 3}});
    for (int i = 14; i <= 21; ++i) paint_value(mainw, i);
    key_line(Text::keys_options);
    return get_input_data(mainw, 14, 8, 1);
}

int screen_6() {
    clear_window();
    labels(mainw, {{Text::url_label, 6, 3}, {Text::cmd1_label, 8, 3}, {Text::xcmd_label, 10, 3}, {Text::comments_label, 12, 3}});
    for (int i = 22; i <= 25; ++i) paint_value(mainw, i);
    key_line(st->p.mode == "serial" ? Text::keys_options : Text::keys_accessories);
    return get_input_data(mainw, 22, 4, 3);
}

// The extra-options line: its words, letters, digits and "-" only, each
// followed by one blank.
std::string clean_words(std::string_view typed) {
    std::string out, word;
    for (std::size_t i = 0; i <= typed.size(); ++i) {
        const char c = i < typed.size() ? typed[i] : ' ';
        if (c == ' ') {
            if (!word.empty()) out += word + " ";
            word.clear();
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            word += c;
        }
    }
    return out.substr(0, kExtraWordsWidth);
}

// The delay pickers of the stty detail screen: the item's choices in a small
// window at row 4, column 50, starting at the value it has. Down, LF, "+"
// and "=" move to the next choice and Up and "-" to the previous one, both
// round the list; Return takes the current choice; Esc or Ctrl-X leave.
// The choice taken, or none.
std::optional<std::string> delay_picker(int item, const std::string& now) {
    static constexpr Text titles[kDelayCount] = {Text::cr_delay, Text::nl_delay, Text::bs_delay,
                                                 Text::ff_delay, Text::vt_delay, Text::tab_delay};
    const std::vector<std::string> c = delay_choices(item);
    const int n = static_cast<int>(c.size());
    WINDOW* w = zel::fit_newwin(n + 6, 12, 4, 50);
    if (w == nullptr) {
        zel::error_msg(SysMsg::cannot_make_window, "", 0, 'n', "", "");
        return std::nullopt;
    }
    keypad(w, TRUE);
    box(w, 0, 0);
    wattron(w, zel::tvx_bold);
    mvwaddnstr(w, 1, 2, text(titles[item - ItemCr], 9).c_str(), 9);
    wattroff(w, zel::tvx_bold);
    mvwhline(w, 2, 1, ACS_HLINE, 10);
    mvwhline(w, 3 + n, 1, ACS_HLINE, 10);
    wattron(w, zel::tvx_reverse);
    mvwaddnstr(w, 4 + n, 1, text(Text::pick_keys, 10).c_str(), 10);
    wattroff(w, zel::tvx_reverse);
    int cur = static_cast<int>(std::find(c.begin(), c.end(), now) - c.begin()) % n;
    std::optional<std::string> taken;
    for (;;) {
        for (int i = 0; i < n; ++i) {
            if (i == cur) wattron(w, zel::tvx_reverse);
            mvwaddstr(w, 3 + i, 4, c[i].c_str());
            if (i == cur) wattroff(w, zel::tvx_reverse);
        }
        wmove(w, 3 + cur, 4);
        wrefresh(w);
        int k = zel::wgetchf(w);
        if (g_signalled) finish(2);
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) cur = (cur + 1) % n;
        else if (k == '-' || k == KEY_UP) cur = (cur + n - 1) % n;
        else if (k == '\r' || k == KEY_ENTER) {
            taken = c[cur];
            break;
        } else if (k == kEsc || k == 24 || k == ERR) {
            break;
        }
    }
    delwin(w);
    restore_screen();
    return taken;
}

constexpr int kExtraRow = 18;
constexpr int kExtraCol = 10;
constexpr int kExtraShown = 60;

// Shows the extra-options line from position `from` on its row: the text is
// held in the pad and 60 columns of it are copied to the screen.
void show_extra(const std::string& line, int from) {
    werase(extra_pad);
    mvwaddnstr(extra_pad, 0, 0, line.c_str(), static_cast<int>(std::min(line.size(), kExtraWordsWidth)));
    copywin(extra_pad, mainw, 0, from, kExtraRow, kExtraCol, kExtraRow, kExtraCol + kExtraShown - 1, FALSE);
}

// How the extra-options line is left.
enum class LineExit { Detail, First, Save };

// The extra-options line. Letters, digits, "-" and blank are typed at the
// cursor, over the text or, in insert mode (Ctrl-N toggles it), pushing the
// rest right; Ctrl-E deletes at the cursor; Backspace, Ctrl-H and Left move
// left, Right moves right and Home to the start; past the last position the
// cursor comes back to the start with a beep. `backward` says the line was
// entered with Up from the first left row; `item` takes the row the detail
// screen goes on at.
LineExit extra_line(Serial& s, bool backward, int& item) {
    constexpr int last = static_cast<int>(kExtraWordsWidth) - 1;
    std::string line = s.extra.substr(0, kExtraWordsWidth);
    line.resize(kExtraWordsWidth, ' ');
    int pos = 0, from = 0;
    bool insert = false, edited = false;
    LineExit out = LineExit::Detail;
    for (bool on = true; on;) {
        if (pos < from) from = pos;
        if (pos >= from + kExtraShown) from = pos - kExtraShown + 1;
        show_extra(line, from);
        wmove(mainw, kExtraRow, kExtraCol + pos - from);
        wrefresh(mainw);
        const int k = zel::wgetchf(mainw);
        if (g_signalled) finish(2);
        auto forward = [&]() {
            if (pos == last) {
                beep();
                pos = 0;
            } else {
                ++pos;
            }
        };
        if ((k >= 'a' && k <= 'z') || (k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || k == '-' || k == ' ') {
            if (insert) {
                line.insert(static_cast<std::size_t>(pos), 1, static_cast<char>(k));
                line.resize(kExtraWordsWidth);
            } else {
                line[static_cast<std::size_t>(pos)] = static_cast<char>(k);
            }
            edited = true;
            forward();
        } else if (k == 14) {
            insert = !insert;
        } else if (k == 5) {
            line.erase(static_cast<std::size_t>(pos), 1);
            line += ' ';
            edited = true;
        } else if (k == KEY_BACKSPACE || k == 8 || k == 127 || k == KEY_LEFT) {
            if (pos == 0) beep();
            else --pos;
        } else if (k == KEY_RIGHT) {
            forward();
        } else if (k == KEY_HOME) {
            pos = 0;
        } else if (k == '\t' || k == '\n' || k == '\r' || k == 4 || k == 22 || k == KEY_DOWN || k == KEY_ENTER ||
                   k == zel::kKeyF1 || k == zel::kKeyF2 || k == zel::kKeyF5) {
            // On in the direction the line was entered.
            item = backward ? ItemTab : ItemBaud;
            on = false;
        } else if (k == KEY_UP || k == KEY_BTAB) {
            item = ItemTab;
            on = false;
        } else if (k == kEsc || k == 24) {
            out = LineExit::First;
            on = false;
        } else if (k == zel::kKeyF3 || k == 21) {
            out = LineExit::Save;
            on = false;
        }
    }
    if (edited) {
        std::string words = clean_words(line);
        if (words != s.extra) st->p.changed = true;
        s.extra = words;
    }
    return out;
}

int screen_4() {
    Serial& s = st->p.serial;
    clear_window();
    wattron(mainw, zel::tvx_bold);
    mvwaddstr(mainw, 3, 32, text(Text::stty_title, 30).c_str());
    mvwaddstr(mainw, 17, 9, text(Text::stty_extra_label, 20).c_str());
    wattroff(mainw, zel::tvx_bold);
    const Text left[] = {Text::stty_baud,    Text::stty_char_size, Text::stty_stop_bits,     Text::stty_parity,
                         Text::stty_ixon,    Text::stty_ixany,     Text::stty_hardware_flow, Text::stty_rtsxoff,
                         Text::stty_clocal,  Text::stty_hupcl};
    const Text right[] = {Text::stty_opost,    Text::stty_onlcr,    Text::stty_olcuc,
                          Text::stty_cr_delay, Text::stty_nl_delay, Text::stty_bs_delay,
                          Text::stty_ff_delay, Text::stty_vt_delay, Text::stty_tab_delay};
    for (int i = 0; i < 10; ++i) mvwaddstr(mainw, 5 + i, 8, text(left[i], 15).c_str());
    for (int i = 0; i < 9; ++i) mvwaddstr(mainw, 5 + i, 50, text(right[i], 15).c_str());
    key_line(Text::keys_options);
    auto at = [](int item) { return item < 10 ? std::pair{5 + item, 24} : std::pair{5 + item - 10, 66}; };
    auto paint = [&]() {
        for (int i = 0; i < kSttyItems; ++i) {
            auto [r, c] = at(i);
            std::string v = item_text(s, i);
            v.resize(6, ' ');
            mvwaddstr(mainw, r, c, v.c_str());
        }
        show_extra(s.extra, 0);
    };
    // A fixed list of the kit; the choice, or none.
    auto choose = [](const std::vector<std::string>& c, int width) -> std::optional<std::string> {
        int i = pick(c, width);
        return i < 0 ? std::nullopt : std::optional<std::string>(c[i]);
    };
    paint();
    int item = 0;
    bool backward = false;  // the extra-options line entered with Up
    for (;;) {
        if (item == kSttyItems) {
            LineExit x = extra_line(s, backward, item);
            if (x == LineExit::First) return -2;
            if (x == LineExit::Save) {
                where_next = -11;
                return kResultSave;
            }
            paint();
            continue;
        }
        auto [row, col] = at(item);
        wmove(mainw, row, col);
        wrefresh(mainw);
        int k = zel::wgetchf(mainw);
        if (g_signalled) finish(2);
        if (k == ERR) continue;
        if (k == '\t' || k == '\n' || k == '\r' || k == KEY_DOWN || k == KEY_ENTER) {
            ++item;
            backward = false;
        } else if (k == KEY_UP) {
            backward = item == 0;
            item = item == 0 ? kSttyItems : item - 1;
        } else if (k == KEY_LEFT || k == KEY_RIGHT) {
            item = item < 10 ? (item == 9 ? 10 : item + 10) : item - 10;
        } else if (k == zel::kKeyF1 || k == kEsc || k == 14 || k == 24) {
            return -2;
        } else if (k == zel::kKeyF3 || k == 21) {
            where_next = -11;
            return kResultSave;
        } else if (k == zel::kKeyF4 || k == 15) {
            std::optional<std::string> v;
            switch (item) {
            case ItemBaud:
                if ((v = choose(baud_choices, 6))) s.baud = *v;
                break;
            case ItemDataBits:
                // 8 data bits take no parity; 7 bring back the parity they had.
                if ((v = choose(data_bits_choices, 2))) {
                    s.databits = *v;
                    s.parity = *v == "8" ? "none" : s.parity_old;
                }
                break;
            case ItemStopBits:
                if ((v = choose(stop_bits_choices, 2))) s.stopbits = *v;
                break;
            case ItemParity:
                if ((v = choose(parity_choices, 5))) s.parity = *v;
                break;
            case ItemCr: case ItemNl: case ItemBs: case ItemFf: case ItemVt: case ItemTab:
                if ((v = delay_picker(item, item_text(s, item)))) s.delay[item - ItemCr] = *v;
                break;
            default:
                if ((v = choose({"+", "-"}, 2))) set_plus(s, item, *v == "+");
                break;
            }
            if (v) st->p.changed = true;
            paint();
        } else {
            step_item(s, item);
            st->p.changed = true;
            paint();
        }
    }
}

// Why a printer named on the command line cannot be one, or none. A printer
// of the list is taken as it is; the empty name of the administration menus
// starts with no printer.
std::optional<Text> bad_start_name(const Store& s, const std::string& name) {
    if (name.empty() || s.in_list(s.printers, name)) return std::nullopt;
    // The characters first, whatever the length: each stretch of the width
    // must pass (a dot is refused only at the start of the name).
    for (std::size_t at = 0; at < name.size(); at += kNameWidth) {
        std::string part = name.substr(at, kNameWidth);
        if (at > 0 && part[0] == '.') part[0] = '_';
        if (!zel::valid_printer_name(part)) return Text::name_not_allowed;
    }
    if (name.size() > kNameWidth) return Text::name_too_long;
    if (zel::is_reserved_printer_dir(name)) return Text::name_reserved;
    return std::nullopt;
}

// A name as it may be shown on a terminal: control characters as "?", at
// most 40 characters.
std::string shown_name(const std::string& name) {
    std::string out;
    for (char c : name.substr(0, 40)) out += static_cast<unsigned char>(c) < ' ' || c == 127 ? '?' : c;
    return name.size() > 40 ? out + "..." : out;
}

bool open_dir(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return false;
    ::closedir(d);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zel::settle_setuid_home();
    constexpr const char* kUsage =
        "usage: zeldefprt [printer]\nThe printer definition editor (administrators only); a terminal of 24 x 80.\n";
    if (zel::help_asked(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // One printer name at most, and no option: refused before anything starts.
    if (argc > 1 && zel::is_option_word(argv[1])) return zel::unknown_option("zeldefprt", argv[1], kUsage);
    if (argc > 2) return zel::usage_error("zeldefprt", std::string("unexpected argument ") + argv[2], kUsage);
    const std::string home = zel::home_dir();
    zel::set_attr("TVXATTR");
    if (!open_dir(home)) {
        std::printf("%s\n", text(Text::home_missing).c_str());
        return 1;
    }
    if (!open_dir(home + "/printers")) {
        std::printf("%s\n", text(Text::printers_dir_missing).c_str());
        return 1;
    }
    struct utsname u {};
    ::uname(&u);
    std::string host(u.nodename, ::strnlen(u.nodename, 32));
    if (zel::secure(host) != 0) {
        zel::error_msg(SysMsg::user_cannot_established_request_not, "", 0, 'n', "", "");
        std::printf("%s\n", zel::catalog_text(SysMsg::user_cannot_established_request_not).c_str());
        return 1;
    }
    if (zel::admin_yes_no() != 1) return 1;
    if (const struct passwd* pw = ::getpwuid(::getuid())) login_name = pw->pw_name;
    if (::setreuid(::geteuid(), -1) != 0) return 1;

    Store store(home);
    st = &store;
    store.start_values();
    (void)store.load_lists();
    const std::string start_name = argc == 2 ? std::string(argv[1]) : store.default_printer();
    if (std::optional<Text> why = bad_start_name(store, start_name)) {
        std::fprintf(stderr, "%s\n", zel::fill_text(text(*why, 100), shown_name(start_name), 0).c_str());
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_segv;
    ::sigaction(SIGSEGV, &sa, nullptr);
    // A file that may not grow is a failed write, reported like any other.
    ::signal(SIGXFSZ, SIG_IGN);

    initscr();
    if (!zel::screen_fits()) {
        endwin();
        std::printf("%s\n", zel::window_error_text().c_str());
        return 1;
    }
    mainw = zel::fit_newwin(24, 80, 0, 0);
    if (mainw == nullptr) window_failed(Text::main_window_failed);
    msgw = derwin(mainw, 1, 74, 20, 3);
    if (msgw == nullptr) window_failed(Text::message_line_failed);
    extra_pad = newpad(1, static_cast<int>(kExtraWordsWidth));
    if (extra_pad == nullptr) window_failed(Text::extra_line_failed);
    keypad(mainw, TRUE);
    keypad(msgw, TRUE);
    scrollok(mainw, FALSE);
    typeahead(-1);
    cbreak();
    noecho();
    nonl();
    ::umask(0);
    box(mainw, 0, 0);
    mvwhline(mainw, 2, 1, ACS_HLINE, 78);
    mvwhline(mainw, 21, 1, ACS_HLINE, 78);
    wattron(mainw, zel::tvx_bold);
    mvwaddstr(mainw, 1, 22, text(Text::title, 35).c_str());
    wattroff(mainw, zel::tvx_bold);

    build_table();
    store.p.name = start_name;
    (void)name_check(store.p.name, false);
    start_up = false;

    for (;;) {
        int r;
        switch (where_next) {
        case 0: r = screen_1(); break;
        case 1: r = screen_3(); break;
        case 2: r = screen_4(); break;
        default: r = screen_6(); break;
        }
        if (r == kResultSave) do_save();
        if (r == 0) break;
        where_next += r;
        if (where_next < 0) where_next = 0;
        if (where_next > 3) where_next = 3;
    }
    finish(0);
}
