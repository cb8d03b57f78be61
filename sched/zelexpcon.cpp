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

SlotView::SlotView(int slot) {
    const RequestSlot& s = table.slot(slot);
    std::string_view text(s.text, strnlen(s.text, sizeof s.text));
    // The lines as split_lines cuts them: at newlines, a last line without
    // one kept whole; as many as expand keeps.
    while (!text.empty() && count_ < lines_.size()) {
        std::size_t nl = text.find('\n');
        lines_[count_++] = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
}

std::optional<std::string_view> SlotView::find(std::string_view key) const {
    std::string_view k = key.substr(0, 2);
    for (std::size_t i = 0; i < count_; ++i) {
        std::string_view line = lines_[i];
        if (line.size() >= 3 && line.substr(0, 2) == k && line[2] == ' ') return line.substr(3);
    }
    return std::nullopt;
}

std::string_view SlotView::get(std::string_view key) const { return find(key).value_or("NotFound"); }

std::string_view SlotView::rid() const {
    if (count_ == 0 || lines_[0].size() < 3) return {};
    return lines_[0].substr(3);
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

bool fits_repaired(const RequestRecord& rec) {
    // A record the repair adds nothing to is its own repaired form: no copy
    // of it need be made and repaired.
    if (record_needs_no_repair(rec)) return record_fits(rec);
    RequestRecord trial = rec;
    bool changed = false;
    (void)repaired_text(trial, changed);
    return record_fits(trial);
}

int rewrite_queue_fd(int fd, const RequestRecord& rec, bool sync) {
    return rewrite_queue_text(fd, queue_path(rec.rid()), queue_file_text(rec), sync);
}

namespace {
// The slot text of a record as it stands: its lines, each with a newline.
std::string plain_text(const RequestRecord& rec) {
    std::string text;
    std::size_t n = std::min(rec.lines.size(), kRecordLines);
    for (std::size_t i = 0; i < n; ++i) {
        text += rec.lines[i];
        text += '\n';
    }
    return text;
}
}  // namespace

bool slot_holds(const RequestRecord& rec, int slot) {
    const RequestSlot& s = table.slot(slot);
    std::string text = plain_text(rec);
    return s.time == static_cast<std::int32_t>(rec.end_time) &&
           std::string_view(s.text, strnlen(s.text, sizeof s.text)) == text;
}

int contract(RequestRecord& rec, int slot, bool repair, int held_fd, bool* unsynced) {
    bool changed = false;
    std::string text;
    if (repair && record_needs_no_repair(rec)) {
        // Nothing is added to it: only a repeated key is left out.
        text = repaired_text(rec, changed);
        if (text.size() > kRequestSlotText) return -1;
    } else if (repair) {
        RequestRecord trial = rec;
        text = repaired_text(trial, changed);
        if (text.size() > kRequestSlotText) return -1;
        rec = std::move(trial);
    } else {
        text = plain_text(rec);
        if (text.size() > kRequestSlotText) return -1;
    }
    RequestSlot& s = table.slot(slot);
    s.time = static_cast<std::int32_t>(rec.end_time);
    std::memset(s.text, 0, sizeof s.text);
    std::memcpy(s.text, text.data(), text.size());
    if (changed) {
        if (held_fd >= 0) {
            (void)rewrite_queue_fd(held_fd, rec, unsynced == nullptr);
            if (unsynced != nullptr) *unsynced = true;
        } else {
            (void)write_req(rec);
        }
    }
    return 0;
}

}  // namespace zel::sched
