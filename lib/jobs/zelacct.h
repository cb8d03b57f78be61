// The accounting log messages/acctlog: one comma-separated record per
// finished job, appended by the back-ends when accounting is on.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zel {

struct AcctFields {
    std::string request_id;
    std::string user;
    std::string destination;
    std::string title;
    std::string form;
    std::string pages;
    std::string bytes;
    std::string seconds;
    std::string exit_code;
};

// Longest record, newline included.
inline constexpr std::size_t kAcctLineMax = 255;

// The record line: "<ctime> ," then the nine fields each followed by a comma,
// then TVXRGROUP ("unknown" when unset) and a newline. Commas and control
// characters inside a field become blanks so a field never shifts the
// others; an over-long title is shortened so the line keeps its last fields.
std::string acct_record(const AcctFields& f, std::string_view group, std::time_t now);

// Appends a record when constants/acctlog exists and its first byte is not
// 'n'. Returns 0 when a record was written or accounting is off ('n'), -1
// when no record was written otherwise (no home, no or unreadable switch
// file, a failed write).
int acct_log(const std::string& home, const AcctFields& fields);

// Whether acct_log writes records: constants/acctlog can be read and does
// not begin with 'n' (an empty file counts as on): the
// same test acct_log makes before it writes.
bool accounting_enabled(const std::string& home);

}  // namespace zel
