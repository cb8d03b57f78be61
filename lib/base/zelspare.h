// Spare files under tmp: a file of a job that is done (an LPD spool file, a
// job's exit file) is emptied and kept as tmp/spare.<k> (at most kSpareFiles
// of them), and the next such file a job needs (a spool file, a job's note
// the first time its number comes from a host, a job's exit file) is a spare
// renamed to its name, instead of one file unlinked and another created for
// every job.
//
// A creation takes an inode and a removal frees one; on a file system that
// holds a freed inode back from reuse for a while (ext4 without a journal
// passes over every recently freed inode of the folder's group, one by one,
// at each creation), every job's removal made each later creation in that
// group slower, the more so the more jobs came. A rename allocates nothing.
//
// The spares are root's empty files of mode 0600 in a folder only root may
// write; one that is found otherwise (another owner, more links, another
// type or mode) is removed and never used, and one that holds bytes is
// emptied before use, so a new job never reads an old job's data.
#pragma once

#include "zelfd.h"

#include <string>

namespace zel {

inline constexpr int kSpareFiles = 32;
// How many names in a row a taker finds missing before it takes none: as
// many as files are in use at once (a job's exit file on each busy printer,
// a spool file on each connection), since those are the lowest names.
inline constexpr int kSpareMissingInRow = 16;

// tmp/spare.<k> of the home tree `home`.
std::string spare_file_path(const std::string& home, int k);

// A spare renamed to `path` (which must not exist) and opened with `flags`
// (O_RDWR, say; O_NOFOLLOW and O_CLOEXEC are added): an empty regular file
// of this process's user, mode 0600, one link. Invalid when no spare is
// there (none found before `missing_in_row` names in a row were missing),
// errno ENOENT; or when `path` exists, errno EEXIST.
Fd take_spare_file(const std::string& home, const std::string& path, int flags,
                   int missing_in_row = kSpareMissingInRow);

// The file at `path` (a file of this process's job) emptied and kept as a
// spare; unlinked when every spare is there already or it cannot be emptied.
void keep_spare_file(const std::string& home, const std::string& path);

}  // namespace zel
