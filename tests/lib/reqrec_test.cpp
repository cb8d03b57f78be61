// Request records: repair defaults, key look-up, line reading and rewrites.
#include "zelshared.h"
#include "zelfd.h"
#include "zelreqrec.h"
#include "zelfiles.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using zeltest::HomeTree;

namespace {

// A complete record as the submission command writes it.
std::vector<std::string> complete_lines() {
    // These 23 lines hold one line for each key in the repair tests' default table. RI is left out
    // because new_record supplies it. Several values differ from the repair defaults, such as "HD
    // resume" against "HD hold" and "TT a title" against "TT Unknown", so a default that appears
    // in a test can't be a leftover of this record.
    return {"DT lp01",       "ST 0",           "EX 0",       "TL 000000001000", "FL RID0007",
            "HO host!alice", "FE none",        "CR 001",     "HD resume",       "CP 000",
            "PT 0000003",    "PP 0000000",     "OP keep ",   "TT a title",      "FM stock",
            "PC default",    "CS default",     "FT simple",  "PR 20",           "TM 000000000000",
            "LP 66",         "US alice",       "TE 000000000000"};
}

// new_record already puts the RI line at index 0, so the first line passed in lands at index 1.
// The lines are pushed straight into the vector, past the checks of set_req_keyword, which lets
// tests build records with duplicate, unknown or missing keys.
zel::RequestRecord record_from(const std::vector<std::string>& lines) {
    zel::RequestRecord rec = zel::new_record("RID0007");
    for (const auto& l : lines) rec.lines.push_back(l);
    return rec;
}

// Works on its own copy and drops the lines whose first three characters are the key and a space.
// A key inside a value doesn't count: "TT x US bob" survives the removal of US.
std::vector<std::string> without(std::vector<std::string> lines, std::string_view key) {
    std::erase_if(lines, [&](const std::string& l) { return l.compare(0, 3, std::string(key) + " ") == 0; });
    return lines;
}

TEST(RequestRecord, EachMissingKeyGetsItsDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"DT", "lp01"}, {"ST", "0"}, {"EX", "0"}, {"FL", "RID99999"}, {"FE", "none"}, {"CR", "001"},
        {"HD", "hold"}, {"CP", "000"}, {"PT", "0000001"}, {"PP", "0000000"}, {"OP", "keep"},
        {"TT", "Unknown"}, {"FM", "stock"}, {"PC", "default"}, {"CS", "default"}, {"FT", "simple"},
        {"PR", "20"}, {"TM", "000000000000"}, {"LP", "66"}, {"TE", "000000000000"},
        {"TL", "000000123456"},  // the current time in 12 digits
        {"HO", "node1!alice"},   // from US
        {"US", "alice"},         // from HO
    };
    // One key is missing per round, so a return of 1 counts exactly one repair. The new line goes
    // to the end, whatever place the key had before.
    for (auto [key, value] : cases) {
        SCOPED_TRACE(key);
        // Without HO the host part is lost, so the local node given to repair_record takes its
        // place: "host!alice" comes back as "node1!alice". US comes back from the text after the
        // '!'.
        zel::RequestRecord rec = record_from(without(complete_lines(), key));
        EXPECT_FALSE(zel::record_needs_no_repair(rec));
        EXPECT_EQ(zel::repair_record(rec, "node1", 123456), 1);
        EXPECT_TRUE(zel::record_needs_no_repair(rec));
        EXPECT_EQ(rec.lines.back(), std::string(key) + " " + value);
        EXPECT_EQ(zel::get_req(rec, key), value);
    }
    zel::RequestRecord whole = record_from(complete_lines());
    EXPECT_TRUE(zel::record_needs_no_repair(whole));
    EXPECT_EQ(zel::repair_record(whole, "node1", 1), 0);
}

// A value that reads like the look-up's answer for a missing key is a value:
// a record whose every key holds "NotFound" is complete, and a request titled
// so keeps its size however often it is repaired and rewritten.
TEST(RequestRecord, ValueNotFoundIsAPresentKey) {
    for (const auto& vk : zel::valid_table) {
        std::string key = vk.key;
        // new_record has already written RI, so pushing another would only test a duplicate key.
        if (key == "RI") continue;
        SCOPED_TRACE(key);
        std::vector<std::string> lines = without(complete_lines(), key);
        lines.push_back(key + " NotFound");
        zel::RequestRecord rec = record_from(lines);
        EXPECT_EQ(zel::repair_record(rec, "node1", 1), 0);
        ASSERT_TRUE(zel::find_req(rec, key).has_value());
        EXPECT_EQ(*zel::find_req(rec, key), "NotFound");
    }
    zel::RequestRecord titled = record_from(without(complete_lines(), "TT"));
    titled.lines.push_back("TT NotFound");
    // The text leaves out the RI line, so each round starts from new_record, which puts the id
    // back before the other lines are added.
    const std::string text = zel::queue_file_text(titled);
    std::string current = text;
    for (int round = 0; round < 5; ++round) {
        zel::RequestRecord again = zel::new_record("RID0007");
        for (const auto& line : zel::split_lines(current)) again.lines.push_back(line);
        // If the value were taken for a missing key, each round would append another TT line and
        // the text would grow.
        EXPECT_EQ(zel::repair_record(again, "node1", 1), 0);
        current = zel::queue_file_text(again);
        ASSERT_EQ(current, text) << round;
    }
    // A missing key is still told apart and repaired.
    zel::RequestRecord missing = record_from(without(complete_lines(), "TT"));
    EXPECT_FALSE(zel::find_req(missing, "TT").has_value());
    EXPECT_EQ(zel::get_req(missing, "TT"), "NotFound");
    EXPECT_EQ(zel::repair_record(missing, "node1", 1), 1);
    EXPECT_EQ(*zel::find_req(missing, "TT"), "Unknown");
}

// The derivation runs both ways. "HO far!bob" gives US bob, "HO nobang" has no '!' and gives
// Unknown, and "US carol" gives node1!carol. With neither key, US falls back to Unknown and HO is
// built from that.
TEST(RequestRecord, OwnerAndSubmitterDeriveFromEachOther) {
    struct Case {
        std::vector<std::string> lines;
        const char* ho;
        const char* us;
    };
    const Case cases[] = {
        {{"HO far!bob"}, "far!bob", "bob"},
        {{"HO nobang"}, "nobang", "Unknown"},
        {{"US carol"}, "node1!carol", "carol"},
        {{}, "node1!Unknown", "Unknown"},
        // A key is only found at the start of a line: the title does not make bob the owner.
        {{"TT x US bob", "HO h!dave"}, "h!dave", "dave"},
    };
    for (const auto& c : cases) {
        zel::RequestRecord rec = record_from(c.lines);
        // The count is not checked here, since these records lack most keys and get many other
        // defaults too.
        zel::repair_record(rec, "node1", 1);
        EXPECT_EQ(zel::get_req(rec, "HO"), c.ho);
        EXPECT_EQ(zel::get_req(rec, "US "), c.us);
    }
}

// A repaired line made of another stays within the line bound: read back,
// the record is the same and needs no repair.
TEST(RequestRecord, RepairedLinesFitTheLineBound) {
    // With "US " in front, this user fills a line to exactly kRecordLineMax. The derived "HO
    // node1!" prefix is nine characters instead of three, so that line would be six too long and
    // loses its last six characters.
    const std::string long_user(zel::kRecordLineMax - 3, 'u');
    zel::RequestRecord rec = record_from(without(without(complete_lines(), "HO"), "US"));
    rec.lines.push_back("US " + long_user);
    EXPECT_EQ(zel::repair_record(rec, "node1", 1), 1);
    EXPECT_EQ(rec.lines.back(), ("HO node1!" + long_user).substr(0, zel::kRecordLineMax));
    std::string text = zel::queue_file_text(rec);
    zel::RequestRecord back = zel::new_record("RID0007");
    ASSERT_GT(zel::parse_queue_text(text, back, 100), 0);
    // Both records got their RI line from new_record with the same id, so whole vectors can be
    // compared although the text carries no RI.
    EXPECT_EQ(back.lines, rec.lines);
    EXPECT_EQ(zel::repair_record(back, "node1", 1), 0);
}

TEST(RequestRecord, LookupChangeAndRefusal) {
    // ST appears twice and XX is no known key: look-ups and changes must take the first ST, and
    // both odd lines must survive a rewrite in place. With RI at index 0, the second ST is
    // lines[3].
    zel::RequestRecord rec = record_from({"ST 0", "XX kept", "ST 5", "LD NotFound", "OP a b c "});
    EXPECT_EQ(rec.rid(), "RID0007");
    EXPECT_EQ(zel::get_req(rec, "RI"), "RID0007");
    EXPECT_EQ(zel::get_req(rec, "ST"), "0");  // the first of two
    EXPECT_EQ(zel::get_req(rec, "OP"), "a b c ");
    EXPECT_EQ(zel::get_req(rec, "ZZ"), "NotFound");
    EXPECT_EQ(zel::get_req(rec, "LD"), "NotFound");  // its value, by chance
    // The key may be given with its trailing space, as here, or without it.
    EXPECT_EQ(zel::update_req_keyword(rec, "ST ", "4"), 0);
    EXPECT_EQ(zel::get_req(rec, "ST"), "4");
    EXPECT_EQ(rec.lines[3], "ST 5");
    EXPECT_EQ(zel::update_req_keyword(rec, "TE", "000000000001"), 0);  // absent: not added
    EXPECT_EQ(zel::get_req(rec, "TE"), "NotFound");
    // The line feed would split the value when the file is read back and make "US root" a line of
    // its own. A refused change leaves the record as it was, as the next look-up of ST shows.
    EXPECT_EQ(zel::update_req_keyword(rec, "ST", "1\nUS root"), -1);  // no forged lines
    // "TT " and 300 characters exceed the line bound, so nothing is added: the text checked below
    // has no TT line.
    EXPECT_EQ(zel::set_req_keyword(rec, "TT", std::string(300, 't')), -1);
    EXPECT_EQ(zel::get_req(rec, "ST"), "4");
    // Unlike update_req_keyword, this appends a line when the key is absent.
    EXPECT_EQ(zel::set_req_keyword(rec, "TE", "000000000001"), 0);
    EXPECT_EQ(rec.lines.back(), "TE 000000000001");
    // The queue file's text starts after the RI line, while the table's text includes it.
    EXPECT_EQ(zel::queue_file_text(rec), "ST 4\nXX kept\nST 5\nLD NotFound\nOP a b c \nTE 000000000001\n");
    EXPECT_EQ(zel::table_text(rec).rfind("RI RID0007\nST 4\n", 0), 0u);
}

TEST(QueueFile, SizeLimits) {
    // Both ends are inclusive: sizes from 50 to 391 pass.
    EXPECT_FALSE(zel::queue_size_ok(49));
    EXPECT_TRUE(zel::queue_size_ok(50));
    EXPECT_TRUE(zel::queue_size_ok(391));
    EXPECT_FALSE(zel::queue_size_ok(392));
    EXPECT_EQ(zel::time12(1000), "000000001000");
}

TEST(QueueFile, LinesAreReadInPiecesOf255) {
    HomeTree home;
    std::string l255(255, 'a'), l300(300, 'b');
    home.write("f", "ST 0\n" + l255 + "\n" + l300 + "\nnext\nlast without newline");
    zel::Fd fd(::open((home / "f").c_str(), O_RDONLY));
    std::string line;
    // The count includes the newline, five for "ST 0", but the string leaves it out.
    EXPECT_EQ(zel::read_line(fd.get(), line), 5);
    EXPECT_EQ(line, "ST 0");
    EXPECT_GT(zel::read_line(fd.get(), line), 0);
    EXPECT_EQ(line, l255);
    // Only the first 255 characters of the 300 are returned. The other 45 are skipped, not handed
    // out as a line, so the next read gives "next".
    EXPECT_EQ(zel::read_line(fd.get(), line), 255);
    EXPECT_EQ(line, std::string(255, 'b'));
    EXPECT_GT(zel::read_line(fd.get(), line), 0);
    EXPECT_EQ(line, "next");
    EXPECT_GT(zel::read_line(fd.get(), line), 0);
    EXPECT_EQ(line, "last without newline");
    EXPECT_EQ(zel::read_line(fd.get(), line), 0);
}

// Lines cut from a text in memory are the lines read_line takes from a file
// holding that text, with the same counts, for every shape of line.
TEST(QueueFile, TakeLineMatchesReadLine) {
    HomeTree home;
    const std::vector<std::string> texts = {
        "",
        "ST 0\n",
        "no newline",
        "\n\nST 1\n\n",
        std::string(254, 'a') + "\n" + std::string(255, 'b') + "\n" + std::string(256, 'c') + "\nend\n",
        std::string(700, 'x') + "\nafter\n",
        std::string(300, 'y'),
        "DT lp1\r\nST 0\n" + std::string(255, 'z'),
    };
    // The smaller sizes cut lines that fit into 256, so the skipping of a line's rest is compared
    // too.
    for (std::size_t size : {std::size_t{256}, std::size_t{200}, std::size_t{2}}) {
        for (const std::string& text : texts) {
            home.write("q", text);
            zel::Fd fd(::open((home / "q").c_str(), O_RDONLY));
            // take_line moves this view forward as read_line moves the file offset, so both stay
            // at the same place in the text.
            std::string_view rest = text;
            std::string from_file, in_memory;
            // The longest text has 772 bytes, so 1000 rounds suffice even at one character a
            // round, and a reader stuck before its end can't loop forever.
            for (int guard = 0; guard < 1000; ++guard) {
                int a = zel::read_line(fd.get(), from_file, size);
                int b = zel::take_line(rest, in_memory, size);
                ASSERT_EQ(a, b) << "size " << size << " text " << text.substr(0, 20);
                ASSERT_EQ(from_file, in_memory);
                // Leaving after the comparisons means the results at the end of the text must
                // agree as well.
                if (a <= 0) break;
            }
        }
    }
}

TEST(QueueFile, MoreThan28LinesIsRefused) {
    HomeTree home;
    std::string t28, t29;
    // The keys repeat after ten lines, X0 to X9, and repeats still count towards the limit.
    for (int i = 0; i < 28; ++i) t28 += "X" + std::to_string(i % 10) + " v\n";
    t29 = t28 + "ZZ extra\n";
    home.write("q28", t28);
    home.write("q29", t29);
    zel::RequestRecord a = zel::new_record("RID0001"), b = zel::new_record("RID0002");
    zel::Fd fa(::open((home / "q28").c_str(), O_RDONLY)), fb(::open((home / "q29").c_str(), O_RDONLY));
    // The count covers the lines read from the file. The RI line isn't part of it, hence 29 lines
    // in the record.
    EXPECT_EQ(zel::read_queue_lines(fa.get(), a, zel::kQueueFileMaxLines), 28);
    EXPECT_EQ(a.lines.size(), 29u);
    EXPECT_EQ(zel::read_queue_lines(fb.get(), b, zel::kQueueFileMaxLines), -2);
}

TEST(QueueFile, UpdateRewritesWholeUnderTheLock) {
    HomeTree home;
    home.use();
    // The old text is longer than the new one, so writing over it without cutting the file would
    // leave a tail behind.
    home.write("queues/RID0007", "ST 0\nan old and much longer record that must vanish whole\n", 0444);
    zel::RequestRecord rec = record_from({"ST 1", "TE 000000000001"});

    // Another process holds the queue file's lock: the rewrite waits for it.
    int ready[2], go[2], done[2];
    // The pipes set the order: ready tells the parent that the lock is held, go lets the holder
    // leave, and done tells that the writer has finished.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t holder = zeltest::fork_run([&] {
        // The writers' lock of the file (a byte of the root-only registry).
        zel::StateLock lock;
        if (lock.take(home / "queues/RID0007", 5000) != zel::LockWait::locked || !lock.held()) return 1;
        (void)!::write(ready[1], "r", 1);
        char c;
        (void)!::read(go[0], &c, 1);
        return 0;
    });
    char c;
    // The writer is forked only after this byte arrives, so it can't get to the lock before the
    // holder.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    pid_t writer = zeltest::fork_run([&] {
        ::signal(SIGALRM, SIG_IGN);
        int rc = zel::update_req(rec);
        (void)!::write(done[1], "d", 1);
        return rc == 0 ? 0 : 1;
    });
    ::close(done[1]);
    ::fcntl(done[0], F_SETFL, O_NONBLOCK);
    ::usleep(300 * 1000);
    // The pipe is non-blocking, so -1 means that no byte has come yet. A writer that ignored the
    // lock would have left its "d" here.
    EXPECT_EQ(::read(done[0], &c, 1), -1);  // still waiting
    EXPECT_EQ(home.read("queues/RID0007").substr(0, 4), "ST 0");
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(zeltest::wait_exit(holder), 0);
    EXPECT_EQ(zeltest::wait_exit(writer), 0);
    EXPECT_EQ(home.read("queues/RID0007"), "ST 1\nTE 000000000001\n");

    // A missing file is not created; a bad id never becomes a path.
    zel::RequestRecord missing = zel::new_record("RID0008");
    EXPECT_EQ(zel::update_req(missing), -1);
    EXPECT_FALSE(home.exists("queues/RID0008"));
    // Joined to the queue directory, this id would name a file one level above it.
    zel::RequestRecord evil = zel::new_record("../RID0007");
    EXPECT_EQ(zel::update_req(evil), -1);
}

}  // namespace
