// The defaults editor's settings: loading, the stty line, checks and the save
// of the changed keys. The files are read and written through zelconfio.
#include "zeldefvals.h"

#include "zelfiles.h"

#include <algorithm>
#include <cstdlib>

namespace zeldef {

// Turns one-line setting files into the values an editor shows, and changed values back into file
// text. load_values reads each key with the bound given in this table and then normalizes it:
// yes/no settings become y or n, and the stty line goes through split_stty into parts.
// save_changed compares a starting Values with the present one and writes file_text of the
// settings that differ, which calls build_stty for the stty line. The table is indexed by the
// Setting enum, so its rows must stay in the order of that enum.
const std::array<SettingInfo, kSettings> kSettingInfo = {{
    {"destdefault", 15}, {"fmdefault", 15}, {"holddefault", 6}, {"purgedefault", 7}, {"purgetime", 5},
    {"lpdtimeout", 5},   {"reqmax", 4},     {"interval", 5},    {"times", 2},        {"mail", 1},
    {"attnspan", 8},     {"opentimeout", 5}, {"acctlog", 1},    {"typedefault", 15}, {"modeldefault", 14},
    {"stty", 255},
}};

namespace {

// Both split_stty and is_baud look words up here, so a rate added to this list is recognized in a
// line and accepted as a value alike.
constexpr std::string_view kBauds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400"};

// The words carried over from a line into the one rebuilt, in this order.
constexpr std::string_view kKeptWords[] = {
    "ignbrk", "-ignbrk", "brkint", "-brkint", "ignpar", "-ignpar", "parmrk", "-parmrk", "inpck", "-inpck",
    "istrip", "-istrip", "inlcr", "-inlcr", "igncr", "-igncr", "icrnl", "-icrnl", "iuclc", "-iuclc",
    "ixoff", "-ixoff", "imaxbel", "-imaxbel", "opost", "-opost", "olcuc", "-olcuc", "onlcr", "-onlcr",
    "ocrnl", "-ocrnl", "onocr", "-onocr", "onlret", "-onlret", "ofill", "-ofill", "ofdel", "-ofdel",
    "nldly", "-nldly", "nl0", "nl1", "crdly", "-crdly", "cr0", "cr1", "cr2", "cr3",
    "tabdly", "-tabdly", "tab0", "tab1", "tab2", "tab3", "xtabs", "-xtabs", "bsdly", "-bsdly",
    "bs0", "bs1", "vtdly", "-vtdly", "vt0", "vt1", "ffdly", "-ffdly", "ff0", "ff1",
    "cbaud", "-cbaud", "exta", "-exta", "extb", "-extb", "csize", "-csize", "cread", "-cread",
    "hupcl", "-hupcl", "cibaud", "-cibaud", "parext", "-parext", "isig", "-isig", "icanon", "-icanon",
    "xcase", "-xcase", "echoe", "-echoe", "echo", "-echo", "echok", "-echok", "echonl", "-echonl",
    "noflsh", "-noflsh", "tostop", "-tostop", "echoctl", "-echoctl", "echoprt", "-echoprt", "echoke", "-echoke",
    "flusho", "-flusho", "pendin", "-pendin", "iexten", "-iexten",
};

// Just the ASCII letters A to Z are shifted: "Yes" gives "y", "n" stays "n", and an empty value
// stays empty.
std::string first_char_lower(std::string_view v) {
    if (v.empty()) return {};
    char c = v[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::string(1, c);
}

}  // namespace

SttyParts split_stty(std::string_view line) {
    SttyParts p;
    // The two flow words are collected as flags, since the flow part depends on both and they may
    // come in either order.
    bool ixon = false, ctsxon = false;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        // A word is cut to 49 characters before it is compared, but the position moves past the
        // whole word, so the tail is not taken for another word. Two blanks in a row give an empty
        // word, which is skipped.
        std::string_view w = line.substr(at, std::min<std::size_t>(end - at, 49));
        at = end + 1;
        if (w.empty()) continue;
        // Words such as parenb, clocal and -ixany match no branch and are dropped; build_stty
        // writes its own from the parts. Kept words stay in the order of the line, repeats
        // included. For "9600 cs8 -parenb ixon opost" the parts become 9600, 8, none and software,
        // opost is kept, and the stop bits are filled in below as 1.
        if (std::find(std::begin(kBauds), std::end(kBauds), w) != std::end(kBauds)) p.baud = w;
        else if (w == "cs7") p.data = "7";
        else if (w == "cs8") p.data = "8";
        else if (w == "parodd") p.parity = "odd";
        else if (w == "-parodd") p.parity = "even";
        else if (w == "-parenb") p.parity = "none";
        else if (w == "-cstopb") p.stop = "1";
        else if (w == "cstopb") p.stop = "2";
        else if (w == "ixon") ixon = true;
        else if (w == "ctsxon") ctsxon = true;
        else if (std::find(std::begin(kKeptWords), std::end(kKeptWords), w) != std::end(kKeptWords))
            p.kept.emplace_back(w);
    }
    if (ixon && ctsxon) p.flow = "both";
    else if (ixon) p.flow = "software";
    else if (ctsxon) p.flow = "hardware";
    if (p.baud.empty()) p.baud = "9600";
    if (p.data.empty()) p.data = "7";
    if (p.stop.empty()) p.stop = "1";
    if (p.flow.empty()) p.flow = "both";
    if (p.parity.empty()) p.parity = "even";
    return p;
}

std::string build_stty(const SttyParts& p) {
    std::string line = p.baud;
    std::string parity = p.parity;
    // Any data value other than "7" counts as 8 and forces the parity to none, whatever the parts
    // say. The change is made to a local copy, so the caller's parts stay as they were.
    if (p.data == "7") {
        line += " cs7";
    } else {
        line += " cs8";
        parity = "none";
    }
    // A value that matches no test falls to the last choice: here two stop bits, below no parity
    // and both kinds of flow control.
    line += p.stop == "1" ? " -cstopb" : " cstopb";
    if (parity == "even") line += " parenb -parodd";
    else if (parity == "odd") line += " parenb parodd";
    else line += " -parenb";
    if (p.flow == "hardware") line += " ctsxon -rtsxoff -clocal";
    else if (p.flow == "software") line += " ixon -ixany clocal";
    else line += " ixon -ixany ctsxon -rtsxoff -clocal";
    // The line ends in a blank, which split_stty passes over. Default parts without kept words
    // give "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon -rtsxoff -clocal ", and splitting
    // that yields the same parts again.
    line += ' ';
    for (const std::string& w : p.kept) line += w + ' ';
    return line;
}

Loaded load_values(const std::string& home) {
    Loaded out;
    Values& v = out.values;
    for (int s = 0; s < kSettings; ++s) {
        const SettingInfo& info = kSettingInfo[static_cast<std::size_t>(s)];
        std::string text;
        int err = 0;
        // A failed read is noted with its errno, but the loop goes on with the text that
        // read_setting left, so the setting is still normalized and stored.
        if (!zelconf::read_setting(home, info.key, info.read, text, err))
            out.unreadable.emplace_back(home + "/constants/" + info.key, err);
        switch (s) {
        case kDestdefault: {
            // The first 14 characters, cut at the first blank after the first.
            text = text.substr(0, 14);
            // The search starts at index 1, so a leading blank stays: " lp1 x" becomes " lp1",
            // while "lp1 x" becomes "lp1".
            std::size_t blank = text.find(' ', 1);
            if (blank != std::string::npos) text.resize(blank);
            break;
        }
        // The beginning of the text decides, and case matters. An empty or unknown text gives n
        // here, but y for the purge and mail settings.
        case kHolddefault:
            text = text.starts_with("hold") ? "y" : "n";
            break;
        case kPurgedefault:
            text = text.starts_with("nopurge") ? "n" : "y";
            break;
        case kMail:
            text = text.starts_with("n") ? "n" : "y";
            break;
        case kStty:
            v.stty = split_stty(text);
            // The text slot is left empty because the parts hold the value; save_changed compares
            // the parts for this setting.
            text.clear();
            break;
        default:
            break;
        }
        v.text[static_cast<std::size_t>(s)] = text;
    }
    return out;
}

bool in_range(std::string_view value, long low, long high) {
    // strtol stops at the first character that is not part of the number, so "12x" counts as 12
    // and an empty value as 0. Both bounds are included.
    long n = std::strtol(std::string(value).c_str(), nullptr, 10);
    return n >= low && n <= high;
}

bool is_baud(std::string_view value) {
    return std::find(std::begin(kBauds), std::end(kBauds), value) != std::end(kBauds);
}

std::string file_text(const Values& v, int s) {
    const std::string& t = v.text[static_cast<std::size_t>(s)];
    switch (s) {
    case kHolddefault:
        // This undoes the mapping of load_values; a value other than y is written as the second
        // word.
        return t == "y" ? "hold" : "resume";
    case kPurgedefault:
        return t == "y" ? "purge" : "nopurge";
    case kMail:
        return first_char_lower(t);
    case kStty:
        return build_stty(v.stty);
    default:
        return t;
    }
}

std::vector<SaveFailure> save_changed(const Values& start, const Values& now, std::vector<std::string>& written) {
    // A setting is saved when it is listed here, so a new one needs an entry in this list as well
    // as in the enum and the table.
    static constexpr int kOrder[] = {kAttnspan, kDestdefault, kFmdefault, kHolddefault, kLpdtimeout, kInterval,
                                     kMail,     kOpentimeout, kPurgedefault, kPurgetime, kReqmax,    kTimes,
                                     kTypedefault, kModeldefault, kAcctlog, kStty};
    std::vector<SaveFailure> failed;
    for (int s : kOrder) {
        // The shown values are compared, not the file contents: a file that says "holding" shows y
        // and is not rewritten while the field stays y. For stty, extra blanks in the file make no
        // difference, but a changed order of kept words does.
        bool changed = s == kStty ? !(start.stty == now.stty)
                                  : start.text[static_cast<std::size_t>(s)] != now.text[static_cast<std::size_t>(s)];
        // The loop does not stop at a failed write, so the remaining changed settings are still
        // tried.
        if (changed)
            zelconf::write_setting(kSettingInfo[static_cast<std::size_t>(s)].key, file_text(now, s), failed, written);
    }
    return failed;
}

}  // namespace zeldef
