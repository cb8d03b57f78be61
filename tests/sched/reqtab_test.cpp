// The request table module driven directly: slot lists, entering and
// releasing requests, the request-id cache and the slot text of a record.
#include "zelsched.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <set>

namespace zs = zel::sched;

namespace {

class ReqTab : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;

    void SetUp() override {
        home.use();
        zs::g.msg_key = home.key();
        zs::cache_stats = {};
    }
    void TearDown() override { zs::empty_req_tab(); }

    void make_table(int reqmax) {
        home.write("constants/reqmax", std::to_string(reqmax) + "\n");
        zs::size_cache(0);
        ASSERT_EQ(zs::init_req_tab(), 0);
        ASSERT_EQ(zs::table.reqmax, reqmax);
    }

    static zel::RequestRecord record(const std::string& rid, const std::string& extra = "") {
        zel::RequestRecord rec = zel::new_record(rid);
        for (const char* l : {"DT lp1", "ST 0", "EX 0", "TL 000000001000", "HO h!ann", "US ann", "TE 000000000000"})
            rec.lines.push_back(l);
        if (!extra.empty()) rec.lines.push_back(extra);
        return rec;
    }

    // The used list (in list order) after checking that every slot is on
    // exactly one list.
    std::vector<std::string> used_rids() {
        std::vector<std::string> used;
        std::set<int> seen;
        for (int i = zs::table.head().used_head; i != -1; i = zs::table.slot(i).next) {
            EXPECT_TRUE(seen.insert(i).second) << "slot " << i << " twice";
            if (seen.size() > static_cast<std::size_t>(zs::table.reqmax)) break;
            used.push_back(std::string(zs::table.slot(i).text + 3, 7));
        }
        for (int i = zs::table.head().free_head; i != -1; i = zs::table.slot(i).next) {
            EXPECT_TRUE(seen.insert(i).second) << "slot " << i << " twice";
            if (seen.size() > static_cast<std::size_t>(zs::table.reqmax)) break;
            EXPECT_STREQ(zs::table.slot(i).text, "EMPTY");
        }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(zs::table.reqmax));
        return used;
    }

    std::string dump() {
        home.remove("messages/mem_debug");
        zs::mem_debug();
        return home.read("messages/mem_debug");
    }
};

TEST_F(ReqTab, EnteredAndReleasedRequestsKeepEverySlotOnOneList) {
    ASSERT_NO_FATAL_FAILURE(make_table(4));
    zs::sem_lock();
    std::vector<int> slots;
    for (int i = 1; i <= 4; ++i) {
        auto rec = record("RID000" + std::to_string(i));
        slots.push_back(zs::enter_req(rec));
        ASSERT_GE(slots.back(), 0);
    }
    auto extra = record("RID0005");
    EXPECT_EQ(zs::enter_req(extra), -1);  // full
    EXPECT_EQ(zs::table.head().free_head, -1);
    EXPECT_EQ(used_rids(), (std::vector<std::string>{"RID0004", "RID0003", "RID0002", "RID0001"}));

    // Release one in the middle of the used list and one at its head.
    zs::release_slot(slots[1]);
    EXPECT_EQ(zs::table.head().free_head, slots[1]);
    zs::release_slot(slots[3]);
    EXPECT_EQ(used_rids(), (std::vector<std::string>{"RID0003", "RID0001"}));

    // The freed slots are taken again, the last freed first.
    EXPECT_EQ(zs::enter_req(extra), slots[3]);
    EXPECT_EQ(used_rids(), (std::vector<std::string>{"RID0005", "RID0003", "RID0001"}));
    zs::sem_unlock();
}

TEST_F(ReqTab, LookupsTryTheCacheThenTheUsedList) {
    ASSERT_NO_FATAL_FAILURE(make_table(20));
    zs::sem_lock();
    std::map<std::string, int> slot_of;
    for (int i = 1; i <= 12; ++i) {
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        auto rec = record(rid);
        slot_of[rid] = zs::enter_req(rec);
    }
    // Not cached yet: found along the used list (RID0001 is its last slot).
    EXPECT_EQ(zs::find_req_mem("RID0001", 1), slot_of["RID0001"]);
    EXPECT_EQ(zs::cache_stats.misses, 1);
    EXPECT_EQ(zs::cache_stats.miss_steps, 12);
    // Now a hit at position 0.
    EXPECT_EQ(zs::find_req_mem("RID0001", 1), slot_of["RID0001"]);
    EXPECT_EQ(zs::cache_stats.hits, 1);
    EXPECT_EQ(zs::cache_stats.hit_positions, 0);

    // Nine entries with no printers: the tenth added pushes the oldest out.
    for (int i = 2; i <= 10; ++i) {
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i);
        zs::add_cache(rid, slot_of[rid]);
    }
    EXPECT_EQ(zs::check_cache("RID0001"), -1);
    EXPECT_EQ(zs::check_cache("RID0002"), slot_of["RID0002"]);
    zs::sem_unlock();  // the dump takes the semaphore itself
    EXPECT_NE(dump().find("*cache entries* 9\nRID0010 "), std::string::npos);
    zs::sem_lock();

    // A released request is gone from the cache and the list.
    zs::release_slot(slot_of["RID0010"]);
    EXPECT_EQ(zs::check_cache("RID0010"), -1);
    EXPECT_EQ(zs::find_req_mem("RID0010", 99), -1);
    EXPECT_EQ(home.log_lines().size(), 1u);  // only message 82 of the start
    EXPECT_EQ(zs::find_req_mem("RID0010", 7), -1);
    ASSERT_EQ(home.log_lines().size(), 2u);
    EXPECT_NE(home.log_lines()[1].find("RID0010"), std::string::npos);
    zs::sem_unlock();

    // The cache grows with the printers: one and a half per printer, at most 1001.
    zs::size_cache(10);
    EXPECT_NE(dump().find("*cache entries* 16\n"), std::string::npos);
    zs::size_cache(5000);
    EXPECT_NE(dump().find("*cache entries* 1001\n"), std::string::npos);
}

TEST_F(ReqTab, SlotTextRoundTripsAndTooLongRecordsLeaveTheSlotAlone) {
    ASSERT_NO_FATAL_FAILURE(make_table(2));
    zs::sem_lock();
    auto rec = record("RID0100", "TT two words");
    rec.end_time = 1234;
    int slot = zs::enter_req(rec);
    ASSERT_GE(slot, 0);
    zel::RequestRecord back = zs::expand(slot);
    EXPECT_EQ(back.end_time, 1234);
    EXPECT_EQ(back.lines, rec.lines);  // the repaired record, RI line first
    EXPECT_EQ(zel::get_req(back, "TT"), "two words");
    EXPECT_EQ(zel::get_req(back, "PR"), "20");  // completed by the repair

    std::string before = zs::table.slot(slot).text;
    auto big = record("RID0100", "XX " + std::string(300, 'x'));
    EXPECT_EQ(zs::contract(big, slot, true), -1);
    EXPECT_EQ(std::string(zs::table.slot(slot).text), before);
    EXPECT_EQ(zs::enter_req(big), -2);
    EXPECT_EQ(used_rids(), (std::vector<std::string>{"RID0100"}));
    zs::sem_unlock();
}

// Spent hand-over marks go in the background after the start, but one the
// dispatcher takes away first (its request is started again) is never
// touched again: the mark its new job writes stays. A mark that was not
// handed over stays too.
TEST_F(ReqTab, SpentMarksGoInTheBackgroundButNeverTheMarkOfANewJob) {
    for (const char* rid : {"RID0001", "RID0002", "RID0003"}) home.write(std::string("tmp/") + rid + ".sent", "0\n", 0600);
    zs::put_marks_aside_later({"RID0001", "RID0002"});
    zs::drop_spent_mark("RID0003");  // not spent: left alone
    zs::drop_spent_mark("RID0001");
    EXPECT_FALSE(home.exists("tmp/RID0001.sent"));
    home.write("tmp/RID0001.sent", "12\n", 0600);  // the new job handed over

    zs::clear_put_aside();  // the background takes them in the order given
    EXPECT_TRUE(zeltest::wait_until([&] { return !home.exists("tmp/RID0002.sent"); }));
    zs::drop_spent_mark("RID0001");  // once the background is done, nothing
    EXPECT_EQ(home.read("tmp/RID0001.sent"), "12\n");
    EXPECT_TRUE(home.exists("tmp/RID0003.sent"));
}

// The start lets a file's writers' lock go between writing its recovered
// text aside and renaming it in; a file another writer changed meanwhile
// keeps that writer's change, with the start's recovered keys on top.
TEST(StartChanges, GoOnTopOfWhatAnotherWriterLeft) {
    const std::string old = "DT lp1\nST 4\nEX 0\nHD resume\nTE 000000000000\n";
    const std::string now = "DT lp1\nST 8\nEX 12\nHD resume\nTE 001700000000\n";
    struct Case {
        const char* what;
        std::string current, want;
    };
    for (const Case& c : {
             Case{"unchanged", old, now},
             Case{"held meanwhile", "DT lp1\nST 4\nEX 0\nHD hold\nTE 000000000000\n",
                  "DT lp1\nST 8\nEX 12\nHD hold\nTE 001700000000\n"},
             Case{"a line added", old + "FM wide\n", now + "FM wide\n"},
             Case{"its status changed", "DT lp1\nST 3\nEX 0\nHD resume\nTE 000000000000\n", now},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zs::start_changes_on("RID0042", c.current, old, now), c.want);
    }
}

}  // namespace

// The end's text for the queue file: the table's record, with the file's
// options only where the table's add nothing but the banner word merged for
// the print.
TEST(EndText, KeepsTheFilesOptionsOnlyAgainstTheMergedBannerWord) {
    struct Case {
        const char* name;
        const char* file_op;   // nullptr: the file has no options line
        const char* table_op;
        bool keeps_file;
    };
    const Case cases[] = {
        {"banner merged", "nofb purge ", "purge nofb ban ", true},
        {"no banner merged", "purge ", "purge nob ", true},
        {"empty options", "", "ban ", true},
        {"the user's own banner word changed", "ban purge ", "purge nob ", false},
        {"another word changed as well", "purge ", "nopurge ban ", false},
        {"a word that only looks like one", "urban ", "urban ", false},
        {"no options line in the file", nullptr, "purge ban ", false},
    };
    for (const Case& c : cases) {
        std::string file = "DT lp1\nST 4\n";
        if (c.file_op != nullptr) file += std::string("OP ") + c.file_op + "\n";
        file += "TE 000000000000\n";
        std::string table = std::string("DT lp1\nST 1\nOP ") + c.table_op + "\nTE 000000001234\n";
        std::string want = table;
        if (c.keeps_file) want = std::string("DT lp1\nST 1\nOP ") + c.file_op + "\nTE 000000001234\n";
        EXPECT_EQ(zs::end_text_for_file(file, table), want) << c.name;
    }
}
