// zeldefprt's form: the field table, the field engine that runs a screen's
// fields with their keys, and the screens built on it (first screen, serial
// pop-up, options, accessories). One concern: a screen is its table rows
// and the engine; the stty detail screen has its own keys (zeldpstty.cpp).
#include "zeldpui.h"

#include "zellog.h"

#include <algorithm>
#include <cstring>

namespace zeldefprt {

// The screens address rows by position: 0 to 8 are the first screen, 9 to 13 the serial pop-up, 14
// to 21 the options, 22 to 25 the accessories. Rows 0, 2 and 5 (name, device, banner) also have
// code of their own, so a row inserted or moved means changing those numbers too.
std::vector<Entry> table;

namespace {

constexpr const char* kHelp = "ZELpconhelp";
// Must match the position of the device row in build_table. mode_check reaches the same row as
// table[2], to change its prompt with the mode.
constexpr int kDeviceEntry = 2;

// The value as a field shows it (the banner as its letter).
std::string shown(int i) {
    std::string v = table[i].data();
    // The stored word "banner" shows as y and another word such as "nobanner" as n. An empty value
    // stays empty, so an unset field does not look like a no.
    if (i == 5) return v == "banner" ? "y" : v.empty() ? "" : "n";
    return v;
}

void paint_value(WINDOW* w, int i) {
    const Entry& e = table[i];
    // With width 14 at column 63 the brackets land in columns 62 and 77. Padding the value to the
    // full width wipes what is left of a longer old one.
    mvwaddch(w, e.row, e.col - 1, '[');
    std::string v = shown(i).substr(0, e.width);
    v.resize(e.width, ' ');
    mvwaddstr(w, e.row, e.col, v.c_str());
    waddch(w, ']');
}

struct Label {
    Text text;
    int row, col;
};

void labels(WINDOW* w, std::initializer_list<Label> ls) {
    for (const Label& l : ls) mvwaddstr(w, l.row, l.col, text(l.text, 40).c_str());
}

void trim(std::string& v) {
    while (!v.empty() && v.back() == ' ') v.pop_back();
}

bool type_ok(int k, bool name) {
    if (name && (k == '(' || k == ')' || k == ' ')) return false;
    // This range test comes before strchr, which would match 0 at the end of its string. It also
    // turns away curses key codes, which lie above 'z', so a function key without a branch below
    // does not end up as text.
    if (k < ' ' || k > 'z') return false;
    if (std::strchr("%&'*\"#", k) != nullptr) return false;
    return true;
}

// Runs the fields `first` .. `first + count - 1` in `w`; the screen's result.
int get_input_data(WINDOW* w, int first, int count, int screen) {
    int cur = 0;
    // Starts at 1 so that untouched fields are checked on the first round through the screen.
    // Moving forward past the last field sets it to 0; untouched fields are then left unchecked
    // until a typed character, an erased one or a pick sets it again.
    int field_changed = 1;
    bool pending = false;
    // The field whose value a pick has just checked: leaving it without
    // typing does not check it again (a second serial pop-up).
    int picked = -1;
    // do_save leaves the outcome of enabling a printer here. It is shown once, and pending keeps
    // the first field's prompt from covering it.
    if (!notice.empty()) {
        message(notice, zel::tvx_bold);
        notice.clear();
        pending = true;
    }
    // Each turn enters a field afresh: the buffer comes from the stored value, the cursor is at
    // the start and nothing counts as typed. A break in the key loop below returns here on the
    // same field, which drops text that take() has not stored; stay = false does it after cur has
    // moved.
    for (;;) {
        // This reference stays in use across the checks and picks called below, so none of them
        // may rebuild or resize the table.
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
            // Without typing the stored value stays as it is. With "abcd" typed and the cursor
            // moved left twice, offset is 2 and "ab" is stored.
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
            // The check gets the stored string itself and may replace it: name_check, for one,
            // puts refused_name there when a new name is not confirmed. Code after the check must
            // therefore read e.data(), not buf.
            int r = e.check(v, save);
            // A check may rewrite other fields of the screen too.
            for (int i = 0; i < count; ++i) paint_value(w, first + i);
            if (r == kCheckInvalid) {
                // A check that said why leaves the prompt, not a bare verdict.
                if (name || reason_shown) message(text(e.prompt), zel::tvx_bold);
                else say("Invalid Entry");
                reason_shown = false;
                return false;
            }
            reason_shown = false;
            // The page-forward key passes only_invalid, so a printer that is still enabled can be
            // looked at on the further screens, while the other keys that check stay on the field.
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
            // Looked at before the ERR test, because a read that ends with ERR goes straight back
            // to waiting and the signal would not be acted on.
            if (g_signalled) finish(2);
            if (k == ERR) continue;
            // A message stays on its line until the next key, whatever that key is; then the
            // field's prompt returns.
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
                // Tested after the check, which may have emptied the value. One leading blank is
                // enough to count as empty. Page forward and Up do not come through here, so they
                // can leave a field empty.
                if (v.empty() || v[0] == ' ') {
                    say("This is a required field!");
                    break;
                }
                if (save) {
                    // where_next has to be copied before -11 overwrites it. screen_2 undoes this
                    // change when the save key was pressed in the pop-up.
                    save_screen = where_next;
                    where_next = -11;
                    return kResultSave;
                }
                // Leaving the last pop-up field forward closes the pop-up with 0, which mode_check
                // takes as acceptance. The other screens wrap round to their first field.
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
                // The pick works on a copy, so a list left without a choice changes nothing; the
                // window is then touched to redraw the cells the list covered.
                std::string v = e.data();
                if (e.pick(v) != 0) {
                    touchwin(w);
                    wrefresh(w);
                    continue;
                }
                e.data() = v;
                // Makes checked() run below although typed is cleared. picked is reset for the
                // same reason: a second pick on this field would otherwise be let through
                // unchecked.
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
                // The new printer's placeholder device may be paged past, unlike on the forward
                // keys, so the later screens can be filled in first.
                if (!placeholder() && !checked(false, true)) break;
                // The results depend on the screen number the caller gave. The pop-up passes 4 and
                // falls to the default 1, which mode_check answers with kCheckInvalid, so the mode
                // is not accepted.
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
                // Edits and picks in fields other than the name set this flag, so a name typed but
                // not taken does not bring up the question.
                if (!st->p.changed) return 0;
                int a = show_box(7, 30, 5, 25, {{1, {Text::unsaved_1, 0}}, {2, {Text::unsaved_2, 0}}, {4, {Text::unsaved_leave_key, 0}}, {5, {Text::unsaved_stay_key, 0}}});
                if (a == 'x' || a == 'X') return 0;
                break;
            } else if (k == zel::kKeyF2 || k == KEY_PPAGE || k == 16 || k == 1) {
                // The name is taken and checked first, since the check is what loads the printer
                // whose classes the box is to show.
                if (name) {
                    take();
                    if (!checked(false, false)) break;
                }
                class_box();
                break;
            } else if ((k == zel::kKeyF5 || k == 5) && !pop_up) {
                // A name typed here is the printer to delete, never the
                // name of the printer shown: the store takes it only for a
                // printer that exists.
                std::string target = st->p.name;
                if (name && typed) {
                    target = buf.substr(0, offset);
                    trim(target);
                }
                // For a listed name valid_delete has already put the target into st->p.name, also
                // when it answers 2 for busy. The deletion below reads the name from there.
                int r = st->valid_delete(target);
                if (r == 1) {
                    paint_value(w, first + cur);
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
                // Going up from the name passes over its check, so the cursor stays while the
                // printer's file says it is enabled.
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
                // Moving left leaves buf whole, but take() cuts at the cursor, so typed text to
                // its right is lost if the field is left from here.
                if (offset > 0) --offset;
                wmove(w, e.row, e.col + offset);
            } else if (k == KEY_RIGHT) {
                if (offset < e.width) {
                    // Growing buf with blanks keeps it at least as long as offset, which the erase
                    // and the overwrite below rely on. offset may reach e.width, one past the last
                    // cell, where no further character is accepted.
                    if (offset >= static_cast<int>(buf.size())) buf += ' ';
                    ++offset;
                }
                wmove(w, e.row, e.col + offset);
            } else if (k == KEY_BACKSPACE || k == 8 || k == 127) {
                if (offset > 0) {
                    typed = true;
                    field_changed = 1;
                    if (!name) st->p.changed = true;
                    // Erasing edits the stored value instead of starting a new one: with "lp12"
                    // shown and the cursor after the 2, Backspace leaves "lp1" and offset 3, and
                    // typing 3 then gives "lp13".
                    buf.erase(offset - 1, 1);
                    --offset;
                    std::string v = buf;
                    v.resize(e.width, ' ');
                    mvwaddstr(w, e.row, e.col, v.c_str());
                    wmove(w, e.row, e.col + offset);
                }
            } else {
                // Set before the key is judged, so even a refused key causes the next check of the
                // field to run.
                field_changed = 1;
                if (!typed && k == ' ') continue;
                if (offset >= e.width || !type_ok(k, name)) continue;
                bool ok = true;
                // The row's type letter narrows what type_ok let through; 'X' rows take it as it
                // is. A refused key shows its message and leaves the buffer alone.
                if (e.type == 'Y' && !std::strchr("YyNn", k)) ok = false, say(text(Text::y_or_n_only));
                else if (e.type == 'S' && !std::strchr("YyNnSs", k)) ok = false, say("Must be Y, N, or S only!");
                else if (e.type == 'N' && !(k >= '0' && k <= '9')) ok = false, say(text(Text::digits_only));
                else if (e.type == 'A' && !(k >= 'Z' && k <= 'z')) ok = false, say(text(Text::letters_only));
                if (!ok) continue;
                if (!typed) {
                    // The first typed character replaces the old value: the field is blanked and
                    // buf holds just as many blanks as the cursor has moved. Later characters
                    // overwrite in place and do not insert.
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

}  // namespace

// Binds the rows to the strings inside st->p, so it must run before a screen is painted and again
// if st comes to point at another store. Loading a printer assigns into the same strings and needs
// no rebuild.
void build_table() {
    Printer& p = st->p;
    Serial& s = p.serial;
    // The inner lambda refers to the string passed in, not to the parameter, so it stays good
    // after ref returns, as long as that string lives.
    auto ref = [](std::string& f) { return [&f]() -> std::string& { return f; }; };
    auto list = [](const std::vector<std::string>& c, int w, bool letter = false) {
        // The choice list is captured by reference and must outlive the table; a temporary vector
        // must not be passed here.
        return [&c, w, letter](std::string& v) { return pick_list(v, c, w, letter); };
    };
    // Static because the mode row's pick uses it long after this function has returned.
    static const std::vector<std::string> modes = mode_choices();
    // Each row gives row, column, width, type letter, prompt, value, pick, check and help number.
    // Rows and columns count within the window that shows them, so the serial rows are relative to
    // the pop-up. A null check accepts what was typed.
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
        {16, 12, 65, 'X', Text::filter2_prompt, ref(p.filter2), pick_filter, [](std::string& v, bool) { return check_filter(v); }, 20},
        {18, 12, 65, 'X', Text::filter3_prompt, ref(p.filter3), pick_filter, [](std::string& v, bool) { return check_filter(v); }, 21},
        {6, 17, 60, 'X', Text::url_prompt, ref(p.url), no_choices, nullptr, 23},
        {8, 17, 60, 'X', Text::cmd1_prompt, ref(p.cmd1), no_choices, nullptr, 24},
        {10, 17, 60, 'X', Text::xcmd_prompt, ref(p.xcmd), no_choices, nullptr, 25},
        {12, 17, 60, 'X', Text::comments_prompt, ref(p.comments), no_choices, nullptr, 26},
    };
}

void clear_window() {
    // Columns 0 and 79 are left out, as are the lines above 3 and below 20, so that only the field
    // area is wiped.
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
    // Centres the line: 60 characters start at column 10, 78 at column 1. The lower bound keeps a
    // longer text out of column 0.
    mvwaddstr(mainw, 22, std::max(1, (80 - static_cast<int>(t.size())) / 2), t.c_str());
    wattroff(mainw, zel::tvx_reverse);
}

// Besides screen_1, name_check calls this after loading a printer and mode_check after a mode
// change, since both can alter fields other than the one under the cursor.
void paint_first() {
    clear_window();
    labels(mainw, {{Text::name_label, 4, 3}, {Text::mode_label, 6, 3}, {Text::device_label, 8, 3}, {Text::terminal_type_label, 10, 3}, {Text::pcap_label, 10, 43}, {Text::banner_label, 12, 3}, {Text::sleep_label, 14, 3}, {Text::default_form_label, 16, 3},
                   {Text::purge_time_label, 18, 3}});
    for (int i = 0; i <= 8; ++i) paint_value(mainw, i);
    key_line(Text::keys_first);
    wrefresh(mainw);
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
    // Set for just this run of the engine, which is nested in the first screen's run through
    // mode_check. Both are reset before delwin, so popup_w does not point at a deleted window.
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
    // Follows the same test as the page-forward key in get_input_data, which returns -1 for serial
    // and -2 otherwise; change the two together.
    key_line(st->p.mode == "serial" ? Text::keys_options : Text::keys_accessories);
    return get_input_data(mainw, 22, 4, 3);
}

}  // namespace zeldefprt
