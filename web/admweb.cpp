// admweb, the web printer administration program: one run per browser
// request. It checks the session (login through the status server when there
// is none), loads the choice lists from the session's status server, reads
// the form, loads, saves or deletes one printer definition (a save or delete
// on every host checked, each host's answer shown on its own line) and writes
// the printer configuration page. Every value is checked before it reaches a
// status server and escaped before it reaches a page; a save or delete needs
// the form's CHECK to name the cookie's session.
//
// Settings from the web server's environment: LPHOME (else the first line of
// /etc/lphomeenv, else /usr/tovrix; the system log and catalogs are there),
// TVXHTMLENV (the web defaults file, /etc/tvxhtmlenv by default) and
// TVXSESSIONS (the private session folder, tmp/.websessions of the home tree
// by default).
#include "zeladm.h"
#include "zelweb.h"
#include "zelwebcli.h"
#include "zelwebsess.h"

#include "zelframe.h"
#include "zellog.h"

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
using zeladm::Op;

std::string g_local;
std::string g_name;  // the session name
Session g_session;
WebDefaults g_defaults;

const char* const kDoctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\n\n";

std::string notice_text(std::string_view text) { return notice_page_text(kDoctype, text); }

// Every notice ends the run with a way back to the configuration page (the
// login page before there is a session).
[[noreturn]] void notice_page(std::string_view text, int status) {
    out(notice_text(std::string(text) + (g_name.empty() ? "<P><A HREF=\"/cgi-bin/admweb\">Back to the login</A>\n"
                                                         : "<P><A HREF=\"/cgi-bin/admweb\">Back to the printer configuration</A>\n")));
    finish(status);
}

// The signal page, made before any handler can run: the handler writes it
// with one write and ends the process.
std::string g_signal_page;
extern "C" void on_fatal_signal(int) {
    (void)!::write(1, g_signal_page.data(), g_signal_page.size());
    ::_exit(2);
}

// `why`, when given, says above the form why a login is asked for.
[[noreturn]] void login_page(bool failed, std::string_view why = {}) {
    g_name = new_session_name();
    if (g_name.empty()) finish(2);
    out(login_page_text("/cgi-bin/admweb", g_name, failed, why));
    finish(0);
}

// The text of connection error page n.
std::string error_text(int page) {
    if (page >= 1 && page <= 7) return error_page_text(page);
    return "An error has occurred trying to get printer information !\n";
}

// A failed connection ends the run with its page; every other failure of an
// exchange goes to the system log and is left to the caller.
void report(const zel::BkResult& r, const std::string& host) {
    if (r.ok() || r.error == BkError::Refused) return;
    int page = error_page_number(r);
    // The status server of the session's host does not answer: what to do,
    // and the ways on.
    if (page == 7 && (g_name.empty() || host == g_session.host)) {
        out(notice_text(server_down_text(
            host, "/cgi-bin/admweb", g_name.empty() ? "" : "/cgi-bin/admweb?QUIT&amp;CHECK=" + url_encode(g_name))));
        finish(error_page_status(page));
    }
    if (page != 0) notice_page(error_text(page), error_page_status(page));
    zel::log_lpd_error(zel::bk_error_text(r, host));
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
        report(o.result, o.session.host);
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

// ---- Lists from the session's status server --------------------------------

struct Lists {
    std::vector<std::string> printers, classes, trans, models, pcaps, hosts;
    zeladm::Defaults defaults;
};

WebClient session_client() { return WebClient(g_session.host, g_local, g_session.user); }

// A list of names each ended by ',' in one frame; names that are not names
// are dropped.
std::vector<std::string> names_list(char command, std::size_t max, std::size_t width) {
    WebClient c = session_client();
    std::string reply;
    auto r = c.connection().query(std::string(1, command) + zel::kEndOfList[0], reply);
    report(r, g_session.host);
    std::vector<std::string> out;
    if (!r.ok() || reply[0] == zel::kEndOfList[0] || reply[0] == zel::kFailureByte[0]) return out;
    std::string_view rest;
    for (auto n : zel::comma_fields(reply, rest)) {
        if (out.size() == max) break;
        if (name_ok(n, width)) out.emplace_back(n);
    }
    return out;
}

bool host_name_ok(std::string_view h) {
    if (h.empty() || h.size() > 49) return false;
    for (char ch : h)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '-' || ch == '_'))
            return false;
    return true;
}

Lists load_lists() {
    Lists l;
    l.printers = names_list('x', 2000, 14);
    l.classes = names_list('m', 100, 14);
    {
        // One frame per table, after the OK reply that opens the list; the
        // reading stops after the frames the list can hold, so a host that
        // sends more is not read further.
        WebClient c = session_client();
        zel::BkClient& conn = c.connection();
        std::string f;
        auto r = conn.request(std::string("l") + zel::kEndOfList[0], f);
        for (int frames = 1; r.ok() && f[0] != zel::kEndOfList[0] && f[0] != zel::kFailureByte[0]; ++frames) {
            if (l.trans.size() < 100 && f[0] != '\0' && name_ok(f, 14)) l.trans.push_back(f);
            if (frames == 101) break;
            r = conn.receive(f);
        }
        conn.close();
        report(r, g_session.host);
    }
    l.models = names_list('o', 100, 14);
    l.pcaps = names_list('n', 99, 14);
    l.pcaps.insert(l.pcaps.begin(), "none");
    {
        WebClient c = session_client();
        std::string reply;
        auto r = c.connection().query(std::string("q") + zel::kEndOfList[0], reply);
        report(r, g_session.host);
        if (r.ok()) l.defaults = zeladm::parse_defaults_reply(reply);
        // A default the host does not set, or one that could not travel, is
        // the printer editor's own.
        const std::pair<std::string*, const char*> fallbacks[] = {
            {&l.defaults.terminfo, "dumb"}, {&l.defaults.model, "lpstandard"}, {&l.defaults.form, "stock"}};
        for (auto [v, fallback] : fallbacks)
            if (!zeladm::name_value_ok(*v)) *v = fallback;
        if (!normal_number(l.defaults.purge, 7)) l.defaults.purge = "300";
    }
    {
        WebClient c = session_client();
        std::string reply;
        auto r = c.connection().query(std::string("i") + zel::kEndOfList[0], reply);
        report(r, g_session.host);
        if (r.ok() && reply[0] != zel::kEndOfList[0] && reply[0] != zel::kFailureByte[0]) {
            std::string_view rest;
            for (auto h : zel::comma_fields(reply, rest))
                if (l.hosts.size() < 100 && host_name_ok(h)) l.hosts.emplace_back(h);
        }
    }
    return l;
}

bool in(const std::vector<std::string>& list, std::string_view name) {
    for (const auto& n : list)
        if (n == name) return true;
    return false;
}

// ---- Pages -----------------------------------------------------------------

std::string nav_bar() { return "<CENTER><P><NOBR>\n" + nav_links(g_name, g_session.admin) + "</NOBR></CENTER>\n"; }

void page_head(std::string_view title) {
    out("Content-type: text/html\r\n");
    out(kReferrerPolicy);
    out(kExpires);
    out(cookie_header(g_name));
    out("\n");
    out(kDoctype);
    out("<HTML><HEAD><TITLE>" + std::string(title) + "</TITLE></HEAD>\n<BODY TEXT=\"#000000\" BGCOLOR=\"#FFFFFF\" "
        "LINK=\"#0000FF\" VLINK=\"#000077\" ALINK=\"#FF0000\">\n<A NAME=\"top\"></A>\n");
    out(nav_bar());
}

[[noreturn]] void disabled_page() {
    page_head("Tovrix HTML Interface Status");
    out("<H1>Tovrix Printer Configuration</H1>\n<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) +
        "\">\n<FONT SIZE=+2>The printer must be disabled before making any modifications!<BR>\n"
        "Select the Printers button above to disable the printer and<BR>\n"
        "then select the Administration button for Printer Configuration.<BR>\n</FONT></BODY></HTML>\n");
    finish(0);
}

std::string option(std::string_view value, bool selected, std::string_view shown = {}) {
    return "<OPTION VALUE=\"" + html(value) + "\"" + (selected ? " SELECTED" : "") + ">" +
           html(shown.empty() ? value : shown) + "\n";
}

// A select of the list; a current value the list lacks (a printer's own
// value that its host does not list) is offered too, so a save keeps it.
std::string select(const char* name, const std::vector<std::string>& values, std::string_view current) {
    std::string s = std::string("<SELECT NAME=\"") + name + "\">\n";
    bool listed = false;
    for (const auto& v : values) {
        s += option(v, v == current);
        listed = listed || v == current;
    }
    if (!listed && !current.empty()) s += option(current, true);
    return s + "</SELECT>";
}

std::string yes_no(const char* name, bool no) {
    return std::string("<SELECT NAME=\"") + name + "\">\n" + option("y", !no, "Yes") + option("n", no, "No") +
           "</SELECT>";
}

std::string plus_minus(const char* name, char v) {
    return std::string("<SELECT NAME=\"") + name + "\">\n" + option("+", v == '+') + option("-", v != '+') +
           "</SELECT>";
}

std::string text_input(const char* name, std::string_view value, int size, int max) {
    return std::string("<INPUT TYPE=\"TEXT\" NAME=\"") + name + "\" SIZE=" + std::to_string(size) +
           " MAXLENGTH=" + std::to_string(max) + " VALUE=\"" + html(value) + "\">";
}

std::string help(const char* anchor, const char* label) {
    return std::string("<A HREF=\"/adminst.html#") + anchor + "\">" + label + "</A>";
}

// One host's outcome of a save or delete.
struct HostResult {
    std::string host;
    enum class Kind { Done, Refused, MustDisable, NoPrinter, NotOffered, Failed, NotAsked, NotTaken } kind;
    std::string why;  // Failed, NotTaken: the cause
};

// Why a host refuses a printer's change: its status server grants it to the
// host's administrators only.
constexpr const char* kNotAdministrator = "the host allows printer changes to its administrators only";

struct PageState {
    std::vector<std::string> checked;  // hosts shown checked
    std::vector<HostResult> results;
    Op op = Op::Display;
    bool device_error = false;
    bool not_allowed = false;  // the form's CHECK did not name the cookie's session
    bool quit_refused = false;  // a quit whose CHECK did not name the cookie's session
    std::string kept_sleep;    // the sleep a save kept on the session's host
};

[[noreturn]] void config_page(const zeladm::Form& f, const Lists& l, const PageState& st) {
    const zeladm::Printer& p = f.p;
    page_head("Tovrix Administration");
    out("<H1>Tovrix Printer Configuration</H1>\n<FORM METHOD=\"POST\" ACTION=\"/cgi-bin/admweb?config\">\n"
        "<INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" + html(g_name) + "\">\n");
    out("<B><A HREF=\"/adminst.html#padd\">PRINTER INFORMATION</A></B>&nbsp;&nbsp;Host: " + html(g_session.host) +
        "<BR>\n<A HREF=\"#hosts\">HOSTS</A> <A HREF=\"#advanced\">ADVANCED SETTINGS</A> "
        "<A HREF=\"#stty\">STTY PARAMETERS (serial devices only)</A> <A HREF=\"#address\">URL Address</A>\n");
    for (const auto& e : f.errors) out("<BR><FONT COLOR=\"#FF0000\">" + html(e) + "</FONT>\n");
    if (st.not_allowed) out("<BR><FONT COLOR=\"#FF0000\">Not sent: " + html(kForeignForm) + "</FONT>\n");
    if (st.quit_refused)
        out("<BR><FONT COLOR=\"#FF0000\">Session not ended: " + html(kForeignForm) + "</FONT>\n");
    out("<TABLE>\n<TR><TD>" + help("pname", "Printer Name:") + "</TD><TD><SELECT NAME=\"ptrname\">\n" +
        option("new", false));
    const bool known = !p.new_printer && in(l.printers, p.name);
    for (const auto& n : l.printers) out(option(n, known && n == p.name));
    out("</SELECT> " + text_input("newname", p.new_printer && p.name != "new" ? p.name : "", 14, 14) +
        " <INPUT TYPE=\"SUBMIT\" NAME=\"readprn\" VALUE=\"LOAD CONFIGURATION\"></TD></TR>\n");
    std::vector<std::string> modes;
    for (auto m : zeladm::page_modes()) modes.emplace_back(m);
    out("<TR><TD>" + help("pmode", "Printer Mode:") + "</TD><TD>" + select("mode", modes, p.mode) + "</TD></TR>\n");
    out("<TR><TD>" + help("pdevice", "Printer Device:") + "</TD><TD>" + text_input("device", p.device, 45, 60) +
        (st.device_error ? " <FONT COLOR=\"#FF0000\">Warning !</FONT>" : "") + "</TD></TR>\n");
    out("<TR><TD>" + help("pterminfo", "Unix Terminfo File for this printer:") + "</TD><TD>" +
        text_input("terminfo", p.terminfo, 20, 20) + " " + help("ppcap", "Tovrix PCAP File:") + " " +
        select("pcap", l.pcaps, p.pcap) + "</TD></TR>\n");
    out("<TR><TD>" + help("pbanner", "Should a Banner Page be printed:") + "</TD><TD>" +
        yes_no("banner", p.banner.starts_with("n")) + "</TD></TR>\n");
    out("<TR><TD>" + help("pdeform", "Enter the default form id for this printer:") + "</TD><TD>" +
        text_input("form", p.default_form, 14, 14) + "</TD></TR>\n");
    out("<TR><TD>" + help("psleep", "Enter the sleep time for this printer:") + "</TD><TD>" +
        text_input("sleep", st.kept_sleep.empty() ? p.sleep : st.kept_sleep, 4, 5) + "</TD></TR>\n");
    out("<TR><TD>" + help("ppurgedelay", "Enter the purgedelay time in seconds:") + "</TD><TD>" +
        text_input("purgedelay", p.purge, 6, 6) + " <FONT COLOR=\"#FF0000\">" +
        (f.purge_error ? "* Must be Numeric" : "") + "</FONT></TD></TR>\n</TABLE>\n");
    if (st.device_error) {
        out("<FONT COLOR=\"#FF0000\">The Device Specified does not match the mode or does not exist</FONT>\n"
            "<INPUT TYPE=\"SUBMIT\" NAME=\"override\" VALUE=\"OVERRIDE\"><BR>\n");
    }
    // Each host asked answers on its own line.
    const bool deleting = st.op == Op::Delete;
    for (const auto& r : st.results) {
        const std::string h = html(r.host);
        std::string line;
        switch (r.kind) {
        case HostResult::Kind::Done:
            out("<FONT COLOR=\"#00FF00\">" + std::string(deleting ? "Delete Complete" : "Save Complete") + "</FONT> " +
                h + "<BR>\n");
            continue;
        case HostResult::Kind::Refused: line = deleting ? "Delete Refused by " : "Save Refused by "; break;
        case HostResult::Kind::MustDisable: line = "The printer must be disabled on "; break;
        case HostResult::Kind::NoPrinter: line = "No such printer on "; break;
        case HostResult::Kind::NotOffered: line = "Not a host of the list: "; break;
        case HostResult::Kind::Failed: line = "No answer from "; break;
        case HostResult::Kind::NotAsked: line = "Not sent to "; break;
        case HostResult::Kind::NotTaken: line = deleting ? "Delete Failed on " : "Save Failed on "; break;
        }
        out("<FONT COLOR=\"#FF0000\">" + html(line) + h + (r.why.empty() ? "" : " - " + html(r.why)) + "</FONT><BR>\n");
    }
    out("<INPUT TYPE=\"SUBMIT\" NAME=\"save\" VALUE=\"SAVE\"> <INPUT TYPE=\"SUBMIT\" NAME=\"delete\" VALUE=\"DELETE\">\n"
        "<BR>\n<BR>\n<BR>\n<BR>\n<BR>\n");
    out("<A NAME=\"hosts\"></A><TABLE BORDER=1>\n<TR><TH>HOST NAME</TH></TR>\n");
    for (const auto& h : l.hosts)
        out("<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"HOST\" VALUE=\"" + html(h) + "\"" +
            (in(st.checked, h) ? " CHECKED" : "") + "> " + html(h) + "</TD></TR>\n");
    out("</TABLE>\n");
    for (std::size_t i = l.hosts.size(); i < 17; ++i) out("<BR>\n");
    out("<A NAME=\"advanced\"></A><B>ADVANCED SETTINGS</B>\n<TABLE>\n");
    out("<TR><TD>" + help("pinterface", "Enter the interface script name:") + "</TD><TD>" +
        select("model", l.models, p.model) + "</TD></TR>\n");
    auto no = [](char c) { return c == 'n' || c == 'N'; };
    out("<TR><TD>" + help("pfilebreak", "Should a formfeed be sent after the file prints:") + "</TD><TD>" +
        yes_no("filebreak", no(p.filebreak)) + "</TD></TR>\n");
    out("<TR><TD>" + help("pcopybreak", "Should a formfeed be sent after printing each copy:") + "</TD><TD>" +
        yes_no("copybreak", no(p.copybreak)) + "</TD></TR>\n");
    out("<TR><TD>" + help("pcrtolf", "Should a lf be converted to a crlf:") + "</TD><TD>" + yes_no("lfcr", no(p.lfcr)) +
        "</TD></TR>\n");
    std::vector<std::string> trans{""};
    trans.insert(trans.end(), l.trans.begin(), l.trans.end());
    out("<TR><TD>" + help("ptranslate", "Enter the translation table to be used:") + "</TD><TD>" +
        select("trantable", trans, p.trantable) + "</TD></TR>\n");
    out("<TR><TD>" + help("pattach", "Attached Device:") + "</TD><TD>" + text_input("attached", p.attached, 50, 50) +
        "</TD></TR>\n");
    out("<TR><TD>" + help("pfilter2", "Filter 2:") + "</TD><TD>" + text_input("filter2", p.filter2, 50, 70) +
        "</TD></TR>\n");
    out("<TR><TD>" + help("pfilter3", "Filter 3:") + "</TD><TD>" + text_input("filter3", p.filter3, 50, 70) +
        "</TD></TR>\n</TABLE>\n");
    for (int i = 0; i < 9; ++i) out("<BR>\n");
    const zeladm::Stty& s = p.stty;
    auto sel = [](const char* name, std::initializer_list<std::string_view> values, std::string_view cur) {
        std::string x = std::string("<SELECT NAME=\"") + name + "\">\n";
        for (auto v : values) x += option(v, v == cur);
        return x + "</SELECT>";
    };
    auto zero_one = [&](const char* name, const char* w0, const char* w1, const std::string& v) {
        return sel(name, {w0, w1}, v.size() > 2 && v[2] == '0' ? w0 : w1);
    };
    const std::string parity = s.parity == "even" || s.parity == "odd" ? s.parity : "none";
    const std::string rows[][2] = {
        {"Baud Rate " + sel("baud", {"38400", "19200", "9600", "4800", "2400", "1200", "300"}, s.baud),
         "opost " + plus_minus("opost", s.opost)},
        {"Databits " + sel("databits", {"7", "8"}, s.databits), "onlcr " + plus_minus("onlcr", s.onlcr)},
        {"Stopbits " + sel("stopbits", {"1", "2"}, s.stopbits == "1" ? "1" : "2"),
         "olcuc " + plus_minus("olcuc", s.olcuc)},
        {"Parity " + sel("parity", {"even", "odd", "none"}, parity),
         "cr delay " + sel("crdelay", {"cr0", "cr1", "cr2", "cr3"}, s.crdelay)},
        {"ixon " + plus_minus("ixon", s.ixon), "nl delay " + zero_one("nldelay", "nl0", "nl1", s.nldelay)},
        {"ixany " + plus_minus("ixany", s.ixany), "bs delay " + zero_one("bsdelay", "bs0", "bs1", s.bsdelay)},
        {"ctsxon " + plus_minus("ctsxon", s.ctsxon), "ff delay " + zero_one("ffdelay", "ff0", "ff1", s.ffdelay)},
        {"rtsxoff " + plus_minus("rtsxoff", s.rtsxoff), "vt delay " + zero_one("vtdelay", "vt0", "vt1", s.vtdelay)},
        {"clocal " + plus_minus("clocal", s.clocal),
         "tab delay " + sel("tabdelay", {"tab0", "tab1", "tab2", "tab3"}, s.tabdelay)},
        {"hupcl " + plus_minus("hupcl", s.hupcl), ""},
    };
    out("<A NAME=\"stty\"></A><B><A HREF=\"/adminst.html#pserial\">STTY PARAMETERS</A></B> (SERIAL DEVICES ONLY)\n"
        "<TABLE>\n");
    for (const auto& r : rows) out("<TR><TD>" + r[0] + "</TD><TD>" + r[1] + "</TD></TR>\n");
    out("</TABLE>\n");
    for (int i = 0; i < 8; ++i) out("<BR>\n");
    out("<A NAME=\"address\"></A><B>PRINTER ADDRESS</B>\n<TABLE>\n");
    out("<TR><TD>URL address for this printer:</TD><TD>" + text_input("urladdress", p.url, 50, 60) + "</TD></TR>\n");
    out("<TR><TD>CMD 1 command for this printer:</TD><TD>" + text_input("cmd1", p.cmd1, 50, 60) + "</TD></TR>\n");
    out("<TR><TD>X CMD command for this printer:</TD><TD>" + text_input("xcmd", p.xcmd, 50, 60) + "</TD></TR>\n");
    out("<TR><TD>COMMENTS for this printer:</TD><TD>" + text_input("cmnt", p.comments, 50, 60) + "</TD></TR>\n");
    out("</TABLE>\n");
    for (int i = 0; i < 16; ++i) out("<BR>\n");
    out("</FORM></BODY></HTML>\n");
    finish(0);
}

// ---- Operations ------------------------------------------------------------

// A save or delete with no host ticked changes nothing, and says so.
std::string kNoHostChecked(std::string_view done) {
    return "Nothing " + std::string(done) + ": no host is checked under HOSTS; check the hosts the printer is " +
           std::string(done) + " on and press the button again";
}

[[noreturn]] void no_privilege_page() {
    g_session.admin = false;  // the buttons lead nowhere it may not go
    page_head("Tovrix HTML Interface Status");
    out("<H1>Tovrix Printer Configuration</H1>\n<FORM><INPUT TYPE=\"HIDDEN\" NAME=\"CHECK\" VALUE=\"" +
        html(g_name) + "\"></FORM>\n<FONT SIZE=+2>");
    for (int i = 0; i < 7; ++i) out("&nbsp;");
    out("You do NOT have the proper privileges to update printers!</FONT><BR>\n");
    for (int i = 0; i < 7; ++i) out("&nbsp;");
    out("Contact your System Administrator!\n</BODY></HTML>\n");
    finish(0);
}

// The administrator question to the session's host: anyone it does not
// take for an administrator gets the no-privilege page. A host that cannot
// be reached ends the run with its connection page; one whose answer went
// astray otherwise leaves the refusal to the host's save.
void need_administrator() {
    WebClient c = session_client();
    bool admin = false;
    auto r = c.check_admin_flag(admin);
    report(r, g_session.host);
    if (r.ok() && !admin) no_privilege_page();
}

// Load of the named printer from the session's host.
void load_printer(zeladm::Form& f, const Lists& l) {
    zeladm::Printer& p = f.p;
    if (p.name.empty() || p.name.front() == ' ' || in(l.classes, p.name)) return;
    if (!in(l.printers, p.name)) {
        zeladm::set_new(p, l.defaults);
        return;
    }
    WebClient c = session_client();
    std::string reply;
    auto r = c.connection().query("c" + p.name + "," + zel::kEndOfList[0], reply);
    report(r, g_session.host);
    if (!r.ok() || reply[0] == zel::kSchedDown[0] || reply[0] == zel::kFailureByte[0]) return;
    if (reply[0] == zel::kEndOfList[0]) notice_page(error_text(8), 1);
    auto cfg = zeladm::parse_config_reply(reply);
    if (cfg.kind != zeladm::ConfigReply::Kind::Config) return;
    p.new_printer = false;
    zeladm::load_config(cfg.text, p);
    if (zeladm::enabled_or_active(cfg.text)) disabled_page();
    WebClient a = session_client();
    auto ra = a.connection().query("h" + p.name + "," + zel::kEndOfList[0], reply);
    report(ra, g_session.host);
    if (ra.ok()) zeladm::load_attach(reply, p);
}

// A save or delete on every host checked, in order. Each host's own
// configuration is read first: its sleep and current form stay as they are
// (a printer new to the host takes the defaults), an enabled or printing
// printer is not changed, and a printer the host does not have is not
// deleted. A host that cannot be reached ends the loop.
// Whether the host now has what was asked: after a delete no printer of
// that name, after a save the printer with the device sent.
bool change_taken(WebClient& c, const zeladm::Form& f, bool deleting) {
    std::string reply;
    auto r = c.connection().query("c" + f.p.name + "," + zel::kEndOfList[0], reply);
    if (!r.ok()) return false;
    auto cfg = zeladm::parse_config_reply(reply);
    using K = zeladm::ConfigReply::Kind;
    if (deleting) return cfg.kind == K::Unknown;
    return cfg.kind == K::Config && zeladm::config_value(cfg.text, "Device", zeladm::kDeviceWidth) == f.p.device;
}

void change_on_hosts(const zeladm::Form& f, const Lists& l, PageState& st) {
    const bool deleting = f.op == Op::Delete;
    bool stopped = false;
    for (const auto& host : f.hosts) {
        HostResult res{host, HostResult::Kind::Done, {}};
        if (stopped) {
            res.kind = HostResult::Kind::NotAsked;
            res.why = "a host before it did not answer, so no further host was asked";
        } else if (!in(l.hosts, host)) {
            res.kind = HostResult::Kind::NotOffered;
            res.why = "the host of this session does not list it among its hosts";
        } else {
            WebClient c(host, g_local, g_session.user);
            std::string reply;
            auto r = c.connection().query("c" + f.p.name + "," + zel::kEndOfList[0], reply);
            if (r.ok()) {
                auto cfg = zeladm::parse_config_reply(reply);
                using K = zeladm::ConfigReply::Kind;
                std::optional<std::string> args;
                if (cfg.kind == K::Denied || cfg.kind == K::Malformed) {
                    res.kind = HostResult::Kind::Refused;
                    res.why = cfg.kind == K::Denied ? kNotAdministrator : "its answer could not be read";
                } else if (cfg.kind == K::Config && zeladm::enabled_or_active(cfg.text)) {
                    res.kind = HostResult::Kind::MustDisable;
                } else if (deleting) {
                    if (cfg.kind == K::Unknown) res.kind = HostResult::Kind::NoPrinter;
                    else args = zeladm::delete_args(f.p.name);
                } else {
                    std::string sleep = "05", form = l.defaults.form.empty() ? f.p.form : l.defaults.form;
                    if (cfg.kind == K::Config) {
                        if (auto v = zeladm::config_value(cfg.text, "Sleep", 5); v && !v->empty()) sleep = *v;
                        if (auto v = zeladm::config_value(cfg.text, "Form", 14); v && !v->empty()) form = *v;
                    }
                    zeladm::SaveRefusal why;
                    args = zeladm::save_args(f.p, sleep, form, &why);
                    // The page shows the printer of the session's host: its
                    // sleep is the one the save keeps there.
                    if (args && host == g_session.host) st.kept_sleep = sleep;
                    if (!args) {
                        res.kind = HostResult::Kind::Refused;
                        res.why = "not sent: " + why.text;
                        if (why.fault) zeldefprt::log_refusal(f.p.name, host, *why.fault);
                    }
                }
                if (args) {
                    // The host answers once its lpadmin has run, with
                    // lpadmin's outcome (and then ends the connection);
                    // a change it took is read back.
                    r = c.connection().action("b" + *args);
                    c.connection().close();
                    if (r.ok()) {
                        res.kind = HostResult::Kind::Done;
                        if (!change_taken(c, f, deleting)) {
                            res.kind = HostResult::Kind::NotTaken;
                            res.why = deleting ? "the printer is still defined there"
                                               : "the host kept its old definition";
                        }
                    } else if (r.error == BkError::CommandFailed) {
                        res.kind = HostResult::Kind::NotTaken;
                        res.why = "its lpadmin failed: " + r.reason;
                        r = {};
                    } else if (r.error == BkError::Refused) {
                        res.kind = HostResult::Kind::Refused;
                        res.why = kNotAdministrator;
                    }
                }
            }
            if (!r.ok() && r.error != BkError::Refused) {
                zel::log_lpd_error(zel::bk_error_text(r, host));
                res.kind = HostResult::Kind::Failed;
                res.why = zel::bk_error_text(r, host);
                stopped = true;
            }
        }
        st.results.push_back(std::move(res));
    }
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

    g_signal_page = notice_text("<FONT SIZE=+2>A Signal trap has terminated the request</FONT>\n");
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGSEGV}) ::sigaction(sig, &sa, nullptr);

    // A change (quit, save, delete) needs the form's CHECK to name the
    // cookie's session; a page of another site cannot know it.
    const bool may_change = state_change_allowed(q, cookie);
    if (q.has("QUIT") && may_change) {
        store.remove(g_name);
        login_page(false);
    }
    // Only an administrator of the session's host may change its printers:
    // anyone else is told so before any form is shown.
    need_administrator();
    Lists lists = load_lists();
    zeladm::Form f = zeladm::parse_form(q, lists.defaults);
    PageState st;
    st.quit_refused = q.has("QUIT");
    st.checked = {g_session.host};
    if (f.op != Op::Display && !may_change) {
        st.not_allowed = true;
        f.op = Op::Display;
    }
    st.op = f.op;
    switch (f.op) {
    case Op::Display:
        load_printer(f, lists);
        break;
    case Op::Save:
    case Op::Override:
        st.checked = f.hosts;
        if (f.op == Op::Save && !zeladm::device_fits_mode(f.p.mode, f.p.device)) st.device_error = true;
        if (f.p.name.empty()) f.errors.push_back("Invalid Value - Printer Name");
        if (f.hosts.empty()) f.errors.push_back(kNoHostChecked("saved"));
        if (!f.errors.empty() || f.purge_error || st.device_error) break;
        change_on_hosts(f, lists, st);
        break;
    case Op::Delete:
        st.checked = f.hosts;
        if (f.p.name.empty()) f.errors.push_back("Invalid Value - Printer Name");
        if (f.hosts.empty()) f.errors.push_back(kNoHostChecked("deleted"));
        if (!f.errors.empty()) break;
        change_on_hosts(f, lists, st);
        break;
    }
    config_page(f, lists, st);
}
