// lpadmin (stand-in for the printer administration program): defines or
// redefines a printer from the printer definition arguments, one option per
// argument:
//   lpadmin -p NAME [-b] [-vDEVICE] [-mMODEL] [-TTERMINFO] [-oWORD[=VALUE]]... [-z]
// with the words mode=, filebreak, filesometimes, nofilebreak, copybreak,
// nocopybreak, lfc, nolfc, banner, nobanner, sleep=, purgetime=, form=,
// filter2=, filter3=, pcap=, url=, cmd1=, xcmd=, cmnt= (trantable= is taken
// and ignored: attach records have their own command). It writes
// printers/NAME/configuration (a new printer starts disabled, as a saved
// definition does), the accessories and an empty lock file, copies the
// model to interfaces/NAME, and tells a running scheduler (command 6 for a
// new printer, 8 for a changed one).
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelmodes.h"
#include "zelnames.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelshared.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "lpadmin: %s\n", why.c_str());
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

}  // namespace

int main(int argc, char** argv) {
    std::string name, device, model, term;
    std::map<std::string, std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-') return fail("unexpected argument " + a);
        std::string v;
        switch (a[1]) {
        case 'b': case 'z': break;
        case 'p': if (!value_of(argc, argv, i, name)) return fail("-p needs a printer"); break;
        case 'v': if (!value_of(argc, argv, i, device)) return fail("-v needs a device"); break;
        case 'm': if (!value_of(argc, argv, i, model)) return fail("-m needs a model"); break;
        case 'T': if (!value_of(argc, argv, i, term)) return fail("-T needs a terminal type"); break;
        case 'o': {
            if (!value_of(argc, argv, i, v)) return fail("-o needs a word");
            std::size_t eq = v.find('=');
            std::string key = v.substr(0, eq);
            std::string val = eq == std::string::npos ? "" : v.substr(eq + 1);
            if (!val.empty() && val.back() == '"') val.pop_back();
            if (!val.empty() && val.front() == '"') val.erase(0, 1);
            words[key] = val;
            break;
        }
        default: return fail("unknown option " + a);
        }
    }
    if (!zel::valid_printer_name(name)) return fail("a printer name of 1 to 14 characters is needed");
    const std::string home = zel::home_dir();
    std::string dir = home + "/printers/" + name;
    bool exists = ::access((dir + "/configuration").c_str(), F_OK) == 0;

    zel::ConfigDefaults defaults = zel::load_config_defaults(home);
    zel::PrinterConfig cfg = zel::new_printer_config(defaults);
    if (exists && zel::read_prt_config(home, name, cfg)) return fail("cannot read the configuration of " + name);
    using K = zel::PrtKey;
    if (words.count("mode")) {
        const zel::PrinterMode* m = zel::find_mode(words["mode"]);
        if (m == nullptr) return fail("unknown mode " + words["mode"]);
        cfg[K::Mode] = m->word;
        cfg[K::Filter] = zel::mode_filter(*m);
        if (m->model) cfg[K::Model] = m->model;
        if (m->lf_crlf) cfg[K::Lf_crlf] = m->lf_crlf;
        if (!m->serial) cfg[K::Stty] = "none";
    }
    if (!device.empty()) cfg[K::Device] = device;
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

    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fail("cannot make " + dir);
    if (zel::FileError e = zel::write_prt_config(home, name, cfg, true)) return fail(e.what);
    std::string acc;
    for (const auto& [label, w] : {std::pair{"URL: ", "url"}, {"CMD1: ", "cmd1"}, {"XCMD: ", "xcmd"},
                                   {"COMMENTS: ", "cmnt"}}) {
        std::string v = words.count(w) && !words[w].empty() ? words[w] : "none";
        if (zel::has_control(v)) return fail(std::string("bad value for ") + w);
        acc += std::string(label) + v + "\n";
    }
    if (zel::replace_whole(dir + "/accessories", acc, 0644) != 0) return fail("cannot write the accessories");
    int lock = zel::open_system_file(dir + "/lock", O_WRONLY, zel::kModePrinterLock);
    if (lock >= 0) {
        if (!exists) (void)!::write(lock, "0", 1);
        ::close(lock);
    }
    std::string script;
    if (zel::read_file(home + "/model/" + cfg[K::Model], script) != 0) return fail("no model " + cfg[K::Model]);
    if (zel::replace_whole(home + "/interfaces/" + name, script, 0755) != 0)
        return fail("cannot write the interface script");

    if (zel::isitup() == 1 && zel::send_sched_msg(zel::make_sched_msg(exists ? 8 : 6, 0, "xxx", name)) != 0)
        return fail(zel::sched_send_failure(errno));
    return 0;
}
