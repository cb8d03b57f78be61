// One holder's share of the scheduler's request table and of the request
// numbers: who holds a request (a user of this host, or another host as a
// whole), the share the installation sets (constants/reqshare), and how many
// requests a holder holds now, from the request table and the queue files
// still waiting for an entry. Refusing a request over its share is the
// submission command's (submit/zelshare.cpp); the table is the scheduler's.
#pragma once

#include "zelreqread.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zel {

// Who a request counts against. A request of another host counts against
// that host, whichever of its users sent it: a remote user's name is only
// the peer's claim, so a host that names a new user for every job still
// holds one share. A request of this host counts against its owner (US),
// root included.
struct RequestHolder {
    bool other_host = false;
    std::string name;  // the host (HO before its first '!'), or the user (US)
    bool operator==(const RequestHolder&) const = default;
};

// The holder of a request from its record's text (lines "KEY value", the
// RI line or not): another host when the host of HO is not `node`, else the
// user of US. Keys are taken at the start of a line, the first line of each.
// Empty when the record names no host and no user.
std::optional<RequestHolder> request_holder(std::string_view text, std::string_view node);

// Whether a request is done and its purge will take it: it printed (ST 1),
// was handed to a remote spooler (8) or was cancelled (5: by a user, or by
// the system when its data was empty or missing, the one way a request fails
// for good), and its options ask for the purge (a word beginning "purge", as
// the dispatcher's purge reads them). Such a request is a record kept until
// its purge time: it counts against nobody's share, and when the table or
// the request numbers run out it gives way early (the scheduler purges it).
// A request that needs attention (2) may still be restarted and is live; so
// is a suspended one (7). A done request kept on purpose (nopurge: the
// viewer's hold, or a site without purge by default) never gives way, and so
// still counts.
bool asks_purge(std::string_view op);
bool gives_way(std::string_view st, std::string_view op);
bool gives_way(std::string_view text);

// Whether a request counts against its holder's share: every request but one
// that gives way (above), which counts no more from the moment it is done.
bool counts_against_share(std::string_view text);

// The share of a table of `reqmax` slots (1 or more) for a constants/reqshare
// value (its first word as a number; empty when the file is missing or holds
// no number): a value from 1 to half the table is taken as it is; a larger
// one is half the table, so that two holders always fit and nobody takes
// most of the table or of the 9999 request numbers; a missing value, 0 or
// below gives a quarter of the table. Never below 1.
inline constexpr int kReqshareDivisor = 4;
int request_share(int reqmax, std::optional<long> value);

// The share of the home tree: constants/reqmax as the scheduler takes it
// (const_reqmax) and constants/reqshare.
int const_reqshare();

struct HeldCount {
    int held = 0;
    // Of `held`, the done requests kept (printed, handed on or cancelled,
    // without the purge asked for): a cancel of each frees its place.
    int done = 0;
    RequestSource source = RequestSource::queue_files;  // where the table's part came from
};

// How many requests that count against their share `holder` holds: those of
// the request table while the scheduler runs and its table can be read, and
// those of the queue files the table does not hold (waiting for a free
// entry); all queue files when the table cannot be read. The requests named
// in `skip` are left out (a submission counts its own itself, and never
// opens a queue file it holds locked). A queue file that cannot be read
// within kShareReadWaitMs, or names no holder, is not counted. With `limit`
// the count serves only to tell whether it passes `limit`: the queue files
// are not read when, counted all as the holder's, they could not make it
// pass (held is then that bound), nor past the one that makes it pass.
// With `table_alone` a count taken from the table leaves the queue folder
// unlisted: it may then be short of the requests waiting for an entry or
// being spooled, which suits a quick refusal that a full count judges again
// (the folder is listed while every submission makes files in it, so each
// listing waits for their writes).
inline constexpr int kShareReadWaitMs = 2000;
HeldCount count_held(const RequestHolder& holder, std::string_view node, std::span<const std::string> skip = {},
                     std::optional<int> limit = std::nullopt, bool table_alone = false);

}  // namespace zel
