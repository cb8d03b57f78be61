// zeltvxcgi, the print-jobs program: one run per browser request. It reads
// the request and the session (login through the status server when there
// is none), applies the query words, runs the job or printer commands on
// the status server and writes the print-jobs, printers or preferences page.
// Every value written into a page is escaped; state changes need the CHECK
// value of the form to name the cookie's session.
//
// Settings from the web server's environment: TVXHTMLENV (the web defaults
// file, /etc/tvxhtmlenv by default) and TVXSESSIONS (the private session
// folder, tmp/.websessions of the home tree by default; the home tree is
// LPHOME, else the first line of /etc/lphomeenv, else /usr/tovrix).
#include "zeltvx.h"
#include "zelweb.h"
#include "zelwebcli.h"
#include "zelwebsess.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iostream>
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

// The list a page of this run leads back to: the print jobs, or the
// printers when the run came from (or is for) the printers page.
bool g_back_to_printers = false;

// The link from a notice or a view back to the list the run came from, or
// to the login page before there is a session.
std::string back_to_list() {
    if (g_name.empty()) return "<P><A HREF=\"/cgi-bin/zeltvxcgi\">Back to the login</A>\n";
    if (g_back_to_printers)
        return "<P><A HREF=\"/cgi-bin/zeltvxcgi?prn&amp;CHECK=" + url_encode(g_name) + "\">Back to the printers</A>\n";
    return "<P><A HREF=\"/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + url_encode(g_name) + "\">Back to the print jobs</A>\n";
}

// The pages' own forms and report links name the list they come from
// (FROM=rids or FROM=prn); such a request gets its report or log inside a
// page that leads back there. Without it the report and the log are sent
// as the data they are, as callers of the bare links take them.
struct From {
    bool page = false;
    bool printers = false;
};
From from_of(const Query& q) {
    auto v = q.value("FROM");
    if (v == "rids") return {true, false};
    if (v == "prn") return {true, true};
    return {};
}
From g_from;

void page_head(bool printers_page) {
    out(main_page_head(kDoctype, g_name, g_session, printers_page ? "Pritn Jobs" : "Print Jobs"));
}

// The head of a page that shows a report or the log: the buttons of the
// other pages, the heading and the way back.
void view_page_head(std::string_view heading) {
    page_head(g_back_to_printers);
    out("<H2>" + html(heading) + "</H2>\n" + back_to_list());
}

// Every notice ends the run with a way back.
[[noreturn]] void notice_page(std::string_view text, int status) {
    out(notice_page_text(kDoctype, std::string(text) + back_to_list()));
    finish(status);
}

[[noreturn]] void login_page(bool failed, std::string_view why = {}) {
    g_name = new_session_name();
    if (g_name.empty()) notice_page("The preferences file could not be created\n", 1);
    out(login_page_text("/cgi-bin/zeltvxcgi?rids", g_name, failed, why));
    finish(0);
}

// The ways on from a page of a server of the session's host that is not
// running: try the list again once it runs, and log out (a new login starts
// on the site's own host).
std::string again_href() {
    return g_name.empty() ? "/cgi-bin/zeltvxcgi" : "/cgi-bin/zeltvxcgi?rids&amp;CHECK=" + url_encode(g_name);
}
std::string logout_href() {
    return g_name.empty() ? "" : "/cgi-bin/zeltvxcgi?QUIT&amp;CHECK=" + url_encode(g_name);
}

// That page: the list would only fail again, so it says what to do and the
// ways on (`text`), and leads to the help.
[[noreturn]] void down_page(const std::string& text, int status) {
    out(notice_page_text(kDoctype, text + "<P><A HREF=\"/tablecon.htm\">Help</A>\n"));
    finish(status);
}

// A failed connection ends the run with its page; other failures are
// written to standard error and left to the caller.
void report(const zel::BkResult& r, const std::string& host) {
    if (r.ok()) return;
    int page = error_page_number(r);
    if (page == 7 && (g_name.empty() || host == g_session.host)) {
        // The status server of the session's host (or of the login) is not
        // running.
        down_page(server_down_text(host, again_href(), logout_href()), error_page_status(page));
    }
    if (page != 0) notice_page(error_page_text(page), error_page_status(page));
    std::string line = error_line(r, host);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
}

// The page of a host whose status server cannot read its requests: the
// scheduler is not running and the queue folder cannot be read either. The
// list would only show this page again, so it says what to do and leads to
// a try once the scheduler runs, or to a new login (which may choose
// another host).
[[noreturn]] void no_scheduler_page(const std::string& host) {
    down_page("The Tovrix Scheduler (zelsched) must be active on the Unix Host\n"
              "Before any Status Information can be Obtained.\n<P>The scheduler of " + html(host) +
                  " is not running, and its status server cannot read the queue folder. Its administrator "
                  "starts it with the command <TT>zelsched</TT> on that host.\n" +
                  ways_on_text(again_href(), logout_href()),
              255);
}

// The administrator flag the status server of the session's host keeps
// for its user; a host without a running scheduler ends the run.
bool admin_flag(const Session& s) {
    WebClient c(s.host, g_local, s.user);
    bool admin = false;
    auto r = c.check_admin_flag(admin);
    if (r.error == BkError::NoQueue) no_scheduler_page(s.host);
    report(r, s.host);
    return admin;
}

// A session file that cannot be created is told with its directory and
// error number; one created but not written whole ends with the update
// notice.
[[noreturn]] void session_file_failed(const SessionStore& store, int create_errno) {
    if (create_errno != 0)
        notice_page(open_failed_text(store, create_errno), 2);
    notice_page("An error occured updating the preferences file\n", 2);
}

// The session step: the stored session, or a login, or the login page. A
// user the web server has authenticated gets a session without a login,
// its administrator flag the status server's answer.
void session_step(const Query& q, const SessionStore& store, const std::string& cookie, const std::string& addr) {
    g_defaults = parse_defaults(read_small_file(env_or("TVXHTMLENV", "/etc/tvxhtmlenv"), 8001), g_local);
    using Kind = SessionOutcome::Kind;
    SessionOutcome o = zelweb::session_step(
        {q, store, cookie, addr, g_local, g_defaults, posted_request(), env_or("REMOTE_USER", "")});
    switch (o.kind) {
    case Kind::Resumed:
    case Kind::NewSession:
        g_name = o.name;
        g_session = o.session;
        return;
    case Kind::LoginPage:
        // A form of a session that has ended says so; a first visit (the
        // cookie of an earlier login page alone) just gets the login.
        login_page(false, q.has("CHECK") ? std::string_view(o.why) : std::string_view());
    case Kind::LoginRefused:
        // A right login whose user the host will not serve says why instead.
        login_page(o.why.empty(), o.why);
    case Kind::ServerFailed:
        report(o.result, o.session.host);
        login_page(true);
    case Kind::StoreFailed:
        session_file_failed(store, o.create_errno);
    case Kind::WebServerUser:
        break;
    }
    Session s = o.session;
    s.admin = admin_flag(s);
    int create_errno = 0;
    auto name = start_session(store, s, g_local, &create_errno);
    if (!name) session_file_failed(store, create_errno);
    g_name = *name;
    g_session = s;
}

std::vector<std::string> visible_printers() {
    WebClient c(g_session.host, g_local, g_session.user);
    std::vector<std::string> names;
    auto r = c.load_remote_printers(names);
    if (r.error != BkError::Refused) report(r, g_session.host);
    std::vector<std::string> kept;
    for (auto& n : names)
        if (name_ok(n)) kept.push_back(std::move(n));
    return kept;
}

// The preferences page: sort, group, group value and the status-server host
// chosen from the host list of the session's server.
[[noreturn]] void preferences_page() {
    WebClient c(g_session.host, g_local, g_session.user);
    std::vector<std::string> hosts;
    auto r = c.load_remote_hosts(hosts);
    if (r.error != BkError::Refused) report(r, g_session.host);
    if (hosts.empty()) hosts.push_back(g_local);
    out("Content-type: text/html\r\n");
    out(kReferrerPolicy);
    out(kExpires);
    out("\n");
    out(kDoctype);
    out("<HTML><HEAD><TITLE>Tovrix Main Status</TITLE></HEAD>\n<BODY TEXT=\"#000000\" BGCOLOR=\"#FFFFFF\" "
        "LINK=\"#008000\" VLINK=\"#C0C0C0\" ALINK=\"#FF0000\">\n");
    out(nav_links(g_name, g_session.admin));
    out("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/zeltvxcgi?save\" NAME=\"ridform\">\n"
        "<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) + "\">\n"
        "<FONT SIZE=+2>Lookup Preferences</FONT><TABLE>\n<TR><TD>Sort</TD><TD><SELECT NAME=\"sort\">\n");
    const auto key = zeltvx::sort_key(g_session.sort);
    for (const char* o : {"Date/Time", "RID", "Priority", "User", "Printer", "Form", "Status", "Title"})
        out(std::string("<OPTION") + (zeltvx::sort_key(o) == key ? " SELECTED" : "") + ">" + o + "\n");
    out("</SELECT></TD></TR>\n<TR><TD>Lookup</TD><TD><SELECT NAME=\"lookup\">\n");
    const auto group = zeltvx::group_of(g_session.group);
    for (const char* o : {"ALL", "Printer", "User", "Status", "Form", "Title"})
        out(std::string("<OPTION") + (zeltvx::group_of(o) == group ? " SELECTED" : "") + ">" + o + "\n");
    out("</SELECT></TD></TR>\n<TR><TD>Value</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"lookup_value\" SIZE=20 VALUE=\"" +
        html(g_session.group_value) + "\"></TD></TR>\n<TR><TD>Host</TD><TD><SELECT NAME=\"host\">\n");
    for (const auto& h : hosts)
        out("<OPTION" + std::string(h == g_session.host ? " SELECTED" : "") + ">" + html(h) + "\n");
    out("</SELECT></TD></TR></TABLE>\n<INPUT TYPE=\"SUBMIT\" VALUE=\"Save\">\n</FORM></BODY></HTML>\n");
    finish(0);
}

// A host name as the preferences form sends it: letters, digits, '.', '-'.
bool host_ok(std::string_view h) {
    if (h.empty() || h.size() > 50) return false;
    for (char ch : h)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-')) return false;
    return true;
}

// The preferences save: the new line from the form's values (kept
// form-encoded like the system keeps them, each checked so it cannot split
// the line), the administrator flag asked of the chosen host.
void save_preferences(const Query& q, const SessionStore& store, const std::string& addr) {
    Session s = g_session;
    s.address = session_address(addr);
    if (auto v = q.value("sort")) {
        auto d = form_decode(*v, 14);
        if (d && known_sort(*d)) s.sort = std::string(*v);
    }
    if (auto v = q.value("lookup"); v && known_group(*v)) s.group = std::string(*v);
    if (auto v = q.value("lookup_value")) {
        auto d = form_decode(*v, 32);
        if (d && free_text_ok(*d) && v->find(',') == std::string_view::npos) s.group_value = std::string(v->substr(0, 32));
    }
    if (auto v = q.value("host"); v && host_ok(*v)) s.host = std::string(*v);
    s.admin = admin_flag(s);
    if (!store.write(g_name, session_line(s).substr(0, 200)))
        notice_page("An error occured updating the preferences file\n", 2);
    if (auto back = parse_session_line(session_line(s).substr(0, 200), g_local)) g_session = *back;
}

struct RunState {
    std::string error_line;
    std::string failed_command;
    std::string failed_value;
    std::vector<std::string> checked;
    // Targets that were not sent, each with the reason.
    struct NotSent {
        std::string target;
        std::string why;
    };
    std::vector<NotSent> not_sent;
    std::vector<std::string> refusals;  // other requests not carried out, each with the reason
};

// The lines under a page's table: a value error, then every request that was
// not carried out with its reason.
void refusal_lines(const RunState& st) {
    if (!st.error_line.empty()) out("<FONT COLOR=\"#FF0000\">" + html(st.error_line) + "</FONT><BR>\n");
    for (const auto& r : st.refusals) out("<FONT COLOR=\"#FF0000\">" + html(r) + "</FONT><BR>\n");
    for (const auto& n : st.not_sent)
        out("<FONT COLOR=\"#FF0000\">Not sent: " + html(n.target) + " - " + html(n.why) + "</FONT><BR>\n");
}

// A form-encoded command name as the user chose it.
std::string shown_name(std::string_view name) { return form_decode(name, 64).value_or(std::string(name)); }

// The page of a command the status server did not carry out: the command
// and its target, then why: the command's own words when it ran and
// failed, or the server's refusal (the right is not the user's, or the
// request is no longer there). It leads back to the list.
[[noreturn]] void command_failed(std::string_view name, std::string_view target, const zel::BkResult& r) {
    std::string what = "<FONT SIZE=+2>Command Failed: " + html(shown_name(name)) + " " + html(target) + "</FONT><BR>\n";
    if (r.error == BkError::CommandFailed)
        what += "The host " + html(g_session.host) + " answered:<BR>\n<PRE>" + html(r.reason) + "</PRE>\n";
    else
        what += "The host " + html(g_session.host) +
                " refused it: you are not allowed to do this to it, or it is no longer there.<BR>\n";
    notice_page(what, 0);
}

// The report view: the reply's second frame names the data type, the
// frames after it are the report. From a page of the program a text report
// is shown inside a page that leads back to the list (PostScript is still
// sent as itself: the browser keeps the list on the screen while it saves
// it); otherwise every report goes out as the data it is.
[[noreturn]] void stream_report(zel::BkClient& conn, std::string_view target) {
    std::string f;
    if (!conn.receive(f).ok()) notice_page("I don't know how to display this file\n", 0);
    std::string_view head = std::string_view(f).substr(0, 100);
    auto comma = head.find(',');
    std::string_view type = comma == std::string_view::npos ? std::string_view() : head.substr(comma + 1);
    if (type.starts_with("graphics")) notice_page("You can not view a Graphics file\n", 0);
    const bool text = type.starts_with("simple") || type.starts_with("igp-vg");
    const bool in_page = g_from.page && text;
    if (type.starts_with("post")) out("Content-type: application/postscript\n");
    else if (in_page) view_page_head("Report of RID" + std::string(target));
    else if (text) out("Content-type: text/plain\n");
    else if (g_from.page) notice_page("I don't know how to display this file\n", 0);
    else {
        out("Content-type: text/plain\nX-Content-Type-Options: nosniff\n\nI don't know how to display this file\n");
        finish(0);
    }
    if (in_page) out("<PRE>");
    else out("X-Content-Type-Options: nosniff\n\n");
    for (;;) {
        if (!conn.receive(f).ok() || f[0] == '\x04') break;
        if (f[0] == '\x01') {
            out(in_page ? "</PRE>\n<P><FONT COLOR=\"#FF0000\">Transmission Interputed from Host</FONT>\n<PRE>"
                        : "\n\n\n\n***********Transmission Interputed from Host\n");
            break;
        }
        out(in_page ? html(f) : f);
    }
    conn.close();
    if (in_page) out("</PRE>\n" + back_to_list() + "</BODY></HTML>\n");
    finish(0);
}

[[noreturn]] void log_view() {
    WebClient c(g_session.host, g_local, g_session.user);
    std::vector<std::string> frames;
    auto r = c.connection().query_list("L", frames);
    if (r.error == BkError::NoQueue) no_scheduler_page(g_session.host);
    if (r.error == BkError::Refused) notice_page("Permission has been Denied to this Unix Host\n", 254);
    report(r, g_session.host);
    if (g_from.page) {
        view_page_head("Tovrix Log File of " + g_session.host);
        if (frames.empty()) out("<P>The logfile is empty!\n");
        else out("<PRE>");
        for (const auto& f : frames) out(html(f));
        out(std::string(frames.empty() ? "" : "</PRE>\n") + back_to_list() + "</BODY></HTML>\n");
        finish(0);
    }
    out("Content-type: text/plain\nX-Content-Type-Options: nosniff\n\n");
    if (frames.empty()) out("The logfile is empty! \n");
    for (const auto& f : frames) out(f);
    finish(0);
}

void run_commands(const Query& q, bool jobs, RunState& st) {
    WebClient c(g_session.host, g_local, g_session.user);
    std::string name(q.value(jobs ? "cmd_std" : "prn_std").value_or("").substr(0, jobs ? 25 : 24));
    std::string value = zeltvx::command_value(q.value(jobs ? "command_value" : "pcmd_value").value_or(""), jobs ? 25 : 24);
    for (std::string_view target : q.values(jobs ? "RID" : "PRN")) {
        zeltvx::Command cmd = jobs ? zeltvx::job_command(name, value, target, g_defaults.page_range)
                                   : zeltvx::printer_command(name, value, target);
        if (cmd.kind == zeltvx::Command::Kind::Unknown) {
            if (!name.empty() && name != "%3CNONE%3E")
                st.not_sent.push_back({std::string(target), "there is no command " + shown_name(name)});
            continue;
        }
        if (cmd.kind == zeltvx::Command::Kind::ValueError) {
            st.error_line = cmd.error;
            st.failed_command = name;
            st.failed_value = value;
            for (auto t : q.values("RID")) st.checked.emplace_back(t);
            return;
        }
        std::string reply;
        auto r = c.connection().request(cmd.payload, reply);
        if (!r.ok()) {
            report(r, g_session.host);
            st.not_sent.push_back({std::string(target), "no answer from the status server of " + g_session.host +
                                                            " (" + zel::bk_error_text(r, g_session.host) + ")"});
            continue;
        }
        if (reply[0] == zel::kFailureByte[0]) {
            zel::BkResult failed = c.connection().action_reply(reply);
            command_failed(name, (jobs ? "RID" : "") + std::string(target), failed);
        }
        if (cmd.report_view) stream_report(c.connection(), target);
    }
}

[[noreturn]] void jobs_page(const RunState& st) {
    auto printers = visible_printers();
    std::vector<zeltvx::JobRow> rows;
    if (!printers.empty()) {
        WebClient c(g_session.host, g_local, g_session.user);
        std::vector<std::string> entries;
        auto r = c.connection().queue(printers, "", entries);
        if (r.error == BkError::NoQueue) no_scheduler_page(g_session.host);
        if (r.error == BkError::Refused) notice_page("Permission has been Denied to this Unix Host\n", 254);
        report(r, g_session.host);
        for (const auto& e : entries)
            if (rows.size() < 9999) rows.push_back(zeltvx::parse_job(e));
    }
    zeltvx::sort_jobs(rows, zeltvx::sort_key(g_session.sort));
    const auto group = zeltvx::group_of(g_session.group);
    page_head(false);
    out("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/zeltvxcgi\" NAME=\"ridform\">\n");
    out("<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) + "\">\n");
    out("<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"rids\">\n");
    out("<CENTER><FONT SIZE=-1><TABLE BORDER=1>\n<TR><TH></TH>");
    for (const char* h : {"RID", "TITLE", "USER", "PRINTER", "FORM", "P", "DATE", "TIME", "PAGES", "COPY", "STATUS",
                          "PRI", "FLEXFORM", "DATA TYPE", "CONTROL FILE"})
        out(std::string("<TH><A HREF=\"/useref.htm#") + (std::string_view(h) == "STATUS" ? "jobstatus" : "jobheadings") +
            "\">" + h + "</A></TH>");
    out("</TR>\n");
    for (const auto& r : rows) {
        if (!zeltvx::shown(r, group, g_session.group_value)) continue;
        bool checked = false;
        for (const auto& t : st.checked)
            if (t == r.rid) checked = true;
        std::time_t t = std::atol(r.queued.c_str());
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char date[16], clock[16], pages[32];
        std::snprintf(date, sizeof date, "%2.2d/%2.2d", tm.tm_mon + 1, tm.tm_mday);
        std::snprintf(clock, sizeof clock, "%2.2d:%2.2d", tm.tm_hour, tm.tm_min);
        if (r.size > 0) std::snprintf(pages, sizeof pages, "%.1fkb", static_cast<double>(r.size) / 1024.0);
        else std::snprintf(pages, sizeof pages, "%d/%d", std::atoi(r.pages_total.c_str()), std::atoi(r.pages_printed.c_str()));
        std::string status = r.hold == "hold" ? "held" : r.status;
        std::string on, off;
        if (status == "intrd") on = "<FONT COLOR=\"#FF0000\"><BLINK>", off = "</FONT></BLINK>";
        else if (status == "activ") on = "<FONT COLOR=\"#00FF00\">", off = "</FONT>";
        else if (status == "susp") on = "<FONT COLOR=\"#FF0000\">", off = "</FONT>";
        const std::string rid = html(r.rid);
        out("<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"RID\" " + std::string(checked ? "CHECKED" : "") + " VALUE=\"" + rid +
            "\"></TD> <TD><a href=\"/cgi-bin/zeltvxcgi?RID=" + url_encode(r.rid) + "&amp;cmd_std=View+Range&amp;CHECK=" + url_encode(g_name) + "&amp;FROM=rids\">" + rid +
            "</a></TD> <TD>" + html(r.title) + "</TD> <TD>" + html(r.user) + "</TD> <TD>" + html(r.dest) + "</TD> <TD>" +
            html(r.form) + "</TD> <TD>" + zeltvx::purge_column(r) + "</TD> <TD>" + date + "</TD> <TD>" + clock +
            "</TD> <TD ALIGN=center>" + pages + "</TD> <TD ALIGN=center>" +
            std::to_string(std::atoi(r.copies_requested.c_str())) + "/" +
            std::to_string(std::atoi(r.copies_printed.c_str())) + "</TD> <TD>" + on + html(status) + off +
            "</TD><TD>" + html(r.priority) + "</TD><TD>" + html(r.flexform) + "</TD><TD>" + html(r.data_type) +
            "</TD><TD>" + html(r.control) + "</TD></TR>\n");
    }
    out("</TABLE></FONT></CENTER>\n");
    refusal_lines(st);
    out("<TABLE><TR><TH>Command</TH><TH>Command&nbsp;Value</TH></TR>\n<TR><TD><SELECT NAME=\"cmd_std\">"
        "<OPTION>&lt;NONE&gt;\n");
    for (auto n : zeltvx::job_command_texts()) {
        std::string text(n);
        for (char& ch : text)
            if (ch == '+') ch = ' ';
        out("<OPTION" + std::string(n == st.failed_command ? " SELECTED" : "") + ">" + html(text) + "\n");
    }
    out("</SELECT></TD><TD><INPUT TYPE=\"TEXT\" NAME=\"command_value\" SIZE=20 VALUE=\"" + html(st.failed_value) +
        "\"></TD></TR></TABLE>\n<INPUT TYPE=\"SUBMIT\" VALUE=\"Execute\"> "
        "<INPUT TYPE=\"SUBMIT\" NAME=\"LOG\" VALUE=\"View Log\">\n</FORM></BODY></HTML>\n");
    finish(0);
}

[[noreturn]] void printers_page(const RunState& st) {
    // A notice of this page leads to the print jobs, not back to itself.
    g_back_to_printers = false;
    auto printers = visible_printers();
    std::vector<std::string> configs(printers.size());
    if (!printers.empty()) {
        std::string payload = "c";
        for (const auto& p : printers) payload += p + ",";
        payload += '\x04';
        WebClient c(g_session.host, g_local, g_session.user);
        std::vector<std::string> frames;
        auto r = c.connection().query_list(payload, frames);
        if (!r.ok() && r.error != BkError::Refused)
            notice_page("An error has occurred trying to get printer information !\n", 0);
        for (std::size_t i = 0; i < frames.size() && i < configs.size(); ++i) {
            auto cfg = zeltvx::config_of_reply(frames[i]);
            if (!cfg) notice_page("An error has occurred trying to get printer information !\n", 0);
            configs[i] = *cfg;
        }
    }
    const auto group = zeltvx::group_of(g_session.group);
    page_head(true);
    out("<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/zeltvxcgi?cmdf\" NAME=\"PRN\">\n");
    out("<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) + "\">\n");
    out("<INPUT TYPE=\"HIDDEN\" NAME=\"FROM\" VALUE=\"prn\">\n<TABLE BORDER=1>\n<TR><TH></TH>");
    for (const char* h : {"DESTINATION", "RID", "DEVICE", "Enb", "A/R", "Ban", "FORM", "PURGE", "SLEEP", "PCAP", "COMMENTS"})
        out(std::string("<TH><A HREF=\"/useref.htm#pntrheadings\">") + h + "</A></TH>");
    out("</TR>\n");
    for (std::size_t i = 0; i < printers.size(); ++i) {
        if (!zeltvx::printer_shown(printers[i], group, g_session.group_value)) continue;
        auto p = zeltvx::printer_row(printers[i], configs[i]);
        std::string dest = p.url.empty() ? html(p.name) : "<A HREF=\"" + html(p.url) + "\">" + html(p.name) + "</A>";
        std::string comments;
        for (char ch : html(p.comments)) comments += ch == ' ' ? std::string("&nbsp;") : std::string(1, ch);
        out("<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"PRN\" VALUE=\"" + html(p.name) + "\"></TD><TD>" + dest +
            "</TD><TD>" + html(p.rid) + "</TD><TD>" + html(p.device) + "</TD><TD ALIGN=\"center\">" + p.enabled +
            "</TD><TD ALIGN=\"center\">" + p.accepting + "</TD><TD ALIGN=\"center\">" + p.banner + "</TD><TD>" +
            html(p.form) + "</TD><TD ALIGN=\"center\">" + html(p.purge) + "</TD><TD ALIGN=\"center\">" +
            html(p.sleep) + "</TD><TD ALIGN=\"left\">" + html(p.pcap) + "</TD><TD ALIGN=\"left\">" + comments +
            "</TD></TR>\r\n\r\n");
    }
    out("</TABLE>\n");
    refusal_lines(st);
    out("<TABLE><TR><TH>Command</TH><TH>Command&nbsp;Value</TH></TR>\n<TR><TD><SELECT NAME=\"prn_std\">"
        "<OPTION>&lt;NONE&gt;\n");
    for (auto n : zeltvx::printer_command_texts()) out("<OPTION>" + std::string(n) + "\n");
    out("</SELECT></TD><TD><INPUT TYPE=\"TEXT\" NAME=\"pcmd_value\" SIZE=20></TD></TR></TABLE>\n"
        "<INPUT TYPE=\"SUBMIT\" VALUE=\"Execute\"> <INPUT TYPE=\"SUBMIT\" NAME=\"LOG\" VALUE=\"View Log\">\n"
        "</FORM></BODY></HTML>\n");
    finish(0);
}

}  // namespace

int main() {
    utsname u{};
    g_local = ::uname(&u) == 0 ? std::string(u.nodename).substr(0, 32) : "Unknown";
    const std::string text = read_request_text(0);
    const Query q(text);
    const std::string cookie = env_or("HTTP_COOKIE", "");
    const std::string addr = env_or("REMOTE_ADDR", "");
    const SessionStore store = session_store();
    session_step(q, store, cookie, addr);

    // A change of state needs the form's CHECK to name the cookie's session
    // (a page of another site cannot know it); a fresh login's form is its
    // own proof.
    const bool may_change = state_change_allowed(q, cookie) || q.has("tvxpwd");
    RunState st;
    g_from = from_of(q);
    g_back_to_printers = g_from.printers;
    if (q.has("QUIT")) {
        if (may_change) {
            store.remove(g_name);
            login_page(false);
        }
        st.refusals.push_back("Session not ended: " + std::string(kForeignForm));
    }
    if (q.value("LOG") == "View+Log") log_view();
    bool printers = false;
    if (q.has("sort") && may_change) save_preferences(q, store, addr);
    else if (q.has("sort")) st.refusals.push_back("Preferences not saved: " + std::string(kForeignForm));
    else if (q.has("pref")) preferences_page();
    if (q.has("prn")) printers = true;
    if (q.has("rids")) printers = false;
    if (q.has("RID")) printers = false;
    if (q.has("PRN")) printers = true;
    if (q.has("cmd_std")) printers = false;
    if (q.has("prn_std")) printers = true;
    if (q.has("prn_std") || q.has("cmd_std")) g_back_to_printers = printers;
    const bool commands = q.has(printers ? "prn_std" : "cmd_std");
    const std::string_view chosen = q.value(printers ? "prn_std" : "cmd_std").value_or("");
    if (commands && q.values(printers ? "PRN" : "RID").empty() && !chosen.empty() && chosen != "%3CNONE%3E") {
        // A command with nothing checked: nothing is sent, and the page says so.
        st.refusals.push_back(shown_name(chosen) + " was not carried out: check the " +
                              (printers ? "printers" : "print jobs") + " it is for first.");
    } else if (commands && may_change) {
        run_commands(q, !printers, st);
        ::sleep(1);
    } else if (commands) {
        for (auto t : q.values(printers ? "PRN" : "RID"))
            st.not_sent.push_back({std::string(t), std::string(kForeignForm)});
    }
    if (printers) printers_page(st);
    jobs_page(st);
}
