// zeldefprt's boxes: the text box that waits for one key, the pick lists
// of the fields, the class membership box and the transfer to other hosts.
// Apart from the form so the field engine reads without the boxes it opens.
#include "zeldpui.h"
#include "zeldpxfer.h"

#include "zellog.h"
#include "zelprtconf.h"

#include <algorithm>
#include <cstring>

namespace zeldefprt {

namespace {

// A directory list through the kit's chooser; the name chosen, or empty.
std::string pick_dir(const std::string& dir, const char* first, int type) {
    std::vector<char> list(2001 * 15, '\0');
    char chosen[16] = {};
    int count = 2000;
    int r = zel::get_avail_entries(dir.c_str(), chosen, first, 15, list.data(), &count, 1, 1, type);
    restore_screen();
    return r < 0 ? std::string() : std::string(chosen);
}

}  // namespace

// A box of texts at (row, col) of the screen; waits for one key and answers it.
// A row without a text says that a field has no choices.
int show_box(int lines, int cols, int y, int x,
             const std::vector<std::pair<int, std::pair<std::optional<Text>, chtype>>>& rows,
        const std::vector<int>& rules) {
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

// A fixed list in the kit's "Choices" box (entries of `width` bytes, the
// text and its NUL); `sorted` sorts it and lets the first letters find an
// entry. The index chosen, or -1.
int pick(const std::vector<std::string>& choices, int width, bool sorted) {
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

int pick_filter(std::string& v) {
    std::string why;
    std::vector<std::string> lines = zel::approved_filter_lines(st->home(), &why);
    // Only a line the field can hold is offered, each once.
    std::vector<std::string> choices{"none"};
    for (std::string& l : lines)
        if (l.size() <= kExtraFilterWidth && std::find(choices.begin(), choices.end(), l) == choices.end() &&
            choices.size() < 100)
            choices.push_back(std::move(l));
    if (choices.size() == 1) {
        reason(why.empty() ? "No filter line is approved: root approves lines in " + zel::approved_filters_path(st->home())
                           : why);
        restore_screen();
        return 1;
    }
    int width = 15;
    for (const std::string& c : choices) width = std::max(width, static_cast<int>(c.size()) + 1);
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<char> list(choices.size() * w, '\0');
    for (std::size_t i = 0; i < choices.size(); ++i) std::memcpy(&list[i * w], choices[i].data(), choices[i].size());
    char chosen[kExtraFilterWidth + 2] = {};
    int count = static_cast<int>(choices.size());
    // A line holds blanks, so the choice is taken by its place, never by
    // the chooser's name (cut at the first blank).
    int r = zel::get_avail_entries("", chosen, nullptr, width, list.data(), &count, 1, 0, zel::kAnyEntry);
    restore_screen();
    if (r < 0 || r >= static_cast<int>(choices.size())) return 1;
    v = choices[static_cast<std::size_t>(r)];
    return 0;
}

// A fixed list for a field: entries of `width` bytes; `letter` writes the
// first letter of the choice ("c" as "s").
int pick_list(std::string& v, const std::vector<std::string>& choices, int width, bool letter,
              bool sorted) {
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
            std::string failed = x.failure.substr(0, x.failure.find('\n'));
            std::string what = x.result == Xfer::Answered ? (x.accepted           ? "sent"
                                                             : failed.empty() ? "refused by the host"
                                                                              : "failed: " + failed)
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

}  // namespace zeldefprt
