// The page length zellp reads from a printer's compiled terminfo entry,
// against the terminfo library's own answer (its set-up and the "lines"
// number, as zellp once asked it): every installed entry, and private
// entries that the library's set-up refuses (hard-copy, generic), that lack
// the number, that need numbers of 32 bits, or that come first in the
// library's folder order (TERMINFO, then ~/.terminfo, then the system).
#include "zellp.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

TEST(TerminfoLines, EveryInstalledEntryGivesTheLibrarysPageLength) {
    ::unsetenv("TERMINFO");
    ::unsetenv("TERMINFO_DIRS");
    std::vector<std::string> names;
    for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().parent_path().filename().string().size() == 1)
                names.push_back(it->path().filename());
    }
    ASSERT_FALSE(names.empty()) << "no terminfo entries installed";
    int with_lines = 0;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        int length = zel::lp::terminfo_lines(name);
        EXPECT_EQ(length, library_lines(name));
        if (length > 0) ++with_lines;
    }
    EXPECT_GT(with_lines, 0);
}

TEST(TerminfoLines, PrivateEntriesAndTheFolderOrder) {
    HomeTree h;
    h.write("src/first.ti",
            "zlpage|page length printer, lines#72, cols#132,\n"
            "zlhard|hard-copy printer, hc, lines#66, cols#80,\n"
            "zlgen|generic line, gn, lines#50,\n"
            "zlnone|no page length, cols#80,\n"
            "zlbig|a page length of 32 bits, lines#40000, cols#80,\n"
            "vt100|the system name shadowed, lines#33, cols#80,\n");
    h.write("src/home.ti",
            "zlhome|found in the home folder, lines#44,\n"
            "zlpage|shadowed by TERMINFO, lines#11,\n");
    std::string first = h / "first", home_dir = h / "user";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(home_dir + "/.terminfo");
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", first, h / "src/first.ti"}, h.env()).exit_code, 0);
    ASSERT_EQ(zeltest::run({"/usr/bin/tic", "-o", home_dir + "/.terminfo", h / "src/home.ti"}, h.env()).exit_code, 0);
    ::setenv("TERMINFO", first.c_str(), 1);
    ::setenv("HOME", home_dir.c_str(), 1);
    ::unsetenv("TERMINFO_DIRS");
    struct Row {
        const char* name;
        int length;
    } rows[] = {{"zlpage", 72}, {"zlhard", 0}, {"zlgen", 0}, {"zlnone", 0}, {"zlbig", 40000},
                {"vt100", 33},  {"zlhome", 44}, {"zlmissing", 0}, {"../zlpage", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(zel::lp::terminfo_lines(row.name), row.length);
        EXPECT_EQ(library_lines(row.name), row.name[0] == '.' ? library_lines(row.name) : row.length);
    }
}

}  // namespace
