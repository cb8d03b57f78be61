// zellp destinations and owners: switch files followed once, printers and
// classes that refuse, the default destination, and users of other hosts
// mapped through the remote user table.
#include "submit_support.h"
#include "zeltest.h"

#include "zelfiles.h"
#include "zelsectab.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;
using submittest::value_in;

class Dest : public ::testing::Test {
protected:
    void SetUp() override {
        h.write("printers/lp0/configuration", "Status: accept\n");
        h.write("printers/lp1/configuration", "Status: accept\n");
        h.write("printers/lp2/configuration", "Status: accept\n");
        h.write("printers/off/configuration", "Status: reject\n");
        h.write("constants/destdefault", "lp0\n");  // the site's default destination
        // printf repeats its format for each argument, so the file holds them all, each ended by a
        // NUL. That keeps arguments with blanks or line ends apart. A later event overwrites the
        // file.
        h.write("event/spooler.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$LPHOME/event.args\"\n", 0755);
        h.write("work/in.txt", "data\n");
        file = h / "work/in.txt";
    }
    zel::Env env(const std::vector<std::pair<std::string, std::string>>& extra) const {
        zel::Env e = submittest::lp_env(h);
        zel::env_set(e, "TVXNOTUP", "1");
        for (const auto& [k, v] : extra) zel::env_set(e, k, v);
        return e;
    }
    RunResult lp(std::vector<std::string> args,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) const {
        args.insert(args.begin(), h / "bin/zellp");
        return zeltest::run(args, env(extra), "", std::chrono::seconds(60));
    }
    // Returns the second argument of the last event, the text between the first and second NUL:
    // for "a\0" followed by "03\0" that is "03". It is empty when no event has been recorded.
    std::string event_code() const {
        std::string all = h.exists("event.args") ? h.read("event.args") : "";
        std::size_t z = all.find('\0');
        return z == std::string::npos ? "" : all.substr(z + 1, all.find('\0', z + 1) - z - 1);
    }
    HomeTree h;
    std::string file;
};

TEST_F(Dest, SwitchFiles) {
    struct Row {
        const char* name;
        const char* switch_text;  // of lp0
        const char* lp1_switch;   // nullptr: none
        int exit_code;
        const char* dest;         // DT of the request, or the event code when refused
    };
    // Without a line end the last character of the switch file is lost, so "lp1x" leads to lp1. In
    // followed_once lp1 has a switch to lp2 as well, but the request stays at lp1.
    const Row rows[] = {
        {"redirects", "lp1\n", nullptr, 0, "lp1"},
        {"no_line_end_loses_a_character", "lp1x", nullptr, 0, "lp1"},
        {"followed_once", "lp1\n", "lp2\n", 0, "lp1"},
        {"empty_redirects_nothing", "", nullptr, 0, "lp0"},
        {"to_a_refusing_printer", "off\n", nullptr, 1, "11"},
        {"to_an_unknown_name", "nosuch\n", nullptr, 1, "11"},
        {"to_a_path", "../lp1\n", nullptr, 1, "11"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.write("printers/lp0/switch", row.switch_text);
        if (row.lp1_switch != nullptr) h.write("printers/lp1/switch", row.lp1_switch);
        else h.remove("printers/lp1/switch");
        for (const auto& q : {"RID0001", "RID0002", "RID0003", "RID0004", "RID0005", "RID0006", "RID0007"})
            if (h.exists(std::string("queues/") + q)) h.remove(std::string("queues/") + q);
        RunResult r = lp({"-d", "lp0", file});
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
        std::string number = h.read("constants/number");
        // constants/number holds the next number to give out, so the request just made has one
        // less. Adding 10000 and dropping the first digit pads it to four: 2 gives 10001, then
        // "0001".
        std::string rid = "RID" + std::to_string(10000 + std::stoi(number) - 1).substr(1);
        if (row.exit_code == 0) {
            EXPECT_EQ(value_in(h.read("queues/" + rid), "DT"), row.dest);
        } else {
            // A refusal reached through a switch is reported as 11, while a refusing destination
            // named directly gives 03 in the tests below.
            EXPECT_EQ(event_code(), row.dest);
            EXPECT_NE(r.err.find("is unknown or does not accept requests"), std::string::npos) << r.err;
        }
    }
}

TEST_F(Dest, ChangeDoesNotFollowTheSwitch) {
    h.write("printers/lp1/switch", "lp2\n");
    // The request starts at the default, lp0, so the change that follows really moves it.
    ASSERT_EQ(lp({file}).exit_code, 0);
    RunResult r = lp({"-i", "RID0001", "-d", "lp1"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(value_in(h.read("queues/RID0001"), "DT"), "lp1");
    // A refusing printer is no destination for a change either.
    r = lp({"-i", "RID0001", "-d", "off"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Destination off does not accept requests"), std::string::npos) << r.err;
    // The refused change leaves the request at the destination it had.
    EXPECT_EQ(value_in(h.read("queues/RID0001"), "DT"), "lp1");
}

TEST_F(Dest, RefusingClassesAndPrinters) {
    // The first line of a class file is its state and the members follow. Both classes have the
    // same member, so the state alone decides.
    h.write("classes/open", ".accept\nlp0\n");
    h.write("classes/shut", ".reject\nlp0\n");
    // A configuration without a Status line counts as accepting.
    h.write("printers/nostatus/configuration", "Def_form: stock\n");
    // A printer's folder without a configuration that can be read is a
    // destination that refuses; a name with no folder is unknown, not refusing.
    ASSERT_EQ(::mkdir((h / "printers/noconfig").c_str(), 0755), 0);
    // Refusing and unknown destinations both end 1; refusal_message tells them apart, as the text
    // about not accepting requests must appear for the former and be absent for the latter.
    struct Row {
        const char* dest;
        int exit_code;
        bool refusal_message;
    } rows[] = {{"open", 0, false}, {"shut", 1, true}, {"off", 1, true}, {"nostatus", 0, false},
                {".hidden", 1, false}, {"any", 0, false}, {"noconfig", 1, true}, {"nosuch", 1, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dest);
        RunResult r = lp({"-d", row.dest, file});
        EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
        EXPECT_EQ(r.err.find("does not accept requests\n") != std::string::npos &&
                      r.err.find("Destination " + std::string(row.dest) + " does not accept") != std::string::npos,
                  row.refusal_message)
            << r.err;
        if (row.exit_code != 0) {
            EXPECT_EQ(event_code(), "03");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(Dest, DefaultDestination) {
    h.write("constants/destdefault", "lp2\n");
    // LPDEST goes before the site's default, but a value of just a blank counts as not set, so the
    // second request falls back to lp2.
    ASSERT_EQ(lp({file}, {{"LPDEST", "lp1"}}).exit_code, 0);
    ASSERT_EQ(lp({file}, {{"LPDEST", " "}}).exit_code, 0);
    EXPECT_EQ(value_in(h.read("queues/RID0001"), "DT"), "lp1");
    EXPECT_EQ(value_in(h.read("queues/RID0002"), "DT"), "lp2");
    // Without a default (no file, or an empty one) a request must name its
    // destination: the user is told how, and nothing is queued.
    for (const char* text : std::initializer_list<const char*>{"", "\n", nullptr}) {
        // The three rounds are an empty file, a file with an empty line, and no file at all.
        if (text != nullptr) h.write("constants/destdefault", text);
        else h.remove("constants/destdefault");
        auto r = lp({file}, {{"LPDEST", ""}});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "No default destination: give one with -d, or set one with zeldefaults\n"
                         "The request was not accepted\n");
        EXPECT_EQ(event_code(), "03");
        EXPECT_FALSE(h.exists("queues/RID0003"));
    }
    // A fan-out list names the destinations itself.
    h.write("ffeconfig/pair", "066 N\nlp1 none stock all none\nlp2 none stock all none\n");
    auto r = lp({"-f", "pair", file});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The fan-out gets RID0003, the next number after the two accepted requests, so the refused
    // ones above used up none.
    EXPECT_EQ(value_in(h.read("queues/RID0003"), "DT"), "lp1");
}

TEST_F(Dest, RemoteUsersAreMapped) {
    // A row is host, user there and owner here. Host and user must both match: bob is listed for
    // far but not for near, so bob from near becomes tovrix, like a user of an unlisted host.
    ASSERT_EQ(zel::write_remote_table(h / "security/remote.R",
                                      {{"far", "bob", "carl"}, {"near", "eve", "dora"}, {"far", "eve", "fred"}}),
              0);
    struct Row {
        const char* host;
        const char* user;
        const char* owner;
    } rows[] = {{"far", "bob", "carl"}, {"far", "eve", "fred"}, {"near", "bob", "tovrix"}, {"other", "eve", "tovrix"}};
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + "!" + row.user);
        RunResult r = lp({file}, {{"TVXRHOST", row.host}, {"TVXRUSER", row.user}});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        std::string q = h.read("queues/RID000" + std::to_string(++n));
        EXPECT_EQ(value_in(q, "US"), row.owner);
        // The owner is mapped, but HO keeps the user as named on the sending host.
        EXPECT_EQ(value_in(q, "HO"), std::string(row.host) + "!" + row.user);
        std::string all = h.read("event.args");
        // The length is given because a string made from "\0" alone would be empty. With the NUL
        // in front, the remote user's name must stand at the start of an argument.
        EXPECT_NE(all.find(std::string("\0", 1) + row.user), std::string::npos);
    }
    // This host's own users are not looked up.
    struct utsname u;
    ::uname(&u);
    // This row would turn root into carl if the table were consulted for local requests, so an
    // owner of root shows that it is not.
    ASSERT_EQ(zel::write_remote_table(h / "security/remote.R", {{u.nodename, "root", "carl"}}), 0);
    ASSERT_EQ(lp({file}).exit_code, 0);
    EXPECT_EQ(value_in(h.read("queues/RID0005"), "US"), "root");
}

}  // namespace
