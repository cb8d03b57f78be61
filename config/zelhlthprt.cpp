// The checks of the requests and the printers: each queue file's keys and
// owner, each printer's directory, interface, lock, configuration, record of
// its definer and accessories. A missing HO or Pcap: key is added under the
// file's lock through zelshared, as the scheduler and the printer tools lock
// them.
#include "zelhlthint.h"

#include "zelcmd.h"
#include "zelconst.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelshared.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace health {

namespace {

// The request keys every queue file holds, in the order they are reported.
constexpr const char* kRequestKeys[] = {"DT", "HD", "OP", "CR", "TT", "ST", "EX", "TL", "FL", "HO", "FE", "CP",
                                        "PT", "PP", "FM", "PC", "CS", "FT", "PR", "TM", "LP", "US", "TE"};
constexpr std::size_t kQueueMax = 391;

constexpr std::string_view kDefaultAccessories = "URL: none\nCMD1: none\nXCMD: none\n";

// The node name, at most 31 characters; "Unknown" when there is none.
std::string node_name() {
    utsname u {};
    if (::uname(&u) != 0 || u.nodename[0] == '\0') return "Unknown";
    std::string n = u.nodename;
    if (n.size() > 31) n.resize(31);
    return n;
}

// Splits at newlines and zero bytes; a last line without an end is kept.
std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\0') {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) out.emplace_back(text.substr(start));
    return out;
}

bool starts_line_with(std::string_view text, std::string_view key) {
    for (const std::string& l : text_lines(text))
        if (std::string_view(l).starts_with(key)) return true;
    return false;
}

// Adds `line` to a file others lock (through zelshared, under its lock)
// unless a line of it starts with `key` already; refused with EFBIG when the
// file would pass `max` bytes. 0 when the key is there afterwards, or -1
// with errno.
int add_key_line(const std::string& file, std::size_t max, std::string_view key, const std::string& line) {
    bool already = false;
    int rc = zel::update_shared(file, max + 1, [&](std::string& t) {
        if (starts_line_with(t, key)) {
            already = true;
            errno = 0;
            return false;
        }
        std::string add = (!t.empty() && t.back() != '\n' ? "\n" : "") + line;
        if (t.size() + add.size() > max) {
            errno = EFBIG;
            return false;
        }
        t += add;
        return true;
    });
    return already ? 0 : rc;
}

}  // namespace

// ---- requests

void Checker::rids() {
    for (const std::string& name : list_dir(path("queues"), Kind::file)) {
        if (!name.starts_with("RID")) continue;
        queue_file(name);
    }
}

void Checker::queue_file(const std::string& name) {
    std::string rel = "queues/" + name;
    mode_rule(rel, zel::kModeQueueFile, true);
    struct stat st {};
    if (::lstat(path(rel).c_str(), &st) != 0) return;
    if (st.st_size == 0 || static_cast<std::size_t>(st.st_size) > kQueueMax) {
        error(name + " is either 0 length or corrupted");
        return;
    }
    std::string text;
    if (zel::read_shared(path(rel), text, 500) != 0) {
        int err = errno;
        error((err == ENOENT ? "Unable to open " : "Unable to read ") + name + " errno is " + fmt_errno(err));
        return;
    }
    std::array<bool, std::size(kRequestKeys)> present {};
    std::string owner;
    for (const std::string& line : text_lines(text)) {
        if (line.size() == 3 || (line.size() == 4 && line[3] == ' '))
            error(name + " queue file corrupted, illegal value for " + zel::shown(line));
        if (line.size() > 255) error("Line too long in " + name);
        std::string_view key = std::string_view(line).substr(0, line.find(' ')).substr(0, 2);
        for (std::size_t k = 0; k < std::size(kRequestKeys); ++k)
            if (key == kRequestKeys[k]) present[k] = true;
        if (key == "US" && line.size() > 3) owner = std::string(std::string_view(line).substr(0, 14).substr(3, 8));
    }
    for (std::size_t k = 0; k < std::size(kRequestKeys); ++k) {
        if (present[k]) continue;
        std::string_view key = kRequestKeys[k];
        if (key != "HO" || !repair_) {
            error(name + " file corrupted, parameter " + std::string(key) + " missing");
            continue;
        }
        repairable("queue file " + name + ", parameter HO", [&] {
            // The owner is put into the record as it stands, never through a
            // shell; a value that cannot stand in a record line is refused.
            std::string who = owner.empty() ? std::string("root") : owner;
            if (zel::has_control(who)) {
                errno = EINVAL;
                return -1;
            }
            std::string ho = "HO " + node_name() + "!" + who + "\n";
            return add_key_line(path(rel), kQueueMax, "HO", ho);
        });
    }
    std::string report_rel = "reports/" + name;
    struct stat rst {};
    if (::lstat(path(report_rel).c_str(), &rst) != 0) {
        error("Reports file " + name + " missing");
        return;
    }
    mode_rule(report_rel, zel::kModeReport, true);
}

// ---- printers and the configuration report

void Checker::printers() {
    for (const std::string& p : list_dir(path("printers"), Kind::dir, 2000)) printer(p);
    if (report_ != nullptr) {
        std::fprintf(report_, "\n\n%d printers in this configuration.\n", printers_);
        std::fclose(report_);
        report_ = nullptr;
    }
}

void Checker::printer(const std::string& name) {
    std::string dir = "printers/" + name;
    mode_rule(dir, 0755);
    std::string iface = "interfaces/" + name;
    struct stat st {};
    if (::stat(path(iface).c_str(), &st) != 0)
        error("Interface script missing for printer " + name);
    else
        mode_rule(iface, 0755);

    std::string lock = dir + "/lock";
    if (::lstat(path(lock).c_str(), &st) != 0)
        repairable("Lock file for printer " + name + " missing",
                   [&] { return create_empty(path(lock), zel::kModePrinterLock); });
    else
        mode_rule(lock, zel::kModePrinterLock);

    std::string conf = dir + "/configuration";
    if (::lstat(path(conf).c_str(), &st) != 0) {
        error("Configuration file for printer " + name + " missing");
        return;
    }
    mode_rule(conf, 0644);
    if (st.st_size == 0) {
        error(conf + " is 0 length!");
        return;
    }
    ++printers_;
    configuration(name, conf);
    definer(name);
    filter_lines(name);

    std::string acc = dir + "/accessories";
    auto write_default = [&] { return zel::replace_whole(path(acc), kDefaultAccessories, 0644); };
    if (::lstat(path(acc).c_str(), &st) != 0) {
        repairable("Accessories file for printer " + name + " missing", write_default);
        return;
    }
    mode_rule(acc, 0644);
    if (st.st_size == 0) repairable(acc + " is 0 length!", write_default);
}

// Who defined the printer: zelprint judges its device or folder at every
// open by that definer's rules. A printer without the record (defined
// before records were kept, or written by hand) keeps root's rules but
// never a path through a proc file system; one whose record does not count
// is held to the strictest rules. Either is told, with how root renews it.
void Checker::definer(const std::string& name) {
    const zel::DefinerRecord def = zel::read_definer_record(home_, name);
    const std::string renew = "; root renews it by defining the printer again in person (lpadmin -p " + name +
                              " run by root on this host, or zeldefprt)";
    if (def.state == zel::DefinerState::Missing)
        error("Printer " + name + " has no record of who defined it (printers/" + name +
              "/definer): its jobs keep root's rules but never a path on a proc file system" + renew);
    else if (def.state == zel::DefinerState::Bad)
        error("The record of who defined printer " + name + " (printers/" + name + "/definer) does not count: " +
              def.why + ": its jobs are held to the rules of an administrator who owns nothing" + renew);
}

// The back-end and extra filter lines a job of the printer runs as root:
// a line root never approved stops the printer at its first job (the job
// is refused and the printer disabled), so each is told with how root
// approves it.
void Checker::filter_lines(const std::string& name) {
    zel::PrinterConfig cfg;
    if (zel::read_prt_config(home_, name, cfg)) return;  // told by the configuration check
    const std::string list = zel::approved_filters_path(home_);
    for (zel::PrtKey key : {zel::PrtKey::Filter, zel::PrtKey::Filter2, zel::PrtKey::Filter3}) {
        const std::string why = zel::filter_approval_refusal(home_, key, cfg[key]);
        if (why.empty()) continue;
        error("Printer " + name + " " + why + ": its first job is refused and the printer disabled; root approves " +
              "the line by adding it to " + list + ", or by defining the printer again in person (lpadmin -p " +
              name + " run by root on this host, or zeldefprt)");
    }
}

void Checker::configuration(const std::string& name, const std::string& rel) {
    std::string text;
    // The whole file is read (a configuration holds up to 750 bytes): a key
    // past the first 500 bytes is there, and must not be added again.
    if (zel::read_shared(path(rel), text, zel::kConfigMaxSize + 1) != 0) {
        int err = errno;
        error((err == ENOENT ? "Unable to open " : "Unable to read ") + name + " errno is " + fmt_errno(err));
        return;
    }
    bool oversize = text.size() > zel::kConfigMaxSize;
    if (oversize) error("printer configuration file " + name + " is longer than 750 bytes");

    std::array<std::string, zel::kConfigKeyCount> values;
    std::array<bool, zel::kConfigKeyCount> present {};
    std::size_t line_no = 0;
    for (const std::string& raw : text_lines(text)) {
        ++line_no;
        // The gathered line: a newline after each blank that follows more
        // than 60 characters since the line's start or the last break.
        std::string line;
        std::size_t since = 0;
        for (char c : raw) {
            line += c;
            ++since;
            if (c == ' ' && since > 60) {
                line += '\n';
                since = 0;
            }
        }
        if (line.size() > 200) error("Line too long in " + name);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string_view key = std::string_view(line).substr(0, colon + 1);
            for (std::size_t k = 0; k < zel::kConfigKeyCount; ++k)
                if (key == zel::config_keys[k].key) present[k] = true;
        }
        if (line_no <= zel::kConfigKeyCount && colon != std::string::npos)
            values[line_no - 1] = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    }
    if (report_ != nullptr) report_entry(name, values.data());

    for (std::size_t k = 0; k < zel::kConfigKeyCount; ++k) {
        if (present[k]) continue;
        std::string key(zel::config_keys[k].key);
        if (key != "Pcap:" || !repair_) {
            error(name + " file corrupted parameter " + key + " missing");
            continue;
        }
        repairable("printer configuration file " + name + " parameter " + key,
                   [&] { return add_key_line(path(rel), zel::kConfigMaxSize, "Pcap:", "Pcap: none\n"); });
    }
}

}  // namespace health
