// Transfer of a printer definition to other hosts: the printer definition
// arguments built from the printer in memory, the host list, and one
// transfer to a host's status server (connect, greeting, the "b" frame, one
// reply), each failure logged with system message 608 and its cause. The
// host box and the results are drawn by zeldefprt.
#pragma once

#include "zeldpstore.h"

#include <string>
#include <vector>

namespace zeldefprt {

// "-p NAME -b -vDEVICE ... -z": the arguments the receiving lpadmin takes.
std::string definition_args(const Printer& p);

// Whether every value may travel as the receiving side would read it
// literally (zel::definition_value_ok): the transfer refuses the others.
bool definition_travels(const Printer& p);

// security/rmhosts: one host a line (at most 60000 bytes, 1000 lines); empty
// when the file cannot be read.
std::vector<std::string> read_host_list(const std::string& home);

enum class Xfer {
    Answered,          // the definition got a reply (OK or DENIED)
    Unsafe,            // refused here: a value would not travel literally
    NoHost,            // 609: the resolver does not know the host
    NoSocket,          // 611
    AddressInUse,      // 612
    TimedOut,          // 613
    ConnectFailed,     // 614
    NoReply,           // 615: no reply to the definition
    GreetingNotSent,   // 616
    NoGreetingReply,   // 617: none, or an echo naming another host
};

struct XferOutcome {
    Xfer result = Xfer::Answered;
    bool accepted = false;  // Answered: the reply was the OK reply
};

// One transfer of the printer to `host` as `user`; every network step is
// bounded by `timeout_s` seconds and every reply read by the editor's
// 1000-byte buffer.
XferOutcome transfer_one(const Printer& p, const std::string& host, const std::string& user,
                         int timeout_s = 300);

}  // namespace zeldefprt
