// The request table reader: root copies under the semaphore and gives it
// back before it parses, others copy without it; a reader that is stopped or
// killed never blocks the scheduler; a reqmax that does not match the
// scheduler's table falls back to the queue files; list indexes outside the
// table end the walk.
#include "dispatch_support.h"
#include "secsupport.h"
#include "zelreqread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <tuple>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using zeltest::StoppedChild;

// A table of `reqmax` slots and its semaphore under `key`, made as the
// scheduler makes them (0644 and 0600), with requests in the used list.
struct OwnTable {
    int shm = -1, sem = -1;
    char* base = nullptr;
    zel::RequestTableHead* head = nullptr;
    zel::RequestSlot* slots = nullptr;
    OwnTable(int key, int reqmax) {
        shm = ::shmget(key, zel::request_table_size(reqmax), IPC_CREAT | 0644);
        sem = ::semget(key, 1, IPC_CREAT | 0600);
        base = static_cast<char*>(::shmat(shm, nullptr, 0));
        head = reinterpret_cast<zel::RequestTableHead*>(base);
        slots = reinterpret_cast<zel::RequestSlot*>(base + zel::kRequestSlotsOffset);
        head->used_head = head->free_head = -1;
    }
    ~OwnTable() {
        ::shmdt(base);
        ::shmctl(shm, IPC_RMID, nullptr);
        ::semctl(sem, 0, IPC_RMID);
    }
    bool ok() const { return shm != -1 && sem != -1 && base != reinterpret_cast<char*>(-1); }
    void put(int i, int next, const std::string& text) {
        slots[i].next = next;
        std::memset(slots[i].text, 0, sizeof slots[i].text);
        std::memcpy(slots[i].text, text.data(), std::min(text.size(), sizeof slots[i].text));
    }
};

TEST(RequestTableReader, RootCopiesUnderTheSemaphoreOthersWithoutAndNeitherWaitsForAHolder) {
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;  // the reader's log
    home.use();
    sectest::TestUser user('r');
    ASSERT_TRUE(user.ok());
    const int key = 4343, reqmax = 4;
    OwnTable t(key, reqmax);
    ASSERT_TRUE(t.ok());
    t.head->used_head = 0;
    t.put(0, 1, "RI RID0001\nST 0\n");
    t.put(1, -1, "RI RID0002\nST 4\n");

    // Root: one copy under the semaphore, given back at once (its value is
    // 0 again and the last operation was this process's).
    zel::TableSnapshot snap;
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    EXPECT_TRUE(snap.locked);
    ASSERT_EQ(snap.requests.size(), 2u);
    EXPECT_EQ(snap.requests[1].text, "RI RID0002\nST 4\n");
    EXPECT_EQ(::semctl(t.sem, 0, GETVAL), 0);
    EXPECT_EQ(::semctl(t.sem, 0, GETPID), ::getpid());

    // An ordinary user may not operate the semaphore: it copies without it.
    pid_t before = ::semctl(t.sem, 0, GETPID);
    int got = zeltest::wait_exit(zeltest::fork_run([&] {
        if (!sectest::become(user.uid(), user.gid(), user.uid(), user.gid())) return 10;
        zel::TableSnapshot s;
        if (zel::read_request_table(key, reqmax, s) != 0) return 11;
        return !s.locked && s.steady && s.requests.size() == 2 ? 0 : 12;
    }));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(::semctl(t.sem, 0, GETPID), before);

    // A root holder that stopped: the reader's wait is bounded and it copies
    // without the semaphore (the bound is generous; it only shows an end).
    StoppedChild holder;
    holder.pid = zeltest::fork_run([&] {
        zel::TableSemLock lock(t.sem, 1000);
        if (!lock.held()) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(holder.stopped());
    EXPECT_EQ(::semctl(t.sem, 0, GETVAL), 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(snap.locked);
    EXPECT_TRUE(snap.steady);
    EXPECT_EQ(snap.requests.size(), 2u);
    // Root says why it copied without the semaphore, once while the holder
    // keeps it; the ordinary user, for whom that is the rule, said nothing.
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    EXPECT_EQ(home.log_matching("request table semaphore cannot be taken, error 11").size(), 1u)
        << home.read("messages/messages");
    EXPECT_EQ(home.log_lines().size(), 1u) << home.read("messages/messages");

    // Killed while it holds the semaphore, the reader gives it back.
    holder.end();
    EXPECT_EQ(::semctl(t.sem, 0, GETVAL), 0);
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    EXPECT_TRUE(snap.locked);
}

TEST(RequestTableReader, IndexesOutsideTheTableEndTheWalk) {
    zeltest::PrivateNamespaces ns;
    const int key = 4344, reqmax = 3;
    OwnTable t(key, reqmax);
    ASSERT_TRUE(t.ok());
    struct Case {
        int used_head, free_head, next0, next1;
        std::size_t requests;
    };
    for (const Case& c : {Case{0, 2, 1, 99999, 2}, Case{0, -7, 1, -2, 2}, Case{3, 9999, 1, -1, 0},
                          Case{-5, 2, 1, -1, 0}, Case{1, 2, 1, 1, 1}, Case{0, 0, 1, -1, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.used_head << " " << c.free_head << " " << c.next0 << " " << c.next1);
        t.head->used_head = c.used_head;
        t.head->free_head = c.free_head;
        t.put(0, c.next0, "RI RID0001\nST 0\n");
        t.put(1, c.next1, "RI RID0002\nST 0\n");
        t.put(2, 2147483647, "EMPTY");
        zel::TableSnapshot snap;
        ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
        EXPECT_EQ(snap.requests.size(), c.requests);
    }
}

// A slot whose request id an earlier slot of the used list already holds is
// left out as unsound, however far apart the two stand; unsound texts too.
TEST(RequestTableReader, ARequestIdListedTwiceAndUnsoundTextsAreLeftOut) {
    zeltest::PrivateNamespaces ns;
    const int key = 4345, reqmax = 6;
    OwnTable t(key, reqmax);
    ASSERT_TRUE(t.ok());
    t.head->used_head = 0;
    t.head->free_head = -1;
    t.put(0, 1, "RI RID0007\nST 0\n");
    t.put(1, 2, "RI RID9999\nST 0\n");
    t.put(2, 3, "RI RID0070\nST 0\n");
    t.put(3, 4, "RI RID0007\nST 4\n");  // RID0007 again
    t.put(4, 5, "RI RIDx007\nST 0\n");  // no request id
    t.put(5, -1, "RI RID9999\nST 1\n");  // RID9999 again
    zel::TableSnapshot snap;
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    std::vector<std::string> rids;
    for (const auto& r : snap.requests) rids.push_back(r.rid);
    EXPECT_EQ(rids, (std::vector<std::string>{"RID0007", "RID9999", "RID0070"}));
    EXPECT_EQ(snap.requests[0].text, "RI RID0007\nST 0\n");
    EXPECT_EQ(snap.bad_slots, 3);
}

// Each slot text is judged on every byte it holds: a control character
// other than the newline and the tab, or DEL, anywhere in it (the last byte
// too) makes the slot unsound, as does a text that fills the slot without
// its NUL or begins without a whole "RI" line; other bytes are the record's.
TEST(RequestTableReader, EveryByteOfASlotTextIsJudged) {
    zeltest::PrivateNamespaces ns;
    const int key = 4346, reqmax = 1;
    OwnTable t(key, reqmax);
    ASSERT_TRUE(t.ok());
    const std::string head = "RI RID0001\n";
    auto filled = [&](char last) {
        std::string text = head + std::string(zel::kRequestSlotText - head.size() - 1, 'x');
        return text + last;  // kRequestSlotText bytes, the NUL after them
    };
    struct Case {
        std::string text;
        bool sound;
    } cases[] = {
        {head + "ST 0\n", true},
        {head, true},
        {head + "TT a\ttab\n", true},
        {head + "TT \xe9t\xe9\n", true},
        {filled('y'), true},
        {head + "TT a\x01\n", false},
        {head + "TT a\x1f\n", false},
        {head + "TT a\x7f\n", false},
        {head + "\r\n", false},
        {filled('\x02'), false},
        {filled('\x7f'), false},
        {"RI RID0001", false},
        {"RI RID001\nST 0\n", false},
        {"RX RID0001\nST 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)) + " of " + std::to_string(c.text.size()));
        t.head->used_head = 0;
        t.put(0, -1, c.text);
        zel::TableSnapshot snap;
        ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
        ASSERT_EQ(snap.requests.size(), c.sound ? 1u : 0u);
        EXPECT_EQ(snap.bad_slots, c.sound ? 0 : 1);
        if (c.sound) {
            EXPECT_EQ(snap.requests[0].text, c.text);
        }
    }
    // Every byte value at every place of the first blocks of a text and of
    // its end, for texts of several lengths: the judgement of one byte
    // never depends on where it stands.
    for (int b = 1; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const bool sound = !((b < 0x20 && byte != '\n' && byte != '\t') || b == 0x7f);
        for (std::size_t before = 0; before < 40; ++before) {
            for (std::size_t after : {0, 1, 7, 16}) {
                const std::string text = head + std::string(before, 'x') + byte + std::string(after, 'y');
                t.head->used_head = 0;
                t.put(0, -1, text);
                zel::TableSnapshot snap;
                ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
                ASSERT_EQ(snap.requests.size(), sound ? 1u : 0u) << "byte " << b << " at " << head.size() + before
                                                                 << " of " << text.size();
            }
        }
    }

    // A text without its NUL: the slot's last byte is no NUL.
    t.put(0, -1, filled('y'));
    t.slots[0].text[zel::kRequestSlotText] = 'z';
    zel::TableSnapshot snap;
    ASSERT_EQ(zel::read_request_table(key, reqmax, snap), 0);
    EXPECT_EQ(snap.requests.size(), 0u);
    EXPECT_EQ(snap.bad_slots, 1);
}

// With a real scheduler: the reader sees its table while reqmax matches and
// the queue files when it does not or no scheduler runs; a root reader
// killed while it holds the semaphore leaves the scheduler serving.
class TableFallback : public dispatch_test::Dispatch {
protected:
    void TearDown() override {
        if (daemon > 1) stop();
    }
};

TEST_F(TableFallback, ReqmaxMismatchAndNoSchedulerFallBackToTheQueueFilesAndAKilledReaderBlocksNothing) {
    printer("lp1");
    printer("off", {{"Enabled", "n"}});
    home.write("constants/reqmax", "50\n");
    queue("RID0001", {{"DT", "off"}, {"TT", "First"}});
    queue("RID0002", {{"DT", "off"}});
    ASSERT_NO_FATAL_FAILURE(start());

    auto rids = [](const zel::RequestList& l) {
        std::vector<std::string> out;
        for (const auto& r : l.requests) out.push_back(r.rid);
        std::sort(out.begin(), out.end());
        return out;
    };
    zel::RequestList list;
    ASSERT_EQ(zel::read_requests(list), 0);
    EXPECT_EQ(list.source, zel::RequestSource::table);
    EXPECT_EQ(rids(list), (std::vector<std::string>{"RID0001", "RID0002"}));

    // The readers' reqmax differs from the scheduler's: the queue files,
    // those that are sound records.
    home.write("queues/RID0003", "no request record\n", 0444);
    home.write("constants/reqmax", "60\n");
    ASSERT_EQ(zel::read_requests(list), 0);
    EXPECT_EQ(list.source, zel::RequestSource::queue_files);
    EXPECT_EQ(rids(list), (std::vector<std::string>{"RID0001", "RID0002"}));
    EXPECT_EQ(list.bad, 1);  // RID0003 is no record
    ASSERT_FALSE(list.requests.empty());
    EXPECT_EQ(list.requests[0].text.rfind("RI RID0001\nDT off\n", 0), 0u) << list.requests[0].text;
    EXPECT_NE(list.requests[0].text.find("\nTT First\n"), std::string::npos);
    // No reqmax at all: the same.
    home.remove("constants/reqmax");
    ASSERT_EQ(zel::read_requests(list), 0);
    EXPECT_EQ(list.source, zel::RequestSource::queue_files);
    home.write("constants/reqmax", "50\n");

    // A root reader killed between taking the semaphore and giving it back.
    int sem = ::semget(home.key(), 0, 0);
    ASSERT_NE(sem, -1);
    StoppedChild reader;
    reader.pid = zeltest::fork_run([&] {
        zel::TableSemLock lock(sem, zel::kReaderSemWaitMs);
        if (!lock.held()) return 1;
        ::raise(SIGSTOP);
        return 0;
    });
    ASSERT_TRUE(reader.stopped());
    pid_t killed = reader.pid;
    reader.end();
    EXPECT_EQ(::semctl(sem, 0, GETVAL), 0);
    // The scheduler goes on changing the table without a take-over.
    queue("RID0004", {{"DT", "lp1"}});
    send({"--code", "12", "--rid", "RID0004", "--name", "lp1"});
    EXPECT_TRUE(reaches("RID0004", "1")) << home.read("messages/messages");
    EXPECT_TRUE(home.log_matching("semaphore held by process " + std::to_string(killed)).empty());
    ASSERT_EQ(zel::read_requests(list), 0);
    EXPECT_EQ(list.source, zel::RequestSource::table);
    EXPECT_EQ(rids(list), (std::vector<std::string>{"RID0001", "RID0002", "RID0004"}));

    // No scheduler: the queue files.
    stop();
    ASSERT_EQ(zel::read_requests(list), 0);
    EXPECT_EQ(list.source, zel::RequestSource::queue_files);
    EXPECT_EQ(rids(list), (std::vector<std::string>{"RID0001", "RID0002", "RID0004"}));
}

// A reader that keeps its buffers sees, at each read, what read_requests
// sees then: the table's requests as the table changes between reads (its
// copy filled again in place), the queue files when the table cannot be
// read or no scheduler runs, and the table again after that.
TEST_F(TableFallback, AReaderThatKeepsItsBuffersSeesAtEachReadWhatReadRequestsSees) {
    printer("lp1");
    printer("off", {{"Enabled", "n"}});
    home.write("constants/reqmax", "50\n");
    queue("RID0001", {{"DT", "off"}, {"TT", "First"}});
    queue("RID0002", {{"DT", "off"}});
    ASSERT_NO_FATAL_FAILURE(start());

    using Seen = std::vector<std::tuple<std::string, std::string, int>>;
    auto of_list = [](const zel::RequestList& l) {
        Seen out;
        for (const auto& r : l.requests) out.emplace_back(r.rid, r.text, r.slot);
        return out;
    };
    auto of_reader = [](const zel::RequestReader& r) {
        Seen out;
        for (const auto& q : r.requests()) out.emplace_back(std::string(q.rid), std::string(q.text), q.slot);
        return out;
    };
    zel::RequestReader reader;
    // Each step compares the reader, read again, with a fresh list.
    auto same = [&](zel::RequestSource want, std::size_t count) {
        zel::RequestList list;
        if (reader.read() != 0 || zel::read_requests(list) != 0) return ::testing::AssertionFailure() << "no read";
        if (reader.source() != want || list.source != want) return ::testing::AssertionFailure() << "source";
        if (of_reader(reader) != of_list(list) || reader.bad() != list.bad || list.requests.size() != count)
            return ::testing::AssertionFailure() << list.requests.size() << " requests";
        return ::testing::AssertionSuccess();
    };
    const auto table = zel::RequestSource::table, files = zel::RequestSource::queue_files;
    EXPECT_TRUE(same(table, 2));

    // The table changes: a request added and printed.
    queue("RID0003", {{"DT", "lp1"}, {"TT", "Third"}});
    send({"--code", "12", "--rid", "RID0003", "--name", "lp1"});
    ASSERT_TRUE(reaches("RID0003", "1")) << home.read("messages/messages");
    EXPECT_TRUE(same(table, 3));
    ASSERT_EQ(reader.requests().size(), 3u);
    bool printed = false;
    for (const auto& r : reader.requests())
        if (r.rid == "RID0003") printed = r.text.find("\nST 1\n") != std::string_view::npos;
    EXPECT_TRUE(printed);

    // The table of another reqmax: the queue files, then the table again.
    home.write("queues/RID0009", "no request record\n", 0444);
    home.write("constants/reqmax", "60\n");
    EXPECT_TRUE(same(files, 3));
    EXPECT_EQ(reader.bad(), 1);
    home.write("constants/reqmax", "50\n");
    EXPECT_TRUE(same(table, 3));

    stop();
    EXPECT_TRUE(same(files, 3));
}

// While the scheduler runs, every fall back to the queue files says why in
// the system log: once when a cause begins, however often a status reader
// asks (it asks at every refresh), again when it comes back after a read
// that went well. A scheduler that does not run is no failure.
TEST_F(TableFallback, EachCauseOfAFallBackIsLoggedOnceWhenItBegins) {
    printer("off", {{"Enabled", "n"}});
    home.write("constants/reqmax", "50\n");
    queue("RID0001", {{"DT", "off"}});
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string reqmax = home / "constants/reqmax", msgqnumb = home / "constants/msgqnumb";
    const std::string key = home.read("constants/msgqnumb");

    // The lines of the reader's messages logged so far.
    auto logged = [&] {
        std::vector<std::string> out;
        for (const auto& l : home.log_lines()) {
            std::string m = l.size() > 25 ? l.substr(25) : "";
            for (const char* text : {"request table cannot be attached", "cannot be read, error", "Cannot read ",
                                     "request table semaphore"})
                if (m.find(text) != std::string::npos) {
                    out.push_back(m);
                    break;
                }
        }
        return out;
    };
    // `calls` reads that all fall back, or all read the table.
    auto reads = [&](int calls, zel::RequestSource want) {
        for (int i = 0; i < calls; ++i) {
            zel::RequestList list;
            if (zel::read_requests(list) != 0 || list.source != want) return false;
        }
        return true;
    };
    using V = std::vector<std::string>;
    const auto table = zel::RequestSource::table, files = zel::RequestSource::queue_files;
    ASSERT_TRUE(reads(2, table));
    EXPECT_EQ(logged(), V{});

    struct Step {
        const char* what;
        std::function<void()> make;  // the cause
        std::string line;            // what the log says of it
    };
    const Step steps[] = {
        {"reqmax not the scheduler's", [&] { home.write("constants/reqmax", "60\n"); },
         "The request table cannot be attached, error 22 (Invalid argument): the queue files are read"},
        {"no reqmax", [&] { home.remove("constants/reqmax"); },
         reqmax + " cannot be read, error 2 (No such file or directory)"},
        {"reqmax without a number", [&] { home.write("constants/reqmax", "many\n"); },
         "The request table cannot be attached, error 22 (Invalid argument): the queue files are read"},
        {"msgqnumb unreadable", [&] {
             home.remove("constants/msgqnumb");
             std::filesystem::create_directory(msgqnumb);
         },
         "Cannot read " + msgqnumb + ", error 21 (Is a directory)"},
    };
    V want;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.make();
        ASSERT_TRUE(reads(3, files));
        want.push_back(step.line);
        EXPECT_EQ(logged(), want) << home.read("messages/messages");
        // The cause ends: the table again, nothing more logged.
        std::filesystem::remove_all(msgqnumb);
        home.write("constants/msgqnumb", key);
        home.write("constants/reqmax", "50\n");
        ASSERT_TRUE(reads(2, table));
        EXPECT_EQ(logged(), want);
    }
    // The first cause again, after reads that went well: logged again.
    home.write("constants/reqmax", "60\n");
    ASSERT_TRUE(reads(2, files));
    want.push_back(steps[0].line);
    EXPECT_EQ(logged(), want);

    // No scheduler: the queue files, and nothing to say.
    stop();
    home.write("constants/reqmax", "50\n");
    ASSERT_TRUE(reads(2, files));
    EXPECT_EQ(logged(), want);
}

}  // namespace
