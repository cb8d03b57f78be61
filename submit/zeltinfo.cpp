// The terminfo look-up of the submission command: the page length of a
// printer's terminal type, from its compiled entry (zelterminfo: one open,
// read and close where the terminfo library's set-up costs some twenty
// calls). zellp runs set-user-id: in such a run the caller's folders are not
// searched.
#include "zellp.h"

#include "zelnames.h"
#include "zelterminfo.h"

namespace zel::lp {

int terminfo_lines(const std::string& term) {
    if (!valid_name(term, 64)) return 0;
    std::optional<TermEntry> e = load_term_entry(term, term_folders_of_this_process());
    // A generic or a hard-copy type has no page length: the terminfo
    // library's set-up, which zellp once asked, refuses both.
    if (!e || e->flag("gn") || e->flag("hc")) return 0;
    long v = e->number("lines");
    return v > 0 && v <= 1000000 ? static_cast<int>(v) : 0;
}

}  // namespace zel::lp
