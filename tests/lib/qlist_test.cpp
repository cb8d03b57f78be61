// The queue listing of lpstat: which requests a peer's list selects, and
// the listing's lines whatever bytes the values hold.
#include "zelqlist.h"

#include <gtest/gtest.h>

namespace {

std::vector<zel::TableRequest> sample() {
    return {
        {"RID0007", 0, 0, "RI RID0007\nDT lp\nST 0\nUS fred\nHO hosta!fred\nCR 002\nTT Report\n"},
        {"RID0012", 0, 0, "RI RID0012\nDT lp\nST 7\nHD hold\nUS tovrix\nHO hostb!ann\nTT a\tb\x1b[2J\n"},
        {"RID0013", 0, 0, "RI RID0013\nDT lp\nST 1\nUS fred\nHO hosta!fred\n"},   // printed
        {"RID0014", 0, 0, "RI RID0014\nDT lp\nST 5\nUS fred\nHO hosta!fred\n"},   // cancelled
        {"RID0015", 0, 0, "RI RID0015\nDT team\nST 0\nUS fred\nHO hosta!fred\n"},  // another queue
        {"RID0016", 0, 0, "RI RID0016\nDT\nST 0\nUS fred\n"},                      // no destination
    };
}

std::vector<std::string> rids(std::string_view queue, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& r : zel::select_requests(queue, words, sample(), [](const std::string&) { return 10LL; }))
        out.push_back(r.rid);
    return out;
}

TEST(QueueListing, ThePeersListSelects) {
    using V = std::vector<std::string>;
    struct Case {
        std::string queue;
        V words, want;
    } cases[] = {
        {"lp", {}, {"RID0007", "RID0012"}},
        {"lp", {"fred"}, {"RID0007"}},
        {"lp", {"ann"}, {"RID0012"}},       // the user of host!user
        {"lp", {"tovrix"}, {"RID0012"}},    // the owner
        {"lp", {"12"}, {"RID0012"}},
        {"lp", {"0007", "RID0012"}, {"RID0007", "RID0012"}},
        {"lp", {"13", "14", "15"}, {}},     // printed, cancelled, another queue's
        {"lp", {"12345", "hosta"}, {}},     // no request number, no user
        {"team", {}, {"RID0015"}},
        {"", {}, {}},                       // never the requests without a destination
    };
    for (const auto& c : cases) EXPECT_EQ(rids(c.queue, c.words), c.want) << c.queue;
}

TEST(QueueListing, OneLinePerRequestWithoutControlCharacters) {
    auto rows = zel::select_requests("lp", {}, sample(), [](const std::string&) { return 1234567LL; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].host, "hosta");
    EXPECT_EQ(rows[0].user, "fred");
    EXPECT_EQ(rows[0].copies, "002");
    EXPECT_EQ(rows[0].size, 1234567);
    const std::string text = zel::queue_listing("lp", rows);
    std::vector<std::string> lines;
    for (std::size_t at = 0, lf; (lf = text.find('\n', at)) != std::string::npos; at = lf + 1)
        lines.push_back(text.substr(at, lf - at));
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[2].substr(0, 9), "RID0007  ");
    EXPECT_NE(lines[2].find("   1234567  Report"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].find_first_of("\t\x1b"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("a b [2J"), std::string::npos) << lines[3];
    EXPECT_EQ(zel::queue_listing("lp", {}), "");
}

// The rows come in the order the requests print, whatever the table's
// order (newest first while the scheduler runs): printing now, then the
// ready ones by priority, time queued and request id, then held and timed.
TEST(QueueListing, RowsInPrintOrder) {
    std::vector<zel::TableRequest> table = {
        {"RID0009", 0, 0, "RI RID0009\nDT lp\nST 0\nPR 30\nTL 000000000300\n"},
        {"RID0008", 0, 0, "RI RID0008\nDT lp\nST 10\nPR 1\nTL 000000000100\n"},   // timed
        {"RID0007", 0, 0, "RI RID0007\nDT lp\nST 0\nHD hold\nPR 1\nTL 000000000100\n"},  // held
        {"RID0006", 0, 0, "RI RID0006\nDT lp\nST 0\nPR 10\nTL 000000000200\n"},
        {"RID0005", 0, 0, "RI RID0005\nDT lp\nST 6\nPR 10\nTL 000000000200\n"},
        {"RID0004", 0, 0, "RI RID0004\nDT lp\nST 0\nPR 10\nTL 000000000150\n"},
        {"RID0003", 0, 0, "RI RID0003\nDT lp\nST 0\nTL 000000000050\n"},           // no PR: 20
        {"RID0002", 0, 0, "RI RID0002\nDT lp\nST 4\nPR 39\nTL 000000000400\n"},   // printing
    };
    std::vector<std::string> order;
    for (const auto& r : zel::select_requests("lp", {}, table, [](const std::string&) { return 0LL; }))
        order.push_back(r.rid);
    EXPECT_EQ(order, (std::vector<std::string>{"RID0002", "RID0004", "RID0005", "RID0006", "RID0003", "RID0009",
                                               "RID0007", "RID0008"}));
}

}  // namespace
