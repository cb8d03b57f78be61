// The terminfo look-up of the submission command: the page length of a
// printer's terminal type. Kept apart because the terminfo headers define
// macros that clash with ordinary names.
#include "zellp.h"

#include "zelnames.h"

#include <curses.h>
#include <term.h>

namespace zel::lp {

int terminfo_lines(const std::string& term) {
    if (!valid_name(term, 64)) return 0;
    int err = 0;
    // The type's own value, not the size of the caller's terminal window.
    use_env(FALSE);
    TERMINAL* saved = cur_term;
    if (setupterm(term.c_str(), -1, &err) != OK) return 0;
    int n = tigetnum(const_cast<char*>("lines"));
    TERMINAL* mine = cur_term;
    set_curterm(saved);
    del_curterm(mine);
    return n > 0 ? n : 0;
}

}  // namespace zel::lp
