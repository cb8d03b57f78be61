// The receive-job commands of the LPD client back-end and the control file
// it sends: what goes on the wire, each step with the acknowledgement it
// waits for. The connection under them is zellpdclinet.cpp.
#include "zellpdcli.h"

#include "zellog.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace zellpdcli {

namespace {

// Control characters become blanks: no value may start a line of its own
// in the control file or the protocol.
std::string blanked(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string cntl_data;

// Sends one step of the receive-job and waits for its acknowledgement; a
// negative one is logged as `refused` and ends the job.
void send_step(std::string_view bytes, LpdMsg refused, std::initializer_list<std::string> args) {
    send_to_remote(bytes);
    if (receive_ack() != 0) {
        lpd_log(refused, args);
        die(kExitConnect);
    }
}

}  // namespace

void ask_for_remote_printer() {
    trace("ask_for_remote_printer");
    std::string cmd = "\x02" + blanked(qs.remote_queue) + "\n";
    send_step(cmd, LpdMsg::host_refused_queue, {qs.remote_host, qs.remote_queue});
}

void tell_remote_size() {
    trace("tell_remote_size");
    std::string cmd = "\x03" + num(qs.data_size) + " dfA" + qs.job_number + qs.local_host + "\n";
    send_to_remote(cmd);
    if (receive_ack() != 0) die(kExitConnect);
}

void build_cntl_file() {
    trace("build_cntl_file");
    const std::string df = "dfA" + qs.job_number + qs.local_host;
    std::string& c = cntl_data;
    c.clear();
    auto line = [&](char letter, std::string_view value) {
        c += letter;
        c += blanked(value);
        c += '\n';
    };
    auto peer_line = [&](char letter, std::string_view value) {
        c += '-';
        line(letter, value);
    };
    line('H', qs.local_host);
    line('P', qs.user);
    line('J', qs.job_name);
    line(raw_mode ? 'l' : 'f', df);
    if (qs.purge) line('U', df);
    line('N', qs.job_name);
    line('C', qs.local_host);
    if (qs.peer) {
        peer_line('p', cut(qs.priority, 2));
        peer_line('F', qs.form);
        peer_line('N', num(qs.copies));
        if (!qs.req_pcntl.empty()) peer_line('P', qs.req_pcntl);
        if (!qs.datatype.empty()) peer_line('S', qs.datatype);
        if (!qs.option_list.empty()) peer_line('o', qs.option_list);
    } else if (banner_yn && !netprint_printer) {
        line('L', qs.user);
    }
}

void send_cntl_hdr() {
    trace("send_cntl_hdr");
    std::string cmd = "\x02" + num(static_cast<long long>(cntl_data.size())) + " cfA" + qs.job_number +
                      qs.local_host + "\n";
    send_step(cmd, LpdMsg::host_did_not_accept_control, {qs.remote_host, qs.rid});
}

void send_cntl_file() {
    trace("send_cntl_file");
    std::string data = cntl_data;
    data += '\0';
    send_step(data, LpdMsg::host_did_not_accept_control, {qs.remote_host, qs.rid});
}

}  // namespace zellpdcli
