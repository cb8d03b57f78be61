// The monitor's dialogs and actions without a terminal: the checks of the
// one-value dialogs, the reprint range and the print time rules, the
// confirmation answers, the option editor's list, and every action's right,
// argument vector and environment; then actions run for real against a
// scheduler through our zellp and our outside commands; the mark table and
// the walk of a bulk operation.
#include "dispatch_support.h"
#include "zelsecurity.h"
#include "zelstatact.h"
#include "zelstatdlg.h"
#include "zelstatmark.h"

#include <gtest/gtest.h>

using namespace zelstat;

namespace {

// Fills only the four naming fields. value, value2 and cancel_k keep their defaults, so a test
// that needs them sets them on the target afterwards.
Target request_target(const std::string& rid, const std::string& dest, const std::string& owner,
                      const std::string& host) {
    Target t;
    t.rid = rid, t.dest = dest, t.owner = owner, t.host = host;
    return t;
}

// A verdict has three shapes: run with a value in its final form, no run with a message, or no run
// and no message. The last is the answer to empty input and to a title that starts with a blank.
TEST(MonitorDialogs, OneValueChecks) {
    struct Case {
        const char* what;
        // The three checks share one signature, so one table can drive them. check_restart also
        // needs the page total and is tested after the loop.
        Verdict (*check)(const std::string&);
        const char* typed;
        bool run;
        const char* value;
        std::optional<StatusText> message;
    };
    const std::optional<StatusText> none;
    const StatusText bad_number = StatusText::not_valid_number_press_key;
    // Numbers come back padded to a fixed width: priority "5" becomes "05", copies "2" becomes
    // "002". The edges are 39 against 40 for priority, and 0 against 999 for copies; "000" has the
    // full width but still counts as 0.
    const Case cases[] = {
        {"priority 5", check_priority, "5", true, "05", none},
        {"priority 39", check_priority, "39", true, "39", none},
        {"priority 40", check_priority, "40", false, "", StatusText::priority_must_below_press_key},
        {"priority 4a", check_priority, "4a", false, "", bad_number},
        {"priority empty", check_priority, "", false, "", none},
        {"copies 2", check_copies, "2", true, "002", none},
        {"copies 120", check_copies, "120", true, "120", none},
        {"copies x", check_copies, "x", false, "", bad_number},
        {"copies 0", check_copies, "0", false, "", StatusText::copies_must_1_999_press_key},
        {"copies 000", check_copies, "000", false, "", StatusText::copies_must_1_999_press_key},
        {"copies 999", check_copies, "999", true, "999", none},
        {"copies empty", check_copies, "", false, "", none},
        {"title", check_title, "Quarterly $(touch X)", true, "Quarterly $(touch X)", none},
        {"title blank first", check_title, " report", false, "", none},
        {"title empty", check_title, "", false, "", none},
    };
    for (const Case& c : cases) {
        Verdict v = c.check(c.typed);
        EXPECT_EQ(v.run, c.run) << c.what;
        EXPECT_EQ(v.value, c.value) << c.what;
        EXPECT_EQ(v.message, c.message) << c.what;
    }
    // Restart: 0 or not a number is no valid number; past the total is outside
    // the request (page 1 always goes).
    EXPECT_EQ(check_restart("0", 10).message, bad_number);
    EXPECT_EQ(check_restart("x", 10).message, bad_number);
    EXPECT_EQ(check_restart("11", 10).message, StatusText::page_outside_request_press_key);
    // The total is 0 here, yet page 1 passes, so a request with no known pages can still be
    // restarted from its start.
    EXPECT_EQ(check_restart("1", 0).value, "1");
    EXPECT_EQ(check_restart("10", 10).value, "10");
    // With 3 of 10 pages printed the next one is 4. With all 10 printed there is no page 11 to
    // offer, so the proposal returns to 1.
    EXPECT_EQ(first_unprinted_page(10, 10), 1);
    EXPECT_EQ(first_unprinted_page(3, 10), 4);
    // Empty input gives 0, apart from the -1 of a bad entry, so a caller can tell "nothing typed"
    // from "typed wrongly".
    EXPECT_EQ(goto_page_value(""), 0);
    EXPECT_EQ(goto_page_value("0"), -1);
    EXPECT_EQ(goto_page_value("x"), -1);
    EXPECT_EQ(goto_page_value("3"), 3);
    // The "!" is added only when it is missing, so applying the function to its own result changes
    // nothing.
    EXPECT_EQ(attach_host("hostb"), "hostb!");
    EXPECT_EQ(attach_host("hostb!"), "hostb!");
}

TEST(MonitorDialogs, ReprintRange) {
    struct Case {
        const char *from, *to;
        std::optional<StatusText> message;
        long f, t;
    };
    const std::optional<StatusText> good;
    const StatusText outside = StatusText::page_outside_request_press_key;
    const StatusText bad_last = StatusText::last_page_outside_range_press;
    // The request has 12 pages, and "END" as the last page stands for that total. The first page
    // is judged before the last: "x" to "4" is outside because of "x". A last page of 0 is also
    // outside the request, while 13, or a last page before the first, gets the last-page message.
    for (const Case& c :
         {Case{"2", "END", good, 2, 12}, Case{"1", "12", good, 1, 12}, Case{"0", "5", outside, 0, 0},
          Case{"13", "END", outside, 0, 0}, Case{"3", "0", outside, 3, 0}, Case{"3", "13", bad_last, 3, 13},
          Case{"5", "4", bad_last, 5, 4}, Case{"x", "4", outside, 0, 0}}) {
        Range r = check_range(c.from, c.to, 12);
        EXPECT_EQ(r.message, c.message) << c.from << "-" << c.to;
        // The numbers are compared only for an accepted range; the from and to values in the
        // refused rows of the table are not checked.
        if (!c.message) {
            EXPECT_EQ(r.from, c.f);
            EXPECT_EQ(r.to, c.t);
        }
    }
}

// One PrintTime is carried through the whole test, so each step starts from the values the step
// before left. The field index runs hour 0, minute 1, month 2, day 3, year 4, and raise and lower
// change the field it points to.
TEST(MonitorDialogs, PrintTimeNumbersWrapAndKeepTheDayInItsMonth) {
    PrintTime p;
    p.hour = 23, p.minute = 0, p.month = 4, p.day = 1, p.year = 99;
    p.raise();  // hour 23 + 1
    EXPECT_EQ(p.hour, 0);
    p.next(), p.next(), p.next();  // day
    EXPECT_EQ(p.field, 3);
    p.lower();  // day 1 - 1: April's last day
    EXPECT_EQ(p.day, 30);
    // The field is still the day, so lowering day 1 wraps to the end of the month now set: 29 for
    // February, with the year field at 99.
    p.month = 2, p.day = 1;
    p.lower();
    EXPECT_EQ(p.day, 29);
    // Changing the month must also pull the day back into range: from March 31, lowering the month
    // gives February and cuts the day from 31 to 29.
    p.month = 3, p.day = 31;
    p.prev();  // month
    p.lower();
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    // Month 12 wraps to 1 and leaves the day at 29, which the texts at the end rely on.
    p.month = 12;
    p.raise();
    EXPECT_EQ(p.month, 1);
    p.next(), p.next();  // year
    EXPECT_EQ(p.field, 4);
    // The year has two digits, so 99 + 1 gives 0 and prints as "00".
    p.raise();
    EXPECT_EQ(p.year, 0);
    // The field index wraps at both ends: next goes from year (4) to hour (0), and prev goes back.
    p.next();
    EXPECT_EQ(p.field, 0);
    p.prev();
    EXPECT_EQ(p.field, 4);
    EXPECT_TRUE(p.changed);
    p.hour = 7, p.minute = 5;
    // text() puts the time first, for display. when() gives date, comma, time, the same form that
    // the print_time action places after -W.
    EXPECT_EQ(p.text(), "07:05 01/29/00");
    EXPECT_EQ(p.when(), "01/29/00,07:05");
    // A request without a timed start proposes now; one with it, its time.
    struct tm t {};
    // tm counts years from 1900 and months from 0, so 126 and 6 mean July 2026. With tm_isdst at
    // -1, mktime works out daylight saving itself, and the expected local time holds in whatever
    // zone the test runs.
    t.tm_year = 126, t.tm_mon = 6, t.tm_mday = 14, t.tm_hour = 9, t.tm_min = 30, t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    char digits[16];
    // The start time is a zero-padded field of 12 digits, the same width as the all-zero field
    // below that means no timed start.
    std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(when));
    // The second argument is the current time. Passing 0 shows that it is ignored when the request
    // has a start time of its own.
    EXPECT_EQ(PrintTime::from(digits, 0).text(), "09:30 07/14/26");
    EXPECT_EQ(PrintTime::from("000000000000", when).text(), "09:30 07/14/26");
}

TEST(MonitorDialogs, ConfirmationAnswersAndTheOptionList) {
    // result() is -1 for no, 0 for yes and 1 for yes with k. Letters count in either case.
    Confirm purge;
    purge.key('k');
    EXPECT_EQ(purge.result(), -1);  // k counts only for cancel
    purge.key('Y');
    EXPECT_EQ(purge.result(), 0);
    purge.key('x');
    EXPECT_EQ(purge.result(), 0);  // other keys are ignored
    Confirm cancel;
    cancel.cancel = true;
    cancel.key('K');
    EXPECT_EQ(cancel.result(), 1);
    // A later valid answer replaces an earlier one: n takes back the K.
    cancel.key('n');
    EXPECT_EQ(cancel.result(), -1);

    std::string out;
    // Blanks outside quotes separate the options and become commas; the blank within "two words"
    // stays, as do the quotes themselves.
    ASSERT_TRUE(option_list("nobanner title=\"two words\" cpi=12", out));
    EXPECT_EQ(out, "nobanner,title=\"two words\",cpi=12");
    // Runs of blanks, and those at either end, produce no empty options. out still holds the
    // earlier list, so this also shows that it is replaced and not extended.
    ASSERT_TRUE(option_list("  a   b ", out));
    EXPECT_EQ(out, "a,b");
    // A quote that is never closed makes the whole list fail, since the end of that option cannot
    // be known.
    EXPECT_FALSE(option_list("title=\"open end", out));
}

// Every action: its right, and the exact argument vector and environment.
TEST(MonitorActions, EachActionsRightArgumentsAndEnvironment) {
    // No such directory is needed: the runner passed to perform only records the commands, so the
    // paths are compared but not executed.
    const std::string home = "/h";
    Target req = request_target("RID0042", "lp1", "ann", "here!ann");
    using Env = std::vector<std::pair<std::string, std::string>>;
    const Env secured{{"TVXSECURED", "1"}, {"TVXOREPL", "n"}};
    // A right of -1 marks an action for which no right is asked. argv is listed element by
    // element, so a form name such as "wide form" must stay one argument.
    struct Case {
        Act act;
        std::string value, value2;
        int right;
        std::vector<std::string> argv;
        Env env;
    };
    const std::string zellp = "/h/bin/zellp";
    // The zellp commands end in -s except for edit_options, which is also the only case with
    // TVXOREPL set to y. The view commands run with TVXSECURED at 0.
    const std::vector<Case> cases = {
        {Act::no_banner, "", "", zel::S_BANNER, {zellp, "-iRID0042", "-onobanner", "-s"}, secured},
        {Act::banner, "", "", zel::S_BANNER, {zellp, "-iRID0042", "-obanner", "-s"}, secured},
        {Act::cancel, "", "", zel::S_CANCEL, {"/h/bin/zelcancel", "-iRID0042"}, secured},
        {Act::hold, "", "", zel::S_HOLD, {zellp, "-iRID0042", "-Hhold", "-s"}, secured},
        {Act::resume, "", "", zel::S_HOLD, {zellp, "-iRID0042", "-Hresume", "-s"}, secured},
        {Act::purge, "", "", zel::S_PURGE, {zellp, "-iRID0042", "-opurge", "-s"}, secured},
        {Act::no_purge, "", "", zel::S_PURGE, {zellp, "-iRID0042", "-onopurge", "-s"}, secured},
        {Act::suspend, "", "", zel::S_SUSPEND, {"/h/bin/zelsuspend", "-iRID0042"}, secured},
        {Act::change_dest, "lp2", "", zel::S_DEST_CHG, {zellp, "-iRID0042", "-dlp2", "-s"}, secured},
        {Act::change_ffe, "ffe1", "", zel::S_FLEXFORM, {zellp, "-iRID0042", "-Fffe1", "-s"}, secured},
        {Act::change_form, "wide form", "", zel::S_FORM, {zellp, "-iRID0042", "-fwide form", "-s"}, secured},
        {Act::change_prt_cntl, "pc1", "", zel::S_PRT_CNTL, {zellp, "-iRID0042", "-ppc1", "-s"}, secured},
        {Act::edit_options, "a=1,t=\"x y\"", "", -1, {zellp, "-iRID0042", "-oa=1,t=\"x y\""},
         {{"TVXSECURED", "0"}, {"TVXOREPL", "y"}}},
        {Act::view, "", "", zel::S_VIEW, {"/h/bin/zelview", "RID0042", "lp1", "ann", "here!ann"},
         {{"TVXSECURED", "0"}, {"TVXOREPL", "n"}}},
        {Act::copies, "003", "", zel::S_COPIES, {zellp, "-iRID0042", "-n003", "-s"}, secured},
        {Act::restart, "7", "", zel::S_RESTART, {zellp, "-iRID0042", "-orestart=7", "-s"}, secured},
        {Act::range, "2-9", "lp2", zel::S_RANGE, {"/h/bin/zelrange", "RID0042", "r=2-9", "d=lp2"}, secured},
        {Act::priority, "05", "", zel::S_PRTY, {zellp, "-iRID0042", "-q05", "-s"}, secured},
        {Act::print_time, "07/14/26,09:30", "", zel::S_TIMED, {zellp, "-iRID0042", "-W07/14/26,09:30", "-s"},
         secured},
        {Act::print_time_off, "", "", zel::S_TIMED, {zellp, "-iRID0042", "-Woff", "-s"}, secured},
        {Act::archive_uk, "", "", -1, {zellp, "-iRID0042", "-oarchuk", "-s"}, secured},
        {Act::no_archive, "", "", -1, {zellp, "-iRID0042", "-onoarch", "-s"}, secured},
        {Act::view_archive, "", "", -1, {"/h/bin/zelview"}, {{"TVXSECURED", "0"}, {"TVXOREPL", "n"}}},
        // A title is one literal argument, however long and whatever it holds.
        {Act::title, "a \"b\"; $(touch C) `d` | e & " + std::string(120, 'x'), "", zel::S_TITLE,
         {zellp, "-iRID0042", "-ta \"b\"; $(touch C) `d` | e & " + std::string(120, 'x'), "-s"}, secured},
    };
    for (const Case& c : cases) {
        // Each case works on its own copy, so a value set for one action cannot reach the next.
        Target t = req;
        t.value = c.value;
        t.value2 = c.value2;
        std::vector<int> asked;
        std::vector<Command> ran;
        bool done = perform(c.act, t, home, [&](int slot, const Target&) { asked.push_back(slot); return true; },
                            [&](const Command& cmd) { ran.push_back(cmd); });
        SCOPED_TRACE(c.argv.back());
        EXPECT_TRUE(done);
        // The right must be asked exactly once, and not at all when the table says -1.
        EXPECT_EQ(asked, c.right < 0 ? std::vector<int>{} : std::vector<int>{c.right});
        // This is an ASSERT because the next lines read ran[0], which does not exist if nothing
        // ran.
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0].argv, c.argv);
        EXPECT_EQ(ran[0].env, c.env);
        // A refused right runs nothing.
        if (c.right >= 0) {
            // ran still holds the command of the permitted run and must be emptied before the
            // refusal is judged.
            ran.clear();
            EXPECT_FALSE(perform(c.act, t, home, [](int, const Target&) { return false; },
                                 [&](const Command& cmd) { ran.push_back(cmd); }));
            EXPECT_TRUE(ran.empty());
        }
    }
    Target k = req;
    k.cancel_k = true;
    EXPECT_EQ(command_for(Act::cancel, k, home).argv, (std::vector<std::string>{"/h/bin/zelcancel", "-iRID0042", "-k"}));
    EXPECT_EQ(confirm_word(Act::cancel), "cancel");
    EXPECT_EQ(confirm_word(Act::purge), "purge");
    EXPECT_EQ(confirm_word(Act::suspend), "suspend");
    // An empty word means the action has no confirmation word to show.
    EXPECT_EQ(confirm_word(Act::hold), "");
    // The printer actions name the printer.
    Target prt = request_target("", "lp1", "", "");
    // For enable and reject the value is left out of the arguments. Mount uses it as the form,
    // "-fwide", and puts value2 in front as "-u".
    prt.value = "wide";
    EXPECT_EQ(command_for(Act::enable, prt, home).argv, (std::vector<std::string>{"/h/bin/zelenable", "-dlp1"}));
    EXPECT_EQ(command_for(Act::reject, prt, home).argv, (std::vector<std::string>{"/h/bin/zelreject", "-dlp1"}));
    prt.value2 = "-u";
    EXPECT_EQ(command_for(Act::mount, prt, home).argv,
              (std::vector<std::string>{"/h/bin/zelmount", "-u", "-dlp1", "-fwide"}));
}

TEST(MonitorActions, ActiveRequestsMayNotBeChanged) {
    zeltest::HomeTree home;
    home.use();
    Row r;
    for (StatusText st : {StatusText::activ, StatusText::proc, StatusText::empty, StatusText::atten}) {
        // may_change judges the displayed status text, so the row gets the same five-character
        // text that a scan would store.
        r.status = stext(st, 5);
        EXPECT_FALSE(may_change(r)) << zel::msg_number(st);
    }
    for (StatusText st : {StatusText::ready, StatusText::susp, StatusText::timed}) {
        r.status = stext(st, 5);
        EXPECT_TRUE(may_change(r)) << zel::msg_number(st);
    }
}

// The commands run for real: our zellp changes the request through the
// scheduler, and a title with shell characters arrives as its literal text.
class MonitorActionsRun : public dispatch_test::Dispatch {
protected:
    // TearDown also runs after a failed ASSERT, so a scheduler that was started does not outlive
    // the test.
    void TearDown() override {
        if (daemon > 1) stop();
    }
};

TEST_F(MonitorActionsRun, ZellpAndOurCommandsChangeTheRequest) {
    // The printer is disabled so that the request stays queued while its keys are being changed.
    printer("lp1", {{"Enabled", "n"}});
    queue("RID0001", {{"PR", "20"}, {"TT", "old"}});
    start();
    Target t = request_target("RID0001", "lp1", "ann", "here!ann");
    // The null right check makes perform run without asking. An ASSERT inside this lambda leaves
    // only the lambda, so the test body goes on to its waits after a failure.
    auto run = [&](Act a, const std::string& value = "") {
        Target x = t;
        x.value = value;
        ASSERT_TRUE(perform(a, x, home.path(), nullptr, run_command));
    };
    run(Act::hold);
    // The change shows up in the request some time after the command was started, so the test
    // polls for it instead of reading once.
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "HD") == "hold"; }));
    run(Act::priority, "05");
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "PR") == "05"; })) << key("RID0001", "PR");
    // A shell would expand ${IFS} to a blank and create a file C, although the title itself
    // contains no blank.
    const std::string title = "$(touch${IFS}C);`x`|";  // the 20 characters a title holds
    run(Act::title, title);
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "TT") == title; })) << key("RID0001", "TT");
    // Checked after the title has arrived, when a shell on the way would already have run the
    // touch.
    EXPECT_FALSE(home.exists("C"));
    run(Act::resume);
    // Resuming does not drop the HD key; it stores the word "resume" in it.
    EXPECT_TRUE(zeltest::wait_until([&] { return key("RID0001", "HD") == "resume"; }));
}

}  // namespace

namespace {

class MonitorMarks : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    void queue(int n, const std::map<std::string, std::string>& with = {}) const {
        char rid[8];
        // The buffer fits exactly "RID", four digits and the closing NUL, so n must stay within 0
        // to 9999.
        std::snprintf(rid, sizeof rid, "RID%04d", n);
        auto w = with;
        char tl[16];
        std::snprintf(tl, sizeof tl, "%012d", 1000 + n);
        // The queue time grows with n, so requests of equal priority are listed in number order.
        // It is set last and replaces a TL passed in by the caller.
        w["TL"] = tl;
        home.write_queue_file(rid, dispatch_test::record(rid, w));
    }
    // Reads the marks from the rows, in list order, to compare them with the separate id list that
    // Marks keeps.
    static std::vector<std::string> marked(const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows)
            if (r.mark == '1') out.push_back(r.rid);
        return out;
    }
};

// Marks outlive a re-read; a request that left the list loses its mark, and
// the table follows the list's order.
TEST_F(MonitorMarks, MarksAreKeptAcrossReReadsInListOrder) {
    for (int i = 1; i <= 5; ++i) queue(i);
    Settings s;
    s.local_host = "here";
    Scan scan;
    ASSERT_EQ(read_dir(Filter{}, s, scan), 0);
    Marks m;
    // Index 3 is RID0004, since the list starts at RID0001. The ids are kept in the order of
    // marking, not in list order.
    m.toggle(scan.rows, 3);
    m.toggle(scan.rows, 0);
    m.toggle(scan.rows, 1);
    EXPECT_EQ(m.ids, (std::vector<std::string>{"RID0004", "RID0001", "RID0002"}));
    m.toggle(scan.rows, 0);  // unmark
    m.toggle(scan.rows, 0);  // and mark again: appended
    EXPECT_EQ(m.ids, (std::vector<std::string>{"RID0004", "RID0002", "RID0001"}));
    home.remove("queues/RID0002");
    ASSERT_EQ(read_dir(Filter{}, s, scan), 0);
    // reset rebuilds the ids from the new rows: RID0004, RID0002, RID0001 becomes RID0001,
    // RID0004. It also sets the mark on those rows again, which the next check compares.
    m.reset(scan.rows);
    EXPECT_EQ(m.ids, (std::vector<std::string>{"RID0001", "RID0004"}));
    EXPECT_EQ(marked(scan.rows), m.ids);
    // Four requests are left and two of them are already marked; a count of 4 shows that those two
    // are not entered twice.
    m.mark_all(scan.rows);
    EXPECT_EQ(m.count(), 4u);
    m.unmark_all(scan.rows);
    EXPECT_EQ(m.count(), 0u);
    EXPECT_TRUE(marked(scan.rows).empty());
}

// A bulk hold of 25 marked requests: progress after 10, 20 and the 25th; a
// refused request is skipped and said once at the end; unmarked rows stay.
TEST_F(MonitorMarks, BulkOperationWalksTheMarkedRowsWithProgress) {
    std::vector<Row> rows(30);
    Marks m;
    for (int i = 0; i < 30; ++i) {
        char rid[8];
        std::snprintf(rid, sizeof rid, "RID%04d", i + 1);
        rows[static_cast<std::size_t>(i)].rid = rid;
        // Index 7 is RID0008, a marked request whose right will be refused because of its
        // destination.
        rows[static_cast<std::size_t>(i)].dest = i == 7 ? "locked" : "lp1";
        rows[static_cast<std::size_t>(i)].owner = "ann";
        rows[static_cast<std::size_t>(i)].host = "there!ann";
        // Five of the 30 rows are skipped, which leaves 25 marked. Index 3 is RID0004, the
        // unmarked request looked for below.
        if (i != 3 && i != 12 && i != 20 && i != 21 && i != 29) m.toggle(rows, static_cast<std::size_t>(i));
    }
    ASSERT_EQ(m.count(), 25u);
    std::vector<std::string> ran;
    std::vector<std::pair<int, bool>> shown;
    std::vector<std::string> hosts;
    BulkResult r = bulk(Act::hold, false, rows, m, "", "here", "/h",
                        [&](int slot, const Target& t) {
                            EXPECT_EQ(slot, zel::S_HOLD);
                            // The row's host is "there!ann", but the target receives only "there",
                            // the part before the "!".
                            hosts.push_back(t.host);
                            return t.dest != "locked";
                        },
                        [&](const Command& c) { ran.push_back(c.argv[1]); },
                        [&](int count, bool last) { shown.emplace_back(count, last); });
    // The refused request counts as handled, so 25 are handled while only 24 commands run.
    // Progress follows the handled count too and therefore ends at 25.
    EXPECT_EQ(r.handled, 25);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(ran.size(), 24u);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "-iRID0008"), 0);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "-iRID0004"), 0);
    EXPECT_EQ(ran.front(), "-iRID0001");
    EXPECT_EQ(hosts.front(), "there");
    EXPECT_EQ(shown, (std::vector<std::pair<int, bool>>{{10, false}, {20, false}, {25, true}}));
    // A bulk cancel answered 'k' cancels each with -k.
    for (auto& row : rows) row.mark = 0;
    // The new Marks starts empty while the rows still carried the marks of the first operation;
    // clearing them first keeps both sides in agreement before toggle is used.
    Marks two;
    two.toggle(rows, 0);
    two.toggle(rows, 1);
    std::vector<std::vector<std::string>> cancels;
    // The true argument is the k answer and becomes -k on each command. Both the right check and
    // the progress callback may be null.
    bulk(Act::cancel, true, rows, two, "", "here", "/h", nullptr,
         [&](const Command& c) { cancels.push_back(c.argv); }, nullptr);
    EXPECT_EQ(cancels, (std::vector<std::vector<std::string>>{{"/h/bin/zelcancel", "-iRID0001", "-k"},
                                                              {"/h/bin/zelcancel", "-iRID0002", "-k"}}));
}

}  // namespace
