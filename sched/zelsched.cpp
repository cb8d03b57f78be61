// zelsched: the scheduler daemon. Owns the scheduler queue, the request table
// and its semaphore; takes the commands of every other program.
//
// Life of the process: start checks (single instance through system/lock,
// the home tree's directories) -> detach (fork, setsid, fork) -> the end of
// every job an earlier run left running -> start of day and the rebuild of the request table from queues/ -> main loop -> orderly
// end on command 5, or an end on SIGTERM/SIGFPE/SIGSEGV that removes the IPC
// objects and exits 2.
//
// Main loop: each turn reaps the ended children (a zelprint that ended
// without its end status fails its job) and takes in the zelprint starts
// that came back from the start thread, takes the time, ends the process
// when a pending stop has nothing printing any more (an orderly stop waits
// for the jobs printing to end, however long they take; an immediate stop,
// 5 s after it was ordered, ends the jobs still running),
// runs a dispatch pass when more than 4 s passed since the last selection,
// when the queue is empty or when the alarm ticked, and then reads commands
// until the alarm ticks or a command asks for the next dispatch step; before
// it waits for a command it syncs the request ends written meanwhile. Signal
// handlers only set flags; the loop acts on them at the top of each turn
// (a signal interrupts the blocking receive, which brings the loop there).
#include "zelsched.h"

#include "gettxt.h"
#include "zelconst.h"
#include "zeldaemon.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zeljobproc.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelspawn.h"
#include "zelstarter.h"
#include "zelsys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace zel::sched {

namespace {

volatile std::sig_atomic_t term_signal = 0;
volatile std::sig_atomic_t dump_pending = 0;
volatile std::sig_atomic_t start_back = 0;  // a start came back from the start thread

// What the fatal-signal handler needs, prepared outside it: the IPC ids, the
// log path, the filled texts of message 25 and the date of the current turn.
volatile std::sig_atomic_t fatal_msgq = -1, fatal_shm = -1, fatal_sem = -1;
char fatal_log[PATH_MAX];
char fatal_text_segv[kLogLineMax];
char fatal_text_fpe[kLogLineMax];
char fatal_date[32] = "                        ";

constexpr const char* kSchedDirs[] = {
    "printers", "system", "queues",  "reports", "forms",   "prtcntl", "interfaces", "messages",
    "constants", "attach", "bin",    "help",    "shells",  "tran",    "classes",    "indices",
    "model",    "save",   "tmp",     "security", "event",  "pcap"};

void on_alarm(int) {
    int saved = errno;
    alarm_switch = 1;
    ::alarm(static_cast<unsigned>(alarm_period));
    errno = saved;
}

// A signal that lands just before the blocking receive would wait for the
// next tick; an alarm one second away interrupts the receive soon instead.
void on_term(int sig) {
    term_signal = sig;
    ::alarm(1);
}
void on_usr1(int) {
    dump_pending = 1;
    ::alarm(1);
}
void on_chld(int) {
    int saved = errno;
    ::alarm(1);
    errno = saved;
}
void on_start_back(int) {
    int saved = errno;
    start_back = 1;
    ::alarm(1);
    errno = saved;
}

// An end of a job left unwritten for its printer's next job rings the alarm
// when it is due, so that a scheduler with nothing else to do writes it then
// and not at its next tick. An alarm that rings sooner is left as it is.
void ring_for_printer_states() {
    const std::int64_t due = printer_states_due_ms();
    if (due == 0) return;
    const std::int64_t left = std::max<std::int64_t>(due - monotonic_ms(), 1);
    struct itimerval cur {};
    if (::getitimer(ITIMER_REAL, &cur) == 0 && (cur.it_value.tv_sec != 0 || cur.it_value.tv_usec != 0) &&
        static_cast<std::int64_t>(cur.it_value.tv_sec) * 1000 + cur.it_value.tv_usec / 1000 <= left)
        return;
    struct itimerval it {};
    it.it_value.tv_sec = static_cast<time_t>(left / 1000);
    it.it_value.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    (void)::setitimer(ITIMER_REAL, &it, nullptr);
}

void copy_text(char* dst, std::size_t size, const std::string& src) {
    std::size_t n = std::min(src.size(), size - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// SIGSEGV and SIGFPE: only async-signal-safe calls, then _exit(2).
void on_fatal(int sig) {
    const char* text = sig == SIGSEGV ? fatal_text_segv : fatal_text_fpe;
    char line[kLogLineMax + 32];
    std::size_t n = 0;
    for (const char* p = fatal_date; *p && n < 24; ++p) line[n++] = *p;
    line[n++] = ' ';
    for (const char* p = text; *p && n < sizeof line - 2; ++p) line[n++] = *p;
    line[n++] = '\n';
    int fd = ::open(fatal_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kModeLog);
    if (fd >= 0) {
        (void)!::write(fd, line, n);
        ::close(fd);
    }
    if (fatal_shm != -1) ::shmctl(fatal_shm, IPC_RMID, nullptr);
    if (fatal_sem != -1) ::semctl(fatal_sem, 0, IPC_RMID);
    if (fatal_msgq != -1) ::msgctl(fatal_msgq, IPC_RMID, nullptr);
    ::_exit(2);
}

void install_handlers() {
    sigset_interrupt(SIGALRM, on_alarm);
    sigset_interrupt(SIGCHLD, on_chld);
    sigset_interrupt(start_done_signal(), on_start_back);
    sigset_interrupt(SIGTERM, on_term);
    sigset_interrupt(SIGUSR1, on_usr1);
    struct sigaction sa {};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, nullptr);
    ::sigaction(SIGFPE, &sa, nullptr);
    for (int s : {SIGHUP, SIGUSR2, SIGTTOU, SIGTTIN, SIGTSTP, SIGPIPE}) sigset(s, SIG_IGN);
}

// system/release: the first line, at most 10 characters; "0.0.0" when the
// file cannot be read.
std::string read_release() {
    std::string line;
    if (read_first_line(home_path("system/release"), line) != 0) return "0.0.0";
    if (line.size() > 10) line.resize(10);
    return line;
}

// LPHOME made absolute before the daemon changes directory to "/".
void settle_home() {
    std::string home = home_dir();
    char resolved[PATH_MAX];
    if (::realpath(home.c_str(), resolved) != nullptr) {
        home = resolved;
    } else if (home[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) home = std::string(cwd) + "/" + home;
    }
    ::setenv("LPHOME", home.c_str(), 1);
}

void fork_or_die() {
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        error_msg(SysMsg::cannot_fork_print_scheduler, " ", err, 'n', " ", " ");
        print_err(SysMsg::cannot_fork_print_scheduler, " ", err);
        ::_exit(0);
    }
    if (pid > 0) ::_exit(0);
}

// Every inherited descriptor closed, except 1 while start messages are still
// printed (a caller's pipe kept open for the daemon's life would never see
// its end); 0 and 2 (and 1 when it was closed) then hold /dev/null so that no
// later open can take them.
void settle_descriptors() {
    // Standard output and error stay the starter's until the start has
    // said what failed (close_stdout): a fault goes to standard error.
    ::close(0);
    if (::close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        int n = ::open("/dev/null", O_RDWR);
        if (n >= 0 && n != fd) {
            ::dup2(n, fd);
            ::close(n);
        }
    }
}

void close_stdout() {
    int n = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (n >= 0) {
        ::dup2(n, 1);
        ::dup2(n, 2);
        ::close(n);
    }
}

// How long the jobs of an earlier run have to end on SIGTERM, and then on
// SIGKILL, before the start goes on (as zelshut gives them).
constexpr std::chrono::milliseconds kEarlierJobTermWait{5000};
constexpr std::chrono::milliseconds kEarlierJobKillWait{3000};

// A scheduler that was killed (SIGKILL, a crash) left its jobs running: a
// zelprint would print on, or wait for its device and print the whole job
// later, behind a request that the rebuild puts in status 2. Every process
// of such a job is ended before the requests are judged: a job that marked
// its end before it went is then found printed, any other needs attention
// and prints nothing more. The jobs are the zelprints started as this home
// tree's bin/zelprint and the holders of the printers' locks.
void end_earlier_jobs() {
    std::vector<JobProcess> jobs = zelprints_started_as(home_path("bin/zelprint"));
    for (const auto& p : prt_tab) add_jobs(jobs, lock_holder_job(prt_lock_path(p->name)));
    if (jobs.empty()) return;
    for (const JobProcess& j : jobs)
        error_msg(SysMsg::earlier_run_job_ended_at_start, " ", static_cast<int>(j.pid), 'n', " ", " ");
    (void)end_job_processes(jobs, kEarlierJobTermWait, kEarlierJobKillWait);
    // A killed zelprint could not remove its job's exit file.
    for (const auto& p : prt_tab) ::unlink(home_path("tmp/exit." + p->name).c_str());
}

// The printers (which also size the request-id cache) and the classes.
void load_printer_table() {
    init_prt_tab();
    load_classes();
}

void prepare_fatal() {
    copy_text(fatal_log, sizeof fatal_log, home_path("messages/messages"));
    auto fill = [](const char* what, int sig) {
        return fill_message(catalog_text(SysMsg::print_scheduler_ended_signal), SysMsg::print_scheduler_ended_signal, what, sig, "Unknown", "root");
    };
    copy_text(fatal_text_segv, sizeof fatal_text_segv, fill("segv", SIGSEGV));
    copy_text(fatal_text_fpe, sizeof fatal_text_fpe, fill("fpe", SIGFPE));
}

void note_time() {
    g.current_time = std::time(nullptr);
    copy_text(fatal_date, sizeof fatal_date, ctime24(g.current_time));
}

void end_jobs_with_scheduler();

[[noreturn]] void end_on_signal(int sig) {
    const char* what = sig == SIGTERM ? "term" : sig == SIGFPE ? "fpe" : "segv";
    error_msg(SysMsg::print_scheduler_ended_signal, what, sig, 'n', "Unknown", "root");
    end_jobs_with_scheduler();
    if (table.base != nullptr) ::shmdt(table.base);
    if (table.shmid != -1) ::shmctl(table.shmid, IPC_RMID, nullptr);
    if (table.semid != -1) ::semctl(table.semid, 0, IPC_RMID);
    if (g.msg_q_handle != -1) ::msgctl(g.msg_q_handle, IPC_RMID, nullptr);
    std::exit(2);
}

// The orderly end: table removed, statistics logged, queue removed.
[[noreturn]] void stop() {
    flush_printer_states(true);
    sync_ends();
    cancel_mnt_msgs();
    empty_req_tab();
    fatal_shm = -1;
    fatal_sem = -1;
    for (int i = 0; i < kCommandCounters; ++i)
        error_msg(SysMsg::scheduler_command_received_times, std::to_string(i), static_cast<int>(g.msg_com_count[i]), 'n', "", "");
    const CacheStats& cs = cache_stats;
    error_msg(SysMsg::request_id_cache_hits, "", static_cast<int>(cs.hits), 'n', "", "");
    error_msg(SysMsg::request_id_cache_misses, "", static_cast<int>(cs.misses), 'n', "", "");
    if (cs.hits > 0) {
        error_msg(SysMsg::request_id_cache_hit_rate, "", static_cast<int>(cs.hits * 100 / (cs.hits + cs.misses)), 'n', "", "");
        error_msg(SysMsg::sum_request_id_cache_hit, "", static_cast<int>(cs.hit_positions), 'n', "", "");
        error_msg(SysMsg::mean_request_id_cache_hit, "", static_cast<int>(cs.hit_positions / cs.hits), 'n', "", "");
        error_msg(SysMsg::sum_table_steps_request_id, "", static_cast<int>(cs.miss_steps), 'n', "", "");
        error_msg(SysMsg::mean_table_steps_per_request, "", static_cast<int>(cs.misses ? cs.miss_steps / cs.misses : 0), 'n', "", "");
    }
    for (;;) {
        error_msg(SysMsg::scheduler_messages_received, " ", static_cast<int>(g.total_message_count), 'n', " ", " ");
        if (::msgctl(g.msg_q_handle, IPC_RMID, nullptr) == 0) break;
        if (errno != EINTR) {
            error_msg(SysMsg::cannot_remove_scheduler_queue, " ", errno, 'n', " ", " ");
            break;
        }
    }
    fatal_msgq = -1;
    ::close(g.lock_fd);
    error_msg(SysMsg::print_scheduler_stopped, " ", 0, 'n', " ", " ");
    ::sync();
    std::exit(0);
}

// Children reaped in this turn that were zelprints still owing their end
// status.
std::vector<std::pair<pid_t, int>> ended_jobs;

void note_child(pid_t pid, int status) {
    if (unreported_job(pid) != nullptr) ended_jobs.emplace_back(pid, status);
    else child_unowned(pid, status);
}


// Reaps every ended child and takes in the starts that came back (all of
// them, waiting, when `all_starts`); a zelprint that ended without its end
// status has its job failed, once the commands that were waiting have been
// taken. True when a job or a start failed.
bool reap_and_settle(bool all_starts = false) {
    start_back = 0;
    reap_children(note_child);
    // After the reap: a child reaped before its start came back is matched
    // to it here.
    bool failed = take_back_starts(ended_jobs, all_starts);
    if (ended_jobs.empty()) return failed;
    drain_commands();
    for (const auto& [pid, status] : ended_jobs) fail_job(pid, status);
    ended_jobs.clear();
    return true;
}

// How long a stop lets the jobs run before it ends them, and how long each
// signal then has to take effect: the stop ends within 10 seconds.
constexpr int kStopGraceSeconds = 5;
constexpr int kStopSignalWaitMs = 1500;

// Waits up to `ms` for the listed zelprints to end, reaping and taking
// commands meanwhile. True when none is left.
bool wait_jobs(int ms) {
    for (int waited = 0;; waited += 50) {
        reap_and_settle();
        drain_commands();
        if (running_jobs().empty()) return true;
        if (waited >= ms) return false;
        struct timespec ts {0, 50 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
    }
}

void signal_jobs(int sig) {
    for (const RunningJob& j : running_jobs()) {
        if (j.pid <= 0) continue;  // (none once the starts are taken in)
        ::kill(-j.pid, sig);  // zelprint leads its own process group
        ::kill(j.pid, sig);
    }
}

// The bound of an immediate stop: the jobs still running are ended (SIGTERM, then
// SIGKILL, to each zelprint's process group); their requests end in status
// 2 through fail_job (end_jobs), each with a log line (end_running_jobs).
void end_jobs() {
    // Every start handed over is made first: each job then has its pid.
    (void)reap_and_settle(true);
    if (running_jobs().empty()) return;
    signal_jobs(SIGTERM);
    if (wait_jobs(kStopSignalWaitMs)) return;
    signal_jobs(SIGKILL);
    if (wait_jobs(kStopSignalWaitMs)) return;
    // Not reaped even so (stuck in the kernel): their requests end all the same.
    std::vector<pid_t> left;
    for (const RunningJob& j : running_jobs())
        if (j.pid > 0) left.push_back(j.pid);
    for (pid_t pid : left) fail_job(pid, SIGKILL);
}

void end_running_jobs() {
    int waited = static_cast<int>(g.current_time - g.immediate_time);
    for (const RunningJob& j : running_jobs())
        error_msg(SysMsg::stop_ends_job_still_printing, j.rid, waited, 'n', j.printer, " ");
    end_jobs();
}

// SIGTERM: the jobs end with the scheduler, as at the bound of a stop. A
// zelprint left running would go on printing while the next start puts its
// request in status 2, so every zelprint's process group is ended and its
// end taken in before the scheduler's objects go; the ends are synced.
void end_jobs_with_scheduler() {
    end_jobs();
    sync_ends();
}

// Signals noted by the handlers, acted on at the top of each turn.
void handle_signals() {
    if (term_signal) end_on_signal(term_signal);
    reap_and_settle();
    if (dump_pending) {
        dump_pending = 0;
        mem_debug();
    }
}

// Seconds between two sweeps for requests whose submission died.
constexpr std::time_t kSpoolSweepSeconds = 15;

[[noreturn]] void main_loop() {
    std::time_t last_spool_sweep = g.current_time;
    for (;;) {
        handle_signals();
        g.counting_toggle = 0;
        note_time();
        // What a full disk kept from the files goes there as soon as it can.
        write_again();

        if (g.shutdown_pending) {
            // The printers' states are taken anew here, not at the next
            // dispatch pass: an orderly stop ends as soon as the last job's
            // end status has come in, not at the next tick.
            refresh_active_printers();
            g.ap_mod_sw = 1;
            if (g.no_printers_active == 1) stop();
            // Only an immediate stop is bounded: an orderly one lets every
            // job printing end as it will (it dispatches nothing meanwhile).
            if (g.immediate_sw && g.current_time >= g.immediate_time + kStopGraceSeconds) {
                end_running_jobs();
                stop();
            }
        }

        // Requests whose submission died half way are looked for now and
        // then, not on every turn: the look reads every process's files.
        // The same sweep puts right a job state that says a job runs where
        // none does.
        if (g.current_time - last_spool_sweep >= kSpoolSweepSeconds) {
            last_spool_sweep = g.current_time;
            sweep_spooling();
            repair_job_states();
        }

        // Requests that found the table full come in as entries are freed.
        bool taken_in = take_in_waiting() > 0;
        if (taken_in || g.current_time - g.last_scan > 4 || waiting_commands(1) == 0 || alarm_switch) {
            alarm_switch = 0;
            for (;;) {
                int slot = select_next_request();
                if (slot < 0) break;
                if (g.no_printers_active == 0) g.last_scan = g.current_time;
                start_request(slot);
                ++g.counting_toggle;
                ::alarm(static_cast<unsigned>(alarm_period));
                if (g.counting_toggle >= g.queue_count) {
                    g.counting_toggle = 0;
                    alarm_switch = 0;
                    break;
                }
            }
            // Counted once the pass is over: an end that came in during it
            // (a start that failed) is not left for another pass.
            ++dispatch_passes;
            // The pass may have purged finished requests: their entries go
            // to waiting requests at once, which are dispatched next turn.
            if (take_in_waiting() > 0) {
                write_deferred_ends();
                continue;
            }
        }
        // The ends that came in before the pass, now that the printers they
        // freed have their next jobs.
        write_deferred_ends();
        // The printers' ends the pass did not overwrite with a new job.
        flush_printer_states();

        // Command step.
        while (!alarm_switch && !term_signal && !dump_pending) {
            flush_printer_states();
            if (g.immediate_sw && g.immediate_suspended && waiting_commands(5) <= 4) {
                sched_msg m {};
                m.code = 5;
                std::memcpy(m.name, "immediate", 9);
                shut_sched(m);
                break;
            }
            // A start that came back while the loop was busy (its signal
            // did not find the wait): taken in before the wait.
            if (start_back && reap_and_settle()) break;
            // Idle for now: the ends written meanwhile go to the end
            // syncer before the wait (see flush_ends).
            if (waiting_commands(1) == 0) {
                // A printer's end left for the pass that was left out while
                // commands came: the pass runs now, before the wait.
                if (printer_states_waiting()) break;
                flush_ends();
            }
            ring_for_printer_states();
            SchedMsgBuf buf {};
            ssize_t n = ::msgrcv(g.msg_q_handle, &buf, sizeof buf.body, kSchedulerMsgType, MSG_NOERROR);
            if (n == -1) {
                if (errno == EINTR) {
                    // A start came back and nothing else happened: its job
                    // is taken in and the wait goes on.
                    if (start_back && !alarm_switch && !term_signal && !dump_pending && !reap_and_settle()) continue;
                    break;
                }
                error_msg(SysMsg::cannot_receive_scheduler_queue_stopping, " ", errno, 'n', " ", " ");
                stop();
            }
            bool next_turn = process_msg(buf.body);
            write_again();
            if (next_turn || waiting_can_enter()) break;
        }
    }
}

}  // namespace

int run() {
    // Every file the scheduler makes gets its mode explicitly; the mask only
    // keeps what it and the programs it starts (zelprint, the back-ends,
    // zelalert, the event scripts) create from being writable by others.
    ::umask(022);
    (void)!::setreuid(::geteuid(), ::geteuid());
    settle_home();

    if (isitup() == 1) {
        error_msg(SysMsg::print_scheduler_already_running, " ", 0, 'n', " ", " ");
        print_err(SysMsg::print_scheduler_already_running, " ", 0);
        ::sleep(1);
        return 1;
    }

    g.formlength = const_formlength();
    g.release = read_release();
    print_msg(SysMsg::print_scheduler_release_starting, g.release, 0);

    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP}) sigset(s, SIG_IGN);
    fork_or_die();
    ::setsid();
    fork_or_die();

    settle_descriptors();
    (void)!::chdir("/");  // the home is absolute by now
    error_msg(SysMsg::print_scheduler_release_starting, g.release, 0, 'n', " ", " ");

    prepare_fatal();
    note_time();
    install_handlers();

    std::string lock_path = home_path(kSchedLockFile);
    g.lock_fd = open_system_file(lock_path, O_RDWR, kModeDaemonLock);
    if (g.lock_fd < 0) {
        int err = errno;
        error_msg(SysMsg::cannot_open_create_system_lock, " ", err, 'n', " ", " ");
        print_err(SysMsg::cannot_open_create_system_lock, " ", err);
        return 1;
    }
    if (::lockf(g.lock_fd, F_TLOCK, 0) != 0) {
        error_msg(SysMsg::print_scheduler_already_running, " ", errno, 'n', " ", " ");
        print_err(SysMsg::print_scheduler_already_running, " ", 0);
        ::close(g.lock_fd);
        return 1;
    }

    for (const char* dir : kSchedDirs) {
        std::string path = home_path(dir);
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            error_msg(SysMsg::cannot_open_directory, path, err, 'n', "Unknown", "system");
            print_err(SysMsg::cannot_open_directory, path, err, "Unknown", "system");
        } else {
            ::close(fd);
        }
    }

    g.purgetime = const_purgetime();
    g.msg_key = getqn();
    close_stdout();

    load_printer_table();
    end_earlier_jobs();
    sod(g.msg_key);

    g.msg_q_handle = create_own([](int flags) { return ::msgget(g.msg_key, flags); },
                                [] {
                                    int id = ::msgget(g.msg_key, 0);
                                    if (id != -1) ::msgctl(id, IPC_RMID, nullptr);
                                },
                                kModeSchedQueue);
    if (g.msg_q_handle == -1) {
        error_msg(SysMsg::cannot_create_scheduler_queue, " ", errno, 'n', " ", " ");
        return 1;
    }
    fatal_msgq = g.msg_q_handle;

    clear_cache();
    if (init_req_tab() != 0) {
        if (table.base != nullptr) empty_req_tab();
        ::msgctl(g.msg_q_handle, IPC_RMID, nullptr);
        return 1;
    }
    fatal_shm = table.shmid;
    fatal_sem = table.semid;

    // What the start wrote (the printers it found busy, made idle) is in
    // the files before anyone hears that the scheduler runs.
    settle_all_writes();
    close_replaced_in_background();
    error_msg(SysMsg::print_scheduler_started, " ", 0, 'n', " ", " ");
    ::alarm(static_cast<unsigned>(alarm_period));
    main_loop();
}

}  // namespace zel::sched

namespace {

constexpr const char* kUsage =
    "usage: zelsched\n"
    "Starts the print scheduler of the home tree that LPHOME names (by default /usr/tovrix)\n"
    "in the background. It takes no arguments; zelshut stops it.\n";

}  // namespace

int main(int argc, char** argv) {
    // Nothing starts on a command line the scheduler does not take.
    int early = zel::no_arguments(argc, argv, "zelsched", kUsage);
    if (early >= 0) return early;
    if (!zel::check_home_tree("zelsched")) return 1;
    return zel::sched::run();
}
