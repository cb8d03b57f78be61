// chkattach: the printer's attach record and its translation table; the
// attach file's reader and writer.
#include "zelbackend.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"
#include "zelshared.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

constexpr char kEmptyField = '\xFF';

std::vector<std::string> words(std::string_view data) {
    std::vector<std::string> out;
    std::size_t p = 0;
    while (true) {
        p = data.find_first_not_of(" \t\n\r\f\v", p);
        if (p == std::string_view::npos) break;
        std::size_t e = data.find_first_of(" \t\n\r\f\v", p);
        out.emplace_back(data.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
        if (e == std::string_view::npos) break;
        p = e;
    }
    return out;
}

bool empty_field(const std::string& w) { return w.empty() || w[0] == kEmptyField; }

}  // namespace

TranTable identity_table() {
    TranTable t;
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<unsigned char>(i);
    return t;
}

std::vector<AttachRecord> parse_attach_file(std::string_view data) {
    std::vector<AttachRecord> out;
    auto w = words(data);
    for (std::size_t i = 0; i + 3 < w.size(); i += 4) out.push_back({w[i], w[i + 1], w[i + 2], w[i + 3]});
    return out;
}

std::string build_attach_file(const std::vector<AttachRecord>& records) {
    std::string out;
    auto field = [&](const std::string& v) {
        // A value with white space or a control character would shift every
        // later record: such a field is written empty.
        bool bad = v.empty() || has_control(v) || v.find(' ') != std::string::npos;
        out += bad ? std::string(1, kEmptyField) : v;
        out += ' ';
    };
    for (const auto& r : records) {
        field(r.printer);
        field(r.alert_device);
        field(r.tran_table);
        field(r.user);
    }
    return out;
}

AttachInfo chkattach(std::string_view printer, TranTable& table, const std::string& home) {
    AttachInfo info{"/dev/console", ""};
    std::string table_name;
    {
        // Read under the shared read lock that a writer's lockf excludes.
        std::string data;
        if (read_shared(home + "/attach/attachfile", data, (1u << 20) + 1) == 0) {
            auto w = words(data);
            for (std::size_t i = 0; i < w.size(); i += 4) {
                if (w[i] != printer) continue;
                if (i + 3 >= w.size()) break;  // no user word: not found
                info.alert_device = empty_field(w[i + 1]) ? "/dev/console" : w[i + 1];
                info.user = empty_field(w[i + 3]) ? "" : w[i + 3];
                if (!empty_field(w[i + 2])) table_name = w[i + 2];
                break;
            }
        }
    }
    const char* env = std::getenv("TRANTABLE");
    if (env != nullptr && *env != '\0') table_name = env;

    bool loaded = false;
    if (!table_name.empty() && valid_name(table_name, 255)) {
        std::string path = home + "/tran/" + table_name;
        Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
        if (fd) {
            ssize_t n = retry_eintr([&] { return ::read(fd.get(), table.data(), table.size()); });
            loaded = n > 0;
        }
    }
    if (!loaded) table = identity_table();
    return info;
}

int write_attach_file(const std::string& home, const std::vector<AttachRecord>& records) {
    return rewrite_shared(home + "/attach/attachfile", build_attach_file(records), true, 0644);
}

int update_attach_record(const std::string& home, const std::string& printer,
                         const std::function<void(AttachRecord&)>& change) {
    const std::string path = home + "/attach/attachfile";
    auto apply = [&](std::string_view text) {
        std::vector<AttachRecord> records = parse_attach_file(text);
        AttachRecord* mine = nullptr;
        for (auto& r : records)
            if (r.printer == printer) mine = &r;
        if (mine == nullptr) {
            records.push_back({printer, kAttachEmptyField, kAttachEmptyField, kAttachEmptyField});
            mine = &records.back();
        }
        change(*mine);
        return build_attach_file(records);
    };
    for (int tries = 0; tries < 3; ++tries) {
        int rc = update_shared(path, (1u << 20), [&](std::string& text) {
            text = apply(text);
            return true;
        });
        if (rc == 0 || errno != ENOENT) return rc;
        // No file yet: made whole; one made meanwhile is changed instead.
        if (create_shared(path, apply(""), 0644) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace zel
