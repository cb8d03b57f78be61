// Archived requests as the tests lay them into a home tree: the day folder
// of an archive, a page index file's bytes and a report packed with
// compress, as the archiving side of the system leaves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

// The archive's day folder name (YYYYMMDD, local time) of a moment.
std::string archive_date(long epoch);

// A page index: entries of the page number and the offset where it begins.
std::string page_index(const std::vector<std::int32_t>& offsets);

// The file `from` packed by /usr/bin/compress into `to`.
void compress_file(const std::string& from, const std::string& to);

}  // namespace zeltest
