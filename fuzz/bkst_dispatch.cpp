// The status server's command dispatch: the frames a connection receives
// after its greeting, cut from the input, each dispatched as the server
// does, for a caller chosen by the input's first byte (root of this host, an
// ordinary user of this host, an unmapped user of another host). The
// connection takes its frames from the input and ends by throwing; commands
// that would run a program go to a stand-in that runs nothing; every file the
// commands read or write lies in a private home tree made once (an empty
// archive, so no archived report is unpacked or searched with a program).
// Checks: no frame sent is over the protocol's limit, and nothing is written
// outside the home tree's log, lock and login-count files.
#include "fuzz_support.h"

#include "zelbkst.h"
#include "zelframe.h"
#include "zelsectab.h"
#include "zelsecurity.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

struct Ended {
    int code;
};

class FuzzConnection : public zelbkst::Connection {
public:
    explicit FuzzConnection(std::string_view in) : Connection(-1), in_(in) {}
    std::string receive() override {
        auto p = zel::parse_frame(in_);
        if (p.state != zel::FrameState::Complete) end(-1);
        std::string payload(p.payload);
        in_.remove_prefix(p.consumed);
        return payload;
    }
    void send(std::string_view payload) override {
        ZEL_FUZZ_CHECK(payload.size() <= zel::kFrameMaxPayload);
        ZEL_FUZZ_CHECK(zel::build_frame(payload).has_value());
    }

protected:
    void close(int code) override { throw Ended{code}; }

private:
    std::string_view in_;
};

int g_runs = 0;
void no_run(const std::vector<std::string>& argv, const zel::Env&) {
    ZEL_FUZZ_CHECK(!argv.empty());
    ++g_runs;
}

std::string g_home;
std::string g_node;

void write(const std::string& rel, std::string_view text) {
    std::filesystem::path p = g_home + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) zel_fuzz::broken("cannot write the fixture");
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

void remove_home() {
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
}

// The private home tree: the directories, security tables for alice and
// the guest group, two printers, a class, a request with its report and
// page index, and an empty archive.
void make_home() {
    char tmpl[] = "/tmp/zel-fuzz-bkst-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) zel_fuzz::broken("mkdtemp");
    g_home = tmpl;
    std::atexit(remove_home);
    ::setenv("LPHOME", g_home.c_str(), 1);
    for (const char* d : {"printers", "system", "queues", "reports", "forms", "prtcntl", "interfaces", "messages",
                          "constants", "attach", "bin", "help", "shells", "tran", "classes", "indices", "model",
                          "save", "tmp", "security", "event", "pcap", "archive"})
        std::filesystem::create_directories(g_home + "/" + d);
    utsname u{};
    ::uname(&u);
    g_node = std::string(u.nodename).substr(0, zel::kHostNameMax);
    auto sec = [](const std::string& f) { return g_home + "/security/" + f; };
    std::string own(zel::kModelSlots, '1');
    own[zel::S_ENAB_DISAB] = own[zel::S_ACPT_RJCT] = own[zel::S_ATTACH] = '0';
    zel::write_user_table(sec("user.U"), {{"alice", "staff"}});
    zel::write_model(sec("own.M"), own);
    zel::write_model(sec("all.M"), std::string(zel::kModelSlots, '3'));
    zel::write_group_file(sec("staff.G"), 'n', {{"lp1", "all"}, {"default", "own"}});
    zel::write_group_file(sec("guest.G"), 'n', {{"default", "own"}});
    zel::write_remote_table(sec("remote.R"), {{"127.0.0.2", "ruth", "alice"}});
    zel::write_internet_table(sec("internet.I"), {{"webann", "pw1", "alice"}});
    write("printers/lp0/configuration", "Mode: parallel\nDevice: /dev/null\nPendform: A4form\n");
    write("printers/lp0/accessories", "URL: none\n");
    write("printers/lp1/configuration", "Mode: parallel\nPendform: xxxx\n");
    write("classes/c1", ".accept\nlp0\nlp1\n");
    write("queues/RID0001", "DT lp0\nST 0\nHO " + g_node + "!alice\nFT simple\nOP purge \nUS alice\n");
    write("reports/RID0001", "page one\fpage two\fpage three\n");
    std::string index;
    for (std::int32_t off : {0, 9, 18}) {
        std::int32_t e[2] = {0, off};
        index.append(reinterpret_cast<const char*>(e), sizeof e);
    }
    write("indices/RID0001", index);
    write("attach/attachfile", "lp0 /dev/tty1 tab1 alice ");
    write("constants/archive_dir", g_home + "/archive\n");
    write("constants/archive_tdir", g_home + "/tmp\n");
    write("forms/A4form/lines", "66\n");
    write("messages/messages", "");

    zelbkst::Settings& s = zelbkst::edit_settings();
    s.home = g_home;
    s.local_host = "localhost";
    s.archive_tmp = g_home + "/tmp";
    s.base_env = zel::current_env();
    zelbkst::set_runner(no_run);
    (void)zelbkst::load_class_table();
}

// The caller of one input, as the greeting would have established it.
void identify(zelbkst::Connection& conn, unsigned char choice) {
    struct Who {
        const char* user;
        bool remote;
    };
    static const Who who[] = {{"root", false}, {"alice", false}, {"root", true}, {"ruth", true}};
    const Who& w = who[choice % 4];
    conn.remote_user = w.user;
    conn.remote_host = w.remote ? "127.0.0.2" : g_node;
    conn.peer = w.remote ? "127.0.0.2" : "127.0.0.1";
    conn.caller_host = conn.remote_host;
    conn.cmd_host = w.remote ? conn.remote_host : "";
    ::setenv("TVXRUSER", w.user, 1);
    ::setenv("TVXCALLER", "zelbkst", 1);
    if (zel::secure(conn.caller_host) != 0) zel_fuzz::broken("secure");
    conn.cmd_user = w.remote && zel::remote_unmapped() ? zelbkst::kUnmappedUser : w.user;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = false;
    if (!ready) {
        make_home();
        ready = true;
    }
    if (size == 0) return 0;
    // The browser's address a web login may carry after its NUL byte: an
    // address given back is always one that parses as an address.
    {
        std::string client = zelbkst::web_client_address(zel_fuzz::text_of(data, size));
        unsigned char raw[16];
        ZEL_FUZZ_CHECK(client.empty() || ::inet_pton(AF_INET, client.c_str(), raw) == 1 ||
                       ::inet_pton(AF_INET6, client.c_str(), raw) == 1);
    }
    FuzzConnection conn(zel_fuzz::text_of(data + 1, size - 1));
    identify(conn, data[0]);
    try {
        for (int i = 0; i < 32; ++i) zelbkst::dispatch(conn, conn.receive());
    } catch (const Ended& e) {
        ZEL_FUZZ_CHECK(e.code == 0 || e.code == -1);
    }
    // The log and the login counts grow with every input: kept small.
    static int inputs = 0;
    if (++inputs % 1000 == 0) {
        write("messages/messages", "");
        std::filesystem::remove(g_home + "/" + zelbkst::kThrottleFile);
    }
    return 0;
}
