// lpadmin (stand-in for the printer administration program): defines or
// redefines a printer from the printer definition arguments, one option per
// argument:
//   lpadmin -p NAME [-b] [-vDEVICE] [-mMODEL] [-TTERMINFO] [-oWORD[=VALUE]]... [-z]
// with the words mode=, filebreak, filesometimes, nofilebreak, copybreak,
// nocopybreak, lfc, nolfc, banner, nobanner, sleep=, purgetime=, form=,
// filter2=, filter3=, pcap=, url=, cmd1=, xcmd=, cmnt= (trantable= is taken
// and ignored: attach records have their own command). It writes
// printers/NAME/configuration (a new printer starts disabled, as a saved
// definition does; an enabled printer is refused, as the printer editor
// refuses it: it is to be disabled before it is changed), the accessories and an empty lock file, copies the
// model to interfaces/NAME, and tells a running scheduler (command 6 for a
// new printer, 8 for a changed one). A new printer without mode= gets the
// mode its device calls for (mode_for_device); a device that cannot serve
// the mode is refused before anything is written (device_refusal): a mode
// that writes to its device takes only a character device or a FIFO, never
// a plain file that root would overwrite, and a directory printer's folder
// must be the home tree's output folder (or one under it) or, outside the
// home tree, one that an account other than root owns; the back-end, the
// extra filters (filter2=, filter3=) and the model must be programs of
// root's that no other user can change (definition_program_refusal).
//   lpadmin -x NAME
// deletes the printer as the printer editor does (its files, interface
// script, class lines and attach record; a running scheduler is told); a
// printer that is printing, or that does not exist, is refused. Both need an
// administrator (root, or a member of a group whose administrator flag is
// set).
#include "zelcmd.h"
#include "zeldaemon.h"
#include "zeldpstore.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "usage: lpadmin -p NAME [-vDEVICE] [-mMODEL] [-TTERMINFO] [-oWORD[=VALUE]]... [-b] [-z]\n"
    "       lpadmin -x NAME\n"
    "Defines the printer NAME, or changes it when it exists. A new printer starts\n"
    "disabled: zelenable -dNAME enables it. An enabled printer is not changed:\n"
    "disable it first (zeldisable -dNAME). -x deletes the printer NAME (not while\n"
    "it prints).\n"
    "  -v DEVICE        what the printer writes to (needed for a new printer)\n"
    "  -o mode=MODE     how: directory (one file per job in a directory), parallel\n"
    "                   (a character device, /dev/null too), serial (a terminal\n"
    "                   line), pipe (a FIFO), system or Tovrix (host!queue of a\n"
    "                   remote spooler), netprint (host!queue), termserv or telnet\n"
    "                   (host!port); without it a new printer takes directory,\n"
    "                   serial, parallel or pipe from what DEVICE is\n"
    "  -m MODEL         interface script model under model/ (default lpstandard)\n"
    "  -T TERMINFO      terminal type of the printer\n"
    "  -o WORD[=VALUE]  banner, nobanner, filebreak, nofilebreak, filesometimes,\n"
    "                   copybreak, nocopybreak, lfc, nolfc, sleep=SECONDS,\n"
    "                   purgetime=SECONDS, form=FORM, filter2=CMD, filter3=CMD,\n"
    "                   pcap=TYPE, url=TEXT, cmd1=TEXT, xcmd=TEXT, cmnt=TEXT\n"
    "  -b, -z           taken and ignored\n"
    "Needs an administrator: root, or a member of a group with the administrator\n"
    "flag. The home tree is the one LPHOME names (by default /usr/tovrix).\n";

int fail(const std::string& why) {
    std::fprintf(stderr, "lpadmin: %s\n", why.c_str());
    return 1;
}

// What is wrong with a name that is no printer name, said so that the
// caller can mend it (valid_printer_name is the rule; this only tells it).
std::string printer_name_fault(std::string_view name) {
    if (name.empty()) return "a printer name is needed";
    const std::string named = "the printer name '" + zel::shown(name) + "'";
    if (name.size() > zel::kPrinterNameMax)
        return named + " has " + std::to_string(name.size()) + " characters; a printer name has at most " +
               std::to_string(zel::kPrinterNameMax);
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') return named + " holds a blank; a printer name has none";
        if (u < ' ' || u == 0x7f) return named + " holds a control character";
        if (c == '/') return named + " holds a '/'; a printer name is one name of a folder";
        if (u > 'z' || std::strchr("()%&'*\"#", c) != nullptr)
            return named + " holds '" + zel::shown(std::string_view(&c, 1)) +
                   "'; a printer name has none of ( ) % & ' * \" # { | } ~ nor letters beyond ASCII";
    }
    if (name.front() == '.') return named + " begins with '.'";
    return named + " cannot be a printer name";
}

// Defining, changing or deleting a printer is an administrator's act (the
// status server asks the same of a caller before it runs lpadmin): the
// acting user must belong to a group whose administrator flag is set, or be
// root. A refusal is said as every command says a missing right.
bool administrator(const std::string& printer) {
    if (!zel::cmd_start("lpadmin")) return false;
    if (zel::admin_yes_no() == 1) return true;
    std::string host = zel::cmd_local_node();
    const char* rhost = zel::trusted_env("TVXRHOST");
    if (rhost != nullptr && *rhost != '\0') host = rhost;
    const std::string who = host + ":" + zel::acting_user();
    zel::error_msg(SysMsg::permission_denied, "Admin", 0, 'n', printer, who);
    std::string text = zel::fill_message(zel::catalog_text(SysMsg::permission_denied), SysMsg::permission_denied,
                                         "Admin", 0, printer, who);
    std::fprintf(stderr, "lpadmin: %s\n", text.c_str());
    return false;
}

// The words -o takes (trantable= is taken and ignored).
bool known_word(const std::string& key) {
    static const char* const known[] = {
        "mode", "filebreak", "filesometimes", "nofilebreak", "copybreak", "nocopybreak", "lfc", "nolfc",
        "banner", "nobanner", "sleep", "purgetime", "form", "filter2", "filter3", "pcap", "url", "cmd1",
        "xcmd", "cmnt", "trantable"};
    for (const char* k : known)
        if (key == k) return true;
    return false;
}

// A command line lpadmin does not take: the fault, the usage line and where
// the rest is.
int usage_error(const std::string& why) {
    std::string line(kUsage, std::strchr(kUsage, '\n') + 1);
    std::fprintf(stderr, "lpadmin: %s\n%slpadmin --help tells more.\n", why.c_str(), line.c_str());
    return 1;
}

// The option value: the rest of the argument, or the next argument.
bool value_of(int argc, char** argv, int& i, std::string& out) {
    if (argv[i][2] != '\0') {
        out = argv[i] + 2;
        return true;
    }
    if (i + 1 >= argc) return false;
    out = argv[++i];
    return true;
}

// -x NAME: the printer editor's own delete.
int delete_printer(int argc, char** argv) {
    std::string name = argv[1] + 2;
    if (name.empty() && argc > 2) name = argv[2];
    if (argc > (argv[1][2] != '\0' ? 2 : 3)) return usage_error("-x takes the printer alone");
    if (!zel::valid_printer_name(name)) return fail(printer_name_fault(name));
    if (!administrator(name)) return 1;
    zeldefprt::Store store(zel::home_dir());
    if (store.load_lists() != 0) return fail("cannot read the printers");
    switch (store.valid_delete(name)) {
    case 0: break;
    case 1: return fail("no printer " + name);
    default: return fail("printer " + name + " is printing: not deleted");
    }
    int sched_err = 0;
    if (store.delete_printer(name, &sched_err) != 0) return fail("cannot remove printer " + name + ": " + std::strerror(errno));
    if (sched_err != 0) return fail(zel::sched_send_failure(sched_err));
    return 0;
}

// The user whose rules judge the devices and folders a definition names:
// the real user, or the user a daemon runs lpadmin for; root only when root
// acts itself. An acting user without an account here (a web login's user
// the password database does not know) owns nothing on this host: no uid
// matches it, so it is held to every administrator's rules. Only root in
// person (root_in_person) may name a path whose meaning another process
// decides; the record of the definition says which it was.
zel::PrinterDefiner definer_of_call() {
    if (zel::root_in_person()) return zel::root_in_person_definer();
    zel::PrinterDefiner who;
    who.in_person = false;
    const struct passwd* pw = nullptr;
    if (::getuid() != 0) {
        who.uid = ::getuid();
        pw = ::getpwuid(who.uid);
    } else {
        pw = ::getpwnam(zel::acting_user().c_str());
        who.uid = pw != nullptr ? pw->pw_uid : zel::kNoAccount;
    }
    who.name = pw != nullptr ? std::string(pw->pw_name) : zel::acting_user();
    return who;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, device, model, term;
    std::map<std::string, std::string> words;
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
    if (argc == 1) return usage_error("no printer given");
    if (std::strncmp(argv[1], "-x", 2) == 0) return delete_printer(argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-') return usage_error("unexpected argument " + a);
        std::string v;
        switch (a[1]) {
        case 'b': case 'z': if (a.size() != 2) return usage_error("unknown option " + a); break;
        case 'p': if (!value_of(argc, argv, i, name)) return usage_error("-p needs a printer"); break;
        case 'v': if (!value_of(argc, argv, i, device)) return usage_error("-v needs a device"); break;
        case 'm': if (!value_of(argc, argv, i, model)) return usage_error("-m needs a model"); break;
        case 'T': if (!value_of(argc, argv, i, term)) return usage_error("-T needs a terminal type"); break;
        case 'o': {
            if (!value_of(argc, argv, i, v)) return usage_error("-o needs a word");
            std::size_t eq = v.find('=');
            std::string key = v.substr(0, eq);
            if (!known_word(key)) return usage_error("unknown word -o" + v);
            std::string val = eq == std::string::npos ? "" : v.substr(eq + 1);
            if (!val.empty() && val.back() == '"') val.pop_back();
            if (!val.empty() && val.front() == '"') val.erase(0, 1);
            words[key] = val;
            break;
        }
        default: return usage_error("unknown option " + a);
        }
    }
    if (!zel::valid_printer_name(name)) return fail(printer_name_fault(name));
    if (!administrator(name)) return 1;
    const std::string home = zel::home_dir();
    std::string dir = home + "/printers/" + name;
    bool exists = ::access((dir + "/configuration").c_str(), F_OK) == 0;

    zel::ConfigDefaults defaults = zel::load_config_defaults(home);
    zel::PrinterConfig cfg = zel::new_printer_config(defaults);
    if (exists && zel::read_prt_config(home, name, cfg)) return fail("cannot read the configuration of " + name);
    // A definition is written disabled (Enabled n, Active n), as the printer
    // editor saves one: an enabled printer is refused as the editor refuses
    // it, never silently disabled under its waiting requests.
    if (exists && cfg[zel::PrtKey::Enabled] == "y")
        return fail("printer " + name + " not changed: this printer is enabled. Disable it before it is changed (zeldisable -d" +
                    name + ").");
    using K = zel::PrtKey;
    constexpr const char* kModes =
        "-omode=directory (a directory), parallel (a character device), serial (a terminal), "
        "pipe (a FIFO), system, Tovrix or netprint (host!queue), termserv or telnet (host!port)";
    if (!exists && device.empty()) return fail("a new printer needs its device: -v DEVICE");
    const std::string refused = "printer " + name + (exists ? " not changed: " : " not defined: ");
    // The mode: the one given, else the one the device of a new printer
    // calls for, else the printer's own.
    const zel::PrinterMode* m = nullptr;
    if (words.count("mode")) {
        m = zel::find_mode(words["mode"]);
        if (m == nullptr) return fail("unknown mode " + words["mode"] + "; the modes are " + kModes);
    } else if (!exists) {
        m = zel::mode_for_device(device);
        if (m == nullptr) {
            struct stat st {};
            if (!device.empty() && device.front() == '/' && ::stat(device.c_str(), &st) != 0)
                return fail(refused + device + ": " + std::strerror(errno));
            return fail(refused + "no mode fits " + device + " by itself; name one: " + kModes);
        }
    }
    if (m != nullptr) {
        cfg[K::Mode] = m->word;
        cfg[K::Filter] = zel::mode_filter(*m);
        if (m->model) cfg[K::Model] = m->model;
        if (m->lf_crlf) cfg[K::Lf_crlf] = m->lf_crlf;
        if (!m->serial) cfg[K::Stty] = "none";
        else if (cfg[K::Stty] == "none") cfg[K::Stty] = defaults.stty;
    }
    if (!device.empty()) cfg[K::Device] = device;
    if (m != nullptr || !device.empty()) {
        const zel::PrinterMode* mode = zel::find_mode(cfg[K::Mode]);
        if (mode == nullptr) return fail("the printer's mode " + cfg[K::Mode] + " is unknown; name one: " + kModes);
        const zel::PrinterDefiner definer = definer_of_call();
        std::string why = zel::device_refusal(*mode, cfg[K::Device], definer);
        if (!why.empty()) {
            if (!zel::device_file_refusal(mode->word, cfg[K::Device], definer).empty())
                zel::log_device_refused(name, mode->word, cfg[K::Device], definer);
            return fail(refused + why);
        }
    }
    if (!model.empty()) cfg[K::Model] = model;
    if (!term.empty()) cfg[K::Terminfo] = term;
    const std::pair<const char*, std::pair<K, const char*>> flags[] = {
        {"filebreak", {K::Filebreak, "y"}}, {"filesometimes", {K::Filebreak, "s"}},
        {"nofilebreak", {K::Filebreak, "n"}}, {"copybreak", {K::Copybreak, "y"}},
        {"nocopybreak", {K::Copybreak, "n"}}, {"lfc", {K::Lf_crlf, "y"}},
        {"nolfc", {K::Lf_crlf, "n"}}, {"banner", {K::Banner, "banner"}},
        {"nobanner", {K::Banner, "nobanner"}},
    };
    for (const auto& [w, kv] : flags)
        if (words.count(w)) cfg[kv.first] = kv.second;
    const std::pair<const char*, K> values[] = {{"sleep", K::Sleep}, {"purgetime", K::Purgetime},
                                                {"form", K::Form},   {"filter2", K::Filter2},
                                                {"filter3", K::Filter3}, {"pcap", K::Pcap}};
    for (const auto& [w, k] : values)
        if (words.count(w)) cfg[k] = words[w];
    if (!zel::valid_name(cfg[K::Model], zel::kPrinterNameMax)) return fail("a model name is needed");
    zel::apply_save_defaults(cfg, defaults);
    cfg.present.set();
    // What the printer's jobs run as root (the back-end, the extra filters,
    // the model that becomes the interface script) must be root's and lie
    // where no other user can change it: an administrator's right is the
    // spooler's, never root's: an administrator chooses among the filter
    // lines root approved, root in person approves what it writes. Judged
    // before anything is written.
    std::string program;
    const zel::FilterJudge judge =
        zel::root_in_person() ? zel::FilterJudge::RootInPerson : zel::FilterJudge::Approved;
    if (std::string why = zel::definition_program_refusal(cfg, home, program, judge); !why.empty()) {
        zel::error_msg(SysMsg::printer_program_refused, name, 0, 'n', why, " ");
        return fail(refused + why);
    }
    std::string script;
    if (zel::read_file(home + "/model/" + cfg[K::Model], script) != 0) return fail("no model " + cfg[K::Model]);

    // The printer becomes visible with its configuration, and only once
    // everything its jobs need is on the disk: the accessories, the lock
    // file and the interface script first (each with its folder synced),
    // the configuration last (written whole and synced). A crash of the
    // machine leaves the printer as it was, or whole.
    std::string acc;
    for (const auto& [label, w] : {std::pair{"URL: ", "url"}, {"CMD1: ", "cmd1"}, {"XCMD: ", "xcmd"},
                                   {"COMMENTS: ", "cmnt"}}) {
        std::string v = words.count(w) && !words[w].empty() ? words[w] : "none";
        if (zel::has_control(v)) return fail(std::string("bad value for ") + w);
        acc += std::string(label) + v + "\n";
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot make " + dir + ": " + std::strerror(errno));
    if (zel::replace_whole(dir + "/accessories", acc, 0644) != 0) return fail("cannot write the accessories");
    int lock = zel::open_system_file(dir + "/lock", O_WRONLY, zel::kModePrinterLock);
    if (lock >= 0) {
        if (!exists) (void)!::write(lock, "0", 1);
        ::close(lock);
    }
    const std::string script_path = home + "/interfaces/" + name;
    // A script already as the model gives it (root's, 0755, the same bytes)
    // is left in place: a printer redefined keeps a whole script throughout.
    std::string old_script;
    struct stat script_st {};
    if (::lstat(script_path.c_str(), &script_st) != 0 || !S_ISREG(script_st.st_mode) || script_st.st_uid != 0 ||
        (script_st.st_mode & 07777) != 0755 || zel::read_file(script_path, old_script) != 0 || old_script != script) {
        if (zel::replace_whole(script_path, script, 0755) != 0)
            return fail("cannot write the interface script: " + std::string(std::strerror(errno)));
    }
    if (zel::sync_dir_of(script_path) != 0 || zel::sync_dir_of(dir + "/accessories") != 0 ||
        zel::sync_dir_of(dir) != 0)
        return fail("cannot sync the printer's files: " + std::string(std::strerror(errno)));
    // Who defined the printer goes with it, before the definition: zelprint
    // judges every job's device and folder by the definer's rules.
    if (zel::write_definer_record(home, name, definer_of_call()) != 0)
        return fail("cannot record who defined " + name + ": " + std::strerror(errno));
    if (zel::FileError e = zel::write_prt_config(home, name, cfg, true)) return fail(e.what);

    if (zel::isitup() == 1 && zel::send_sched_msg(zel::make_sched_msg(exists ? 8 : 6, 0, "xxx", name)) != 0)
        return fail(zel::sched_send_failure(errno));
    return 0;
}
