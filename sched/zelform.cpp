// Form mounts: the dispatcher's form check, the list of running form-mount
// alerts, the mount command with its pending forms, and the start and end of
// the alert program bin/zelalert. The alert program's process id arrives on
// the open queue, so it is signalled only while it still runs that program.
#include "zelsched.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelmerge.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zel::sched {

std::vector<FormMount> frm_list;

namespace {

// Characters of a form name kept in an alert entry (the width of the
// message's form field less its NUL).
constexpr std::size_t kAlertFormMax = sizeof(sched_msg::form) - 1;

std::string alert_program() { return home_path("bin/zelalert"); }

bool same_form(std::string_view a, std::string_view b) {
    if (g.formlength <= 0) return a == b;
    std::size_t n = static_cast<std::size_t>(g.formlength);
    return a.substr(0, n) == b.substr(0, n);
}

void start_alert(const FormMount& m) {
    std::vector<std::string> argv{alert_program(), m.printer, m.form, m.rid,
                                  std::to_string(const_times()), std::to_string(const_interval())};
    (void)spawn(argv, current_env());
}

void end_alert(std::vector<FormMount>::iterator it) {
    pid_t pid = it->pid;
    frm_list.erase(it);
    if (is_alert_process(pid)) ::kill(pid, SIGTERM);
}

void set_status(RequestRecord& req, std::string_view st) {
    if (update_req_keyword(req, "ST", st) == 0) (void)write_req(req);
}

}  // namespace

bool is_alert_process(pid_t pid) {
    if (pid <= 1) return false;
    std::string proc = "/proc/" + std::to_string(pid);
    char real_alert[PATH_MAX];
    std::string alert = alert_program();
    if (::realpath(alert.c_str(), real_alert) != nullptr) {
        char exe[PATH_MAX];
        ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            if (std::string_view(exe) == real_alert) return true;
        }
    }
    // The executable cannot be read (or was replaced since): the program's
    // first argument must be the alert program's path, as the scheduler
    // starts it.
    Fd fd(::open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[PATH_MAX + 1];
    ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf - 1); });
    if (n <= 0) return false;
    buf[n] = '\0';
    return alert == buf;
}

int form_match(Printer& p, RequestRecord& req) {
    std::string_view mode = p.value(PrtKey::Mode);
    if (mode.starts_with("system") || mode.starts_with("Tovrix")) return 0;
    std::string mounted = p.has(PrtKey::Form) ? std::string(p.value(PrtKey::Form))
                                                : get_fm_def(p.name, home_dir());
    std::string_view pending = p.value(PrtKey::Pendform);
    std::string form(get_req(req, "FM"));
    std::string alert_form = form.substr(0, kAlertFormMax);
    bool status6 = get_req(req, "ST") == "6";
    if (mounted == "any" || same_form(form, mounted) || (p.has(PrtKey::Pendform) && same_form(form, pending))) {
        if (status6) set_status(req, "0");
        return 0;
    }
    // One alert per printer and form.
    for (const FormMount& m : frm_list) {
        if (m.printer == p.name && m.form == alert_form) {
            if (!status6) set_status(req, "6");
            return -1;
        }
    }
    FormMount m;
    m.form = alert_form;
    m.printer = p.name;
    m.rid = req.rid();
    m.time = std::time(nullptr);
    frm_list.push_back(m);
    set_status(req, "6");
    start_alert(m);
    return -1;
}

int mount_form(std::string_view printer, std::string_view form, bool force) {
    Printer* p = get_dest_ptr(printer);
    // A printer whose configuration was never read (a name given to command
    // 6 without a definition) has no form to change.
    if (p == nullptr || !p->loaded) return -1;
    if (p->has(PrtKey::Form) && p->value(PrtKey::Form) == form) {
        error_msg(SysMsg::form_already_mounted_printer, form, 0, 'n', printer, " ");
        return -1;
    }
    if (p->busy()) {
        std::string_view pending = p->value(PrtKey::Pendform);
        if (!pending.empty() && pending != "xxxx" && !force) {
            error_msg(SysMsg::form_refused_printer_another_form, form, 0, 'n', printer, " ");
            return -1;
        }
        p->set(PrtKey::Pendform, form);
        error_msg(SysMsg::form_will_mounted_printer_when, form, 0, 'n', printer, " ");
    } else {
        p->set(PrtKey::Form, form);
        p->set(PrtKey::Pendform, "xxxx");
        run_event("formmount.sh", {"PRINTER=" + p->name, "FORM_NAME=" + std::string(form)});
        error_msg(SysMsg::form_mounted_printer, form, 0, 'n', printer, " ");
    }
    update_prt(*p);
    g.ap_mod_sw = 1;
    for (auto it = frm_list.begin(); it != frm_list.end(); ++it) {
        if (it->printer == printer && it->form == form) {
            end_alert(it);
            break;
        }
    }
    return 0;
}

int mntcan(std::string_view rid) {
    for (auto it = frm_list.begin(); it != frm_list.end(); ++it) {
        if (it->rid == rid) {
            end_alert(it);
            break;
        }
    }
    return 0;
}

int zero_mount_pid(std::string_view rid, int pid) {
    for (FormMount& m : frm_list) {
        if (m.rid == rid) {
            // 0, 1 and negative numbers would name init or process groups.
            m.pid = pid > 1 ? pid : 0;
            break;
        }
    }
    return 0;
}

int cancel_mnt_msgs() {
    while (!frm_list.empty()) end_alert(frm_list.begin());
    return 0;
}

}  // namespace zel::sched
