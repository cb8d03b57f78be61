// Request records: look-up, change, repair, reading and rewriting queue files.
#include "zelreqrec.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellock.h"
#include "zelnames.h"
#include "zelshared.h"
#include "zeltypes.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel {
namespace {

bool line_has_key(const std::string& line, std::string_view key) {
    std::string_view k = key.substr(0, 2);
    return line.size() >= 3 && std::string_view(line).substr(0, 2) == k && line[2] == ' ';
}

bool value_ok(std::string_view key, std::string_view value) {
    return !has_control(value) && key.size() >= 2 && 3 + value.size() <= kRecordLineMax;
}

// Puts the value into the first line with the key; false when no line has it.
bool replace_req_value(RequestRecord& rec, std::string_view key, std::string_view value) {
    for (auto& line : rec.lines) {
        if (line_has_key(line, key)) {
            line.resize(3);
            line += value;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string RequestRecord::rid() const {
    if (lines.empty() || lines[0].size() < 3) return {};
    return lines[0].substr(3);
}

RequestRecord new_record(std::string_view rid) {
    RequestRecord rec;
    rec.lines.push_back("RI " + std::string(rid));
    return rec;
}

std::optional<std::string_view> find_req(const RequestRecord& rec, std::string_view key) {
    for (const auto& line : rec.lines)
        if (line_has_key(line, key)) return std::string_view(line).substr(3);
    return std::nullopt;
}

std::string_view get_req(const RequestRecord& rec, std::string_view key) {
    return find_req(rec, key).value_or(kNotFound);
}

int update_req_keyword(RequestRecord& rec, std::string_view key, std::string_view value) {
    if (!value_ok(key, value)) return -1;
    replace_req_value(rec, key, value);
    return 0;
}

int set_req_keyword(RequestRecord& rec, std::string_view key, std::string_view value) {
    if (!value_ok(key, value)) return -1;
    if (!replace_req_value(rec, key, value))
        rec.lines.push_back(std::string(key.substr(0, 2)) + " " + std::string(value));
    return 0;
}

int page_lines_of(std::string_view lp) {
    int n = 0;
    bool any = false;
    for (char c : lp.substr(0, 3)) {
        if (c == ' ' && !any) continue;
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        any = true;
    }
    return n < 1 || n > 256 ? 66 : n;
}

std::string time12(std::time_t t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012lld", static_cast<long long>(t));
    return buf;
}

namespace {
// The keys the repair leaves alone: the request id, and any key present.
bool repair_skips(const RequestRecord& rec, std::string_view key) { return key == "RI" || find_req(rec, key); }
}  // namespace

bool record_needs_no_repair(const RequestRecord& rec) {
    return std::all_of(valid_table.begin(), valid_table.end(),
                       [&rec](const auto& vk) { return repair_skips(rec, vk.key); });
}

int repair_record(RequestRecord& rec, std::string_view node, std::time_t now) {
    int added = 0;
    for (const auto& vk : valid_table) {
        std::string_view key = vk.key;
        if (repair_skips(rec, key)) continue;
        std::string value;
        if (key == "TL") {
            value = time12(now);
        } else if (key == "HO") {
            value = std::string(node) + "!" + std::string(find_req(rec, "US").value_or("Unknown"));
        } else if (key == "US") {
            std::string_view ho = find_req(rec, "HO").value_or("");
            std::size_t bang = ho.find('!');
            value = bang == std::string_view::npos ? "Unknown" : std::string(ho.substr(bang + 1));
        } else {
            value = vk.repair;
        }
        // A line made of another (HO from a long US) stays within the line
        // bound, so that it reads back as it was written.
        if (3 + value.size() > kRecordLineMax) value.resize(kRecordLineMax - 3);
        rec.lines.push_back(std::string(key) + " " + value);
        ++added;
    }
    return added;
}

std::string queue_file_text(const RequestRecord& rec) {
    std::string out;
    for (std::size_t i = 1; i < rec.lines.size(); ++i) {
        out += rec.lines[i];
        out += '\n';
    }
    return out;
}

std::string table_text(const RequestRecord& rec) {
    std::string out;
    for (const auto& line : rec.lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string queue_path(std::string_view rid) {
    std::string p = home_path("queues/");
    p += rid;
    return p;
}

std::string number_claim_path(std::string_view rid) {
    std::string p = home_path("constants/number/");
    p += rid;
    return p;
}

bool queue_size_ok(std::size_t size) { return size >= kQueueFileMin && size <= kQueueFileMax; }

namespace {
// The widest value the scheduler may write for a key, 0 for keys it never
// rewrites.
std::size_t widest_value(std::string_view key, std::size_t now) {
    struct Width {
        const char* key;
        std::size_t width;
    };
    static constexpr Width widths[] = {{"ST", 2},  {"EX", 11}, {"HD", 7},  {"DT", 14}, {"CP", 3},
                                       {"PT", 7},  {"PP", 7},  {"TL", 12}, {"TM", 12}, {"TE", 12}};
    if (key == "OP") return std::max(now + 4, std::size_t{5});
    for (const Width& w : widths)
        if (key == w.key) return std::max(now, w.width);
    return now;
}
}  // namespace

std::size_t largest_table_text(const RequestRecord& rec) {
    std::size_t size = 0;
    // The keys seen, each of two bytes a bit of its own.
    std::bitset<65536> seen;
    auto bit = [](std::string_view key) {
        return static_cast<std::size_t>(static_cast<unsigned char>(key[0])) << 8 | static_cast<unsigned char>(key[1]);
    };
    for (std::size_t i = 0; i < rec.lines.size(); ++i) {
        std::string_view line = rec.lines[i];
        if (i == 0 || line.size() < 3 || line[2] != ' ') {
            size += line.size() + 1;
            continue;
        }
        std::string_view key = line.substr(0, 2);
        if (seen.test(bit(key))) continue;  // the slot keeps the first
        seen.set(bit(key));
        size += 3 + widest_value(key, line.size() - 3) + 1;
    }
    for (std::string_view key : {"ST", "EX", "HD", "OP", "TM", "TE"})
        if (!seen.test(bit(key))) size += 3 + widest_value(key, 0) + 1;
    return size;
}

bool record_fits(const RequestRecord& rec) { return largest_table_text(rec) <= kRequestSlotText; }

std::size_t option_room(const RequestRecord& rec) {
    RequestRecord bare = rec;
    (void)set_req_keyword(bare, "OP", "");
    // An empty list counts as the 5 of "purge", a list of n as n + 4.
    std::size_t largest = largest_table_text(bare);
    if (largest > kRequestSlotText) return 0;
    return std::min(kOptionListMax, kRequestSlotText + 1 - largest);
}

int read_line(int fd, std::string& line, std::size_t size) {
    line.clear();
    if (size < 2) return -1;
    off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start == -1) return -1;
    std::string buf(size, '\0');
    ssize_t n = retry_eintr([&] { return ::read(fd, buf.data(), size); });
    if (n < 0) return -1;
    if (n == 0) return 0;
    std::string_view got(buf.data(), static_cast<std::size_t>(n));
    std::size_t nl = got.find('\n');
    if (nl != std::string_view::npos && nl <= size - 1) {
        line.assign(got.substr(0, std::min(nl, size - 1)));
        ::lseek(fd, start + static_cast<off_t>(nl) + 1, SEEK_SET);
        return static_cast<int>(nl + 1);
    }
    if (static_cast<std::size_t>(n) < size) {  // last line without a newline
        line.assign(got);
        return static_cast<int>(n);
    }
    // Longer than size-1: keep size-1 characters and skip the rest of the line.
    line.assign(got.substr(0, size - 1));
    off_t pos = start + static_cast<off_t>(size - 1);
    ::lseek(fd, pos, SEEK_SET);
    char chunk[512];
    for (;;) {
        ssize_t m = retry_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
        if (m <= 0) break;
        std::string_view c(chunk, static_cast<std::size_t>(m));
        std::size_t p = c.find('\n');
        if (p != std::string_view::npos) {
            pos += static_cast<off_t>(p) + 1;
            break;
        }
        pos += m;
    }
    ::lseek(fd, pos, SEEK_SET);
    return static_cast<int>(size - 1);
}

int take_line(std::string_view& rest, std::string& line, std::size_t size) {
    line.clear();
    if (size < 2 || rest.empty()) return 0;
    std::string_view window = rest.substr(0, size);
    std::size_t nl = window.find('\n');
    if (nl != std::string_view::npos) {
        line.assign(window.substr(0, nl));
        rest.remove_prefix(nl + 1);
        return static_cast<int>(nl + 1);
    }
    if (window.size() < size) {  // last line without a newline
        line.assign(window);
        rest = {};
        return static_cast<int>(window.size());
    }
    // Longer than size-1: keep size-1 characters and skip the rest of the line.
    line.assign(window.substr(0, size - 1));
    std::size_t end = rest.find('\n', size - 1);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return static_cast<int>(size - 1);
}

int read_queue_lines(int fd, RequestRecord& rec, std::size_t max_lines) {
    // A sound queue file is a few hundred bytes: it is read whole (up to a
    // bound no sound file comes near; until two reads agree, as a writer may
    // be changing fields in place) and cut into lines in memory.
    std::string text;
    if (read_settled(fd, text, 1 << 20) != 0) return -1;
    return parse_queue_text(text, rec, max_lines);
}

int parse_queue_text(std::string_view text, RequestRecord& rec, std::size_t max_lines) {
    std::string_view rest = text;
    std::size_t count = 0;
    std::string line;
    while (take_line(rest, line) > 0) {
        if (line.empty()) continue;  // the padding of a rewrite that shrank
        if (++count > max_lines) return -2;
        rec.lines.push_back(line);
    }
    return static_cast<int>(count);
}

int rewrite_queue_text(int fd, const std::string& path, std::string_view text, bool sync, bool sync_same,
                       Fd* unsynced) {
    return replace_held(fd, path, text, sync, sync_same, unsynced);
}

int create_queue_file(const std::string& path, std::string_view text, mode_t mode, Fd& kept, bool durable) {
    if (Fd fd(open_nameless(path)); fd) {
        if (write_all(fd.get(), text) == -1 || ::fchmod(fd.get(), mode) == -1 ||
            (durable && retry_eintr([&] { return ::fsync(fd.get()); }) == -1))
            return -1;
        if (link_nameless(fd.get(), path) == 0) {
            kept = std::move(fd);
            // The new name is synced too: the file is found again after a
            // crash of the machine, not only its data.
            return durable ? sync_dir_of(path) : 0;
        }
        if (errno == EEXIST) return -1;
        // No /proc to link through: a named temporary as below.
    }
    std::string tmp = hidden_temp_template(path);
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return -1;
    int err = 0;
    if (write_all(fd.get(), text) == -1 || ::fchmod(fd.get(), mode) == -1 ||
        (durable && retry_eintr([&] { return ::fsync(fd.get()); }) == -1))
        err = errno;
    // Moved into place only where no file has the name (never over one);
    // a file system without that kind of rename gets a link and an unlink.
    if (err == 0 && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        kept = std::move(fd);
        return durable ? sync_dir_of(path) : 0;
    }
    if (err == 0 && errno != EINVAL && errno != ENOSYS) err = errno;
    if (err == 0 && ::link(tmp.c_str(), path.c_str()) == -1) err = errno;
    ::unlink(tmp.c_str());
    if (err != 0) {
        errno = err;
        return -1;
    }
    kept = std::move(fd);
    // The new name is synced too: the file is found again after a crash of
    // the machine, not only its data.
    return durable ? sync_dir_of(path) : 0;
}

int rewrite_known_queue_text(int fd, const std::string& path, std::string_view old_text, std::string_view text,
                             bool sync) {
    if (text == old_text) {
        if (!sync) return 0;
        if (retry_eintr([&] { return ::fdatasync(fd); }) != 0) return -1;
        return sync_dir_of(path);
    }
    return replace_held(fd, path, text, sync, true);
}

namespace {

// The queue file of `rec` opened for its rewrite, under its writers' lock
// (a lock that cannot be taken is logged and the rewrite goes on).
bool open_for_update(const RequestRecord& rec, std::string& path, Fd& fd, StateLock& lock) {
    std::string rid = rec.rid();
    if (!valid_rid(rid)) {
        errno = EINVAL;
        return false;
    }
    path = queue_path(rid);
    fd = Fd(retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); }));
    if (!fd) return false;
    (void)lock_queues(fd.get(), path, lock);
    return true;
}

}  // namespace

int update_req(const RequestRecord& rec, bool durable, Fd* unsynced) {
    std::string path;
    Fd fd;
    StateLock lock;
    if (!open_for_update(rec, path, fd, lock)) return -1;
    if (rewrite_queue_text(fd.get(), path, queue_file_text(rec), durable, true, unsynced) == -1) return -1;
    return fd.reset() == 0 ? 0 : -1;
}

int update_req_before_file_sync(const RequestRecord& rec) {
    std::string path;
    Fd fd;
    StateLock lock;
    if (!open_for_update(rec, path, fd, lock)) return -1;
    std::string text = queue_file_text(rec);
    std::string old;
    int in_place = 0;
    if (read_fd(fd.get(), old, kQueueFileMax + 1) == 0) {
        // The file's text with its status line (the first) saying the
        // record's status.
        std::string status_only = old;
        std::size_t at = status_only.starts_with("ST ") ? 0 : status_only.find("\nST ");
        std::optional<std::string_view> st = find_req(rec, "ST");
        bool found = false;
        if (at != std::string::npos && st) {
            if (at > 0) ++at;
            std::size_t end = status_only.find('\n', at);
            if (end != std::string::npos) {
                status_only.replace(at + 3, end - at - 3, *st);
                found = true;
            }
        }
        // Nothing to change: the file's data is the later sync's to keep.
        if (found && status_only == old) return fd.reset() == 0 ? 0 : -1;
        if (found) in_place = change_bytes_held(fd.get(), old, status_only);
    }
    if (in_place < 0) return -1;
    if (in_place == 0 && rewrite_queue_text(fd.get(), path, text, true) == -1) return -1;
    return fd.reset() == 0 ? 0 : -1;
}

}  // namespace zel
