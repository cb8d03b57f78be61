// The maintenance screens of zeladmin for classes, forms and printer-control
// sets: their fields and keys. The files are read and written by zeladmdata
// and zelclsfrm; every name is checked before it becomes a path, and a save
// or delete that fails says why instead of "saved".
#include "zeladmin.h"

#include "zeladmdata.h"
#include "zelclsfrm.h"
#include "zelcurses.h"
#include "zelhome.h"
#include "zellog.h"

#include <array>
#include <cctype>
#include <functional>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zeladm {
namespace {

// One field of a screen: its text and the cursor's place in it. Typing at
// the first column starts the text anew; backspace only moves the cursor,
// and leaving the field cuts the text at the cursor unless the cursor is at
// the first column.
struct Field {
    int row = 0;
    int col = 0;     // first column
    int width = 0;   // columns shown
    int limit = 0;   // characters that may be typed
    std::string val;
    // Counts from 0 at the first column and can reach limit, one place past the last character
    // that may be typed.
    int cur = 0;

    // Draws exactly width columns: longer text is cut on the screen only, shorter text is padded
    // so old characters vanish. Drawing moves the curses cursor, so place must be called before
    // the window is refreshed for input.
    void show(WINDOW* w) const {
        std::string s = val.substr(0, static_cast<std::size_t>(width));
        s.resize(static_cast<std::size_t>(width), ' ');
        mvwaddstr(w, row, col, s.c_str());
    }
    void place(WINDOW* w) const { wmove(w, row, col + cur); }
    // Typing overwrites and does not insert: with "abcd" and the cursor at 2, an X gives "abXd"
    // and the cursor goes to 3. At the limit the key is ignored.
    void type(WINDOW* w, char c) {
        if (cur >= limit) return;
        if (cur == 0) val.clear();
        if (static_cast<std::size_t>(cur) < val.size())
            val[static_cast<std::size_t>(cur)] = c;
        else
            val.push_back(c);
        ++cur;
        show(w);
    }
    void back() {
        if (cur > 0) --cur;
    }
    // The text ends at the cursor when the cursor stands after the first column.
    void cut(WINDOW* w) {
        // With "laser12" and the cursor at 5 the text becomes "laser". At column 0 it stays whole,
        // which lets Enter pass over a field without changing it.
        if (cur > 0 && static_cast<std::size_t>(cur) < val.size()) val.resize(static_cast<std::size_t>(cur));
        show(w);
    }
    void clear(WINDOW* w) {
        val.clear();
        cur = 0;
        show(w);
    }
};

// Blanks are refused, so none can be typed into a field. Curses key codes lie above this range, so
// the callers' cast to char loses nothing.
bool printable(int c) { return c > ' ' && c < 0x7f; }
// The save keys Ctrl-U and F3 count as Enter too. The name screen treats them alike;
// run_copy_screen looks at the key again to decide whether to save.
bool is_enter(int c) {
    return c == KEY_ENTER || c == '\r' || c == '\n' || c == kCtrlU || c == KEY_DOWN || c == zel::kKeyF3;
}
bool is_back(int c) { return c == KEY_BACKSPACE || c == kCtrlH || c == KEY_LEFT || c == 127; }
bool is_flag(int c) { return c == 'y' || c == 'Y' || c == 'n' || c == 'N'; }
// An empty flag counts as no.
bool flag_on(const std::string& f) { return !f.empty() && (f[0] == 'y' || f[0] == 'Y'); }

// No caller tests the result for null, because boxed_window ends the program when the window
// cannot be made.
WINDOW* screen_window(int lines, int cols, int y, int x) {
    return boxed_window(lines, cols, y, x, Text::screen_window_failed);
}

void title(WINDOW* w, int row, int col, Text t) {
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, row, col, text(t, 35).c_str());
    wattroff(w, zel::tvx_bold);
}

void key_line(WINDOW* w, int row, Text keys) {
    wattron(w, zel::tvx_reverse);
    mvwaddstr(w, row, 1, text(keys, 58).c_str());
    wattroff(w, zel::tvx_reverse);
}

// The brackets stand just outside the field, so it needs a free column on each side: a field at
// column 44, 14 wide, gets them at 43 and 58.
void bracket(WINDOW* w, const Field& f) {
    mvwaddch(w, f.row, f.col - 1, '[');
    mvwaddch(w, f.row, f.col + f.width, ']');
}

void rule(WINDOW* w, int row) { mvwhline(w, row, 1, ACS_HLINE, 58); }

// A failure said in a box: a text such as Text::not_saved filled with why.
void say_failure(Text t, const std::string& why) { message_text(zel::fill_args(text(t), {why})); }

// ---------------------------------------------------------------------------
// Classes.

// The notice for a class named like a printer; the class is not edited.
void printer_named_notice() {
    WINDOW* w = dialog_window(8, 45, 4, 20);
    // Without a window the notice is skipped, but the caller still refuses the name.
    if (w == nullptr) return;
    mvwaddstr(w, 1, 10, text(Text::notice_title, 30).c_str());
    mvwhline(w, 2, 1, ACS_HLINE, 43);
    mvwaddstr(w, 3, 2, text(Text::printer_named_1, 40).c_str());
    mvwaddstr(w, 4, 2, text(Text::printer_named_2, 40).c_str());
    mvwhline(w, 5, 1, ACS_HLINE, 43);
    mvwaddstr(w, 6, 3, text(Text::press_any_key, 20).c_str());
    wrefresh(w);
    read_key(w);
    delwin(w);
}

// The member pick list; true when the administrator saved with F3.
bool choose_members(const std::vector<std::string>& printers, std::vector<std::uint16_t>& flags) {
    constexpr int kWidth = 15;
    WINDOW* w = screen_window(23, 30, 1, 47);
    wattron(w, zel::tvx_bold);
    mvwaddstr(w, 1, 10, text(Text::members_title, 10).c_str());
    wattroff(w, zel::tvx_bold);
    mvwhline(w, 20, 1, ACS_HLINE, 28);
    wattron(w, zel::tvx_reverse);
    mvwaddstr(w, 21, 1, text(Text::members_keys, 28).c_str());
    wattroff(w, zel::tvx_reverse);
    const int count = static_cast<int>(printers.size());
    // Each name has a zero-filled slot of 15 bytes, so printer 2 starts at byte 30. One slot is
    // kept even with no printers, so the pointer given to pick refers to real storage.
    std::vector<char> list(static_cast<std::size_t>(std::max(count, 1)) * kWidth, '\0');
    for (int i = 0; i < count; ++i)
        std::memcpy(&list[static_cast<std::size_t>(i) * kWidth], printers[static_cast<std::size_t>(i)].data(),
                    printers[static_cast<std::size_t>(i)].size());
    // Gives pick a selection to point at when there are no printers. The caller loops over the
    // printers, not the flags, so it does not look at the extra entry.
    if (flags.empty()) flags.push_back(0);
    bool saved = false;
    for (;;) {
        int r = pick(w, 2, 18, 6, list.data(), count, kWidth, 30, flags.data(), zel::kPickMulti, 1,
                                  zel::kScrollSigns);
        if (r == 3) {
            saved = true;
            break;
        }
        // Tags may already have been changed in flags by now; the caller drops them when the
        // result is false.
        if (r == zel::kPickEsc) break;
        if (r == zel::kPickHelp) help(15);
        // Help or another box may have covered the list, so the whole window is marked for
        // redrawing before pick runs again.
        touchwin(w);
    }
    delwin(w);
    return saved;
}

// Accepting a class name: load the printers and members, refuse a printer's
// name, let the members be chosen and save on F3.
void edit_class(WINDOW* w, Field& name) {
    // The name ends at the cursor from here on. One taken from the pick list has the cursor at its
    // end and so stays whole.
    name.cut(w);
    if (!valid_admin_name(name.val)) {
        say_failure(Text::bad_name, name.val);
        return;
    }
    std::vector<std::string> printers;
    if (load_printers(home(), printers) != 0)
        zel::error_msg(SysMsg::cannot_open_printer_file, home() + "/printers", errno, 'n', "", "");
    for (const std::string& p : printers)
        if (p == name.val) {
            printer_named_notice();
            return;
        }
    std::vector<std::string> members;
    load_members(home(), name.val, members);
    // Flags run parallel to printers: flags[i] belongs to printers[i]. Current members start out
    // tagged; a member that is not in the printer list gets no flag.
    std::vector<std::uint16_t> flags(printers.size(), 0);
    for (std::size_t i = 0; i < printers.size(); ++i)
        for (const std::string& m : members)
            if (m == printers[i]) flags[i] = zel::kTagged;
    if (!choose_members(printers, flags)) return;
    // Built from the printer list, so members are saved in that list's order, and an old member
    // missing from it is not among them.
    std::vector<std::string> chosen;
    for (std::size_t i = 0; i < printers.size(); ++i)
        if (flags[i] & zel::kTagged) chosen.push_back(printers[i]);
    std::string why = save_class(home(), name.val, chosen);
    if (!why.empty()) {
        say_failure(Text::not_saved, why);
        return;
    }
    // The scheduler is told only after the save has worked. If that fails, the class stays saved,
    // and the administrator sees the failure first and then the saved message.
    std::string told = tell_scheduler_classes();
    if (!told.empty()) say_failure(Text::scheduler_not_told, told);
    message_box(Text::saved);
    // Only a completed save empties the field; after a refusal or a cancelled pick the name
    // remains for another try.
    name.clear(w);
}

// The name screen of classes and translation tables: one name field, the
// pick list, delete, help, leave.
struct NameScreen {
    Text title;
    Text label;
    int help_topic;
    Text deleted;
    // Fetched anew each time the pick list is opened, so names created or deleted meanwhile are
    // taken into account.
    std::vector<std::string> (*names)();
    // Returns an empty string when the item was deleted, otherwise the reason, which is shown to
    // the administrator.
    std::string (*remove)(const std::string&);
    // Called with a name that is not empty but not yet cut or checked; both are up to the
    // function. It may clear the field, and the cursor goes back to the first column afterwards.
    void (*accept)(WINDOW*, Field&);
};

// One loop serves classes and tables; what differs comes in through s. The windows in below are
// repainted after each key, lowest first, since the dialogs a key opens may have covered them.
void run_name_screen(const NameScreen& s, const std::vector<WINDOW*>& below) {
    WINDOW* w = screen_window(9, 60, 4, 10);
    Field name{4, 44, 14, 14, {}, 0};
    auto draw = [&] {
        box(w, 0, 0);
        rule(w, 2);
        rule(w, 6);
        title(w, 1, 19, s.title);
        mvwaddstr(w, 4, 3, text(s.label, 35).c_str());
        bracket(w, name);
        name.show(w);
        key_line(w, 7, Text::name_screen_keys);
    };
    draw();
    for (;;) {
        name.place(w);
        wrefresh(w);
        int c = read_key(w);
        if (c == kCtrlX || c == kEsc) break;
        if (c == '?') {
            help(s.help_topic);
        } else if (is_enter(c)) {
            if (!name.val.empty()) {
                s.accept(w, name);
                // The next character typed now starts a new name, while Enter alone accepts the
                // same name again.
                name.cur = 0;
            }
        } else if (c == kCtrlO || c == zel::kKeyF4) {
            std::string chosen = choose_name(s.names());
            if (!chosen.empty()) {
                name.val = chosen;
                // With the cursor at the end, a following Enter or delete cuts nothing: for
                // "laser" it stands at 5, the length of the name.
                name.cur = static_cast<int>(chosen.size());
            }
        } else if (c == kCtrlE || c == zel::kKeyF5) {
            if (!name.val.empty() && name.val[0] != ' ') {
                name.cut(w);
                // The name is checked before remove is called. A bad name yields its own reason,
                // so both kinds of failure end in the same not-deleted box.
                std::string why = valid_admin_name(name.val) ? s.remove(name.val) : zel::fill_args(text(Text::bad_name), {name.val});
                if (why.empty()) {
                    message_box(s.deleted);
                    name.val.clear();
                } else {
                    say_failure(Text::not_deleted, why);
                }
            }
            name.cur = 0;
        } else if (is_back(c)) {
            name.back();
        } else if (printable(c)) {
            name.type(w, static_cast<char>(c));
        }
        // The order matters: the windows below are painted first, then this one is marked whole,
        // so the wrefresh at the top of the loop puts it over them.
        repaint(below);
        touchwin(w);
        draw();
    }
    delwin(w);
    repaint(below);
}

std::vector<std::string> class_names() { return list_dir_names(home() + "/classes", false, 100); }

// An empty result means the class is gone, even when the scheduler could not be told; that failure
// gets its own box here, and the caller then still reports the deletion.
std::string remove_class(const std::string& cls) {
    std::string why = delete_class(home(), cls);
    if (!why.empty()) return why;
    std::string told = tell_scheduler_classes();
    if (!told.empty()) say_failure(Text::scheduler_not_told, told);
    return {};
}

// ---------------------------------------------------------------------------
// Forms and printer-control sets: a name, then for each copied string a
// y/n flag and, when the flag is y, the path of the file it is copied from.

bool regular_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while a directory, a
    // missing file or an empty path does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The change a flag and path ask of one copied string; false when the path
// names no regular file.
bool copy_change(const Field& flag, const Field& path, zel::CopyChange& change) {
    // The flag decides first: n asks for removal whatever the path says. With y, an empty path
    // keeps the stored string, and a path to a regular file replaces it.
    if (!flag_on(flag.val)) {
        change.action = zel::CopyAction::Remove;
        return true;
    }
    if (path.val.empty()) {
        change.action = zel::CopyAction::Keep;
        return true;
    }
    // The change is left untouched here, so the caller must not use it after a false result.
    if (!regular_file(path.val)) return false;
    change.action = zel::CopyAction::Set;
    change.source = path.val;
    return true;
}

// State of one form or control-set screen. The flags and paths vectors have equal length, and
// paths[i] belongs to flags[i]. The window is made and deleted by the create function, not by this
// struct.
struct CopyScreen {
    WINDOW* w = nullptr;
    int message_row = 0;
    Field name;
    std::vector<Field> extra;  // the page length of a form; none for a control set
    std::vector<Field> flags;
    std::vector<Field> paths;
    // Set by each printable key, even one the field refuses, and reset when Enter moves on. It
    // makes Enter check a path even after the cursor was moved back to the first column.
    bool typed = false;

    void clear_message() {
        wmove(w, message_row, 1);
        // Writes columns 1 to 58, so the border at columns 0 and 59 stays.
        for (int i = 1; i < 59; ++i) waddch(w, ' ');
    }
    // Nothing is refreshed here; the text appears with the next wrefresh and stays until the next
    // printable key clears the row.
    void message(Text t) {
        clear_message();
        wattron(w, zel::tvx_bold);
        mvwaddstr(w, message_row, 1, text(t, 58).c_str());
        wattroff(w, zel::tvx_bold);
    }
    void message_line(const std::string& t) {
        clear_message();
        wattron(w, zel::tvx_bold);
        mvwaddnstr(w, message_row, 1, t.c_str(), 58);
        wattroff(w, zel::tvx_bold);
    }
};

// Shows what was loaded: each path only when its flag is y.
void show_loaded(CopyScreen& s) {
    for (auto& f : s.extra) f.show(s.w);
    for (std::size_t i = 0; i < s.flags.size(); ++i) {
        s.flags[i].show(s.w);
        if (!flag_on(s.flags[i].val)) s.paths[i].val.clear();
        s.paths[i].cur = 0;
        s.paths[i].show(s.w);
    }
}

// Field order: 0 name, 1 page length (forms), then flag and path pairs.
enum class Kind { Name, Digits, Flag, Path };

// Names the field that has the cursor. For Kind::Name the index is not used.
struct Place {
    Kind kind;
    int index;  // into extra, flags or paths
};

// The reference points into the screen's vectors, so they must not grow or shrink while it is in
// use; the key loop only changes the fields' contents.
Field& field_at(CopyScreen& s, Place p) {
    switch (p.kind) {
        case Kind::Name: return s.name;
        case Kind::Digits: return s.extra[static_cast<std::size_t>(p.index)];
        case Kind::Flag: return s.flags[static_cast<std::size_t>(p.index)];
        case Kind::Path: return s.paths[static_cast<std::size_t>(p.index)];
    }
    return s.name;
}

struct CopyScreenKind {
    bool form;  // forms: the page length; the flag "n" goes back to the name
    std::vector<int> help_topics;  // name, [lines], flag0, path0, flag1, path1, ...
    Text deleted;
};

// Topics come in pairs after the name and, for a form, the page length. For a control set the
// second flag (index 1) gives 1 + 2 * 1 = 3 and its path 4; a form's flag is at 2 and its path at
// 3.
int help_of(const CopyScreenKind& k, Place p) {
    std::size_t base = k.form ? 2 : 1;
    switch (p.kind) {
        case Kind::Name: return k.help_topics[0];
        case Kind::Digits: return k.help_topics[1];
        case Kind::Flag: return k.help_topics[base + 2 * static_cast<std::size_t>(p.index)];
        case Kind::Path: return k.help_topics[base + 2 * static_cast<std::size_t>(p.index) + 1];
    }
    return 0;
}

// Fills the fields below the name but does not draw them; show_loaded does that and must follow.
void load_form(CopyScreen& s) {
    zel::FormInfo info;
    if (zel::read_form(home(), s.name.val, info)) {
        // A form that cannot be read, such as a new one, starts from the defaults, and nothing
        // half read is kept.
        info = zel::FormInfo{};
    }
    std::string digits;
    if (info.has_lines)
        for (char c : info.lines) {
            // Takes at most three leading digits: "72 x" gives "72", "1200" gives "120", and text
            // that starts with a letter gives none, so 66 is used below.
            if (!std::isdigit(static_cast<unsigned char>(c)) || digits.size() == 3) break;
            digits += c;
        }
    s.extra[0].val = digits.empty() ? "66" : digits;
    s.extra[0].cur = 0;
    s.flags[0].val = info.download.present ? "y" : "n";
    // A download string without a known source shows y with an empty path, which copy_change turns
    // into Keep, so saving it unchanged does not drop the string.
    s.paths[0].val = info.download.present && info.download.has_source ? info.download.source : "";
}

// Entry i of the set's parts goes to flag and path i, the same index save_copy_screen uses on the
// way back. A set that cannot be read shows four flags of n.
void load_control(CopyScreen& s) {
    zel::ControlSet set;
    if (zel::read_control(home(), s.name.val, set)) set = zel::ControlSet{};
    for (std::size_t i = 0; i < 4; ++i) {
        s.flags[i].val = set.parts[i].present ? "y" : "n";
        s.paths[i].val = set.parts[i].present && set.parts[i].has_source ? set.parts[i].source : "";
    }
}

// Control sets must also pass zel::valid_control_name; forms need only the general check.
bool valid_set_name(const CopyScreenKind& k, const std::string& name) {
    return valid_admin_name(name) && (k.form || zel::valid_control_name(name));
}

// Saves the form or set; Text::saved is shown when it was.
void save_copy_screen(const CopyScreenKind& k, CopyScreen& s) {
    if (!valid_set_name(k, s.name.val)) {
        say_failure(Text::bad_name, s.name.val);
        return;
    }
    // All changes are worked out before anything is written, so one bad path stops the save with
    // the stored files untouched. A form uses only the first of the four entries.
    std::array<zel::CopyChange, 4> changes{};
    for (std::size_t i = 0; i < s.flags.size(); ++i)
        if (!copy_change(s.flags[i], s.paths[i], changes[i])) {
            // The message row keeps the reason visible after the box below has been closed.
            s.message(Text::no_regular_file);
            say_failure(Text::not_saved, text(Text::no_regular_file));
            return;
        }
    zel::FileError e = k.form ? zel::write_form(home(), s.name.val, s.extra[0].val, changes[0])
                              : zel::write_control(home(), s.name.val, changes);
    if (e) {
        say_failure(Text::not_saved, e.what);
        return;
    }
    message_box(Text::saved);
}

// The loop keeps the current field in at. Each key acts on that field and may move at, then all is
// redrawn. It ends on Ctrl-X or Esc without saving; the caller still owns the window.
void run_copy_screen(const CopyScreenKind& k, CopyScreen& s, const std::vector<WINDOW*>& below,
                     const std::function<void()>& draw) {
    const std::size_t pairs = s.flags.size();
    Place at{Kind::Name, 0};
    // After the last pair the cursor wraps to the name: with four pairs, flag 2 leads to flag 3,
    // and flag 3 to the name.
    auto next_flag = [&](std::size_t i) -> Place {
        if (i + 1 < pairs) return {Kind::Flag, static_cast<int>(i + 1)};
        return {Kind::Name, 0};
    };
    // With y the cursor goes to the path of the same pair. With n that path is emptied and
    // skipped, so a form returns to its name and a set goes to its next flag.
    auto after_flag = [&](std::size_t i) -> Place {
        if (flag_on(s.flags[i].val)) return {Kind::Path, static_cast<int>(i)};
        s.paths[i].clear(s.w);
        return k.form ? Place{Kind::Name, 0} : next_flag(i);
    };
    for (;;) {
        // Refers to the field the key was typed in, and still does after at has moved on below.
        Field& f = field_at(s, at);
        f.place(s.w);
        wrefresh(s.w);
        int c = read_key(s.w);
        if (c == kCtrlX || c == kEsc) break;
        if (c == '?') {
            help(help_of(k, at));
        } else if (is_back(c)) {
            f.back();
        } else if (c == KEY_UP) {
            switch (at.kind) {
                case Kind::Name:
                    // Up from the name wraps to the last pair, onto its path if the flag is y and
                    // onto the flag otherwise. Without a name the cursor stays where it is.
                    if (!s.name.val.empty()) {
                        std::size_t last = pairs - 1;
                        at = flag_on(s.flags[last].val) ? Place{Kind::Path, static_cast<int>(last)}
                                                         : Place{Kind::Flag, static_cast<int>(last)};
                        if (k.form && !flag_on(s.flags[0].val)) at = {Kind::Flag, 0};
                    }
                    break;
                case Kind::Digits: at = {Kind::Name, 0}; break;
                case Kind::Path: at = {Kind::Flag, at.index}; break;
                case Kind::Flag:
                    // Going up from a flag, the path of the pair before is visited only when its
                    // flag is y, matching the way down in after_flag.
                    if (at.index == 0)
                        at = k.form ? Place{Kind::Digits, 0} : Place{Kind::Name, 0};
                    else if (flag_on(s.flags[static_cast<std::size_t>(at.index - 1)].val))
                        at = {Kind::Path, at.index - 1};
                    else
                        at = {Kind::Flag, at.index - 1};
                    break;
            }
            // On arrival the cursor is at the first column, so typing replaces the text and Enter
            // keeps it.
            field_at(s, at).cur = 0;
        } else if (is_enter(c)) {
            // A save key first does all that Enter does in the current field, so its cut and
            // checks come before the save. An empty or bad name sets stop, and nothing is saved.
            bool save = c == kCtrlU || c == zel::kKeyF3;
            bool stop = false;
            switch (at.kind) {
                case Kind::Name:
                    s.typed = false;
                    if (s.name.val.empty()) {
                        stop = true;
                        break;
                    }
                    // The files are read only when the cursor has left the first column, as after
                    // typing a name. Enter at column 0 keeps the edits already made to the other
                    // fields.
                    if (s.name.cur > 0) {
                        s.name.cut(s.w);
                        if (!valid_set_name(k, s.name.val)) {
                            say_failure(Text::bad_name, s.name.val);
                            s.name.clear(s.w);
                            stop = true;
                            break;
                        }
                        if (k.form)
                            load_form(s);
                        else
                            load_control(s);
                        show_loaded(s);
                    }
                    at = k.form ? Place{Kind::Digits, 0} : Place{Kind::Flag, 0};
                    break;
                case Kind::Digits:
                    s.typed = false;
                    if (f.cur > 0) f.cut(s.w);
                    at = {Kind::Flag, 0};
                    break;
                case Kind::Flag:
                    s.typed = false;
                    at = after_flag(static_cast<std::size_t>(at.index));
                    break;
                case Kind::Path:
                    // A loaded path passed over untouched is not checked here; save_copy_screen
                    // still checks it before writing.
                    if (s.typed || f.cur > 0) {
                        f.cut(s.w);
                        if (!regular_file(f.val)) {
                            s.message(Text::no_regular_file);
                            // The cursor stays in this path, and typed keeps its value, so after
                            // typing a second Enter checks the path again even from the first
                            // column.
                            f.cur = 0;
                            break;
                        }
                        s.typed = false;
                    }
                    at = k.form ? Place{Kind::Name, 0} : next_flag(static_cast<std::size_t>(at.index));
                    break;
            }
            field_at(s, at).cur = 0;
            if (save && !stop) {
                save_copy_screen(k, s);
                // Back to the name whether or not the save worked; the other fields keep their
                // contents for another try.
                at = {Kind::Name, 0};
                s.name.cur = 0;
            }
        } else if (c == kCtrlO || c == zel::kKeyF4) {
            if (at.kind == Kind::Name) {
                std::string chosen = choose_name(list_dir_names(home() + (k.form ? "/forms" : "/prtcntl"), true, 100));
                // Leaving the list without a choice keeps the name already in the field, and a
                // valid one is then loaded again, which replaces edits made in the other fields.
                if (!chosen.empty()) s.name.val = chosen;
                if (!s.name.val.empty() && valid_set_name(k, s.name.val)) {
                    if (k.form)
                        load_form(s);
                    else
                        load_control(s);
                    s.name.cur = 0;
                    s.name.show(s.w);
                    show_loaded(s);
                    at = k.form ? Place{Kind::Digits, 0} : Place{Kind::Flag, 0};
                }
            } else if (at.kind == Kind::Flag) {
                char answer = 0;
                // Only 0 means an answer was given; otherwise the flag and the cursor's field stay
                // as they were. An answer moves on just as Enter does.
                if (choices_yn(answer) == 0) {
                    f.val = std::string(1, answer);
                    f.show(s.w);
                    at = after_flag(static_cast<std::size_t>(at.index));
                }
            } else {
                choices_none();
            }
            field_at(s, at).cur = 0;
        } else if (c == kCtrlE || c == zel::kKeyF5) {
            // Delete works on the name from whichever field has the cursor. The name is cut only
            // when its own cursor has left the first column.
            if (!s.name.val.empty() && s.name.val[0] != ' ') {
                if (s.name.cur > 0) s.name.cut(s.w);
                if (!valid_set_name(k, s.name.val)) {
                    say_failure(Text::bad_name, s.name.val);
                } else {
                    zel::FileError e = k.form ? zel::delete_form(home(), s.name.val)
                                              : zel::delete_control(home(), s.name.val);
                    if (e) {
                        say_failure(Text::not_deleted, e.what);
                    } else {
                        message_box(k.deleted);
                        // All fields are emptied only after a successful delete; on failure the
                        // screen keeps what it showed.
                        s.name.val.clear();
                        for (auto& x : s.extra) x.val.clear();
                        for (auto& x : s.flags) x.val = "n";
                        for (auto& x : s.paths) x.val.clear();
                    }
                }
            }
            at = {Kind::Name, 0};
            s.name.cur = 0;
        } else if (printable(c)) {
            // A message from an earlier failure goes away as soon as the administrator types
            // again.
            s.clear_message();
            s.typed = true;
            switch (at.kind) {
                case Kind::Name:
                case Kind::Path: f.type(s.w, static_cast<char>(c)); break;
                case Kind::Digits:
                    if (std::isdigit(c)) f.type(s.w, static_cast<char>(c));
                    break;
                case Kind::Flag:
                    // The letter replaces the flag at once and the cursor does not move, so the
                    // choice can be changed until Enter acts on it. Either case is kept as typed.
                    if (is_flag(c)) {
                        f.val = std::string(1, static_cast<char>(c));
                        f.show(s.w);
                    }
                    break;
            }
        }
        // Same order as in run_name_screen: what lies below first, then this window marked whole,
        // then its contents drawn afresh from the fields.
        repaint(below);
        touchwin(s.w);
        draw();
    }
}

}  // namespace

void create_classes(WINDOW* menu) {
    // The values follow the member order of NameScreen. Topic 15 is also the help of the member
    // pick list, which edit_class opens.
    NameScreen s{Text::class_title, Text::class_name_label, 15, Text::class_deleted, class_names, remove_class, edit_class};
    run_name_screen(s, {stdscr, menu});
}

void create_forms(WINDOW* menu) {
    CopyScreen s;
    s.w = screen_window(16, 60, 4, 10);
    // The draw function below leaves row 12 alone, so a message there outlasts the redraw after
    // each key.
    s.message_row = 12;
    s.name = Field{4, 44, 14, 14, {}, 0};
    s.extra = {Field{6, 44, 3, 3, "66", 0}};
    s.flags = {Field{8, 44, 1, 1, "n", 0}};
    // The path takes columns 4 to 57, with its brackets at 3 and 58. A loaded path may be longer
    // than 54: only the drawn part is cut, val keeps all of it.
    s.paths = {Field{11, 4, 54, 54, {}, 0}};
    auto draw = [&] {
        box(s.w, 0, 0);
        rule(s.w, 2);
        rule(s.w, 13);
        title(s.w, 1, 19, Text::form_title);
        mvwaddstr(s.w, 4, 3, text(Text::form_name_label, 35).c_str());
        mvwaddstr(s.w, 6, 3, text(Text::form_length_label, 35).c_str());
        mvwaddstr(s.w, 8, 3, text(Text::form_download_label, 35).c_str());
        mvwaddstr(s.w, 10, 3, text(Text::form_download_source_label, 36).c_str());
        for (Field* f : {&s.name, &s.extra[0], &s.flags[0], &s.paths[0]}) {
            bracket(s.w, *f);
            f->show(s.w);
        }
        key_line(s.w, 14, Text::copy_screen_keys);
    };
    draw();
    // Topics in the order help_of expects: name, page length, flag, path.
    CopyScreenKind k{true, {16, 17, 18, 19}, Text::form_deleted};
    run_copy_screen(k, s, {stdscr, menu}, draw);
    delwin(s.w);
    repaint({stdscr, menu});
}

void create_print_cntl() {
    CopyScreen s;
    s.w = screen_window(24, 60, 0, 10);
    s.message_row = 21;
    s.name = Field{4, 44, 14, 14, {}, 0};
    for (int i = 0; i < 4; ++i) {
        // Each pair takes four rows: for i = 3 the flag is on row 18 and the path on row 20, just
        // above the message row 21.
        s.flags.push_back(Field{6 + 4 * i, 44, 1, 1, "n", 0});
        s.paths.push_back(Field{8 + 4 * i, 4, 54, 54, {}, 0});
    }
    // The order must match the parts of zel::ControlSet, because flags and paths are loaded and
    // saved by the same index.
    const Text labels[4][2] = {{Text::preload_label, Text::preload_source_label},
                               {Text::postload_label, Text::postload_source_label},
                               {Text::precopy_label, Text::precopy_source_label},
                               {Text::postcopy_label, Text::postcopy_source_label}};
    // The first label shares the flag's row and the second stands right above the path: for i = 2
    // they are on rows 14 and 15, with the path on 16.
    const int label_rows[4][2] = {{6, 7}, {10, 11}, {14, 15}, {18, 19}};
    auto draw = [&] {
        box(s.w, 0, 0);
        rule(s.w, 2);
        title(s.w, 1, 14, Text::control_title);
        mvwaddstr(s.w, 4, 3, text(Text::control_name_label, 35).c_str());
        bracket(s.w, s.name);
        s.name.show(s.w);
        for (int i = 0; i < 4; ++i) {
            mvwaddstr(s.w, label_rows[i][0], 3, text(labels[i][0], 35).c_str());
            mvwaddstr(s.w, label_rows[i][1], 3, text(labels[i][1], 36).c_str());
            bracket(s.w, s.flags[static_cast<std::size_t>(i)]);
            bracket(s.w, s.paths[static_cast<std::size_t>(i)]);
            s.flags[static_cast<std::size_t>(i)].show(s.w);
            s.paths[static_cast<std::size_t>(i)].show(s.w);
        }
        key_line(s.w, 22, Text::copy_screen_keys);
    };
    // Drawn once and not in draw, because messages use the same row 21: drawing the rule again
    // after each key would wipe them.
    rule(s.w, 21);
    draw();
    // Nine topics: one for the name, then a flag and a path topic for each of the four pairs.
    CopyScreenKind k{false, {20, 21, 22, 23, 24, 46, 47, 48, 49}, Text::control_deleted};
    run_copy_screen(k, s, {stdscr}, draw);
    delwin(s.w);
    repaint({stdscr});
}

namespace {

std::vector<std::string> table_names() { return list_tables(home()); }

// Turns the 0-or-error result of delete_table into what run_name_screen expects: empty on success,
// otherwise the table's path with the system's error text.
std::string remove_table(const std::string& table) {
    if (delete_table(home(), table) == 0) return {};
    return tran_path(home(), table) + ": " + std::strerror(errno);
}

void edit_table(WINDOW* w, Field& name) {
    name.cut(w);
    if (!valid_admin_name(name.val)) {
        say_failure(Text::bad_name, name.val);
        return;
    }
    // The grid editor runs to its end before this returns. The name stays in the field, so Enter
    // opens the same table again.
    tran_tab(name.val);
}

}  // namespace

void create_tran() {
    // Translation tables use the same loop as classes, with their own functions for listing,
    // deleting and editing.
    NameScreen s{Text::tran_title, Text::tran_name_label, 44, Text::tran_deleted, table_names, remove_table, edit_table};
    run_name_screen(s, {stdscr});
}

}  // namespace zeladm
