// The hand-over mark of a request: tmp/RIDnnnn.sent under the home tree,
// written by the LPD client back-end once the remote side has acknowledged
// the whole job, read and removed by the scheduler when the request ends.
// While it exists the job counts as sent, whatever killed its processes.
//
// Content: the back-end's exit code (decimal digits, 0 or 12) and a newline;
// then, while the job's accounting record is still to be written, "A " and
// that record line (newline included).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct Handover {
    int code = 0;            // the exit code the job ends with
    std::string acct_line;   // the accounting record still to append; empty: none
};

// <home>/tmp/<rid>.sent
std::string handover_path(const std::string& home, std::string_view rid);
// Its name in tmp/.
std::string handover_name(std::string_view rid);

// The mark's bytes; nullopt for anything but the code 0 or 12 (at most three
// digits) and a newline, optionally followed by one "A " line of at most
// an accounting record's length ending with a newline and holding no other
// control character.
std::optional<Handover> parse_handover(std::string_view text);
std::string handover_text(const Handover& h);

// Writes the mark whole (a temporary file, fsync, rename, fsync of tmp/):
// once this returns 0 the mark survives any death of the process or the
// host. Returns 0 or the errno of the failed step.
int write_handover(const std::string& home, std::string_view rid, const Handover& h);

// The mark of a request; nullopt when there is none, or it is not a regular
// file owned by root or by this process's user, or its content is not sound.
std::optional<Handover> read_handover(const std::string& home, std::string_view rid);
// The same for the mark `name` in the directory `dir` (tmp/, opened once by
// a reader of many marks).
std::optional<Handover> read_handover_at(int dir, const std::string& name);

// Appends the mark's pending accounting record, at most once: the mark is
// rewritten without the record before the record is appended, so a death
// between the two loses the record instead of writing it twice.
void settle_handover_accounting(const std::string& home, std::string_view rid, Handover& h);

// Removes the mark (nothing happens when there is none).
void remove_handover(const std::string& home, std::string_view rid);

// The end mark of a request: tmp/RIDnnnn.end, "0" and a newline, written by
// zelprint just before it reports a printed job (end status 0) and removed
// by the scheduler once it has taken that end in. An end whose report was
// lost with the scheduler (killed, or stopped at its bound, before it read
// the report) is then found at the next start, and the request ends printed
// instead of needing attention. It has to outlive a process, not the host:
// it is not synced, and after a power cut the request needs attention as
// it did before the mark.
std::string end_mark_name(std::string_view rid);
// Writes the mark (mode 0644). 0 or the errno. Every mark says the same, so
// a mark is a new name of one kept file, tmp/end.mark, while that is a
// sound mark: no file is made per job, and no inode freed when the
// scheduler removes the mark (on a file system without a journal, freed
// inodes slow the making of every file for a minute or more). Without it
// the mark is made afresh and becomes the kept file.
int write_end_mark(const std::string& home, std::string_view rid);
// Whether the mark `name` in the directory `dir` (AT_FDCWD and a path) is
// there and sound: a regular file of root or of this process's user that
// holds "0\n".
bool end_mark_at(int dir, const std::string& name);
bool has_end_mark(const std::string& home, std::string_view rid);
void remove_end_mark(const std::string& home, std::string_view rid);

}  // namespace zel
