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

constexpr std::size_t kReplyMax = 1000;
constexpr std::size_t kHostMax = 32;

// The editor's cause of a failed connection or greeting.
Xfer open_failure(const zel::BkResult& r) {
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

XferOutcome failed(const Printer& p, const std::string& host, Xfer x) {
    zel::error_msg(SysMsg::printer_not_sent_host, p.name, 0, 'n', host, "");
    zel::error_msg(cause_message(x), "", 0, 'n', "", "");
    return {x, false};
}

}  // namespace

std::string definition_args(const Printer& p) {
    std::string a = "-p " + p.name + " -b -v" + p.device + " -m" + p.model + " -T" + p.terminfo + " -omode=" + p.mode;
    a += p.filebreak == "y" ? " -ofilebreak" : p.filebreak == "s" ? " -ofilesometimes" : " -onofilebreak";
    a += p.copybreak == "y" ? " -ocopybreak" : " -onocopybreak";
    a += p.lf_crlf == "y" ? " -olfc" : " -onolfc";
    a += p.banner == "banner" ? " -obanner" : " -onobanner";
    a += " -osleep=" + p.sleep + " -opurgetime=" + p.purge_time + " -oform=" + p.form + " -otrantable=" + p.trantable;
    a += " -ofilter2=\"" + p.filter2 + "\" -ofilter3=\"" + p.filter3 + "\" -opcap=" + p.pcap;
    a += " -ourl=\"" + p.url + "\" -ocmd1=\"" + p.cmd1 + "\" -oxcmd=\"" + p.xcmd + "\" -ocmnt=\"" + p.comments + "\" -z";
    return a;
}

bool definition_travels(const Printer& p) {
    for (const std::string* v : {&p.name, &p.device, &p.model, &p.terminfo, &p.mode, &p.sleep, &p.purge_time,
                                 &p.form, &p.trantable, &p.pcap})
        if (v->empty() || !zel::definition_value_ok(*v, false)) return false;
    for (const std::string* v : {&p.filter2, &p.filter3, &p.url, &p.cmd1, &p.xcmd, &p.comments})
        if (!zel::definition_value_ok(*v, true)) return false;
    return definition_args(p).size() < zel::kDefinitionArgsMax;
}

std::vector<std::string> read_host_list(const std::string& home) {
    std::string text;
    if (zel::read_file(home + "/security/rmhosts", text, 60000) != 0) return {};
    std::vector<std::string> hosts = zel::split_lines(text);
    if (hosts.size() > 1000) hosts.resize(1000);
    return hosts;
}

XferOutcome transfer_one(const Printer& p, const std::string& host, const std::string& user, int timeout_s) {
    if (!definition_travels(p)) return failed(p, host, Xfer::Unsafe);
    if (!zel::valid_name(host, kHostMax) || host.find(',') != std::string::npos)
        return failed(p, host, Xfer::NoHost);
    zel::BkClientConfig cfg;
    cfg.host = host;
    cfg.greet_host = host;
    cfg.user = user.substr(0, 8);
    cfg.timeout_s = timeout_s;
    cfg.max_payload = kReplyMax;
    zel::BkClient client(cfg);
    zel::BkResult r = client.open();
    if (!r.ok()) return failed(p, host, open_failure(r));
    std::string reply;
    r = client.query("b" + definition_args(p), reply);
    if (!r.ok()) return failed(p, host, Xfer::NoReply);
    return {Xfer::Answered, reply == zel::kOkReply};
}

}  // namespace zeldefprt
