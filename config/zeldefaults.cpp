// zeldefaults: the full-screen editor of the installation-wide defaults in
// constants/. Three screens of typed fields over sixteen settings; a save
// writes the settings changed since the start, each file replaced whole.
// A fatal signal only sets a flag; the key wait sees it within its time-out.
#include "zelcurses.h"
#include "zeldefvals.h"
#include "zelfieldedit.h"
#include "zelhome.h"
#include "zellog.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using zeldef::Values;
using zelfield::Field;

using Text = DefaultsScreen;

constexpr const char* kHelpCatalog = "ZELdefhelp";


std::string stext(Text t, int size) {
    char buf[128];
    zel::get_msg(t, buf, std::min(size, 127));
    return buf;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Names of the sub-directories (or regular files) of a directory, cut to 14
// characters, at most `cap`; SysMsg::defaults_editor_cannot_open logged when
// it cannot be opened.
std::vector<std::string> names_in(const std::string& dir, bool dirs, std::size_t cap) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        zel::error_msg(SysMsg::defaults_editor_cannot_open, dir, errno, 'n', " ", " ");
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        if (out.size() >= cap) break;
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (::stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
        if (dirs ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        out.emplace_back(std::string(e->d_name).substr(0, 14));
    }
    ::closedir(d);
    return out;
}

struct App {
    std::string home;
    Values start, now;
    std::vector<std::string> destinations, printers, models;
    zelfield::EditorFrame frame;
    // The checks run over all screens before a save: they only judge.
    bool checking_all = false;
};
App app;

[[noreturn]] void finish(int status, const std::string& after = {}) {
    zelfield::finish_editor(app.frame, status, after);
}

void check_signal() { zelfield::finish_on_stop(app.frame); }

std::string& value(int s) { return app.now.text[static_cast<std::size_t>(s)]; }

bool lower_case(std::string& v) {
    v = lower(v);
    return true;
}

bool yes_no_pick(std::string& chosen) {
    if (!zelfield::choose({"yes", "no"}, chosen)) return false;
    chosen = chosen.substr(0, 1);
    return true;
}

std::function<bool(std::string&)> list_pick(std::vector<std::string> items) {
    return [items](std::string& chosen) { return zelfield::choose(items, chosen); };
}

std::function<bool(std::string&)> one_of(std::vector<std::string> items) {
    return [items](std::string& v) { return std::find(items.begin(), items.end(), v) != items.end(); };
}

// Where the parity of screen 3 stands.
constexpr int kParityRow = 14, kParityCol = 63, kParityWidth = 4;

// 8 data bits carry no parity: the line built on saving says -parenb, so the
// parity field says "none" as soon as 8 are taken.
void no_parity() {
    app.now.stty.parity = "none";
    std::string shown = app.now.stty.parity;
    shown.resize(kParityWidth, ' ');
    mvwaddstr(app.frame.win, kParityRow, kParityCol, shown.c_str());
}

Field field(int row, int col, int width, char type, Text prompt, std::string* v, int help) {
    return zelfield::make_field(row, col, width, type, stext(prompt, 75), v, help);
}

// A y/n field: the answer taken in lower case, or picked from yes and no.
Field yes_no_field(int row, int col, Text prompt, std::string* v, int help) {
    Field f = field(row, col, 1, 'Y', prompt, v, help);
    f.check = lower_case;
    f.pick = yes_no_pick;
    return f;
}

// The fields of screen 1 to 3 with their labels: (label, row) pairs.
struct Screen {
    Text title;
    std::vector<std::pair<Text, int>> labels;
    std::vector<Field> fields;
};

Screen screen_of(int n) {
    Screen s;
    auto destination_check = [](std::string& v) {
        return v == app.start.text[zeldef::kDestdefault] ||
               std::find(app.destinations.begin(), app.destinations.end(), v) != app.destinations.end();
    };
    auto range = [](long low, long high) { return [low, high](std::string& v) { return zeldef::in_range(v, low, high); }; };
    if (n == 1) {
        s.title = Text::request_screen_title;
        s.labels = {{Text::destination_label, 6},    {Text::form_label, 8},         {Text::hold_label, 10},
                    {Text::purge_label, 12},         {Text::purge_time_label, 14},  {Text::lpd_timeout_label, 16},
                    {Text::request_slots_label, 18}};
        Field f = field(6, 63, 14, 'X', Text::destination_prompt, &value(zeldef::kDestdefault), 1);
        f.check = destination_check;
        f.pick = list_pick(app.printers);
        s.fields.push_back(f);
        s.fields.push_back(field(8, 63, 14, 'X', Text::form_prompt, &value(zeldef::kFmdefault), 2));
        s.fields.push_back(yes_no_field(10, 63, Text::hold_prompt, &value(zeldef::kHolddefault), 3));
        s.fields.push_back(yes_no_field(12, 63, Text::purge_prompt, &value(zeldef::kPurgedefault), 4));
        s.fields.push_back(field(14, 63, 5, 'N', Text::purge_time_prompt, &value(zeldef::kPurgetime), 5));
        s.fields.push_back(field(16, 63, 5, 'N', Text::lpd_timeout_prompt, &value(zeldef::kLpdtimeout), 6));
        f = field(18, 63, 4, 'N', Text::request_slots_prompt, &value(zeldef::kReqmax), 7);
        f.check = range(500, 9999);
        s.fields.push_back(f);
    } else if (n == 2) {
        s.title = Text::alert_screen_title;
        s.labels = {{Text::mount_alert_interval_label, 6}, {Text::mount_alert_times_label, 8},
                    {Text::mail_label, 10},                {Text::attention_span_label, 12},
                    {Text::open_timeout_label, 14},        {Text::accounting_heading, 16},
                    {Text::accounting_label, 18}};
        Field f = field(6, 65, 5, 'N', Text::mount_alert_interval_prompt, &value(zeldef::kInterval), 8);
        f.check = range(60, 99999);
        s.fields.push_back(f);
        s.fields.push_back(field(8, 65, 2, 'N', Text::mount_alert_times_prompt, &value(zeldef::kTimes), 9));
        s.fields.push_back(yes_no_field(10, 65, Text::mail_prompt, &value(zeldef::kMail), 10));
        s.fields.push_back(field(12, 65, 5, 'N', Text::attention_span_prompt, &value(zeldef::kAttnspan), 11));
        s.fields.push_back(field(14, 65, 5, 'N', Text::open_timeout_prompt, &value(zeldef::kOpentimeout), 12));
        s.fields.push_back(yes_no_field(18, 65, Text::accounting_prompt, &value(zeldef::kAcctlog), 13));
    } else {
        s.title = Text::printer_screen_title;
        s.labels = {{Text::terminal_type_label, 6}, {Text::baud_label, 8},   {Text::data_bits_label, 10},
                    {Text::stop_bits_label, 12},    {Text::parity_label, 14}, {Text::flow_label, 16},
                    {Text::model_label, 18}};
        zeldef::SttyParts& p = app.now.stty;
        s.fields.push_back(field(6, 63, 14, 'X', Text::terminal_type_prompt, &value(zeldef::kTypedefault), 14));
        Field f = field(8, 63, 5, 'N', Text::baud_prompt, &p.baud, 15);
        f.check = [](std::string& v) { return zeldef::is_baud(v); };
        f.pick = list_pick({"300", "1200", "2400", "4800", "9600", "19200", "38400"});
        s.fields.push_back(f);
        f = field(10, 63, 1, 'N', Text::data_bits_prompt, &p.data, 16);
        f.check = [](std::string& v) {
            if (v != "7" && v != "8") return false;
            if (v == "8" && !app.checking_all) no_parity();
            return true;
        };
        f.pick = [](std::string& chosen) {
            if (!zelfield::choose({"7", "8"}, chosen)) return false;
            if (chosen == "8") no_parity();
            return true;
        };
        s.fields.push_back(f);
        f = field(12, 63, 1, 'N', Text::stop_bits_prompt, &p.stop, 17);
        f.check = one_of({"1", "2"});
        f.pick = list_pick({"1", "2"});
        s.fields.push_back(f);
        f = field(kParityRow, kParityCol, kParityWidth, 'A', Text::parity_prompt, &p.parity, 18);
        // With 8 data bits only "none" is what the file would get.
        f.check = [](std::string& v) {
            if (v != "even" && v != "odd" && v != "none") return false;
            return app.now.stty.data != "8" || v == "none";
        };
        f.pick = list_pick({"odd", "even", "none"});
        s.fields.push_back(f);
        f = field(16, 63, 8, 'X', Text::flow_prompt, &p.flow, 19);
        f.check = one_of({"both", "software", "hardware"});
        f.pick = list_pick({"software", "hardware", "both"});
        s.fields.push_back(f);
        f = field(18, 63, 14, 'X', Text::model_prompt, &value(zeldef::kModeldefault), 20);
        f.check = [](std::string& v) { return std::find(app.models.begin(), app.models.end(), v) != app.models.end(); };
        f.pick = list_pick(app.models);
        s.fields.push_back(f);
    }
    return s;
}

void draw(const Screen& s) {
    zelfield::clear_editor_body(app.frame);
    mvwaddnstr(app.frame.win, 4, 3, stext(s.title, 60).c_str(), 60);
    for (auto [label, row] : s.labels) mvwaddnstr(app.frame.win, row, 3, stext(label, 60).c_str(), 60);
    for (const Field& f : s.fields) {
        zelfield::draw_bracketed(app.frame.win, f);
    }
    wrefresh(app.frame.win);
}

// Every field's check on all three screens before a save: a value refused
// on one screen and left with a screen key is never written. The screen and
// field of the first refused value, or 0.
int first_refused(int& field_index) {
    app.checking_all = true;
    struct Done {
        ~Done() { app.checking_all = false; }
    } done;
    for (int n = 1; n <= 3; ++n) {
        Screen s = screen_of(n);
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            Field& f = s.fields[i];
            std::string v = *f.value;
            if (f.check && !f.check(v)) {
                field_index = static_cast<int>(i);
                return n;
            }
        }
    }
    return 0;
}

// Names in rows of at most `width` characters, separated by blanks.
std::vector<std::string> wrapped(const std::vector<std::string>& names, std::size_t width) {
    std::vector<std::string> rows;
    std::string row;
    for (const std::string& n : names) {
        if (!row.empty() && row.size() + 1 + n.size() > width) {
            rows.push_back(row);
            row.clear();
        }
        row += (row.empty() ? "" : " ") + n;
    }
    if (!row.empty()) rows.push_back(row);
    return rows;
}

// After a save: a box naming the settings written and those that could not
// be, until a key. The files are written before it shows.
void save_notice(const std::vector<std::string>& written, const std::vector<std::string>& failed) {
    constexpr int kWidth = 60, kText = kWidth - 4;
    std::vector<std::pair<std::string, chtype>> lines;
    Text title = !written.empty() ? Text::saved_title : failed.empty() ? Text::nothing_changed : Text::none_written;
    lines.emplace_back(stext(title, kText), zel::tvx_bold);
    for (const std::string& r : wrapped(written, kText)) lines.emplace_back(r, 0);
    if (!failed.empty()) {
        lines.emplace_back(stext(Text::not_written, kText), zel::tvx_bold);
        for (const std::string& r : wrapped(failed, kText)) lines.emplace_back(r, 0);
    }
    const int height = static_cast<int>(lines.size()) + 4;
    WINDOW* w = zel::fit_newwin(height, kWidth, 5, 10);
    if (w == nullptr) {
        zel::error_msg(SysMsg::defaults_editor_cannot_create_window, "", 0, 'n', " ", " ");
        return;
    }
    box(w, 0, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        wattron(w, lines[i].second);
        mvwaddnstr(w, static_cast<int>(i) + 1, 2, lines[i].first.c_str(), kText);
        wattroff(w, lines[i].second);
    }
    mvwhline(w, height - 3, 1, ACS_HLINE, kWidth - 2);
    wattron(w, zel::tvx_reverse);
    mvwaddnstr(w, height - 2, 2, stext(Text::leave_key, kText).c_str(), kText);
    wattroff(w, zel::tvx_reverse);
    wrefresh(w);
    (void)zelfield::read_key(w, check_signal);
    delwin(w);
}

}  // namespace

int main(int argc, char** argv) {
    // It takes no arguments: any other than help is refused before anything starts.
    if (int rc = zel::no_arguments(argc, argv, "zeldefaults",
                                   "usage: zeldefaults\nEdits the system defaults in $LPHOME/constants on three screens.\n");
        rc >= 0)
        return rc;
    app.home = zel::home_dir();
    std::optional<Text> missing;
    if (::access(app.home.c_str(), X_OK) != 0) missing = Text::home_missing;
    else if (::access((app.home + "/constants").c_str(), X_OK) != 0) missing = Text::constants_missing;
    else if (::access((app.home + "/messages").c_str(), X_OK) != 0) missing = Text::messages_missing;
    if (missing) {
        std::string text = stext(*missing, 78);
        if (text.empty() || text == std::to_string(zel::msg_number(*missing)))
            text = "Cannot open the home tree " + app.home;
        std::printf("%s\n", text.c_str());
        return 1;
    }

    zeldef::Loaded loaded = zeldef::load_values(app.home);
    for (const auto& [path, err] : loaded.unreadable) zel::error_msg(SysMsg::defaults_editor_cannot_open, path, err, 'n', " ", " ");
    app.start = loaded.values;
    app.now = loaded.values;

    zelfield::install_editor_signals();
    zel::require_terminal("zeldefaults");
    if (!zelfield::start_editor_screen(app.frame, SysMsg::defaults_editor_cannot_create_window, "zeldefaults")) return 1;
    keypad(app.frame.win, TRUE);
    keypad(app.frame.msg, TRUE);
    scrollok(app.frame.win, TRUE);
    typeahead(-1);
    cbreak();
    noecho();
    nonl();
    zel::set_attr("TVXATTR");

    zelfield::draw_editor_frame(app.frame, stext(Text::title, 35));
    wattron(app.frame.win, zel::tvx_reverse);
    mvwaddnstr(app.frame.win, 22, 1, stext(Text::keys, 78).c_str(), 78);
    wattroff(app.frame.win, zel::tvx_reverse);

    for (const std::string& p : names_in(app.home + "/printers", true, 2000)) app.destinations.push_back(p);
    app.printers = app.destinations;
    std::sort(app.printers.begin(), app.printers.end());
    app.printers.erase(std::unique(app.printers.begin(), app.printers.end()), app.printers.end());
    if (app.printers.size() > 2100) app.printers.resize(2100);
    for (const std::string& c : names_in(app.home + "/classes", false, 100)) app.destinations.push_back(c);
    std::sort(app.destinations.begin(), app.destinations.end());
    app.models = names_in(app.home + "/model", false, 100);
    std::sort(app.models.begin(), app.models.end());

    zelfield::Style style;
    style.check_on_up = false;
    style.letter_low = 'Z';
    style.msg_y = stext(Text::answer_y_or_n, 70);
    style.msg_n = stext(Text::digits_only, 70);
    style.msg_a = stext(Text::lower_case_only, 70);
    style.invalid = "Invalid Entry";
    style.no_choices = "Sorry No Choices Available";
    style.help_catalog = kHelpCatalog;
    style.bold = zel::tvx_bold;
    style.idle = check_signal;

    int n = 1;
    int start_field = 0;
    bool refused = false;
    for (;;) {
        Screen s = screen_of(n);
        draw(s);
        if (refused) {
            werase(app.frame.msg);
            wattron(app.frame.msg, zel::tvx_bold);
            mvwaddstr(app.frame.msg, 0, 0, "Invalid Entry");
            wattroff(app.frame.msg, zel::tvx_bold);
            wrefresh(app.frame.msg);
        }
        int current = std::min<int>(start_field, static_cast<int>(s.fields.size()) - 1);
        start_field = 0;
        zelfield::End end = zelfield::edit_fields(app.frame.win, app.frame.msg, s.fields, current, style, refused);
        refused = false;
        switch (end) {
        case zelfield::End::next:
            n = std::min(n + 1, 3);
            break;
        case zelfield::End::previous:
            n = std::max(n - 1, 1);
            break;
        case zelfield::End::leave:
        case zelfield::End::redisplay:
            finish(0);
        case zelfield::End::save: {
            int at = 0;
            if (int bad = first_refused(at); bad != 0) {
                n = bad;
                start_field = at;
                refused = true;
                break;
            }
            std::vector<std::string> written;
            std::vector<zeldef::SaveFailure> failed = zeldef::save_changed(app.start, app.now, written);
            std::string report;
            std::vector<std::string> failed_keys;
            for (const auto& f : failed) {
                zel::error_msg(SysMsg::defaults_editor_cannot_write_constant, f.key, f.err, 'n', " ", " ");
                report += "zeldefaults: cannot write " + app.home + "/constants/" + f.key + ": " +
                          zel::errno_text(f.err) + "\n";
                failed_keys.push_back(f.key);
            }
            save_notice(written, failed_keys);
            finish(failed.empty() ? 0 : 1, report);
        }
        }
    }
}
