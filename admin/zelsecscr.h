// What the security screens of zeladmin share across their sources: the
// catalog texts and help, the one-line field reader, the small dialogs, and
// the entry of each screen that security() opens once the lock is held.
#pragma once

#include "zeladmin.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zeladm {

// A text of the system catalog, at most len characters.
std::string rec(SysMsg m, std::size_t len = 78);

void sec_help(int topic);

// What read_string gives: a key code (0 for a text), and the text typed.
enum Code : int {
    kText = 0,
    kTabEmpty = 0x09,
    kDownCode = 0x0E,
    kUpCode = 0x10,
    kEscCode = 0x1B,
    kHelpCode = '?',
    kF1Code = 0xF1,  // F1 to F7: 0xF1 to 0xF7
};
struct Input {
    int code = kText;
    std::string text;
    // With a key code: what had been typed before the key (the caller
    // decides whether a moving or saving key keeps it).
    std::string typed;
};

// One field of at most n characters read at the window's cursor; a key
// typed into a full field is refused with a beep and the field stays open.
// With `names` the text must be letters and digits, so that a name typed
// here can always become part of a path: a text with any other character is
// refused whole with a message saying so, and the field is asked again. With
// `secret` each character typed shows as '*', never as itself.
Input read_string(WINDOW* w, int n, bool names, bool secret = false);

// What a list or a dialog shows for a password that is there: the same
// mask whatever its length.
inline constexpr const char* kPasswordMask = "********";

void wait_key(WINDOW* w);
// The texts in a box at row `y`, column `x` of `w` (at least `min_cols`
// wide), until a key is pressed; `w` is then shown whole again.
void box_and_wait(WINDOW* w, int y, int x, const std::vector<std::string>& texts, int min_cols = 0);

// A name asked in a small box; none on Esc. Root only when allowed.
std::optional<std::string> ask_for_user(bool root_ok);

// A pick list of names in a boxed window; the name chosen or empty.
std::string pick_from(const std::vector<std::string>& names, int lines, int help_topic);

// The screens (zelsecusers, zelsecmodel, zelsecgroup).
void remote_user_maint();
void internet_user_maint();
// The model editor: models one after another (stand-alone), or the one named
// and back (from the group screen).
void add_modify_model(std::string start_name, bool from_group);
void group_maint();

}  // namespace zeladm
