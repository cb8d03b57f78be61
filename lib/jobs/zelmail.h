// Operator notification: a system-log line delivered to the people attached
// to a printer, on their terminal (or the alert device, or the desktop
// notifier) and by mail.
#pragma once

#include <string>

namespace zel {

// Delivers `text` (a system-log line) best effort; always returns 0.
// terminal: the attach record's alert device, "/dev/null", or host!user for
// the desktop notifier bin/zelwinnotify. user: the attached user, or empty
// (or beginning with 0xFF) for none. A user logged in on a terminal gets the
// text there; a user not logged in, on /dev/console. The text is mailed to
// the user (root when none) unless constants/mail begins with 'n'.
int notifgal(const std::string& text, const std::string& terminal, const std::string& user);

// Where the terminal text goes: the user's login terminal when a user is
// given ("/dev/console" when that user is not logged in), else `terminal`.
std::string notify_destination(const std::string& terminal, const std::string& user);

// The mail switch: the first character of constants/mail's first word, "y"
// when the file is missing or holds no word.
std::string get_mail_flag();

// Makes error_msg hand its notify-'y' lines to notifgal.
void enable_notification();

// The login records file to search (tests point it at a file of their own).
void set_login_records_file(const std::string& path);

}  // namespace zel
