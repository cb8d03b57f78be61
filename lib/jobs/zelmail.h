// Operator notification: a system-log line delivered to the people attached
// to a printer, on their terminal (or the alert device, or the desktop
// notifier) and by mail.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zel {

// Delivers `text` (a system-log line) best effort; always returns 0.
// terminal: the attach record's alert device, "/dev/null", or host!user for
// the desktop notifier bin/zelwinnotify. user: the attached user, or empty
// (or beginning with 0xFF) for none. A user logged in on a terminal gets the
// text there; a user not logged in, on /dev/console. The terminal is opened
// by open_alert_device: nothing is created and no link followed, and a
// destination that is no terminal so reached, or a terminal that is neither
// root's nor the user's (root's alone when no user is given), is not
// written (system message 835, once per destination and process). The text is mailed to
// the user (root when none) unless constants/mail begins with 'n'.
int notifgal(const std::string& text, const std::string& terminal, const std::string& user);

// Where the terminal text goes: the user's login terminal when a user is
// given ("/dev/console" when that user is not logged in), else `terminal`.
std::string notify_destination(const std::string& terminal, const std::string& user);

// The mail switch: the first character of constants/mail's first word, "y"
// when the file is missing or holds no word.
std::string get_mail_flag();

// The alert device: root writes the attention messages to it, so only a
// device that the caller cannot turn into a file of root's is taken. An
// alert device is the desktop notifier's host!user (the user may be left
// out), or the path of an existing terminal device under /dev (a console,
// pseudo-terminal or serial line the kernel's tty drivers list, or
// /dev/null) whose path holds no symbolic link and passes only through
// folders that no ordinary user can change. Other character devices act by
// being opened or written (a watchdog, memory, the kernel log), so they are
// never taken. The terminal must be root's or the caller's own: root's
// writes pass over a user's "mesg n", so another user's terminal is never
// taken. When the text is written, the terminal must still be root's or the
// attached user's (the attach record names no other user): a
// pseudo-terminal passes to whoever opens it next once its session ends.

// The alert device's form alone, nothing looked up: host!user (the user
// may be left out), or "/dev/" and names of letters, digits, '.', '-' and
// '_' separated by single '/' (no name beginning with '.' or '-').
bool alert_device_shape(std::string_view device);

// Why `device` may not be an alert device for the user `caller` (its form,
// then the device itself, looked at with O_PATH, and its owner: root or
// `caller`), in plain words for an error message or a log line; empty when
// it may.
std::string alert_device_refusal(std::string_view device, uid_t caller);

// Whether root writes attention messages to a terminal owned by `owner`
// for `user` (root, for whom only root's terminals pass).
inline bool alert_owner_allowed(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

// Opens the alert device at the absolute path `device` with `flags` (never
// O_CREAT; O_NOFOLLOW, O_NOCTTY and O_CLOEXEC added; O_PATH to look without
// opening the device itself): the folders on the way are walked from "/"
// without following a link and must be trusted (zelbeneath.h), the last
// name is not followed either, and it must be a terminal device (or
// /dev/null) before and after the open. The descriptor, or -1 with errno: ENOENT nothing there,
// ELOOP a link on the way, EPERM a folder that an ordinary user can change,
// ENOTDIR a name on the way that is no folder, EMEDIUMTYPE no terminal
// device, EINVAL a path that is not absolute, holds "." or "..", or flags
// with O_CREAT; otherwise the open's own error.
int open_alert_device(const std::string& device, int flags);

// The plain words for an errno of open_alert_device.
std::string alert_refusal_text(int err);

// Whether the character device of these numbers only shows what is
// written to it: a terminal (a console, virtual console, pseudo-terminal or
// serial line: every range /proc/tty/drivers lists) or /dev/null.
bool terminal_device(dev_t rdev);

// Makes error_msg hand its notify-'y' lines to notifgal.
void enable_notification();

// The login records file to search (tests point it at a file of their own).
void set_login_records_file(const std::string& path);

}  // namespace zel
