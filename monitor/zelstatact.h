// The monitor's actions on requests and printers, without curses: each
// action's right, its confirmation text and the argument vector and
// environment of the command it starts (our outside commands under
// $LPHOME/bin and $LPHOME/bin/zellp); the active-status check; and the
// running of a command by argument vector, never through a shell, with its
// output discarded. Every value (title, form, option list, destination)
// is one literal argument, never cut.
#pragma once

#include "zelstatq.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelstat {

enum class Act {
    no_banner, banner, cancel, hold, resume, purge, no_purge, suspend,
    change_dest, change_ffe, change_form, change_prt_cntl, edit_options, view,
    copies, restart, range, priority, print_time, print_time_off, title,
    enable, disable, accept, reject, mount, attach_user, attach_terminal, attach_table,
    // The archive menu's: its own right (S_ARCHIVE_OPT for "archive"), tested by the menu.
    archive_u, archive_uk, archive, archive_k, no_archive, view_archive,
};

// What an action acts on: a request (id, destination, owner, host field) or
// a printer (in `dest`), and the value a dialog or chooser gave.
struct Target {
    std::string rid, dest, owner, host;
    std::string value;   // new destination, form, copies, title, ...
    std::string value2;  // range: the destination; mount: "-u" when a form is pending
    bool cancel_k = false;
};

struct Command {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;  // set for the child
    bool terminal = false;  // uses the terminal (the viewer)
};

// The right slot tested before the action (-1: none tested by the monitor).
int right_of(Act a);
// The confirmation window's action word ("cancel", "purge", ...), or empty.
std::string confirm_word(Act a);
// The command of the action under the home tree `home`.
Command command_for(Act a, const Target& t, const std::string& home);

// Tests a right for a target; starts a command.
using RightCheck = std::function<bool(int slot, const Target& t)>;
using Runner = std::function<void(const Command& c)>;

// The action with its right checked: false (nothing run) when refused.
bool perform(Act a, const Target& t, const std::string& home, const RightCheck& may, const Runner& run);

// Starts the command with its environment over the monitor's, its output
// to /dev/null (a terminal command keeps the terminal), and waits for it.
void run_command(const Command& c);

// The request may be changed: false when its status is printing, being
// started, interrupted or needing attention (activ, proc, empty, atten).
bool may_change(const Row& r);

}  // namespace zelstat
