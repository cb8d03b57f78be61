// Changes of a queued request (zellp -i): the stored request is read, judged
// under the status rules of each changed key, merged and written back through
// the one locked descriptor, so that the scheduler's own rewrites are never
// lost in between; then the scheduler hears command 12.
#include "zellp.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zelmerge.h"
#include "zelnames.h"
#include "zelshared.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::lp {
namespace {

inline constexpr int kEmptyRetries = 5;
inline constexpr std::size_t kStoredLinesMax = 29;
const char* const kEvQueueFile = "10";

std::string key_of(const std::string& line) { return line.substr(0, 2); }

std::string value_of(const std::string& line) { return line.size() > 3 ? line.substr(3) : std::string(); }

// The queue file's writers' lock while the change is made. Let go before
// anything is said to the caller: a holder never writes to the caller's
// terminal or pipes, which the caller can stop reading.
StateLock modify_lock;

[[noreturn]] void refuse(SysMsg number, std::string_view rid) {
    modify_lock.release();
    log_print(number, rid);
    log_print(SysMsg::request_not_accepted);
    exit_func(1);
}

[[noreturn]] void cannot_open(std::string_view rid, int err) {
    modify_lock.release();
    log_print(SysMsg::cannot_open_queue_file_request, rid, err);
    set_event(EvCode, kEvQueueFile);
    log_print(SysMsg::request_not_accepted);
    exit_func(1);
}

MergeSwitches merge_switches() {
    MergeSwitches sw;
    sw.purge = g.purge_sw;
    sw.arch = g.arch_sw;
    sw.banner = g.banner_sw;
    sw.restart = g.restart_sw;
    sw.filebreak = g.filebreak_sw;
    sw.copybreak = g.copybreak_sw;
    sw.lfc = g.lfc_sw;
    sw.wpn = g.wpn_sw;
    return sw;
}

// Whether the caller may remove or replace a stored option word: the right
// the word needs (none for most), judged as the -o words are.
MayDropStored may_drop_stored() {
    RightQuery granted = option_rights();
    return [granted](std::string_view word) {
        WordRight r = stored_word_right(word);
        return r.slot < 0 || granted(r.slot, r.on_archive);
    };
}

// The stored request under the status rules: `stored` is changed in place
// by the new lines of g.request; the run ends on a refusal.
void apply_changes(RequestRecord& stored, bool up) {
    std::string rid = g.request.rid();
    auto st = [&] { return std::string(get_req(stored, "ST")); };
    auto make_ready = [&] {
        update_req_keyword(stored, "ST", "0");
        update_req_keyword(stored, "EX", "0");
    };
    if (g.restart_sw) {
        std::string s = st();
        if (up && (s == "4" || s == "3")) refuse(SysMsg::request_being_printed_change_refused, rid);
        if (s != "6") make_ready();
    }
    for (std::size_t i = 1; i < g.request.lines.size(); ++i) {
        const std::string& line = g.request.lines[i];
        if (line.size() < 2) continue;
        std::string key = key_of(line);
        std::string value = value_of(line);
        std::string s = st();
        if (key == "HD" && value == "resume") {
            // A suspended request is brought back to be printed; a restart
            // page in its options stays, so it prints again from there.
            if (s == "7") make_ready();
        } else if (key == "HD" && value == "hold") {
            if (s == "6") make_ready();
            else if (s == "4" || s == "3") value = "resume";
            else if ((s == "1" || s == "8" || s == "7" || s == "5") && !g.restart_sw) value = "resume";
        } else if (key == "TM" && value == "000000000000") {
            if (s == "10") make_ready();
        } else if (key == "FM" && value != get_req(stored, "FM")) {
            if (s == "6") make_ready();
        } else if (key == "DT" && value != get_req(stored, "DT")) {
            if (s == "6") make_ready();
        } else if (key == "OP") {
            // A stored word that needs a right goes only with that right,
            // whatever TVXOREPL says: the caller's new words of its family
            // are refused, an option list sent whole (TVXOREPL "y") keeps it.
            std::string held;
            value = merge_o(stored, value, merge_switches(), may_drop_stored(), &held);
            if (!held.empty()) {
                WordRight r = stored_word_right(held);
                refuse_right(r.slot, r.on_archive ? "archive" : "");
            }
        }
        s = st();
        if ((s.starts_with("4") || s.starts_with("3")) && (key == "DT" || key == "FM") && up) refuse(SysMsg::request_being_printed_destination_form, rid);
        // A key that the stored request does not hold is not added. An
        // option list is put in whatever its length: the record's room for
        // it is judged once all changes are in.
        if (key == "OP") {
            for (auto& l : stored.lines)
                if (l.starts_with("OP ")) {
                    l = "OP " + value;
                    break;
                }
        } else {
            update_req_keyword(stored, key, value);
        }
    }
}

}  // namespace

void modify_req() {
    std::string rid = g.modify_rid;
    g.request.lines[0] = "RI " + rid;
    std::string path = queue_path(rid);
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd) cannot_open(rid, errno);
    // Interruptions wait while the lock is held: the file is either left
    // as it was or rewritten whole.
    g.in_final = true;
    for (int tries = 0;; ++tries) {
        LockWait w = lock_file_wait(modify_lock, path);
        if (w == LockWait::failed) cannot_open(rid, errno);
        if (w == LockWait::stopped) {
            // Nothing is changed yet: the request stays as it was.
            log_print(SysMsg::request_interrupted_signal, rid, caught_signal);
            log_print(SysMsg::request_not_accepted);
            exit_func(1);
        }
        if (w == LockWait::timed_out) {
            log_print(SysMsg::file_stayed_locked_seconds_giving, path, kCommandLockWaitMs / 1000);
            set_event(EvCode, kEvQueueFile);
            log_print(SysMsg::request_not_accepted);
            exit_func(1);
        }
        // Under the lock the descriptor names the file as it is now: another
        // writer may have replaced it since the open.
        if (!reopen_locked(fd, path)) cannot_open(rid, errno);
        struct stat sb;
        if (::fstat(fd.get(), &sb) == -1) cannot_open(rid, errno);
        if (sb.st_size > 0) break;
        // Under the lock a queue file is never seen half-written: an empty
        // one is damaged. It is looked at again a few times (the scheduler
        // may repair it), and never rewritten while empty.
        if (tries >= kEmptyRetries) cannot_open(rid, ENODATA);
        // The next try opens the file again under the lock.
        modify_lock.release();
        ::sleep(1);
    }
    if (::lseek(fd.get(), 0, SEEK_SET) == -1) cannot_open(rid, errno);
    RequestRecord stored;
    stored.lines.push_back("RI " + rid);
    int n = read_queue_lines(fd.get(), stored, kStoredLinesMax);
    if (n == -1) cannot_open(rid, errno);
    if (n < 0 || !find_req(stored, "ST")) cannot_open(rid, EINVAL);

    bool up = sched_up();
    std::string held_before(get_req(stored, "HD"));
    std::string st_before(get_req(stored, "ST"));
    apply_changes(stored, up);
    // The changed record must fit a request table entry as a new one must:
    // what does not fit is refused and the request stays as it was. It is
    // judged as the scheduler will take it in, with every key it lacks
    // added: a change that the scheduler would refuse is never told as done.
    RequestRecord judged = stored;
    (void)repair_record(judged, node_name(), std::time(nullptr));
    if (!record_fits(judged)) {
        std::size_t room = option_room(judged);
        std::string_view op = find_req(stored, "OP").value_or("");
        modify_lock.release();
        if (room > 0 && op.size() > room)
            log_print(SysMsg::option_list_too_long, std::to_string(room), static_cast<int>(op.size()));
        else
            log_print(SysMsg::request_too_long_for_table, rid);
        set_event(EvCode, kEvSpool);
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    g.request = stored;

    // The final part, the lock still held: the record is rewritten through
    // the same descriptor, so no rewrite of the scheduler falls in between.
    // A start time holds back only a request that is ready: a cancelled,
    // printed or printing request keeps its status.
    if (req_value("TM") != "000000000000" && req_value("ST") == "0") set_key("ST", "10");
    if (rewrite_queue_text(fd.get(), path, record_text()) == -1 || fd.reset() != 0) {
        int err = errno;
        modify_lock.release();
        log_print(SysMsg::cannot_copy_data, path, err);
        set_event(EvCode, kEvSpool);
        log_print(SysMsg::request_not_accepted);
        exit_func(1);
    }
    modify_lock.release();
    // The list of what changed is said without its last comma.
    std::string changed = g.change_string;
    if (changed.ends_with(',')) changed.pop_back();
    log_print(SysMsg::request_changed, rid, 0, req_value("DT"), changed);
    // A hold or a resume that took effect gets its own line.
    std::string held_now = req_value("HD");
    if (held_now == "hold" && held_before != "hold") log_print(SysMsg::request_held, rid);
    else if (held_now == "resume" && (held_before == "hold" || (st_before == "7" && req_value("ST") == "0")))
        log_print(SysMsg::request_resumed, rid);
    set_event(EvDest, req_value("DT"));
    if (up) {
        if (send_sched(12, rid, req_value("DT"), g.restart_sw ? 'y' : 'n') != 0) {
            log_print(SysMsg::cannot_tell_scheduler_about_request, rid, errno);
            exit_func(1);
        }
    } else if (std::getenv("TVXNOTUP") == nullptr) {
        log_print(SysMsg::scheduler_not_running_request_waits);
    }
    std::string st = req_value("ST");
    if (st == "2" || st == "5") {
        set_event(EvCode, kEvSpool);
        exit_func(1);
    }
    exit_func(0);
}

}  // namespace zel::lp
