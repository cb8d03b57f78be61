// Configuration and list replies of the status server: the class table read
// at the daemon's start, and the replies that show printers, names, defaults,
// attach records, hosts, the scheduler's state, the caller's administrator
// right and a pending form mount.
#include "zelbkst.h"

#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelframe.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

namespace zelbkst {

namespace {

constexpr std::size_t kClassesMax = 100;
constexpr std::size_t kMembersMax = 100;
constexpr std::size_t kNameKept = 14;
constexpr std::size_t kClassRead = 1000;
constexpr std::size_t kClassLineMax = 256;

std::vector<ClassEntry> g_classes;

// The members of a class text: lines end at any byte below 26; lines that
// begin with '.' (the state line) are skipped; an empty line is kept.
std::vector<std::string> class_members(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size() && out.size() < kMembersMax) {
        std::size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 26) ++end;
        if (end == text.size()) break;  // a last line without its end is not whole
        std::string_view line = text.substr(at, std::min(end - at, kClassLineMax));
        if (!line.starts_with(".")) out.emplace_back(line.substr(0, kNameKept));
        at = end + 1;
    }
    return out;
}

constexpr std::size_t kPrinterListMax = 2000;
constexpr std::size_t kConfigFrameMax = 1000;
constexpr std::size_t kEntriesMax = 5000;
constexpr std::size_t kTranMax = 100;
constexpr std::size_t kConstantRead = 511;
constexpr std::size_t kAttachRead = 1 << 20;

// The names of a directory of the home tree that do not begin with '.', in
// name order (so replies do not depend on the file system's order); with
// `files_only` only regular files. False when the directory cannot be read.
bool dir_names(const std::string& dir, bool files_only, std::vector<std::string>& out, bool dirs_only = false) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (files_only || dirs_only) {
            struct stat st {};
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (files_only && !S_ISREG(st.st_mode)) continue;
            if (dirs_only && !S_ISDIR(st.st_mode)) continue;
        }
        out.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return true;
}

// A list in one frame: each name and ',', then 0x04; cut at a whole name so
// that the frame stays within 8000 bytes.
std::string one_frame_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (out.size() + n.size() + 2 > zel::kFrameMaxPayload) break;
        out += n;
        out += ',';
    }
    out += '\x04';
    return out;
}

// The classes that have the printer as a member, each followed by ','; the
// members of a class are looked at up to its first empty one.
std::string classes_of(std::string_view printer) {
    std::string out;
    for (const auto& c : g_classes) {
        for (const auto& m : c.members) {
            if (m.empty()) break;
            if (m == printer) {
                out += c.name + ",";
                break;
            }
        }
    }
    return out;
}

// Appends at most `room` bytes of a file read under its readers' lock; false
// when the file cannot be read.
bool append_file(const std::string& path, std::size_t room, std::string& frame) {
    std::string text;
    if (zel::read_shared(path, text, room) != 0) return false;
    frame += text;
    return true;
}

[[noreturn]] void printer_configs(Connection& conn, std::string_view list) {
    trace("get_printer_config");
    std::vector<std::string> names;
    for (auto n : zel::printer_list(list, kPrinterListMax)) names.emplace_back(n);
    std::string dir = zel::home_path("printers");
    if (DIR* d = ::opendir(dir.c_str())) {
        ::closedir(d);
    } else {
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, errno, 'n', "", "");
        conn.end(0);
    }
    const char sep = zel::kFieldSeparator;
    for (const auto& name : names) {
        std::string head = name + sep;
        // A name that is not one is never opened: it is unknown.
        std::string base = dir + "/" + name;
        struct stat st {};
        if (!zel::valid_name(name, kNameKept) || ::lstat((base + "/configuration").c_str(), &st) != 0) {
            conn.send(head + "UNKNOWN" + sep);
            continue;
        }
        if (!zel::authority(zel::S_P_STATUS, name, zel::acting_user(), conn.caller_host)) {
            log_denied(conn, zel::cmd_tab(zel::S_P_STATUS), name);
            conn.send(head + "DENIED" + sep);
            continue;
        }
        std::string frame = head;
        std::string lock;
        frame += zel::read_shared(base + "/lock", lock, 1) == 0 && lock == "1" ? '1' : '0';
        if (!append_file(base + "/configuration", kConfigFrameMax - frame.size(), frame)) {
            zel::error_msg(SysMsg::queue_directory_cannot_read, base + "/configuration", errno, 'n', "", "");
            conn.send(head + "UNKNOWN" + sep);
            continue;
        }
        if (frame.size() < kConfigFrameMax && !append_file(base + "/accessories", kConfigFrameMax - frame.size(), frame))
            zel::error_msg(SysMsg::queue_directory_cannot_read, base + "/accessories", errno, 'n', "", "");
        frame += sep;
        frame += classes_of(name);
        conn.send(frame);
    }
    conn.send(zel::kEndOfList);
    conn.end(0);
}

// 'F', 'X', 'J', 'l': one frame per name of a directory, then 0x04. A
// directory that cannot be read ends the list without its end byte.
[[noreturn]] void send_entries(Connection& conn, const char* sub, std::size_t max, bool skip_ext) {
    trace("send_entries");
    std::string dir = zel::home_path(sub);
    std::vector<std::string> names;
    if (!dir_names(dir, false, names)) {
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, errno, 'n', "", "");
        conn.end(0);
    }
    std::size_t sent = 0;
    for (const auto& n : names) {
        if (sent >= max) break;
        if (skip_ext && n.ends_with(".ext")) continue;
        conn.send(n.substr(0, kNameKept));
        ++sent;
    }
    conn.send(zel::kEndOfList);
    conn.end(0);
}

// 'n', 'o': the regular files of a directory in one frame.
[[noreturn]] void send_dir_list(Connection& conn, const char* sub) {
    trace("send_dir_list");
    std::string dir = zel::home_path(sub);
    std::vector<std::string> names;
    if (!dir_names(dir, true, names)) {
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, errno, 'n', "", "");
        conn.send(zel::kEndOfList);
        conn.end(0);
    }
    conn.send(one_frame_list(names));
    conn.end(0);
}

// 'q': five constants, each with its last byte (the newline) turned into ','.
[[noreturn]] void send_default_list(Connection& conn) {
    trace("send_default_list");
    std::string frame;
    for (const char* key : {"stty", "typedefault", "modeldefault", "purgetime", "fmdefault"}) {
        std::string path = zel::home_path(std::string("constants/") + key);
        std::string text;
        if (zel::read_file(path, text, kConstantRead) != 0) {
            if (errno != ENOENT) zel::error_msg(SysMsg::queue_directory_cannot_read, path, errno, 'n', "", "");
            text.clear();
        }
        if (text.empty()) frame += ',';
        else frame += text.substr(0, text.size() - 1) + ",";
    }
    frame += '\x04';
    conn.send(frame);
    conn.end(0);
}

// 'h': the printer's record of attach/attachfile, its four blank-ended
// fields as stored; 0x04 alone when there is none.
[[noreturn]] void send_attach_list(Connection& conn, std::string_view printer) {
    trace("send_attach_list");
    printer = printer.substr(0, 16);
    std::string text;
    if (zel::read_shared(zel::home_path("attach/attachfile"), text, kAttachRead) != 0) {
        conn.send(zel::kEndOfList);
        conn.end(0);
    }
    std::size_t at = 0;
    auto read_field = [&](std::size_t width) {
        std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && at - start < width) ++at;
        std::string f = text.substr(start, at - start);
        if (at < text.size() && text[at] == ' ') ++at;
        return f;
    };
    for (;;) {
        std::string f[4];
        const std::size_t widths[4] = {14, 49, 14, 8};
        bool whole = true;
        for (int i = 0; i < 4 && whole; ++i) {
            f[i] = read_field(widths[i]);
            whole = !f[i].empty();
        }
        if (!whole) break;
        if (f[0] == printer) {
            conn.send(f[0] + "," + f[1] + "," + f[2] + "," + f[3] + ",\x04");
            conn.end(0);
        }
    }
    conn.send(zel::kEndOfList);
    conn.end(0);
}

// 'i': this host first, then the other hosts of security/rmhosts.
[[noreturn]] void send_hosts(Connection& conn) {
    trace("send_hosts");
    std::vector<std::string> hosts{settings().local_host};
    std::string text;
    if (zel::read_file(zel::home_path("security/rmhosts"), text, 64 * 1024) == 0) {
        std::size_t at = 0;
        while (at < text.size()) {
            at = text.find_first_not_of(" \t\n\r", at);
            if (at == std::string::npos) break;
            std::size_t end = text.find_first_of(" \t\n\r", at);
            if (end == std::string::npos) end = text.size();
            std::string h = text.substr(at, end - at);
            if (h != settings().local_host && !zel::has_control(h)) hosts.push_back(h);
            at = end;
        }
    }
    conn.send(one_frame_list(hosts));
    conn.end(0);
}

}  // namespace

void pending_form(Connection& conn, std::string_view text) {
    trace("check_pending_form");
    std::string_view printer = text.substr(1, text.find(',') == std::string_view::npos ? std::string_view::npos
                                                                                        : text.find(',') - 1);
    std::string answer = "0";
    std::string conf;
    if (zel::valid_name(printer, kNameKept) &&
        zel::read_shared(zel::home_path("printers/" + std::string(printer) + "/configuration"), conf,
                         kConfigFrameMax) == 0) {
        auto at = conf.find("Pendform:");
        if (at != std::string::npos && at + 10 <= conf.size()) {
            std::string_view v = std::string_view(conf).substr(at + 10);
            auto nl = v.find('\n');
            if (!v.starts_with("xxxx") && nl != std::string_view::npos) answer = "1" + std::string(v.substr(0, std::min(nl, kNameKept)));
        }
    }
    conn.send(answer);
}

void config_reply(Connection& conn, std::string_view text) {
    char cmd = text[0];
    std::string_view rest = text.substr(1);
    switch (cmd) {
    case 'c':
        printer_configs(conn, rest);
    case 'x': {
        trace("send_printers");
        std::vector<std::string> names, shown;
        if (!dir_names(zel::home_path("printers"), false, names, true)) {
            conn.send(zel::kEndOfList);
            conn.end(0);
        }
        for (const auto& n : names) {
            if (shown.size() >= kPrinterListMax || n.size() > kNameKept) continue;
            if (zel::authority(zel::S_P_STATUS, n, zel::acting_user(), conn.caller_host)) shown.push_back(n);
        }
        conn.send(one_frame_list(shown));
        conn.end(0);
    }
    case 'F':
        conn.send(zel::kOkReply);
        send_entries(conn, "forms", kEntriesMax, false);
    case 'X':
        conn.send(zel::kOkReply);
        send_entries(conn, "ffe", kEntriesMax, true);
    case 'l':
        conn.send(zel::kOkReply);
        send_entries(conn, "tran", kTranMax, false);
    case 'J':
        if (!zel::valid_name(rest, kNameKept)) refuse(conn);
        security_command(conn, zel::S_PRT_CNTL, "", rest);
        send_entries(conn, "prtcntl", kEntriesMax, false);
    case 'U': {
        trace("send_users");
        conn.send(zel::kOkReply);
        std::vector<std::string> users;
        ::setpwent();
        while (passwd* pw = ::getpwent()) users.emplace_back(pw->pw_name);
        ::endpwent();
        for (const auto& u : users) conn.send(u.substr(0, zel::kFrameMaxPayload));
        conn.send(zel::kEndOfList);
        conn.end(0);
    }
    case 'n':
        send_dir_list(conn, "pcap");
    case 'o':
        send_dir_list(conn, "model");
    case 'm': {
        trace("send_class_list");
        (void)load_class_table();
        std::vector<std::string> names;
        for (const auto& c : g_classes) names.push_back(c.name);
        conn.send(one_frame_list(names));
        conn.end(0);
    }
    case 'q':
        send_default_list(conn);
    case 'h':
        send_attach_list(conn, rest);
    case 'i':
        send_hosts(conn);
    case 'v':
        conn.send(zel::isitup() == 1 ? "1" : "0");
        conn.end(0);
    case 's':
        if (zel::admin_yes_no() == 1) {
            conn.send(zel::kOkReply);
            conn.end(0);
        }
        // The right asked for is the administration of this host.
        log_denied(conn, "Admin", settings().local_host);
        conn.send(zel::kDeniedReply);
        conn.end(-1);
    default:
        refuse(conn);
    }
}
const std::vector<ClassEntry>& class_table() { return g_classes; }

int load_class_table() {
    trace("load_class_table");
    g_classes.clear();
    std::string dir = zel::home_path("classes");
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        zel::error_msg(SysMsg::queue_directory_cannot_read, dir, errno, 'n', "", "");
        return -1;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // Name order, so the table does not depend on the directory's.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (g_classes.size() >= kClassesMax) break;
        std::string text;
        if (zel::read_shared(dir + "/" + name, text, kClassRead) != 0) continue;
        g_classes.push_back({name.substr(0, kNameKept), class_members(text)});
    }
    return 0;
}

}  // namespace zelbkst
