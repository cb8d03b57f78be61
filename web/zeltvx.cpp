// Job rows, sort and group, command frames and printer rows of the
// print-jobs program, as pure functions.
#include "zeltvx.h"

#include "zelweb.h"

#include <algorithm>
#include <cstdio>

namespace zeltvx {

namespace {

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading run of digits as a number (capped), and where it ends.
long leading_number(std::string_view s, std::size_t& end) {
    long n = 0;
    end = 0;
    while (end < s.size() && is_digit(s[end])) {
        if (n < 1000000000L) n = n * 10 + (s[end] - '0');
        ++end;
    }
    return n;
}

const char* const kStatusNames[] = {"ready", "prntd", "intrd", "proc", "activ", "can",
                                    "fpend", "susp",  "xfer",  "spool", "timed"};

constexpr std::string_view kValueLine = "Invalid Value - Quotes, $, \\, Commas and Control Characters are refused";

}  // namespace

JobRow parse_job(std::string_view frame) {
    JobRow r;
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < frame.size()) {
        std::string_view slice = frame.substr(at, 80);
        auto blank = slice.find(' ');
        std::string_view key = slice.substr(0, blank);
        std::size_t v = blank == std::string_view::npos ? slice.size() : blank;
        while (v < slice.size() && slice[v] == ' ') ++v;
        std::size_t e = v;
        while (e < slice.size() && static_cast<unsigned char>(slice[e]) > 25 && static_cast<unsigned char>(slice[e]) < 128)
            ++e;
        std::string_view value = slice.substr(v, e - v);
        at += e + 1;
        if (key == "RI") r.rid = cut(value.substr(std::min<std::size_t>(3, value.size())), 8);
        else if (key == "PR") r.priority = cut(value, 2);
        else if (key == "TT") r.title = cut(value, 20);
        else if (key == "HO") {
            auto bang = value.find('!');
            // The owner whole: the user group compares it with the
            // session's user.
            r.user = std::string(bang == std::string_view::npos ? value : value.substr(bang + 1));
        } else if (key == "DT") r.dest = cut(value, 14);
        else if (key == "FM") r.form = cut(value, 14);
        else if (key == "PT") r.pages_total = cut(value, 7);
        else if (key == "PP") r.pages_printed = cut(value, 7);
        else if (key == "CP") r.copies_printed = cut(value, 3);
        else if (key == "CR") r.copies_requested = cut(value, 3);
        else if (key == "ST") {
            std::size_t end = 0;
            long n = leading_number(value, end);
            r.status = end > 0 && end == value.size() && n >= 0 && n <= 10 ? kStatusNames[n] : "";
        } else if (key == "HD") r.hold = cut(value, 7);
        else if (key == "TL") r.queued = cut(value, 12);
        else if (key == "FT") r.data_type = cut(value, 9);
        else if (key == "PC") r.control = cut(value, 14);
        else if (key == "FE") r.flexform = cut(value, 14);
        else if (key == "KB") {
            std::size_t end = 0;
            r.size = leading_number(value, end);
        } else if (key == "OP") {
            r.purge = 'N';
            r.options.clear();
            std::size_t w = 0;
            int count = 0;
            while (w < value.size() && count < 9) {
                while (w < value.size() && value[w] == ' ') ++w;
                if (w >= value.size()) break;
                auto end = value.find(' ', w);
                std::string_view word = value.substr(w, end == std::string_view::npos ? value.npos : end - w);
                w = end == std::string_view::npos ? value.size() : end;
                ++count;
                if (word == "purge") r.purge = 'Y';
                if (word.size() + 5 > 60 - r.options.size()) continue;
                static const std::string_view bare[] = {"nobanner",    "banner",      "filebreak", "nofilebreak",
                                                        "copybreak",   "nocopybreak", "nopurge",   "purge"};
                if (std::find(std::begin(bare), std::end(bare), word) != std::end(bare)) r.options += word;
                else r.options += std::string(word) + " ";
            }
        }
    }
    return r;
}

char purge_column(const JobRow& r) {
    if (r.options.find("arch") != std::string::npos && r.options.find("noarch") == std::string::npos)
        return r.purge == 'Y' ? 'A' : 'K';
    return r.purge;
}

SortKey sort_key(std::string_view s) {
    if (s.starts_with("D")) return SortKey::Time;
    if (s.starts_with("R")) return SortKey::Rid;
    if (s.starts_with("U")) return SortKey::User;
    if (s.starts_with("F")) return SortKey::Form;
    if (s.starts_with("S")) return SortKey::Status;
    if (s.starts_with("T")) return SortKey::Title;
    if (s.starts_with("Prin")) return SortKey::Dest;
    return SortKey::Priority;
}

void sort_jobs(std::vector<JobRow>& rows, SortKey key) {
    auto first = [key](const JobRow& r) -> const std::string& {
        switch (key) {
        case SortKey::Time: return r.queued;
        case SortKey::Rid: return r.rid;
        case SortKey::User: return r.user;
        case SortKey::Form: return r.form;
        case SortKey::Status: return r.status;
        case SortKey::Title: return r.title;
        case SortKey::Dest: return r.dest;
        case SortKey::Priority: return r.priority;
        }
        return r.queued;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const JobRow& a, const JobRow& b) {
        int c = first(a).compare(first(b));
        if (c != 0) return c < 0;
        return a.queued < b.queued;
    });
}

Group group_of(std::string_view g) {
    if (g.starts_with("U")) return Group::User;
    if (g.starts_with("S")) return Group::Status;
    if (g.starts_with("F")) return Group::Form;
    if (g.starts_with("T")) return Group::Title;
    if (g.starts_with("P")) return Group::Printer;
    return Group::All;
}

bool shown(const JobRow& r, Group g, std::string_view v) {
    switch (g) {
    case Group::User: return r.user == v;
    case Group::Status: return r.status == v;
    case Group::Form: return r.form == v;
    case Group::Title: return std::string_view(r.title).starts_with(v);
    case Group::Printer: return std::string_view(r.dest).starts_with(v);
    case Group::All: return true;
    }
    return true;
}

bool printer_shown(std::string_view printer, Group g, std::string_view v) {
    return g != Group::Printer || v.empty() || printer == v;
}

std::string command_value(std::string_view raw, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < raw.size() && out.size() < limit; ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        std::string_view esc = raw.substr(i, 3);
        static const std::pair<std::string_view, char> known[] = {{"%21", '!'}, {"%2F", '/'}, {"%28", '('}, {"%29", ')'},
                                                                  {"%2A", '*'}, {"%2C", ','}, {"%3A", ':'}};
        bool found = false;
        for (auto [e, c] : known)
            if (esc == e) {
                out += c;
                found = true;
            }
        if (!found) break;
        i += 2;
    }
    return out;
}

namespace {

struct JobSpec {
    std::string_view name;
    char byte;
    enum Form { Plain, Text, Name, NameNoComma, Priority, Copies, Restart, PageRange, Time, View } form;
};

const JobSpec kJobs[] = {
    {"Apply+FlexForm+Form", 'Y', JobSpec::Name},   {"Banner+Off", 'A', JobSpec::Plain},
    {"Banner+On", 'B', JobSpec::Plain},            {"Cancel", 'C', JobSpec::Plain},
    {"Change+Form", 'G', JobSpec::Name},           {"Change+Priority", 'E', JobSpec::Priority},
    {"Change+Title", 'Q', JobSpec::Text},          {"Copies", 'N', JobSpec::Copies},
    {"Do+Not+Purge", 'K', JobSpec::Plain},         {"Hold+Print+Job", 'H', JobSpec::Plain},
    {"Move+Print+Job", 'D', JobSpec::NameNoComma}, {"Print+Control+File", 'I', JobSpec::Name},
    {"Print+Page+Range", 'Z', JobSpec::PageRange}, {"Release+From+Hold", 'R', JobSpec::Plain},
    {"Restart+Printing", 'O', JobSpec::Restart},   {"Set+Purge+On", 'P', JobSpec::Plain},
    {"Set+Print+Time", 'T', JobSpec::Time},        {"Stop+Printing", 'S', JobSpec::Plain},
    {"View+Range", 'V', JobSpec::View},            {"Purge+Immediately", 'f', JobSpec::Plain},
    {"Archive", 0x09, JobSpec::Plain},             {"Archive+Keep", 0x0A, JobSpec::Plain},
    {"Archive+Compressed", 0x07, JobSpec::Plain},  {"Archive+Compressed+Keep", 0x08, JobSpec::Plain},
    {"Do+Not+Archive", 0x0B, JobSpec::Plain},
};

Command value_error(std::string_view line) {
    Command c;
    c.kind = Command::Kind::ValueError;
    c.error = std::string(line);
    return c;
}

Command send(std::string payload) {
    Command c;
    c.kind = Command::Kind::Send;
    c.payload = std::move(payload);
    return c;
}

// A number from digits only, within lo..hi, given back without leading zeros.
std::optional<std::string> number_in(std::string_view v, long lo, long hi) {
    auto n = zelweb::normal_number(v, 9);
    if (!n) return std::nullopt;
    long x = std::stol(*n);
    if (x < lo || x > hi) return std::nullopt;
    return n;
}

// The date and time check of Set Print Time; the payload's value or the
// error line.
std::optional<std::string> print_time(std::string_view v, std::string& error) {
    const std::string entry = "Invalid Entry - Format is MM/DD/YY,HH:MM";
    auto part = [&](char sep, long lo, long hi, const char* line, long& out) -> bool {
        auto at = v.find(sep);
        if (sep != 0 && at == std::string_view::npos) {
            error = entry;
            return false;
        }
        std::string_view s = sep == 0 ? v : v.substr(0, at);
        auto n = number_in(s, lo, hi);
        if (!n) {
            error = line;
            return false;
        }
        out = std::stol(*n);
        v = sep == 0 ? std::string_view() : v.substr(at + 1);
        return true;
    };
    long mo, d, y, h, mi;
    if (!part('/', 1, 12, "Invalid Month - Format is MM/DD/YY,HH:MM", mo)) return std::nullopt;
    if (!part('/', 1, 31, "Invalid Day - Format is MM/DD/YY,HH:MM", d)) return std::nullopt;
    if (!part(',', 1, 99, "Invalid Year - Format is MM/DD/YY,HH:MM", y)) return std::nullopt;
    if (!part(':', 0, 23, "Invalid Hour - Format is MM/DD/YY,HH:MM", h)) return std::nullopt;
    if (!part(0, 0, 59, "Invalid Minute - Format is MM/DD/YY,HH:MM", mi)) return std::nullopt;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld/%02ld/%02ld,%02ld:%02ld,", mo, d, y, h, mi);
    return std::string(buf);
}

}  // namespace

Command job_command(std::string_view name, std::string_view value, std::string_view target, long default_range) {
    const JobSpec* spec = nullptr;
    for (const auto& j : kJobs)
        if (j.name == name) spec = &j;
    if (spec == nullptr) return {};
    if (!zelweb::request_target_ok(target)) return {};
    const std::string r = std::string(1, spec->byte) + "RID" + std::string(target) + ",";
    switch (spec->form) {
    case JobSpec::Plain: return send(r);
    case JobSpec::Text:
        if (!zelweb::free_text_ok(value)) return value_error(kValueLine);
        return send(r + std::string(value) + ",");
    case JobSpec::Name:
        if (!zelweb::name_ok(value)) return value_error(kValueLine);
        return send(r + std::string(value) + ",");
    case JobSpec::NameNoComma:
        if (!zelweb::name_ok(value)) return value_error(kValueLine);
        return send(r + std::string(value));
    case JobSpec::Priority: {
        auto n = number_in(value, 0, 39);
        if (!n) return value_error("Invalid Priority - Valid Range is 0 - 39");
        return send(r + *n + ",");
    }
    case JobSpec::Copies: {
        auto n = number_in(value, 1, 999);
        if (!n) return value_error("Invalid Copy Count - Valid Range is 1 - 999");
        return send(r + *n + ",");
    }
    case JobSpec::Restart: {
        auto n = number_in(value, 1, 99999999);
        if (!n) return value_error("Invalid Page Number - Valid Range is 1 - 99999999");
        return send(r + *n + ",");
    }
    case JobSpec::PageRange:
    case JobSpec::View: {
        std::size_t end = 0;
        long first = leading_number(value, end);
        std::string_view rest = value.substr(std::min(end + 1, value.size()));
        std::size_t end2 = 0;
        long last = leading_number(rest, end2);
        // Only digits, one separator and digits: the range travels as numbers.
        bool well_formed = end2 == rest.size() && (end == value.size() || value[end] == '-');
        if (spec->form == JobSpec::PageRange) {
            if (!well_formed || first < 1 || last < first) return value_error("Invalid Page Range - Check Input");
            return send(r + std::to_string(first) + "-" + std::to_string(last));
        }
        if (first == 0 && last == 0 && default_range > 0) {
            first = 1;
            last = default_range;
        }
        if (!well_formed || last < first) return value_error("Invalid Page Range - Check Input");
        Command c = send(r + std::to_string(first) + "," + std::to_string(last) + ",");
        c.report_view = true;
        return c;
    }
    case JobSpec::Time: {
        std::string error;
        auto t = print_time(value, error);
        if (!t) return value_error(error);
        return send(r + *t);
    }
    }
    return {};
}

Command printer_command(std::string_view name, std::string_view value, std::string_view printer) {
    if (!zelweb::name_ok(printer)) return {};
    const std::string p(printer);
    if (name == "Accept") return send("a" + p);
    if (name == "Disable") return send("d" + p);
    if (name == "Enable") return send("e" + p);
    if (name == "Reject") return send("r" + p);
    if (name == "Attach" || name == "Mount" || name == "Translation") {
        if (!zelweb::free_text_ok(value) || value.empty()) return value_error(kValueLine);
        char byte = name == "Attach" ? 't' : name == "Mount" ? 'M' : 'k';
        return send(std::string(1, byte) + p + "," + std::string(value) + (byte == 'k' ? "," : ""));
    }
    return {};
}

const std::vector<std::string_view>& job_command_texts() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& j : kJobs) v.push_back(j.name);
        return v;
    }();
    return names;
}

const std::vector<std::string_view>& printer_command_texts() {
    static const std::vector<std::string_view> names = {"Accept", "Attach", "Disable", "Enable",
                                                        "Mount",  "Reject", "Translation"};
    return names;
}

namespace {

// The value behind the first "KEY: " of the text, up to the line end.
std::optional<std::string_view> key_value(std::string_view text, std::string_view key) {
    std::string k = std::string(key) + ": ";
    auto at = text.find(k);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = text.substr(at + k.size());
    return v.substr(0, v.find('\n'));
}

}  // namespace

PrinterRow printer_row(std::string_view name, std::string_view config) {
    PrinterRow p;
    p.name = std::string(name);
    if (auto url = key_value(config, "URL"); url && *url != "none" && zelweb::linkable_url(url->substr(0, 51)))
        p.url = cut(*url, 51);
    if (auto f = key_value(config, "Filename"))
        p.rid = !f->empty() && (*f)[0] == 'R' ? cut(f->substr(std::min<std::size_t>(3, f->size())), 4) : cut(*f, 4);
    if (auto d = key_value(config, "Device")) p.device = cut(d->substr(0, d->find(' ')), 34);
    if (auto e = key_value(config, "Enabled"); e && !e->empty() && (e->front() == 'y' || e->front() == 'Y'))
        p.enabled = 'Y';
    if (auto s = key_value(config, "Status"); s && !s->empty() && (s->front() == 'a' || s->front() == 'A'))
        p.accepting = 'A';
    if (auto b = key_value(config, "Banner"); b && !b->empty() && (b->front() == 'b' || b->front() == 'B'))
        p.banner = 'Y';
    if (auto f = key_value(config, "Form")) p.form = cut(*f, 14);
    if (auto v = key_value(config, "Purgetime")) p.purge = cut(*v, 7);
    if (auto v = key_value(config, "Sleep")) p.sleep = cut(*v, 7);
    if (auto v = key_value(config, "Pcap")) p.pcap = cut(*v, 14);
    if (auto c = key_value(config, "COMMENTS"); c && *c != "none") p.comments = cut(*c, 60);
    return p;
}

std::optional<std::string> config_of_reply(std::string_view frame) {
    auto sep = frame.find('\x06');
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view rest = frame.substr(sep + 1);
    if (rest.starts_with("UNKNOWN") || rest.starts_with("DENIED")) return std::string();
    if (rest.empty()) return std::nullopt;
    rest.remove_prefix(1);  // the active flag
    auto end = rest.find('\x06');
    if (end == std::string_view::npos) return std::nullopt;
    return cut(rest.substr(0, end), 549);
}

}  // namespace zeltvx
