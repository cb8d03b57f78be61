// The monitor's printer table (zelstatprt.h).
#include "zelstatprt.h"

#include "zelbackend.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelshared.h"
#include "zelstatdlg.h"
#include "zelstatlist.h"
#include "zelstattrace.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace zelstat {

namespace {

std::string cut(std::string_view v, std::size_t n) { return std::string(v.substr(0, n)); }

void put(std::string& line, int col, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && col + static_cast<int>(i) < static_cast<int>(line.size()); ++i)
        line[static_cast<std::size_t>(col) + i] = text[i];
}

char flag_of(std::string_view v) {
    if (v == "y") return 'Y';
    if (v == "n") return 'N';
    return v.empty() ? 0 : v[0];
}

std::string mode_label(std::string_view v, const std::string& old) {
    static const std::pair<const char*, StatusText> prefixes[] = {
        {"dir", StatusText::directory},      {"ser", StatusText::serial},        {"par", StatusText::parallel},
        {"pip", StatusText::pipe},           {"scs", StatusText::scsi},          {"fastport/s", StatusText::fp_serial},
        {"fastport/p", StatusText::fp_para}, {"annex", StatusText::annex},       {"lmclient", StatusText::lmclient},
        {"system", StatusText::system},      {"netprint", StatusText::netprint}, {"Tovrix", StatusText::tovrix},
        {"termserv", StatusText::termserv},
    };
    if (v == "telnet") return stext(StatusText::telnet, 9);
    if (v.substr(0, 4) == "----") return "---------";
    for (const auto& [p, text] : prefixes)
        if (v.substr(0, std::string_view(p).size()) == p) return stext(text, 9);
    return old;
}

}  // namespace

void wrap_stty(const std::string& value, std::string (&lines)[3]) {
    std::string rest = value;
    for (int i = 0; i < 2; ++i) {
        std::string part = rest.substr(0, 62);
        if (part.size() == 62 && rest.size() > 62) {
            std::size_t blank = part.rfind(' ');
            if (blank != std::string::npos) {
                lines[i] = part.substr(0, blank);
                rest = rest.substr(blank + 1);
                continue;
            }
        }
        lines[i] = part;
        rest = rest.size() > part.size() ? rest.substr(part.size()) : std::string();
    }
    lines[2] = rest.substr(0, 62);
}

void fill_printer_row(std::string_view text, PrinterRow& r) {
    trace("fill_in_prt_table", 2);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(at, std::min<std::size_t>(nl - at, 256));
        at = nl + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view v = line.substr(colon + 1);
        std::size_t b = v.find_first_not_of(' ');
        v = b == std::string_view::npos ? std::string_view{} : v.substr(b);
        auto starts = [&](std::string_view p) { return key.substr(0, p.size()) == p; };
        if (starts("Device")) r.device = cut(v, 26);
        else if (starts("Terminfo")) r.terminfo = cut(v, 16);
        else if (starts("Stty")) wrap_stty(std::string(v), r.stty);
        else if (key == "Filter") r.filter[0] = cut(v, 44);
        else if (key == "Filter2") r.filter[1] = cut(v, 44);
        else if (key == "Filter3") r.filter[2] = cut(v, 44);
        else if (starts("Enabled")) r.enabled = v == "y" ? stext(StatusText::yes, 3) : v == "n" ? stext(StatusText::no, 3) : cut(v, 3);
        else if (starts("Status"))
            r.status = v.substr(0, 6) == "accept" ? stext(StatusText::accepting, 9) : v.substr(0, 6) == "reject" ? stext(StatusText::rejecting, 9) : cut(v, 9);
        else if (key == "Mode") r.mode = mode_label(v, r.mode);
        else if (starts("Filename")) {
            std::size_t slash = v.rfind('/');
            r.file = cut(slash == std::string_view::npos ? v : v.substr(slash + 1), 7);
        } else if (starts("Banner")) r.banner = v == "banner" ? stext(StatusText::yes, 3) : v == "nobanner" ? stext(StatusText::no, 3) : cut(v, 3);
        else if (key == "Form") r.form = cut(v, 14);
        else if (starts("Pendform")) r.pendform = cut(v, 14);
        else if (starts("Sleep")) r.sleep = cut(v, 5);
        else if (starts("Model")) r.model = cut(v, 14);
        else if (starts("Filebreak")) r.filebreak = flag_of(v);
        else if (starts("Copybreak")) r.copybreak = flag_of(v);
        else if (starts("Lf_crlf")) r.lf_crlf = flag_of(v);
        else if (starts("Pcap")) r.pcap = cut(v, 14);
        else if (starts("Purgetime")) r.purgetime = cut(v, 5);
        else if (starts("CMD1")) r.cmd1 = cut(v, 59);
        else if (starts("COMMENTS")) r.comments = cut(v, 59);
    }
}

bool read_printer_row(PrinterRow& r) {
    trace("refresh_detail");
    if (!zel::valid_printer_name(r.name)) return false;
    std::string text;
    if (!zel::read_config_text(zel::home_dir(), r.name, text).what.empty()) return false;
    r.attention = zel::printer_needs_attention(r.name) ? '1' : '0';
    fill_printer_row(text, r);
    std::string acc;
    if (zel::read_shared(zel::home_path("printers/" + r.name + "/accessories"), acc, 1000) == 0)
        fill_printer_row(acc, r);
    return true;
}

std::vector<std::string> load_dest_names(const std::function<bool(const std::string&)>& may_see) {
    trace("load_dest_names");
    std::vector<std::string> names, out;
    if (zel::list_printers(zel::home_dir(), names) != 0) return out;
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        if (out.size() < kMaxPrinters && (!may_see || may_see(n))) out.push_back(n.substr(0, 14));
    return out;
}

ClassTable load_class_table() {
    trace("load_class_table");
    ClassTable t;
    DIR* d = ::opendir(zel::home_path("classes").c_str());
    if (d == nullptr) return t;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (!n.empty() && n[0] != '.' && zel::valid_printer_name(n)) names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        if (t.classes.size() >= 100) break;
        std::string text;
        if (zel::read_shared(zel::home_path("classes/" + n), text, 1000) != 0) continue;
        std::vector<std::string> members;
        std::size_t at = 0;
        while (at < text.size() && members.size() < 100) {
            std::size_t end = at;
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
            std::string line = text.substr(at, end - at);
            at = end + 1;
            if (!line.empty() && line[0] != '.') members.push_back(line.substr(0, 14));
        }
        t.classes.emplace_back(n.substr(0, 14), std::move(members));
    }
    return t;
}

std::vector<std::string> classes_of(const ClassTable& t, const std::string& printer) {
    trace("get_classes");
    std::vector<std::string> out;
    for (const auto& [cls, members] : t.classes)
        if (std::find(members.begin(), members.end(), printer) != members.end()) out.push_back(cls);
    return out;
}

AttachFields load_attach(const std::string& printer) {
    trace("load_attach_table");
    AttachFields a;
    std::string text;
    if (zel::read_shared(zel::home_path("attach/attachfile"), text, 1 << 20) != 0) return a;
    auto field = [](const std::string& v, std::size_t n) {
        if (v.empty() || v[0] == '\xFF') return std::string();
        return v.substr(0, n);
    };
    for (const auto& rec : zel::parse_attach_file(text)) {
        if (rec.printer != printer) continue;
        a.printer = field(rec.printer, 14);
        a.term = field(rec.alert_device, 49);
        a.tran = field(rec.tran_table, 14);
        a.user = field(rec.user, 8);
        break;
    }
    return a;
}

std::string printer_line(const PrinterRow& r) {
    trace("printer_line", 2);
    std::string l(80, ' ');
    bool att = r.attention == '1';
    if (att) put(l, 0, "*");
    put(l, 1, r.name + (att ? "*" : ""));
    put(l, 19, r.file == "none" ? stext(StatusText::none, 4) : r.file);
    put(l, 25, r.device);
    if (!r.enabled.empty()) put(l, 53, r.enabled.substr(0, 1));
    if (!r.status.empty()) put(l, 57, r.status.substr(0, 1));
    if (!r.banner.empty()) put(l, 61, r.banner.substr(0, 1));
    put(l, 64, r.form.substr(0, 10));
    return l;
}

std::vector<std::string> printer_header(const std::string& dlist, const std::string& release, bool sched_up,
                                        bool auto_update, int current_page, int of_pages) {
    std::vector<std::string> out(3, std::string(80, ' '));
    put(out[0], 2, fill_strings(stext(StatusText::dest, 8), {dlist}));
    put(out[0], 31, "Tovrix  V");
    put(out[0], 41, release.substr(0, 8));
    if (sched_up) put(out[0], 57, stext(StatusText::scheduler_running, 22));
    else put(out[0], 55, stext(StatusText::scheduler_not_running, 24));
    put_page_text(out[1], current_page, of_pages);
    if (auto_update) put(out[1], 59, stext(StatusText::auto_update_scan, 18));
    put(out[2], 0, stext(StatusText::printer_job_device_ena_acc, 80));
    return out;
}

std::vector<Cell> printer_detail_cells(const PrinterRow& r, const AttachFields& a, bool auto_update) {
    trace("disp_detail_printer");
    std::vector<Cell> c;
    auto label = [&](int row, StatusText text, std::size_t w, int col) { c.push_back({row, col, stext(text, w)}); };
    auto value = [&](int row, int col, const std::string& v) { c.push_back({row, col, v}); };
    if (auto_update) value(1, 54, stext(StatusText::auto_update_scan, 18));
    if (r.attention == '1') value(1, 25, stext(StatusText::printer_needs_attention, 24));
    label(2, StatusText::printer, 8, 16);
    value(2, 25, r.name);
    if (!r.enabled.empty() && r.enabled[0] != '-')
        value(2, 45, r.enabled == stext(StatusText::yes, 3) ? stext(StatusText::enabled, 8) : stext(StatusText::disabled, 8));
    value(2, 55, r.status);
    label(4, StatusText::device, 13, 3);
    value(4, 17, r.device);
    label(4, StatusText::term, 5, 47);
    value(4, 53, r.terminfo);
    label(5, StatusText::attached, 13, 3);
    value(5, 17, !a.user.empty() ? a.user : !a.term.empty() ? a.term : "/dev/console");
    label(5, StatusText::tran, 5, 47);
    value(5, 53, a.tran.empty() ? "standard" : a.tran);
    label(6, StatusText::form_mounted, 13, 3);
    value(6, 17, r.form);
    label(6, StatusText::banner_label, 7, 32);
    value(6, 40, r.banner);
    label(6, StatusText::mode, 5, 47);
    value(6, 53, r.mode);
    label(7, StatusText::pending_form, 13, 3);
    value(7, 17, r.pendform == "xxxx" ? stext(StatusText::none, 4) : r.pendform);
    label(7, StatusText::sleep, 7, 32);
    value(7, 40, r.sleep);
    label(7, StatusText::job, 5, 47);
    value(7, 53, r.file == "none" ? stext(StatusText::none, 4) : r.file);
    label(8, StatusText::capability, 13, 3);
    value(8, 17, r.pcap);
    label(8, StatusText::purge_label, 7, 32);
    value(8, 40, r.purgetime);
    const StatusText filter_labels[] = {StatusText::filter_label, StatusText::filter2_label, StatusText::filter3_label};
    for (int i = 0; i < 3; ++i) {
        label(9 + i, filter_labels[i], 13, 3);
        value(9 + i, 17, r.filter[i]);
    }
    label(12, StatusText::model, 13, 3);
    value(12, 17, r.model);
    label(12, StatusText::filebreak_label, 10, 32);
    label(12, StatusText::copybreak_label, 10, 47);
    label(12, StatusText::lf_crlf, 10, 62);
    if (r.filebreak) value(12, 43, std::string(1, r.filebreak));
    if (r.copybreak) value(12, 58, std::string(1, r.copybreak));
    if (r.lf_crlf) value(12, 71, std::string(1, r.lf_crlf));
    // The stty lines follow the model directly, so that the five lines of
    // classes end on line 20, inside the window's bottom border (line 21).
    label(kDetailSttyRow, StatusText::stty, 5, 3);
    for (int i = 0; i < 3; ++i) value(kDetailSttyRow + i, 9, r.stty[i]);
    label(kDetailClassRow, StatusText::classes, 8, 3);
    if (r.classes.empty()) value(kDetailClassRow, 12, stext(StatusText::none, 4));
    static const int cols[] = {12, 27, 42, 57};
    for (std::size_t i = 0; i < r.classes.size() && i < kDetailClassesShown; ++i)
        value(kDetailClassRow + static_cast<int>(i / 4), cols[i % 4], r.classes[i]);
    return c;
}

std::string description_line(const PrinterRow& r) {
    std::string l(73, ' ');
    put(l, 0, r.name.substr(0, 15));
    put(l, 16, "|");
    put(l, 18, r.comments);
    return l;
}

int descript_search(const std::vector<std::string>& lines, int from, const std::string& text) {
    trace("descript_search");
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<std::size_t>(i)].size() > 17 &&
            lines[static_cast<std::size_t>(i)].find(text, 17) != std::string::npos)
            return i;
    return -1;
}

}  // namespace zelstat
