// zelprint's pieces on their own: stty words, capability strings, the ezpcap
// table, the per-job printer-control set, short option forms, end statuses.
#include "zelprint.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

namespace {

struct termios base_line() {
    struct termios t {};
    t.c_cflag = CS8 | CREAD | B2400;
    t.c_oflag = OPOST | ONLCR | CR2;
    ::cfsetospeed(&t, B2400);
    ::cfsetispeed(&t, B2400);
    return t;
}

TEST(SttyWords, SerialLineOfTheUsualWords) {
    auto t = base_line();
    zel::apply_stty_words(t, "9600 cs7 parenb -parodd ixon -opost", nullptr);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_TRUE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(t.c_cflag & CREAD);
}

TEST(SttyWords, FieldsAreClearedBeforeTheyAreSet) {
    struct Case {
        const char* words;
        tcflag_t cflag_mask, cflag_want, oflag_mask, oflag_want;
    };
    const Case cases[] = {
        {"cs7 cs8", CSIZE, CS8, 0, 0},
        {"cs8 -cs7", CSIZE, CS5, 0, 0},            // a cleared size field stays cleared
        {"cread", CREAD, CREAD, CRDLY, CR0},       // cread also resets the CR delay
        {"cs7 cstopb", CSIZE | CSTOPB, CS7 | CSTOPB, 0, 0},
        {"tab3 tab1", 0, 0, TABDLY, TAB1},
        {"19200 1200", CBAUD, B1200, 0, 0},        // the whole speed mask is replaced
    };
    for (const auto& c : cases) {
        auto t = base_line();
        zel::apply_stty_words(t, c.words, nullptr);
        EXPECT_EQ(t.c_cflag & c.cflag_mask, c.cflag_want) << c.words;
        EXPECT_EQ(t.c_oflag & c.oflag_mask, c.oflag_want) << c.words;
    }
}

TEST(SttyWords, UnknownAndSignedSpeedsAreIgnoredNeverAHangUp) {
    for (const char* words : {"96000", "-9600", "9600x", "-19200 bogus", "averyverylongword"}) {
        auto t = base_line();
        std::vector<std::string> ignored;
        zel::apply_stty_words(t, words, &ignored);
        EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(B2400)) << words;
        EXPECT_EQ(::cfgetospeed(&t), B2400) << words;
        EXPECT_FALSE(ignored.empty()) << words;
    }
}

TEST(SttyWords, OnlyThirtyFiveWordsAreTaken) {
    std::string words;
    for (int i = 0; i < 35; ++i) words += "ixon ";
    words += "parenb";
    auto t = base_line();
    zel::apply_stty_words(t, words, nullptr);
    EXPECT_TRUE(t.c_iflag & IXON);
    EXPECT_FALSE(t.c_cflag & PARENB);
}

TEST(PcapValues, DecodeTable) {
    std::string six = "6";
    EXPECT_EQ(zel::pcap_decode("1B2873", 'h', nullptr), "\x1b(s");
    EXPECT_EQ(zel::pcap_decode("1B2", 'h', nullptr), std::string("\x1b\x02"));
    EXPECT_EQ(zel::pcap_decode("A\\r\\nB\\n", 'a', nullptr), "A\r\nB\n");
    EXPECT_EQ(zel::pcap_decode("&l%sD", 'a', &six), "&l6D");
    EXPECT_EQ(zel::pcap_decode("&l%sD", 'a', nullptr), "&l%sD");
    EXPECT_EQ(zel::pcap_decode("41004243", 'h', nullptr), "A");  // a zero byte ends it
    EXPECT_EQ(zel::pcap_decode(std::string(300, 'x'), 'a', nullptr).size(), 99u);
}

TEST(PcapValues, OptionWordsAreSelected) {
    std::vector<std::string> w;
    ASSERT_TRUE(zel::select_pcap_options("\" banner 0012=10 \"0013=a b\" x=1 \" ", w));
    EXPECT_EQ(w, (std::vector<std::string>{"0012=10", "0013=a b"}));
    EXPECT_FALSE(zel::select_pcap_options("\" 0012=10 \"0013=ab \" ", w));
    ASSERT_TRUE(zel::select_pcap_options("\" banner nofilebreak \" ", w));
    EXPECT_TRUE(w.empty());
}

TEST(PcapValues, EntriesWriteWhatTheOptionsName) {
    const std::string pcap =
        "# comment\n"
        "o0012\n"
        "p10:ten:h:1B2873\n"
        "p12:twelve:a:twelve\\r\\n\n"
        "m0020\n"
        "pdef:x:a:DEFAULT\n"
        "o0030\n"
        "pother:x:a:OTHER\n"
        "o0040\n"
        "pLITERAL:x:a:&l%sD\n"
        "o0050\n"
        "pbad:x:z:IGNORED\n"
        "p1:x:a:ONE\n";
    EXPECT_EQ(zel::pcap_strings(pcap, {"0012=10"}), "\x1b(s" "DEFAULT");
    EXPECT_EQ(zel::pcap_strings(pcap, {"0012=12", "0040=6"}), "twelve\r\nDEFAULT&l6D");
    EXPECT_EQ(zel::pcap_strings(pcap, {"0020=zz"}), "DEFAULT");
    EXPECT_EQ(zel::pcap_strings(pcap, {"0050=1"}), "DEFAULTONE");
}

TEST(PcapValues, EzpcapTakesTheLastLineOfThePrinterAndForm) {
    std::string dir = ::testing::TempDir();
    std::string file = dir + "/ezbegin.bin";
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("FILEBEGIN", f);
    std::fclose(f);
    std::string table = "p1_f1_begin_first\n"
                        "p1_f1_begin_second\n"
                        "p1_f2_begin_otherform\n"
                        "p1_f1_end_END\n"
                        "p2_f1_beginfile_" + file + "\n";
    EXPECT_EQ(zel::ezpcap_string(table, "p1", "f1", true), "second");
    EXPECT_EQ(zel::ezpcap_string(table, "p1", "f1", false), "END");
    EXPECT_EQ(zel::ezpcap_string(table, "p2", "f1", true), "FILEBEGIN");
    EXPECT_EQ(zel::ezpcap_string(table, "p3", "f1", true), "");
}

class PerJobSet : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    std::string read_set(const std::string& name, const char* part) const {
        return home.read("prtcntl/" + name + "/" + part);
    }
};

TEST_F(PerJobSet, FreePrintStringHeadsTheSourceSet) {
    home.write("constants/freeprint02", "SELECT-PORT-TWO-0123456789-too-long");
    home.write("prtcntl/std/preload", "PRE");
    home.write("prtcntl/std/postload", "POST");
    home.write("prtcntl/std/postcopy", "PC");
    std::string control = "std";
    bool made = false;
    ASSERT_EQ(zel::make_prntcntl(home.path(), 2, control, "none", "\" \" ", "p1", "f1", made), 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(control, "std" + std::to_string(::getpid()));
    EXPECT_EQ(read_set(control, "preload"), "SELECT-PORT-TWO-012345678PRE");
    EXPECT_EQ(read_set(control, "postload"), "POST");
    EXPECT_EQ(read_set(control, "postcopy"), "PC");
    EXPECT_FALSE(home.exists("prtcntl/" + control + "/precopy"));
    zel::remove_prntcntl(home.path(), control);
    EXPECT_FALSE(home.exists("prtcntl/" + control));
    EXPECT_TRUE(home.exists("prtcntl/std/preload"));
}

TEST_F(PerJobSet, MissingFreePrintStringOrExistingSetEndsTheJob) {
    std::string control = "std";
    bool made = false;
    home.remove("constants/freeprint03");
    EXPECT_EQ(zel::make_prntcntl(home.path(), 3, control, "none", "\" \" ", "p1", "f1", made), -2);
    home.write("constants/freeprint03", "X");
    std::filesystem::create_directories(home / ("prtcntl/std" + std::to_string(::getpid())));
    EXPECT_EQ(zel::make_prntcntl(home.path(), 3, control, "none", "\" \" ", "p1", "f1", made), -2);
    EXPECT_EQ(control, "std");
}

TEST_F(PerJobSet, NoSetWithoutPortOptionsOrEzpcapLine) {
    home.write("pcap/laser", "o0012\np10:x:a:TEN\n");
    std::string control = "std";
    bool made = true;
    EXPECT_EQ(zel::make_prntcntl(home.path(), 0, control, "laser", "\" banner \" ", "p1", "f1", made), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(control, "std");
    // A missing capability file: the job goes on with the set made so far.
    EXPECT_EQ(zel::make_prntcntl(home.path(), 0, control, "nosuch", "\" 0012=10 \" ", "p1", "f1", made), -1);
    EXPECT_TRUE(made);
    zel::remove_prntcntl(home.path(), control);
}

TEST_F(PerJobSet, EzpcapLinesGoIntoPreloadAndPostload) {
    home.write("ez.table", "p1_f1_begin_BEGIN\np1_f1_end_END\n");
    home.write("constants/ezpcap", home / "ez.table\n");
    home.write("prtcntl/p1/preload", "PRE");
    std::string control = "p1";
    bool made = false;
    ASSERT_EQ(zel::make_prntcntl(home.path(), 0, control, "none", "\" \" ", "p1", "f1", made), 0);
    ASSERT_TRUE(made);
    EXPECT_EQ(read_set(control, "preload"), "BEGINPRE");
    EXPECT_EQ(read_set(control, "postload"), "END");
    zel::remove_prntcntl(home.path(), control);
}

TEST(ZelprintRules, ShortOptionFormsAreExpandedInOnePass) {
    EXPECT_EQ(zel::uncomp("ban nofb cb "), "banner nofilebreak copybreak ");
    EXPECT_EQ(zel::uncomp("nob fb nocb x"), "nobanner filebreak nocopybreak x");
    EXPECT_EQ(zel::uncomp("urban "), "urbanner ");  // inside words too
    EXPECT_EQ(zel::uncomp("banner "), "banner ");
}

TEST(ZelprintRules, EndStatusOfTheScript) {
    auto exited = [](int code) { return code << 8; };
    EXPECT_EQ(zel::end_status_of(exited(0)), 0);
    EXPECT_EQ(zel::end_status_of(exited(12)), 12);
    for (int sig : {SIGUSR1, SIGUSR2, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_EQ(zel::end_status_of(sig), 8) << sig;
    EXPECT_EQ(zel::end_status_of(SIGKILL), 9);
    EXPECT_EQ(zel::end_status_of(SIGTERM), 15);
}

}  // namespace
