// The LPD server's readers of peer bytes (lines, file names, subcommand
// headers, the control file) and the builder of its zellp argument vectors.
#include "zellpdjob.h"

#include "zelnames.h"

namespace zel::lpd {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool host_char(char c) { return is_letter(c) || is_digit(c) || c == '.' || c == '-' || c == '_'; }

std::string cut(std::string_view v, std::size_t width) { return std::string(v.substr(0, width)); }

// What zellp stores for a new request without -q and without -p.
constexpr std::string_view kDefaultPriority = "20";
constexpr std::string_view kDefaultPcntl = "default";

// Letters of the lines that name a data file to print (RFC 1179 formats).
bool print_line(char c) {
    switch (c) {
    case 'c': case 'd': case 'f': case 'g': case 'l': case 'n':
    case 'o': case 'p': case 'r': case 't': case 'v':
        return true;
    default:
        return false;
    }
}

}  // namespace

LineParse take_line(std::string_view bytes) {
    LineParse p;
    std::size_t lf = bytes.substr(0, kLineMax).find('\n');
    if (lf == std::string_view::npos) {
        p.state = bytes.size() >= kLineMax ? LineState::TooLong : LineState::NeedMore;
        return p;
    }
    p.state = LineState::Complete;
    p.text = bytes.substr(0, lf);
    p.consumed = lf + 1;
    return p;
}

std::optional<FileName> parse_file_name(std::string_view name) {
    FileName f;
    if (name.size() < 3 || (name[0] != 'c' && name[0] != 'd') || name[1] != 'f' || !is_letter(name[2]))
        return std::nullopt;
    f.control = name[0] == 'c';
    if (name.size() < 7) return std::nullopt;
    f.number = name.substr(3, 3);
    for (char c : f.number)
        if (!is_digit(c)) return std::nullopt;
    f.host = name.substr(6);
    if (f.host.empty() || f.host.size() > 63 || f.host.find("..") != std::string_view::npos) return std::nullopt;
    for (char c : f.host)
        if (!host_char(c)) return std::nullopt;
    return f;
}

FileHeader parse_file_header(std::string_view line, std::uint64_t limit) {
    FileHeader h;
    std::string_view rest = line.empty() ? line : line.substr(1);
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < rest.size() && is_digit(rest[digits])) {
        if (digits == 19) {
            h.error = HeaderError::TooBig;
            return h;
        }
        value = value * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits == 0 || digits == rest.size() || rest[digits] != ' ') {
        h.error = HeaderError::BadCount;
        return h;
    }
    if (value > limit) {
        h.error = HeaderError::TooBig;
        return h;
    }
    h.count = value;
    h.name = rest.substr(digits + 1);
    if (h.name.empty()) h.error = HeaderError::NoName;
    return h;
}

ControlParse parse_control_file(std::string_view bytes, bool lpd_graphics) {
    ControlParse out;
    ControlFile& cf = out.cf;
    std::string sap_user;
    bool sap_given = false;
    int last_ref = -1;
    // Clients write the N line after its file's print line, or (some) before
    // it: the first of the two kinds to come tells which.
    bool n_before = false, order_known = false;
    std::string next_source;  // an N line waiting for its print line
    std::size_t line_no = 0;
    auto fail = [&](ControlError e) {
        out.error = e;
        out.line = line_no;
        out.cf = ControlFile{};
        return out;
    };
    while (!bytes.empty()) {
        ++line_no;
        std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) return fail(ControlError::NoLineEnd);
        std::string_view line = bytes.substr(0, lf);
        bytes.remove_prefix(lf + 1);
        if (line.empty()) continue;
        char key = line[0];
        std::string_view value = line.substr(1);
        if (key == '-') {
            if (value.empty()) continue;
            key = value[0];
            value.remove_prefix(1);
            std::string* field = nullptr;
            std::size_t width = 0;
            switch (key) {
            case 'p': field = &cf.priority; width = kPriorityMax; break;
            case 'F': field = &cf.form; width = kFormMax; break;
            case 'N': field = &cf.copies; width = kCopiesMax; break;
            case 'P': field = &cf.pcntl; width = kFormMax; break;
            case 'S': field = &cf.data_type; width = kDataTypeMax; break;
            case 'T': field = &cf.title; width = kTitleMax; break;
            case 'o': field = &cf.options; width = kOptionsMax; break;
            case 'W': cf.wpn = true; continue;
            default: continue;
            }
            std::string_view kept = value.substr(0, width);
            if (has_control(kept)) return fail(ControlError::ControlChar);
            *field = std::string(kept);
            continue;
        }
        if (print_line(key)) {
            if (!parse_file_name(value) || parse_file_name(value)->control) return fail(ControlError::BadFileName);
            int found = -1;
            for (std::size_t i = 0; i < cf.files.size(); ++i)
                if (cf.files[i].name == value) found = static_cast<int>(i);
            if (found < 0) {
                if (cf.files.size() >= kMaxDataFiles) return fail(ControlError::TooManyFiles);
                cf.files.push_back(DataRef{std::string(value), 0, {}});
                found = static_cast<int>(cf.files.size() - 1);
            }
            ++cf.files[static_cast<std::size_t>(found)].count;
            last_ref = found;
            order_known = true;
            if (n_before && !next_source.empty()) {
                cf.files[static_cast<std::size_t>(found)].source = next_source;
                next_source.clear();
            }
            if ((key == 'l' || key == 'g') && !lpd_graphics) cf.data_type = "graphics";
            continue;
        }
        std::string_view kept;
        switch (key) {
        case 'H': case 'P': case 'J': case 'T': case 'N':
            kept = value.substr(0, key == 'H' ? kHostMax
                                   : key == 'P' || key == 'J' ? value.size()
                                   : key == 'T' ? kTitleMax
                                                : kSourceMax);
            if (has_control(kept)) return fail(ControlError::ControlChar);
            if (key == 'P' && kept.size() > kUserMax) return fail(ControlError::LongUser);
            break;
        case 'U':
            cf.purge = true;
            continue;
        default:
            continue;  // L (banner), C, I, M, S, W, fonts and the rest
        }
        switch (key) {
        case 'H': cf.host = kept; break;
        case 'P': cf.user = kept; break;
        case 'T': cf.title = kept; break;
        case 'N':
            if (!order_known) n_before = order_known = true;
            if (n_before) next_source = kept;
            else cf.files[static_cast<std::size_t>(last_ref)].source = kept;
            break;
        case 'J':
            if (kept.starts_with("SAPUSER=")) {
                std::string_view rest = kept.substr(8);
                std::size_t semi = rest.find(';');
                sap_user = std::string(rest.substr(0, semi));
                if (sap_user.size() > kUserMax) return fail(ControlError::LongUser);
                sap_given = true;
                cf.job_name = semi == std::string_view::npos ? "" : cut(rest.substr(semi + 1), kJobNameMax);
            } else {
                cf.job_name = cut(kept, kJobNameMax);
            }
            break;
        }
    }
    if (sap_given) cf.user = sap_user;
    return out;
}

std::string convert_options(std::string_view value) {
    if (value.size() <= 5) return {};
    std::string list(value.substr(2, value.size() - 5));
    for (char& c : list)
        if (c == ' ') c = ',';
    return list;
}

std::vector<std::vector<std::string>> submission_args(std::string_view queue, std::string_view job_number,
                                                      const ControlFile& cf, const std::vector<Spooled>& files) {
    // zellp judges each option by the user's rights, as it judges a local
    // user's. A value that asks for just what zellp stores without its
    // option (one copy, priority 20, the printer control "default", which
    // this system's own client sends for every request) is not passed: it
    // changes nothing, and a local user who leaves the option out needs no
    // right for it either.
    std::vector<std::string> common{"-d" + std::string(queue)};
    if (cf.purge) common.push_back("-opurge");
    if (cf.wpn) common.push_back("-owpn");
    std::string list = convert_options(cf.options);
    if (!list.empty()) common.push_back("-o" + list);
    if (!cf.form.empty()) common.push_back("-f" + cf.form);
    if (!cf.priority.empty() && cf.priority != kDefaultPriority) common.push_back("-q" + cf.priority);
    if (!cf.pcntl.empty() && cf.pcntl != kDefaultPcntl) common.push_back("-p" + cf.pcntl);
    if (!cf.data_type.empty()) common.push_back("-T" + cf.data_type);

    auto ref_of = [&](const std::string& name) -> const DataRef* {
        for (const DataRef& r : cf.files)
            if (r.name == name) return &r;
        return nullptr;
    };
    std::vector<std::vector<std::string>> out;
    if (files.size() == 1) {
        std::vector<std::string> args = common;
        const DataRef* ref = ref_of(files[0].name);
        int count = ref ? ref->count : 0;
        if (count > 1) args.push_back("-n" + std::to_string(count));
        else if (!cf.copies.empty() && cf.copies != "1") args.push_back("-n" + cf.copies);
        if (!cf.title.empty()) args.push_back("-t" + cf.title);
        else if (!cf.job_name.empty()) args.push_back("-t" + cf.job_name);
        else args.push_back("-t" + std::string(job_number));
        args.push_back(files[0].path);
        out.push_back(std::move(args));
        return out;
    }
    // Copies are asked for every file or for none, so that every run of the
    // job needs the same rights and a refusal comes at the first run, before
    // anything is queued.
    bool copies = false;
    for (const Spooled& f : files) {
        const DataRef* ref = ref_of(f.name);
        copies = copies || (ref != nullptr && ref->count > 1);
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Spooled& f = files[i];
        std::vector<std::string> args = common;
        const DataRef* ref = ref_of(f.name);
        // A file no print line names counts 0 (zellp prints it once).
        if (copies) args.push_back("-n" + std::to_string(ref ? ref->count : 0));
        // A file without a source name is titled by its name and its place
        // in the job, as zellp titles a file it is given by its file name:
        // never by the spool file's name, which is the server's own.
        args.push_back("-t" + (ref && !ref->source.empty() ? ref->source : f.name + std::to_string(i)));
        args.push_back(f.path);
        out.push_back(std::move(args));
    }
    return out;
}

std::string fit_queue_state(std::string_view text, std::size_t max,
                            const std::function<std::string(std::size_t left_out)>& note) {
    if (text.size() <= max) return std::string(text);
    auto lines_in = [](std::string_view t) {
        std::size_t n = 0;
        for (char c : t) n += c == '\n';
        return n + (!t.empty() && t.back() != '\n' ? 1 : 0);
    };
    const std::size_t total = lines_in(text);
    // The note for every line is the longest the note can be: what room is
    // left beside it holds the whole lines kept.
    std::string longest = note(total) + "\n";
    std::size_t room = longest.size() < max ? max - longest.size() : 0;
    std::size_t end = text.substr(0, room).rfind('\n');
    std::size_t keep = end == std::string_view::npos ? 0 : end + 1;
    std::string reply(text.substr(0, keep));
    reply += note(total - lines_in(reply)) + "\n";
    if (reply.size() > max) reply.resize(max);
    return reply;
}

}  // namespace zel::lpd
