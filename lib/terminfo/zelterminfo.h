// Compiled terminfo entries read without the terminfo library's set-up: the
// folders searched in the library's order and the entry's standard
// capabilities, in one open, read and close of the file found. What a
// program makes of an entry (which types it refuses, which strings it
// sends) stays with the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// The standard capabilities of a compiled terminfo entry, in the order of
// the library's name lists: booleans, numbers (-1 absent or cancelled) and
// strings (nullopt when absent or cancelled). The accessors take the
// library's short names ("hc", "lines", "is2").
struct TermEntry {
    std::string names;
    std::vector<bool> flags;
    std::vector<long> numbers;
    std::vector<std::optional<std::string>> strings;

    bool flag(std::string_view name) const;
    long number(std::string_view name) const;
    const std::string* string(std::string_view name) const;  // nullptr: none
};

// Whose folders the search takes. A program run with ids given by
// set-user-id or set-group-id takes none of the caller's (TERMINFO,
// TERMINFO_DIRS, the home folder): its caller could point it at an entry of
// the caller's own making.
enum class TermFolders { with_caller, system_only };

// with_caller unless this process runs with ids that set-user-id or
// set-group-id gave it (the kernel's secure-execution flag).
TermFolders term_folders_of_this_process();

// The folders searched, in the terminfo library's order, each once:
// $TERMINFO, ~/.terminfo, the members of $TERMINFO_DIRS (an empty member is
// /etc/terminfo), then /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo; the first three only for TermFolders::with_caller.
std::vector<std::string> term_search_folders(TermFolders which);

// The standard part of a compiled entry's bytes, in the 16-bit (legacy) or
// 32-bit number format: nullopt for bytes the library would not take as an
// entry (a bad magic number, negative counts, sections longer than the
// bytes, names without their end). A string whose offset lies outside the
// string table, or that has no end in it, is absent, as the library holds
// it.
std::optional<TermEntry> parse_term_entry(std::string_view bytes);

// The entry of terminal type `name` in the first folder that holds a
// readable and sound file of it, under the name's first letter; a damaged
// file is passed over, as the library passes it over. nullopt when none is found, or when the name cannot be a
// file name (empty, ".", "..", with a '/', longer than 255).
std::optional<TermEntry> load_term_entry(std::string_view name, TermFolders which);

}  // namespace zel
