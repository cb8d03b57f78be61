// The field checks and choice lists of zeldefprt: the mode table applied to
// the printer in memory, the device and name checks, the value checks of the
// serial settings and the stepping of the stty detail screen.
#include "zeldpcheck.h"

#include "zelnames.h"
#include "zelprtconf.h"

#include <algorithm>
#include <sys/stat.h>

namespace zeldefprt {

// Decides whether a field's value is acceptable and carries over what that value implies for other
// fields of the printer in memory, without drawing anything. The mode and name checks touch the
// most state: they change the Printer or the Store and hand back a prompt or verdict that the
// caller turns into boxes. The other field checks answer kCheckOk or kCheckInvalid, some after
// rewriting the value. The stty functions at the end show and step the Serial settings by item
// number, using the same choice lists.
const ModeWord mode_words[14] = {
    {"serial", 6},     {"parallel", 8}, {"pipe", 4},     {"fastport/p", 10}, {"fastport/s", 10},
    {"annex3", 6},     {"scsi", 4},     {"telnet", 6},   {"system", 6},      {"directory", 9},
    {"netprint", 8},   {"termserv", 8}, {"aixlpport", 9}, {"Tovrix", 6},
};

// A value shorter than the word fails and a longer one passes: "serial2" begins with "serial",
// "ser" does not.
bool begins(std::string_view value, std::string_view word) { return value.substr(0, word.size()) == word; }

namespace {

// The network rows of the mode table.
struct NetRow {
    const char* word;
    bool whole;  // compared including its end
    PrinterScreen prompt;
    // Given only to a new printer or one whose model begins with "lpstandard", so that another
    // model chosen by hand survives the mode check.
    const char* model;
    bool lf_crlf;
    const char* filter;
};
// The first matching row wins. A longer value such as "telnet2" gets past the mode words but
// matches no row here, because telnet is compared whole.
const NetRow kNetRows[] = {
    {"telnet", true, PrinterScreen::device_prompt_termserv, "lptermserv", true, "$LPHOME/bin/zeltelnet"},
    {"termserv", false, PrinterScreen::device_prompt_termserv, "lptermserv", true, "$LPHOME/bin/zeltmserv"},
    {"system", false, PrinterScreen::device_prompt_system, "lpsystem", false, "$LPHOME/bin/zellpdcli"},
    {"Tovrix", false, PrinterScreen::device_prompt_peer, "lpsystem", false, "$LPHOME/bin/zellpdcli"},
    {"netprint", false, PrinterScreen::device_prompt_netprint, "lpsystem", true, "$LPHOME/bin/zellpdcli"},
};
// Modes that only change the Device prompt. A mode in neither table, such as "aixlpport", is
// accepted with the prompt left empty.
const std::pair<const char*, PrinterScreen> kPromptRows[] = {
    {"parallel", PrinterScreen::device_prompt_parallel},
    {"directory", PrinterScreen::device_prompt_directory},
    {"fastport/p", PrinterScreen::device_prompt_fastport_parallel},
    {"fastport/s", PrinterScreen::device_prompt_fastport_serial},
    {"annex3", PrinterScreen::device_prompt_annex},
    {"pipe", PrinterScreen::device_prompt_pipe},
    {"scsi", PrinterScreen::device_prompt_scsi},
};

// The whole value must equal an entry; a prefix is not enough.
int in(const std::vector<std::string>& list, std::string_view v) {
    return std::find(list.begin(), list.end(), v) != list.end() ? kCheckOk : kCheckInvalid;
}

int one_of(std::string_view v, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (v == w) return kCheckOk;
    return kCheckInvalid;
}

}  // namespace

// A refused mode leaves the printer untouched, since the word test comes before the first write.
// An accepted one sets the general filter first, which a network row then replaces.
int check_mode(Printer& p, const std::string& default_model, std::optional<PrinterScreen>& prompt, bool& serial) {
    prompt.reset();
    serial = false;
    const std::string v = p.mode;
    if (std::none_of(std::begin(mode_words), std::end(mode_words),
                     [&](const ModeWord& m) { return begins(v, std::string_view(m.word, m.len)); }))
        return kCheckInvalid;
    p.filter = "$LPHOME/bin/zelfilter";
    // The model falls back to the default only when the mode really changed. With old_mode
    // "serial", checking "serial" again keeps the model, while "parallel" resets it and is
    // remembered as the new old_mode.
    if (p.model.empty() || p.old_mode.compare(0, v.size(), v) != 0) {
        p.model = default_model;
        p.old_mode = v;
    }
    if (begins(v, "serial")) {
        prompt = PrinterScreen::device_prompt_serial;
        serial = true;
        return kCheckOk;
    }
    for (const NetRow& r : kNetRows) {
        if (r.whole ? v != r.word : !begins(v, r.word)) continue;
        prompt = r.prompt;
        // This runs after the reset above, so a default model beginning with "lpstandard" is
        // replaced by the network model in the same call.
        if (p.new_printer || begins(p.model, "lpstandard")) {
            p.model = r.model;
            if (r.lf_crlf) p.lf_crlf = "y";
        }
        p.filter = r.filter;
        return kCheckOk;
    }
    for (const auto& [word, record] : kPromptRows)
        if (begins(v, word)) prompt = record;
    return kCheckOk;
}

// "hostA!queue1" gives "hostA". Without "!" or a newline the whole text is taken, and then cut to
// the width.
std::string host_part(std::string_view device) {
    std::size_t end = device.find_first_of("!\n");
    std::string_view h = device.substr(0, end);
    return std::string(h.substr(0, kHostNameWidth));
}

// A device node of the type the mode expects is accepted at once. Otherwise a network mode needs a
// host that resolves, and any other mode asks for confirmation, for example "pipe" with a regular
// file.
DeviceVerdict check_device(std::string_view mode, std::string_view device) {
    struct stat st {};
    const std::string path(device);
    if (!device.empty() && ::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            for (const char* m : {"serial", "parallel", "aixlpport", "fastport/p", "fastport/s", "scsi", "lmclient", "netprint"})
                if (begins(mode, m)) return DeviceVerdict::Accepted;
        } else if (S_ISFIFO(st.st_mode)) {
            if (begins(mode, "pipe")) return DeviceVerdict::Accepted;
        } else if (S_ISDIR(st.st_mode)) {
            if (begins(mode, "directory")) return DeviceVerdict::Accepted;
        }
    }
    // netprint is also in the character device list above, so it accepts either a device node or a
    // host name. Once a word matches, the host alone decides and Confirm is no longer reachable.
    for (const char* m : {"system", "netprint", "termserv", "Tovrix", "telnet"}) {
        if (!begins(mode, m)) continue;
        std::string host = host_part(device);
        // Only a name that may be a host is handed to the resolver.
        if (zel::valid_name(host, kHostNameWidth) && zel::host_resolves(host)) return DeviceVerdict::Accepted;
        return DeviceVerdict::HostUnknown;
    }
    return DeviceVerdict::Confirm;
}

// Any value beginning with "none" passes without being in the list.
int check_pcap(const Store& s, std::string_view v) { return begins(v, "none") ? kCheckOk : in(s.pcaps, v); }
int check_model(const Store& s, std::string_view v) { return in(s.models, v); }
int check_tran(const Store& s, std::string_view v) { return in(s.trans, v); }
int check_attach(std::string_view v) { return Store::valid_alert(v) ? kCheckOk : kCheckInvalid; }

int check_banner(std::string& v) {
    if (v == "banner" || v == "nobanner") return kCheckOk;
    // Only the first letter counts, so "yes" becomes "banner". The comma expression assigns before
    // it answers.
    if (!v.empty() && (v[0] == 'y' || v[0] == 'Y')) return v = "banner", kCheckOk;
    if (!v.empty() && (v[0] == 'n' || v[0] == 'N')) return v = "nobanner", kCheckOk;
    return kCheckInvalid;
}

int check_filter(std::string& v) {
    if (v.empty() || v[0] == ' ') v = "none";
    return kCheckOk;
}

int to_lower(std::string& v) {
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return kCheckOk;
}

int check_baud(std::string_view v) { return in(baud_choices, v); }

// The parity is changed in the settings here, before the value itself is judged.
int check_data_bits(Serial& s, std::string_view v) {
    if (v == "8") s.parity = "none";
    return one_of(v, {"7", "8"});
}

int check_stop_bits(std::string_view v) { return one_of(v, {"1", "2"}); }
int check_parity(std::string_view v) { return one_of(v, {"even", "odd", "none"}); }
int check_flow(std::string_view v) { return one_of(v, {"both", "software", "hardware"}); }

// Tests run in a fixed order: blank, already checked, class, existing printer, valid new name,
// confirmation. Only a name that passes them all reaches set_new.
NameVerdict check_name(Store& s, std::string& value, std::string& remembered, bool start_up, bool confirm_new) {
    NameVerdict out;
    if (value.empty() || value[0] == ' ') {
        out.answer = kCheckInvalid;
        return out;
    }
    // Only the first kNameWidth characters are compared, and a match skips loading, so edits to
    // the printer in memory are not overwritten.
    if (value.substr(0, kNameWidth) == remembered.substr(0, kNameWidth)) return out;
    remembered.clear();
    // Stored early, so each refusal below has to clear it again; otherwise the same refused name
    // would be accepted by the match above on the next try. At start-up it stays empty and the
    // next check runs in full.
    if (!start_up) remembered = value;
    // The emptied value skips the class, list and name tests below and ends in set_new with an
    // empty name.
    if (zel::is_no_printer_name(value)) value.clear();
    if (!value.empty() && s.in_list(s.classes, value)) {
        out.answer = kCheckInvalid;
        out.box = NameBox::Class;
        remembered.clear();
        return out;
    }
    Printer& p = s.p;
    p.changed = false;
    if (!value.empty() && s.in_list(s.printers, value)) {
        // Set before the result is known, so the caller sees it for a refused printer too.
        out.loaded = true;
        LoadResult r = s.load(value);
        // Outside start-up a busy or unreadable printer is always refused here. The next branch
        // therefore meets those two results only at start-up, and refuses them only if the printer
        // is enabled.
        if ((r == LoadResult::Busy || r == LoadResult::Unreadable) && !start_up) {
            out.answer = kCheckInvalid;
            out.box = NameBox::Busy;
        } else if (r == LoadResult::Enabled || r == LoadResult::EnabledActive ||
                   ((r == LoadResult::Busy || r == LoadResult::Unreadable) && s.enabled())) {
            out.answer = kCheckInvalid;
            if (!start_up) out.box = r == LoadResult::Enabled ? NameBox::EnabledIdle : NameBox::Active;
        }
        if (out.answer != kCheckOk) remembered.clear();
        return out;
    }
    // A new printer: its name becomes a directory and a path of the system.
    if (!value.empty() && (!zel::valid_printer_name(value) || !zel::valid_name(value, kNameWidth) ||
                           zel::is_reserved_printer_dir(value))) {
        out.answer = kCheckInvalid;
        remembered.clear();
        return out;
    }
    // Asked after the name tests, so an invalid name is refused without a question. The caller
    // gets the printer set up by calling again with confirm_new false.
    if (confirm_new && !value.empty()) {
        out.answer = kCheckInvalid;
        out.box = NameBox::ConfirmNew;
        remembered.clear();
        return out;
    }
    out.new_printer = true;
    s.set_new(value);
    return out;
}

// Sorted for display, so a position in this list is not an index into mode_words.
std::vector<std::string> mode_choices() {
    std::vector<std::string> out;
    for (const ModeWord& m : mode_words) out.emplace_back(m.word);
    std::sort(out.begin(), out.end());
    return out;
}

// "conditional" gives "s", "yes" gives "y", and an empty choice gives an empty string.
std::string pick_letter(std::string_view choice) {
    if (choice.empty()) return {};
    return choice[0] == 'c' ? "s" : std::string(1, choice[0]);
}

namespace {

// Works only while Delay lists its values in the same order as the rows ItemCr to ItemTab; a row
// added to one must be added to the other.
Delay delay_of(int item) { return static_cast<Delay>(item - ItemCr); }

// Gives the index into Serial::sw, or -1 for a row that is no switch, which callers test before
// indexing.
int switch_of(int item) {
    switch (item) {
    case ItemIxany: return IxAny;
    case ItemRtsxoff: return RtsXoff;
    case ItemClocal: return Clocal;
    case ItemHupcl: return Hupcl;
    case ItemOpost: return Opost;
    case ItemOnlcr: return Onlcr;
    case ItemOlcuc: return Olcuc;
    default: return -1;
    }
}

bool soft(const Serial& s) { return s.flow == "software" || s.flow == "both"; }
bool hard(const Serial& s) { return s.flow == "hardware" || s.flow == "both"; }

// Both flow rows share one string, so callers pass the state of the other row along. Turning
// software off in "both" leaves "hardware"; turning that off too leaves "none".
void set_flow(Serial& s, bool sw, bool hw) { s.flow = sw && hw ? "both" : sw ? "software" : hw ? "hardware" : "none"; }

}  // namespace

std::vector<std::string> delay_choices(int item) {
    switch (item) {
    case ItemCr: return {"cr0", "cr1", "cr2", "cr3"};
    case ItemNl: return {"nl0", "nl1"};
    case ItemBs: return {"bs0", "bs1"};
    case ItemFf: return {"ff0", "ff1"};
    case ItemVt: return {"vt0", "vt1"};
    case ItemTab: return {"tab0", "tab1", "tab2", "tab3"};
    default: return {};
    }
}

std::string item_text(const Serial& s, int item) {
    switch (item) {
    case ItemBaud: return s.baud;
    // Anything not starting with 7, an empty value included, shows as cs8.
    case ItemDataBits: return s.databits.starts_with('7') ? "cs7" : "cs8";
    case ItemStopBits: return s.stopbits;
    case ItemParity: return s.parity;
    case ItemSoftFlow: return soft(s) ? "+" : "-";
    case ItemHardFlow: return hard(s) ? "+" : "-";
    default: break;
    }
    if (int sw = switch_of(item); sw >= 0) return std::string(1, s.sw[sw]);
    if (item >= ItemCr && item <= ItemTab) return s.delay[delay_of(item)];
    return {};
}

void step_item(Serial& s, int item) {
    switch (item) {
    case ItemBaud: {
        auto it = std::find(baud_choices.begin(), baud_choices.end(), s.baud);
        // The iterator is advanced inside the test, so "9600" steps to "19200" and "38400" wraps
        // to "300". A rate outside the list stays as it is.
        if (it != baud_choices.end()) s.baud = ++it == baud_choices.end() ? baud_choices.front() : *it;
        return;
    }
    case ItemDataBits:
        if (s.databits.starts_with('7')) {
            s.databits = "8";
            // Saved before it is overwritten, so that stepping back to 7 bits restores it: 7 and
            // even becomes 8 and none, then 7 and even again.
            s.parity_old = s.parity;
            s.parity = "none";
        } else {
            s.databits = "7";
            s.parity = s.parity_old;
        }
        return;
    case ItemStopBits: s.stopbits = s.stopbits == "0" ? "1" : "0"; return;
    case ItemParity:
        // With 7 data bits the order is even, odd, none and round again; otherwise parity is held
        // at none.
        if (!s.databits.starts_with('7')) s.parity = "none";
        else s.parity = s.parity == "even" ? "odd" : s.parity == "odd" ? "none" : "even";
        return;
    case ItemSoftFlow: set_flow(s, !soft(s), hard(s)); return;
    case ItemHardFlow: set_flow(s, soft(s), !hard(s)); return;
    default: break;
    }
    if (int sw = switch_of(item); sw >= 0) {
        s.sw[sw] = s.sw[sw] == '+' ? '-' : '+';
        return;
    }
    if (item >= ItemCr && item <= ItemTab) {
        std::vector<std::string> c = delay_choices(item);
        std::string& d = s.delay[delay_of(item)];
        auto it = std::find(c.begin(), c.end(), d);
        // "tab1" steps to "tab2" and "tab3" wraps to "tab0". Unlike the baud rate, an unknown
        // value is replaced by the first choice.
        d = it == c.end() || ++it == c.end() ? c.front() : *it;
    }
}

// Sets the state outright instead of flipping it, so repeating a pick changes nothing. Rows that
// are neither flow nor switch are ignored.
void set_plus(Serial& s, int item, bool plus) {
    if (item == ItemSoftFlow) set_flow(s, plus, hard(s));
    else if (item == ItemHardFlow) set_flow(s, soft(s), plus);
    else if (int sw = switch_of(item); sw >= 0) s.sw[sw] = plus ? '+' : '-';
}

}  // namespace zeldefprt
