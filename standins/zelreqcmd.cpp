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
#else
    const char* wanted = "5";
#endif
    // A request removed already (-k) has no status left to show. Once the
    // change shows it is put on the disk before the command ends: the
    // scheduler syncs a request's end with others, later, and a crash of the
    // machine in between would bring the request back as it was (a cancelled
    // request printing after the restart).
    if (zel::cmd_wait_for(
            [&] {
                std::string st = status_of(rid);
                return st.empty() || st == wanted;
            },
            kEffectWaitMs) &&
        zel::cmd_make_durable(zel::queue_path(rid)) != 0)
        std::fprintf(stderr, "%s: cannot sync the queue file of %s: %s\n", kSelf, rid.c_str(), std::strerror(errno));
    return 0;
}
