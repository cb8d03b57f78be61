// Transfer of a printer definition: the argument string, the host list and
// the client side of one status server connection (the status frames of
// zelframe over a TCP socket whose every wait is bounded by poll).
#include "zeldpxfer.h"

#include "zeldefargs.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelframe.h"
#include "zellog.h"
#include "zelnames.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zeldefprt {

namespace {

constexpr const char* kService = "zelbkst";
constexpr int kFallbackPort = 5397;
constexpr std::size_t kReplyMax = 1000;
constexpr std::size_t kHostMax = 32;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, ms_left(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

bool send_frame(int fd, std::string_view payload, Clock::time_point deadline) {
    auto frame = zel::build_frame(payload);
    if (!frame) return false;
    std::string_view rest = *frame;
    while (!rest.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_exact(int fd, char* to, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        ssize_t r = ::recv(fd, to, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;  // the peer closed
        to += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// One frame; its payload must fit the 1000-byte buffer.
bool receive_frame(int fd, std::string& payload, Clock::time_point deadline) {
    char head[zel::kFrameHeader];
    if (!read_exact(fd, head, sizeof head, deadline)) return false;
    int n = zel::frame_length(std::string_view(head, sizeof head));
    if (n < 1 || static_cast<std::size_t>(n) > kReplyMax) return false;
    payload.assign(static_cast<std::size_t>(n), '\0');
    return read_exact(fd, payload.data(), payload.size(), deadline);
}

int service_port() {
    if (const servent* se = ::getservbyname(kService, "tcp")) return ntohs(static_cast<uint16_t>(se->s_port));
    return kFallbackPort;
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
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
    if (!zel::valid_name(host, kHostMax) || host.find(',') != std::string::npos)
        return failed(p, host, Xfer::NoHost);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return failed(p, host, Xfer::NoHost);
    sockaddr_in addr{};
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(service_port()));

    zel::Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return failed(p, host, Xfer::NoSocket);
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EADDRINUSE) return failed(p, host, Xfer::AddressInUse);
        if (errno != EINPROGRESS) return failed(p, host, Xfer::ConnectFailed);
        if (!wait_for(sock.get(), POLLOUT, deadline)) return failed(p, host, Xfer::TimedOut);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == EADDRINUSE) return failed(p, host, Xfer::AddressInUse);
        if (err != 0) return failed(p, host, Xfer::ConnectFailed);
    }

    const std::string greeting = std::string(1, zel::kGreetingByte) + host + "," + user.substr(0, 8);
    if (!send_frame(sock.get(), greeting, deadline)) return failed(p, host, Xfer::GreetingNotSent);
    std::string echo;
    if (!receive_frame(sock.get(), echo, deadline)) return failed(p, host, Xfer::NoGreetingReply);
    std::string_view named = std::string_view(echo).substr(1);
    named = named.substr(0, named.find(','));
    if (named != host) return failed(p, host, Xfer::NoGreetingReply);

    if (!send_frame(sock.get(), "b" + definition_args(p), deadline)) return failed(p, host, Xfer::NoReply);
    std::string reply;
    if (!receive_frame(sock.get(), reply, deadline)) return failed(p, host, Xfer::NoReply);
    return {Xfer::Answered, reply == zel::kOkReply};
}

}  // namespace zeldefprt
