// The request detail screen's curses view: zelstatdet's cells drawn in the
// detail window, and the screen's own key loop, whose paging moves the
// request list's page and cursor along.
#include "zelstatdet.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zelstat::ui {

// Paints the request of row `index`; false when it cannot be shown.
static bool paint_detail(int index) {
    trace("paint_detail");
    Row& r = app.scan.rows[index];
    PrinterLine pl;
    if (app.remote) {
        if (!remote_reread({&r}) || r.status == stext(StatusText::gone, 4)) return false;
        std::vector<RemotePrinter> cfg;
        zel::BkResult cr = app.remote->configs({r.dest}, cfg);
        if (!cr.ok() && cr.error != zel::BkError::Refused) {
            remote_lost(cr);
            return false;
        }
        // A refused printer leaves the printer line empty; the request is still shown.
        if (cr.ok() && !cfg.empty()) pl = printer_line_of(r.dest, cfg[0].config, cfg[0].attention == '1');
    } else {
        if (!fill_row_from_file(r, app.filter, app.settings)) return false;
        pl = load_printer(r.dest);
    }
    DetailContext ctx{app.remote ? app.remote->host() : app.local_host, app.disp.auto_update};
    WINDOW* w = app.detw;
    werase(w);
    box(w, 0, 0);
    mvwhline(w, 18, 2, ACS_HLINE, 13);
    mvwhline(w, 18, 17, ACS_HLINE, 5);
    mvwhline(w, 18, 24, ACS_HLINE, 26);
    mvwhline(w, 18, 52, ACS_HLINE, 3);
    mvwhline(w, 18, 57, ACS_HLINE, 3);
    mvwhline(w, 18, 62, ACS_HLINE, 10);
    for (const Cell& c : detail_cells(r, pl, ctx)) put(w, c.row, c.col, c.text.substr(0, getmaxx(w) - 1 - c.col));
    show_screen(w, 2, 37, "");
    return true;
}

// Re-reads the rows of the list's page without painting it (the detail
// screen moved the list to another page).
static void reread_page_unshown() {
    trace("reread_page_unshown");
    const Pager& p = app.pager;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.scan.rows.size()); ++i)
            page.push_back(&app.scan.rows[i]);
        remote_reread(page);
        return;
    }
    for (int i = p.top; i <= p.bottom && i < static_cast<int>(app.scan.rows.size()); ++i)
        reread_row(app.scan.rows[i], app.settings);
}


// The detail screen of the row under the cursor; returns when left. Its
// paging moves the list's page and cursor along, so that the list shows the
// request shown last, on its page, when the screen is left.
void detail_screen() {
    trace("detail_screen");
    Pager& p = app.pager;
    app.bar = app.archive ? StatusText::next_prev_refresh_cmds_archive : StatusText::next_prev_refresh_cmds_auto;
    app.in_detail = true;
    bool ok = paint_detail(p.screen_entry);
    while (ok) {
        int k = screen_key(app.detw);
        trace("detail_keys", 2);
        if (k == 27) break;
        bool page_changed = false;
        if (k == '1' || k == zel::kKeyF1 || k == KEY_NPAGE) {
            p.detail_next(&page_changed);
        } else if (k == '2' || k == zel::kKeyF2 || k == KEY_PPAGE) {
            p.detail_prev(&page_changed);
        } else if (k == '.') {
            app.disp.auto_update = false;
        } else if (k == '<' || k == '>') {
            app.disp.auto_update = true;
            app.disp.refresh = k == '<' ? 'n' : 'y';
        } else if (k == '6' || k == '\r' || k == KEY_ENTER || k == zel::kKeyF6) {
            follow(commands_menu(3), false);
        } else if (k == '4' || k == zel::kKeyF4) {
            follow(refresh_menu(2, false), false);
        } else if (k == '?') {
            follow(help_menu(5, 2), false);
        } else if ((k == 'X' || k == 'x' || k == 'Y' || k == 'y') && !app.remote && p.num_entries > 0) {
            // The remote host behind the request's destination: the main
            // loop shows its queue.
            if (x_y_to_remote(app.scan.rows[static_cast<std::size_t>(p.screen_entry)].dest, k == 'Y' || k == 'y')) {
                app.leave_view = true;
                break;
            }
        } else if ((k == '8' || k == zel::kKeyF8) && app.archive && p.num_entries > 0) {
            archive_for_row(app.scan.rows[static_cast<std::size_t>(p.screen_entry)], true);
        } else if (k != ERR && p.num_entries > 0) {
            request_key(k, app.scan.rows[static_cast<std::size_t>(p.screen_entry)], true);
        }
        if (page_changed && !app.leave_view) reread_page_unshown();
        ok = !app.leave_view && paint_detail(p.screen_entry);
    }
    app.in_detail = false;
    if (app.leave_view) return;
    app.bar = list_bar();
    p.current_entry = p.top;
    touchwin(app.listw);
    update_page();
}

}  // namespace zelstat::ui
