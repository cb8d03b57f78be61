// The monitor's actions (zelstatact.h).
#include "zelstatact.h"

#include "zelsecurity.h"
#include "zelspawn.h"
#include "zelstattrace.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelstat {

// Turns an action on a request or printer into a child process. perform asks right_of for a slot,
// lets the caller's check refuse it, then passes the result of command_for to the caller's runner,
// which in the monitor is run_command. The functions share no state: all they need comes in
// through Target, home and the two callbacks. A negative slot means no test happens here, so
// edit_options and the archive actions depend on a check made elsewhere.
int right_of(Act a) {
    switch (a) {
    case Act::no_banner:
    case Act::banner: return zel::S_BANNER;
    case Act::cancel: return zel::S_CANCEL;
    case Act::hold:
    case Act::resume: return zel::S_HOLD;
    case Act::purge:
    case Act::no_purge: return zel::S_PURGE;
    case Act::suspend: return zel::S_SUSPEND;
    case Act::change_dest: return zel::S_DEST_CHG;
    case Act::change_ffe: return zel::S_FLEXFORM;
    case Act::change_form: return zel::S_FORM;
    case Act::change_prt_cntl: return zel::S_PRT_CNTL;
    case Act::edit_options: return -1;
    case Act::view: return zel::S_VIEW;
    case Act::copies: return zel::S_COPIES;
    case Act::restart: return zel::S_RESTART;
    case Act::range: return zel::S_RANGE;
    case Act::priority: return zel::S_PRTY;
    case Act::print_time:
    case Act::print_time_off: return zel::S_TIMED;
    case Act::title: return zel::S_TITLE;
    case Act::enable:
    case Act::disable: return zel::S_ENAB_DISAB;
    case Act::accept:
    case Act::reject: return zel::S_ACPT_RJCT;
    case Act::mount: return zel::S_MOUNT;
    case Act::attach_user:
    case Act::attach_terminal: return zel::S_ATTACH;
    case Act::attach_table: return zel::S_TRAN;
    default: return -1;
    }
    return -1;
}

// An empty word doubles as "no confirmation": the caller skips the window for it, so adding a case
// here makes that action ask first.
std::string confirm_word(Act a) {
    switch (a) {
    case Act::cancel: return "cancel";
    case Act::purge: return "purge";
    case Act::suspend: return "suspend";
    case Act::enable: return "enable";
    case Act::disable: return "disable";
    case Act::accept: return "accept";
    case Act::reject: return "reject";
    default: return {};
    }
}

Command command_for(Act a, const Target& t, const std::string& home) {
    trace("command_for");
    Command c;
    // Default for the whole switch; the cases that need other settings assign a new list, so both
    // names must be given again there.
    c.env = {{"TVXSECURED", "1"}, {"TVXOREPL", "n"}};
    const std::string bin = home + "/bin/";
    const std::string i = "-i" + t.rid;
    // Each option letter and its value form one argument, so spaces in a title need no quoting.
    // For rid "ab-12" and value "3", copies gives zellp, "-iab-12", "-n3", "-s".
    auto zellp = [&](std::vector<std::string> more, bool silent = true) {
        c.argv = {bin + "zellp", i};
        c.argv.insert(c.argv.end(), more.begin(), more.end());
        if (silent) c.argv.push_back("-s");
    };
    switch (a) {
    case Act::no_banner: zellp({"-onobanner"}); break;
    case Act::banner: zellp({"-obanner"}); break;
    case Act::cancel:
        c.argv = {bin + "zelcancel", i};
        // Set from the confirmation window's answer; it stays false when no window was shown.
        if (t.cancel_k) c.argv.push_back("-k");
        break;
    case Act::hold: zellp({"-Hhold"}); break;
    case Act::resume: zellp({"-Hresume"}); break;
    case Act::purge: zellp({"-opurge"}); break;
    case Act::no_purge: zellp({"-onopurge"}); break;
    case Act::suspend: c.argv = {bin + "zelsuspend", i}; break;
    case Act::change_dest: zellp({"-d" + t.value}); break;
    case Act::change_ffe: zellp({"-F" + t.value}); break;
    case Act::change_form: zellp({"-f" + t.value}); break;
    case Act::change_prt_cntl: zellp({"-p" + t.value}); break;
    case Act::edit_options:
        // The started command tests each option's right, and the list
        // replaces the request's options instead of being merged.
        zellp({"-o" + t.value}, false);
        c.env = {{"TVXSECURED", "0"}, {"TVXOREPL", "y"}};
        break;
    case Act::view:
        // Positional arguments, so their order matters and an empty field must still take its
        // place.
        c.argv = {bin + "zelview", t.rid, t.dest, t.owner, t.host};
        c.env = {{"TVXSECURED", "0"}, {"TVXOREPL", "n"}};
        c.terminal = true;
        break;
    case Act::copies: zellp({"-n" + t.value}); break;
    case Act::restart: zellp({"-orestart=" + t.value}); break;
    // The range dialog joins its checked pages beforehand, so pages 3 to 7 arrive as "r=3-7".
    case Act::range: c.argv = {bin + "zelrange", t.rid, "r=" + t.value, "d=" + t.value2}; break;
    case Act::priority: zellp({"-q" + t.value}); break;
    case Act::print_time: zellp({"-W" + t.value}); break;
    case Act::print_time_off: zellp({"-Woff"}); break;
    case Act::title: zellp({"-t" + t.value}); break;
    // From here to reject the target is a printer: only dest is used and rid may be empty.
    case Act::enable: c.argv = {bin + "zelenable", "-d" + t.dest}; break;
    case Act::disable: c.argv = {bin + "zeldisable", "-d" + t.dest}; break;
    case Act::accept: c.argv = {bin + "zelaccept", "-d" + t.dest}; break;
    case Act::reject: c.argv = {bin + "zelreject", "-d" + t.dest}; break;
    case Act::mount:
        c.argv = {bin + "zelmount"};
        // value2 is only a flag here; its text is never passed on.
        if (!t.value2.empty()) c.argv.push_back("-u");
        c.argv.push_back("-d" + t.dest);
        c.argv.push_back("-f" + t.value);
        break;
    case Act::attach_user: c.argv = {bin + "zelattach", "-d" + t.dest, "-u" + t.value}; break;
    case Act::attach_terminal: c.argv = {bin + "zelattach", "-d" + t.dest, "-t" + t.value}; break;
    case Act::attach_table: c.argv = {bin + "zelattach", "-d" + t.dest, "-x" + t.value}; break;
    case Act::archive_u: zellp({"-oarchu"}); break;
    case Act::archive_uk: zellp({"-oarchuk"}); break;
    case Act::archive: zellp({"-oarch"}); break;
    case Act::archive_k: zellp({"-oarchk"}); break;
    case Act::no_archive: zellp({"-onoarch"}); break;
    case Act::view_archive:
        c.argv = {bin + "zelview"};
        c.env = {{"TVXSECURED", "0"}, {"TVXOREPL", "n"}};
        c.terminal = true;
        break;
    }
    return c;
}

// True means the runner was called, not that the command succeeded, since Runner returns nothing.
// run must hold a function, as calling an empty one throws.
bool perform(Act a, const Target& t, const std::string& home, const RightCheck& may, const Runner& run) {
    trace("perform");
    int slot = right_of(a);
    // The test is skipped for a negative slot or an empty may.
    if (slot >= 0 && may && !may(slot, t)) return false;
    run(command_for(a, t, home));
    return true;
}

void run_command(const Command& c) {
    trace("run_command");
    zel::Env env = zel::current_env();
    // Applied after the inherited environment is taken, so the command's values win.
    for (const auto& [k, v] : c.env) zel::env_set(env, k, v);
    zel::SpawnOptions o;
    // The commas make this one statement, so all three descriptors depend on the if.
    if (c.terminal) o.stdin_fd = STDIN_FILENO, o.stdout_fd = STDOUT_FILENO, o.stderr_fd = STDERR_FILENO;
    pid_t pid = zel::spawn(c.argv, env, o);
    // Blocks until the child ends, so a caller can re-read the row or restore the screen
    // afterwards. The exit status is not reported.
    if (pid > 0) zel::wait_child(pid);
}

// Compares status text rather than a code, so r.status must hold exactly what stext gives for
// width 5. Callers re-read the row first to avoid judging an old status.
bool may_change(const Row& r) {
    for (StatusText busy : {StatusText::activ, StatusText::proc, StatusText::empty, StatusText::atten})
        if (r.status == stext(busy, 5)) return false;
    return true;
}

}  // namespace zelstat
