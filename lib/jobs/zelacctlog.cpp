// acct_log: accounting records of finished jobs.
#include "zelacct.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zellog.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

// Turns a finished job's fields into one accounting line and hands it to append_locked for
// messages/acctlog. acct_log asks const_acctlog first and builds nothing unless the answer is
// positive, while accounting_enabled reads the switch file itself and writes nothing.
std::string clean(std::string_view v) {
    std::string s(v);
    for (char& c : s)
        if (c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s;
}

}  // namespace

std::string acct_record(const AcctFields& f, std::string_view group, std::time_t now) {
    const std::string* fields[] = {&f.request_id, &f.user, &f.destination, &f.title, &f.form,
                                   &f.pages,      &f.bytes, &f.seconds,    &f.exit_code};
    std::string head = ctime24(now) + " ,";
    std::string title = clean(f.title);
    auto build = [&](const std::string& t) {
        std::string line = head;
        for (const std::string* p : fields) {
            // The title is told apart by address, so another field with the same text is
            // unaffected.
            line += p == &f.title ? t : clean(*p);
            line += ',';
        }
        line += clean(group.empty() ? std::string_view("unknown") : group);
        return line;
    };
    std::string line = build(title);
    if (line.size() + 1 > kAcctLineMax) {
        // The 1 is the newline added at the return: a line of 260 bytes is 6 over, and a title 6
        // shorter gives 254 plus newline, 255.
        std::size_t over = line.size() + 1 - kAcctLineMax;
        title.resize(title.size() > over ? title.size() - over : 0);
        line = build(title);
        // Reached when dropping the whole title is not enough; the tail is cut then.
        if (line.size() + 1 > kAcctLineMax) line.resize(kAcctLineMax - 1);
    }
    return line + '\n';
}

bool accounting_enabled(const std::string& home) {
    std::string sw = home + "/constants/acctlog";
    Fd swfd(retry_eintr([&] { return ::open(sw.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!swfd) return false;
    char first = 0;
    ssize_t n = retry_eintr([&] { return ::read(swfd.get(), &first, 1); });
    // A failed read leaves n at -1 and counts as off.
    return n == 0 || (n == 1 && first != 'n');
}

int acct_log(const std::string& home, const AcctFields& fields) {
    if (home.empty()) return -1;
    int on = const_acctlog(home);
    if (on <= 0) return on;

    const char* group = std::getenv("TVXRGROUP");
    std::string line = acct_record(fields, group ? group : "unknown", std::time(nullptr));
    return append_locked(home + "/messages/acctlog", line, O_SYNC, false);
}

}  // namespace zel
