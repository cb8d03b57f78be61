// The page length zellp takes from a printer's compiled terminfo entry,
// against the terminfo library's own answer (its set-up and the "lines"
// number, as zellp once asked it): a type the library's set-up refuses
// (hard-copy, generic) has none, nor has an entry without the number; a
// number of 32 bits is kept. Finding and reading the entry is the library
// module's, tested in tests/lib.
#include "zellp.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <curses.h>
#include <term.h>

namespace {

using zeltest::HomeTree;

int library_lines(const std::string& term) {
    int err = 0;
    use_env(FALSE);
    TERMINAL* saved = cur_term;
    if (setupterm(term.c_str(), -1, &err) != OK) return 0;
    int n = tigetnum(const_cast<char*>("lines"));
    TERMINAL* mine = cur_term;
    set_curterm(saved);
    del_curterm(mine);
    return n > 0 ? n : 0;
}

TEST(TerminfoLines, PageLengthRules) {
    HomeTree h;
    h.write("src/first.ti",
            "zlpage|page length printer, lines#72, cols#132,\n"
            "zlhard|hard-copy printer, hc, lines#66, cols#80,\n"
            "zlgen|generic line, gn, lines#50,\n"
            "zlnone|no page length, cols#80,\n"
            "zlbig|a page length of 32 bits, lines#40000, cols#80,\n");
    std::string first = h / "first";
    std::filesystem::create_directories(first);
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", first, h / "src/first.ti"}, h.env()).exit_code, 0);
    ::setenv("TERMINFO", first.c_str(), 1);
    ::setenv("HOME", (h / "user").c_str(), 1);
    ::unsetenv("TERMINFO_DIRS");
    struct Row {
        const char* name;
        int length;
    } rows[] = {{"zlpage", 72}, {"zlhard", 0}, {"zlgen", 0}, {"zlnone", 0}, {"zlbig", 40000}, {"zlmissing", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zel::lp::terminfo_lines(row.name), row.length);
        EXPECT_EQ(library_lines(row.name), row.length);
    }
}

}  // namespace
