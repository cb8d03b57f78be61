// Transfer of a printer definition: the argument string, the host list and
// one exchange with a host's status server through the status server client.
#include "zeldpxfer.h"

#include "zelbkcli.h"
#include "zeldefargs.h"
#include "zelfiles.h"
#include "zelframe.h"
#include "zellog.h"
#include "zelnames.h"

namespace zeldefprt {

namespace {

// Turns a printer in memory into one lpadmin argument string, decides whether that string may
// leave this host, and sends it in a single exchange with a status server. A transfer checks the
// values first, then the host name, and only then opens a connection and queries it; a step that
// fails ends the transfer with an outcome already logged. The value check works from its own
// option tables, not from the finished string, so an option added to the string needs a row there
// as well. Nothing is kept between calls.
constexpr std::size_t kReplyMax = 1000;
constexpr std::size_t kHostMax = 32;

// The editor's cause of a failed connection or greeting.
Xfer open_failure(const zel::BkResult& r) {
    // Called only for a result that is not ok. A request too long to send counts as a greeting not
    // sent, and errors without a case here end as a missing greeting reply.
    switch (r.error) {
    case zel::BkError::NoHost: case zel::BkError::BadName: return Xfer::NoHost;
    case zel::BkError::NoSocket: return Xfer::NoSocket;
    case zel::BkError::AddressInUse: return Xfer::AddressInUse;
    case zel::BkError::ConnectTimedOut: return Xfer::TimedOut;
    case zel::BkError::ConnectFailed: return Xfer::ConnectFailed;
    case zel::BkError::SendFailed: case zel::BkError::SendTimedOut: case zel::BkError::TooLong:
        return Xfer::GreetingNotSent;
    default: return Xfer::NoGreetingReply;
    }
}

SysMsg cause_message(Xfer x) {
    switch (x) {
    case Xfer::NoHost: return SysMsg::host_unknown_name_resolver;
    case Xfer::NoSocket: return SysMsg::cannot_create_socket;
    case Xfer::AddressInUse: return SysMsg::cannot_connect_local_address_use;
    case Xfer::TimedOut: return SysMsg::cannot_connect_time_out;
    case Xfer::ConnectFailed: return SysMsg::cannot_connect_host_refused_cannot;
    case Xfer::NoReply: return SysMsg::no_reply_printer_definition;
    case Xfer::GreetingNotSent: return SysMsg::greeting_could_not_sent;
    case Xfer::NoGreetingReply: return SysMsg::no_reply_greeting;
    default: return SysMsg::unknown_failure;
    }
}

// Logs two messages, first the printer and host, then the cause, so a caller returns this outcome
// without logging again.
XferOutcome failed(const Printer& p, const std::string& host, Xfer x) {
    zel::error_msg(SysMsg::printer_not_sent_host, p.name, 0, 'n', host, "");
    zel::error_msg(cause_message(x), "", 0, 'n', "", "");
    return {x, false, std::nullopt, {}};
}

}  // namespace

void log_refusal(const std::string& printer, const std::string& host, const DefinitionFault& f) {
    zel::error_msg(SysMsg::printer_not_sent_host, printer, 0, 'n', host, "");
    switch (f.why) {
    case DefinitionFault::Why::Empty:
        zel::error_msg(SysMsg::definition_value_empty, f.option, 0, 'n', "", "");
        break;
    case DefinitionFault::Why::ShellCharacter:
        zel::error_msg(SysMsg::definition_value_shell_character, f.option, 0, 'n', "", "");
        break;
    case DefinitionFault::Why::TooLong:
        // The limit itself is already refused by definition_fault, so the longest string that
        // passes is one byte shorter, and that is the number shown.
        zel::error_msg(SysMsg::definition_too_long, "", static_cast<int>(zel::kDefinitionArgsMax - 1), 'n', "", "");
        break;
    }
}

namespace {

// A printer refused before anything travels: which value, and why.
XferOutcome refused(const Printer& p, const std::string& host, const DefinitionFault& f) {
    log_refusal(p.name, host, f);
    return {Xfer::Unsafe, false, f, {}};
}

}  // namespace

// Values are joined as they are, without escaping, so definition_fault has to pass before the
// string is sent.
std::string definition_args(const Printer& p) {
    std::string a = "-p " + p.name + " -b -v" + p.device + " -m" + p.model + " -T" + p.terminfo + " -omode=" + p.mode;
    // Any value other than "y" or "s", an empty one included, gives -onofilebreak.
    a += p.filebreak == "y" ? " -ofilebreak" : p.filebreak == "s" ? " -ofilesometimes" : " -onofilebreak";
    a += p.copybreak == "y" ? " -ocopybreak" : " -onocopybreak";
    a += p.lf_crlf == "y" ? " -olfc" : " -onolfc";
    // Compared with the word "banner", not with "y" as the switches above.
    a += p.banner == "banner" ? " -obanner" : " -onobanner";
    a += " -osleep=" + p.sleep + " -opurgetime=" + p.purge_time + " -oform=" + p.form + " -otrantable=" + p.trantable;
    a += " -ofilter2=\"" + p.filter2 + "\" -ofilter3=\"" + p.filter3 + "\" -opcap=" + p.pcap;
    a += " -ourl=\"" + p.url + "\" -ocmd1=\"" + p.cmd1 + "\" -oxcmd=\"" + p.xcmd + "\" -ocmnt=\"" + p.comments + "\" -z";
    return a;
}

// The break, line feed and banner settings are missing from the tables because they only choose
// between fixed words and never reach the string themselves.
std::optional<DefinitionFault> definition_fault(const Printer& p) {
    using Why = DefinitionFault::Why;
    // The values in their order in the arguments, each with the option that
    // carries it; the first four are glued to a bare option letter.
    const std::pair<const char*, const std::string*> plain[] = {
        {"-p", &p.name},        {"-v", &p.device},           {"-m", &p.model},   {"-T", &p.terminfo},
        {"-omode", &p.mode},   {"-osleep", &p.sleep},       {"-opurgetime", &p.purge_time},
        {"-oform", &p.form},   {"-otrantable", &p.trantable}, {"-opcap", &p.pcap}};
    const std::pair<const char*, const std::string*> quoted[] = {
        {"-ofilter2", &p.filter2}, {"-ofilter3", &p.filter3}, {"-ourl", &p.url},
        {"-ocmd1", &p.cmd1},       {"-oxcmd", &p.xcmd},       {"-ocmnt", &p.comments}};
    for (std::size_t i = 0; i < std::size(plain); ++i) {
        const auto& [option, value] = plain[i];
        // The bound 4 relies on the row order of `plain`: an empty device (i = 1) is refused as
        // "-v", while an empty sleep (i = 5) goes on to the character check.
        if (i < 4 && value->empty()) return DefinitionFault{Why::Empty, option, {}};
        // An empty answer means the value is accepted; the flag tells whether it stands between
        // double quotes in the string.
        if (std::string why = zel::definition_value_refusal(*value, false); !why.empty())
            return DefinitionFault{Why::ShellCharacter, option, why};
    }
    for (const auto& [option, value] : quoted)
        if (std::string why = zel::definition_value_refusal(*value, true); !why.empty())
            return DefinitionFault{Why::ShellCharacter, option, why};
    // Measured on the whole string, option words and quotes included.
    if (definition_args(p).size() >= zel::kDefinitionArgsMax) return DefinitionFault{Why::TooLong, {}, {}};
    return std::nullopt;
}

bool definition_travels(const Printer& p) { return !definition_fault(p); }

std::string fault_text(const DefinitionFault& f) {
    switch (f.why) {
    case DefinitionFault::Why::Empty: return f.option + " is empty";
    case DefinitionFault::Why::TooLong: return "arguments too long";
    default: return f.reason.empty() ? "shell char in " + f.option : f.option + ": " + f.reason;
    }
}

std::vector<std::string> read_host_list(const std::string& home) {
    std::string text;
    // A failed read gives the same empty list as an empty file.
    if (zel::read_file(home + "/security/rmhosts", text, 60000) != 0) return {};
    std::vector<std::string> hosts = zel::split_lines(text);
    // Further lines are dropped silently. Names are not checked here; transfer_one does that per
    // host.
    if (hosts.size() > 1000) hosts.resize(1000);
    return hosts;
}

XferOutcome transfer_one(const Printer& p, const std::string& host, const std::string& user, int timeout_s) {
    if (auto fault = definition_fault(p)) return refused(p, host, *fault);
    // A malformed name or one with a comma is logged as an unknown host without a connection being
    // tried.
    if (!zel::valid_name(host, kHostMax) || host.find(',') != std::string::npos)
        return failed(p, host, Xfer::NoHost);
    zel::BkClientConfig cfg;
    cfg.host = host;
    cfg.greet_host = host;
    cfg.user = user;
    cfg.timeout_s = timeout_s;
    cfg.max_payload = kReplyMax;
    zel::BkClient client(cfg);
    zel::BkResult r = client.open();
    if (!r.ok()) return failed(p, host, open_failure(r));
    std::string reply;
    // The host answers once its lpadmin has run, with lpadmin's outcome.
    r = client.query("b" + definition_args(p), reply);
    // A failed query does not tell whether the host ran lpadmin, so the definition may have taken
    // effect there.
    if (!r.ok()) return failed(p, host, Xfer::NoReply);
    XferOutcome out{Xfer::Answered, reply == zel::kOkReply, std::nullopt, {}};
    // The text after the failure byte becomes the failure; a lone failure byte or the denied reply
    // leaves it empty.
    if (!out.accepted && reply.size() > 1 && reply[0] == zel::kFailureByte[0] && reply != zel::kDeniedReply)
        out.failure = reply.substr(1);
    return out;
}

}  // namespace zeldefprt
