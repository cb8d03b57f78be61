// The printer configuration file: parse/build, the locked read and rewrite,
// free-print ports, modes, reserved names and the constants' defaults.
#include "zelshared.h"
#include "zelfiles.h"
#include "zelprtconf.h"
#include "zeltest.h"

#include <bitset>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace {

// A serial printer on port 3 of a shared device, as the file holds it.
const char* const kSharedPrinter =
    "Mode: serial\n"
    "Device: /dev/ttyS0(3)\n"
    "Terminfo: dumb\n"
    "Stty: 9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon\n"
    "Filter: $LPHOME/bin/zelfilter\n"
    "Enabled: y\n"
    "Active: n\n"
    "Filename: none\n"
    "Banner: nobanner\n"
    "Form: stock\n"
    "Sleep: 05\n"
    "Pendform: xxxx\n"
    "Status: accept\n"
    "Filter2: none\n"
    "Filter3: none\n"
    "Model: lpstandard\n"
    "Filebreak: y\n"
    "Copybreak: y\n"
    "Lf_crlf: n\n"
    "Def_form: letter\n"
    "Purgetime: 300\n"
    "Pcap: none\n";

PrinterConfig parsed(std::string_view text) {
    PrinterConfig cfg;
    FileError e = parse_config(text, cfg);
    EXPECT_FALSE(e) << e.what;
    return cfg;
}

}  // namespace

TEST(PrtConfig, ParseAndBuildRoundTripByteForByte) {
    PrinterConfig cfg = parsed(kSharedPrinter);
    EXPECT_TRUE(cfg.present.all());
    EXPECT_EQ(cfg[PrtKey::Device], "/dev/ttyS0(3)");
    EXPECT_EQ(cfg[PrtKey::Filter], "$LPHOME/bin/zelfilter");
    EXPECT_EQ(cfg[PrtKey::Def_form], "letter");
    std::string out;
    ASSERT_FALSE(build_config(cfg, out));
    EXPECT_EQ(out, kSharedPrinter);

    FreePrintPort fp = split_free_print(cfg[PrtKey::Device]);
    EXPECT_TRUE(fp.shared);
    EXPECT_EQ(fp.device, "/dev/ttyS0");
    EXPECT_EQ(fp.port, 3);
}

TEST(PrtConfig, NewPrinterBuildsTheTwentyTwoKeysInOrder) {
    std::string out;
    ASSERT_FALSE(build_config(new_printer_config(builtin_config_defaults()), out));
    std::vector<std::string> lines = split_lines(out);
    ASSERT_EQ(lines.size(), kConfigKeyCount);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(std::string(config_keys[i].key) + " ")) << lines[i];
    EXPECT_GE(out.size(), kConfigMinSize);
    EXPECT_EQ(parsed(out).values, new_printer_config(builtin_config_defaults()).values);
}

TEST(PrtConfig, ReadingRuleCases) {
    struct Case {
        const char* name;
        std::string text;
        PrtKey key;
        const char* want;
    };
    const Case cases[] = {
        // A key without a value is empty; the next line keeps its own key.
        {"valueless key", "Banner:\nForm: letter\n", PrtKey::Banner, ""},
        {"line after valueless key", "Banner:\nForm: letter\n", PrtKey::Form, "letter"},
        {"valueless key with blank", "Banner: \nForm: letter\n", PrtKey::Banner, ""},
        // The last line without a newline keeps its last character.
        {"last line unterminated", "Mode: serial\nPcap: epson", PrtKey::Pcap, "epson"},
        {"Filter is not Filter2", "Filter2: two\nFilter: one\n", PrtKey::Filter, "one"},
        {"Filter2 is not Filter", "Filter2: two\nFilter: one\n", PrtKey::Filter2, "two"},
        {"key only at line start", "Filter2: x Enabled: y\n", PrtKey::Enabled, "before"},
        {"first line of a key wins", "Form: a\nForm: b\n", PrtKey::Form, "a"},
        {"no blank after colon", "Mode:pipe\n", PrtKey::Mode, "pipe"},
        {"only one blank dropped", "Filter2:  lead\n", PrtKey::Filter2, " lead"},
        {"value with colon", "Device: host!queue:x\n", PrtKey::Device, "host!queue:x"},
        {"missing key keeps value", "Mode: pipe\n", PrtKey::Pcap, "before"},
        {"unknown keys ignored", "Colour: red\nMode: pipe\n", PrtKey::Mode, "pipe"},
    };
    for (const Case& c : cases) {
        PrinterConfig cfg;
        cfg.values.fill("before");
        FileError e = parse_config(c.text, cfg);
        ASSERT_FALSE(e) << c.name << ": " << e.what;
        EXPECT_EQ(cfg[c.key], c.want) << c.name;
    }
}

TEST(PrtConfig, OverLongLinesFilesAndControlCharactersAreRefused) {
    std::string long_line = "Stty: " + std::string(kConfigLineMax - 6 + 1, 'x') + "\n";
    std::string ok_line = "Stty: " + std::string(kConfigLineMax - 6, 'x') + "\n";
    std::string big = std::string(kSharedPrinter);
    while (big.size() <= kConfigMaxSize) big += "Comment: padding padding padding\n";
    struct Case {
        const char* name;
        std::string text;
        const char* what;  // a piece of the error; empty: accepted
    };
    const Case cases[] = {
        {"line of 199 characters", long_line, "more than 198"},
        {"line of 198 characters", ok_line, ""},
        {"unterminated long last line", "Mode: serial\n" + long_line.substr(0, long_line.size() - 1),
         "line 2"},
        {"file over 750 bytes", big, "more than 750"},
        {"carriage return", "Mode: serial\r\n", "control character"},
        {"NUL byte", std::string("Mode: ser\0ial\n", 14), "control character"},
    };
    for (const Case& c : cases) {
        PrinterConfig cfg;
        cfg[PrtKey::Mode] = "unchanged";
        FileError e = parse_config(c.text, cfg);
        if (*c.what == '\0') {
            EXPECT_FALSE(e) << c.name << ": " << e.what;
            continue;
        }
        ASSERT_TRUE(e) << c.name;
        EXPECT_NE(e.what.find(c.what), std::string::npos) << c.name << ": " << e.what;
        EXPECT_EQ(cfg[PrtKey::Mode], "unchanged") << c.name;
    }
}

TEST(PrtConfig, BuildRefusesWhatTheReadersWouldRefuse) {
    struct Case {
        const char* name;
        PrtKey key;
        std::string value;
        const char* what;
    };
    const Case cases[] = {
        {"newline injects a key", PrtKey::Status, "accept\nEnabled: y", "control character"},
        {"tab", PrtKey::Filter2, "a\tb", "control character"},
        {"Stty line of 199", PrtKey::Stty, std::string(199 - 6, 'w'), "more than 198"},
    };
    for (const Case& c : cases) {
        PrinterConfig cfg = new_printer_config(builtin_config_defaults());
        cfg[c.key] = c.value;
        std::string out = "stale";
        FileError e = build_config(cfg, out);
        ASSERT_TRUE(e) << c.name;
        EXPECT_NE(e.what.find(c.what), std::string::npos) << c.name << ": " << e.what;
        EXPECT_TRUE(out.empty()) << c.name;
    }
    // Every line fits, the file does not.
    PrinterConfig cfg = new_printer_config(builtin_config_defaults());
    cfg[PrtKey::Stty] = std::string(185, 's');
    cfg[PrtKey::Filter2] = std::string(185, 'a');
    cfg[PrtKey::Filter3] = std::string(185, 'b');
    std::string out;
    FileError e = build_config(cfg, out);
    ASSERT_TRUE(e);
    EXPECT_NE(e.what.find("more than 750"), std::string::npos) << e.what;
}

TEST(PrtConfig, ClipToWidthsKeepsWhatTheEditorKeeps) {
    PrinterConfig cfg = parsed("Filter2: " + std::string(70, 'f') + "\nFilename: " +
                               std::string(120, 'n') + "\n");
    clip_to_widths(cfg);
    EXPECT_EQ(cfg[PrtKey::Filter2], std::string(65, 'f'));
    EXPECT_EQ(cfg[PrtKey::Filename].size(), 120u);  // no width: kept whole
}

TEST(PrtConfig, WriteAndReadFilesUnderTheHome) {
    zeltest::HomeTree h;
    ::mkdir((h / "printers/lp1").c_str(), 0755);
    PrinterConfig cfg = parsed(kSharedPrinter);

    FileError e = write_prt_config(h.path(), "lp1", cfg, false);
    ASSERT_TRUE(e);  // no file yet, and not to be created
    EXPECT_EQ(e.err, ENOENT);
    EXPECT_FALSE(h.exists("printers/lp1/configuration"));

    ASSERT_FALSE(write_prt_config(h.path(), "lp1", cfg, true));
    EXPECT_EQ(h.read("printers/lp1/configuration"), kSharedPrinter);

    cfg[PrtKey::Active] = "y";
    cfg[PrtKey::Filename] = "reports/RID0001";
    ASSERT_FALSE(write_prt_config(h.path(), "lp1", cfg, false));
    PrinterConfig back;
    ASSERT_FALSE(read_prt_config(h.path(), "lp1", back));
    EXPECT_EQ(back.values, cfg.values);

    // A refused value leaves the file as it was.
    std::string before = h.read("printers/lp1/configuration");
    cfg[PrtKey::Status] = "reject\nEnabled: y";
    EXPECT_TRUE(write_prt_config(h.path(), "lp1", cfg, false));
    EXPECT_EQ(h.read("printers/lp1/configuration"), before);
}

// A state rewrite of a file that lacks keys changes its lines and adds none.
TEST(PrtConfig, PresentOnlyRewriteKeepsTheKeysTheFileHeld) {
    zeltest::HomeTree h;
    ::mkdir((h / "printers/lp1").c_str(), 0755);
    std::string text(kSharedPrinter);
    text.erase(text.find("Filter3: none\n"), 14);
    text.erase(text.find("Pcap: none\n"));
    h.write("printers/lp1/configuration", text);
    PrinterConfig cfg;
    ASSERT_FALSE(read_prt_config(h.path(), "lp1", cfg));
    EXPECT_FALSE(cfg.present[static_cast<std::size_t>(PrtKey::Pcap)]);
    cfg[PrtKey::Active] = "y";
    cfg[PrtKey::Filename] = "RID0007";
    cfg[PrtKey::Pcap] = "set but not present";
    ASSERT_FALSE(write_prt_config(h.path(), "lp1", cfg, false, true));
    std::string want = text;
    want.replace(want.find("Active: n"), 9, "Active: y");
    want.replace(want.find("Filename: none"), 14, "Filename: RID0007");
    EXPECT_EQ(h.read("printers/lp1/configuration"), want);
}

// A rewrite of some keys changes their first lines and keeps every other
// line where it was: comments, unknown keys, a key's later lines, a last
// line without its newline. A key the file lacks goes in its place.
TEST(PrtConfig, MergeChangesOnlyTheKeysItSets) {
    struct Case {
        const char* name;
        const char* old_text;
        std::vector<std::pair<PrtKey, const char*>> set;
        const char* want;
    };
    const Case cases[] = {
        {"hand_edited", "Mode: serial\nEnabled: y\n# office printer, 2nd floor\n",
         {{PrtKey::Active, "y"}, {PrtKey::Filename, "RID0001"}},
         "Mode: serial\nEnabled: y\nActive: y\nFilename: RID0001\n# office printer, 2nd floor\n"},
        {"in_place", "# head\nMode: serial\nActive: n\nLocation: hall\nActive: y\nFilename: none\n",
         {{PrtKey::Active, "y"}, {PrtKey::Filename, "RID0002"}},
         "# head\nMode: serial\nActive: y\nLocation: hall\nActive: y\nFilename: RID0002\n"},
        {"before_the_first_key", "# only a comment\nStatus:reject\n", {{PrtKey::Mode, "pipe"}, {PrtKey::Status, "accept"}},
         "# only a comment\nMode: pipe\nStatus: accept\n"},
        {"no_key_line", "# nothing else", {{PrtKey::Enabled, "n"}}, "# nothing else\nEnabled: n\n"},
        {"last_line_unended", "Mode: serial\nEnabled: y", {{PrtKey::Enabled, "n"}}, "Mode: serial\nEnabled: n"},
        {"nothing_set", "Mode: serial\n#x\n", {}, "Mode: serial\n#x\n"},
        {"empty", "", {{PrtKey::Mode, "serial"}, {PrtKey::Pcap, "none"}}, "Mode: serial\nPcap: none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterConfig cfg;
        std::bitset<kConfigKeyCount> keys;
        for (const auto& [k, v] : c.set) {
            cfg[k] = v;
            keys.set(static_cast<std::size_t>(k));
        }
        std::string out;
        FileError e = merge_config(c.old_text, cfg, keys, out);
        ASSERT_FALSE(e) << e.what;
        EXPECT_EQ(out, c.want);
    }
    // Refused: a forged line, an over-long file or result.
    PrinterConfig cfg;
    std::bitset<kConfigKeyCount> keys;
    keys.set(static_cast<std::size_t>(PrtKey::Status));
    cfg[PrtKey::Status] = "reject\nEnabled: y";
    std::string out = "x";
    EXPECT_TRUE(merge_config("Mode: serial\n", cfg, keys, out));
    EXPECT_EQ(out, "");
    cfg[PrtKey::Status] = "accept";
    EXPECT_TRUE(merge_config(std::string(kConfigMaxSize + 1, '#'), cfg, keys, out));
    EXPECT_TRUE(merge_config(std::string(kConfigMaxSize - 5, '#') + "\n", cfg, keys, out));
}

TEST(PrtConfig, ReadRefusesBadNamesAndSizes) {
    zeltest::HomeTree h;
    ::mkdir((h / "printers/big").c_str(), 0755);
    ::mkdir((h / "printers/small").c_str(), 0755);
    std::string big(kSharedPrinter);
    while (big.size() <= kConfigMaxSize) big += "Comment: padding\n";
    h.write("printers/big/configuration", big);
    h.write("printers/small/configuration", "Mode: serial\n");
    h.write("secret", std::string(kSharedPrinter));

    struct Case {
        const char* printer;
        const char* what;
    };
    const Case cases[] = {
        {"big", "more than 750"},   {"small", "fewer than 50"},   {"missing", "cannot read"},
        {"../../secret", "invalid printer name"}, {".hidden", "invalid printer name"},
        {"", "invalid printer name"},   {"averyveryverylongname", "invalid printer name"},
    };
    for (const Case& c : cases) {
        PrinterConfig cfg;
        FileError e = read_prt_config(h.path(), c.printer, cfg);
        ASSERT_TRUE(e) << c.printer;
        EXPECT_NE(e.what.find(c.what), std::string::npos) << c.printer << ": " << e.what;
        EXPECT_NE(e.err, 0) << c.printer;
    }
    EXPECT_TRUE(write_prt_config(h.path(), "../x", parsed(kSharedPrinter), true));
    EXPECT_FALSE(h.exists("x"));
}

// A reader never sees the half-written file of a writer holding the lock,
// and never waits for it: the old file whole, then the new one whole.
TEST(PrtConfig, ReadSeesTheOldFileOrTheNewOneNeverAPart) {
    zeltest::HomeTree h;
    ::mkdir((h / "printers/lp1").c_str(), 0755);
    h.write("printers/lp1/configuration", kSharedPrinter);
    std::string path = h / "printers/lp1/configuration";
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t child = zeltest::fork_run([&] {
        // A writer under the writers' lock, half way through its new text.
        zel::StateLock lock;
        if (lock.take(path, 5000) != zel::LockWait::locked) return 1;
        std::string text(kSharedPrinter);
        text.replace(text.find("Enabled: y"), 10, "Enabled: n");
        std::string tmp = path + ".new";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        std::size_t half = text.size() / 2;
        if (fd < 0 || ::write(fd, text.data(), half) != static_cast<ssize_t>(half)) return 1;
        if (::write(p[1], "x", 1) != 1) return 1;
        ::usleep(300 * 1000);
        if (::write(fd, text.data() + half, text.size() - half) != static_cast<ssize_t>(text.size() - half))
            return 1;
        if (::close(fd) != 0) return 1;
        return ::rename(tmp.c_str(), path.c_str());
    });
    ::close(p[1]);
    char c;
    ASSERT_EQ(::read(p[0], &c, 1), 1);  // the writer holds the lock now
    ::close(p[0]);
    // The reader does not wait: it reads the old file whole.
    PrinterConfig cfg;
    FileError e = read_prt_config(h.path(), "lp1", cfg);
    ASSERT_FALSE(e) << e.what;
    EXPECT_TRUE(cfg.present.all());
    EXPECT_EQ(cfg[PrtKey::Enabled], "y");
    EXPECT_EQ(zeltest::wait_exit(child), 0);
    // And the new one whole once it is in place.
    PrinterConfig after;
    ASSERT_FALSE(read_prt_config(h.path(), "lp1", after));
    EXPECT_TRUE(after.present.all());
    EXPECT_EQ(after[PrtKey::Enabled], "n");
}

// A change in place holds the lock from its read to its write: another
// locked writer (the scheduler marking a job's start or end) cannot slip in
// between and be undone by the rewrite.
TEST(PrtConfig, UpdateHoldsTheLockFromReadToWriteAndChangesOnlyWhatItSets) {
    zeltest::HomeTree h;
    ::mkdir((h / "printers/lp1").c_str(), 0755);
    std::string text(kSharedPrinter);
    text.erase(text.find("Pcap: none\n"));
    h.write("printers/lp1/configuration", text);
    std::string path = h / "printers/lp1/configuration";

    int other_lock = -2;
    FileError e = update_prt_config(h.path(), "lp1", [&](PrinterConfig& cfg) {
        pid_t child = zeltest::fork_run([&] {
            zel::StateLock other;
            return other.take(path, 0) == zel::LockWait::locked ? 0 : 7;
        });
        other_lock = zeltest::wait_exit(child);
        cfg[PrtKey::Enabled] = "n";
    });
    ASSERT_FALSE(e) << e.what;
    EXPECT_EQ(other_lock, 7);  // the other writer found the file locked
    std::string want = text;
    want.replace(want.find("Enabled: y"), 10, "Enabled: n");
    EXPECT_EQ(h.read("printers/lp1/configuration"), want);

    // A file the readers would refuse, or a bad name, is left alone.
    h.write("printers/lp1/configuration", "Mode: serial\n");
    EXPECT_TRUE(update_prt_config(h.path(), "lp1", [](PrinterConfig& cfg) { cfg[PrtKey::Enabled] = "y"; }));
    EXPECT_EQ(h.read("printers/lp1/configuration"), "Mode: serial\n");
    EXPECT_TRUE(update_prt_config(h.path(), "../lp1", [](PrinterConfig&) {}));
    EXPECT_TRUE(update_prt_config(h.path(), "missing", [](PrinterConfig&) {}));
}

TEST(PrtConfig, PrinterListLeavesOutReservedHiddenAndOddEntries) {
    zeltest::HomeTree h;
    for (const char* d : {"lp2", "lp1", "lmxnone", "lmxnone7", "lmxnul", "lmxnulx", ".hidden",
                          "fifteencharsxyz", "Z9"})
        ASSERT_EQ(::mkdir((h / (std::string("printers/") + d)).c_str(), 0755), 0) << d;
    h.write("printers/plainfile", "x");
    ASSERT_EQ(::symlink((h / "printers/lp1").c_str(), (h / "printers/link").c_str()), 0);
    std::vector<std::string> names;
    ASSERT_EQ(list_printers(h.path(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Z9", "lp1", "lp2"}));
    ASSERT_EQ(list_printers(h.path(), names, 2), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Z9", "lp1"}));
}

TEST(PrtConfig, NameRules) {
    for (const char* n : {"lmxnone", "lmxnonex", "lmxnul", "lmxnul1"}) EXPECT_TRUE(is_reserved_printer_dir(n)) << n;
    for (const char* n : {"lmxnon", "lmxnu", "xlmxnone", "lp0"}) EXPECT_FALSE(is_reserved_printer_dir(n)) << n;
    EXPECT_TRUE(is_no_printer_name("tvxdeleted"));
    EXPECT_FALSE(is_no_printer_name("tvxdelete"));
    for (const char* n : {"lp0", "A-b_c.d", "!", "zzzzzzzzzzzzzz"}) EXPECT_TRUE(valid_printer_name(n)) << n;
    for (const char* n : {"", "lp 0", "lp(1)", "a%b", "a&b", "a'b", "a*b", "a\"b", "a#b", "a{b",
                          "a/b", ".lp", "zzzzzzzzzzzzzzz", "lp\n"})
        EXPECT_FALSE(valid_printer_name(n)) << n;
}

TEST(PrtConfig, FreePrintPorts) {
    struct Case {
        const char* device;
        bool shared;
        const char* base;
        int port;
    };
    const Case cases[] = {
        {"/dev/ttyS0(3)", true, "/dev/ttyS0", 3}, {"/dev/ttyS0(8)", true, "/dev/ttyS0", 8},
        {"/dev/ttyS0(9)", true, "/dev/ttyS0", 1}, {"lp(0)", true, "lp", 0},
        {"lp(x)", true, "lp", 0},                 {"lp(", true, "lp", 0},
        {"/dev/lp0", false, "/dev/lp0", 0},       {"(3)", false, "(3)", 0},
        {"host!queue", false, "host!queue", 0},
    };
    for (const Case& c : cases) {
        FreePrintPort fp = split_free_print(c.device);
        EXPECT_EQ(fp.shared, c.shared) << c.device;
        EXPECT_EQ(fp.device, c.base) << c.device;
        EXPECT_EQ(fp.port, c.port) << c.device;
    }
}

TEST(PrtConfig, ModesAndTheirFilters) {
    struct Case {
        const char* word;
        const char* filter;  // nullptr: no such mode
    };
    const Case cases[] = {
        {"serial", "$LPHOME/bin/zelfilter"},    {"directory", "$LPHOME/bin/zelfilter"},
        {"netprint", "$LPHOME/bin/zellpdcli"},  {"Tovrix", "$LPHOME/bin/zellpdcli"},
        {"termserv", "$LPHOME/bin/zeltmserv"},  {"telnet", "$LPHOME/bin/zeltelnet"},
        {"termservx", nullptr},                 {"telnetx", nullptr},
        {"lmclient", nullptr},                  {"Serial", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const PrinterMode* m = find_mode(c.word);
        if (c.filter == nullptr) {
            EXPECT_EQ(m, nullptr) << c.word;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.word;
        EXPECT_EQ(mode_filter(*m), c.filter) << c.word;
    }
    EXPECT_TRUE(find_mode("serial")->serial);
    EXPECT_FALSE(find_mode("parallel")->serial);
    EXPECT_STREQ(find_mode("netprint")->model, "lpsystem");
    EXPECT_STREQ(find_mode("telnet")->lf_crlf, "y");
}

TEST(PrtConfig, DeviceChecksByMode) {
    zeltest::HomeTree h;
    std::string fifo = h / "tmp/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    h.write("tmp/plain", "x");
    std::string plain = h / "tmp/plain";
    std::string dir = h / "tmp";
    struct Case {
        const char* mode;
        std::string device;
        DeviceCheck want;
    };
    const Case cases[] = {
        {"serial", "/dev/null", DeviceCheck::Accepted},
        {"serial", plain, DeviceCheck::Confirm},
        {"serial", "/dev/null(3)", DeviceCheck::Confirm},  // a port is no path: asked
        {"parallel", "/no/such/device", DeviceCheck::Confirm},
        {"annex3", "/dev/null", DeviceCheck::Confirm},
        {"pipe", fifo, DeviceCheck::Accepted},
        {"pipe", plain, DeviceCheck::Confirm},
        {"directory", dir, DeviceCheck::Accepted},
        {"directory", fifo, DeviceCheck::Confirm},
        {"netprint", "/dev/null", DeviceCheck::Accepted},
        {"netprint", "localhost!lp", DeviceCheck::Accepted},
        {"netprint", plain, DeviceCheck::Refused},
        {"system", "localhost!lp", DeviceCheck::Accepted},
        {"system", "localhost", DeviceCheck::Refused},
        {"system", "localhost!", DeviceCheck::Refused},
        {"Tovrix", "no-such-host.invalid!lp", DeviceCheck::Refused},
        {"termserv", "localhost!9100", DeviceCheck::Accepted},
        {"telnet", "!9100", DeviceCheck::Refused},
        {"telnet", std::string(50, 'h') + "!9100", DeviceCheck::Refused},
        {"serial", "/dev/null\n", DeviceCheck::Refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_device(*find_mode(c.mode), c.device), c.want) << c.mode << " " << c.device;
}

// With nobody to confirm, a device is taken only when the mode can use it.
TEST(PrtConfig, DeviceRefusalWithoutConfirmation) {
    zeltest::HomeTree h, elsewhere;
    h.use();
    h.write("tmp/plain", "x");
    std::string plain = h / "tmp/plain";
    // Folders outside h: root's, another account's, one whose path merely
    // begins with h's, and a link from inside h to a root folder outside.
    ASSERT_EQ(::mkdir((elsewhere / "theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((elsewhere / "theirs").c_str(), 65534, 65534), 0);
    const std::string lookalike = h.path() + "x";
    ASSERT_EQ(::mkdir(lookalike.c_str(), 0755), 0);
    struct Remove {
        std::string path;
        ~Remove() { ::rmdir(path.c_str()); }
    } remove_lookalike{lookalike};
    ASSERT_EQ(::symlink((elsewhere / "tmp").c_str(), (h / "tmp/away").c_str()), 0);
    ASSERT_EQ(::mkdir((h / "output/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((h / "tmp").c_str(), (h / "output/back").c_str()), 0);
    const char* outside = "is root's and outside the home tree";
    struct Case {
        const char* mode;
        std::string device;
        const char* refusal;  // part of the refusal; nullptr: taken
    };
    const Case cases[] = {
        {"parallel", "/dev/null", nullptr},
        // Root would overwrite a plain file: never a device, also not through
        // a free-print port or for a mode that asks for nothing.
        {"parallel", plain, "is a plain file, not a character device or FIFO"},
        {"parallel", plain + "(3)", "is a plain file, not a character device or FIFO"},
        {"annex3", plain, "is a plain file, not a character device or FIFO"},
        {"scsi", h / "tmp", "is a directory, not a character device or FIFO"},
        {"parallel", "/dev/null(3)", nullptr},  // the port of an existing device
        {"parallel", "/no/such(3)", "/no/such: No such file or directory"},
        {"pipe", "/no/such", "/no/such: No such file or directory"},
        {"annex3", "relative", "is not a path from /"},
        {"serial", "/dev/null", "not a terminal"},
        {"serial", "/dev/null(2)", "not a terminal"},
        {"serial", plain, "is a plain file but not a terminal"},
        // Inside the home tree only the output folder and what lies under it.
        {"directory", h / "output", nullptr},
        {"directory", h / "output/../output", nullptr},
        {"directory", h / "output/sub", nullptr},
        {"directory", h / "output/back", "holds the system's state"},
        {"directory", h / "tmp", "holds the system's state"},
        {"directory", h.path(), "holds the system's state"},
        {"directory", h / "tmp/../tmp", "holds the system's state"},
        {"directory", plain, "not a directory"},
        {"directory", elsewhere / "tmp", outside},
        {"directory", h / "tmp/away", outside},
        {"directory", h / "tmp/../../", outside},
        {"directory", lookalike, outside},
        {"directory", elsewhere / "theirs", nullptr},
        {"netprint", "/dev/null", nullptr},
        {"netprint", "localhost!lp", nullptr},
        {"netprint", "no-such-host.invalid!lp", "is not host!queue"},
        {"termserv", "localhost", "is not host!port"},
        {"parallel", "/dev/null\n", "control character"},
    };
    for (const Case& c : cases) {
        std::string why = device_refusal(*find_mode(c.mode), c.device, root_in_person_definer());
        if (c.refusal == nullptr)
            EXPECT_EQ(why, "") << c.mode << " " << c.device;
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << c.mode << " " << c.device << ": " << why;
    }
    EXPECT_EQ(mode_for_device(plain), nullptr);
    EXPECT_EQ(mode_for_device("printhost!lp"), nullptr);
    EXPECT_STREQ(mode_for_device("/dev/null")->word, "parallel");
}

// A job's unfinished file goes from a directory printer's folder by its one
// name (the request's, with the suffix), and only from a folder a job may
// write into; the user's files beside it stay.
TEST(PrtConfig, AnUnfinishedFolderFileGoesByItsNameFromAFolderJobsWriteInto) {
    zeltest::HomeTree h, elsewhere;
    h.use();
    h.write("constants/suffix", "prn\n");
    EXPECT_EQ(folder_file_name("RID0001", "prn"), "RID0001.prn");
    EXPECT_EQ(folder_hidden_name("RID0001", ""), ".RID0001");
    EXPECT_EQ(folder_hidden_name("../RID0001", "prn"), "");
    ASSERT_EQ(::mkdir((elsewhere / "theirs").c_str(), 0755), 0);
    ASSERT_EQ(::chown((elsewhere / "theirs").c_str(), 65534, 65534), 0);
    auto put = [](const std::string& path) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && zel::write_all(fd, "text") == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    };
    struct Case {
        std::string device;  // as the printer's Device names it
        std::string folder;  // where the files lie
        std::string rid;
        int want;  // the errno; 0: the hidden file went
    };
    const Case cases[] = {
        {h / "output", h / "output", "RID0001", 0},
        {h / "output(3)", h / "output", "RID0002", 0},  // a free-print port is no part of the path
        {elsewhere / "theirs", elsewhere / "theirs", "RID0003", 0},
        {h / "tmp", h / "tmp", "RID0004", EPERM},                // the system's state
        {elsewhere / "tmp", elsewhere / "tmp", "RID0005", EPERM},  // root's, outside the tree
        {h / "output", h / "output", "RID06", EINVAL},
        {h / "output", h / "output", "RID0007", ENOENT},  // none left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + " " + c.rid);
        // The job's file, and the user's files beside it that look like it.
        const std::vector<std::string> users = {c.rid + ".prn", "." + c.rid, "." + c.rid + ".prn.old", ".RID9999.prn",
                                                "notes"};
        if (c.want != ENOENT) {
            ASSERT_TRUE(put(c.folder + "/." + c.rid + ".prn"));
        }
        for (const std::string& u : users) ASSERT_TRUE(put(c.folder + "/" + u));
        EXPECT_EQ(remove_unfinished_folder_file(h.path(), c.device, c.rid, root_in_person_definer()), c.want);
        EXPECT_EQ(::access((c.folder + "/." + c.rid + ".prn").c_str(), F_OK) == 0, c.want == EPERM || c.want == EINVAL);
        for (const std::string& u : users) {
            EXPECT_EQ(::access((c.folder + "/" + u).c_str(), F_OK), 0) << u;
            ::unlink((c.folder + "/" + u).c_str());
        }
        ::unlink((c.folder + "/." + c.rid + ".prn").c_str());
    }
}

// What a job's open of its device gives is the file judged, whatever
// happens between the look at the file and the device's own open: a path
// swapped for another file meanwhile still opens the file judged, and a
// descriptor of the look that no longer names the file judged opens nothing
// ("what was opened is not the file judged"). Root's FIFOs, each with a
// reader, show where the bytes would go.
TEST(PrtConfig, TheDeviceOpenedIsTheFileJudged) {
    zeltest::HomeTree h;
    h.use();
    static std::function<void(const std::string&, int)> between;
    struct Seam {
        Seam() { device_open_seam = [](const std::string& path, int look) { between(path, look); }; }
        ~Seam() { device_open_seam = nullptr; }
    } seam;
    const std::string path = h / "tmp/printer", other = h / "tmp/other";
    struct Case {
        const char* what;
        std::function<void(const std::string&, int)> between;
        const char* why;  // nullptr: the file judged is opened
    };
    const Case cases[] = {
        {"the path swapped for another FIFO",
         [&](const std::string& p, int) {
             ASSERT_EQ(::mkfifo((p + ".new").c_str(), 0600), 0);
             ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
         },
         nullptr},
        {"the look's descriptor naming another FIFO",
         [&](const std::string&, int look) {
             Fd o(::open(other.c_str(), O_PATH | O_CLOEXEC));
             ASSERT_TRUE(o);
             ASSERT_EQ(::dup3(o.get(), look, O_CLOEXEC), look);
         },
         "what was opened is not the file judged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::unlink(other.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
        Fd judged_reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        Fd other_reader(::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(judged_reader && other_reader);
        struct stat judged {};
        ASSERT_EQ(::fstat(judged_reader.get(), &judged), 0);
        between = c.between;
        DeviceOpen d = open_printer_device(path, O_WRONLY | O_NONBLOCK, h.path(), root_in_person_definer());
        between = nullptr;
        Fd out(d.fd);
        if (c.why != nullptr) {
            EXPECT_FALSE(out);
            EXPECT_EQ(d.why, c.why);
        } else {
            ASSERT_TRUE(out) << d.why << " " << d.err;
            struct stat st {};
            ASSERT_EQ(::fstat(out.get(), &st), 0);
            EXPECT_EQ(st.st_ino, judged.st_ino);
            ASSERT_EQ(::write(out.get(), "job", 3), 3);
            char buf[8];
            EXPECT_EQ(::read(judged_reader.get(), buf, sizeof buf), 3);
        }
        char buf[8];
        EXPECT_EQ(::read(other_reader.get(), buf, sizeof buf), 0) << "the other FIFO was written";
    }
}

TEST(PrtConfig, DefaultsFromTheConstants) {
    zeltest::HomeTree h;
    h.use();
    h.write("constants/typedefault", "vt100\n");
    h.write("constants/fmdefault", "letter");  // no newline: kept whole
    h.write("constants/purgetime", "");        // empty: an empty value
    h.write("constants/modeldefault", "averyverylongmodelname\n");
    h.remove("constants/stty");
    ConfigDefaults d = load_config_defaults(h.path());
    EXPECT_EQ(d.typedefault, "vt100");
    EXPECT_EQ(d.fmdefault, "letter");
    EXPECT_EQ(d.purgetime, "");
    EXPECT_EQ(d.modeldefault, "averyverylongm");  // 14 bytes read
    EXPECT_EQ(d.stty, kDefaultSttyLine);
    EXPECT_EQ(h.log_matching("constants/stty").size(), 1u);

    PrinterConfig cfg = new_printer_config(d);
    EXPECT_EQ(cfg[PrtKey::Terminfo], "vt100");
    EXPECT_EQ(cfg[PrtKey::Form], "letter");
    EXPECT_EQ(cfg[PrtKey::Def_form], "letter");
}

TEST(PrtConfig, SaveDefaultsFillEmptyFieldsAndResetState) {
    struct Case {
        const char* mode;
        const char* filter;
        const char* model;
        const char* stty;
    };
    const Case cases[] = {
        {"", "$LPHOME/bin/zelfilter", "lpstandard", "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon"},
        {"telnet", "$LPHOME/bin/zeltelnet", "lptermserv", "none"},
        {"termserv", "$LPHOME/bin/zeltmserv", "lptermserv", "none"},
        {"Tovrix", "$LPHOME/bin/zellpdcli", "lpsystem", "none"},
        {"pipe", "$LPHOME/bin/zelfilter", "lpstandard", "none"},
    };
    ConfigDefaults d = builtin_config_defaults();
    d.fmdefault = "";
    for (const Case& c : cases) {
        PrinterConfig cfg;
        cfg[PrtKey::Mode] = c.mode;
        cfg[PrtKey::Enabled] = "y";
        cfg[PrtKey::Active] = "y";
        cfg[PrtKey::Filename] = "reports/RID0001";
        cfg[PrtKey::Filter2] = " blank first";
        cfg[PrtKey::Filter3] = "keep me";
        apply_save_defaults(cfg, d);
        EXPECT_EQ(cfg[PrtKey::Filter], c.filter) << c.mode;
        EXPECT_EQ(cfg[PrtKey::Model], c.model) << c.mode;
        EXPECT_EQ(cfg[PrtKey::Stty], c.stty) << c.mode;
        EXPECT_EQ(cfg[PrtKey::Enabled], "n");
        EXPECT_EQ(cfg[PrtKey::Active], "n");
        EXPECT_EQ(cfg[PrtKey::Filename], "none");
        EXPECT_EQ(cfg[PrtKey::Form], "stock");
        EXPECT_EQ(cfg[PrtKey::Filter2], "none");
        EXPECT_EQ(cfg[PrtKey::Filter3], std::string(c.mode) == "telnet" ? "none" : "keep me");
        EXPECT_EQ(cfg[PrtKey::Device], "/dev/null");
        std::string out;
        EXPECT_FALSE(build_config(cfg, out)) << c.mode;
    }
}

// Only root decides what root runs: a filter line runs when its whole line
// is one of root's list (words compared, "$LPHOME" standing for the tree,
// comment lines saying nothing), or for Filter a back-end of the modes. A
// list another user can change approves nothing; root in person adds the
// lines it writes, one line each.
TEST(PrtConfig, FilterLinesRunOnlyWhenRootApprovedTheWholeLine) {
    zeltest::HomeTree h;
    const std::string home = h.path();
    const std::string search = "/usr/bin:/bin";
    auto refusal = [&](PrtKey key, const std::string& line) { return filter_value_refusal(home, key, line, search); };
    const char* kNot = "is not among the lines root approved";
    // No list: nothing but the system's back-ends and "none".
    EXPECT_NE(refusal(PrtKey::Filter2, "tr a-z A-Z").find(kNot), std::string::npos);
    EXPECT_EQ(refusal(PrtKey::Filter2, "none"), "");
    EXPECT_EQ(refusal(PrtKey::Filter3, ""), "");
    EXPECT_EQ(refusal(PrtKey::Filter, "$LPHOME/bin/zeltmserv"), "");
    EXPECT_EQ(refusal(PrtKey::Filter, home + "/bin/zelfilter"), "");
    EXPECT_NE(refusal(PrtKey::Filter, "/usr/bin/cat").find(kNot), std::string::npos);

    h.write("constants/filters", "# root's lines\n\n  tr\ta-z  A-Z \n$LPHOME/bin/ffprint -x\n/usr/bin/cat\n");
    struct Case {
        PrtKey key;
        std::string line;
        bool approved;
    };
    const Case cases[] = {
        {PrtKey::Filter2, "tr a-z A-Z", true},
        {PrtKey::Filter3, "tr   a-z A-Z", true},
        {PrtKey::Filter2, "tr a-z", false},                       // fewer arguments
        {PrtKey::Filter2, "tr a-z A-Z -d", false},                // more arguments
        {PrtKey::Filter2, "${LPHOME}/bin/ffprint -x", true},      // the same tree
        {PrtKey::Filter2, home + "/bin/ffprint -x", true},        // as the scheduler expands it
        {PrtKey::Filter2, "# root's lines", false},               // a comment approves nothing
        {PrtKey::Filter, "/usr/bin/cat", true},
        {PrtKey::Filter2, "/usr/bin/dash", false},
        {PrtKey::Filter2, "/usr/bin/cat $HOME/x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string why = refusal(c.key, c.line);
        EXPECT_EQ(why.empty(), c.approved) << why;
    }
    EXPECT_NE(refusal(PrtKey::Filter2, "/usr/bin/cat $HOME/x").find("names a variable"), std::string::npos);

    // A list that another user can change approves nothing, and says why.
    for (const auto& [owner, mode] : {std::pair{65534u, 0644}, {0u, 0664}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chown((h / "constants/filters").c_str(), owner, 0), 0);
        ASSERT_EQ(::chmod((h / "constants/filters").c_str(), static_cast<mode_t>(mode)), 0);
        const std::string why = refusal(PrtKey::Filter2, "tr a-z A-Z");
        EXPECT_NE(why.find(kNot), std::string::npos) << why;
        EXPECT_NE(why.find("the list of approved filter lines"), std::string::npos) << why;
    }
    ASSERT_EQ(::chown((h / "constants/filters").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((h / "constants/filters").c_str(), 0644), 0);

    // Root in person approves what it writes, once everything else passed;
    // an administrator's definition is refused and adds nothing.
    PrinterConfig cfg;
    cfg[PrtKey::Filter2] = "/usr/bin/tee " + home + "/x";
    cfg[PrtKey::Filter3] = "none";
    std::string program;
    EXPECT_NE(definition_program_refusal(cfg, home, program).find(kNot), std::string::npos);
    cfg[PrtKey::Filter3] = "/nonexistent/dir/prog";
    EXPECT_NE(definition_program_refusal(cfg, home, program, FilterJudge::RootInPerson).find("does not exist"),
              std::string::npos);
    EXPECT_EQ(h.read("constants/filters").find("tee"), std::string::npos);
    cfg[PrtKey::Filter3] = "none";
    EXPECT_EQ(definition_program_refusal(cfg, home, program, FilterJudge::RootInPerson), "");
    EXPECT_EQ(refusal(PrtKey::Filter2, "/usr/bin/tee " + home + "/x"), "");
    EXPECT_NE(h.read("constants/filters").find("\n/usr/bin/tee " + home + "/x\n"), std::string::npos);
    // A line with a newline would be two lines of the list.
    EXPECT_EQ(approve_filter_line(home, "/usr/bin/cat\n/usr/bin/dash"), -1);
    EXPECT_EQ(h.read("constants/filters").find("dash"), std::string::npos);
}
