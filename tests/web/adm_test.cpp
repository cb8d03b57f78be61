// The printer administration program's logic: the form's values decoded and
// checked (hostile ones refused), the mode rules, the operation the buttons
// choose, the replies it reads and the definition arguments it sends.
#include "zeladm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace zeladm;

namespace {

const Defaults kDefaults{"9600 cs8", "dumb", "lpserial", "300", "stock"};

Form form(const std::string& text) { return parse_form(zelweb::Query(text), kDefaults); }

TEST(AdmForm, ValuesAreDecodedWholeAndKeptAsTyped) {
    Form f = form("ptrname=new&newname=p5&mode=serial&device=%2Fdev%2FttyS0&cmnt=Room+12+%28east%29"
                  "&filter2=tr+a-z+A-Z&purgedelay=600&banner=n&filebreak=n&model=mine&urladdress=http%3A%2F%2Fh%2Fp");
    EXPECT_TRUE(f.errors.empty()) << f.errors.front();
    EXPECT_TRUE(f.p.new_printer);
    EXPECT_EQ(f.p.name, "p5");
    EXPECT_EQ(f.p.device, "/dev/ttyS0");
    EXPECT_EQ(f.p.comments, "Room 12 (east)");
    EXPECT_EQ(f.p.filter2, "tr a-z A-Z");
    EXPECT_EQ(f.p.url, "http://h/p");
    EXPECT_EQ(f.p.purge, "600");
    EXPECT_EQ(f.p.banner, "nobanner");
    EXPECT_EQ(f.p.filebreak, 'n');
    // A new serial printer keeps the model chosen.
    EXPECT_EQ(f.p.model, "mine");
    // The sleep is never taken from the form; the current form is the default.
    EXPECT_EQ(f.p.sleep, "05");
    EXPECT_EQ(f.p.form, "stock");
    // The table list's empty first choice is no table.
    EXPECT_EQ(form("trantable=").p.trantable, "standard");
    EXPECT_EQ(form("trantable=upper").p.trantable, "upper");
}

TEST(AdmForm, HostileValuesAreRefusedNeverCut) {
    // Refused in every field.
    const std::string everywhere[] = {"%24%28touch+CANARY%29", "%60touch+CANARY%60", "a%3Bb", "a%22b",
                                      "a%0Ab", "a%5Cb", std::string(300, 'x'), "%2"};
    // Refused in names and devices; a free text, which travels in double
    // quotes and is never read by a shell, takes them literally.
    const std::string in_names[] = {"a%7Cb", "a%26b", "..%2F..%2Fetc", "a+b", "a%27b", "a%2Cb"};
    auto refused = [](const std::string& field, const std::string& value) {
        Form f = form("ptrname=new&" + field + "=" + value);
        // The field keeps its default: nothing of the value is taken.
        return f.errors.size() == 1 && f.p.comments == "none" && f.p.filter2 == "none" && f.p.device == "/dev/??" &&
               f.p.name.empty() && f.p.mode == "serial" && f.p.terminfo == "dumb";
    };
    for (const auto& h : everywhere)
        for (const char* field : {"newname", "device", "cmnt", "filter2", "terminfo", "mode"})
            EXPECT_TRUE(refused(field, h)) << field << "=" << h;
    for (const auto& h : in_names)
        for (const char* field : {"newname", "device", "terminfo", "mode"}) EXPECT_TRUE(refused(field, h)) << field << "=" << h;
    EXPECT_EQ(form("cmnt=a%7Cb+%26+..%2Fc").p.comments, "a|b & ../c");
    EXPECT_EQ(form("cmnt=Jo%27s%2C+front").p.comments, "Jo's, front");
    // An empty name is no name; an empty comment is none.
    EXPECT_EQ(form("ptrname=new&newname=&cmnt=").p.comments, "none");
    EXPECT_TRUE(form("ptrname=new&newname=").p.name.empty());
    // A relative device path or one that steps up is refused; host!queue is a device.
    EXPECT_FALSE(form("device=dev%2Flp").errors.empty());
    EXPECT_FALSE(form("device=%2Fdev%2F..%2Fetc%2Fpasswd").errors.empty());
    EXPECT_TRUE(form("mode=system&device=printhost%21lp").errors.empty());
    // A purge delay that is not a number is the purge error, not a refusal line.
    Form p = form("purgedelay=12a");
    EXPECT_TRUE(p.purge_error);
    EXPECT_TRUE(p.errors.empty());
}

TEST(AdmForm, ModeRulesAndOperation) {
    struct Case {
        std::string text;
        std::string model;
    } cases[] = {
        {"ptrname=new&newname=p5&mode=termserv&model=mine", "lptermserv"},
        {"ptrname=new&newname=p5&mode=directory&model=mine", "lpstandard"},
        {"ptrname=new&newname=p5&mode=netprint&model=mine", "lpsystem"},
        {"ptrname=new&newname=p5&mode=aixlpport&model=mine", "mine"},
        {"ptrname=lp0&mode=pipe&model=lpsystem", "lpstandard"},  // a standard model follows the mode
        {"ptrname=lp0&mode=pipe&model=mine", "mine"},            // another model of a known printer stays
    };
    for (const auto& c : cases) EXPECT_EQ(form(c.text).p.model, c.model) << c.text;

    EXPECT_EQ(form("ptrname=lp0").op, Op::Display);
    EXPECT_EQ(form("ptrname=lp0&readprn=LOAD+CONFIGURATION").op, Op::Display);
    EXPECT_EQ(form("save=SAVE").op, Op::Save);
    EXPECT_EQ(form("override=OVERRIDE").op, Op::Override);
    EXPECT_EQ(form("save=SAVE&delete=DELETE").op, Op::Delete);
    // A word in a value decides nothing.
    EXPECT_EQ(form("cmnt=DELETE&xcmd=SAVE").op, Op::Display);
    Form h = form("HOST=a&HOST=b.example&save=SAVE&HOST=c");
    EXPECT_EQ(h.hosts, (std::vector<std::string>{"a", "b.example", "c"}));
}

TEST(AdmReplies, ConfigurationAttachDefaultsAndStty) {
    const std::string config =
        "Mode: serial\nDevice: /dev/ttyS1\nTerminfo: vt100\nStty: 19200 cs8 -parenb cstopb -ixon ctsxon -opost tab3 nl1\n"
        "Enabled: n\nActive: n\nBanner: nobanner\nForm: letter\nSleep: 7\nFilter2: none\nModel: lpserial\n"
        "Filebreak: n\nCopybreak: y\nLf_crlf: y\nDef_form: plain\nPurgetime: 900\nPcap: none\n"
        "URL: http://p\nCMD1: none\nXCMD: none\nCOMMENTS: Enabled: y in the comment\n";
    ConfigReply r = parse_config_reply("lp1\x06" "0" + config + "\x06" "cls,");
    ASSERT_EQ(r.kind, ConfigReply::Kind::Config);
    EXPECT_FALSE(enabled_or_active(r.text));  // a comment does not enable it
    Printer p;
    load_config(r.text, p);
    EXPECT_EQ(p.device, "/dev/ttyS1");
    EXPECT_EQ(p.sleep, "7");
    EXPECT_EQ(p.form, "letter");
    EXPECT_EQ(p.default_form, "plain");
    EXPECT_EQ(p.filebreak, 'n');
    EXPECT_EQ(p.comments, "Enabled: y in the comment");
    EXPECT_EQ(p.stty.baud, "19200");
    EXPECT_EQ(p.stty.databits, "8");
    EXPECT_EQ(p.stty.parity, "none");
    EXPECT_EQ(p.stty.stopbits, "2");
    EXPECT_EQ(p.stty.ixon, '-');
    EXPECT_EQ(p.stty.ctsxon, '+');
    EXPECT_EQ(p.stty.opost, '-');
    EXPECT_EQ(p.stty.tabdelay, "tab3");
    EXPECT_EQ(p.stty.nldelay, "nl1");
    EXPECT_TRUE(enabled_or_active("Mode: pipe\nEnabled: y\n"));
    EXPECT_TRUE(enabled_or_active("Active: y\n"));
    EXPECT_EQ(parse_config_reply("lp9\x06UNKNOWN\x06").kind, ConfigReply::Kind::Unknown);
    EXPECT_EQ(parse_config_reply("lp9\x06" "DENIED\x06").kind, ConfigReply::Kind::Denied);
    EXPECT_EQ(parse_config_reply("lp9\x06" "0Mode: x").kind, ConfigReply::Kind::Malformed);

    load_attach("lp1,/dev/tty3,upper,bob,\x04", p);
    EXPECT_EQ(p.attached, "/dev/tty3");
    EXPECT_EQ(p.trantable, "upper");
    load_attach("lp1,/dev/tty4,\xFF,bob,\x04", p);
    EXPECT_EQ(p.attached, "/dev/tty4");
    EXPECT_EQ(p.trantable, "upper");  // an empty table field leaves it
    load_attach("\x04", p);
    EXPECT_EQ(p.attached, "/dev/console");
    EXPECT_EQ(p.trantable, "standard");

    Defaults d = parse_defaults_reply("9600 cs7,dumb,lpstandard,300,stock,\x04");
    EXPECT_EQ(d.model, "lpstandard");
    EXPECT_EQ(d.form, "stock");
    // A reply that lacks a comma stops the parse there.
    Defaults s = parse_defaults_reply("9600,vt100,lpx");
    EXPECT_EQ(s.terminfo, "vt100");
    EXPECT_TRUE(s.model.empty());
}

TEST(AdmArgs, SaveCarriesTheHostsSleepAndFormAndDeleteNamesThePrinter) {
    Form f = form("ptrname=new&newname=p5&mode=parallel&device=%2Fdev%2Fnull&filebreak=n&copybreak=y&lfcr=y"
                  "&banner=y&purgedelay=600&cmnt=Room+12");
    auto a = save_args(f.p, "7", "letter");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "-p p5 -b -v/dev/null -mlpstandard -Tdumb -omode=parallel -onofilebreak -ocopybreak -olfc"
                  " -obanner -osleep=7 -opurgetime=600 -oform=letter -otrantable=standard -ofilter2=\"none\""
                  " -ofilter3=\"none\" -opcap=none -ourl=\"none\" -ocmd1=\"none\" -oxcmd=\"none\""
                  " -ocmnt=\"Room 12\" -z");
    // A sleep or form from a host that could not travel back is refused, and
    // the refusal says which value (the printer editor's own check); an
    // empty one travels as it is.
    SaveRefusal why;
    EXPECT_FALSE(save_args(f.p, "7 -x", "letter", &why));
    EXPECT_EQ(why.text, "-osleep: it holds a ' ': only letters, digits and !%+,-./:=@_ may stand in it");
    ASSERT_TRUE(why.fault);
    EXPECT_EQ(why.fault->option, "-osleep");
    auto empty = save_args(f.p, "", "letter");
    ASSERT_TRUE(empty);
    EXPECT_NE(empty->find(" -osleep= -opurgetime=600 "), std::string::npos) << *empty;
    f.p.trantable = "";
    auto no_table = save_args(f.p, "7", "letter");
    ASSERT_TRUE(no_table);
    EXPECT_NE(no_table->find(" -otrantable= -ofilter2="), std::string::npos) << *no_table;
    EXPECT_EQ(delete_args("p5"), "-x p5");
    EXPECT_FALSE(delete_args("a;b"));
    EXPECT_FALSE(delete_args(""));
}

// The device check of a save, on real files of this host.
TEST(AdmDevice, FitsItsMode) {
    char tmpl[] = "/tmp/zeladmXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string fifo = dir + "/fifo", plain = dir + "/plain";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    { FILE* f = std::fopen(plain.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    struct Case {
        const char* mode;
        std::string device;
        bool fits;
    } cases[] = {
        {"parallel", "/dev/null", true},   {"serial", "/dev/null", true},   {"netprint", "/dev/null", true},
        {"pipe", "/dev/null", false},      {"pipe", fifo, true},            {"directory", dir, true},
        {"directory", fifo, false},        {"parallel", plain, false},      {"parallel", dir + "/missing", false},
        {"system", "127.0.0.1!lp", true},  {"telnet", "127.0.0.1!9100", true}, {"termserv", "no.such.host.invalid!1", false},
        {"serial", "127.0.0.1!lp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(device_fits_mode(c.mode, c.device), c.fits) << c.mode << " " << c.device;
    std::filesystem::remove_all(dir);
}

}  // namespace
