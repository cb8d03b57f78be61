// Report names, page ranges, search criteria and the status server's replies
// of the archive search program, as pure functions.
#include "zelarc.h"

#include "zelframe.h"

namespace zelarc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// The longest decoded value taken from a form field before its own limit is
// applied: longer values are refused, never cut into something else.
constexpr std::size_t kDecodedMax = 255;

bool date_dir_ok(std::string_view dir) {
    if (dir.size() < 2 || dir.size() > 255 || dir[0] != '/') return false;
    if (dir.find("..") != std::string_view::npos) return false;
    std::string_view rest = dir.substr(1);
    std::string_view last;
    while (true) {
        auto slash = rest.find('/');
        std::string_view comp = rest.substr(0, slash);
        if (comp.empty() || comp == ".") return false;
        for (char c : comp)
            if (!is_alnum(c) && c != '.' && c != '_' && c != '-') return false;
        last = comp;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return last.size() == 8 && all_digits(last);
}

// Decimal page number of 1 to 7 digits.
std::optional<long> page_number(std::string_view s) {
    auto n = zelweb::normal_number(s, 7);
    if (!n) return std::nullopt;
    return std::stol(*n);
}

std::string cut(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

std::optional<ReportName> report_name(std::string_view raw) {
    auto decoded = zelweb::form_decode(raw, 255 + 1 + 14);
    if (!decoded) return std::nullopt;
    std::string_view v = *decoded;
    auto comma = v.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view dir = v.substr(0, comma);
    std::string_view name = v.substr(comma + 1);
    if (!date_dir_ok(dir) || name.empty() || name.size() > 14) return std::nullopt;
    for (char c : name)
        if (!is_alnum(c)) return std::nullopt;
    return ReportName{std::string(dir), std::string(name)};
}

std::optional<Range> parse_range(std::string_view raw, RangeUse use) {
    auto decoded = zelweb::form_decode(raw, 25);
    if (!decoded) return std::nullopt;
    std::string_view v = *decoded;
    Range r;
    if (use == RangeUse::View && v.empty()) return r;
    std::string_view pages = v;
    if (use == RangeUse::Print) {
        auto comma = v.find(',');
        if (comma != std::string_view::npos) {
            pages = v.substr(0, comma);
            std::string_view printer = v.substr(comma + 1);
            // The destination is the rest without its commas: one trailing
            // comma is dropped, any other makes it no name.
            if (printer.ends_with(',')) printer.remove_suffix(1);
            if (!printer.empty() && !zelweb::name_ok(printer)) return std::nullopt;
            r.printer = std::string(printer);
        }
    }
    auto dash = pages.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = page_number(pages.substr(0, dash));
    auto last = page_number(pages.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    if (use == RangeUse::Print && *first < 1) return std::nullopt;
    r.first = *first;
    r.last = *last;
    return r;
}

CriteriaResult parse_criteria(const zelweb::Query& q) {
    CriteriaResult out;
    Criteria c;
    struct Field {
        const char* name;
        std::string* into;
        enum Kind { Date, Text, Name } kind;
        std::size_t width;
    };
    const Field fields[] = {
        {"frmyy", &c.from_year, Field::Date, 4}, {"frmmm", &c.from_month, Field::Date, 2},
        {"frmdd", &c.from_day, Field::Date, 2},  {"toyy", &c.to_year, Field::Date, 4},
        {"tomm", &c.to_month, Field::Date, 2},   {"todd", &c.to_day, Field::Date, 2},
        {"title", &c.title, Field::Text, 24},    {"user", &c.user, Field::Name, 8},
        {"dest", &c.dest, Field::Name, 14},      {"text", &c.text, Field::Text, 24},
        {"cdname", &c.disc, Field::Name, 25},
    };
    bool ok = true;
    for (const auto& f : fields) {
        auto raw = q.value(f.name);
        if (!raw) continue;
        out.requested = true;
        if (!ok) continue;
        auto d = zelweb::form_decode(*raw, kDecodedMax);
        bool good = d.has_value() && d->size() <= f.width;
        if (good && !d->empty()) {
            switch (f.kind) {
            case Field::Date: good = d->size() == f.width && all_digits(*d); break;
            case Field::Text: good = zelweb::free_text_ok(*d); break;
            case Field::Name: good = zelweb::name_ok(*d, f.width); break;
            }
        }
        if (!good) {
            ok = false;
            out.refused = f.name;
            continue;
        }
        *f.into = *d;
    }
    if (auto v = q.value("case")) {
        out.requested = true;
        c.case_flag = !v->empty() && (*v)[0] == 'N' ? 'N' : 'Y';
    }
    if (ok) out.criteria = c;
    return out;
}

std::string search_payload(const Criteria& c) {
    std::string p = "w";
    for (const std::string* v : {&c.from_year, &c.from_month, &c.from_day, &c.to_year, &c.to_month, &c.to_day,
                                 &c.title, &c.user, &c.dest, &c.text})
        p += *v + ",";
    p += std::string(1, c.case_flag) + ",";
    p += c.disc + ",";
    p += zel::kEndOfList;
    return p;
}

std::optional<Row> parse_row(std::string_view frame) {
    std::string_view rest;
    auto f = zel::comma_fields(frame, rest);
    if (f.size() < 12) return std::nullopt;
    Row r;
    r.dir = cut(f[0], 255);
    r.name = cut(f[1], 15);
    r.rid = cut(f[2], 7);
    r.keep = cut(f[3], 1);
    r.year = cut(f[4], 4);
    r.month = cut(f[5], 2);
    r.day = cut(f[6], 2);
    r.title = cut(f[7], 14);
    r.user = cut(f[8], 8);
    r.dest = cut(f[9], 14);
    r.pages = cut(f[10], 7);
    r.type = cut(f[11], 9);
    return r;
}

bool SearchReply::take(std::string_view frame) {
    if (frame.empty() || frame[0] == zel::kEndOfList[0]) return false;
    if (frame[0] == zel::kSchedDown[0] || frame[0] == zel::kFailureByte[0]) {
        failure = frame[0];
        denied = frame.starts_with(zel::kDeniedReply);
        if (failure == zel::kFailureByte[0] && !denied) {
            for (char c : frame.substr(1, kSaidMax))
                said += static_cast<unsigned char>(c) < 32 || c == 127 ? ' ' : c;
        }
        return false;
    }
    auto r = parse_row(frame);
    if (!r) return false;
    rows.push_back(std::move(*r));
    return rows.size() < kRowsMax;
}

std::vector<std::string> parse_discs(std::string_view reply) {
    std::vector<std::string> out;
    if (reply.empty() || reply[0] == zel::kSchedDown[0] || reply[0] == zel::kFailureByte[0]) return out;
    std::string_view rest;
    for (auto name : zel::comma_fields(reply, rest)) {
        if (out.size() == kDiscsMax) break;
        out.push_back(cut(name, 25));
    }
    return out;
}

std::string header_type(std::string_view frame) {
    std::string_view head = frame.substr(0, 256);
    auto comma = head.find(',');
    if (comma == std::string_view::npos) return {};
    return std::string(head.substr(comma + 1));
}

Display display_of(std::string_view type) {
    if (type.starts_with("simple") || type.starts_with("igp-vgl")) return Display::Text;
    if (type.starts_with("post")) return Display::PostScript;
    if (type.starts_with("graphics")) return Display::Graphics;
    return Display::Unknown;
}

}  // namespace zelarc
