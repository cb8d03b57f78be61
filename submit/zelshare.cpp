// zellp's door for one owner's share of the request table and numbers: the
// owner of a new request (a user of this host, root included, or another
// host as a whole for what the LPD server hands over), the requests it
// holds, and the refusal of one more over constants/reqshare. The counting
// is lib/requests/zelreqshare's.
//
// The share is judged twice. At the door, before a number is taken, so that
// a flood is turned away without touching the counter: from the scheduler's
// table alone while it runs (what it holds is the flood that stays), so the
// door lists no folder. And once the new
// queue file exists, before the scheduler is told: submissions of one owner
// that run at the same time each count the others' files by then, so the
// later of two sees the earlier, and no owner ever holds more than its
// share (two that pass the door together and write their files before
// either counts may both be refused; a retry gets in).
#include "zellp.h"

#include "zelconst.h"
#include "zelreqrec.h"
#include "zelreqshare.h"

#include <cstdio>
#include <unistd.h>

namespace zel::lp {
namespace {

// The owner the request is stored under, as zelreqshare tells owners apart
// (HO holds qhost; US the owner, the same name for a request of this host).
RequestHolder submitter() {
    if (g.qhost != node_name()) return {true, g.qhost};
    return {false, owner_as_stored()};
}

// The requests this submission adds: its own and the whole copies of a
// fan-out list.
int requests_added() {
    if (fan.mode == "all" && fan.lines.size() > 1) return static_cast<int>(fan.lines.size());
    return 1;
}

// The share judged at the door, judged by again with the own file: one
// limit for the whole run, and its constants files read once.
int door_share = 0;

[[noreturn]] void refuse_share(const RequestHolder& who, int share) {
    log_print(who.other_host ? SysMsg::request_share_host_full : SysMsg::request_share_user_full, who.name, share);
    // Done requests kept on purpose hold places too: the user is told they
    // are done and what frees them (the full count, the queue files too).
    const HeldCount all = count_held(who, node_name(), g.numbers_taken, std::nullopt);
    if (all.done > 0) log_print(SysMsg::request_share_kept_done, {}, all.done);
    log_print(SysMsg::request_not_accepted);
    set_event(EvCode, kEvNumber);
    exit_func(1);
}

}  // namespace

void check_share_at_door() {
    const RequestHolder who = submitter();
    const int share = door_share = const_reqshare();
    HeldCount c = count_held(who, node_name(), {}, share - requests_added(), true);
    if (c.held + requests_added() > share) refuse_share(who, share);
}

void check_share_with_own_file() {
    const RequestHolder who = submitter();
    const int share = door_share > 0 ? door_share : const_reqshare();
    // Its own numbers are left out of the count (its own file is held
    // locked by this process, and its copies have no file yet).
    HeldCount c = count_held(who, node_name(), g.numbers_taken, share - requests_added());
    if (c.held + requests_added() <= share) return;
    // Nothing but the queue file exists yet, and nobody was told of it.
    g.armed = false;
    ::unlink(queue_path(g.request.rid()).c_str());
    refuse_share(who, share);
}

}  // namespace zel::lp
