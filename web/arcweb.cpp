// arcweb, the archive search program: one run per browser request. It reads
// the request and the session (the login through the status server when
// there is none), then shows the search form, lists the archived requests a
// search finds, streams one archived report (or a page range of it), has a
// page range reprinted or an archived request deleted, all through the
// status server of the session's host. Report names and every value that
// goes to the status server are checked first; every value written into a
// page is escaped; a reprint or delete needs the form's CHECK to name the
// cookie's session.
//
// Settings from the web server's environment: TVXHTMLENV (the web defaults
// file, /etc/tvxhtmlenv by default), TVXSESSIONS (the private session
// folder, tmp/.websessions of the home tree by default, shared with the
// print-jobs program) and LPHOME (else the first line of /etc/lphomeenv) for
// the system log and the session folder.
#include "zelarc.h"
#include "zellog.h"
#include "zelweb.h"
#include "zelwebcli.h"
#include "zelwebsess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using namespace zelweb;
using zel::BkError;

std::string g_local;
std::string g_name;  // the session name
Session g_session;
WebDefaults g_defaults;

const char* const kDoctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n";
// The page of a caught signal, made before any handler can run: the handler
// writes it whole with one write and ends the process.
std::string g_signal_page;
extern "C" void on_fatal_signal(int) {
    ssize_t n = ::write(1, g_signal_page.data(), g_signal_page.size());
    (void)n;
    ::_exit(0);
}

// The result page's report links and its form say FROM=arc: such a request
// gets a text report inside a page that leads back to the search. Without
// it (a bare link) the report is sent as the data it is.
bool g_from_page = false;

// The link from a notice back to the search form, or to the login page
// before there is a session.
std::string back_link() {
    if (g_name.empty()) return "<P><A HREF=\"/cgi-bin/arcweb\">Back to the login</A>\n";
    return "<P><A HREF=\"/cgi-bin/arcweb?search=New+Search&amp;CHECK=" + url_encode(g_name) +
           "\">Back to the archive search</A>\n";
}

// Every notice ends the run with a way back.
[[noreturn]] void notice_page(std::string_view text, int status) {
    out(notice_page_text(kDoctype, std::string(text) + back_link()));
    finish(status);
}

// A notice in a large font, then "Command Failed"; the run ends with 0.
[[noreturn]] void command_failed(std::string_view text) {
    notice_page("<FONT SIZE=+2>" + std::string(text) + "</FONT><BR>\nCommand Failed\n", 0);
}

std::string arc_error_text(int page) {
    if (page == 8) return "Invalid Page Range - Check Input<BR>example:  3-15";
    if (page >= 1 && page <= 7 && page != 3) return error_page_text(page);
    return "An Unknown error has ocurred - Contact Support!\n";
}

[[noreturn]] void error_page(int page, int status) {
    notice_page("<FONT SIZE=+2>" + arc_error_text(page) + "</FONT>\n", status);
}

// `why`, when given, says above the form why a login is asked for.
[[noreturn]] void login_page(bool failed, std::string_view why = {}) {
    g_name = new_session_name();
    if (g_name.empty()) finish(2);
    out(login_page_text("/cgi-bin/arcweb", g_name, failed, why));
    finish(0);
}

// A failed connection ends the run with its page; other failures of an
// exchange go to the system log and are left to the caller.
void report(const zel::BkResult& r) {
    if (r.ok()) return;
    int page = error_page_number(r);
    // A status server that does not answer: what to do, and the ways on.
    if (page == 7) {
        const std::string check = url_encode(g_name);
        out(notice_page_text(
            kDoctype,
            server_down_text(g_session.host,
                             g_name.empty() ? "/cgi-bin/arcweb" : "/cgi-bin/arcweb?search=New+Search&amp;CHECK=" + check,
                             g_name.empty() ? "" : "/cgi-bin/arcweb?QUIT&amp;CHECK=" + check)));
        finish(error_page_status(page));
    }
    if (page != 0) error_page(page, error_page_status(page));
    if (r.error != BkError::Refused && r.error != BkError::NoQueue)
        zel::log_lpd_error(zel::bk_error_text(r, g_session.host));
}

// The session step: the stored session, or a login from a POSTed form, or
// the login page.
void session_step(const Query& q, const SessionStore& store, const std::string& cookie, const std::string& addr) {
    g_defaults = parse_defaults(read_small_file(env_or("TVXHTMLENV", "/etc/tvxhtmlenv"), 8001), g_local, 60);
    using Kind = SessionOutcome::Kind;
    SessionOutcome o = zelweb::session_step({q, store, cookie, addr, g_local, g_defaults, posted_request(), ""});
    switch (o.kind) {
    case Kind::Resumed:
    case Kind::NewSession:
        g_name = o.name;
        g_session = o.session;
        return;
    case Kind::LoginPage:
        // A form of a session that has ended says so (as the print-jobs
        // program does); a first visit just gets the login.
        login_page(false, q.has("CHECK") ? std::string_view(o.why) : std::string_view());
    case Kind::ServerFailed:
        g_session.host = o.session.host;
        report(o.result);
        login_page(true);
    case Kind::LoginRefused:
        // A right login whose user the host will not serve says why instead.
        login_page(o.why.empty(), o.why);
    case Kind::WebServerUser:
        login_page(true);
    case Kind::StoreFailed:
        // A session file that cannot be created is told; one created but
        // not written whole ends the run without a page.
        if (o.create_errno != 0)
            notice_page(open_failed_text(store, o.create_errno), 2);
        finish(2);
    }
    finish(2);
}

std::string nav_bar() { return nav_links(g_name, g_session.admin); }

std::string check_field() { return "<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) + "\">\n"; }

void notices(const std::vector<std::string>& lines) {
    for (const auto& l : lines) out("<FONT COLOR=\"#FF0000\">" + html(l) + "</FONT><BR>\n");
}

[[noreturn]] void no_privilege_page() {
    out("Content-type: text/html\r\n");
    out(kReferrerPolicy);
    out(kExpires);
    out("\n");
    out(kDoctype);
    out("<HTML><HEAD><TITLE>Tovrix HTML Interface Status</TITLE></HEAD><BODY>\n");
    out(nav_bar());
    out("<H1>Tovrix Archive Interface</H1>\n<FORM>" + check_field() + "</FORM>\n<FONT SIZE=+2>");
    for (int i = 0; i < 7; ++i) out("&nbsp;");
    out("You do NOT have the proper privileges to view archived files!</FONT><BR>\n");
    for (int i = 0; i < 7; ++i) out("&nbsp;");
    out("Contact your System Administrator!\n" + back_link() + "</BODY></HTML>\n");
    finish(0);
}

[[noreturn]] void short_page(const char* heading, std::string_view text) {
    out("Content-type: text/html\r\n");
    out(kReferrerPolicy);
    out(kExpires);
    out("\n");
    out(kDoctype);
    out(std::string("<HTML><HEAD><TITLE>Tovrix HTML Interface Status</TITLE></HEAD><BODY>\n<H1>") + heading +
        "</H1>\n<br>\n<br>\n<br>\n<br>\n<br>\n<br>\n");
    out(text);
    out(back_link());
    out("</BODY></HTML>\n");
    finish(0);
}

[[noreturn]] void permission_page() {
    short_page("Tovrix HTML Archive Interface",
               "<FONT SIZE=+2>Command Failed - The Most Likely Reason is Permission Denied!</FONT>\n");
}

[[noreturn]] void invalid_name_page() { command_failed("Invalid Report Name - Check Input"); }

// The line shown for a search or disc list reply that begins with 0x15 (the
// host's scheduler cannot read its queue) or 0x01 (refused; a search's
// failure byte alone: the host has no archive to search).
std::string failure_line(char byte, bool search_failed = false) {
    if (byte == zel::kSchedDown[0])
        return zel::fill_args(zel::catalog_text(StatusText::remote_queue_unreadable,
                                                "The scheduler of %s cannot read its queue"),
                              {g_session.host});
    if (search_failed)
        return zel::fill_args(zel::catalog_text(SysMsg::no_archive_on_host,
                                                "No archive to search on %s: its archive directory is missing "
                                                "or unreadable"),
                              {g_session.host});
    return zel::catalog_text(StatusText::you_not_allowed_do, "You are not allowed to do this");
}

std::vector<std::string> disc_list(std::vector<std::string>& lines) {
    WebClient c(g_session.host, g_local, g_session.user);
    std::string reply;
    auto r = c.connection().query(std::string("2") + zel::kEndOfList[0], reply);
    report(r);
    if (!r.ok()) return {};
    // 0x01 alone is the answer of a host whose archive is not kept on discs:
    // the form then simply has no disc choice.
    if (reply[0] == zel::kSchedDown[0]) lines.push_back(failure_line(reply[0]));
    auto discs = zelarc::parse_discs(reply);
    std::vector<std::string> kept;
    for (auto& d : discs)
        if (name_ok(d, 25)) kept.push_back(std::move(d));
    return kept;
}

[[noreturn]] void search_form(std::vector<std::string> lines) {
    const auto discs = disc_list(lines);
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    out("Content-type: text/html\r\n");
    out(kReferrerPolicy);
    out(kExpires);
    out(cookie_header(g_name));
    out("\n");
    out(kDoctype);
    out("<HTML><HEAD><TITLE>Tovrix HTML Interface Status</TITLE></HEAD><BODY>\n");
    out(nav_bar());
    out("<H1>Tovrix Archive HTML Interface</H1>\nHost: " + html(g_session.host) + "<BR>\n");
    notices(lines);
    out("<FORM METHOD=\"GET\" ACTION=\"/cgi-bin/arcweb\">\n" + check_field() + "<TABLE>\n");
    if (!discs.empty()) {
        out("<TR><TD>CD Selection</TD><TD><SELECT NAME=\"cdname\">\n");
        for (const auto& d : discs) out("<OPTION>" + html(d) + "\n");
        out("</SELECT></TD></TR>\n");
    }
    auto select = [&](const char* name, int lo, int hi, int width, int chosen) {
        out(std::string("<SELECT NAME=\"") + name + "\">\n");
        for (int v = lo; v <= hi; ++v) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%0*d", width, v);
            out(std::string("<OPTION") + (v == chosen ? " SELECTED" : "") + ">" + buf + "\n");
        }
        out("</SELECT>\n");
    };
    out("<TR><TD>From Date  year</TD><TD>");
    select("frmyy", 1997, 2049, 4, 0);
    out(" month ");
    select("frmmm", 1, 12, 2, 0);
    out(" day ");
    select("frmdd", 1, 31, 2, 0);
    out("</TD></TR>\n<TR><TD>To   Date  year</TD><TD>");
    select("toyy", 1997, 2049, 4, tm.tm_year + 1900);
    out(" month ");
    select("tomm", 1, 12, 2, tm.tm_mon + 1);
    out(" day ");
    select("todd", 1, 31, 2, tm.tm_mday);
    out("</TD></TR>\n"
        "<TR><TD>Title </TD><TD><INPUT TYPE=\"TEXT\" NAME=\"title\" SIZE=20 MAXLENGTH=20></TD></TR>\n"
        "<TR><TD>User </TD><TD><INPUT TYPE=\"TEXT\" NAME=\"user\" SIZE=8 MAXLENGTH=8></TD></TR>\n"
        "<TR><TD>Dest </TD><TD><INPUT TYPE=\"TEXT\" NAME=\"dest\" SIZE=14 MAXLENGTH=14></TD></TR>\n"
        "<TR><TD>Text </TD><TD><INPUT TYPE=\"TEXT\" NAME=\"text\" SIZE=20 MAXLENGTH=20></TD></TR>\n"
        "<TR><TD>  Case Sensitive  </TD><TD><SELECT NAME=\"case\"><OPTION>Y\n<OPTION>N\n</SELECT></TD></TR>\n"
        "</TABLE>\n<INPUT TYPE=\"SUBMIT\" VALUE=\"Execute\">\n</FORM></BODY></HTML>\n");
    finish(0);
}

[[noreturn]] void result_page(const std::vector<zelarc::Row>& rows, std::string_view command_value,
                              const std::vector<std::string>& lines) {
    out(main_page_head(kDoctype, g_name, g_session));
    // The form carries CHECK: a reprint or delete must name the cookie's
    // session, which a page of another site cannot know.
    out("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/arcweb\" NAME=\"ridform\">\n" + check_field() +
        "<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"arc\">\n");
    out("<CENTER><TABLE BORDER=1>\n<TR><TH></TH>");
    for (const char* h : {"RID", "KEEP", "DATE", "TITLE", "USER", "DEST", "PAGES"})
        out(std::string("<TH><A HREF=\"/useref.htm#jobheadings\">") + h + "</A></TH>");
    out("</TR>\n");
    for (const auto& r : rows) {
        const std::string joined = r.dir + "," + r.name;
        const std::string id = r.rid.size() > 3 ? r.rid.substr(3) : std::string();
        out("<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"RID\" VALUE=\"" + html(joined) + "\"></TD><TD><A HREF=\"" +
            html("/cgi-bin/arcweb?LNK=" + url_encode(joined) + "&CHECK=" + url_encode(g_name) + "&FROM=arc") + "\">" +
            html(id) +
            "</A></TD><TD>" + html(r.keep) + "</TD><TD>" + html(r.year) + "</TD><TD>" + html(r.title) + "</TD><TD>" +
            html(r.user) + "</TD><TD>" + html(r.dest) + "</TD><TD>" + std::to_string(std::atol(r.pages.c_str())) +
            "</TD></TR>\n");
    }
    out("</TABLE></CENTER>\n");
    notices(lines);
    out("<SELECT NAME=\"cmd_std\"><OPTION>&lt;NONE&gt;\n<OPTION>View Range\n<OPTION>Print\n<OPTION>Delete\n"
        "</SELECT>\n<INPUT TYPE=\"TEXT\" NAME=\"command_value\" SIZE=20 VALUE=\"" + html(command_value) + "\">\n"
        "<INPUT TYPE=\"SUBMIT\" VALUE=\"Execute\"> <INPUT TYPE=\"SUBMIT\" NAME=\"search\" VALUE=\"New Search\">\n"
        "</FORM></BODY></HTML>\n");
    finish(0);
}

// The archived report, whole (first 0) or a page range, as the status server
// sends it: the reply, the header frame naming the data type, the data. From
// a page of the program a text report is shown inside a page that leads back
// to the search (PostScript is still sent as itself); otherwise every report
// goes out as the data it is.
[[noreturn]] void stream_report(const zelarc::ReportName& rn, long first, long last) {
    WebClient c(g_session.host, g_local, g_session.user);
    zel::BkClient& conn = c.connection();
    std::string f;
    auto r = conn.request("y" + rn.joined() + "," + std::to_string(first) + "," + std::to_string(last) + ",", f);
    report(r);
    if (!r.ok()) error_page(0, 0);
    if (f[0] == zel::kFailureByte[0]) permission_page();
    r = conn.receive(f);
    report(r);
    if (!r.ok()) error_page(0, 0);
    bool in_page = false;
    switch (zelarc::display_of(zelarc::header_type(f))) {
    case zelarc::Display::Text:
        in_page = g_from_page;
        if (!in_page) out("Content-type: text/plain\n");
        break;
    case zelarc::Display::PostScript: out("Content-type: application/postscript\n"); break;
    case zelarc::Display::Graphics: short_page("Tovrix HTML Interface Status", "You can not view a Graphics file\n");
    case zelarc::Display::Unknown:
        if (g_from_page) notice_page("I don't know how to display this file\n", 0);
        out("Content-type: text/plain\nX-Content-Type-Options: nosniff\n\nI don't know how to display this file\n");
        finish(0);
    }
    if (in_page) {
        out(main_page_head(kDoctype, g_name, g_session));
        // Named by its date folder and name: the archive's own path stays
        // off the page.
        const auto slash = rn.dir.rfind('/');
        const std::string date = slash == std::string::npos ? rn.dir : rn.dir.substr(slash + 1);
        out("<H2>" + html("Archived report " + date + "/" + rn.name) + "</H2>\n" + back_link() + "<PRE>");
    } else {
        // The report is the user's data: never taken for a page of this site.
        out("X-Content-Type-Options: nosniff\n\n");
    }
    for (;;) {
        r = conn.receive(f);
        if (!r.ok()) {
            report(r);
            break;
        }
        if (f[0] == zel::kEndOfList[0]) break;
        if (f[0] == zel::kFailureByte[0]) {
            out(in_page ? "</PRE>\n<P><FONT COLOR=\"#FF0000\">Transmission Interputed from Host</FONT>\n<PRE>"
                        : "\n\n\n\n***********Transmission Interputed from Host\n");
            break;
        }
        out(in_page ? html(f) : f);
    }
    conn.close();
    if (in_page) out("</PRE>\n" + back_link() + "</BODY></HTML>\n");
    finish(0);
}

// Print or delete of the checked archived request; a refusal ends the run
// with the no-privilege page.
void archive_command(const std::string& payload) {
    WebClient c(g_session.host, g_local, g_session.user);
    // The server answers once the work is done, with its outcome: the page
    // that follows shows the archive after it, or says why it failed.
    zel::BkResult r = c.connection().action(payload);
    c.connection().close();
    if (r.error == BkError::Refused) no_privilege_page();
    if (r.error == BkError::CommandFailed)
        notice_page("<FONT SIZE=+2>Command Failed</FONT><BR>\nThe host " + html(g_session.host) +
                        " answered:<BR>\n<PRE>" + html(r.reason) + "</PRE>\n",
                    0);
    report(r);
}


}  // namespace

int main() {
    settle_home();
    utsname u{};
    g_local = ::uname(&u) == 0 ? std::string(u.nodename).substr(0, 32) : "Unknown";
    const std::string text = read_request_text(0);
    const Query q(text);
    const std::string cookie = env_or("HTTP_COOKIE", "");
    const std::string addr = env_or("REMOTE_ADDR", "");
    const SessionStore store = session_store();
    session_step(q, store, cookie, addr);

    g_signal_page = notice_page_text(
        kDoctype, "<FONT SIZE=+2>A Signal trap has terminated the request</FONT><BR>\nCommand Failed\n" + back_link());
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGSEGV}) ::sigaction(sig, &sa, nullptr);

    // A change of state needs the form's CHECK to name the cookie's session.
    const bool may_change = state_change_allowed(q, cookie);
    std::vector<std::string> lines;
    if (q.has("QUIT")) {
        if (may_change) {
            store.remove(g_name);
            login_page(false);
        }
        lines.push_back("Session not ended: " + std::string(kForeignForm));
    }
    g_from_page = q.value("FROM") == "arc";
    if (q.value("search") == "New+Search") search_form(lines);
    if (auto lnk = q.value("LNK")) {
        auto rn = zelarc::report_name(*lnk);
        if (!rn) invalid_name_page();
        stream_report(*rn, 0, 0);
    }

    const std::string raw_value(q.value("command_value").value_or(""));
    std::string shown_value = form_decode(raw_value, 25).value_or("");
    if (auto cmd = q.value("cmd_std"); cmd && (*cmd == "View+Range" || *cmd == "Print" || *cmd == "Delete")) {
        const bool view = *cmd == "View+Range", print = *cmd == "Print";
        std::optional<zelarc::Range> range;
        if (view || print) {
            range = zelarc::parse_range(raw_value, view ? zelarc::RangeUse::View : zelarc::RangeUse::Print);
            if (!range) error_page(8, 0);
        }
        if (auto target = q.value("RID")) {
            auto rn = zelarc::report_name(*target);
            if (!rn) invalid_name_page();
            if (view) stream_report(*rn, range->first, range->last);
            if (!may_change) {
                lines.push_back("Not sent: " + rn->joined() + " - " + std::string(kForeignForm));
            } else if (print) {
                archive_command("z" + rn->joined() + "," + std::to_string(range->first) + "," +
                                std::to_string(range->last) + "," + range->printer + ",");
            } else {
                archive_command("1" + rn->joined());
            }
        }
    }

    auto crit = zelarc::parse_criteria(q);
    if (!crit.requested) search_form(lines);
    std::vector<zelarc::Row> rows;
    if (!crit.criteria) {
        lines.push_back("Invalid Value in " + crit.refused +
                        " - Quotes, $, \\, Commas, Blanks in Names and Control Characters are refused");
    } else {
        // The records are taken as they arrive and the reading stops at the
        // table's last row: a host that sends more is not read further.
        WebClient c(g_session.host, g_local, g_session.user);
        zel::BkClient& conn = c.connection();
        zelarc::SearchReply reply;
        std::string frame;
        auto r = conn.request(zelarc::search_payload(*crit.criteria), frame);
        while (r.ok() && reply.take(frame)) r = conn.receive(frame);
        conn.close();
        report(r);
        // A host that says why it could not search is shown in its words.
        if (reply.failure != 0)
            lines.push_back(reply.said.empty() ? failure_line(reply.failure, !reply.denied)
                                               : "No search on " + g_session.host + ": " + reply.said);
        rows = std::move(reply.rows);
    }
    result_page(rows, shown_value, lines);
}
