// The archive folders zelview acts in, reached so that no user can lead the
// set-user-id viewer elsewhere. A folder named by the history file or the
// archive list is taken only when it is a date folder (eight digits)
// directly under one of the archive's roots, as the archiver lays them out,
// and only through folders no user can write, each opened without following
// a link. The copy's files are read, renamed and removed relative to the
// descriptors of those folders, never by a path string, and only when they
// are regular files. No curses: the screens in zelvwarch.cpp use it.
#pragma once

#include "zelarchive.h"
#include "zelfd.h"

#include <optional>
#include <string>
#include <string_view>

namespace zelview {

// The three folders of an archived copy, in the order they are acted on.
inline constexpr int kQueues = 0, kIndices = 1, kReports = 2;
inline constexpr const char* kCopyFolders[3] = {"queues", "indices", "reports"};

// A date folder of the archive, open: itself and its three folders, each an
// O_PATH descriptor reached through trusted folders only.
struct ArchiveFolder {
    zel::Fd dir;
    zel::Fd sub[3];
    std::string path;  // the date folder's path without links ("<root>/<date>")
};

// Whether `name` is a date folder's name as the archiver makes it: eight
// digits (year, month, day), not all zero.
bool date_folder_name(std::string_view name);

// Opens the date folder `dir` names: the folder and its queues, indices and
// reports folders, when `dir` is a date folder directly under one of the
// archive's roots (normal mode the archive tree; disc mode the two archives
// or a disc under the mount point), each named as configured or by its real
// path, and every folder from "/" down to the three is trusted
// (zel::folder_trusted: root's or ours, writable by no other user) and no
// link is followed. nullopt with errno: EINVAL for a path that is no date
// folder of the archive, ELOOP for a link on the way, EPERM for a folder a
// user can write, ENOENT or another error of the walk.
std::optional<ArchiveFolder> open_archive_folder(const zel::ArchiveSettings& s, std::string_view dir);

// Opens the copy's file `name` in one of the folder's three folders
// (kQueues...) for reading, without following a link; only a regular file.
// An invalid Fd with errno (EINVAL for a bad name or a file that is not a
// regular one).
zel::Fd open_copy_file(const ArchiveFolder& f, int sub, std::string_view name);

// The archived record of the copy `name` (its queue entry's first 512
// bytes, as the archive lister and the status server read it); nullopt
// with errno when it cannot be read or lacks FL, US, DT or HO.
std::optional<zel::ArchivedRecord> read_copy_record(const ArchiveFolder& f, std::string_view name);

// Renames the copy `from` to `to` in the three folders (a file missing from
// one of them is passed over). Nothing changes unless every file present is
// a regular file and `to` is free in all three; an existing copy is never
// replaced. 0, or -1 with errno (EINVAL, EEXIST, or the rename's error,
// after the files already renamed were put back).
int rename_copy(const ArchiveFolder& f, std::string_view from, std::string_view to);

// Removes the copy `name` from the three folders (a missing file is passed
// over). Nothing is removed unless every file present is a regular file.
// 0, or -1 with errno.
int remove_copy(const ArchiveFolder& f, std::string_view name);

}  // namespace zelview
