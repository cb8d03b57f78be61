// The monitor's remote hosts: host table, remote printers of local printers,
// action payloads and the fetches of one remote host through zel::BkClient.
#include "zelstatrm.h"

#include "zelhome.h"
#include "zelprtconf.h"
#include "zelstattrace.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zelstat {

namespace {

// Turns the monitor's actions and refreshes into short command frames for one remote host, and
// parses the replies into rows, printer records and name lists. The free functions build payloads
// and parse text without touching a connection, while the RemoteHost methods send the frames
// through the shared client_ and hand replies to those parsers. load_printers fills printers_,
// which fetch_queue uses as its destination list unless the filter names a single printer, so it
// has to run first. Both end by refreshing sched_up_. Failures come back as a BkResult, mostly
// before the caller's old data is replaced.
constexpr char kSep = zel::kFieldSeparator;

// Returns the value of the first line that begins with the key and a colon, with leading spaces
// removed. With key "Device", the line "Device:  hostb!lp7" gives "hostb!lp7". A missing key and a
// key without a value both give an empty string, so callers cannot tell them apart.
std::string value_of(const std::string& text, const std::string& key) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        if (line.starts_with(key + ":")) {
            std::size_t v = line.find_first_not_of(' ', key.size() + 1);
            return v == std::string_view::npos ? std::string() : std::string(line.substr(v));
        }
    }
    return {};
}

// A frame that opens a name list with the server's OK reply.
bool ok_reply(const std::string& f) { return f == zel::kOkReply; }

}  // namespace

// Host names are separated by any whitespace, not only line ends. A file that cannot be opened
// gives an empty list, the same as an empty file.
std::vector<std::string> read_rmhosts(const std::string& path) {
    trace("read_rmhosts");
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string w;
    while (in >> w) out.push_back(w.substr(0, kHostNameMax));
    return out;
}

// Returns 0 only when the local printer's Device value has the form host!printer: "hostb!lp7"
// gives host "hostb" and rprinter "lp7". On -1 both names keep their former values, and readable
// tells a configuration that could not be read from one that simply names no remote printer.
int remote_device(const std::string& printer, std::string& host, std::string& rprinter, bool& readable) {
    trace("get_device");
    readable = false;
    std::string text;
    if (!zel::valid_printer_name(printer) || !zel::read_config_text(zel::home_dir(), printer, text).what.empty())
        return -1;
    readable = true;
    // Only the first 1000 bytes are searched, so a Device line beyond them counts as absent.
    if (text.size() > 1000) text.resize(1000);
    if (text.find("Tovrix") == std::string::npos) return -1;
    std::string dev = value_of(text, "Device");
    std::size_t bang = dev.find('!');
    // A '!' in first position would leave an empty host name, so it is rejected like a missing
    // one.
    if (bang == std::string::npos || bang == 0) return -1;
    host = dev.substr(0, std::min(bang, kHostNameMax));
    rprinter = dev.substr(bang + 1, 16);
    return 0;
}

// Listed hosts come first and keep their order; hosts found through local printers follow. Empty
// names and duplicates are dropped, and once kMaxHosts is reached further names are ignored
// without an error.
std::vector<std::string> host_table(const std::vector<std::string>& listed,
                                    const std::vector<std::string>& local_printers) {
    trace("host_table");
    std::vector<std::string> out;
    auto add = [&](const std::string& h) {
        if (out.size() < kMaxHosts && !h.empty() && std::find(out.begin(), out.end(), h) == out.end())
            out.push_back(h);
    };
    for (const auto& h : listed) add(h);
    for (const auto& p : local_printers) {
        std::string host, rp;
        bool readable = false;
        if (remote_device(p, host, rp, readable) == 0) add(host);
    }
    return out;
}

// Each name must be closed by a comma: "lp1,lp2," gives both names, while in "lp1,lp2" the
// unclosed lp2 is left out. Empty pieces and pieces holding the end-of-list byte are skipped, and
// names are cut to 14 characters.
std::vector<std::string> parse_printer_names(std::string_view frame) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t comma; (comma = frame.find(',', at)) != std::string_view::npos; at = comma + 1) {
        std::string_view name = frame.substr(at, comma - at);
        if (!name.empty() && name.find(zel::kEndOfList[0]) == std::string_view::npos)
            out.emplace_back(name.substr(0, 14));
    }
    return out;
}

// Builds a placeholder with the usual "Key: value" lines, so code that looks up configuration keys
// also works for a printer the server gave no data for. Kind 2 is the denied case; any other kind
// reads as unknown.
std::string blank_config(int kind) {
    std::string t = "Mode: ------\n";
    t += kind == 2 ? "Device: Permision Denied\n" : "Device: UNKNOWN\n";
    t += "Terminfo: -------\nStty: -------\nFilter: -------\nEnabled: -\nActive: -\nFilename: -------\n"
         "Banner: -------\nForm: -------\nSleep: --\nPendform: -------\nStatus: ------\nFilter2: -------\n"
         "Filter3: -------\nModel: -------\nFilebreak: -\nCopybreak: -\nLf_crlf: -\nDef_form: -----\n";
    return t;
}

// The frame is the printer name, kSep, one attention character, the configuration text, kSep, then
// comma-closed class names. With '|' standing for kSep, "lp1|1Mode: x|A,B," gives name lp1,
// attention '1', config "Mode: x" and classes A and B. On false, out may already be partly
// overwritten.
bool parse_config_reply(std::string_view frame, RemotePrinter& out) {
    std::size_t sep = frame.find(kSep);
    if (sep == std::string_view::npos) return false;
    out = RemotePrinter{};
    out.name = std::string(frame.substr(0, std::min<std::size_t>(sep, 14)));
    std::string_view rest = frame.substr(sep + 1);
    // These two replies carry neither an attention character nor a second separator, so they must
    // be recognised before the normal layout is parsed. They count as success, with the
    // placeholder as the configuration.
    if (rest.starts_with("UNKNOWN") || rest.starts_with("DENIED")) {
        out.kind = rest.starts_with("UNKNOWN") ? 1 : 2;
        out.config = blank_config(out.kind);
        return true;
    }
    if (rest.empty()) return false;
    out.attention = rest[0] == '1' ? '1' : '0';
    rest.remove_prefix(1);
    std::size_t end = rest.find(kSep);
    if (end == std::string_view::npos) return false;
    out.config = std::string(rest.substr(0, std::min<std::size_t>(end, 1000)));
    rest.remove_prefix(end + 1);
    // The limit of 100 counts stored classes; empty names between commas are consumed without
    // using up a place.
    for (std::size_t comma; out.classes.size() < 100 && (comma = rest.find(',')) != std::string_view::npos;) {
        if (comma > 0) out.classes.emplace_back(rest.substr(0, std::min<std::size_t>(comma, 14)));
        rest.remove_prefix(comma + 1);
    }
    return true;
}

// Request actions are a command byte, the request id and comma-separated arguments, with a new
// value placed before the destination: holding request 0001234 on lp1 gives "H0001234,lp1".
// Printer actions put the destination right after the command letter. The order of the arguments
// is part of the protocol, so it must not be changed on this side alone.
std::string remote_payload(Act a, const Target& t) {
    const std::string id = t.rid, dest = "," + t.dest;
    auto req = [&](char c, const std::string& second) { return std::string(1, c) + id + second; };
    switch (a) {
    case Act::no_banner: return req('A', dest);
    case Act::banner: return req('B', dest);
    // Cancel has two command letters, and cancel_k picks between them.
    case Act::cancel: return req(t.cancel_k ? 'f' : 'C', dest);
    case Act::hold: return req('H', dest);
    case Act::resume: return req('R', dest);
    case Act::purge: return req('P', dest);
    case Act::no_purge: return req('K', dest);
    case Act::suspend: return req('S', dest);
    case Act::change_dest: return req('D', "," + t.value);
    case Act::change_ffe: return req('Y', "," + t.value + dest);
    case Act::change_form: return req('G', "," + t.value + dest);
    case Act::change_prt_cntl: return req('I', "," + t.value + dest);
    case Act::edit_options: return req('j', "," + t.value);
    case Act::copies: return req('N', "," + t.value + dest);
    case Act::restart: return req('O', "," + t.value + dest);
    case Act::range: return req('Z', "," + t.value + "," + t.value2);
    case Act::priority: return req('E', "," + t.value + dest);
    case Act::print_time: return req('T', "," + t.value + dest);
    case Act::print_time_off: return req('T', ",off" + dest);
    case Act::title: return req('Q', "," + t.value + dest);
    case Act::archive_u: return req('\x09', dest);
    case Act::archive_uk: return req('\x0a', dest);
    case Act::archive: return req('\x07', dest);
    case Act::archive_k: return req('\x08', dest);
    case Act::no_archive: return req('\x0b', dest);
    case Act::enable: return "e" + t.dest;
    case Act::disable: return "d" + t.dest;
    case Act::accept: return "a" + t.dest;
    case Act::reject: return "r" + t.dest;
    case Act::mount: return "M" + t.dest + "," + t.value;
    case Act::attach_user: return "u" + t.dest + "," + t.value;
    case Act::attach_terminal: return "t" + t.dest + "," + t.value;
    case Act::attach_table: return "k" + t.dest + "," + t.value + "," + t.dest;
    // Viewing has no command here. The empty payload makes act return BadName before anything is
    // sent.
    case Act::view:
    case Act::view_archive: return {};
    }
    return {};
}

// False means the row is not to be shown, yet for "purged" the row has still been changed: its
// printed counts are cleared and its status is set to gone. reread depends on that side effect.
bool remote_row(std::string_view text, const Filter& f, const Settings& s, Row& row) {
    trace("fill_in_dtab", 2);
    if (text == "purged") {
        row.pages_printed.clear();
        row.copies_printed.clear();
        row.status = stext(StatusText::gone, 4);
        return false;
    }
    Settings rs = s;
    // A copy of the settings is marked remote, so the caller's settings stay as they are while
    // fill_row treats the text as coming from a status server.
    rs.remote = true;
    // The mark is saved and put back around the fill, so it survives a refresh of the row.
    char mark = row.mark;
    if (!fill_row(text, f, rs, row)) return false;
    row.mark = mark;
    return true;
}

// The configuration is built by a lambda run in the initializer list, because client_ needs it
// complete when it is constructed.
RemoteHost::RemoteHost(std::string host, const std::string& local_host, const std::string& user, int timeout_s)
    : client_([&] {
          zel::BkClientConfig c;
          c.host = std::move(host);
          c.greet_host = local_host;
          c.user = user;
          c.timeout_s = timeout_s;
          // With -h the frames go to standard error: those sent whole, the
          // first 8 bytes of those received; control bytes shown as '.'.
          if (trace_level >= 2)
              c.frame_trace = [](bool sent, std::string_view frame) {
                  std::string line = sent ? "sent " : "received ";
                  // The cast matters where char is signed: bytes from 0x80 up would otherwise be
                  // negative and be shown as control bytes.
                  for (char ch : frame) line += static_cast<unsigned char>(ch) < 0x20 ? '.' : ch;
                  line += '\n';
                  ssize_t w = ::write(STDERR_FILENO, line.data(), line.size());
                  (void)w;
              };
          return c;
      }()) {}

// An empty reply counts as the scheduler being down. When the query fails, sched_up_ keeps its
// last known value.
zel::BkResult RemoteHost::load_sched_state() {
    trace("remote_sched_state");
    std::string reply;
    zel::BkResult r = client_.query("v", reply);
    if (r.ok()) sched_up_ = !reply.empty() && reply[0] == '1';
    return r;
}

// An empty list is reported as NoQueue, whether the reply opens with the end-of-list byte or
// yields no usable name. The result is finally that of the scheduler query, so an error can be
// returned although printers_ has been loaded.
zel::BkResult RemoteHost::load_printers() {
    trace("load_remote_printers");
    std::string reply;
    zel::BkResult r = client_.query(std::string("x") + zel::kEndOfList[0], reply);
    if (!r.ok()) return r;
    if (reply[0] == zel::kEndOfList[0]) return {zel::BkError::NoQueue, 0};
    printers_ = parse_printer_names(reply);
    if (printers_.empty()) return {zel::BkError::NoQueue, 0};
    std::sort(printers_.begin(), printers_.end());
    return load_sched_state();
}

// Replaces rows only after the whole queue has arrived, so a failed fetch leaves the previous rows
// in place. An error from the closing scheduler query, however, comes with rows already updated.
zel::BkResult RemoteHost::fetch_queue(const Filter& f, const Settings& s, std::vector<Row>& rows) {
    trace("update_new_remote");
    client_.close();  // a queue fetch always opens its own connection
    std::vector<std::string> dests = f.single_printer ? std::vector<std::string>{f.dlist} : printers_;
    std::vector<std::string> entries;
    zel::BkResult r = client_.queue(dests, f.header_type == 1 ? f.ulist : std::string(), entries);
    if (!r.ok()) return r;
    rows.clear();
    for (const auto& e : entries) {
        Row row;
        // Rows beyond kMaxRows are dropped in the order the server sent them, before sorting.
        // Entries are cut to 500 bytes before they are parsed.
        if (rows.size() < static_cast<std::size_t>(kMaxRows) && remote_row(e.substr(0, 500), f, s, row))
            rows.push_back(std::move(row));
    }
    // The stable sort keeps the server's order among requests that sort_before treats as equal.
    std::stable_sort(rows.begin(), rows.end(), sort_before);
    return load_sched_state();
}

// Refreshes the pointed-to rows in place, so they must stay valid during the call. Replies are
// matched to rows purely by position; if fewer frames arrive than rows were asked for, the
// remaining rows stay unchanged.
zel::BkResult RemoteHost::reread(std::vector<Row*> rows, const Settings& s) {
    trace("update_compact_remote");
    if (rows.empty()) return {};
    std::string payload = "\x03";
    // The ids run together without a separator, at most seven characters from each.
    for (const Row* r : rows) payload += r->rid.substr(0, 7);
    payload += zel::kEndOfList[0];
    std::vector<std::string> frames;
    zel::BkResult r = client_.query_list(payload, frames);
    if (!r.ok()) return r;
    for (std::size_t i = 0; i < rows.size() && i < frames.size(); ++i) {
        Row& row = *rows[i];
        std::string rid = row.rid;
        // Filling works on a copy, so a reply that cannot be turned into a row leaves the
        // displayed one intact. Only a successful fill or a "purged" reply is copied back.
        Row fresh = row;
        if (remote_row(frames[i], Filter{}, s, fresh)) {
            fresh.rid = rid;
            row = std::move(fresh);
        } else if (frames[i] == "purged") {
            row = std::move(fresh);
        }
    }
    return {};
}

zel::BkResult RemoteHost::act(Act a, const Target& t) {
    trace("remote_task");
    std::string payload = remote_payload(a, t);
    if (payload.empty()) return {zel::BkError::BadName, 0};
    if (a == Act::edit_options) {
        // The option replacement has no reply: the server runs it and waits
        // for the next command.
        if (!client_.connected()) {
            zel::BkResult r = client_.open();
            if (!r.ok()) return r;
        }
        // Success here means only that the frame was sent, not that the options were changed.
        return client_.send(payload);
    }
    return client_.action(payload);
}

// Sends the command byte followed by the item and collects the names. The OK frame, empty frames
// and names starting with '.' are skipped. The limit of 5000 applies before sorting, so it keeps
// the first names received, not the first alphabetically.
zel::BkResult RemoteHost::names(char command, const std::string& item, std::vector<std::string>& out) {
    trace("load_remote_entries");
    std::vector<std::string> frames;
    zel::BkResult r = client_.query_list(std::string(1, command) + item, frames);
    if (!r.ok()) return r;
    out.clear();
    for (const auto& f : frames) {
        if (ok_reply(f) || f.empty() || f[0] == '.') continue;
        if (out.size() < 5000) out.push_back(f.substr(0, 14));
    }
    std::sort(out.begin(), out.end());
    return {};
}

// out is emptied at the start and grows with each request, so after an error it may hold the
// printers answered so far. Unknown or denied printers still get an entry, with placeholder text.
zel::BkResult RemoteHost::configs(const std::vector<std::string>& names, std::vector<RemotePrinter>& out) {
    trace("get_printer_data");
    out.clear();
    // Names go whole into a request; more than one frame holds go as
    // several requests, each on its own connection, answered in order.
    std::size_t at = 0;
    while (at < names.size()) {
        std::string payload = "c";
        // The 2 stands for the comma after the name and the closing end-of-list byte. Adding "lp1"
        // to the bare "c" needs 1 + 3 + 2 = 6 bytes, exactly the length of the finished frame.
        for (; at < names.size() && payload.size() + names[at].size() + 2 <= zel::kFrameMaxPayload; ++at) {
            // A comma or this control byte inside a name would break the list apart, so the call
            // stops before sending the request that would contain it.
            if (names[at].find_first_of(",\x04") != std::string::npos) return {zel::BkError::BadName, 0};
            payload += names[at] + ",";
        }
        // Nothing was added, so the next name does not fit even in a frame of its own. Without
        // this return, the outer loop would never advance.
        if (payload.size() == 1) return {zel::BkError::TooLong, 0};
        payload += zel::kEndOfList[0];
        std::vector<std::string> frames;
        zel::BkResult r = client_.query_list(payload, frames);
        if (!r.ok()) return r;
        for (const auto& f : frames) {
            RemotePrinter p;
            if (!parse_config_reply(f, p)) return {zel::BkError::BadFrame, 0};
            out.push_back(std::move(p));
        }
    }
    return {};
}

// A reply starting with '1' carries the pending form in its next characters, at most 14; any other
// reply that is not a failure sets pending to empty. On an error pending is left unchanged.
zel::BkResult RemoteHost::pending_form(const std::string& printer, const std::string& form, std::string& pending) {
    trace("remote_pending_form");
    std::string reply;
    zel::BkResult r = client_.request("p" + printer + "," + form, reply);
    if (!r.ok()) return r;
    if (reply[0] == zel::kFailureByte[0]) {
        client_.close();
        return {zel::BkError::Refused, 0};
    }
    pending = reply[0] == '1' ? reply.substr(1, 14) : std::string();
    return {};
}

// The reply holds up to four comma-closed fields in the order printer, term, tran, user. For
// "lp1,tty3,,ann," tran is empty and user is "ann".
zel::BkResult RemoteHost::attach(const std::string& printer, AttachFields& out) {
    trace("remote_attach");
    std::string reply;
    zel::BkResult r = client_.query("h" + printer.substr(0, 16), reply);
    if (!r.ok()) return r;
    out = AttachFields{};
    if (reply[0] == zel::kFailureByte[0]) return {zel::BkError::Refused, 0};
    std::string* fields[] = {&out.printer, &out.term, &out.tran, &out.user};
    std::size_t at = 0;
    for (std::string* f : fields) {
        std::size_t comma = reply.find(',', at);
        // A field without its closing comma ends the parse; it and the fields after it keep their
        // defaults.
        if (comma == std::string::npos) break;
        *f = reply.substr(at, comma - at);
        at = comma + 1;
    }
    return {};
}

// Frames are joined without adding anything between them, so line breaks in the text are those the
// server sent. The old text is kept when the query fails.
zel::BkResult RemoteHost::log(std::string& text) {
    trace("display_msg_log");
    std::vector<std::string> frames;
    zel::BkResult r = client_.query_list("L", frames);
    if (!r.ok()) return r;
    text.clear();
    for (const auto& f : frames) text += f;
    return {};
}

}  // namespace zelstat
