// arcmgr: the full-screen editor of the archive settings in constants/: the
// archive mode, directories, age, span and temporary days on screen 1 and,
// for the CD-set archive ("tenx"), the TenX_ keys on screen 2. A save writes
// the keys changed since the start, each file replaced whole. A missing
// archive folder it is asked to make is made 0755 (the temporary folder
// 0700), whatever the umask. A fatal signal only sets a flag; the key wait
// sees it within its time-out.
#include "zelarcvals.h"
#include "zelcurses.h"
#include "zelfieldedit.h"
#include "zelhome.h"
#include "zellog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zelarc::Values;
using zelfield::Field;

using Text = ArchiveScreen;

constexpr const char* kHelpCatalog = "ZELarchelp";


// A catalog text cut to `size` characters.
template <zel::CatalogMessage M>
std::string text_of(M message, int size) {
    char buf[128];
    // The limit of 127 keeps the size below the 128 bytes of buf, whatever width a caller asks
    // for.
    zel::get_msg(message, buf, std::min(size, 127));
    return buf;
}
std::string stext(Text t, int size) { return text_of(t, size); }

// The values exist twice: start stays as it was loaded, while the fields of both screens hold
// pointers into now and edit it in place. A save compares the two. The object is static because
// those pointers and the address of redisplay are handed to the field editor and must stay valid.
struct App {
    std::string home;
    Values start, now;
    zelfield::EditorFrame frame;
    bool redisplay = false;
};
App app;

// Does not return, which is why the leave and save cases in main end with it instead of a break.
[[noreturn]] void finish(int status, const std::string& after = {}) {
    zelfield::finish_editor(app.frame, status, after);
}

void check_signal() { zelfield::finish_on_stop(app.frame); }

// A reference, not a copy: screen_of stores its address in a Field, so what is typed lands
// straight in app.now.
std::string& value(int s) { return app.now.text[static_cast<std::size_t>(s)]; }

// touchwin marks the whole window as changed. Without it wrefresh would find nothing new to draw,
// and the remains of a closed box would stay on the screen.
void repaint() {
    touchwin(app.frame.win);
    wrefresh(app.frame.win);
}

// A bordered box of texts at row 4, column 40 that waits for a key; the
// key, which chooses (the kit's message box takes any key alike).
int text_box(int rows, const std::vector<std::pair<Text, int>>& lines) {
    // The height counts the two border rows: 6 rows hold the 4 lines of the missing-folder
    // question, on rows 1 to 4. At 35 columns, a text of 31 starting in column 2 ends in column
    // 32, clear of the border.
    WINDOW* b = zel::fit_newwin(rows, 35, 4, 40);
    if (b == nullptr) {
        zel::error_msg(SysMsg::archive_settings_editor_cannot_create, "", 0, 'n', " ", " ");
        // 0 matches no choice, so a box that cannot be made counts as "do not create".
        return 0;
    }
    box(b, 0, 0);
    int row = 1;
    for (auto [t, size] : lines) mvwaddnstr(b, row++, 2, stext(t, size).c_str(), size);
    wrefresh(b);
    int key = zelfield::read_key(b, check_signal);
    delwin(b);
    repaint();
    return key;
}

// Makes the archive folder `path` with exactly `mode`, whatever the umask:
// made closed (0700, which no umask widens), then opened without following
// a link and given its mode on the descriptor. A name that is already
// taken is left as it is.
void make_archive_folder(const std::string& path, mode_t mode) {
    // A failed mkdir ends it here, be it a taken name or a missing parent folder; parents are not
    // made, and the mode of something that already exists is not touched.
    if (::mkdir(path.c_str(), 0700) != 0) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // If the new folder cannot be opened, it stays with the closed mode it was made with.
    if (fd < 0) return;
    (void)::fchmod(fd, mode);
    ::close(fd);
}

// The check of a folder field: a missing folder is offered to be made. The
// archive's folders are made so that no user can write them (the viewer and
// the status server refuse an archive folder a user can write); the
// temporary folder, where the system unpacks archived reports, is the
// system's alone.
std::function<bool(std::string&)> valid_dir(mode_t mode) {
    // The result is true on every path: the check informs and offers, but does not refuse the
    // name. The mode is captured by value because the function outlives the call to valid_dir.
    return [mode](std::string& v) {
        struct stat st {};
        // stat follows links, so a link to a folder passes. A name that belongs to something other
        // than a folder also brings up the question; answering c then changes nothing, since mkdir
        // fails on a taken name.
        if (::stat(v.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        int key = text_box(6, {{Text::dir_missing, 30},
                                {Text::dir_missing_create, 31},
                                {Text::dir_missing_keep, 30},
                                {Text::dir_missing_keep_end, 30}});
        if (key == 'c' || key == 'C') make_archive_folder(v, mode);
        return true;
    };
}
constexpr mode_t kArchiveFolderMode = 0755;
constexpr mode_t kArchiveTmpMode = 0700;

// Existence is enough here, whatever the kind of file, and a missing one is reported but kept.
bool valid_file(std::string& v) {
    struct stat st {};
    if (::stat(v.c_str(), &st) == 0) return true;
    // Only said: the kit's message box.
    std::string second = stext(Text::file_missing_kept, 31);
    while (!second.empty() && second.back() == ' ') second.pop_back();
    // The trailing blanks of the first part were stripped above, so the two catalog texts join
    // with a single blank between them.
    second += " " + stext(Text::file_missing_kept_end, 30);
    if (zel::msg_box(app.frame.win, stext(Text::file_missing, 30).c_str(), 1, second.c_str()) != 0)
        zel::error_msg(SysMsg::archive_settings_editor_cannot_create, "", 0, 'n', " ", " ");
    repaint();
    return true;
}

// Both ends belong to the range: range(1, 4) accepts 1 and 4 and refuses 0 and 5.
std::function<bool(std::string&)> range(long low, long high) {
    return [low, high](std::string& v) {
        long n = zelarc::number_of(v);
        return n >= low && n <= high;
    };
}

// The items are copied into the returned function, since it is called long after the caller's list
// is gone. With first_char the choice shrinks to its key letter or digit: "3 - monthly" gives "3",
// "Months" gives "M". A choice given up returns false before the value is cut.
std::function<bool(std::string&)> pick_from(std::vector<std::string> items, bool first_char) {
    return [items, first_char](std::string& chosen) {
        if (!zelfield::choose(items, chosen)) return false;
        if (first_char) chosen = chosen.substr(0, 1);
        return true;
    };
}

Field field(int row, int col, int width, char type, Text prompt, std::string* v, int help) {
    return zelfield::make_field(row, col, width, type, stext(prompt, 75), v, help);
}

struct Label {
    Text text;
    int row, width;
    int col = 3;
};
// Built anew by screen_of for each turn of the loop in main, because labels, skipped fields and
// the target of the folder field depend on the archive mode at that moment.
struct Screen {
    std::optional<Text> title;
    std::vector<Label> labels;
    std::vector<Field> fields;
};

// Shared by the number, the unit and the rest of the unit's word in column 70. The label in
// screen_of carries its own 11 and has to move along with it.
constexpr int kAgeRow = 11;

Screen screen_of(int n) {
    Screen s;
    const bool tx = zelarc::tenx(app.now);
    if (n == 1) {
        s.labels = {{Text::archive_mode_label, 6, 58},
                    {tx ? Text::cd_set_1_dir_label : Text::archive_dir_label, 7, 14},
                    {Text::temporary_dir_label, 9, 14},
                    {Text::archive_age_label, 11, 58},
                    // Its 60 characters start a column early, so "4 yearly)"
                    // stays whole and a blank keeps it off the field.
                    {Text::archive_span_label, 12, 60, 2},
                    {Text::temporary_days_label, 13, 58}};
        // Row 8 belongs to the second CD-set folder. In normal mode it has no label, and its field
        // is skipped below.
        if (tx) s.labels.push_back({Text::cd_set_2_dir_label, 8, 14});
        Field f = field(6, 63, 14, 'A', Text::archive_mode_prompt, &value(zelarc::kMode), 18);
        // Lowers A to Z in place before comparing, so "TENX" is stored as "tenx". The redisplay
        // flag is raised whatever the verdict, since a new mode changes labels and fields of this
        // screen.
        f.check = [](std::string& v) {
            for (char& c : v)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            app.redisplay = true;
            return v == "normal" || v == "tenx";
        };
        f.pick = pick_from({"normal        ", "tenx          "}, false);
        s.fields.push_back(f);
        // One field serves two keys: in tenx mode it edits the first CD-set folder, otherwise the
        // plain archive folder. The key not shown keeps its value in app.now.
        f = field(7, 18, 60, 'X', Text::archive_dir_prompt, &value(tx ? zelarc::kArchive1 : zelarc::kDir), tx ? 19 : 2);
        f.check = valid_dir(kArchiveFolderMode);
        s.fields.push_back(f);
        f = field(8, 18, 60, 'X', Text::archive_dir_prompt, &value(zelarc::kArchive2), 19);
        f.check = valid_dir(kArchiveFolderMode);
        // The field stays in the list and is only marked, so the fields keep the same positions in
        // both modes.
        f.skip = !tx;
        s.fields.push_back(f);
        f = field(9, 18, 60, 'X', Text::temporary_dir_prompt, &value(zelarc::kTdir), 3);
        f.check = valid_dir(kArchiveTmpMode);
        s.fields.push_back(f);
        f = field(kAgeRow, 63, 3, 'N', Text::archive_age_prompt, &app.now.age_number, 4);
        f.check = [](std::string&) { return true; };
        s.fields.push_back(f);
        f = field(kAgeRow, 68, 1, 'A', Text::archive_age_prompt, &app.now.age_unit, 4);
        // Raises the letter to upper case, then writes the rest of the unit's word beside the
        // field at once. Without this, the word of the earlier unit would stand there until the
        // next draw().
        f.check = [](std::string& v) {
            for (char& c : v)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (v != "D" && v != "M" && v != "Y") return false;
            mvwaddstr(app.frame.win, kAgeRow, 70, zelarc::unit_rest(v).c_str());
            return true;
        };
        f.pick = pick_from({"Days  ", "Months", "Years "}, true);
        s.fields.push_back(f);
        f = field(12, 63, 1, 'N', Text::archive_span_prompt, &value(zelarc::kSpan), 5);
        // The limits match the four choices offered by the pick list on the next line; a new span
        // needs both changed.
        f.check = range(1, 4);
        f.pick = pick_from({"1 - daily        ", "2 - every 10 days", "3 - monthly      ", "4 - yearly       "}, true);
        s.fields.push_back(f);
        f = field(13, 63, 3, 'N', Text::temporary_days_prompt, &value(zelarc::kTmp), 6);
        f.check = range(0, 365);
        s.fields.push_back(f);
    } else {
        s.title = Text::cd_set_screen_title;
        s.labels = {{Text::cd_active_label, 6, 58},     {Text::mount_point_label, 8, 14},
                    {Text::full_point_label, 10, 58},   {Text::notify_address_label, 12, 14},
                    {Text::notify_user_label, 13, 14},  {Text::notice_times_label, 15, 58},
                    {Text::check_seconds_label, 16, 58}};
        Field f = field(6, 63, 1, 'Y', Text::cd_active_prompt, &app.now.active_flag, 20);
        // The test for empty comes first because v[0] is read and written; an empty value then
        // fails the comparison. "Y" becomes "y" and passes.
        f.check = [](std::string& v) {
            if (!v.empty() && v[0] >= 'A' && v[0] <= 'Z') v[0] = static_cast<char>(v[0] - 'A' + 'a');
            return v == "y" || v == "n";
        };
        f.pick = pick_from({"yes  ", "no   "}, true);
        s.fields.push_back(f);
        f = field(8, 18, 60, 'X', Text::mount_point_prompt, &value(zelarc::kMountPoint), 22);
        f.check = valid_dir(kArchiveFolderMode);
        s.fields.push_back(f);
        f = field(10, 63, 4, 'N', Text::full_point_prompt, &value(zelarc::kFullPoint), 23);
        f.check = range(1, 640);
        s.fields.push_back(f);
        f = field(12, 18, 60, 'X', Text::notify_address_prompt, &value(zelarc::kNotifyAddress), 24);
        f.check = valid_file;
        s.fields.push_back(f);
        s.fields.push_back(field(13, 63, 8, 'X', Text::notify_user_prompt, &value(zelarc::kNotifyUser), 25));
        f = field(15, 63, 3, 'N', Text::notice_times_prompt, &value(zelarc::kTimes), 26);
        f.check = range(1, 999);
        s.fields.push_back(f);
        f = field(16, 63, 3, 'N', Text::check_seconds_prompt, &value(zelarc::kInterval), 27);
        // 999 is the most that the three columns of the field hold; 29 is refused, 30 passes.
        f.check = range(30, 999);
        s.fields.push_back(f);
    }
    return s;
}

void draw(const Screen& s) {
    // The body is cleared first, or labels and fields of the other screen or mode would shine
    // through where the new ones leave gaps.
    zelfield::clear_editor_body(app.frame);
    if (s.title) mvwaddnstr(app.frame.win, 3, 3, stext(*s.title, 60).c_str(), 60);
    for (const Label& l : s.labels) mvwaddnstr(app.frame.win, l.row, l.col, stext(l.text, l.width).c_str(), l.width);
    for (const Field& f : s.fields) {
        if (f.skip) continue;
        zelfield::draw_bracketed(app.frame.win, f);
        // The unit field is recognised by the address it edits, not by its position in the list.
        if (f.value == &app.now.age_unit) mvwaddstr(app.frame.win, kAgeRow, 70, zelarc::unit_rest(*f.value).c_str());
    }
    wattron(app.frame.win, zel::tvx_reverse);
    std::string keys = stext(zelarc::tenx(app.now) ? Text::keys_two_screens : Text::keys_one_screen, 78);
    // Padding to 78 makes the reverse bar span the full inner width and covers a longer key line
    // drawn before.
    keys.resize(78, ' ');
    mvwaddnstr(app.frame.win, 22, 1, keys.c_str(), 78);
    wattroff(app.frame.win, zel::tvx_reverse);
    wrefresh(app.frame.win);
}

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more is the exit status; a negative one means that the editor is to start.
    if (int rc = zel::no_arguments(argc, argv, "arcmgr",
                                   "usage: arcmgr\nEdits the archive settings in $LPHOME/constants on two screens.\n");
        rc >= 0)
        return rc;
    app.home = zel::home_dir();
    zelarc::Loaded loaded = zelarc::load_values(app.home);
    // Reported before curses starts, and not fatal: the editor goes on with the values it was
    // given.
    for (const auto& [path, err] : loaded.logged) zel::error_msg(SysMsg::archive_settings_editor_cannot_open, path, err, 'n', " ", " ");
    app.start = loaded.values;
    app.now = loaded.values;

    // The handlers go in before the screen starts, so the editor does not run in curses mode
    // without them.
    zelfield::install_editor_signals();
    zel::require_terminal("arcmgr");
    if (!zelfield::start_editor_screen(app.frame, SysMsg::archive_settings_editor_cannot_create, "arcmgr")) return 1;
    cbreak();
    noecho();
    nonl();
    keypad(app.frame.win, TRUE);
    keypad(app.frame.msg, TRUE);
    zel::set_attr("TVXATTR");

    zelfield::draw_editor_frame(app.frame, stext(Text::title, 35));

    zelfield::Style style;
    style.check_on_up = true;
    style.letter_low = 'A';
    style.msg_y = stext(Text::answer_y_or_n, 70);
    style.msg_n = stext(Text::digits_only, 70);
    style.msg_a = stext(Text::letters_only, 70);
    style.invalid = text_of(DialogText::invalid_entry, 70);
    style.no_choices = text_of(DialogText::sorry_no_choices_available, 26);
    style.help_catalog = kHelpCatalog;
    style.bold = zel::tvx_bold;
    // The editor gets the address of the flag that the mode check raises while edit_fields is
    // running; the loop below clears it again.
    style.redisplay = &app.redisplay;
    style.idle = check_signal;

    int n = 1;
    int start_field = 0;
    for (;;) {
        if (n == 2 && !zelarc::tenx(app.now)) n = 1;
        Screen s = screen_of(n);
        draw(s);
        int current = start_field;
        // Taken over into current and reset, so that a chosen start field counts for one turn
        // only.
        start_field = 0;
        zelfield::End end = zelfield::edit_fields(app.frame.win, app.frame.msg, s.fields, current, style);
        switch (end) {
        // After the mode was checked, screen 1 is built again for the new mode, and editing
        // resumes at field 1, the folder below the mode, rather than at the mode itself.
        case zelfield::End::redisplay:
            app.redisplay = false;
            n = 1;
            start_field = 1;
            break;
        case zelfield::End::next:
            // In normal mode there is no second screen, so "next" stays on the first.
            n = zelarc::tenx(app.now) ? 2 : 1;
            break;
        case zelfield::End::previous:
            n = 1;
            break;
        case zelfield::End::leave:
            finish(0);
        case zelfield::End::save: {
            std::vector<std::string> written;
            std::vector<zelarc::SaveFailure> failed = zelarc::save_changed(app.start, app.now, written);
            std::string report;
            // One failed key does not hide the others: each is logged and gets its own line in the
            // report that finish receives, and a single failure is enough for exit status 1.
            for (const auto& f : failed) {
                zel::error_msg(SysMsg::archive_settings_editor_cannot_write, f.key, f.err, 'n', " ", " ");
                report += "arcmgr: cannot write " + app.home + "/constants/" + f.key + ": " +
                          zel::errno_text(f.err) + "\n";
            }
            zel::get_help(17, kHelpCatalog);
            finish(failed.empty() ? 0 : 1, report);
        }
        }
    }
}
