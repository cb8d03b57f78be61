// zeldefprt's checks that ask: the printer name (with the boxes of a class,
// a busy or enabled printer and the disable offer), the mode with its serial
// pop-up and the device; and the save with its enable offer. What a field
// accepts is zeldpcheck's; this file holds what the screen does with it.
#include "zeldpui.h"

#include "zellog.h"
#include "zelspawn.h"

#include <algorithm>
#include <sys/wait.h>

namespace zeldefprt {

namespace {

// Runs one of the outside commands zelenable and zeldisable on printer
// `name` and waits for it; true when it ended well.
bool run_enable_command(const char* program, const std::string& name) {
    pid_t pid = zel::spawn({st->home() + "/bin/" + program, "-d" + name}, zel::current_env());
    if (pid <= 0) return false;
    int status = zel::wait_child(pid);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "D" in the box of an enabled printer: zeldisable runs to its end, and once
// the file says the printer is disabled the name is checked again, which
// loads it for change at once. A printer still enabled stays refused.
int disable_now(std::string& v) {
    const std::string name = st->p.name;
    if (!run_enable_command("zeldisable", name) || st->enabled_on_disk(name)) return kCheckDisabling;
    int r = name_check(v, false);
    return r == kCheckOk ? kCheckDisabledNow : r;
}

void write_failed(const std::string& path, int err) {
    char buf[101];
    zel::get_msg(EditorMessage::file_write_failed, buf, 74);
    message(buf, zel::tvx_bold);
    zel::error_msg(SysMsg::cannot_write, path, err, 'n', "", "");
    zel::error_msg(SysMsg::printer_editor_ends_printer_file, "", 0, 'n', "", "");
    (void)zel::wgetchf(msgw);
    finish(3);
}

}  // namespace

int name_check(std::string& v, bool) {
    NameVerdict r = check_name(*st, v, remembered, start_up, !refused_name.empty());
    if (r.box == NameBox::ConfirmNew) {
        // Asked first: Y makes the new printer, any other key keeps the
        // printer shown and its name in the field.
        const int k = show_box(8, 40, 4, 20, {{1, {Text::new_name_1, 0}}, {2, {Text::new_name_2, 0}}, {4, {Text::new_name_keys_1, zel::tvx_bold}},
                                        {5, {Text::new_name_keys_2, zel::tvx_bold}}}, {3});
        if (k == 'y' || k == 'Y') {
            st->set_new(v);
            remembered = v;
            r.answer = kCheckOk;
            r.new_printer = true;
        } else {
            v = refused_name;
            if (k < 0) r.answer = -1;
        }
        r.box = NameBox::None;
    }
    st->p.name = v;
    if (r.loaded || r.new_printer) std::fill(host_flags.begin(), host_flags.end(), 0);
    int answer = r.answer;
    switch (r.box) {
    case NameBox::None:
    case NameBox::ConfirmNew: break;
    case NameBox::Class:
        if (show_box(8, 45, 4, 20, {{1, {Text::class_named_1, 0}}, {3, {Text::class_named_2, 0}}, {4, {Text::class_named_3, 0}}, {6, {Text::class_named_keys, 0}}}, {2, 5}) < 0) answer = -1;
        break;
    case NameBox::Busy:
        if (show_box(7, 35, 4, 40, {{1, {Text::busy_1, 0}}, {2, {Text::busy_2, 0}}, {3, {Text::busy_3, 0}}, {5, {Text::press_any_key, 0}}}, {4}) < 0) answer = -1;
        break;
    case NameBox::Active:
        if (show_box(7, 35, 4, 40, {{1, {Text::active_1, 0}}, {2, {Text::active_2, 0}}, {3, {Text::active_3, 0}}, {5, {Text::press_any_key, zel::tvx_bold}}}, {4}) < 0)
            answer = -1;
        break;
    case NameBox::EnabledIdle: {
        int k = show_box(8, 35, 4, 40, {{1, {Text::enabled_1, 0}}, {2, {Text::enabled_2, 0}}, {3, {Text::enabled_3, 0}}, {5, {Text::enabled_disable_key, zel::tvx_bold}},
                                   {6, {Text::enabled_leave_key, zel::tvx_bold}}}, {4});
        if (k == 'd' || k == 'D') {
            answer = disable_now(v);
        } else if (k < 0) {
            answer = -1;
        }
        break;
    }
    }
    if (r.box == NameBox::Busy || r.box == NameBox::Active || r.box == NameBox::EnabledIdle)
        refused_name = answer != kCheckOk && answer != kCheckDisabledNow ? v : std::string();
    else if (answer == kCheckOk && (r.loaded || r.new_printer))
        refused_name.clear();
    if (r.loaded || r.new_printer) paint_first();
    return answer;
}

int mode_check(std::string&, bool save) {
    std::optional<Text> prompt;
    bool serial = false;
    if (check_mode(st->p, st->defaults.modeldefault, prompt, serial) != kCheckOk) return kCheckInvalid;
    if (prompt) device_prompt = *prompt;
    table[2].prompt = device_prompt;
    if (!serial) {
        paint_first();
        return kCheckOk;
    }
    if (save) return kCheckOk;
    int r = screen_2();
    touchwin(mainw);
    paint_first();
    return r == 1 ? kCheckInvalid : kCheckOk;
}

// The line that says why the device (or a directory printer's folder) was
// refused, as the log has it.
std::string refused_text(const std::string& device) {
    const SysMsg m = zel::device_refused_message(st->p.mode, device, st->definer);
    return zel::fill_message(zel::catalog_text(m), m, st->p.name, 0, device, "");
}

int device_check(std::string& v, bool) {
    // Something that is no device is never taken for a mode that writes to
    // its device, not even after the confirmation box.
    if (!zel::device_file_refusal(st->p.mode, v, st->definer).empty()) {
        reason(refused_text(v));
        return kCheckInvalid;
    }
    switch (check_device(st->p.mode, v)) {
    case DeviceVerdict::Accepted: return kCheckOk;
    case DeviceVerdict::HostUnknown:
        return show_box(7, 35, 4, 40, {{1, {Text::host_unknown_1, 0}}, {2, {Text::host_unknown_2, 0}}, {3, {Text::host_unknown_3, 0}}, {5, {Text::press_any_key, 0}}}, {4}) < 0 ? -1 : kCheckInvalid;
    case DeviceVerdict::Confirm: {
        int k = show_box(7, 35, 4, 40, {{1, {Text::device_doubtful_1, 0}}, {2, {Text::device_doubtful_2, 0}}, {3, {Text::device_doubtful_3, 0}}, {5, {Text::device_doubtful_keys, zel::tvx_reverse}}}, {4});
        if (k < 0) return -1;
        return k == '\n' || k == '\r' || k == '+' || k == '=' || k == KEY_DOWN || k == KEY_ENTER ? kCheckOk
                                                                                                  : kCheckInvalid;
    }
    }
    return kCheckInvalid;
}

bool do_save() {
    const bool was_new = st->p.new_printer;
    SaveOutcome out = st->save();
    remembered.clear();
    switch (out.result) {
    case SaveResult::Saved: {
        if (out.sched_err != 0) message(zel::fill_message(zel::catalog_text(SysMsg::cannot_send_scheduler), SysMsg::cannot_send_scheduler, "", out.sched_err, "", ""));
        // A save leaves the printer disabled; the box offers to enable it.
        const std::string name = st->p.name;
        int k = show_box(7, 45, 7, 20, {{1, {was_new ? Text::printer_defined : Text::printer_changed, 0}}, {3, {Text::enable_offer_1, 0}}, {4, {Text::enable_offer_2, 0}}}, {2});
        if (k == 'e' || k == 'E')
            notice = text(run_enable_command("zelenable", name) && st->enabled_on_disk(name) ? Text::enabled_now
                                                                                               : Text::enable_failed);
        break;
    }
    case SaveResult::Enabled:
        refused_name = st->p.name;
        show_box(7, 35, 4, 40, {{1, {Text::enabled_1, 0}}, {2, {Text::enabled_2, 0}}, {3, {Text::enabled_3, 0}}, {5, {Text::press_any_key, zel::tvx_bold}}}, {4});
        break;
    case SaveResult::TooLong:
        show_box(6, 45, 7, 20, {{1, {Text::too_long_1, 0}}, {2, {Text::too_long_2, 0}}, {4, {Text::saved_keys, 0}}});
        return false;
    case SaveResult::BadName: show_box(6, 45, 7, 20, {{1, {Text::bad_name, 0}}, {4, {Text::saved_keys, 0}}}); break;
    case SaveResult::BadDevice:
        reason(refused_text(st->p.device));
        return false;
    case SaveResult::BadProgram:
        reason(zel::fill_message(zel::catalog_text(SysMsg::printer_program_refused), SysMsg::printer_program_refused,
                                 st->p.name, 0, out.path, ""));
        return false;
    case SaveResult::BadAlert:
        show_box(6, 45, 7, 20, {{1, {Text::bad_alert_1, 0}}, {2, {Text::bad_alert_2, 0}}, {4, {Text::saved_keys, 0}}});
        return false;
    case SaveResult::WriteFailed: write_failed(out.path, out.err);
    }
    return true;
}

}  // namespace zeldefprt
