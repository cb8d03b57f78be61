// What the sources of the installation check share inside the library: the
// directory listing and the no-follow open every check uses, the repairs
// (zelhlthfix) the checks call, and the template that tells a repairable
// finding. Not for the program: zelhealth sees zelhlthchk.h alone.
#pragma once

#include "zelhlthchk.h"
#include "zelhome.h"

#include <cerrno>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace health {

inline std::string fmt_errno(int err) { return std::to_string(err); }

enum class Kind { dir, file };

// The entries of a directory of one kind: names not beginning with '.', of
// at most 14 characters, at most `max`, in byte order. Links are not
// followed: a link is neither kind.
std::vector<std::string> list_dir(const std::string& dir, Kind kind, std::size_t max = 9999);

// A descriptor of an existing file or directory, opened without following
// a link and without blocking on a device or a FIFO; -1 with errno.
int open_nofollow(const std::string& path);

// ---- repairs (zelhlthfix.cpp)

// Sets owner (root and the group "other", else root's group) and mode on
// the file itself; the owner first, since a change of owner clears the
// set-user-id bit. 0, or -1 with errno.
int set_owner_mode(const std::string& path, bool owner, bool mode, mode_t wanted);

// Makes a new empty file with `mode`; an existing one is left alone.
int create_empty(const std::string& path, mode_t mode);

template <typename Fix>
void Checker::repairable(const std::string& text, Fix fix) {
    if (!repair_) {
        error_ = true;
        ++errors_total_;
        out_.finding(text, text);
        return;
    }
    errno = 0;
    if (fix() == 0) {
        fixed_ = true;
        ++repairs_;
        std::string line = std::string(kRepairPrefix) + text;
        out_.finding(line, line);
        return;
    }
    int err = errno;
    error(text + " (not repaired: " + zel::errno_text(err) + ")");
}

}  // namespace health
