// The class files classes/<class>, the form directories forms/<form>/ and
// the printer-control sets prtcntl/<name>/: their readers and writers. The
// screens that edit them and the scheduler's use of them live elsewhere.
#pragma once

#include "zelprtconf.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// ---------------------------------------------------------------------------
// Classes: first line ".accept" or ".reject", then one member printer per
// line, every line ended by a newline.
inline constexpr std::size_t kClassNameMax = 14;
inline constexpr std::size_t kClassFileMax = 30000;
inline constexpr std::size_t kClassListMax = 100;

struct ClassFile {
    bool accept = true;
    std::vector<std::string> members;  // whole lines, never cut or split
};

std::string class_path(const std::string& home, std::string_view cls);

// Parses a class text. A file without a state line accepts and all its lines
// are members; empty lines are skipped. Refused: a text over kClassFileMax
// bytes, a state line other than ".accept"/".reject" or not first, a member
// that is not a valid printer name (blank, '/', control character, more than
// 14 characters).
[[nodiscard]] FileError parse_class(std::string_view text, ClassFile& cls);

// The file text; refuses members that are not valid printer names.
[[nodiscard]] FileError build_class(const ClassFile& cls, std::string& out);

// Reads classes/<class> (read_shared) and parses it. A torn tail
// (cut_torn_tail: zeros a crash left) is cut off first; its length in
// `torn` when asked.
[[nodiscard]] FileError read_class(const std::string& home, std::string_view name, ClassFile& cls,
                                   std::size_t* torn = nullptr);

// Rewrites classes/<class> whole under its lockf lock (rewrite_shared); with
// `create` a missing file is made whole (mode 0644).
[[nodiscard]] FileError write_class(const std::string& home, std::string_view name,
                                    const ClassFile& cls, bool create);

// "accept" -> true, "reject" -> false; anything else (a newline, a longer
// word) -> none.
std::optional<bool> accept_reject_word(std::string_view word);

// The regular files of classes/ that are not hidden and whose names pass
// valid_name, sorted, at most `max`. 0, or -1 with errno.
int list_classes(const std::string& home, std::vector<std::string>& names,
                 std::size_t max = kClassListMax);

// ---------------------------------------------------------------------------
// Byte strings copied from an administrator's file: the copy itself and a
// companion "name.<file>" holding the source path without a newline.
inline constexpr std::size_t kSourcePathMax = 80;  // characters of a source path read back

struct StoredCopy {
    bool present = false;     // the copy can be opened for reading
    bool has_source = false;  // the source-path file exists
    std::string source;
};

enum class CopyAction { Keep, Set, Remove };
struct CopyChange {
    CopyAction action = CopyAction::Keep;
    std::string source;  // for Set: an existing regular file, at most 80 characters
};

// ---------------------------------------------------------------------------
// Forms: forms/<form>/lines (the page length and a newline), download and
// name.download.
inline constexpr std::size_t kFormNameMax = 14;

struct FormInfo {
    bool exists = false;     // the form directory exists
    bool has_lines = false;  // lines could be read
    std::string lines;       // its first line
    StoredCopy download;
};

std::string form_dir(const std::string& home, std::string_view form);

[[nodiscard]] FileError read_form(const std::string& home, std::string_view form, FormInfo& info);

// The page length: the first word of lines as a decimal number; 0 when the
// file is missing or empty or its first word is not a number.
int form_page_length(const std::string& home, std::string_view form);

// The page length a lines file's text gives: the first word of its first
// line as a decimal number of at most 9 digits, else 0.
int parse_form_lines(std::string_view text);

// Creates the directory when missing (0755), writes lines as `lines` and a
// newline (`lines`: at most 3 digits, possibly none), and sets, keeps or
// removes the download.
[[nodiscard]] FileError write_form(const std::string& home, std::string_view form,
                                   std::string_view lines, const CopyChange& download);

// Removes every file of the form and its directory; a missing form is fine.
[[nodiscard]] FileError delete_form(const std::string& home, std::string_view form);

// ---------------------------------------------------------------------------
// Printer-control sets prtcntl/<name>/: preload, postload, precopy, postcopy.
inline constexpr std::size_t kControlNameMax = 14;

enum class ControlPart : int { Preload, Postload, Precopy, Postcopy };
inline constexpr std::array<const char*, 4> control_parts{"preload", "postload", "precopy",
                                                          "postcopy"};

// 1 to 14 characters, each from '*' to '~' (and a sound path name).
bool valid_control_name(std::string_view name);

std::string control_dir(const std::string& home, std::string_view name);
// prtcntl/<name>/<part>.
std::string control_path(const std::string& home, std::string_view name, ControlPart part);

struct ControlSet {
    bool exists = false;
    std::array<StoredCopy, 4> parts;
    StoredCopy& operator[](ControlPart p) { return parts[static_cast<std::size_t>(p)]; }
    const StoredCopy& operator[](ControlPart p) const { return parts[static_cast<std::size_t>(p)]; }
};

[[nodiscard]] FileError read_control(const std::string& home, std::string_view name, ControlSet& set);

// Creates the directory when missing (0755) and applies each change, in the
// order preload, postload, precopy, postcopy.
[[nodiscard]] FileError write_control(const std::string& home, std::string_view name,
                                      const std::array<CopyChange, 4>& changes);

[[nodiscard]] FileError delete_control(const std::string& home, std::string_view name);

}  // namespace zel
