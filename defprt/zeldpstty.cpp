// zeldefprt's stty detail screen: the serial settings item by item with
// their pickers, and the extra-options line held in a pad. Apart from the
// form because its keys step items in place instead of editing fields.
#include "zeldpui.h"

#include "zellog.h"

#include <algorithm>

namespace zeldefprt {

namespace {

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

}  // namespace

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

}  // namespace zeldefprt
