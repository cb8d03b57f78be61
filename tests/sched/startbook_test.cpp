// The account of zelprint starts under way: every order of a start's return
// and its child's reap, played step by step.
#include "zelstarter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zel::sched::StartBook;

// One step: "hand" hands a start over (numbered from 0), "reap" reaps pid
// with status, "back" brings start `seq` back with pid; for "back" the
// status it must find (or none).
struct Step {
    enum Kind { hand, reap, back } kind;
    std::uint64_t seq = 0;
    pid_t pid = 0;
    int status = 0;
    std::optional<int> found = std::nullopt;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t kept_after;
};

TEST(StartBook, EveryOrderOfReturnAndReapGivesEachEndToItsOwnStartOnly) {
    const std::vector<Case> cases = {
        {"child reaped before its start came back",
         {{Step::hand}, {Step::reap, 0, 100, 9}, {Step::back, 0, 100, 0, 9}},
         0},
        {"start came back first: nothing kept",
         {{Step::hand}, {Step::back, 0, 100, 0, std::nullopt}},
         0},
        {"an end reaped while another start was under way is not the next start's, even with its pid",
         {{Step::hand}, {Step::reap, 0, 100, 7}, {Step::hand}, {Step::back, 0, 60, 0, std::nullopt},
          {Step::back, 1, 100, 0, std::nullopt}},
         0},
        {"a failed start whose child was reaped leaves nothing behind",
         {{Step::hand}, {Step::reap, 0, 100, 127 << 8}, {Step::back, 0, -1, 0, std::nullopt}},
         0},
        {"the second of two starts ended first: kept past the first's return",
         {{Step::hand}, {Step::hand}, {Step::reap, 0, 200, 3}, {Step::back, 0, 100, 0, std::nullopt},
          {Step::back, 1, 200, 0, 3}},
         0},
        {"both ended before either came back",
         {{Step::hand}, {Step::hand}, {Step::reap, 0, 200, 3}, {Step::reap, 0, 100, 4},
          {Step::back, 0, 100, 0, 4}, {Step::back, 1, 200, 0, 3}},
         0},
        {"no start under way: an unowned end is not kept",
         {{Step::reap, 0, 100, 1}, {Step::hand}, {Step::back, 0, 100, 0, std::nullopt}},
         0},
        {"others' ends are kept only while a start they could be is under way",
         {{Step::hand}, {Step::hand}, {Step::reap, 0, 300, 0}, {Step::back, 0, 100}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartBook book;
        std::uint64_t next = 0;
        for (const Step& s : c.steps) {
            switch (s.kind) {
                case Step::hand: EXPECT_EQ(book.hand_over(), next++); break;
                case Step::reap: book.reaped_unowned(s.pid, s.status); break;
                case Step::back: EXPECT_EQ(book.came_back(s.seq, s.pid), s.found) << "start " << s.seq; break;
            }
        }
        EXPECT_EQ(book.kept(), c.kept_after);
        EXPECT_EQ(book.under_way(), c.kept_after != 0);
    }
}

}  // namespace
