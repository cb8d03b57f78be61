// The print-jobs program's logic as tables: command frames and the checks
// of their values, the command value decoding, job rows from queue entries,
// their sort and group filter, and printer rows from configurations.
#include "zeltvx.h"

#include <gtest/gtest.h>

using namespace zeltvx;
using namespace std::string_literals;

namespace {

TEST(TvxCommands, FramesAndValueChecks) {
    struct Case {
        const char* name;
        std::string value;
        long range;
        Command::Kind kind;
        std::string payload_or_error;
    };
    using K = Command::Kind;
    const Case cases[] = {
        {"Cancel", "", 0, K::Send, "CRID0042,"},
        {"Hold+Print+Job", "", 0, K::Send, "HRID0042,"},
        {"Archive+Keep", "", 0, K::Send, "\x0aRID0042,"},
        {"Copies", "999", 0, K::Send, "NRID0042,999,"},
        {"Copies", "007", 0, K::Send, "NRID0042,7,"},  // sent as the number
        {"Copies", "0", 0, K::ValueError, "Invalid Copy Count - Valid Range is 1 - 999"},
        {"Copies", "1000", 0, K::ValueError, "Invalid Copy Count - Valid Range is 1 - 999"},
        {"Copies", "12abc", 0, K::ValueError, "Invalid Copy Count - Valid Range is 1 - 999"},
        {"Change+Priority", "39", 0, K::Send, "ERID0042,39,"},
        {"Change+Priority", "40", 0, K::ValueError, "Invalid Priority - Valid Range is 0 - 39"},
        {"Change+Priority", "-1", 0, K::ValueError, "Invalid Priority - Valid Range is 0 - 39"},
        {"Restart+Printing", "0", 0, K::ValueError, "Invalid Page Number - Valid Range is 1 - 99999999"},
        {"Set+Print+Time", "12/31/99,23:59", 0, K::Send, "TRID0042,12/31/99,23:59,"},
        {"Set+Print+Time", "1/5/98,7:5", 0, K::Send, "TRID0042,01/05/98,07:05,"},
        {"Set+Print+Time", "13/5/98,7:5", 0, K::ValueError, "Invalid Month - Format is MM/DD/YY,HH:MM"},
        {"Set+Print+Time", "1/5/00,7:5", 0, K::ValueError, "Invalid Year - Format is MM/DD/YY,HH:MM"},
        {"Set+Print+Time", "1/5/98", 0, K::ValueError, "Invalid Entry - Format is MM/DD/YY,HH:MM"},
        {"Set+Print+Time", "1/5/98,24:00", 0, K::ValueError, "Invalid Hour - Format is MM/DD/YY,HH:MM"},
        {"Set+Print+Time", "1/5/98,7:60", 0, K::ValueError, "Invalid Minute - Format is MM/DD/YY,HH:MM"},
        {"View+Range", "3-15", 0, K::Send, "VRID0042,3,15,"},
        {"View+Range", "5", 0, K::ValueError, "Invalid Page Range - Check Input"},
        {"View+Range", "", 20, K::Send, "VRID0042,1,20,"},
        {"View+Range", "", 0, K::Send, "VRID0042,0,0,"},
        {"Print+Page+Range", "0-5", 0, K::ValueError, "Invalid Page Range - Check Input"},
        {"Print+Page+Range", "2-2", 0, K::Send, "ZRID0042,2-2"},
        {"Print+Page+Range", "2-3;x", 0, K::ValueError, "Invalid Page Range - Check Input"},
        {"Change+Title", "Quarterly report", 0, K::Send, "QRID0042,Quarterly report,"},
        {"Move+Print+Job", "lp1", 0, K::Send, "DRID0042,lp1"},
        {"Move+Print+Job", "../lp1", 0, K::ValueError, ""},
        {"Change+Form", "a,b", 0, K::ValueError, ""},
        {"&lt;NONE&gt;", "", 0, K::Unknown, ""},
        {"cancel", "", 0, K::Unknown, ""},
    };
    for (const auto& c : cases) {
        Command cmd = job_command(c.name, c.value, "0042", c.range);
        SCOPED_TRACE(std::string(c.name) + " " + c.value);
        EXPECT_EQ(cmd.kind, c.kind);
        if (c.kind == K::Send) {
            EXPECT_EQ(cmd.payload, c.payload_or_error);
        }
        if (c.kind == K::ValueError && !c.payload_or_error.empty()) {
            EXPECT_EQ(cmd.error, c.payload_or_error);
        }
    }
    // Hostile text never reaches a frame; targets are exactly four digits.
    for (const std::string& v : {"$(touch CANARY)"s, "`touch CANARY`"s, "a\"b"s, "a'b"s, "a\nb"s, "a,b"s, "a\\b"s})
        EXPECT_EQ(job_command("Change+Title", v, "0042", 0).kind, K::ValueError) << v;
    for (const char* t : {"42", "00042", "../1", "004a", ""}) EXPECT_EQ(job_command("Cancel", "", t, 0).kind, K::Unknown);
    EXPECT_EQ(job_command_texts().size(), 25u);

    EXPECT_EQ(printer_command("Enable", "", "lp0").payload, "elp0");
    EXPECT_EQ(printer_command("Translation", "standard", "lp0").payload, "klp0,standard,");
    EXPECT_EQ(printer_command("Mount", "A4", "lp0").payload, "Mlp0,A4");
    EXPECT_EQ(printer_command("Attach", "a,b", "lp0").kind, K::ValueError);
    EXPECT_EQ(printer_command("Enable", "", "lp0;x").kind, K::Unknown);
}

TEST(TvxCommands, ValueDecoding) {
    EXPECT_EQ(command_value("a%2Fb", 25), "a/b");
    EXPECT_EQ(command_value("a%26b", 25), "a");  // another escape ends the value
    EXPECT_EQ(command_value("1%2F5%2F98%2C7%3A5", 25), "1/5/98,7:5");
    EXPECT_EQ(command_value("a+b", 25), "a+b");
    EXPECT_EQ(command_value(std::string(30, 'x'), 25), std::string(25, 'x'));
}

TEST(TvxJobs, RowsSortAndGroups) {
    auto row = parse_job("RI RID0012\nPR 10\nTT Report of the quarter year\nHO here!alice\nDT lp1\nFM stock\n"
                         "OP arch purge\nPT 0000012\nPP 0000003\nCR 002\nCP 001\nST 4\nHD resume\nTL 000000001000\n"
                         "FT simple\nKB 2048\n");
    EXPECT_EQ(row.rid, "0012");
    EXPECT_EQ(row.title, "Report of the quarte");
    EXPECT_EQ(row.user, "alice");
    EXPECT_EQ(row.status, "activ");
    EXPECT_EQ(row.size, 2048);
    EXPECT_EQ(purge_column(row), 'A');
    EXPECT_EQ(purge_column(parse_job("OP noarch purge\n")), 'Y');
    EXPECT_EQ(purge_column(parse_job("OP arch\n")), 'K');
    EXPECT_EQ(parse_job("ST 11\n").status, "");
    // A KB text on the pages-printed line belongs to that value.
    EXPECT_EQ(parse_job("PP 0000003KB 99\n").size, 0);
    // A line longer than 80 characters is cut; its rest is read as a line.
    auto cut = parse_job("TT " + std::string(77, 't') + "xDT lp9\n");
    EXPECT_EQ(cut.title.size(), 20u);
    EXPECT_EQ(cut.dest, "lp9");

    std::vector<JobRow> rows = {parse_job("RI RID0002\nPR 5\nTL 000000000003\nTT Rep1\nHO h!root\nST 0\nHD hold\n"),
                                parse_job("RI RID0001\nPR 10\nTL 000000000002\nTT Other\nHO h!bob\nST 0\n"),
                                parse_job("RI RID0003\nPR 5\nTL 000000000001\nTT Rep2\nHO h!root\nST 1\n")};
    sort_jobs(rows, sort_key("Priority"));
    EXPECT_EQ(rows[0].rid, "0001");  // "10" before "5", byte-wise
    EXPECT_EQ(rows[1].rid, "0003");  // ties by time queued
    sort_jobs(rows, sort_key("Date%2FTime"));
    EXPECT_EQ(rows[0].rid, "0003");
    sort_jobs(rows, sort_key("RID"));
    EXPECT_EQ(rows[0].rid, "0001");
    auto count = [&](Group g, std::string_view v) {
        int n = 0;
        for (const auto& r : rows) n += shown(r, g, v);
        return n;
    };
    EXPECT_EQ(count(group_of("Title"), "Rep"), 2);
    EXPECT_EQ(count(group_of("User"), "root"), 2);
    EXPECT_EQ(count(group_of("Status"), "ready"), 2);  // the held one too
    EXPECT_EQ(count(group_of("ALL"), "x"), 3);
    // Owners are whole: two users whose names share their first eight
    // characters each see their own requests only in the user group.
    rows.push_back(parse_job("RI RID0004\nHO h!vict0001\nST 0\n"));
    rows.push_back(parse_job("RI RID0005\nHO h!vict0001x\nST 0\n"));
    rows.push_back(parse_job("RI RID0006\nHO h!" + std::string(31, 'w') + "v\nST 0\n"));
    EXPECT_EQ(rows[4].user, "vict0001x");
    EXPECT_EQ(count(group_of("User"), "vict0001"), 1);
    EXPECT_EQ(count(group_of("User"), "vict0001x"), 1);
    EXPECT_EQ(count(group_of("User"), std::string(31, 'w') + "v"), 1);
    EXPECT_EQ(count(group_of("User"), std::string(31, 'w')), 0);
    EXPECT_TRUE(printer_shown("lp1", group_of("Printer"), "lp1"));
    EXPECT_FALSE(printer_shown("lp10", group_of("Printer"), "lp1"));
    EXPECT_TRUE(printer_shown("lp10", group_of("Title"), "lp1"));
}

TEST(TvxPrinters, RowsFromConfigurations) {
    auto p = printer_row("lp0", "Device: /dev/lp0 extra\nFilename: RID0012\nEnabled: yes\nStatus: accept\n"
                                "Banner: banner\nForm: stock\nPurgetime: 600\nSleep: 5\nURL: http://printers/lp0\n"
                                "COMMENTS: first floor\n");
    EXPECT_EQ(p.device, "/dev/lp0");
    EXPECT_EQ(p.rid, "0012");
    EXPECT_EQ(p.enabled, 'Y');
    EXPECT_EQ(p.accepting, 'A');
    EXPECT_EQ(p.banner, 'Y');
    EXPECT_EQ(p.url, "http://printers/lp0");
    EXPECT_EQ(p.comments, "first floor");
    EXPECT_EQ(p.pcap, "none");
    EXPECT_EQ(printer_row("lp0", "URL: javascript:alert(1)\n").url, "");
    EXPECT_EQ(printer_row("lp0", "URL: none\n").url, "");
    EXPECT_EQ(printer_row("lp0", "Filename: idle\n").rid, "idle");
    auto empty = printer_row("lp0", "");
    EXPECT_EQ(empty.rid, "none");
    EXPECT_EQ(empty.enabled, 'N');
    EXPECT_EQ(config_of_reply("lp0\x06" "UNKNOWN\x06"), "");
    EXPECT_EQ(config_of_reply("lp0\x06" "1Device: x\n\x06" "c1,"), "Device: x\n");
    EXPECT_EQ(config_of_reply("lp0 no separator"), std::nullopt);
}

}  // namespace
