// The crash states the replay rebuilds from traced calls: what each model
// keeps of a write, a sync, a new name and a rename, so that the crash-state
// test judges the programs against the disk it claims to model.
#include "crash_fs.h"
#include "zelstrace.h"

#include <gtest/gtest.h>

namespace {

using crashfs::Model;

// A tree /r with the folder q holding A ("old\n"), replayed with `trace`.
crashfs::Replay replayed(const std::string& trace) {
    // Every byte and name put in the snapshot counts as already on the disk, so q/A starts out
    // synced: a trace that changes it without a sync still finds "old\n" under synced_only.
    crashfs::Tree snap;
    snap["q"] = crashfs::Entry{true, "", 0755};
    snap["q/A"] = crashfs::Entry{false, "old\n", 0444};
    // Calls under /r/skip are left out, not reported as problems, so the last row of the table
    // expects "-" from every model.
    crashfs::Replay r("/r", snap, {"skip"});
    // The result of each apply is dropped because the table judges only the state after the last
    // call, not the states between calls.
    for (const zeltest::TraceCall& c : zeltest::read_trace(trace)) r.apply(c);
    // The message is built only when the check fails, which is when the list holds something, so
    // front() is never called on an empty list.
    EXPECT_TRUE(r.problems().empty()) << r.problems().front();
    return r;
}

// The bytes of `rel` in the state, or "-" when it is missing.
std::string at(const crashfs::Replay& r, Model m, const std::string& rel) {
    crashfs::Tree t = r.crash_state(m);
    auto it = t.find(rel);
    // "-" and "" are different outcomes: a new file never synced has no name under synced_only
    // ("-"), but has its name and no bytes under names_kept ("").
    return it == t.end() ? "-" : it->second.data;
}

struct Case {
    const char* what;
    const char* trace;
    // Relative to the root and without a leading slash, as the keys of a Tree are, while the trace
    // gives absolute paths: "q/B" here is "/r/q/B" there.
    const char* path;
    const char* ordered;
    const char* synced_only;
    const char* names_kept;
    // A const char* is compared only up to its first NUL, so four zero bytes would pass for an
    // empty file. The s suffix in the table keeps the full length: "\0\0\0\0"s is four bytes.
    std::string size_kept;  // may hold NULs
};
using namespace std::string_literals;

// Some rows worked through: "ne" written at 0 over "old\n" gives "ned\n", and as the size stays 4,
// size_kept still shows "old\n". Seven bytes over the same four leave the old four and three
// zeros. With O_TRUNC first, none of the old bytes stay in place, so all four read back as zeros.
// In the split call descriptor 3 was never opened in the trace: the path strace prints after it
// names the file, and "xy" is expected at its end.
const Case kCases[] = {
    {"a new file never synced",
     "1 openat(AT_FDCWD</>, \"/r/q/B\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</r/q/B>\n"
     "1 write(3</r/q/B>, \"new\\n\", 4) = 4\n",
     "q/B", "new\n", "-", "", "\0\0\0\0"s},
    {"a new file synced, its folder not",
     "1 openat(AT_FDCWD</>, \"/r/q/B\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</r/q/B>\n"
     "1 write(3</r/q/B>, \"new\\n\", 4) = 4\n"
     "1 fsync(3</r/q/B>) = 0\n",
     "q/B", "new\n", "-", "new\n", "new\n"s},
    {"a new file's folder synced, the file not",
     "1 openat(AT_FDCWD</>, \"/r/q/B\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</r/q/B>\n"
     "1 write(3</r/q/B>, \"new\\n\", 4) = 4\n"
     "1 openat(AT_FDCWD</>, \"/r/q\", O_RDONLY|O_DIRECTORY) = 4</r/q>\n"
     "1 fsync(4</r/q>) = 0\n",
     "q/B", "new\n", "", "", "\0\0\0\0"s},
    {"an in-place rewrite that shrinks, cut off before its truncate",
     "1 openat(AT_FDCWD</>, \"/r/q/A\", O_RDWR) = 3</r/q/A>\n"
     "1 pwrite64(3</r/q/A>, \"ne\", 2, 0) = 2\n",
     "q/A", "ned\n", "old\n", "old\n", "old\n"s},
    {"an in-place rewrite synced after its truncate",
     "1 openat(AT_FDCWD</>, \"/r/q/A\", O_RDWR) = 3</r/q/A>\n"
     "1 pwrite64(3</r/q/A>, \"ne\", 2, 0) = 2\n"
     "1 ftruncate(3</r/q/A>, 2) = 0\n"
     "1 fdatasync(3</r/q/A>) = 0\n",
     "q/A", "ne", "ne", "ne", "ne"s},
    {"a file made without a name and linked, nothing synced",
     "1 openat(AT_FDCWD</>, \"/r/q\", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 3</r/q/#12>(deleted)\n"
     "1 write(3</r/q/#12>(deleted), \"new\\n\", 4) = 4\n"
     "1 linkat(AT_FDCWD</>, \"/proc/self/fd/3\", AT_FDCWD</>, \"/r/q/B\", AT_SYMLINK_FOLLOW) = 0\n",
     "q/B", "new\n", "-", "", "\0\0\0\0"s},
    {"a file made without a name, synced, linked and its folder synced",
     "1 openat(AT_FDCWD</>, \"/r/q\", O_RDWR|O_CLOEXEC|O_TMPFILE, 0600) = 3</r/q/#12>(deleted)\n"
     "1 write(3</r/q/#12>(deleted), \"new\\n\", 4) = 4\n"
     "1 fsync(3</r/q/#12>(deleted)) = 0\n"
     "1 linkat(AT_FDCWD</>, \"/proc/self/fd/3\", AT_FDCWD</>, \"/r/q/B\", AT_SYMLINK_FOLLOW) = 0\n"
     "1 openat(AT_FDCWD</>, \"/r/q\", O_RDONLY|O_DIRECTORY) = 4</r/q>\n"
     "1 fsync(4</r/q>) = 0\n",
     "q/B", "new\n", "new\n", "new\n", "new\n"s},
    {"a whole file renamed over the old one, the folder not synced",
     "1 openat(AT_FDCWD</>, \"/r/q/.t\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</r/q/.t>\n"
     "1 write(3</r/q/.t>, \"new\\n\", 4) = 4\n"
     "1 fsync(3</r/q/.t>) = 0\n"
     "1 rename(\"/r/q/.t\", \"/r/q/A\") = 0\n",
     "q/A", "new\n", "old\n", "new\n", "new\n"s},
    {"a link made and the temporary unlinked, then the file system synced",
     "1 openat(AT_FDCWD</>, \"/r/q/.t\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 3</r/q/.t>\n"
     "1 write(3</r/q/.t>, \"a\", 1) = 1\n"
     "1 write(3</r/q/.t>, \"b\\n\", 2) = 2\n"
     "1 link(\"/r/q/.t\", \"/r/q/B\") = 0\n"
     "1 unlink(\"/r/q/.t\") = 0\n"
     "1 syncfs(3</r/q/B>) = 0\n",
     "q/B", "ab\n", "ab\n", "ab\n", "ab\n"s},
    {"a file synced through the descriptor of its removed temporary name",
     "1 openat(AT_FDCWD</>, \"/r/q/.t\", O_WRONLY|O_CREAT|O_EXCL|O_CLOEXEC, 0600) = 3</r/q/.t>\n"
     "1 write(3</r/q/.t>, \"new\\n\", 4) = 4\n"
     "1 link(\"/r/q/.t\", \"/r/q/B\") = 0\n"
     "1 unlink(\"/r/q/.t\") = 0\n"
     "1 fsync(3</r/q/.t (deleted)>) = 0\n",
     "q/B", "new\n", "-", "new\n", "new\n"s},
    {"a removal not synced",
     "2 unlink(\"/r/q/A\") = 0\n",
     "q/A", "-", "old\n", "-", "-"s},
    {"a call split by another process's, and a failed call",
     "1 write(3</r/q/A>, \"xy\", 2 <unfinished ...>\n"
     "2 unlink(\"/r/q/A\") = -1 EACCES (Permission denied)\n"
     "1 <... write resumed>) = 2\n",
     "q/A", "old\nxy", "old\n", "old\n", "old\n\0\0"s},
    {"an in-place rewrite that grows, never synced: its new size, its new bytes zeros",
     "1 openat(AT_FDCWD</>, \"/r/q/A\", O_RDWR) = 3</r/q/A>\n"
     "1 pwrite64(3</r/q/A>, \"longer\\n\", 7, 0) = 7\n",
     "q/A", "longer\n", "old\n", "old\n", "old\n\0\0\0"s},
    {"a truncation and a rewrite of the same length, never synced: the old bytes are gone",
     "1 openat(AT_FDCWD</>, \"/r/q/A\", O_WRONLY|O_TRUNC) = 3</r/q/A>\n"
     "1 write(3</r/q/A>, \"new\\n\", 4) = 4\n",
     "q/A", "new\n", "old\n", "old\n", "\0\0\0\0"s},
    {"a path left out",
     "1 openat(AT_FDCWD</>, \"/r/skip/B\", O_WRONLY|O_CREAT, 0600) = 3</r/skip/B>\n"
     "1 write(3</r/skip/B>, \"x\", 1) = 1\n",
     "skip/B", "-", "-", "-", "-"s},
};

TEST(CrashFs, EachModelKeepsWhatItSays) {
    for (const Case& c : kCases) {
        // The checks below don't stop the loop when they fail, so the row's name is attached to
        // each failure to tell which one it was.
        SCOPED_TRACE(c.what);
        // Each row gets its own replay, so descriptor 3 can stand for another file in the next row
        // and no change carries over.
        crashfs::Replay r = replayed(c.trace);
        EXPECT_EQ(at(r, Model::ordered, c.path), c.ordered);
        EXPECT_EQ(at(r, Model::synced_only, c.path), c.synced_only);
        EXPECT_EQ(at(r, Model::names_kept, c.path), c.names_kept);
        EXPECT_EQ(at(r, Model::size_kept, c.path), c.size_kept);
    }
}

// Strings as strace writes them: C escapes, octal, hexadecimal, a cut.
TEST(CrashFs, TraceStringsAreDecoded) {
    bool cut = false;
    // The length is given because the seven bytes before the NUL would otherwise be all that is
    // compared. Both \x41 and \101 are 65, the letter A, which makes ten bytes in all.
    EXPECT_EQ(zeltest::trace_string("\"a\\tb\\n\\\"q\\\\\\0\\x41\\101\"", &cut), std::string("a\tb\n\"q\\\0AA", 10));
    EXPECT_FALSE(cut);
    // Called only for the flag: the dots after the closing quote are how strace marks a string it
    // cut short.
    zeltest::trace_string("\"abc\"...", &cut);
    EXPECT_TRUE(cut);
    // The path and the string both hold a comma, and the string a closing parenthesis: splitting
    // at every comma would give six arguments instead of four.
    std::vector<zeltest::TraceCall> calls =
        zeltest::read_trace("7 pwrite64(4</r/a, b>, \"x, (y)\", 6, 12) = 6\n");
    // These two checks end the test on failure, since the lines below index into the lists.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 4u);
    EXPECT_EQ(zeltest::trace_fd_path(calls[0].args[0]), "/r/a, b");
    EXPECT_EQ(zeltest::trace_string(calls[0].args[1]), "x, (y)");
    EXPECT_EQ(calls[0].args[3], "12");
    // Results stay text, since a call may also return "3</r/q/B>" or "-1 EACCES (Permission
    // denied)".
    EXPECT_EQ(calls[0].result, "6");
    EXPECT_EQ(calls[0].pid, 7);
}

}  // namespace
