// zelschedmsg: a test tool that sends and receives any scheduler message on
// the queue of the home tree's key (or --key), bytes of every field included.
//
//   zelschedmsg send [--type N] [--code N] [--value N] [--rid T] [--name T]
//                    [--form T] [--flag C] [--fill FIELD C]
//   zelschedmsg recv [--type N] [--wait]     prints the fields, exit 1 if none
//   zelschedmsg count                        prints the messages waiting
// --fill FIELD C fills the whole rid, name or form field with C, leaving it
// without a NUL.
#include "zeldaemon.h"
#include "zelmodes.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: zelschedmsg send|recv|count [--key N] [--type N] [--code N] [--value N]\n"
                 "       [--rid T] [--name T] [--form T] [--flag C] [--fill rid|name|form C] [--wait]\n");
    return 2;
}

void set_field(char* field, std::size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

std::string show(const char* field, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width && field[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string mode = argv[1];
    long type = zel::kSchedulerMsgType;
    bool wait = false;
    int key = -1;
    zel::SchedMsgBuf buf {};
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) std::exit(usage());
            return argv[++i];
        };
        if (a == "--key") key = std::atoi(next().c_str());
        else if (a == "--type") type = std::atol(next().c_str());
        else if (a == "--code") buf.body.code = std::atoi(next().c_str());
        else if (a == "--value") buf.body.value = std::atoi(next().c_str());
        else if (a == "--rid") set_field(buf.body.rid, sizeof buf.body.rid, next());
        else if (a == "--name") set_field(buf.body.name, sizeof buf.body.name, next());
        else if (a == "--form") set_field(buf.body.form, sizeof buf.body.form, next());
        else if (a == "--flag") buf.body.flag = next()[0];
        else if (a == "--wait") wait = true;
        else if (a == "--fill") {
            std::string field = next();
            char c = next()[0];
            if (field == "rid") std::memset(buf.body.rid, c, sizeof buf.body.rid);
            else if (field == "name") std::memset(buf.body.name, c, sizeof buf.body.name);
            else if (field == "form") std::memset(buf.body.form, c, sizeof buf.body.form);
            else return usage();
        } else return usage();
    }
    if (key < 0) key = zel::getqn();
    // The queue as it is; a missing one is made as the scheduler makes it
    // (tests that play the scheduler's part).
    int q = ::msgget(key, 0);
    if (q == -1 && errno == ENOENT) q = ::msgget(key, IPC_CREAT | zel::kModeSchedQueue);
    if (q == -1) {
        std::perror("msgget");
        return 1;
    }
    if (mode == "send") {
        buf.mtype = type;
        int rc;
        do {
            rc = ::msgsnd(q, &buf, sizeof buf.body, 0);
        } while (rc == -1 && errno == EINTR);
        if (rc == -1) {
            std::perror("msgsnd");
            return 1;
        }
        return 0;
    }
    if (mode == "recv") {
        ssize_t n = ::msgrcv(q, &buf, sizeof buf.body, type, MSG_NOERROR | (wait ? 0 : IPC_NOWAIT));
        if (n == -1) return 1;
        const zel::sched_msg& m = buf.body;
        std::printf("type=%ld code=%d value=%d rid=%s name=%s form=%s flag=%s\n", buf.mtype, m.code, m.value,
                    show(m.rid, sizeof m.rid).c_str(), show(m.name, sizeof m.name).c_str(),
                    show(m.form, sizeof m.form).c_str(), show(&m.flag, 1).c_str());
        return 0;
    }
    if (mode == "count") {
        struct msqid_ds ds {};
        if (::msgctl(q, IPC_STAT, &ds) != 0) return 1;
        std::printf("%lu\n", static_cast<unsigned long>(ds.msg_qnum));
        return 0;
    }
    return usage();
}
