// Transfer of a printer definition to other hosts: the printer definition
// arguments built from the printer in memory, the host list, and one
// transfer to a host's status server (connect, greeting, the "b" frame, one
// reply), each failure logged with system message 608 and its cause. The
// host box and the results are drawn by zeldefprt.
#pragma once

#include "zeldpstore.h"

#include <optional>
#include <string>
#include <vector>

namespace zeldefprt {

// "-p NAME -b -vDEVICE ... -z": the arguments the receiving lpadmin takes.
std::string definition_args(const Printer& p);

// A value of the arguments that the receiving side would not read as
// written: one with a character its shell would take as more than a letter
// (zel::definition_value_ok), an empty value glued to a bare option letter
// (-p, -v, -m, -T: the next word would be taken for it), or arguments too
// long for the editor's buffer. An empty "-oword=" value travels as it is.
struct DefinitionFault {
    enum class Why { ShellCharacter, Empty, TooLong };
    Why why = Why::ShellCharacter;
    std::string option;  // "-v", "-otrantable", ...; empty for TooLong
    std::string reason;  // ShellCharacter: the rule's reason in words
};
// The first fault of the printer's arguments, in their order; nothing when
// every value travels. zeldefprt's F6 and the web administration both send
// only a printer without one.
std::optional<DefinitionFault> definition_fault(const Printer& p);
bool definition_travels(const Printer& p);
// Logs a printer not sent to `host` because of `f`: system message 608,
// then the fault's own message.
void log_refusal(const std::string& printer, const std::string& host, const DefinitionFault& f);
// A short text of the fault for a screen row: "-v is empty", "-ofilter2:
// it holds a double quote, which would end the value" ("shell char in
// -ofilter2" without a reason), "arguments too long".
std::string fault_text(const DefinitionFault& f);

// security/rmhosts: one host a line (at most 60000 bytes, 1000 lines); empty
// when the file cannot be read.
std::vector<std::string> read_host_list(const std::string& home);

enum class Xfer {
    Answered,          // the definition got a reply (OK, DENIED, or lpadmin's failure)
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
    std::optional<DefinitionFault> fault;  // Unsafe: the value refused
    // Answered, not accepted: what the host said when its lpadmin failed
    // (empty for a refusal of the right).
    std::string failure;
};

// One transfer of the printer to `host` as `user`; every network step is
// bounded by `timeout_s` seconds and every reply read by the editor's
// 1000-byte buffer.
XferOutcome transfer_one(const Printer& p, const std::string& host, const std::string& user,
                         int timeout_s = 300);

}  // namespace zeldefprt
