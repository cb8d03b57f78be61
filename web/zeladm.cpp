// The printer administration program's definition, form, replies and
// arguments, as pure functions (the device check alone looks at files).
#include "zeladm.h"

#include "zeldefargs.h"
#include "zeldpxfer.h"
#include "zelframe.h"
#include "zelnames.h"
#include "zelprtconf.h"

#include <sys/stat.h>

namespace zeladm {

namespace {

// A text shorter than n comes back whole, since substr clamps the count; an empty one gives an
// empty string.
std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

// Compares whole words, case and all: "Y" does not match a list that holds "y".
bool one_of(std::string_view v, std::initializer_list<std::string_view> list) {
    for (auto l : list)
        if (v == l) return true;
    return false;
}

// Decodes and checks one value; a refusal adds its line and gives nullopt.
struct Reader {
    // Both members are references, so the query and the error list must outlive the Reader.
    // parse_form hands it the errors of the Form it is filling.
    const zelweb::Query& q;
    std::vector<std::string>& errors;

    // Three outcomes: an absent field gives nullopt and no error, so the caller's default stands;
    // a refused one gives nullopt and one line in errors; an accepted one gives the decoded text.
    // The check why_not answers with a reason, and an empty reason means the value is good.
    std::optional<std::string> take(std::string_view field, std::string_view label, std::size_t width,
                                    std::string (*why_not)(std::string_view, std::size_t)) {
        auto raw = q.value(field);
        if (!raw) return std::nullopt;
        auto d = zelweb::form_decode(*raw, width);
        // The decoding is tested first, so why_not sees decoded text alone and never a failed
        // decode.
        std::string why = d ? why_not(*d, width)
                            : "it is longer than " + std::to_string(width) + " characters or holds a control character";
        if (!why.empty()) {
            errors.push_back("Invalid Value - " + std::string(label) + ": " + why);
            return std::nullopt;
        }
        return d;
    }
    // A select's value: one of the choices, else the default.
    std::string choice(std::string_view field, std::initializer_list<std::string_view> choices, std::string fallback) {
        // The raw text is compared without decoding, which is enough because the choices passed in
        // are plain letters and digits. A value outside the list falls back silently, with no line
        // in errors.
        auto raw = q.value(field);
        if (raw && one_of(*raw, choices)) return std::string(*raw);
        return fallback;
    }
    char sign(std::string_view field, char fallback) {
        auto raw = q.value(field);
        if (!raw || raw->empty()) return fallback;
        // A plus sign may arrive bare or encoded as %2B, and the value is not decoded here, so
        // both spellings are accepted. The first character decides otherwise: "-" gives '-', "x"
        // gives the fallback.
        if (raw->front() == '+' || *raw == "%2B") return '+';
        if (raw->front() == '-') return '-';
        return fallback;
    }
    char yes_no(std::string_view field, char fallback) {
        auto raw = q.value(field);
        if (!raw || raw->empty()) return fallback;
        // The fallback serves absent and empty values only; other text not beginning with y or Y
        // is a no, so "true" gives 'n'.
        return raw->front() == 'y' || raw->front() == 'Y' ? 'y' : 'n';
    }
};

// Takes 1 to w digits and nothing else. It runs on the undecoded value, so a sign, a blank or a
// percent escape is refused too.
bool is_purge(std::string_view v, std::size_t w) {
    if (v.empty() || v.size() > w) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Lays a line of stty words over the settings already in s. Words are applied from left to right,
// so the last one about a setting wins, and what the line does not name stays as it was. "9600 cs8
// -parenb -ixon" gives baud 9600, databits 8, parity none and ixon '-', with stopbits untouched.
void apply_stty_words(std::string_view line, Stty& s) {
    line = line.substr(0, 255);
    while (!line.empty()) {
        auto blank = line.find(' ');
        // For the last word blank is npos, so the rest of the line is taken and the next statement
        // empties it, which ends the loop.
        std::string_view w = line.substr(0, blank);
        line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        // Two blanks in a row yield an empty word. It must be skipped before the front() calls
        // below, which need at least one character.
        if (w.empty()) continue;
        if (one_of(w, {"300", "1200", "2400", "4800", "9600", "19200", "38400"})) s.baud = std::string(w);
        else if (w == "cs7" || w == "cs8") s.databits = std::string(w.substr(2));
        else if (w == "parodd") s.parity = "odd";
        else if (w == "-parodd") s.parity = "even";
        else if (w == "-parenb") s.parity = "none";
        else if (w == "-cstopb") s.stopbits = "1";
        else if (w == "cstopb") s.stopbits = "2";
        else if (one_of(w, {"cr0", "cr1", "cr2", "cr3"})) s.crdelay = std::string(w);
        else if (one_of(w, {"nl0", "nl1"})) s.nldelay = std::string(w);
        else if (one_of(w, {"bs0", "bs1"})) s.bsdelay = std::string(w);
        else if (one_of(w, {"ff0", "ff1"})) s.ffdelay = std::string(w);
        else if (one_of(w, {"vt0", "vt1"})) s.vtdelay = std::string(w);
        else if (one_of(w, {"tab0", "tab1", "tab2", "tab3"})) s.tabdelay = std::string(w);
        else {
            // The remaining words are on/off switches: a leading '-' means off, no sign means on.
            // "-ixany" becomes bare "ixany" with sign '-'. A word that matches no switch, such as
            // "parenb", changes nothing.
            const char sign = w.front() == '-' ? '-' : '+';
            std::string_view bare = w.front() == '-' ? w.substr(1) : w;
            const std::pair<std::string_view, char*> switches[] = {
                {"ixon", &s.ixon},   {"ctsxon", &s.ctsxon}, {"ixany", &s.ixany}, {"rtsxoff", &s.rtsxoff},
                {"clocal", &s.clocal}, {"hupcl", &s.hupcl}, {"opost", &s.opost}, {"onlcr", &s.onlcr},
                {"olcuc", &s.olcuc}};
            for (const auto& [word, place] : switches)
                if (bare == word) *place = sign;
        }
    }
}

// Takes five values in the fixed order stty, terminfo, model, purge, form, each ended by a comma.
// Text after the last comma is ignored, so "9600 cs8,vt100,lpstandard,7" fills the first three and
// leaves purge and form as Defaults has them.
Defaults parse_defaults_reply(std::string_view frame) {
    Defaults d;
    // The two arrays run in step, and their order is that of the reply: a value added to one needs
    // its width at the same place in the other.
    std::string* fields[] = {&d.stty, &d.terminfo, &d.model, &d.purge, &d.form};
    const std::size_t widths[] = {255, 16, 14, 7, 14};
    for (int i = 0; i < 5; ++i) {
        auto comma = frame.find(',');
        if (comma == std::string_view::npos) break;
        *fields[i] = cut(frame.substr(0, comma), widths[i]);
        frame.remove_prefix(comma + 1);
    }
    return d;
}

const std::vector<std::string_view>& page_modes() {
    // Built once, at the first call. The views point at string literals, so they and the returned
    // reference stay valid for the rest of the run.
    static const std::vector<std::string_view> modes{"Tovrix",  "aixlpport", "annex3", "directory", "fastport/p",
                                                     "fastport/s", "netprint", "parallel", "pipe", "scsi",
                                                     "serial",  "system",    "telnet", "termserv"};
    return modes;
}

// Gives nullopt for "serial" and "aixlpport", as for an unlisted mode; parse_form then keeps the
// model it has.
std::optional<std::string_view> model_for_mode(std::string_view mode) {
    if (one_of(mode, {"parallel", "pipe", "scsi", "fastport/p", "fastport/s", "annex3", "directory"}))
        return "lpstandard";
    if (one_of(mode, {"system", "netprint", "Tovrix"})) return "lpsystem";
    if (one_of(mode, {"telnet", "termserv"})) return "lptermserv";
    return std::nullopt;
}

// These are the three models model_for_mode can give. parse_form uses this to let a mode change
// replace a standard model while an existing printer's own interface script is kept.
bool standard_model(std::string_view model) { return one_of(model, {"lpstandard", "lpsystem", "lptermserv"}); }

// Returns the reason for a refusal, or an empty string when the name is good. The tests go from
// the plainest to the most particular, so the reader gets the simplest reason that applies.
std::string name_value_refusal(std::string_view v, std::size_t width) {
    if (v.empty()) return "it is empty";
    if (v.size() > width) return "it is longer than " + std::to_string(width) + " characters";
    if (!zel::valid_name(v, width)) return "it is no name (a '/', a leading '.' or a control character)";
    // The status server's lists put a comma after each name.
    if (v.find(',') != std::string_view::npos) return "it holds a ',', which ends a name in the status server's lists";
    return zel::definition_value_refusal(v, false);
}

std::string device_value_refusal(std::string_view v, std::size_t width) {
    if (v.empty()) return "it is empty";
    if (v.size() > width) return "it is longer than " + std::to_string(width) + " characters";
    // Runs before the shape of the device is judged, so this check covers paths and host names
    // alike.
    if (std::string why = zel::definition_value_refusal(v, false); !why.empty()) return why;
    // A path names the device from the root and never steps up; anything
    // else is host!queue or host!port.
    if (v.front() != '/') {
        // "alpha!lp1" passes; "!lp1" has no host, "-a!lp1" begins with a dash and "alpha" has no
        // '!', so those three are refused.
        if (v.find('!') != std::string_view::npos && v.front() != '!' && v.front() != '-') return {};
        return "it is neither a path from / nor host!queue or host!port";
    }
    // Only a whole ".." step counts: "/dev/../tmp/x" and "/dev/.." are refused, while "/dev/a..b"
    // passes.
    if (v.find("/../") != std::string_view::npos || v.ends_with("/..")) return "its path steps up with ..";
    return {};
}

// Unlike a name or a device, an empty text passes this function's own tests; parse_form then
// stores it as "none".
std::string text_value_refusal(std::string_view v, std::size_t width) {
    if (v.size() > width) return "it is longer than " + std::to_string(width) + " characters";
    return zel::definition_value_refusal(v, true);
}

bool name_value_ok(std::string_view v, std::size_t width) { return name_value_refusal(v, width).empty(); }
bool device_value_ok(std::string_view v, std::size_t width) { return device_value_refusal(v, width).empty(); }
bool text_value_ok(std::string_view v, std::size_t width) { return text_value_refusal(v, width).empty(); }

// What the device is on this machine decides first. A pipe or a directory fits just the mode of
// that name; a character device fits the listed modes at once and otherwise goes on to the host
// test, as does a path that does not exist.
bool device_fits_mode(std::string_view mode, std::string_view device) {
    struct stat st {};
    const std::string path(device);
    // stat follows symbolic links, so a link to a character device counts as the device itself.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISCHR(st.st_mode) &&
        one_of(mode, {"serial", "parallel", "aixlpport", "fastport/p", "fastport/s", "scsi", "lmclient", "netprint"}))
        return true;
    if (exists && S_ISFIFO(st.st_mode)) return mode == "pipe";
    if (exists && S_ISDIR(st.st_mode)) return mode == "directory";
    // Past this point only modes that reach a host can fit: "serial" with a device path that does
    // not exist ends here with false.
    if (!one_of(mode, {"system", "netprint", "termserv", "Tovrix", "telnet"})) return false;
    // The host is the part before '!', at most 50 characters: "alpha!lp1" gives "alpha". Without a
    // '!' find returns npos and the whole device is taken as the host.
    std::string host = cut(device.substr(0, device.find('!')), 50);
    return zel::host_resolves(host);
}

// Skips everything up to the first separator, then reads either a word of refusal or a flag
// character and the definition. With | standing for the separator, "x|0Mode: serial|" gives the
// text "Mode: serial".
ConfigReply parse_config_reply(std::string_view frame) {
    ConfigReply r;
    auto sep = frame.find(zel::kFieldSeparator);
    if (sep == std::string_view::npos) return r;
    std::string_view rest = frame.substr(sep + 1);
    if (rest.starts_with("UNKNOWN")) r.kind = ConfigReply::Kind::Unknown;
    else if (rest.starts_with("DENIED")) r.kind = ConfigReply::Kind::Denied;
    else if (!rest.empty()) {
        rest.remove_prefix(1);  // the lock flag
        auto end = rest.find(zel::kFieldSeparator);
        // The closing separator is required: a definition without it is not taken, and r goes back
        // with the kind it was constructed with.
        if (end == std::string_view::npos) return r;
        r.kind = ConfigReply::Kind::Config;
        r.text = std::string(rest.substr(0, end));
    }
    return r;
}

// Finds the first "key: value" line whose key matches exactly; later lines with the same key are
// not looked at. A missing key gives nullopt, a key with nothing after it gives an empty string,
// and callers rely on the difference.
std::optional<std::string> config_value(std::string_view text, std::string_view key, std::size_t width) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The first colon ends the key, so a value may hold more of them: "COMMENTS: room 2: left"
        // gives "room 2: left".
        auto colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
        std::string_view v = line.substr(colon + 1);
        // Only the single blank after the colon goes; further blanks belong to the value.
        if (v.starts_with(' ')) v.remove_prefix(1);
        return cut(v, width);
    }
    return std::nullopt;
}

bool enabled_or_active(std::string_view text) {
    for (std::string_view key : {"Enabled", "Active"}) {
        // Width 1 leaves just the first character, so "yes" and "y" both count. Either key is
        // enough, and a text with neither gives false.
        auto v = config_value(text, key, 1);
        if (v && (*v == "y" || *v == "Y")) return true;
    }
    return false;
}

// Lays a stored definition over p: a key the text lacks leaves its field alone, so defaults set
// beforehand survive.
void load_config(std::string_view text, Printer& p) {
    auto set = [&](std::string_view key, std::string& field, std::size_t width) {
        if (auto v = config_value(text, key, width)) field = *v;
    };
    // A string field may be overwritten by an empty value, but a single character cannot be taken
    // from one, so there the old setting stays.
    auto set_char = [&](std::string_view key, char& field) {
        if (auto v = config_value(text, key, 1); v && !v->empty()) field = (*v)[0];
    };
    set("Mode", p.mode, kNameWidth);
    set("Device", p.device, kDeviceWidth);
    set("Terminfo", p.terminfo, kNameWidth);
    // The stty line is applied word by word, so settings it does not mention keep what p.stty
    // held.
    if (auto v = config_value(text, "Stty", 255)) apply_stty_words(*v, p.stty);
    set("Banner", p.banner, 9);
    set("Sleep", p.sleep, 5);
    set("Filter2", p.filter2, kFilterWidth);
    set("Filter3", p.filter3, kFilterWidth);
    set("Model", p.model, kNameWidth);
    set("Form", p.form, kNameWidth);
    set_char("Filebreak", p.filebreak);
    set_char("Copybreak", p.copybreak);
    set_char("Lf_crlf", p.lfcr);
    set("Def_form", p.default_form, kNameWidth);
    set("Purgetime", p.purge, 7);
    set("Pcap", p.pcap, kNameWidth);
    set("URL", p.url, kTextWidth);
    set("CMD1", p.cmd1, kTextWidth);
    set("XCMD", p.xcmd, kTextWidth);
    set("COMMENTS", p.comments, kTextWidth);
}

void load_attach(std::string_view frame, Printer& p) {
    // Such a frame brings no fields, so p gets the same attached device and table that set_new
    // gives a new printer.
    if (frame.empty() || frame[0] == '\x04') {
        p.attached = "/dev/console";
        p.trantable = "standard";
        return;
    }
    std::string_view rest;
    auto f = zel::comma_fields(frame, rest);
    if (f.size() >= 2) p.attached = cut(f[1], kAttachedWidth);
    // The table is replaced only by a usable field: an empty one, or one that begins with 0xFF,
    // leaves the present table. The cast matters where char is signed, since 0xFF would then be
    // negative and never equal the constant.
    if (f.size() >= 3 && !f[2].empty() && static_cast<unsigned char>(f[2][0]) != 0xFF) p.trantable = cut(f[2], kNameWidth);
}

// Keeps a device and mode already in p, but overwrites the other fields it sets, so call it before
// laying chosen values over them. The stty and purge values of d are not applied here.
void set_new(Printer& p, const Defaults& d) {
    p.new_printer = true;
    if (p.device.empty()) p.device = "/dev/??";
    if (p.mode.empty()) p.mode = "serial";
    p.terminfo = d.terminfo;
    p.banner = "banner";
    p.default_form = d.form;
    p.form = d.form;
    p.model = d.model;
    p.attached = "/dev/console";
    p.trantable = "standard";
    p.sleep = "05";
    p.filebreak = 'y';
    p.copybreak = 'y';
    p.lfcr = 'n';
    p.filter2 = p.filter3 = p.url = p.cmd1 = p.xcmd = p.comments = "none";
}

// Reads the whole form in one pass. A refused field adds its line to errors and the reading goes
// on, so the user sees every such complaint at once; the caller must look at errors before it acts
// on op.
Form parse_form(const zelweb::Query& q, const Defaults& d) {
    Form f;
    Printer& p = f.p;
    Reader r{q, f.errors};
    // Set before any field is read, because a field that is absent or refused leaves its member as
    // it stands.
    p.model = d.model;
    p.default_form = d.form;
    p.form = d.form;
    if (auto v = r.take("ptrname", "Printer Name", kNameWidth, name_value_refusal)) p.name = *v;
    // "new" is not a printer's name but the choice that says the name is in newname. An empty
    // newname is passed over without an error and leaves the name empty.
    if (p.name == "new") {
        p.new_printer = true;
        p.name.clear();
        if (auto raw = q.value("newname"); raw && !raw->empty())
            if (auto v = r.take("newname", "Printer Name", kNameWidth, name_value_refusal)) p.name = *v;
    }
    // Each test overrides the one before, so when several buttons arrive the order is delete,
    // save, override, display: "readprn" together with "save" gives Op::Save.
    if (q.has("readprn") || q.has("LOAD") || q.has("ADVANCED")) f.op = Op::Display;
    if (q.has("override") || q.has("OVERRIDE")) f.op = Op::Override;
    if (q.has("save") || q.has("SAVE")) f.op = Op::Save;
    if (q.has("delete") || q.has("DELETE")) f.op = Op::Delete;
    // The placeholder of a new printer's device is no device, and a load
    // (or a page shown again) does not judge it: only a change sends it.
    if (f.op == Op::Display && zelweb::form_decode(q.value("device").value_or(""), kDeviceWidth) == kDevicePlaceholder)
        p.device = kDevicePlaceholder;
    else if (auto v = r.take("device", "Printer Device", kDeviceWidth, device_value_refusal))
        p.device = *v;
    if (auto v = r.take("terminfo", "Unix Terminfo File", kNameWidth, name_value_refusal)) p.terminfo = *v;
    if (auto v = r.take("pcap", "PCAP File", kNameWidth, name_value_refusal)) p.pcap = *v;
    if (auto v = r.take("model", "Interface Script", kNameWidth, name_value_refusal)) p.model = *v;
    if (auto v = r.take("mode", "Printer Mode", kNameWidth, name_value_refusal)) p.mode = *v;
    // The form field goes to default_form; p.form keeps the server's default set above.
    if (auto v = r.take("form", "Default Form", kNameWidth, name_value_refusal)) p.default_form = *v;
    // A bad purge time raises purge_error instead of a line in errors, and what was typed is kept
    // for the page: "12a" leaves p.purge as "12a". A value that form_decode refuses becomes empty.
    if (auto raw = q.value("purgedelay")) {
        if (is_purge(*raw, 7)) p.purge = std::string(*raw);
        else f.purge_error = true, p.purge = cut(zelweb::form_decode(*raw, 7).value_or(""), 7);
    }
    if (auto raw = q.value("banner"); raw && !raw->empty())
        p.banner = raw->front() == 'y' || raw->front() == 'Y' ? "banner" : "nobanner";
    // These three are assigned even when the form lacks them, and their fallbacks y, y, n match
    // those of set_new.
    p.filebreak = r.yes_no("filebreak", 'y');
    p.copybreak = r.yes_no("copybreak", 'y');
    p.lfcr = r.yes_no("lfcr", 'n');
    // The table list's empty first choice is no table: "standard".
    if (q.value("trantable") == "") p.trantable = "standard";
    else if (auto v = r.take("trantable", "Translation Table", kNameWidth, name_value_refusal)) p.trantable = *v;
    if (auto v = r.take("attached", "Attached Device", kAttachedWidth, device_value_refusal)) p.attached = *v;
    struct TextField {
        const char* field;
        const char* label;
        // Points into the Form being filled, so one loop can check and store all these texts; the
        // entries last only as long as the loop.
        std::string* place;
        std::size_t width;
    };
    for (const TextField& t : {TextField{"filter2", "Filter 2", &p.filter2, kFilterWidth},
                               TextField{"filter3", "Filter 3", &p.filter3, kFilterWidth},
                               TextField{"urladdress", "URL address", &p.url, kTextWidth},
                               TextField{"cmd1", "CMD 1", &p.cmd1, kTextWidth},
                               TextField{"xcmd", "X CMD", &p.xcmd, kTextWidth},
                               TextField{"cmnt", "COMMENTS", &p.comments, kTextWidth}}) {
        if (auto v = r.take(t.field, t.label, t.width, text_value_refusal)) {
            // An empty text, or one that begins with a blank, is "none".
            *t.place = v->empty() || v->front() == ' ' ? "none" : *v;
        }
    }
    // From here each setting is assigned whether or not its field came: an absent select resets to
    // the fallback given, for example baud to 9600. A form must therefore send all the settings it
    // means to keep.
    Stty& s = p.stty;
    s.baud = r.choice("baud", {"38400", "19200", "9600", "4800", "2400", "1200", "300"}, "9600");
    s.databits = r.choice("databits", {"7", "8"}, "7");
    s.stopbits = r.choice("stopbits", {"1", "2"}, "1");
    s.parity = r.choice("parity", {"even", "odd", "none"}, "even");
    s.crdelay = r.choice("crdelay", {"cr0", "cr1", "cr2", "cr3"}, "cr0");
    s.nldelay = r.choice("nldelay", {"nl0", "nl1"}, "nl0");
    s.bsdelay = r.choice("bsdelay", {"bs0", "bs1"}, "bs0");
    s.ffdelay = r.choice("ffdelay", {"ff0", "ff1"}, "ff0");
    s.vtdelay = r.choice("vtdelay", {"vt0", "vt1"}, "vt0");
    s.tabdelay = r.choice("tabdelay", {"tab0", "tab1", "tab2", "tab3"}, "tab0");
    for (auto [field, place] : {std::pair{"opost", &s.opost}, {"onlcr", &s.onlcr}, {"olcuc", &s.olcuc},
                                {"hupcl", &s.hupcl}, {"ixon", &s.ixon}, {"ixany", &s.ixany}, {"ctsxon", &s.ctsxon},
                                {"clocal", &s.clocal}})
        *place = r.sign(field, '+');
    // Kept out of the loop above because its fallback is off, where the others fall back to on.
    s.rtsxoff = r.sign("rtsxoff", '-');

    // The mode rules: a new printer, or one on a standard model, takes the
    // model of its mode.
    if (p.new_printer || standard_model(p.model))
        if (auto m = model_for_mode(p.mode)) p.model = std::string(*m);

    // A host that is empty or does not decode is dropped without an error and does not count
    // toward kTargetsMax. Reading stops once that many are accepted, and a host sent twice is
    // listed twice.
    for (auto h : q.values("HOST")) {
        if (f.hosts.size() == kTargetsMax) break;
        auto d2 = zelweb::form_decode(h, kHostWidth);
        if (d2 && !d2->empty()) f.hosts.push_back(*d2);
    }

    return f;
}

// Copies the printer into the form zeldefprt works with, checks it, and returns the argument text,
// or nullopt on the first refusal. why may be null; it is written only on a refusal, so after a
// success it still holds what it held before.
std::optional<std::string> save_args(const Printer& p, std::string_view sleep, std::string_view form,
                                     SaveRefusal* why) {
    zeldefprt::Printer x;
    x.name = p.name;
    x.device = p.device;
    x.model = p.model;
    x.terminfo = p.terminfo;
    x.mode = p.mode;
    // Flags are reduced to exactly "y" or "n": 'Y' becomes "y", and a character other than y or Y
    // becomes "n".
    x.filebreak = p.filebreak == 'y' || p.filebreak == 'Y' ? "y" : "n";
    x.copybreak = p.copybreak == 'y' || p.copybreak == 'Y' ? "y" : "n";
    x.lf_crlf = p.lfcr == 'y' || p.lfcr == 'Y' ? "y" : "n";
    // Both spellings of the setting are accepted: "banner", "yes" and "Y" give "banner";
    // "nobanner", "n" and an empty text give "nobanner".
    x.banner = p.banner.starts_with("b") || p.banner.starts_with("y") || p.banner.starts_with("Y") ? "banner" : "nobanner";
    // The sleep time and the form come from the parameters; p.sleep and p.form are not read here.
    x.sleep = std::string(sleep);
    x.purge_time = p.purge;
    x.form = std::string(form);
    x.trantable = p.trantable;
    x.filter2 = p.filter2;
    x.filter3 = p.filter3;
    x.pcap = p.pcap;
    x.url = p.url;
    x.cmd1 = p.cmd1;
    x.xcmd = p.xcmd;
    x.comments = p.comments;
    // Records the reason when the caller wants one and returns nullopt, so each check below can
    // refuse in a single return.
    auto refuse = [&](std::string text,
                      std::optional<zeldefprt::DefinitionFault> fault = std::nullopt) -> std::optional<std::string> {
        if (why != nullptr) *why = SaveRefusal{std::move(text), std::move(fault)};
        return std::nullopt;
    };
    // The name and the device are held to this program's own rules first, since the reasons are
    // then worded for the field; definition_fault judges the definition as a whole after that.
    if (std::string w = name_value_refusal(p.name); !w.empty()) return refuse("the printer name cannot be sent: " + w);
    if (std::string w = device_value_refusal(p.device); !w.empty()) return refuse("the device cannot be sent: " + w);
    if (auto fault = zeldefprt::definition_fault(x)) return refuse(zeldefprt::fault_text(*fault), fault);
    return zeldefprt::definition_args(x);
}

std::optional<std::string> delete_args(std::string_view name) {
    // The name goes into the argument text as it is, so it must pass the name check first: "lp1"
    // gives "-x lp1", while an empty name or one with a comma gives nullopt.
    if (!name_value_ok(name)) return std::nullopt;
    return "-x " + std::string(name);
}

}  // namespace zeladm
