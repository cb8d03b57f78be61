// zelcancel and zelsuspend (stand-ins for the outside commands), one
// request each, through the scheduler:
//   zelcancel -iRIDnnnn [-k]  cancels the request (command 2); a request
//                             printing is cancelled by its job's end; with
//                             -k the scheduler removes it at its next scan;
//   zelsuspend -iRIDnnnn      suspends the request printing (command 10).
// Installed set-user-id root, so that a user can cancel or suspend the
// user's own requests: the caller is judged by the real user id and the
// security tables (S_CANCEL or S_SUSPEND on the request's destination, for
// the request's owner), and a set-user-id run ignores LPHOME.
// Exit 0 only once the queue file shows the request cancelled (or removed)
// or suspended and that file is synced; 1 with the reason otherwise: the
// request had printed, its job did not end, the scheduler did not answer
// within the wait, or no space was left to write the change.
#include "zelcmd.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelnames.h"
#include "zelreqrec.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

#ifdef ZEL_SUSPEND
constexpr const char* kSelf = "zelsuspend";
constexpr const char* kUsage =
    "usage: zelsuspend -iRIDnnnn\n"
    "Suspends the request while it prints: it stops and waits with status 7\n"
    "until it is released. Needs the right S_SUSPEND on the request.\n";
constexpr int kCode = 10;
constexpr int kSlot = zel::S_SUSPEND;
#else
constexpr const char* kSelf = "zelcancel";
constexpr const char* kUsage =
    "usage: zelcancel -iRIDnnnn [-k]\n"
    "Cancels the request (a request printing stops); -k has it removed at the\n"
    "scheduler's next scan. Needs the right S_CANCEL on the request.\n";
constexpr int kCode = 2;
constexpr int kSlot = zel::S_CANCEL;
#endif

// How long the command waits for the scheduler's change to show in the
// queue file, which its caller reads next.
constexpr int kEffectWaitMs = 10000;

std::string status_of(const std::string& rid) {
    std::string text;
    if (zel::read_shared(zel::queue_path(rid), text, 4096) != 0) return {};
    zel::RequestRecord rec = zel::new_record(rid);
    (void)zel::parse_queue_text(text, rec, 64);
    return std::string(zel::get_req(rec, "ST"));
}

// A request whose job has ended printed: printed (1), or handed whole to a
// remote spooler (8). Neither a cancel nor a suspend changes what printed.
bool printed(const std::string& st) { return st == "1" || st == "8"; }

}  // namespace

int main(int argc, char** argv) {
    if (zel::usage_shown(argc, argv, kUsage)) return 0;
#ifdef ZEL_SUSPEND
    const char* flags = "";
#else
    const char* flags = "k";
#endif
    zel::CmdOptions opt;
    std::string why;
    if (!zel::parse_cmd_options(argc, argv, "i", flags, opt, why) || !opt.has('i')) {
        if (!why.empty()) std::fprintf(stderr, "%s: %s\n", kSelf, why.c_str());
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string rid = opt.value('i');
    if (!zel::valid_rid(rid)) {
        std::fprintf(stderr, "%s: -i takes a request id, RID and four digits, not '%s'\n", kSelf,
                     zel::shown(rid).c_str());
        return 1;
    }
    if (!zel::cmd_start(kSelf)) return 1;
    zel::QueuedRequest q;
    if (!zel::read_queued_request(kSelf, rid, q)) return 1;
    if (!zel::cmd_allowed(kSlot, q.dest, q.owner, q.owner_host)) return 1;
#ifdef ZEL_SUSPEND
    if (q.status != "4") {
        std::fprintf(stderr, "%s: %s is not printing: there is nothing to suspend\n", kSelf, rid.c_str());
        return 1;
    }
#endif
    if (zel::isitup() != 1) {
        std::fprintf(stderr, "%s: the scheduler is not running: %s stays as it is\n", kSelf, rid.c_str());
        return 1;
    }
    int value = opt.flags.count('k') != 0 ? 1 : 0;
    if (zel::send_sched_msg(zel::make_sched_msg(kCode, value, rid, "")) != 0) {
        std::fprintf(stderr, "%s: %s\n", kSelf, zel::sched_send_failure(errno).c_str());
        return 1;
    }
#ifdef ZEL_SUSPEND
    const char* wanted = "7";
    const char* done_word = "suspended";
#else
    const char* wanted = "5";
    const char* done_word = "cancelled";
#endif
    // A request that had printed is not cancelled: the scheduler only
    // marks its record for removal (at its purge time, or at the next scan
    // with -k), and the caller is told. A request removed already (-k) has
    // no status left to show.
    if (printed(q.status)) {
        std::fprintf(stderr, "%s: %s has already printed: it is not %s\n", kSelf, rid.c_str(), done_word);
        return 1;
    }
    std::string st;
    bool shown = zel::cmd_wait_for(
        [&] {
            st = status_of(rid);
            return st.empty() || st == wanted || printed(st);
        },
        kEffectWaitMs);
    if (shown && printed(st)) {
        std::fprintf(stderr, "%s: %s printed before the %s reached it: it is not %s\n", kSelf, rid.c_str(),
#ifdef ZEL_SUSPEND
                     "suspend",
#else
                     "cancel",
#endif
                     done_word);
        return 1;
    }
    if (!shown) {
        // Not done within the wait: said with what the files show, never
        // taken for done. The command stays in the scheduler's queue, or
        // the job has yet to end, so the change may still come later.
        std::string why;
        if (st == "3") why = "its job has not ended within " + std::to_string(kEffectWaitMs / 1000) + " seconds of it";
        else if (zel::cmd_no_space(zel::queue_path(rid)))
            why = "no space is left on the file system of its queue file to write it";
        else why = "the scheduler did not answer within " + std::to_string(kEffectWaitMs / 1000) + " seconds";
        std::fprintf(stderr, "%s: %s is not %s (status %s): %s\n", kSelf, rid.c_str(), done_word,
                     st.empty() ? "unknown" : st.c_str(), why.c_str());
        return 1;
    }
    // Once the change shows it is put on the disk before the command ends:
    // the scheduler syncs a request's end with others, later, and a crash of
    // the machine in between would bring the request back as it was (a
    // cancelled request printing after the restart).
    if (zel::cmd_make_durable(zel::queue_path(rid)) != 0) {
        std::fprintf(stderr, "%s: %s is %s, but its queue file cannot be synced: %s\n", kSelf, rid.c_str(), done_word,
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
