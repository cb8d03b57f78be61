// The job's output on descriptor 1: the open of the device, the directory
// printer's folder and file, or the holding file, with its time-outs, retries
// and judgements; event/openfail.sh when it cannot be had; the preload and
// postload copies; and the end of the output (postload, close, final name).
#include "zelprjob.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellock.h"
#include "zellog.h"
#include "zelprint.h"
#include "zelprtconf.h"
#include "zelspawn.h"
#include "zelsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zelprint {

[[noreturn]] void open_failure(int status, int err) {
    if (status != 96) error_msg(SysMsg::cannot_open_output_printer, job.printer, err, 'n', " ", " ");
    export_var("HANDLE", std::to_string(job.handle));
    export_var("ERRNO", std::to_string(err));
    export_var("PRINTER", job.printer);
    export_var("RID", job.rid);
    export_var("USER", job.owner);
    export_var("TITLE", "\"" + job.title + "\"");
    export_var("HOST", job.hostuser);
    std::string script = job.home + "/event/openfail.sh";
    zel::SpawnOptions so;
    so.stdin_fd = 0;
    so.stderr_fd = 2;
    pid_t pid = zel::spawn({script}, zel::current_env(), so);
    if (pid > 0) zel::wait_child(pid);
    own_end(status);
}

// Copies a printer-control or form file to descriptor 1 in blocks of 512.
// -1 when it cannot be opened (errno set), -2 after a read error.
int copy_to_output(const std::string& path) {
    zel::Fd in(zel::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!in) return -1;
    char buf[512];
    for (;;) {
        ssize_t n = zel::retry_eintr([&] { return ::read(in.get(), buf, sizeof buf); });
        if (n < 0) return -2;
        if (n == 0) return 0;
        if (zel::write_all(1, std::string_view(buf, static_cast<std::size_t>(n))) != 0) return 0;
    }
}

std::string get_suffix() { return zel::const_suffix(job.home); }

// A directory printer's output is its owner's: mode 0600 from its creation,
// owned by the request's user when that is a user of this host. Else it is
// the folder's owner's when that is not root (the only folders outside the
// home tree that directory_folder_refusal lets pass), and stays root's only
// inside the home tree.
void give_to_owner(int fd) {
    int run_error = 0;
    std::optional<zel::HostIds> ids = zel::host_user_ids(job.owner, run_error);
    chld_flag = 0;  // the child that ended was the look-up, not the interface
    if (run_error != 0)
        error_msg(SysMsg::cannot_look_up_output_owner, job.owner, run_error, 'n', job.printer, " ");
    if (ids && ids->uid != 0) {
        (void)!::fchown(fd, ids->uid, ids->gid);
        return;
    }
    struct stat st {};
    if (::fstat(job.dir_fd, &st) == 0 && st.st_uid != 0) (void)!::fchown(fd, st.st_uid, st.st_gid);
}

// The rules the printer's device or folder is judged by at this open: its
// definer's, as the record beside its configuration says (the record is
// read anew for every job, as the device is judged anew).
zel::PrinterDefiner definer_rules() {
    return zel::rules_of_record(zel::read_definer_record(job.home, job.printer));
}

// Opens a directory printer's folder (following only links of root's in
// folders only root can change, as a device's path, and no name on a proc
// file system unless root defined the printer in person) and judges the
// folder opened by the rule of the printer library:
// a folder of the system's state inside the home tree, or a root-owned
// folder outside it, whether named so by a definition written before
// folders were checked or put in the folder's place since, never gets a
// file; a link that a user can change (an administrator's folder swapped
// for a link to another user's) is not followed; an administrator's printer
// writes only into a folder of its own or under the output folder, whatever
// the folder became since it was defined. The job's file is then made
// and renamed relative to this descriptor, so the folder judged is the one
// written. Returns the open's errno, 0 when the folder is open.
int open_folder() {
    if (job.dir_fd >= 0) return 0;
    const zel::PrinterDefiner rules = definer_rules();
    zel::Fd look(zel::open_device_path(job.device, rules));
    if (!look) {
        const int err = errno;
        if (std::string why = zel::device_path_refusal(err); !why.empty()) {
            error_msg(SysMsg::device_not_opened_refused, job.device, 0, 'n', job.printer, why);
            open_failure(98, err);
        }
        return err;
    }
    int fd = ::openat(look.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    if (std::string why = zel::directory_folder_refusal(fd, job.home); !why.empty()) {
        const bool inside = zel::folder_in_home_tree(fd, job.home);
        ::close(fd);
        error_msg(inside ? SysMsg::folder_not_opened_state : SysMsg::folder_not_opened_root_owned, job.device, 0,
                  'n', job.printer, " ");
        open_failure(98, EPERM);
    }
    if (std::string why = zel::administrator_folder_refusal(fd, job.home, rules.uid, job.device); !why.empty()) {
        ::close(fd);
        error_msg(SysMsg::device_not_opened_refused, job.device, 0, 'n', job.printer, why);
        open_failure(98, EPERM);
    }
    job.dir_fd = fd;
    return 0;
}

void open_output() {
    int flags;
    mode_t perm = 0;
    if (job.mode == "directory") {
        // Always a new file: a hidden file left by an earlier attempt or put
        // there by someone else is removed, never written into.
        if (int err = open_folder(); err != 0) open_failure(98, err);
        ::unlinkat(job.dir_fd, job.hidden_name.c_str(), 0);
        flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY;
        perm = 0600;
    } else if (job.held_mode()) {
        flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
        perm = 0600;
    } else if (job.mode == "parallel") {
        flags = O_WRONLY | O_NOCTTY;
    } else {
        flags = O_RDWR | O_NOCTTY;
    }
    // A device's path is walked without a link a user can change, the file
    // found is judged by the rules of the printer's definer (a printer's
    // kind of device, a FIFO (an administrator's own), /dev/null, one root
    // lists, a terminal of root's for root alone; a path through a proc
    // file system for root in person alone) before the device's own open
    // runs, and what is opened is that very file (zel::open_printer_device).
    const bool device_file = !job.held_mode() && job.mode != "directory";
    const zel::PrinterDefiner rules = device_file ? definer_rules() : zel::PrinterDefiner{};
    // An open that hangs is given 30 seconds at a time, and no more than
    // what is left of constants/opentimeout (0: no end).
    int waited = 0, busy = 0;
    for (;;) {
        int attempt = 30;
        if (job.open_timeout > 0) attempt = std::clamp(job.open_timeout - waited, 1, 30);
        alarm_flag = 0;
        ::alarm(static_cast<unsigned>(attempt));
        int fd = -1, err = 0;
        if (device_file) {
            zel::DeviceOpen opened = zel::open_printer_device(job.out_path, flags, job.home, rules);
            fd = opened.fd;
            err = opened.err;
            if (!opened.why.empty()) {
                ::alarm(0);
                if (err == ENODEV) {
                    if (char* real = ::realpath(job.out_path.c_str(), nullptr)) {
                        job.out_path = real;
                        std::free(real);
                    }
                    error_msg(SysMsg::device_not_opened_not_device, job.out_path, 0, 'n', job.printer, " ");
                } else {
                    error_msg(SysMsg::device_not_opened_refused, job.out_path, 0, 'n', job.printer, opened.why);
                }
                open_failure(98, err);
            }
        } else {
            fd = job.mode == "directory" ? ::openat(job.dir_fd, job.hidden_name.c_str(), flags, perm)
                                         : ::open(job.out_path.c_str(), flags, perm);
            err = errno;
        }
        ::alarm(0);
        job.handle = fd;
        if (fd >= 0) {
            if (job.mode == "directory") give_to_owner(fd);
            // A holding file made by an earlier job may carry a wider mode.
            if (job.held_mode()) (void)::fchmod(fd, 0600);
            if (fd != 1) {
                if (::dup2(fd, 1) == -1) {
                    err = errno;
                    ::close(fd);
                    error_msg(SysMsg::output_printer_opened_descriptor_not, job.printer, fd, 'n', " ", " ");
                    open_failure(98, err);
                }
                ::close(fd);
            }
            zel::zero_prt(job.lock_fd);
            error_msg(SysMsg::request_printing, job.rid, 0, 'n', job.printer, " ");
            if (job.serial) {
                zel::one_prt(job.lock_fd);
                if (zel::set_stty(1, job.stty) == -1) {
                    err = errno;
                    ::close(1);
                    error_msg(SysMsg::cannot_set_up_serial_line, job.printer, err, 'n', " ", " ");
                    open_failure(96, err);
                }
                sleep_seconds(1);
                if (starts_with(job.datatype, "graphics")) zel::set_stty(1, "-opost");
                zel::zero_prt(job.lock_fd);
            }
            return;
        }
        if (err == EINTR || err == ERESTART) {
            if (command_waits()) return;
            waited += attempt;
            if (job.open_timeout != 0 && waited >= job.open_timeout) {
                error_msg(SysMsg::open_printer_timed_out, job.printer, err, 'n', " ", " ");
                zel::one_prt(job.lock_fd);
                open_failure(98, err);
            }
            continue;
        }
        if (err == EBUSY || err == EIO || err == ENXIO || err == ENODEV) {
            if (command_waits()) return;
            zel::one_prt(job.lock_fd);
            sleep_seconds(5);
            busy += 5;
            if (busy <= job.open_timeout) continue;
            error_msg(SysMsg::printer_stayed_busy_open_given, job.printer, err, 'n', " ", " ");
            open_failure(98, err);
        }
        open_failure(98, err);
    }
}

// Removes the job's hidden file from the folder, the removal synced before
// the end is told: the end of a job that did not print is synced later
// without the folder, and a crash must not find it with the file still there.
namespace {
void remove_hidden_file() {
    if (::unlinkat(job.dir_fd, job.hidden_name.c_str(), 0) == 0) (void)::fsync(job.dir_fd);
}
}  // namespace

// The end of the job's output: the postload, the close of the device and,
// for a directory printer, the file's final name. Done once. The file takes
// its final name only when it is whole and the job printed (whatever
// collects files from the folder takes a named file as a finished job); a
// job that failed or was cancelled leaves nothing there. A printed job's
// file is on the disk before it is named (its data synced), and its name
// before its end is told (the folder synced after the rename): a crash of
// the machine after the request is said printed finds the file whole under
// its name. For a directory printer (whose end is told after this) a sync,
// close or rename that fails turns a printed job into a failed one (status
// 8: its output did not reach the printer).
void finish_output() {
    if (job.output_done) return;
    job.output_done = true;
    if (job.device_mode && !job.held_mode()) {
        std::string path = job.home + "/prtcntl/" + job.control + "/postload";
        if (job.serial) zel::set_stty(1, "-opost ");
        int rc = copy_to_output(path);
        if (rc == -1 && !(errno == ENOENT && job.control == job.printer))
            error_msg(SysMsg::cannot_open_postload_printer, job.printer, errno, 'n', "Unknown", job.owner);
        else if (rc == -2)
            error_msg(SysMsg::cannot_read_postload, path, errno, 'n', "Unknown", job.owner);
    }
    if (job.per_job_set) zel::remove_prntcntl(job.home, job.control);
    const bool to_name = job.mode == "directory" && job.dir_fd >= 0 && job.end_status == 0;
    bool whole = true;
    if (job.device_mode) {
        ::alarm(60);
        int rc = to_name ? ::fdatasync(1) : 0;
        int err = errno;
        if (::close(1) == -1 && rc == 0) {
            rc = -1;
            err = errno;
        }
        ::alarm(0);
        if (rc == -1) {
            error_msg(SysMsg::cannot_close_output_printer, job.printer, err, 'n', " ", " ");
            whole = false;
        }
    }
    if (job.mode == "directory" && job.dir_fd >= 0) {
        bool named = false;
        if (to_name && whole) {
            named = ::renameat(job.dir_fd, job.hidden_name.c_str(), job.dir_fd, job.final_name.c_str()) == 0;
            if (!named || zel::retry_eintr([] { return ::fsync(job.dir_fd); }) != 0) {
                error_msg(SysMsg::cannot_close_output_printer, job.printer, errno, 'n', " ", " ");
                whole = false;
            }
        }
        // A name the disk may not keep is no printed job's either.
        if (named && !whole) (void)::unlinkat(job.dir_fd, job.final_name.c_str(), 0);
        if (!named) remove_hidden_file();
        ::close(job.dir_fd);
        job.dir_fd = -1;
    }
    if (job.mode == "directory" && job.end_status == 0 && !whole) job.end_status = 8;
    if (job.device_mode && whole && job.end_status == 0)
        error_msg(SysMsg::request_finished, job.rid, 0, 'n', job.printer, " ");
}

// A job that ends before its output was finished leaves no part of a
// directory printer's file behind.
void drop_output() {
    if (job.mode != "directory" || job.dir_fd < 0 || job.output_done) return;
    remove_hidden_file();
}

}  // namespace zelprint
