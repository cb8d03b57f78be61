// get_avail_entries: the directory chooser. Lists the names of a directory
// (printers, forms, tables, models...) that fit the entry width, sorts them,
// may put a fixed first entry on top, and offers them in a "Choices" box.
#include "zelcurses.h"

#include "gettxt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zel {
namespace {

bool type_fits(const std::string& path, const char* name, int type) {
    // Any entry is accepted without a stat, so a dangling link is listed here but under no other
    // type. For those, stat follows links and judges the target.
    if (type == kAnyEntry) return true;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    switch (type) {
    case kRegularFiles:
        return S_ISREG(st.st_mode);
    case kDirectories:
        return S_ISDIR(st.st_mode);
    case kFifos:
        return S_ISFIFO(st.st_mode);
    case kCharDevices:
        return S_ISCHR(st.st_mode);
    case kBlockDevices:
        return S_ISBLK(st.st_mode);
    case kRegularNotExt: {
        std::size_t n = std::strlen(name);
        // The length test keeps the pointer from going before the start of a name shorter than
        // four characters. "a.ext" is left out, "ext" is kept.
        return S_ISREG(st.st_mode) && !(n >= 4 && std::strcmp(name + n - 4, ".ext") == 0);
    }
    default:
        return true;
    }
}

}  // namespace

int get_avail_entries(const char* dir, char* chosen, const char* first_text, int w, char* list, int* count,
                      int show, int sort, int type) {
    if (w < 2 || *count < 1) {
        errno = EINVAL;
        return -1;
    }
    const int capacity = *count;
    const bool has_first = first_text && *first_text;
    const std::size_t width = static_cast<std::size_t>(w);

    if (dir && *dir) {
        // The zeroed table supplies the NUL after each name, as strncpy below copies at most width
        // - 1 bytes and adds none to a name that fills them.
        std::memset(list, 0, static_cast<std::size_t>(capacity) * width);
        DIR* d = ::opendir(dir);
        if (!d) return -1;
        // One slot is held back for first_text: a capacity of 100 reads at most 99 names, so the
        // later shift by one entry stays inside the list.
        const int room = has_first ? capacity - 1 : capacity;
        int n = 0;
        while (n < room) {
            errno = 0;
            struct dirent* de = ::readdir(d);
            if (!de) break;
            const char* name = de->d_name;
            // A name must fit whole: cut to the width it would name another file.
            if (name[0] == '.' || std::strlen(name) > width - 1) continue;
            if (!type_fits(std::string(dir) + "/" + name, name, type)) continue;
            std::strncpy(list + static_cast<std::size_t>(n) * width, name, width - 1);
            ++n;
        }
        ::closedir(d);
        *count = n;
        if (n == 0 && !has_first) {
            errno = ENOENT;
            if (show) {
                char text[kCatalogTextSize + 1];
                get_msg(DialogText::nothing_choose_holds_no_entries, text, static_cast<int>(kCatalogTextSize));
                msg_box(stdscr, fill_text(text, dir, 0).c_str(), 0, "");
            }
            return -1;
        }
    }

    int first_search = sort;
    if (sort) {
        // The sort runs before first_text is put in, which keeps that entry on top whatever its
        // spelling.
        std::qsort(list, static_cast<std::size_t>(*count), width, tbl_sort_rtn);
        if (has_first && *count < capacity) {
            std::memmove(list + width, list, static_cast<std::size_t>(*count) * width);
            std::memset(list, 0, width);
            std::strncpy(list, first_text, width - 1);
            ++*count;
            // Type-ahead counts entries from 1, so a sort of 1 becomes 2 and the search skips the
            // fixed entry.
            first_search = std::max(first_search, 2);
        }
    }
    if (!show) return 0;
    if (*count == 0) {
        errno = ENOENT;
        return -1;
    }

    const ViewAttrs attrs = view_attrs();
    const int rows = std::min(*count, 18);
    WINDOW* win = fit_newwin(rows + 5, w + 5, (20 - rows) / 2 - 1, 73 - w);
    if (!win) return -1;
    keypad(win, TRUE);
    box(win, 0, 0);
    wattron(win, attrs.title);
    // This centres the seven letters: for w = 20 the box is 25 columns wide and the title takes
    // columns 9 to 15, with 9 free on each side.
    mvwaddstr(win, 1, (w + 6) / 2 - 4, "Choices");
    wattroff(win, attrs.title);
    mvwaddch(win, rows + 2, 0, ACS_LTEE);
    mvwhline(win, rows + 2, 1, ACS_HLINE, w + 3);
    mvwaddch(win, rows + 2, w + 4, ACS_RTEE);
    wattron(win, attrs.highlight);
    mvwaddnstr(win, rows + 3, 1, "CR=Select ESC=Exit", w + 3);
    wattroff(win, attrs.highlight);

    std::uint16_t sel = 0;
    int rc = table_window(win, 2, rows, 2, list, *count, w, w + 5, &sel, kPickSingle, first_search, kScrollSigns);
    delwin(win);
    if (rc == kPickEsc) return -1;
    // sel counts in the list as shown, after sorting and with first_text at 0 if it was put in.
    // The copy stops at a blank, so "lp1 laser" gives "lp1", and at width - 1, which leaves room
    // for the NUL.
    const char* e = list + static_cast<std::size_t>(sel) * width;
    std::size_t n = 0;
    while (n < width - 1 && e[n] && e[n] != ' ') ++n;
    std::memcpy(chosen, e, n);
    chosen[n] = '\0';
    return sel;
}

}  // namespace zel
