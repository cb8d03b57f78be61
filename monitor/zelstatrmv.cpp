// The monitor's glue to a remote host: entering one (given, chosen from the
// host table, or the host behind a local printer), showing its failures,
// re-reading rows from it and going back to this host. The fetches themselves
// are zelstatrm's; here is how the screens use them.
#include "zelhome.h"
#include "zellog.h"
#include "zelsecurity.h"
#include "zelstattrace.h"
#include "zelstatviews.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelstat::ui {


// The request list's command bar: Esc leaves the monitor here and goes
// back to this host from a remote one.
StatusText list_bar() {
    if (app.remote)
        return app.archive ? StatusText::next_prev_select_refresh_printers_cmds_remote
                           : StatusText::next_prev_select_refresh_printers_remote;
    return app.archive ? StatusText::next_prev_select_refresh_printers_cmds
                       : StatusText::next_prev_select_refresh_printers;
}

// The printer list's command bar.
StatusText printer_bar() {
    return app.remote ? StatusText::next_prev_select_refresh_requests_remote
                      : StatusText::next_prev_select_refresh_requests;
}

// The names a chooser offers: the remote host's list `command` (with
// `item`) while a remote host is shown, else `local`. A failed fetch is
// shown and offers nothing.
std::vector<std::string> names_of(char command, const std::string& item, std::vector<std::string> (*local)()) {
    if (!app.remote) return local();
    std::vector<std::string> out;
    zel::BkResult r = app.remote->names(command, item, out);
    if (!r.ok()) report_remote(r);
    return out;
}

// A failure of a remote fetch or action, shown whole (and logged where the
// system logs it): a refused right, a queue the host cannot read, what a
// command that failed there said, or the connection's own failure text with
// the description of its error number.
void report_remote(const zel::BkResult& r) {
    trace("report_remote");
    const std::string host = app.remote ? app.remote->host() : std::string();
    if (r.error == zel::BkError::Refused) {
        display_error(stext(StatusText::you_not_allowed_do, 79));
        return;
    }
    if (r.error == zel::BkError::NoQueue) {
        display_error(fill_strings(stext(StatusText::remote_queue_unreadable), {host}));
        return;
    }
    if (r.error == zel::BkError::CommandFailed) {
        // What the host's command said (that host logged it): its lines
        // as one line.
        std::string said = r.reason;
        for (char& c : said)
            if (c == '\n') c = ' ';
        display_error(said);
        return;
    }
    std::string text = zel::bk_error_text(r, host);
    // Failures of the connect itself are shown only; the others also go to the log.
    if (r.error != zel::BkError::ConnectFailed && r.error != zel::BkError::ConnectTimedOut &&
        r.error != zel::BkError::AddressInUse)
        zel::log_lpd_error(text);
    display_error(text);
}

// Back to this host: its destinations, filter and marks as they were when
// the remote host was entered; the screens return to the main loop, which
// reads the local queue and re-applies the marks.
void back_to_local() {
    trace("reset_local_host");
    if (!app.remote) return;
    app.remote.reset();
    app.filter = app.local_filter;
    app.marks = app.local_marks;
    app.mode = 4;
    app.pager = Pager{};
    app.leave_view = true;
}

// A remote fetch failed: its message, then back to this host.
void remote_lost(const zel::BkResult& r) {
    report_remote(r);
    back_to_local();
}


// Shows a remote host: the given one, or one chosen from the host table
// (security/rmhosts and the hosts of this host's remote printers). With
// `printer` the view shows that remote printer alone. False when no host
// is shown (the local view is as it was).
bool enter_remote(const std::string& given, const std::string& printer) {
    trace("remote_window");
    if (!app.hosts_loaded) {
        const Filter& local = app.remote ? app.local_filter : app.filter;
        app.hosts = host_table(read_rmhosts(zel::home_path("security/rmhosts")), local.dest_names);
        app.hosts_loaded = true;
    }
    if (app.hosts.empty() && given.empty()) {
        display_error(stext(StatusText::no_remote_hosts, 79));
        return false;
    }
    std::string host = given.empty() ? pick_name(app.hosts, StatusText::remote_host) : given;
    if (host.empty()) return false;
    auto rh = std::make_unique<RemoteHost>(host, app.local_host, app.whoami, 300);
    zel::BkResult r = rh->load_printers();
    if (!r.ok()) {
        if (r.error == zel::BkError::NoQueue) {
            // The host shows this user no printer.
            display_error(zel::catalog_text(SysMsg::no_printers_show).substr(0, 79));
            return false;
        }
        std::swap(app.remote, rh);
        report_remote(r);
        std::swap(app.remote, rh);
        return false;
    }
    if (!app.remote) {
        app.local_filter = app.filter;
        app.local_marks = app.marks;
    }
    app.remote = std::move(rh);
    Filter f;
    f.dest_names = app.remote->printers();
    if (!printer.empty()) {
        f.single_printer = true;
        f.dlist = printer;
    }
    app.filter = f;
    app.marks = Marks{};
    app.pager = Pager{};
    app.ppager = Pager{};
    return true;
}

// The remote host behind a local printer of the product mode, all its
// printers, or with `single` the printer's remote printer alone (the user
// must hold S_REMOTE for the local printer).
bool x_y_to_remote(const std::string& printer, bool single) {
    trace("x_y_to_remote");
    std::string host, rp;
    bool readable = false;
    if (remote_device(printer, host, rp, readable) != 0) {
        if (readable) display_error(fill_strings(stext(StatusText::not_remote_printer), {printer}).substr(0, 79));
        return false;
    }
    if (single && zel::authority(zel::S_REMOTE, printer, app.whoami, host) != 1) {
        display_error(stext(StatusText::you_not_allowed_do, 79));
        return false;
    }
    return enter_remote(host, single ? rp : "");
}

// Disables a printer of the remote host shown, before a form is mounted on
// it; false (its failure shown) when the host refused or was lost.
bool remote_disable(const std::string& printer) {
    Target t;
    t.dest = printer;
    zel::BkResult br = app.remote->act(Act::disable, t);
    if (!br.ok()) {
        report_remote(br);
        return false;
    }
    return true;
}

// Re-reads rows from the remote host; false (and back to this host) when
// the host is lost.
bool remote_reread(std::vector<Row*> rows) {
    zel::BkResult r = app.remote->reread(std::move(rows), app.settings);
    if (r.ok()) return true;
    remote_lost(r);
    return false;
}

}  // namespace zelstat::ui
