// The removal of a request: its entry freed and its files removed, through
// the site's purge script or directly; and the sweep of requests whose
// submission died before it finished them.
#include "zelreqint.h"

#include "zelfiles.h"
#include "zelhandover.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zelspawn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace zel::sched {
using namespace detail;

namespace {

// The ARCHIVE and KEEP values of the purge script from the options: the
// first word that begins "arch" or "noarch" decides. Only such a word needs
// the archive right when it is stored, so "arch" inside another word
// ("search") asks for nothing.
std::pair<std::string, std::string> archive_keep(std::string_view op) {
    std::size_t at = 0;
    while (at < op.size()) {
        std::size_t end = op.find(' ', at);
        if (end == std::string_view::npos) end = op.size();
        std::string_view w = op.substr(at, end - at);
        at = end + 1;
        bool no = w.starts_with("noarch");
        if (no) w.remove_prefix(2);
        else if (!w.starts_with("arch")) continue;
        std::string archive = no ? "n" : w.starts_with("archu") ? "u" : "y";
        std::string keep = w.starts_with("archk") || w.starts_with("archuk") ? "y" : "n";
        return {archive, keep};
    }
    return {"n", "n"};
}
}  // namespace

// ---------------------------------------------------------------------------
// Removal.

std::vector<std::string> request_paths(std::string_view rid) {
    // Whatever is done with them next, the writes given for them come first.
    settle_writes("queues/" + std::string(rid));
    std::string id(rid);
    return {home_path("queues/" + id), home_path("reports/" + id), home_path("indices/" + id),
            home_path("indices/P" + id.substr(3))};
}

namespace {
// The queue file goes last: it is what makes a request, so a removal cut
// short (a crash) leaves a request that the next start or sweep finds and
// removes again, never a report or index that no request owns.
void unlink_request_files(const std::vector<std::string>& paths) {
    for (auto p = paths.rbegin(); p != paths.rend(); ++p) unlink_if_present(*p);
}
}  // namespace

void remove_request_files(std::string_view rid) { unlink_request_files(request_paths(rid)); }

int rem_req(std::string_view rid, bool script, bool remove_files) {
    int slot = find_req_mem(rid, kTagAdd);
    if (slot < 0) return -1;
    sem_lock();
    RequestRecord rec = expand(slot);
    std::string id(rid);
    std::vector<std::string> paths = request_paths(rid);
    int rc = 0;
    if (script) {
        auto [archive, keep] = archive_keep(get_req(rec, "OP"));
        Env env = current_env();
        env_set(env, "PRINTER", get_req(rec, "DT"));
        env_set(env, "FORM_NAME", get_req(rec, "FM"));
        env_set(env, "TITLE", get_req(rec, "TT"));
        env_set(env, "ARCHIVE", archive);
        env_set(env, "KEEP", keep);
        std::vector<std::string> argv{home_path("event/purge.sh")};
        argv.insert(argv.end(), paths.begin(), paths.end());
        if (spawn(argv, env) == -1) {
            int err = errno;
            // Without a process the request stays for a later scan; a script
            // that cannot run leaves its files, as the site's script would.
            if (err == EAGAIN || err == EINTR || err == ENOMEM) {
                error_msg(SysMsg::cannot_start_purge_request, id, err, 'n', " ", " ");
                rc = -1;
            }
        }
    }
    if (rc == 0) release_slot(slot);
    sem_unlock();
    // The files go once the entry is free and the table's readers are let
    // go again: a removal waits for its folder, which submissions are busy
    // making files in, and no reader of the table should wait for that. A
    // reader meanwhile finds the queue file outside the table, ended and
    // purged, which counts for nobody; a crash in between leaves a request
    // that the next start purges.
    if (!script && remove_files) unlink_request_files(paths);
    if (rc == 0) {
        remove_handover(home_dir(), id);
        error_msg(SysMsg::request_removed_request_table, id, 0, 'n', " ", " ");
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Requests whose submission died.

namespace {
// Queue files of submissions killed after they made their file and before
// they told the scheduler of it: in status 9, neither in the table nor
// waiting for an entry, and held by no process (a submission holds its
// queue file open from its birth to its end). Nothing else would take them
// away before the next start, and each counts against its owner's share
// meanwhile. Removed as the start removes them, the queue file last.
void sweep_untold_spooling() {
    std::set<std::string, std::less<>> in_table;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next)
        in_table.emplace(SlotView(i).rid());
    std::vector<std::string> outside;
    if (DIR* d = ::opendir(home_path("queues").c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (valid_rid(e->d_name) && in_table.count(e->d_name) == 0 && waiting_ids.count(e->d_name) == 0)
                outside.emplace_back(e->d_name);
        ::closedir(d);
    }
    auto spooling = [](const std::string& rid) {
        std::string text;
        if (read_shared(queue_path(rid), text, 4096, 0) != 0) return false;
        for (const std::string& line : split_lines(text))
            if (line.starts_with("ST ")) return line == "ST 9";
        return false;
    };
    for (const auto& rid : outside) {
        if (!spooling(rid)) continue;
        if (held_elsewhere({queue_path(rid), home_path("reports/" + rid)}) != Held::no) continue;
        // Read again after the look at the open files: a submission that
        // replaced its file (its final record) while it was looked at held
        // the new one, which no longer says 9.
        if (!spooling(rid)) continue;
        unlink_request_files(request_paths(rid));
        error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
    }
}
}  // namespace

void sweep_spooling() {
    if (table.base == nullptr) return;
    sweep_untold_spooling();
    std::vector<std::string> spooling;
    int steps = 0;
    for (int i = table.head().used_head; i >= 0 && i < table.reqmax && steps++ < table.reqmax;
         i = table.slot(i).next) {
        SlotView view(i);
        if (view.get("ST") == "9") spooling.emplace_back(view.rid());
    }
    std::vector<sched_msg> finished;
    for (const auto& rid : spooling) {
        if (held_elsewhere({home_path("queues/" + rid), home_path("reports/" + rid)}) != Held::no) continue;
        // Its submission has ended: the queue file says how far it came.
        RequestRecord rec = new_record(rid);
        struct stat st_file;
        bool gone = ::stat(queue_path(rid).c_str(), &st_file) != 0 && errno == ENOENT;
        if (!gone) {
            OpenQueue q;
            if (!open_queue(rid, q)) continue;  // logged; tried again at the next sweep
            if (read_queue_lines(q.fd.get(), rec, kRecordLines - 1) == -1) continue;
        }
        std::string st(get_req(rec, "ST"));
        if (gone || st == "9") {
            // A queue file that is gone was removed by its own zellp, which
            // refused the request and said why: only a submission that ended
            // half way is logged as one.
            if (rem_req(rid, false, true) == 0 && !gone)
                error_msg(SysMsg::spooling_ended_request_removed, rid, 0, 'n', " ", " ");
            continue;
        }
        sched_msg m {};
        m.code = 12;
        std::memcpy(m.rid, rid.data(), std::min(rid.size(), sizeof m.rid));
        std::string dt(get_req(rec, "DT"));
        std::memcpy(m.name, dt.data(), std::min(dt.size(), sizeof m.name));
        m.flag = 'n';
        finished.push_back(m);
    }
    if (finished.empty()) return;
    // A submission tells the scheduler (command 12) before it ends and lets
    // its files go: one found ended may have its command still waiting in
    // the queue. The commands waiting now are taken first; only a request
    // still in status 9 after them ended without telling.
    drain_commands();
    for (const sched_msg& m : finished) {
        std::string rid(m.rid, ::strnlen(m.rid, sizeof m.rid));
        int slot = find_req_mem(rid, kTagQuiet);
        if (slot < 0 || SlotView(slot).get("ST") != "9") continue;
        if (chg_req(m) == 0) error_msg(SysMsg::spooling_ended_request_taken_in, rid, 0, 'n', " ", " ");
    }
}

}  // namespace zel::sched
