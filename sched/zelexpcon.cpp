// Moving a request between a table slot and an in-memory record, with the
// repair of incomplete records as they enter the table.
#include "zelsched.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelshared.h"

#include <algorithm>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

namespace zel::sched {
namespace {

const std::string& node_name() {
    static const std::string node = [] {
        struct utsname u {};
        return ::uname(&u) == 0 ? std::string(u.nodename) : std::string("localhost");
    }();
    return node;
}

// Index of the line's key among the 24 keys, or -1.
int key_index(const std::string& line) {
    if (line.size() < 3 || line[2] != ' ') return -1;
    for (std::size_t i = 0; i < valid_table.size(); ++i)
        if (line.compare(0, 2, valid_table[i].key) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

RequestRecord expand(int slot) {
    const RequestSlot& s = table.slot(slot);
    RequestRecord rec;
    rec.end_time = static_cast<std::time_t>(static_cast<std::uint32_t>(s.time));
    std::string_view text(s.text, strnlen(s.text, sizeof s.text));
    for (auto& line : split_lines(text)) {
        if (rec.lines.size() >= kRecordLines - 1) break;  // room for the end line
        rec.lines.push_back(std::move(line));
    }
    return rec;
}

std::string repaired_text(RequestRecord& rec, bool& changed) {
    changed = false;
    bool seen[valid_table.size()] = {};
    std::string text;
    for (const auto& line : rec.lines) {
        int k = key_index(line);
        if (k >= 0) {
            if (seen[k]) {
                changed = true;  // a repeated key stays in the file only
                continue;
            }
            seen[k] = true;
        }
        text += line;
        text += '\n';
    }
    std::size_t before = rec.lines.size();
    if (repair_record(rec, node_name(), std::time(nullptr)) > 0) {
        changed = true;
        for (std::size_t i = before; i < rec.lines.size(); ++i) {
            text += rec.lines[i];
            text += '\n';
        }
    }
    return text;
}

int rewrite_queue_fd(int fd, const RequestRecord& rec) { return rewrite_fd(fd, queue_file_text(rec)); }

int contract(RequestRecord& rec, int slot, bool repair, int held_fd) {
    bool changed = false;
    std::string text;
    if (repair) {
        RequestRecord trial = rec;
        text = repaired_text(trial, changed);
        if (text.size() > kRequestSlotText) return -1;
        rec = std::move(trial);
    } else {
        std::size_t n = std::min(rec.lines.size(), kRecordLines);
        for (std::size_t i = 0; i < n; ++i) {
            text += rec.lines[i];
            text += '\n';
        }
        if (text.size() > kRequestSlotText) return -1;
    }
    RequestSlot& s = table.slot(slot);
    s.time = static_cast<std::int32_t>(rec.end_time);
    std::memset(s.text, 0, sizeof s.text);
    std::memcpy(s.text, text.data(), text.size());
    if (changed) {
        if (held_fd >= 0)
            (void)rewrite_queue_fd(held_fd, rec);
        else
            (void)update_req(rec);
    }
    return 0;
}

}  // namespace zel::sched
