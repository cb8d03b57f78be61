// One holder's share of the request table: the share of a table for each
// constants/reqshare value, who a request counts against, and the count of
// a holder's requests from the request table and the waiting queue files.
#include "zelreqshare.h"
#include "zeltest.h"
#include "zeltypes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zel::RequestHolder;

TEST(RequestShare, EveryValueOfTheConstantForEveryTable) {
    struct Case {
        int reqmax;
        std::optional<long> value;
        int share;
    } cases[] = {
        {500, std::nullopt, 125},  // missing or no number: a quarter
        {500, 0, 125},        {500, -3, 125},
        {500, 1, 1},          {500, 40, 40},
        {500, 250, 250},      // half the table is the most
        {500, 251, 250},      {500, 100000, 250},
        {9999, std::nullopt, 2499}, {9999, 9999, 4999},  // never most of the 9999 numbers
        {8, std::nullopt, 2}, {8, 3, 3},  {8, 5, 4},
        {3, std::nullopt, 1}, {3, 2, 1},  // a tiny table still lets one in
        {1, std::nullopt, 1}, {1, 7, 1},
    };
    for (const auto& k : cases)
        EXPECT_EQ(zel::request_share(k.reqmax, k.value), k.share)
            << k.reqmax << " " << (k.value ? std::to_string(*k.value) : "(none)");
}

TEST(RequestShare, TheConstantsFiles) {
    zeltest::HomeTree home;
    home.use();
    EXPECT_FALSE(home.exists("constants/reqshare"));  // not installed: a quarter of reqmax
    EXPECT_EQ(zel::const_reqshare(), 125);
    home.write("constants/reqmax", "40\n");
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 10}, {"", 10},          {"\n", 10},   {"many\n", 10},
        {"0\n", 10},        {"-5\n", 10},      {"3\n", 3},   {"3 per user\n", 3},
        {"3", 3},           {"20\n", 20},      {"21\n", 20}, {"99999999999999999999\n", 10},
        {"\n7\n", 10},
    };
    for (const auto& [content, expected] : cases) {
        home.remove("constants/reqshare");
        if (content) home.write("constants/reqshare", *content);
        EXPECT_EQ(zel::const_reqshare(), expected) << content.value_or("(none)");
    }
    // The table's own size is the scheduler's reading of reqmax.
    home.write("constants/reqshare", "9000\n");
    home.remove("constants/reqmax");
    EXPECT_EQ(zel::const_reqshare(), 250);
    home.write("constants/reqmax", "30000\n");
    EXPECT_EQ(zel::const_reqshare(), 4999);
}

TEST(RequestShare, WhoARequestCountsAgainst) {
    const std::string node = "here";
    struct Case {
        std::string text;
        std::optional<RequestHolder> holder;
    } cases[] = {
        {"RI RID0001\nST 0\nHO here!fred\nUS fred\n", RequestHolder{false, "fred"}},
        // Another host, whichever user it named and whoever that maps to.
        {"ST 0\nHO hosta!fred\nUS tovrix\n", RequestHolder{true, "hosta"}},
        {"HO hosta!jane\nUS jane\n", RequestHolder{true, "hosta"}},
        {"HO hosta\nUS x\n", RequestHolder{true, "hosta"}},
        // The owner of this host's request is its US, root as anyone.
        {"HO here!fred\nUS root\n", RequestHolder{false, "root"}},
        {"US bob\n", RequestHolder{false, "bob"}},
        // Names whole: a host that begins with this host's name is another.
        {"HO here2!bob\nUS bob\n", RequestHolder{true, "here2"}},
        {"HO !bob\nUS bob\n", RequestHolder{true, ""}},
        // Keys only at a line's start, the first line of each.
        {"TT HO hosta!x\nUS ann\nUS bob\n", RequestHolder{false, "ann"}},
        {"HOST hosta\nUSER x\n", std::nullopt},
        {"ST 0\n", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(zel::request_holder(k.text, node), k.holder) << k.text;

    // Done requests that the purge will take count no more; live ones, and
    // done ones kept on purpose, still count.
    for (const char* done : {"ST 5\nOP purge\nUS fred\n", "ST 1\nOP nob purge \n", "OP purge\nST 8\n",
                             "ST 1\nOP  purge\n"})
        EXPECT_FALSE(zel::counts_against_share(done)) << done;
    for (const char* counted : {"ST 0\nOP purge\n", "ST 2\nOP purge\n", "ST 7\nOP purge\n", "ST 9\nOP purge\n",
                                "ST 10\nOP purge\n", "ST 55\nOP purge\n", "ST 5\nUS fred\n", "ST 1\nOP nopurge\n",
                                "ST 1\nOP nob\n", "ST 1\nOP nob\nOP purge\n", "US fred\n", "OP purge\n"})
        EXPECT_TRUE(zel::counts_against_share(counted)) << counted;
}

std::vector<std::string> record(const std::string& st, const std::string& ho, const std::string& us) {
    return {"ST " + st, "EX 0", "TL 001700000000", "FL RID0001", "HO " + ho, "DT lp", "OP purge ",
            "HD hold", "US " + us, "TE 000000000000"};
}

// The scheduler down: every queue file is read.
TEST(RequestShare, CountFromTheQueueFiles) {
    zeltest::HomeTree home;
    home.use();
    const std::string node = "here";
    home.write_queue_file("RID0001", record("0", "here!fred", "fred"));
    home.write_queue_file("RID0002", record("5", "here!fred", "fred"));  // cancelled
    home.write_queue_file("RID0003", record("9", "here!fred", "fred"));
    home.write_queue_file("RID0004", record("0", "here!bob", "bob"));
    home.write_queue_file("RID0005", record("0", "hosta!fred", "fred"));
    home.write_queue_file("RID0006", record("0", "hosta!jane", "tovrix"));
    home.write("queues/.RID0007.tmp", "ST 0\nHO here!fred\nUS fred\n");  // no request

    auto held = [&](const RequestHolder& h, std::vector<std::string> skip = {}) {
        zel::HeldCount c = zel::count_held(h, node, skip);
        EXPECT_EQ(c.source, zel::RequestSource::queue_files);
        return c.held;
    };
    EXPECT_EQ(held({false, "fred"}), 2);
    EXPECT_EQ(held({false, "fred"}, {"RID0003", "RID0042"}), 1);
    // Against a limit the count tells the same whether it passes it, for
    // every limit (the files left unread when they could not make it pass).
    for (int limit = -1; limit <= 7; ++limit) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(zel::count_held({false, "fred"}, node, {}, limit).held > limit, 2 > limit);
        EXPECT_EQ(zel::count_held({true, "hosta"}, node, {}, limit).held > limit, 2 > limit);
        EXPECT_EQ(zel::count_held({false, "tovrix"}, node, {}, limit).held > limit, 0 > limit);
    }
    EXPECT_EQ(held({false, "bob"}), 1);
    EXPECT_EQ(held({true, "hosta"}), 2);
    EXPECT_EQ(held({false, "tovrix"}), 0);
    EXPECT_EQ(held({false, "root"}), 0);
    // A cancel frees its place at once; a purge too.
    home.write_queue_file("RID0001", record("5", "here!fred", "fred"));
    EXPECT_EQ(held({false, "fred"}), 1);
    home.remove("queues/RID0003");
    EXPECT_EQ(held({false, "fred"}), 0);
}

// A child holding a lockf lock on a file until it is ended (also when the
// test fails).
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
            char ok = fd >= 0 && ::lockf(fd, F_LOCK, 0) == 0 ? 'y' : 'n';
            (void)::write(p[1], &ok, 1);
            for (;;) ::pause();
        }
        ::close(p[1]);
        char ok = 'n';
        held_ = pid_ > 0 && ::read(p[0], &ok, 1) == 1 && ok == 'y';
        ::close(p[0]);
    }
    ~LockHolder() { end(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool held() const { return held_; }
    void end() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// The scheduler up: the table's requests, and the queue files it does not
// hold (waiting for an entry), each request counted once.
TEST(RequestShare, CountFromTheTableAndTheWaitingFiles) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    home.use();
    const std::string node = "here";
    const int reqmax = 4;
    home.write("constants/reqmax", "4\n");
    int shm = ::shmget(home.key(), zel::request_table_size(reqmax), IPC_CREAT | 0644);
    ASSERT_NE(shm, -1);
    int sem = ::semget(home.key(), 1, IPC_CREAT | 0600);
    ASSERT_NE(sem, -1);
    char* base = static_cast<char*>(::shmat(shm, nullptr, 0));
    ASSERT_NE(base, reinterpret_cast<char*>(-1));
    auto* head = reinterpret_cast<zel::RequestTableHead*>(base);
    auto* slots = reinterpret_cast<zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
    auto put = [&](int i, int next, const std::string& text) {
        slots[i].next = next;
        std::memset(slots[i].text, 0, sizeof slots[i].text);
        std::memcpy(slots[i].text, text.data(), text.size());
    };
    head->used_head = 0;
    head->free_head = -1;  // full
    put(0, 1, "RI RID0001\nST 3\nHO here!fred\nUS fred\n");
    put(1, 2, "RI RID0002\nST 5\nHO here!fred\nUS fred\nOP purge\n");
    put(2, 3, "RI RID0003\nST 0\nHO here!bob\nUS bob\n");
    put(3, -1, "RI RID0004\nST 0\nHO hosta!fred\nUS tovrix\n");
    // Each request in the table has its file too; the table's word counts.
    home.write_queue_file("RID0001", record("0", "here!fred", "fred"));
    home.write_queue_file("RID0002", record("0", "here!fred", "fred"));
    home.write_queue_file("RID0003", record("0", "here!bob", "bob"));
    home.write_queue_file("RID0004", record("0", "hosta!fred", "tovrix"));
    // Waiting for an entry.
    home.write_queue_file("RID0005", record("0", "here!fred", "fred"));
    home.write_queue_file("RID0006", record("0", "hosta!ann", "ann"));

    // The scheduler counts as running while a child of the test holds its
    // lock (a process never sees its own lock as another's).
    LockHolder scheduler(home / "system/lock");
    ASSERT_TRUE(scheduler.held());
    zel::HeldCount fred = zel::count_held({false, "fred"}, node);
    EXPECT_EQ(fred.source, zel::RequestSource::table);
    EXPECT_EQ(fred.held, 2);  // RID0001 from the table, RID0005 waiting
    EXPECT_EQ(zel::count_held({true, "hosta"}, node).held, 2);
    EXPECT_EQ(zel::count_held({false, "bob"}, node).held, 1);
    EXPECT_EQ(zel::count_held({false, "fred"}, node, std::vector<std::string>{"RID0005"}).held, 1);
    EXPECT_EQ(zel::count_held({false, "fred"}, node, std::vector<std::string>{"RID0001"}).held, 1);
    // The table alone: the request waiting for an entry is not seen.
    EXPECT_EQ(zel::count_held({false, "fred"}, node, {}, std::nullopt, true).held, 1);
    // Each count copies the table as it is then: a request done since, or
    // one taken in since, is seen by the next count of the same process.
    put(0, 1, "RI RID0001\nST 1\nHO here!fred\nUS fred\nOP purge\n");
    EXPECT_EQ(zel::count_held({false, "fred"}, node).held, 1);
    put(2, 3, "RI RID0003\nST 0\nHO here!fred\nUS fred\n");
    EXPECT_EQ(zel::count_held({false, "fred"}, node).held, 2);
    EXPECT_EQ(zel::count_held({false, "bob"}, node).held, 0);
    put(0, 1, "RI RID0001\nST 3\nHO here!fred\nUS fred\n");
    put(2, 3, "RI RID0003\nST 0\nHO here!bob\nUS bob\n");

    // The table is read at the size the scheduler made it, whatever
    // constants/reqmax says since (the scheduler reads it at start only).
    home.write("constants/reqmax", "5\n");
    fred = zel::count_held({false, "fred"}, node);
    EXPECT_EQ(fred.source, zel::RequestSource::table);
    EXPECT_EQ(fred.held, 2);
    EXPECT_TRUE(home.log_matching("cannot").empty()) << home.read("messages/messages");

    // A forged list that runs in a circle ends the walk; each request is
    // counted once.
    put(3, 0, "RI RID0004\nST 0\nHO hosta!fred\nUS tovrix\n");
    EXPECT_EQ(zel::count_held({false, "fred"}, node).held, 2);
    EXPECT_EQ(zel::count_held({true, "hosta"}, node).held, 2);
    put(3, -1, "RI RID0004\nST 0\nHO hosta!fred\nUS tovrix\n");

    // The semaphore held past the reader's wait: the table is still counted
    // (from copies), and why is logged.
    ASSERT_EQ(::semctl(sem, 0, SETVAL, 1), 0);
    fred = zel::count_held({false, "fred"}, node);
    EXPECT_EQ(fred.source, zel::RequestSource::table);
    EXPECT_EQ(fred.held, 2);
    EXPECT_EQ(home.log_matching("semaphore cannot be taken").size(), 1u) << home.read("messages/messages");
    ASSERT_EQ(::semctl(sem, 0, SETVAL, 0), 0);

    // A new scheduler's table under the same key, of another size: the next
    // count of the same process reads it, not the one it read before.
    ASSERT_EQ(::shmctl(shm, IPC_RMID, nullptr), 0);
    int shm2 = ::shmget(home.key(), zel::request_table_size(2), IPC_CREAT | IPC_EXCL | 0644);
    ASSERT_NE(shm2, -1);
    char* base2 = static_cast<char*>(::shmat(shm2, nullptr, 0));
    ASSERT_NE(base2, reinterpret_cast<char*>(-1));
    auto* head2 = reinterpret_cast<zel::RequestTableHead*>(base2);
    auto* slots2 = reinterpret_cast<zel::RequestSlot*>(base2 + zel::kRequestSlotsOffset);
    head2->used_head = 1;
    head2->free_head = 0;
    slots2[0].next = -1;
    std::strcpy(slots2[0].text, "EMPTY");
    slots2[1].next = -1;
    std::strcpy(slots2[1].text, "RI RID0003\nST 0\nHO here!fred\nUS fred\n");
    fred = zel::count_held({false, "fred"}, node, {}, std::nullopt, true);
    EXPECT_EQ(fred.source, zel::RequestSource::table);
    EXPECT_EQ(fred.held, 1);
    EXPECT_EQ(zel::count_held({true, "hosta"}, node, {}, std::nullopt, true).held, 0);
    ::shmdt(base2);
    ::shmctl(shm2, IPC_RMID, nullptr);

    // The scheduler down: every file counts as it stands.
    scheduler.end();
    fred = zel::count_held({false, "fred"}, node);
    EXPECT_EQ(fred.source, zel::RequestSource::queue_files);
    EXPECT_EQ(fred.held, 3);
    // Without a table the files are read, table alone or not.
    EXPECT_EQ(zel::count_held({false, "fred"}, node, {}, std::nullopt, true).held, 3);

    ::shmdt(base);
    ::semctl(sem, 0, IPC_RMID);
}

}  // namespace
