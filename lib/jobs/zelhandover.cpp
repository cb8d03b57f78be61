// The hand-over mark of a request sent whole to a remote spooler: its
// format, its durable write and its one-time accounting.
#include "zelhandover.h"

#include "zelacct.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zellog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

std::string handover_name(std::string_view rid) { return std::string(rid) + ".sent"; }

std::string handover_path(const std::string& home, std::string_view rid) { return home + "/tmp/" + handover_name(rid); }

std::optional<Handover> parse_handover(std::string_view text) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos || nl == 0 || nl > 3) return std::nullopt;
    Handover h;
    for (char c : text.substr(0, nl)) {
        if (c < '0' || c > '9') return std::nullopt;
        h.code = h.code * 10 + (c - '0');
    }
    if (h.code != 0 && h.code != 12) return std::nullopt;  // the codes of a job handed over
    std::string_view rest = text.substr(nl + 1);
    if (rest.empty()) return h;
    if (!rest.starts_with("A ") || rest.back() != '\n') return std::nullopt;
    std::string_view line = rest.substr(2);
    if (line.size() > kAcctLineMax) return std::nullopt;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    h.acct_line = std::string(line);
    return h;
}

std::string handover_text(const Handover& h) {
    std::string text = std::to_string(h.code) + "\n";
    if (!h.acct_line.empty()) text += "A " + h.acct_line;
    return text;
}

int write_handover(const std::string& home, std::string_view rid, const Handover& h) {
    std::string path = handover_path(home, rid);
    std::string tmp = path + ".XXXXXX";
    Fd fd(retry_eintr([&] { return ::mkostemp(tmp.data(), O_CLOEXEC); }));
    if (!fd) return errno;
    int err = 0;
    if (write_all(fd.get(), handover_text(h)) != 0 || ::fsync(fd.get()) != 0) err = errno;
    if (fd.reset() != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        return err;
    }
    // The rename is durable only once the directory is.
    Fd dir(retry_eintr([&] { return ::open((home + "/tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir || ::fsync(dir.get()) != 0) return errno;
    return 0;
}

std::optional<Handover> read_handover(const std::string& home, std::string_view rid) {
    return read_handover_at(AT_FDCWD, handover_path(home, rid));
}

std::optional<Handover> read_handover_at(int dir, const std::string& name) {
    Fd fd(open_noatime(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the system writes the mark: a file planted by another user must
    // not make a request count as sent.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::nullopt;
    // A regular file reads short only at its end: one read takes the mark.
    std::string text(4 + 2 + kAcctLineMax + 1, '\0');
    ssize_t n = retry_eintr([&] { return ::read(fd.get(), text.data(), text.size()); });
    if (n < 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return parse_handover(text);
}

void settle_handover_accounting(const std::string& home, std::string_view rid, Handover& h) {
    if (h.acct_line.empty()) return;
    std::string line = std::move(h.acct_line);
    h.acct_line.clear();
    if (write_handover(home, rid, h) != 0) return;  // unsure whether it is written: never twice
    if (const_acctlog(home) > 0) (void)append_locked(home + "/messages/acctlog", line, O_SYNC, false);
}

void remove_handover(const std::string& home, std::string_view rid) { unlink_if_present(handover_path(home, rid)); }

std::string end_mark_name(std::string_view rid) { return std::string(rid) + ".end"; }

int write_end_mark(const std::string& home, std::string_view rid) {
    const std::string path = home + "/tmp/" + end_mark_name(rid);
    const std::string kept = home + "/tmp/end.mark";
    // A name left over for this request (a link not followed) gives way.
    auto link_kept = [&] {
        if (::link(kept.c_str(), path.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
        ::unlink(path.c_str());
        return ::link(kept.c_str(), path.c_str()) == 0;
    };
    if (link_kept()) {
        // Only this code writes the kept file; anything else in its place
        // (not a regular file of root's or ours of the mark's size) goes.
        struct stat st {};
        if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_uid == 0 || st.st_uid == ::geteuid()) && st.st_size == 2)
            return 0;
        ::unlink(path.c_str());
        ::unlink(kept.c_str());
    } else if (errno != ENOENT) {
        // A kept entry that takes no new name (a directory, a file of too
        // many names) gives way to the new mark.
        if (::unlink(kept.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(kept.c_str());
    }
    ::unlink(path.c_str());
    Fd fd(retry_eintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (!fd) return errno;
    if (write_all(fd.get(), "0\n") != 0) return errno;
    if (fd.reset() != 0) return errno;
    (void)::link(path.c_str(), kept.c_str());  // the kept file for the next marks
    return 0;
}

bool end_mark_at(int dir, const std::string& name) {
    Fd fd(open_noatime(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    // Only the system writes the mark, as the hand-over mark.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()))
        return false;
    std::string text;
    return read_fd(fd.get(), text, 3) == 0 && text == "0\n";
}

bool has_end_mark(const std::string& home, std::string_view rid) {
    return end_mark_at(AT_FDCWD, home + "/tmp/" + end_mark_name(rid));
}

void remove_end_mark(const std::string& home, std::string_view rid) {
    unlink_if_present(home + "/tmp/" + end_mark_name(rid));
}

}  // namespace zel
