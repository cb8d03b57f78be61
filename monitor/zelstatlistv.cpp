// The request list's curses view: the header and the page of rows painted
// from zelstatlist's texts, the re-read of a page, and the full scan with the
// automatic update's re-scan. The list's keys are dispatched in zelstat.cpp.
#include "gettxt.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <cerrno>
#include <string>
#include <vector>

namespace zelstat::ui {

void paint_list() {
    trace("paint_list");
    WINDOW* w = app.listw;
    Pager& p = app.pager;
    HeaderState h;
    h.filter = &app.filter;
    h.release = app.release;
    h.sched_up = app.remote ? app.remote->sched_up() : zel::isitup() == 1;
    if (app.remote) h.remote_host = app.remote->host();
    h.auto_update = app.disp.auto_update;
    h.refresh = app.disp.refresh;
    h.current_page = p.current_entry / kPageRows + 1;
    h.of_pages = p.of_pages();
    auto head = header_lines(h);
    werase(w);
    put(w, 0, 0, head[0]);
    put(w, 0, 31, head[0].substr(31, 18), app.bold);
    put(w, 1, 0, head[1]);
    put(w, 2, 0, head[2]);
    static const int spans[][2] = {{1, 4}, {6, 13}, {15, 22}, {24, 31}, {33, 40}, {42, 42}, {44, 48},
                                   {50, 54}, {56, 66}, {68, 72}, {74, 79}};
    for (const auto& s : spans) mvwhline(w, 3, s[0], ACS_HLINE, s[1] - s[0] + 1);
    auto shown = p.paint();
    for (int i : shown) {
        Row& r = app.scan.rows[i];
        ListLine l = format_row(r, app.remote ? app.remote->host() : app.local_host, app.archive);
        int y = 4 + (i - p.top);
        bool cur = i == p.screen_entry;
        if (cur) put(w, y, 0, std::string(kListWidth, ' '), app.bold);
        put(w, y, 0, l.text, cur ? app.bold : A_NORMAL);
        if (l.marked) {
            put(w, y, 0, "*", app.reverse);
            put(w, y, 1, l.text.substr(1, 4), app.reverse);
        }
    }
    show_screen(w, p.row, 1, app.scan.rows.empty() ? stext(StatusText::no_requests_show, 79) : "");
}

// Re-reads the rows of the page that starts at current_entry and paints it.
void update_page() {
    trace("update_page");
    int start = app.pager.current_entry;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            page.push_back(&app.scan.rows[i]);
        if (!remote_reread(page)) return;
    } else {
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            reread_row(app.scan.rows[i], app.settings);
    }
    paint_list();
}

void refresh_page(bool only_cursor) {
    trace("refresh_page");
    Pager& p = app.pager;
    int start = p.top;
    if (app.remote) {
        std::vector<Row*> page;
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            if (!only_cursor || i == p.screen_entry) page.push_back(&app.scan.rows[i]);
        if (!remote_reread(page)) return;
        if (!only_cursor) {
            // A refresh of the page also asks whether the host's scheduler runs.
            zel::BkResult r = app.remote->load_sched_state();
            if (!r.ok()) return remote_lost(r);
        }
    } else {
        for (int i = start; i < start + kPageRows && i < static_cast<int>(app.scan.rows.size()); ++i)
            if (!only_cursor || i == p.screen_entry) reread_row(app.scan.rows[i], app.settings);
    }
    p.current_entry = start;
    paint_list();
}

int scan_queue() {
    trace("scan_queue");
    if (app.remote) {
        zel::BkResult rr = app.remote->fetch_queue(app.filter, app.settings, app.scan.rows);
        if (rr.ok()) {
            app.pager.num_entries = static_cast<int>(app.scan.rows.size());
            return app.scan.rows.empty() ? -1 : 0;
        }
        remote_lost(rr);
    }
    int r = read_dir(app.filter, app.settings, app.scan);
    if (r == -2) {
        int err = errno;
        std::string dir = zel::home_path("queues");
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, err, 'n', "", "");
        display_error(zel::fill_text(zel::catalog_text(SysMsg::queue_directory_cannot_read), dir, err).substr(0, 79));
        die(1);
    }
    app.pager.num_entries = static_cast<int>(app.scan.rows.size());
    return r;
}

// The update tick with a full re-scan, keeping the page and the cursor.
void auto_rescan() {
    trace("auto_rescan");
    Pager& p = app.pager;
    int start = p.top, cursor = p.screen_entry;
    scan_queue();
    if (app.marks.count() > 0) app.marks.reset(app.scan.rows);
    int n = p.num_entries;
    if (n == 0) {
        p = Pager{};
    } else if (start >= n) {
        start = (n - 1) / kPageRows * kPageRows;
        cursor = n - 1;
    } else if (cursor >= n) {
        cursor = n - 1;
    }
    p.current_entry = start;
    p.screen_entry = cursor;
    p.row = 4 + cursor - start;
    paint_list();
}

}  // namespace zelstat::ui
