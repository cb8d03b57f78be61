// The printer store of zeldefprt: the printer in memory and its files. Every
// file that others read while it changes (configuration, class files, the
// attach record) goes through zelshared under its lock; every outside program
// (zelattach) is started with an argument vector.
#include "zeldpstore.h"

#include "zelbackend.h"
#include "zelclsfrm.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelmail.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeldefprt {

namespace {

// These limits bound what is read, and the first two also what is rewritten under the lock: save
// passes kConfigReadMax and unattach passes kAttachReadMax to update_shared.
constexpr std::size_t kConfigReadMax = 1000;
constexpr std::size_t kAttachReadMax = 60000;
constexpr std::size_t kListMax = 100;

// parse_stty compares speeds as text with this list. A speed that is not in it leaves the baud
// field unchanged.
const char* const kBauds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400"};

// The termio words kept as extra words of the stty line.
const char* const kExtraWords[] = {
    "ignbrk", "brkint", "ignpar", "parmrk", "inpck", "istrip", "inlcr", "igncr", "icrnl", "iuclc",
    "ixoff", "imaxbel", "ocrnl", "onocr", "onlret", "ofill", "ofdel", "nldly", "crdly", "tabdly",
    "xtabs", "bsdly", "vtdly", "ffdly", "cbaud", "exta", "extb", "csize", "cread", "cibaud",
    "parext", "isig", "icanon", "xcase", "echoe", "echo", "echok", "echonl", "noflsh", "tostop",
    "echoctl", "echoprt", "echoke", "flusho", "pendin", "iexten"};

// The row number is also the index into Serial's delay array, so the order of the rows matters.
// Rows with two words leave null in the other places, which parse_stty has to skip.
const char* const kDelayWords[kDelayCount][4] = {
    {"cr0", "cr1", "cr2", "cr3"}, {"nl0", "nl1"}, {"bs0", "bs1"},
    {"ff0", "ff1"}, {"vt0", "vt1"}, {"tab0", "tab1", "tab2", "tab3"}};

// A value as the editor keeps it: at most `width` characters, control
// characters blanked.
std::string kept(std::string_view v, std::size_t width) {
    std::string s(v.substr(0, width));
    // Blanking keeps the length and stops a value from carrying a line break into a "KEY: value"
    // file: "a", tab, "b" becomes "a b". The unsigned cast keeps bytes above 0x7f from counting as
    // negative and being blanked too.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

// Looks at the first character alone, so " x" counts as blank as well.
bool empty_or_blank(const std::string& v) { return v.empty() || v[0] == ' '; }

// The regular files of a directory that may be names, sorted, at most kListMax.
int list_files(const std::string& dir, std::vector<std::string>& out) {
    out.clear();
    DIR* d = ::opendir(dir.c_str());
    // errno is left as opendir set it, for load_lists to report. out is already empty by then, so
    // a failed call leaves no old names behind.
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.starts_with('.') || !zel::valid_name(name, kNameWidth)) continue;
        struct stat st {};
        // The entry itself is examined and links are not followed, so a symbolic link is left out
        // even when it points to a regular file.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        out.emplace_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    // Cut after sorting, so that of 150 files the first 100 by name remain, whatever order the
    // directory gave them in.
    if (out.size() > kListMax) out.resize(kListMax);
    return 0;
}

// The value of a "KEY: value" line of a text, when present.
bool line_value(std::string_view text, std::string_view key, std::string& out) {
    // The first matching line wins and one blank after the key is dropped, so "Enabled: y" with
    // the key "Enabled:" gives "y". When no line matches, out keeps what it held.
    for (const std::string& line : zel::split_lines(text)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string_view v(line);
        v.remove_prefix(key.size());
        if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
        out = std::string(v);
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The stty line.

void parse_stty(std::string_view line, Serial& s) {
    // These two are built up word by word and must start empty. The other fields keep their old
    // value when the line has no word for them, which start_values meets by clearing the whole
    // Serial first.
    s.extra.clear();
    s.flow.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        std::string_view w = line.substr(at, end - at);
        at = end + 1;
        if (w.empty()) continue;
        bool done = false;
        for (const char* b : kBauds)
            if (w == b) s.baud = b, done = true;
        if (done) continue;
        // Takes the digit out of the word. In the branches below the last parity word wins, and
        // ixon together with the hardware word, in either order, gives "both". For stop bits "1"
        // stands for -cstopb and "0" for cstopb, as build_stty writes them back.
        if (w == "cs7" || w == "cs8") s.databits = w.substr(2, 1);
        else if (w == "parodd") s.parity = "odd";
        else if (w == "-parodd") s.parity = "even";
        else if (w == "-parenb") s.parity = "none";
        else if (w == "-cstopb") s.stopbits = "1";
        else if (w == "cstopb") s.stopbits = "0";
        else if (w == "ixon") s.flow = s.flow == "hardware" ? "both" : "software";
        else if (w == kHardwareFlowWord) s.flow = s.flow == "software" ? "both" : "hardware";
        else {
            // The sign is taken off to find a switch or an extra word. A switch keeps it as '+' or
            // '-', while an extra word is stored with it: "-echo" is added to extra as "-echo ".
            std::string_view bare = w[0] == '-' ? w.substr(1) : w;
            for (int i = 0; i < kSwitchCount && !done; ++i)
                if (bare == switch_words[i]) s.sw[i] = w[0] == '-' ? '-' : '+', done = true;
            // Delay words are compared with their sign still on, so "-cr0" is no delay. The last
            // word of a row wins.
            for (int d = 0; d < kDelayCount && !done; ++d)
                for (const char* dw : kDelayWords[d])
                    if (dw != nullptr && w == dw) s.delay[d] = dw, done = true;
            for (const char* x : kExtraWords)
                if (!done && bare == x) s.extra += std::string(w) + " ", done = true;
        }
    }
}

std::string build_stty(const Serial& s, std::string_view stty) {
    // With no old line the result is this fixed one and s is not looked at. Callers that want the
    // fields used must pass some text, even just "none".
    if (stty.empty()) return std::string("9600 cs7 -cstopb parenb -parodd ixon -ixany ") + kHardwareFlowWord;
    std::string out = s.baud;
    // From here each field has a fallback: data bits not starting with 7 give cs8, stop bits not
    // starting with 1 give cstopb, and an unknown parity gives -parenb. So 9600, 7, 1 and even
    // start the line "9600 cs7 -cstopb parenb -parodd".
    out += s.databits.starts_with('7') ? " cs7" : " cs8";
    out += s.stopbits.starts_with('1') ? " -cstopb" : " cstopb";
    out += s.parity == "even" ? " parenb -parodd" : s.parity == "odd" ? " parenb parodd" : " -parenb";
    if (s.flow == "software") out += " ixon";
    else if (s.flow == "hardware") out += std::string(" ") + kHardwareFlowWord;
    else if (s.flow == "both") out += std::string(" ixon ") + kHardwareFlowWord;
    else out += std::string(" -ixon -") + kHardwareFlowWord;
    for (int i = 0; i < kSwitchCount; ++i)
        out += std::string(s.sw[i] == '+' ? " " : " -") + switch_words[i];
    // An empty delay adds just a second blank, which parse_stty skips as an empty word.
    for (const std::string& d : s.delay) out += " " + d;
    out += " " + s.extra;
    return out;
}

// ---------------------------------------------------------------------------
// Class files.

bool class_has(std::string_view text, std::string_view name) {
    std::vector<std::string> lines = zel::split_lines(text);
    // Starts at the second line, since the first is not a member. Whole lines are compared, so
    // "lp1" is not found in "lp10".
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (lines[i] == name) return true;
    return false;
}

std::string class_with(std::string_view text, std::string_view name, bool member) {
    std::string out;
    if (member) {
        out = text;
        // An unchanged text tells class_lines that there is nothing to write, and keeps a name
        // from being added twice.
        if (class_has(text, name)) return out;
        // Without this a last line lacking its line break would run into the new name: "fast\nlp1"
        // plus lp2 must become "fast\nlp1\nlp2\n".
        if (!out.empty() && out.back() != '\n') out += '\n';
        return out + std::string(name) + "\n";
    }
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(at, (nl == std::string_view::npos ? text.size() : nl) - at);
        // Removes each line equal to the name, duplicates included, and copies the others with
        // their line breaks as they were. The first line stays even if it reads like the name.
        if (first || line != name) out += text.substr(at, end - at);
        first = false;
        at = end;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The store.

Store::Store(std::string home) : home_(std::move(home)) {
    // definer says by whose rules devices are judged, and save records it with the printer.
    // Outside the root case it is the real user; a uid without a password entry gets its number as
    // name.
    if (zel::root_in_person()) {
        definer = zel::root_in_person_definer();
    } else {
        definer.in_person = false;
        definer.uid = ::getuid();
        const struct passwd* pw = ::getpwuid(definer.uid);
        definer.name = pw != nullptr ? pw->pw_name : std::to_string(definer.uid);
    }
}

void Store::start_values() {
    defaults = zel::load_config_defaults(home_);
    Serial& s = p.serial;
    s = Serial{};
    // The line stays as the printer's until a printer is loaded, so that a
    // new serial printer is saved with the settings of its pop-up.
    p.stty = kept(defaults.stty, kSttyWidth);
    parse_stty(p.stty, s);
    // Fills what the configured line left open. The values are those of build_stty's fixed line:
    // 9600, seven data bits, one stop bit, both kinds of flow control and even parity.
    if (s.baud.empty()) s.baud = "9600";
    if (s.databits.empty()) s.databits = "7";
    if (s.stopbits.empty()) s.stopbits = "1";
    if (s.flow.empty()) s.flow = "both";
    if (s.parity.empty()) s.parity = "even";
    s.parity_old = s.parity;
    p.purge_time = kept(defaults.purgetime, 7);
}

int Store::load_lists() {
    // The printer and class lists are required and end the call with -1. A missing tran or model
    // folder is logged and leaves its list empty, and a missing pcap folder passes without a word.
    if (zel::list_printers(home_, printers) != 0) {
        zel::error_msg(SysMsg::cannot_open_printer_file, home_ + "/printers", errno, 'n', "", "");
        return -1;
    }
    if (zel::list_classes(home_, classes) != 0) {
        zel::error_msg(SysMsg::cannot_open_printer_file, home_ + "/classes", errno, 'n', "", "");
        return -1;
    }
    for (auto [dir, list] : {std::pair{"/tran", &trans}, std::pair{"/model", &models}})
        if (list_files(home_ + dir, *list) != 0) zel::error_msg(SysMsg::cannot_open_printer_file, home_ + dir, errno, 'n', "", "");
    if (list_files(home_ + "/pcap", pcaps) != 0) pcaps.clear();
    // "none" goes in front as a choice of its own. With 100 files that makes 101 entries, so the
    // list is cut again and the last file name drops out.
    pcaps.insert(pcaps.begin(), "none");
    if (pcaps.size() > kListMax) pcaps.resize(kListMax);
    // Keeps one mark per class, at the class's position in the list; added places start blank,
    // meaning not a member.
    p.class_member.resize(classes.size(), ' ');
    return 0;
}

std::string Store::default_printer() const { return printers.empty() ? "lp0" : printers.front(); }

bool Store::in_list(const std::vector<std::string>& list, std::string_view name) const {
    return std::find(list.begin(), list.end(), name) != list.end();
}

int Store::read_config(std::string_view name, std::string& text) const {
    text.clear();
    // The name becomes part of a path below, so it is checked before anything is opened.
    if (!zel::valid_name(name, kNameWidth)) return -1;
    const std::string dir = home_ + "/printers/" + std::string(name);
    // The lock file is opened without truncation: the back-ends keep their
    // status byte in it.
    zel::Fd lock(zel::open_system_file(dir + "/lock", O_WRONLY | O_CLOEXEC, zel::kModePrinterLock));
    // Tries the lock without waiting. A lock file that cannot be opened counts as busy too.
    bool busy = !lock || ::lockf(lock.get(), F_TLOCK, 0) != 0;
    // Read even when the printer is busy, so that a caller can still show it. A result of -1 with
    // text present thus means busy, which load uses to tell Busy from Unreadable.
    if (zel::read_shared(dir + "/configuration", text, kConfigReadMax) != 0) {
        zel::error_msg(SysMsg::cannot_open_printer_file, dir + "/configuration", errno, 'n', "", "");
        return -1;
    }
    return busy ? -1 : 0;
}

bool Store::enabled(bool* active) {
    // A printer not saved yet has no file to be enabled in.
    if (p.new_printer || p.name.empty()) {
        if (active != nullptr) *active = false;
        return false;
    }
    std::string text;
    (void)read_config(p.name, text);
    std::string v;
    // Also refreshes p.active as a side effect. The result of read_config is dropped because a
    // busy printer's text still answers the question.
    p.active = line_value(text, "Active:", v) && v == "y";
    if (active != nullptr) *active = p.active;
    return line_value(text, "Enabled:", v) && v == "y";
}

bool Store::enabled_on_disk(std::string_view name) const {
    // Asks the file about a given name and leaves p alone, so do_save and disable_now can see what
    // the outside command achieved. A missing Enabled line gives false.
    std::string text, v;
    (void)read_config(name, text);
    return line_value(text, "Enabled:", v) && v == "y";
}

LoadResult Store::load(std::string_view name) {
    p.name = std::string(name);
    p.new_printer = false;
    p.changed = false;
    std::string text;
    // The fields are filled even when this is true; the verdict comes at the end. A key missing
    // from the file leaves its field with what p held before.
    bool busy = read_config(name, text) != 0;
    for (const std::string& line : zel::split_lines(text)) {
        int k = zel::config_key_index(line);
        if (k < 0) continue;
        std::string_view v(line);
        v.remove_prefix(std::strlen(zel::config_keys[k].key));
        if (!v.empty() && v[0] == ' ') v.remove_prefix(1);
        using K = zel::PrtKey;
        // The index is used as the enum value, so config_keys and PrtKey must have the same order.
        switch (static_cast<K>(k)) {
        case K::Mode: p.mode = kept(v, 14); break;
        case K::Device: p.device = kept(v, kDeviceWidth); break;
        case K::Terminfo: p.terminfo = kept(v, 14); break;
        case K::Stty:
            p.stty = kept(v, kSttyWidth);
            parse_stty(p.stty, p.serial);
            break;
        case K::Filter: p.filter = kept(v, kFilterWidth); break;
        case K::Banner: p.banner = kept(v, 9); break;
        case K::Form: p.form = kept(v, 14); break;
        case K::Sleep: p.sleep = kept(v, 5); break;
        case K::Pendform: p.pendform = kept(v, 14); break;
        case K::Status: p.status = kept(v, 14); break;
        case K::Filter2: p.filter2 = kept(v, kExtraFilterWidth); break;
        case K::Filter3: p.filter3 = kept(v, kExtraFilterWidth); break;
        case K::Model: p.model = kept(v, 14); break;
        case K::Filebreak: p.filebreak = kept(v, 1); break;
        case K::Copybreak: p.copybreak = kept(v, 1); break;
        case K::Lf_crlf: p.lf_crlf = kept(v, 1); break;
        case K::Def_form: p.default_form = kept(v, 14); break;
        case K::Purgetime: p.purge_time = kept(v, 7); break;
        case K::Pcap: p.pcap = kept(v, 14); break;
        // Enabled, Active and Filename are not kept here. enabled() reads the first two from the
        // file when asked, and compose writes fixed values for all three.
        default: break;
        }
    }
    p.old_mode = p.mode;

    std::string acc;
    (void)zel::read_file(home_ + "/printers/" + p.name + "/accessories", acc, 4096);
    for (auto [key, field] : {std::pair{"URL:", &p.url}, std::pair{"CMD1:", &p.cmd1},
                              std::pair{"XCMD:", &p.xcmd}, std::pair{"COMMENTS:", &p.comments}}) {
        // A missing accessories file leaves acc empty, and each of the four values becomes "none".
        std::string v;
        *field = line_value(acc, key, v) ? kept(v, kAccessoryWidth) : "none";
    }

    std::string att;
    const std::string att_path = home_ + "/attach/attachfile";
    // What a printer without an attach record gets. A missing attach file is treated the same way,
    // which is why ENOENT is no error below.
    p.attached = "/dev/console";
    p.trantable = "standard";
    if (zel::read_shared(att_path, att, kAttachReadMax) != 0 && errno != ENOENT) {
        zel::error_msg(SysMsg::cannot_open_printer_file, att_path, errno, 'n', "", "");
        // With both fields empty save has no argument for zelattach and does not start it, so a
        // record that could not be read is not overwritten by these defaults.
        p.attached.clear();
        p.trantable.clear();
    } else {
        for (const zel::AttachRecord& r : zel::parse_attach_file(att)) {
            if (r.printer != p.name) continue;
            auto field = [](const std::string& f) { return f == zel::kAttachEmptyField ? std::string() : f; };
            p.attached = kept(field(r.alert_device), kAlertWidth);
            p.trantable = kept(field(r.tran_table), 14);
            // Comes after the device on purpose: when a record names a user, the user takes the
            // field.
            if (r.user != zel::kAttachEmptyField) p.attached = kept(r.user, kAlertWidth);
            break;
        }
    }

    p.class_member.assign(classes.size(), ' ');
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (member_of_class(classes[i], p.name) == 1) p.class_member[i] = '*';

    // Busy goes before enabled, so a printer that is both is reported as Busy.
    if (busy) return text.empty() ? LoadResult::Unreadable : LoadResult::Busy;
    bool active = false;
    if (enabled(&active)) return active ? LoadResult::EnabledActive : LoadResult::Enabled;
    return LoadResult::Editable;
}

void Store::set_new(std::string_view name) {
    // Fields guarded by empty() below keep what the screen already holds: device, mode, pending
    // form, status and purge time. The others written here are reset, so they do not carry over
    // from the printer shown before.
    p.name = std::string(name);
    p.new_printer = true;
    p.changed = false;
    p.class_member.assign(classes.size(), ' ');
    // get_input_data knows this value: it is not checked as a device, and the field cannot be left
    // forward with it.
    if (p.device.empty()) p.device = kDevicePlaceholder;
    p.terminfo = kept(defaults.typedefault, 14);
    p.pcap = "none";
    if (p.mode.empty()) p.mode = "serial";
    p.banner = "banner";
    p.form = p.default_form = kept(defaults.fmdefault, 14);
    p.model = kept(defaults.modeldefault, 14);
    p.attached = "/dev/console";
    p.trantable = "standard";
    p.sleep = "05";
    p.filebreak = p.copybreak = "y";
    p.lf_crlf = "n";
    p.filter2 = p.filter3 = p.url = p.cmd1 = p.xcmd = p.comments = "none";
    if (p.pendform.empty()) p.pendform = "xxxx";
    if (p.status.empty()) p.status = "accept";
    if (p.purge_time.empty()) p.purge_time = kept(defaults.purgetime, 7);
}

int Store::member_of_class(std::string_view cls, std::string_view name) const {
    std::string text;
    // A class file that cannot be read counts as not holding the printer.
    if (zel::read_shared(zel::class_path(home_, cls), text, zel::kClassFileMax) != 0) return 0;
    return class_has(text, name) ? 1 : 0;
}

bool Store::valid_alert(std::string_view v) {
    if (v.empty() || v.size() > kAlertWidth || zel::has_control(v) || v.find(' ') != std::string_view::npos)
        return false;
    // A device or a notifier address: root writes the attention messages
    // there, so only what zelattach itself takes (an existing terminal of
    // root's or the editing user's, reached without a link through root's
    // folders, or host!user).
    if (v[0] == '/' || v.find('!') != std::string_view::npos)
        return zel::alert_device_refusal(v, ::getuid()).empty();
    // Whatever is neither a path nor contains "!" must be the login name of an existing user. The
    // form is tested first, so getpwnam is asked only about a well-formed name.
    if (!zel::valid_name(v, 32)) return false;
    return ::getpwnam(std::string(v).c_str()) != nullptr;
}

SaveResult Store::compose(std::string& text, std::string& why) {
    // The fallbacks are written into p itself, so after a save the screens show what the file
    // holds.
    if (p.mode.empty()) p.mode = "serial";
    if (p.device.empty()) p.device = "/dev/null";
    if (p.terminfo.empty()) p.terminfo = "dumb";
    if (p.pcap.empty()) p.pcap = "none";
    // Other modes store "none", which is not empty, so a later change to serial still builds the
    // line from p.serial.
    p.stty = p.mode == "serial" ? build_stty(p.serial, p.stty) : "none";
    // A filter already in p is kept whatever the mode; an empty one is chosen by mode. "$LPHOME"
    // goes into the file as text and is not expanded here. For telnet the third filter is set to
    // "none" along with it.
    if (p.filter.empty()) {
        if (p.mode == "telnet") p.filter = "$LPHOME/bin/zeltelnet", p.filter3 = "none";
        else if (p.mode == "system" || p.mode == "Tovrix" || p.mode == "netprint") p.filter = "$LPHOME/bin/zellpdcli";
        else if (p.mode == "termserv") p.filter = "$LPHOME/bin/zeltmserv";
        else p.filter = "$LPHOME/bin/zelfilter";
    }
    if (p.banner.empty()) p.banner = "banner";
    const std::string fm = defaults.fmdefault.empty() ? "stock" : defaults.fmdefault;
    if (p.form.empty()) p.form = fm;
    if (p.default_form.empty()) p.default_form = fm;
    if (p.sleep.empty()) p.sleep = "05";
    if (p.pendform.empty()) p.pendform = "xxxx";
    if (p.purge_time.empty()) p.purge_time = "300";
    if (p.status.empty()) p.status = "accept";
    for (std::string* f : {&p.filter2, &p.filter3, &p.url, &p.cmd1, &p.xcmd, &p.comments})
        if (empty_or_blank(*f)) *f = "none";
    // save took its copy of the model before this point, so a model filled in here is named in the
    // configuration but not copied to the interface script.
    if (p.model.empty()) {
        if (p.mode == "telnet" || p.mode == "termserv") p.model = "lptermserv";
        else if (p.mode == "system" || p.mode == "Tovrix" || p.mode == "netprint") p.model = "lpsystem";
        else p.model = defaults.modeldefault;
    }

    using K = zel::PrtKey;
    zel::PrinterConfig cfg;
    cfg[K::Mode] = p.mode;
    cfg[K::Device] = p.device;
    cfg[K::Terminfo] = p.terminfo;
    cfg[K::Stty] = p.stty;
    cfg[K::Filter] = p.filter;
    // A saved printer is written as disabled and idle. For that reason save refuses a printer that
    // is enabled, and do_save offers to enable it afterwards.
    cfg[K::Enabled] = "n";
    cfg[K::Active] = "n";
    cfg[K::Filename] = "none";
    cfg[K::Banner] = p.banner;
    cfg[K::Form] = p.form;
    cfg[K::Sleep] = p.sleep;
    cfg[K::Pendform] = p.pendform;
    cfg[K::Status] = p.status;
    cfg[K::Filter2] = p.filter2;
    cfg[K::Filter3] = p.filter3;
    cfg[K::Model] = p.model;
    cfg[K::Filebreak] = p.filebreak;
    cfg[K::Copybreak] = p.copybreak;
    cfg[K::Lf_crlf] = p.lf_crlf;
    cfg[K::Def_form] = p.default_form;
    cfg[K::Purgetime] = p.purge_time;
    cfg[K::Pcap] = p.pcap;
    cfg.present.set();
    zel::FileError e = zel::build_config(cfg, text);
    // Whatever build_config objects to is reported as TooLong, with its reason in why.
    if (e) {
        why = e.what;
        return SaveResult::TooLong;
    }
    return SaveResult::Saved;
}

int Store::tell_scheduler(int code, std::string_view name) const {
    // With no scheduler running there is nobody to tell, and that counts as success.
    if (zel::isitup() != 1) return 0;
    if (zel::send_sched_msg(zel::make_sched_msg(code, 0, code == 17 ? "" : "xxx", name)) == 0) return 0;
    // errno is copied before error_msg, whose own calls may change it.
    int err = errno;
    zel::error_msg(SysMsg::cannot_send_scheduler, " ", err, 'n', "", "");
    return err;
}

bool Store::class_lines(std::string_view cls, std::string_view name, bool member, bool* changed) const {
    const std::string path = zel::class_path(home_, cls);
    bool wrote = false;
    // errno is cleared here and in the callback, so that a nonzero result with errno still 0 means
    // the callback found nothing to change, not that something failed.
    errno = 0;
    int rc = zel::update_shared(path, zel::kClassFileMax, [&](std::string& text) {
        // An empty text stays empty: a name added to it would become the first line, which is not
        // a member line.
        std::string next = text.empty() ? text : class_with(text, name, member);
        if (next == text) {
            errno = 0;
            return false;
        }
        text = std::move(next);
        wrote = true;
        return true;
    });
    if (rc == 0) {
        if (changed != nullptr && wrote) *changed = true;
        return true;
    }
    if (errno == 0) return true;  // nothing to change
    // The callback did not get as far as a new text, so the file could not be opened or read. That
    // is logged but does not stop the caller; false is kept for a change that was not written.
    if (!wrote) {
        zel::error_msg(SysMsg::cannot_open_printer_file, path, errno, 'n', "", "");
        return true;
    }
    return false;
}

SaveOutcome Store::save() {
    SaveOutcome out;
    p.changed = false;
    // The checks down to the programs come before the first write, so a refused save leaves the
    // disk as it was. A printer may not share its name with a class either.
    if (!zel::valid_printer_name(p.name) || !zel::valid_name(p.name, kNameWidth) ||
        zel::is_reserved_printer_dir(p.name) || zel::is_no_printer_name(p.name) || in_list(classes, p.name)) {
        out.result = SaveResult::BadName;
        return out;
    }
    if (!p.attached.empty() && !valid_alert(p.attached)) {
        out.result = SaveResult::BadAlert;
        return out;
    }
    // Asks the file again, since another program may have enabled the printer after it was loaded.
    if (!p.new_printer && enabled()) {
        out.result = SaveResult::Enabled;
        return out;
    }
    // The device check of every definition, whatever the screens accepted.
    if (std::string why = zel::device_file_refusal(p.mode, p.device, definer); !why.empty()) {
        zel::log_device_refused(p.name, p.mode, p.device, definer);
        out.result = SaveResult::BadDevice;
        out.path = why;
        return out;
    }
    // Taken before compose fills an empty model. The program check and the script copy below use
    // this value.
    const std::string model_before = p.model;
    std::string text;
    if (compose(text, out.path) != SaveResult::Saved) {
        out.result = SaveResult::TooLong;
        return out;
    }
    // What the printer's jobs run as root must be root's and lie where no
    // other user can change it, and be lines root approved, whatever the
    // screens took.
    {
        zel::PrinterConfig cfg;
        cfg[zel::PrtKey::Filter] = p.filter;
        cfg[zel::PrtKey::Filter2] = p.filter2;
        cfg[zel::PrtKey::Filter3] = p.filter3;
        cfg[zel::PrtKey::Model] = model_before;
        std::string program;
        if (std::string why = zel::definition_program_refusal(cfg, home_, program, filter_judge); !why.empty()) {
            zel::error_msg(SysMsg::printer_program_refused, p.name, 0, 'n', why, " ");
            out.result = SaveResult::BadProgram;
            out.path = why;
            return out;
        }
    }
    auto failed = [&](const std::string& path, int err) {
        out.result = SaveResult::WriteFailed;
        out.path = path;
        out.err = err;
        return out;
    };
    const std::string dir = home_ + "/printers/" + p.name;
    const std::string script_path = home_ + "/interfaces/" + p.name;
    mode_t script_mode = 0755;
    if (p.new_printer) {
        // An existing folder is accepted, so a save that broke off after this step can be
        // repeated. chmod then sets the mode regardless of the umask.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return failed(dir, errno);
        if (::chmod(dir.c_str(), 0755) != 0) return failed(dir, errno);
        // The lock file has to be there before the printer is used, because read_config treats a
        // printer whose lock cannot be opened as busy.
        int lock = zel::open_system_file(dir + "/lock", O_WRONLY | O_CLOEXEC, zel::kModePrinterLock);
        if (lock < 0) return failed(dir + "/lock", errno);
        ::close(lock);
    } else {
        struct stat st {};
        // An existing script keeps its permission bits; the mask drops the file type. A script
        // that is not there yet gets 0755.
        if (::lstat(script_path.c_str(), &st) == 0) script_mode = st.st_mode & 07777;
    }
    // The interface script: a copy of the model; a missing model leaves it as it is.
    std::string script;
    if (!model_before.empty() && zel::valid_name(model_before, kNameWidth) &&
        zel::read_file(home_ + "/model/" + model_before, script) == 0 &&
        zel::replace_whole(script_path, script, script_mode) != 0)
        return failed(script_path, errno);
    // The accessories too come before the configuration, and all of them are
    // on the disk with their names before it: a printer becomes visible with
    // its configuration, and a crash of the machine leaves it as it was, or
    // whole.
    std::string acc = "URL: " + p.url + "\nCMD1: " + p.cmd1 + "\nXCMD: " + p.xcmd + "\nCOMMENTS: " + p.comments + "\n";
    // A line break in one of the values would be read back by load as a further line, so control
    // characters are refused before anything is written to this file.
    if (zel::has_control(p.url + p.cmd1 + p.xcmd + p.comments)) return failed(dir + "/accessories", EINVAL);
    if (zel::replace_whole(dir + "/accessories", acc, 0644) != 0) return failed(dir + "/accessories", errno);
    if (zel::sync_dir_of(script_path) != 0) return failed(home_ + "/interfaces", errno);
    if (zel::sync_dir_of(dir + "/accessories") != 0 || zel::sync_dir_of(dir) != 0) return failed(dir, errno);

    // Who defined the printer goes with it, before the definition: zelprint
    // judges every job's device and folder by the definer's rules.
    if (zel::write_definer_record(home_, p.name, definer) != 0)
        return failed(zel::definer_record_path(home_, p.name), errno);

    // The configuration, its old text kept in config.old under the same lock.
    const std::string conf = dir + "/configuration";
    struct stat st {};
    if (::lstat(conf.c_str(), &st) == 0) {
        std::string old;
        int old_err = 0;
        // The copy to config.old is made inside the callback, before the text is replaced. If it
        // fails, returning false leaves the configuration alone, and old_err tells this case from
        // a failed write.
        int rc = zel::update_shared(conf, kConfigReadMax, [&](std::string& t) {
            old = t;
            if (zel::replace_whole(dir + "/config.old", t, 0644) != 0) {
                old_err = errno;
                return false;
            }
            t = text;
            return true;
        });
        if (rc != 0) {
            // Saved before the rewrite below, which may set errno itself.
            int err = errno;
            if (old_err != 0) return failed(dir + "/config.old", old_err);
            // The new text did not reach the disk whole: the old one goes back.
            (void)zel::rewrite_shared(conf, old, false, 0644);
            return failed(conf, err);
        }
    } else if (zel::rewrite_shared(conf, text, true, 0644) != 0) {
        return failed(conf, errno);
    }

    // The attach record, written by its own command; a destination with "!"
    // is a notifier address, which the command takes as a device.
    std::vector<std::string> argv{home_ + "/bin/zelattach", "-d" + p.name};
    if (!p.trantable.empty() && in_list(trans, p.trantable)) argv.push_back("-x" + p.trantable);
    if (!p.attached.empty()) {
        bool device = p.attached[0] == '/' || p.attached.find('!') != std::string::npos;
        // A path or an address with "!" goes as -t, a login name as -u: "/dev/console" becomes
        // "-t/dev/console" and "lp" becomes "-ulp".
        argv.push_back((device ? "-t" : "-u") + p.attached);
    }
    // Two entries are just the program and the printer, so there is nothing to record and the
    // command is not started.
    if (argv.size() > 2) {
        zel::Env env = zel::current_env();
        zel::env_set(env, "LPHOME", home_);
        pid_t pid = zel::spawn(argv, env);
        // Waiting lets the command finish with the attach file before the scheduler is told about
        // the printer.
        if (pid > 0) (void)zel::wait_child(pid);
    }

    bool classes_changed = false;
    // Goes through the classes without a mark too, since that is how a printer taken out of a
    // class loses its line there.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        bool member = i < p.class_member.size() && p.class_member[i] == '*';
        if (!class_lines(classes[i], p.name, member, &classes_changed))
            return failed(zel::class_path(home_, classes[i]), errno);
    }

    zel::error_msg(p.new_printer ? SysMsg::printer_defined : SysMsg::printer_changed, p.name, 0, 'n', "", "");
    if (zel::isitup() == 1) {
        out.sched_told = true;
        // Needs new_printer as it was at the start, so the flag is cleared further down. The
        // second message goes out only when the first got through.
        out.sched_err = tell_scheduler(p.new_printer ? 6 : 8, p.name);
        if (out.sched_err == 0) out.sched_err = tell_scheduler(17, "");
    }
    p.new_printer = false;
    p.old_mode = p.mode;
    (void)load_lists();
    return out;
}

int Store::valid_delete(std::string_view name) {
    // Answers 1 for a name that is not in the list, 2 for a printer that is busy or cannot be
    // read, and 0 when it may be deleted.
    if (name.empty() || name[0] == ' ' || !in_list(printers, name)) return 1;
    // The caller takes the name to delete from p.name afterwards. The other fields still belong to
    // the printer shown before.
    p.name = std::string(name);
    std::string text;
    return read_config(name, text) == 0 ? 0 : 2;
}

void Store::unattach(std::string_view name) const {
    const std::string path = home_ + "/attach/attachfile";
    errno = 0;
    int rc = zel::update_shared(path, kAttachReadMax, [&](std::string& text) {
        std::vector<zel::AttachRecord> records = zel::parse_attach_file(text);
        auto it = std::find_if(records.begin(), records.end(), [&](const zel::AttachRecord& r) { return r.printer == name; });
        if (it == records.end()) {
            // Same signal as in class_lines: errno 0 with a nonzero result means there was no
            // record to remove, and nothing is logged.
            errno = 0;
            return false;
        }
        records.erase(it);
        text = zel::build_attach_file(records);
        return true;
    });
    if (rc != 0 && errno != 0) zel::error_msg(SysMsg::cannot_open_printer_file, path, errno, 'n', "", "");
}

int Store::delete_printer(std::string_view name, int* sched_err) {
    // The name goes into the paths of files that are removed, so a malformed one ends the call
    // before anything is touched.
    if (!zel::valid_name(name, kNameWidth)) {
        errno = EINVAL;
        return -1;
    }
    // A copy, because load_lists refills the printer list below and a view into that list would no
    // longer hold for the message to the scheduler.
    const std::string n(name);
    const std::string dir = home_ + "/printers/" + n;
    int rc = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            // rmdir needs an empty folder, so its files go first. There is no descent: a subfolder
            // stays, rmdir fails and the result is -1.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            (void)::unlinkat(::dirfd(d), e->d_name, 0);
        }
        ::closedir(d);
    }
    int err = 0;
    // A failure here does not stop the rest; script, class lines and attach record are still
    // removed. err carries the cause past the later calls and is put back into errno at the end.
    if (::rmdir(dir.c_str()) != 0) rc = -1, err = errno;
    (void)::unlink((home_ + "/interfaces/" + n).c_str());
    bool classes_changed = false;
    for (const std::string& c : classes) (void)class_lines(c, n, false, &classes_changed);
    unattach(n);
    zel::error_msg(SysMsg::printer_deleted, n, 0, 'n', "", "");
    (void)load_lists();
    int serr = tell_scheduler(7, n);
    // Sent only when a class file really changed and the first message got through.
    if (serr == 0 && classes_changed) serr = tell_scheduler(17, "");
    if (sched_err != nullptr) *sched_err = serr;
    errno = err;
    return rc;
}

}  // namespace zeldefprt
