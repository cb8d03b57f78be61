// Support of the dispatcher tests: a scheduler in a private tree whose
// bin/zelprint is a stand-in that keeps its arguments and ends each job as
// the test tells it.
#pragma once

#include "gettxt.h"
#include "zeldaemon.h"
#include "zelfiles.h"
#include "zellog.h"
#include "zelprtconf.h"
#include "zelreqread.h"
#include "zelreqrec.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace dispatch_test {

using namespace std::chrono_literals;


// The stand-in: its arguments (as the kernel passed them) go to
// tmp/args.<rid>, its request id is appended to tmp/order, and the job ends
// with the status in tmp/mode.<rid> (0 when missing); "wait" waits for a
// cancel (10) or suspend (11) from the scheduler on the printer's type;
// "gate" writes its process id to tmp/pid.<rid>, waits until tmp/go.<rid>
// exists, sends end status 0 and ends, leaving tmp/sent.<rid>.
inline std::string fake_zelprint() {
    return std::string("#!/bin/sh\n"
                       "cat /proc/$$/cmdline > \"$LPHOME/tmp/args.$5.part\"\n"
                       "mv \"$LPHOME/tmp/args.$5.part\" \"$LPHOME/tmp/args.$5\"\n"
                       "echo \"$5\" >> \"$LPHOME/tmp/order\"\n"
                       "mode=0\n"
                       "[ -f \"$LPHOME/tmp/mode.$5\" ] && mode=$(cat \"$LPHOME/tmp/mode.$5\")\n"
                       "if [ \"$mode\" = hang ]; then exec sleep 1000; fi\n"
                       "gate=n\n"
                       "if [ \"$mode\" = gate ]; then\n"
                       "  gate=y; mode=0; echo $$ > \"$LPHOME/tmp/pid.$5\"; n=0\n"
                       "  while [ ! -f \"$LPHOME/tmp/go.$5\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
                       "fi\n"
                       "if [ \"$mode\" = wait ]; then\n"
                       "  got=$(") + ZEL_SCHEDMSG + " recv --type \"$1\" --wait)\n" +
           "  case \"$got\" in\n"
           "    *' code=2 '*) mode=10 ;;\n"
           "    *' code=10 '*) mode=11 ;;\n"
           "    *) mode=8 ;;\n"
           "  esac\n"
           "fi\n" +
           ZEL_SCHEDMSG + " send --code 1 --value \"$mode\" --rid \"$5\" --name \"$2\"\n" +
           "if [ $gate = y ]; then : > \"$LPHOME/tmp/sent.$5\"; fi\n";
}

inline constexpr const char* kRecordScript =
    "#!/bin/sh\necho \"$PRINTER\" >> \"$LPHOME/tmp/disabled\"\n";
inline constexpr const char* kPurgeScript =
    "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s\\n' \"$PRINTER\" \"$FORM_NAME\" \"$TITLE\" \"$ARCHIVE\" \"$KEEP\" \"$*\""
    " >> \"$LPHOME/tmp/purged\"\n";

inline std::string config(const std::map<std::string, std::string>& with = {}) {
    static const std::vector<std::pair<std::string, std::string>> base{
        {"Mode", "serial"},      {"Device", "/dev/null"}, {"Terminfo", "dumb"},
        {"Stty", "9600 cs8"},    {"Filter", "$LPHOME/bin/zelfilter"},
        {"Enabled", "y"},        {"Active", "n"},         {"Filename", "none"},
        {"Banner", "banner"},    {"Form", "stock"},       {"Sleep", "05"},
        {"Pendform", "xxxx"},    {"Status", "accept"},    {"Filter2", "none"},
        {"Filter3", "none"},     {"Model", "lpstandard"}, {"Filebreak", "y"},
        {"Copybreak", "y"},      {"Lf_crlf", "n"},        {"Def_form", "stock"},
        {"Purgetime", "300"},    {"Pcap", "none"}};
    std::string out;
    for (const auto& [key, value] : base) {
        auto it = with.find(key);
        std::string v = it == with.end() ? value : it->second;
        if (v != "-") out += key + ": " + v + "\n";
    }
    return out;
}

// A complete record with some keys replaced; a value "-" leaves the key out.
inline std::vector<std::string> record(const std::string& rid, const std::map<std::string, std::string>& with) {
    static const std::vector<std::pair<std::string, std::string>> base{
        {"DT", "lp1"},     {"ST", "0"},          {"EX", "0"},        {"TL", "000000001000"},
        {"FL", ""},        {"HO", "here!ann"},   {"FE", "none"},     {"CR", "001"},
        {"HD", "resume"},  {"CP", "000"},        {"PT", "0000001"},  {"PP", "0000000"},
        {"OP", "nob "},    {"TT", "Title"},      {"FM", "stock"},    {"PC", "default"},
        {"CS", "default"}, {"FT", "simple"},     {"PR", "20"},       {"TM", "000000000000"},
        {"LP", "66"},      {"US", "ann"},        {"TE", "000000000000"}};
    std::vector<std::string> out;
    for (const auto& [key, value] : base) {
        auto it = with.find(key);
        std::string v = it == with.end() ? value : it->second;
        if (key == "FL" && v.empty()) v = rid;
        if (v != "-") out.push_back(key + " " + v);
    }
    for (const auto& [key, value] : with)
        if (std::none_of(base.begin(), base.end(), [&](const auto& b) { return b.first == key; }))
            out.push_back(key + " " + value);
    return out;
}

class Dispatch : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    pid_t daemon = -1;

    void SetUp() override {
        home.use();
        home.remove("bin/zelprint");
        home.write("bin/zelprint", fake_zelprint(), 0755);
        home.write("event/disable.sh", kRecordScript, 0755);
        home.write("event/purge.sh", kPurgeScript, 0755);
        home.write("constants/mail", "n\n");
    }

    std::string stem(SysMsg number) const {
        std::string t = zel::catalog_text(number);
        return t.substr(0, t.find('%'));
    }
    std::size_t logged(SysMsg number) const { return home.log_matching(stem(number)).size(); }

    void printer(const std::string& name, const std::map<std::string, std::string>& with = {}) const {
        home.write("printers/" + name + "/configuration", config(with));
        home.write("printers/" + name + "/lock", "0");
    }
    void queue(const std::string& rid, const std::map<std::string, std::string>& with = {},
               const std::string& mode = "") const {
        home.write("reports/" + rid, "data of " + rid + "\n", 0400);
        home.write_queue_file(rid, record(rid, with));
        if (!mode.empty()) home.write("tmp/mode." + rid, mode);
    }

    void start() {
        auto r = zeltest::run({home / "bin/zelsched"}, home.env(), {}, 60s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_TRUE(zeltest::wait_until([&] { return logged(SysMsg::print_scheduler_started) == 1; })) << home.read("messages/messages");
        daemon = zel::lock_holder(zel::kSchedLockFile);
        ASSERT_GT(daemon, 1);
    }
    void stop() {
        auto r = zeltest::run({home / "bin/zelshut"}, home.env(), {}, 60s);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        if (daemon > 1) zeltest::wait_exit(daemon);
        daemon = -1;
    }
    void send(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{ZEL_SCHEDMSG, "send"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = zeltest::run(argv, home.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    std::string key(const std::string& rid, const std::string& k) const {
        for (const auto& l : zel::split_lines(home.read("queues/" + rid)))
            if (l.rfind(k + " ", 0) == 0) return l.substr(3);
        return "<none>";
    }
    // A key of the request as the scheduler's table holds it ("<none>"
    // without the key or the request, "<no table>" when it cannot be read).
    std::string table_key(const std::string& rid, const std::string& k) const {
        zel::RequestList list;
        if (zel::read_requests(list) != 0 || list.source != zel::RequestSource::table) return "<no table>";
        for (const auto& r : list.requests) {
            if (r.rid != rid) continue;
            for (const auto& l : zel::split_lines(r.text))
                if (l.rfind(k + " ", 0) == 0) return l.substr(3);
        }
        return "<none>";
    }
    bool reaches(const std::string& rid, const std::string& st) const {
        return zeltest::wait_until([&] { return key(rid, "ST") == st; }, 30s);
    }
    std::string prt(const std::string& name, const std::string& k) const {
        for (const auto& l : zel::split_lines(home.read("printers/" + name + "/configuration")))
            if (l.rfind(k + ": ", 0) == 0) return l.substr(k.size() + 2);
        return "<none>";
    }
    bool started(const std::string& rid) const { return home.exists("tmp/args." + rid); }
    // The arguments the stand-in received, after /bin/sh and its own path.
    std::vector<std::string> args(const std::string& rid) const {
        std::string text = home.read("tmp/args." + rid);
        std::vector<std::string> out;
        for (std::size_t at = 0, nul; (nul = text.find('\0', at)) != std::string::npos; at = nul + 1)
            out.push_back(text.substr(at, nul - at));
        if (out.size() >= 2) out.erase(out.begin(), out.begin() + 2);
        return out;
    }
    std::vector<std::string> lines(const std::string& rel) const { return zel::split_lines(home.read(rel)); }
};

}  // namespace dispatch_test
