// The marked-requests menu of the request list: marking and unmarking all,
// and the bulk operations that run the single-request actions over the
// marked rows through zelstatmark's walk, each row's right checked.
#include "zelhome.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace zelstat::ui {

// The marked-requests menu. Bulk operations run the single-request actions
// without asking each time; the menu answers nothing (-1) or a neighbour.
Answer marked_menu() {
    trace("window_25");
    highlight_cmd_line(6);
    WINDOW* w = popup(14, 25, 4, 27);
    if (w == nullptr) return Answer::nothing();
    static const StatusText recs[] = {
        StatusText::mark_all,           StatusText::unmark_all,   StatusText::cancel,
        StatusText::change_destination, StatusText::change_form,  StatusText::hold,
        StatusText::keep_no_purge,      StatusText::marked_purge, StatusText::resume,
    };
    static const char letters[] = {'M', 'U', 'C', 0, 0, 'H', 'K', 'P', 'R'};
    int cur = 0;
    Answer result = Answer::nothing();
    auto draw = [&] {
        put(w, 1, 2, stext(StatusText::marked_requests, 23), app.bold);
        for (int i = 0; i < 9; ++i) {
            std::string t = stext(recs[i], 18);
            t.resize(18, ' ');
            put(w, 2 + i, 3, t, i == cur ? app.reverse : A_NORMAL);
        }
        separator(w, 11);
        footer(w, 12, StatusText::esc_cancel_enter_ok);
        wmove(w, 2 + cur, 3);
        wrefresh(w);
    };
    auto& rows = app.scan.rows;
    for (;;) {
        draw();
        int k = wait_key(w);
        if (k == ERR) continue;
        flushinp();
        if (k == 27) break;
        if (k == '\n' || k == '+' || k == '=' || k == KEY_DOWN) {
            cur = std::min(cur + 1, 8);
            continue;
        }
        if (k == '-' || k == KEY_UP) {
            cur = std::max(cur - 1, 0);
            continue;
        }
        if (k == '\t' || k == KEY_RIGHT) {
            result = app.archive ? Answer::of_key('8') : Answer::to(kExitMenu);
            break;
        }
        if (k == 20 || k == KEY_LEFT || erase_key(k) || k == KEY_BTAB) {
            result = Answer::of_key('6');
            break;
        }
        bool perform_now = enter_key(k);
        for (int i = 0; i < 9 && !perform_now && k > 0 && k < 256; ++i)
            if (letters[i] != 0 && std::toupper(k) == letters[i]) cur = i;
        if (!perform_now) continue;
        if (cur == 0) {
            app.marks.mark_all(rows);
            close_popup(w);
            refresh_page();
            w = popup(14, 25, 4, 27);
            if (w == nullptr) return Answer::nothing();
            continue;
        }
        if (cur == 1) {
            app.marks.unmark_all(rows);
            break;
        }
        if (app.marks.count() == 0) {
            display_error(stext(StatusText::no_request_marked_press_key, 79));
            break;
        }
        static const Act acts[] = {Act::cancel, Act::change_dest, Act::change_form, Act::hold, Act::no_purge,
                                   Act::purge, Act::resume};
        Act a = acts[cur - 2];
        bool cancel_k = false;
        std::string value;
        if ((a == Act::cancel || a == Act::purge) && app.confirm) {
            int r = confirm_window(confirm_word(a), "all marked requests");
            if (r < 0) continue;
            cancel_k = r == 1;
        }
        if (a == Act::change_dest) {
            value = pick_name(app.filter.dest_names, StatusText::change_destination);
            if (value.empty()) continue;
        }
        if (a == Act::change_form) {
            std::vector<std::string> forms = names_of('F', " ", [] { return directory_names("forms", true); });
            value = pick_name(forms, StatusText::change_form);
            if (value.empty()) continue;
        }
        auto progress = [&](int count, bool last) {
            std::string t = fill_numbers(stext(StatusText::done, 19), {count});
            t.resize(19, ' ');
            put(w, 12, 3, t, A_REVERSE);
            wrefresh(w);
            if (last) napms(1000);
        };
        BulkResult r;
        if (app.remote) {
            // Every command on the one connection; a lost host ends the walk.
            // A command the server refuses, or that fails, shows why at once and the
            // walk goes on with the next request (on a new connection).
            bool lost = false;
            r = bulk_with(a, cancel_k, rows, app.marks, value, app.local_host,
                          [&](Act what, const Target& t) {
                              if (lost) return true;
                              zel::BkResult br = app.remote->act(what, t);
                              if (br.error == zel::BkError::Refused || br.error == zel::BkError::CommandFailed) {
                                  report_remote(br);
                                  return true;
                              }
                              if (!br.ok()) {
                                  lost = true;
                                  report_remote(br);
                              }
                              return true;
                          },
                          progress);
        } else {
            r = bulk(a, cancel_k, rows, app.marks, value, app.local_host, zel::home_dir(), may, run_command,
                     progress);
        }
        if (r.refused) display_error(stext(StatusText::some_requests_were_not_changed, 79));
        break;
    }
    if (w != nullptr) close_popup(w);
    draw_bar();
    return result;
}

}  // namespace zelstat::ui
