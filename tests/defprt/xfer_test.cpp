// Transfer of a printer definition: the argument string and its split on the
// receiving side, the values refused before they travel, and real transfers
// to status servers on three loopback hosts of which the second is down, by
// the store's code and through the editor's F6 in tmux.
#include "zeldefargs.h"
#include "zeldpxfer.h"
#include "tmux_pane.h"
#include "zelbackend.h"
#include "zelfiles.h"
#include "zelprocpaths.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace zeldefprt;
using namespace std::chrono_literals;

namespace {

Printer sample() {
    Printer p;
    p.name = "lp7";
    p.device = "/dev/null";
    p.model = "lpstandard";
    p.terminfo = "dumb";
    p.mode = "parallel";
    p.filebreak = "s";
    p.copybreak = "n";
    p.lf_crlf = "y";
    p.banner = "banner";
    p.sleep = "3";
    p.purge_time = "600";
    p.form = "stock";
    p.trantable = "standard";
    p.filter2 = "cat -v";
    p.filter3 = "none";
    p.pcap = "none";
    p.url = "http://printers/lp7";
    p.cmd1 = "none";
    p.xcmd = "none";
    p.comments = "first floor";
    return p;
}

TEST(DefinitionArgs, BuiltAndSplitBack) {
    Printer p = sample();
    const std::string args = definition_args(p);
    EXPECT_EQ(args,
              "-p lp7 -b -v/dev/null -mlpstandard -Tdumb -omode=parallel -ofilesometimes -onocopybreak -olfc"
              " -obanner -osleep=3 -opurgetime=600 -oform=stock -otrantable=standard -ofilter2=\"cat -v\""
              " -ofilter3=\"none\" -opcap=none -ourl=\"http://printers/lp7\" -ocmd1=\"none\" -oxcmd=\"none\""
              " -ocmnt=\"first floor\" -z");
    auto argv = zel::split_definition_args(args);
    ASSERT_TRUE(argv);
    EXPECT_EQ(argv->size(), 23u);
    EXPECT_EQ((*argv)[0], "-p");
    EXPECT_EQ((*argv)[1], "lp7");
    EXPECT_EQ((*argv)[15], "-ofilter2=cat -v");
    EXPECT_EQ(argv->back(), "-z");
    p.banner = "nobanner";
    p.filebreak = "y";
    EXPECT_NE(definition_args(p).find(" -onobanner"), std::string::npos);
    EXPECT_NE(definition_args(p).find(" -ofilebreak"), std::string::npos);
}

TEST(DefinitionArgs, ValuesAShellWouldReadAreRefused) {
    struct Case {
        const char* what;
        void (*change)(Printer&);
    } cases[] = {
        {"command in a quoted filter", [](Printer& p) { p.filter2 = "$(touch CANARY)"; }},
        {"backquotes in comments", [](Printer& p) { p.comments = "`touch CANARY`"; }},
        {"quote ending the quoted value", [](Printer& p) { p.url = "x\" -oother=\"y"; }},
        {"semicolon", [](Printer& p) { p.filter3 = "cat; touch CANARY"; }},
        {"pipe in the device", [](Printer& p) { p.device = "/dev/null|touch"; }},
        {"blank in the device", [](Printer& p) { p.device = "/dev/null -z"; }},
        {"free-print port", [](Printer& p) { p.device = "/dev/lp(3)"; }},
        {"newline", [](Printer& p) { p.form = "stock\n"; }},
        {"ampersand in the model", [](Printer& p) { p.model = "x&y"; }},
        {"empty device", [](Printer& p) { p.device = ""; }},
    };
    EXPECT_TRUE(definition_travels(sample()));
    for (const Case& c : cases) {
        Printer p = sample();
        c.change(p);
        EXPECT_FALSE(definition_travels(p)) << c.what;
    }
    Printer p = sample();
    p.filter2 = "pr -h 'my title' | cat";  // quotes and pipes travel inside double quotes
    EXPECT_TRUE(definition_travels(p));
}

// What is refused, and what the refusal names: an empty value only where
// the next word would be taken for it; an empty "-oword=" value travels.
TEST(DefinitionArgs, TheFaultNamesTheValueAndWhy) {
    using Why = DefinitionFault::Why;
    struct Case {
        const char* what;
        void (*change)(Printer&);
        std::optional<Why> why;
        const char* option;
    } cases[] = {
        {"empty translation table", [](Printer& p) { p.trantable = ""; }, std::nullopt, ""},
        {"empty sleep, form, pcap and mode",
         [](Printer& p) { p.sleep = p.form = p.pcap = p.mode = p.purge_time = ""; }, std::nullopt, ""},
        {"empty quoted values", [](Printer& p) { p.filter2 = p.url = p.comments = ""; }, std::nullopt, ""},
        {"empty name", [](Printer& p) { p.name = ""; }, Why::Empty, "-p"},
        {"empty device", [](Printer& p) { p.device = ""; }, Why::Empty, "-v"},
        {"empty model", [](Printer& p) { p.model = ""; }, Why::Empty, "-m"},
        {"empty terminal type", [](Printer& p) { p.terminfo = ""; }, Why::Empty, "-T"},
        {"command in the table", [](Printer& p) { p.trantable = "$(touch CANARY)"; }, Why::ShellCharacter,
         "-otrantable"},
        {"blank in the sleep", [](Printer& p) { p.sleep = "5 -x"; }, Why::ShellCharacter, "-osleep"},
        {"backquote in a quoted value", [](Printer& p) { p.xcmd = "`id`"; }, Why::ShellCharacter, "-oxcmd"},
        {"first fault in argument order",
         [](Printer& p) { p.comments = "$x"; p.device = "a|b"; }, Why::ShellCharacter, "-v"},
        {"too long", [](Printer& p) { p.filter2 = p.filter3 = p.url = p.cmd1 = p.xcmd = p.comments = std::string(170, 'x'); },
         Why::TooLong, ""},
    };
    for (const Case& c : cases) {
        Printer p = sample();
        c.change(p);
        auto f = definition_fault(p);
        ASSERT_EQ(f.has_value(), c.why.has_value()) << c.what;
        EXPECT_EQ(definition_travels(p), !c.why.has_value()) << c.what;
        if (!f) {
            // It splits back into the same 23 arguments, the empty ones kept.
            auto argv = zel::split_definition_args(definition_args(p));
            ASSERT_TRUE(argv) << c.what;
            EXPECT_EQ(argv->size(), 23u) << c.what;
            continue;
        }
        EXPECT_EQ(f->why, *c.why) << c.what;
        EXPECT_EQ(f->option, c.option) << c.what;
    }
    EXPECT_EQ(fault_text({Why::Empty, "-v", ""}), "-v is empty");
    EXPECT_EQ(fault_text({Why::ShellCharacter, "-oxcmd", ""}), "shell char in -oxcmd");
}

TEST(DefinitionArgs, TheServersSplit) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
        bool ok;
    } cases[] = {
        {"-p lp1 -z", {"-p", "lp1", "-z"}, true},
        {"  -p   lp1  ", {"-p", "lp1"}, true},
        {"-ofilter2=\"a b\" -z", {"-ofilter2=a b", "-z"}, true},
        {"-ocmnt=\"\"", {"-ocmnt="}, true},
        {"\"\"", {""}, true},
        {"", {}, true},
        {"-ofilter2=\"open", {}, false},
        {"-p lp1; touch x", {}, false},
        {"-p lp1\n-z", {}, false},
        {"-p\tlp1", {}, false},
    };
    for (const Case& c : cases) {
        auto r = zel::split_definition_args(c.text);
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*r, c.want) << c.text;
        }
    }
    EXPECT_FALSE(zel::split_definition_args(std::string(1001, 'a')));
}

// Three loopback hosts: status servers on 127.0.0.1 and 127.0.0.3, each with
// a home tree of its own; nothing listens on 127.0.0.2.
class Transfer : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree editor, first, third;

    void SetUp() override {
        editor.use();
        for (auto [home, host] : {std::pair{&first, "127.0.0.1"}, std::pair{&third, "127.0.0.3"}}) {
            auto r = zeltest::run({*home / "bin/zelbkst", host}, home->env());
            ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
            ASSERT_TRUE(zeltest::wait_until([&] { return home->exists("system/bkstprocess") &&
                                                         !home->read("system/bkstprocess").empty(); }));
        }
        editor.write("security/rmhosts", "127.0.0.1\n127.0.0.2\n127.0.0.3\n");
    }
    void TearDown() override {
        for (auto* home : {&first, &third}) zeltest::run({*home / "bin/zelbkstshut"}, home->env(), {}, 30s);
    }
    bool defined(const zeltest::HomeTree& home, const std::string& name) const {
        // lpadmin writes the configuration, then the accessories, then the script.
        return zeltest::wait_until([&] { return home.exists("interfaces/" + name); }, 30s);
    }
};

TEST_F(Transfer, SecondHostDownTheOthersGetTheDefinition) {
    Printer p = sample();
    // The receiving hosts' root approved the extra filter line; a line it
    // did not approve is refused there (the sender chooses, never composes).
    p.filter2 = "/usr/bin/dash";
    for (const char* host : {"127.0.0.1", "127.0.0.3"}) {
        XferOutcome o = transfer_one(p, host, "root", 30);
        EXPECT_EQ(o.result, Xfer::Answered);
        EXPECT_FALSE(o.accepted) << host;
    }
    EXPECT_FALSE(first.exists("printers/lp7/configuration"));
    EXPECT_FALSE(third.exists("printers/lp7/configuration"));
    for (auto* home : {&first, &third}) home->write("constants/filters", "cat -v\n");
    p = sample();
    XferOutcome a = transfer_one(p, "127.0.0.1", "root", 30);
    XferOutcome b = transfer_one(p, "127.0.0.2", "root", 30);
    XferOutcome c = transfer_one(p, "127.0.0.3", "root", 30);
    EXPECT_EQ(a.result, Xfer::Answered);
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(b.result, Xfer::ConnectFailed);
    EXPECT_EQ(c.result, Xfer::Answered);
    EXPECT_TRUE(c.accepted);
    for (const auto* home : {&first, &third}) {
        ASSERT_TRUE(defined(*home, "lp7")) << home->read("messages/messages");
        std::string conf = home->read("printers/lp7/configuration");
        EXPECT_NE(conf.find("Mode: parallel\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find("Filter2: cat -v\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find("Filebreak: s\n"), std::string::npos) << conf;
        EXPECT_NE(home->read("printers/lp7/accessories").find("COMMENTS: first floor\n"), std::string::npos);
    }
    EXPECT_EQ(editor.log_matching("Printer lp7 not sent to host 127.0.0.2").size(), 1u);
    EXPECT_EQ(editor.log_matching("Cannot connect: the host refused").size(), 1u);

    // Refused before anything travels; a user who is no administrator there is answered DENIED.
    p.filter2 = "$(touch CANARY)";
    EXPECT_EQ(transfer_one(p, "127.0.0.1", "root", 30).result, Xfer::Unsafe);
    XferOutcome d = transfer_one(sample(), "127.0.0.3", "nobody", 30);
    EXPECT_EQ(d.result, Xfer::Answered);
    EXPECT_FALSE(d.accepted);
    EXPECT_FALSE(first.exists("CANARY"));
    EXPECT_EQ(transfer_one(sample(), "no-such-host.invalid", "root", 30).result, Xfer::NoHost);
}

// A printer whose attach record has no translation table (as the editor
// saves one by default) reaches both hosts; a value a shell would read is
// refused here, and the log says which value and why.
TEST_F(Transfer, EmptyTranslationTableTravelsShellCharactersDoNot) {
    editor.write("printers/lp9/configuration",
                 "Mode: parallel\nDevice: /dev/null\nTerminfo: dumb\nStty: none\nFilter: $LPHOME/bin/zelfilter\n"
                 "Enabled: n\nActive: n\nFilename: none\nBanner: banner\nForm: stock\nSleep: 05\nPendform: xxxx\n"
                 "Status: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\nFilebreak: y\nCopybreak: y\n"
                 "Lf_crlf: n\nDef_form: stock\nPurgetime: 300\nPcap: none\n");
    editor.write("printers/lp9/lock", "0");
    ASSERT_EQ(zel::write_attach_file(editor.path(), {{"lp9", "/dev/console", zel::kAttachEmptyField,
                                                      zel::kAttachEmptyField}}),
              0);
    Store store(editor.path());
    ASSERT_EQ(store.load_lists(), 0);
    ASSERT_EQ(store.load("lp9"), LoadResult::Editable);
    Printer p = store.p;
    ASSERT_EQ(p.trantable, "");
    for (const char* host : {"127.0.0.1", "127.0.0.3"}) {
        XferOutcome x = transfer_one(p, host, "root", 30);
        EXPECT_EQ(x.result, Xfer::Answered) << host << editor.read("messages/messages");
        EXPECT_TRUE(x.accepted) << host;
    }
    for (const auto* home : {&first, &third}) {
        ASSERT_TRUE(defined(*home, "lp9")) << home->read("messages/messages");
        EXPECT_NE(home->read("printers/lp9/configuration").find("Device: /dev/null\n"), std::string::npos);
    }
    EXPECT_TRUE(editor.log_matching("not sent").empty()) << editor.read("messages/messages");

    p.trantable = "$(touch CANARY)";
    XferOutcome x = transfer_one(p, "127.0.0.1", "root", 30);
    EXPECT_EQ(x.result, Xfer::Unsafe);
    ASSERT_TRUE(x.fault);
    EXPECT_EQ(x.fault->option, "-otrantable");
    EXPECT_EQ(editor.log_matching("Printer lp9 not sent to host 127.0.0.1").size(), 1u);
    EXPECT_EQ(editor.log_matching("Definition value -otrantable holds a character a shell would read").size(), 1u);
    p = store.p;
    p.device = "";
    EXPECT_EQ(transfer_one(p, "127.0.0.3", "root", 30).result, Xfer::Unsafe);
    EXPECT_EQ(editor.log_matching("Definition value -v is empty").size(), 1u);
    EXPECT_TRUE(editor.log_matching("Unknown failure").empty());
    EXPECT_FALSE(first.exists("CANARY"));
    EXPECT_FALSE(editor.exists("CANARY"));
}

// A device path whose meaning the opening process decides (its own
// descriptors through /dev and /proc) is refused by the receiving host,
// root's own transfer too: the host's lpadmin runs for a caller there, never
// as root in person.
TEST_F(Transfer, PathsTheOpenerDecidesAreRefusedByTheReceivingHost) {
    for (const zeltest::ProcessPath& c : zeltest::opener_decided_paths()) {
        SCOPED_TRACE(c.device);
        Printer p = sample();
        p.filter2 = "none";
        p.device = c.device;
        p.mode = c.mode;
        XferOutcome o = transfer_one(p, "127.0.0.1", "root", 30);
        EXPECT_EQ(o.result, Xfer::Answered);
        EXPECT_FALSE(o.accepted);
        EXPECT_NE(o.failure.find(zeltest::kProcPathRefusal), std::string::npos) << o.failure;
        EXPECT_FALSE(first.exists("printers/lp7/configuration"));
    }
}

TEST_F(Transfer, F6ShowsEachHostsResult) {
    editor.write("printers/lp8/configuration",
                 "Mode: parallel\nDevice: /dev/null\nTerminfo: dumb\nStty: none\nFilter: $LPHOME/bin/zelfilter\n"
                 "Enabled: n\nActive: n\nFilename: none\nBanner: banner\nForm: stock\nSleep: 05\nPendform: xxxx\n"
                 "Status: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\nFilebreak: y\nCopybreak: y\n"
                 "Lf_crlf: n\nDef_form: stock\nPurgetime: 300\nPcap: none\n");
    zel::Env env = editor.env();
    zel::env_unset(env, "TVXATTR");
    zeltest::TmuxPane pane({ZCT_RUN, editor / "bin/zeldefprt", "lp8"}, env);
    ASSERT_TRUE(pane.wait_for("[lp8"));
    pane.keys({"F6"});
    ASSERT_TRUE(pane.wait_for("127.0.0.3"));
    pane.keys({"Space", "Down", "Space", "Down", "Space", "Enter"});
    ASSERT_TRUE(pane.wait_for("Transfer results", true, 60s));
    std::string s = pane.screen();
    EXPECT_NE(s.find("127.0.0.1            sent"), std::string::npos) << s;
    EXPECT_NE(s.find("127.0.0.2            cannot connect"), std::string::npos) << s;
    EXPECT_NE(s.find("127.0.0.3            sent"), std::string::npos) << s;
    pane.keys({"Space"});
    EXPECT_TRUE(defined(first, "lp8"));
    EXPECT_TRUE(defined(third, "lp8"));
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.wait_for("[driver exited 0]"));
}

}  // namespace
