// The record of who defined a printer (printers/<p>/definer): its text, its
// read with the checks that make it count, its write, and the rules a
// printer's jobs are judged by when the record is missing or bad. What the
// rules allow is the device and folder checks' business (zelprtconf.cpp,
// zelprtopen.cpp).
#include "zelprtconf.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"
#include "zelshared.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr std::size_t kDefinerNameMax = 64;

// A user name that can stand as one word of the record.
bool record_word(std::string_view w) {
    // The 64 limit counts bytes, and a name of exactly 64 still passes. An empty word is refused
    // because it would leave nothing after the record's last blank.
    if (w.empty() || w.size() > kDefinerNameMax || has_control(w)) return false;
    return w.find(' ') == std::string_view::npos && w.find('\t') == std::string_view::npos;
}

}  // namespace

PrinterDefiner root_in_person_definer() { return PrinterDefiner{true, 0, "root"}; }

std::string definer_record_path(const std::string& home, std::string_view printer) {
    return home + "/printers/" + std::string(printer) + "/definer";
}

// Writes one of two lines, both ended by a newline: "root", or "admin", a user number and a name,
// as in "admin 1001 alice". A dash stands for kNoAccount or for a name that record_word refuses,
// so the line keeps its three words whatever the name holds.
std::string definer_record_text(const PrinterDefiner& who) {
    if (who.in_person) return "root\n";
    const std::string uid = who.uid == kNoAccount ? std::string("-") : std::to_string(who.uid);
    return "admin " + uid + " " + (record_word(who.name) ? who.name : std::string("-")) + "\n";
}

// Takes exactly one line with its newline, so a record cut short before its end is refused. On
// false, `who` is left as it was.
bool parse_definer_record(std::string_view text, PrinterDefiner& who) {
    if (text.empty() || text.back() != '\n') return false;
    text.remove_suffix(1);
    if (text.find('\n') != std::string_view::npos) return false;
    if (text == "root") {
        who = root_in_person_definer();
        return true;
    }
    if (!text.starts_with("admin ")) return false;
    text.remove_prefix(6);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view uid = text.substr(0, blank), name = text.substr(blank + 1);
    // The name is everything after the second blank, so a fourth word puts a blank in it and fails
    // here.
    if (!record_word(name)) return false;
    PrinterDefiner out;
    out.in_person = false;
    out.name = std::string(name);
    if (uid == "-") {
        out.uid = kNoAccount;
    } else {
        unsigned long long v = 0;
        auto [end, ec] = std::from_chars(uid.data(), uid.data() + uid.size(), v);
        // from_chars must use up the whole word: "12x" stops early and an empty word gives an
        // error. The length limit also turns away numbers padded with zeros beyond ten digits, and
        // kNoAccount can be written only as a dash.
        if (ec != std::errc() || end != uid.data() + uid.size() || uid.size() > 10 || v >= kNoAccount) return false;
        out.uid = static_cast<uid_t>(v);
    }
    who = std::move(out);
    return true;
}

DefinerRecord read_definer_record(const std::string& home, std::string_view printer) {
    DefinerRecord r;
    if (!valid_name(printer, kPrinterNameMax)) {
        r.state = DefinerState::Bad;
        r.why = "the printer's name cannot be a folder's";
        return r;
    }
    const std::string path = definer_record_path(home, printer);
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO. O_NOFOLLOW guards
    // only the last part of the path.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno == ENOENT) return r;  // Missing
        r.state = DefinerState::Bad;
        r.why = errno == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(errno));
        return r;
    }
    // Bad is set ahead of the checks, so each early return below needs to fill in only `why`.
    r.state = DefinerState::Bad;
    struct stat st {};
    // The checks ask the open descriptor, not the path, so they concern the same file that is read
    // afterwards.
    if (::fstat(fd.get(), &st) != 0) {
        r.why = std::strerror(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.why = "it is no plain file";
        return r;
    }
    if (st.st_uid != 0) {
        r.why = "it is owned by user " + std::to_string(st.st_uid) + ", not root";
        return r;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        r.why = "users other than root can write it";
        return r;
    }
    if (st.st_nlink != 1) {
        r.why = "it has more than one name";
        return r;
    }
    std::string text;
    // The limit is one byte above the maximum, so that an oversized record shows by its length.
    if (read_fd(fd.get(), text, kDefinerRecordMax + 1) != 0) {
        r.why = std::strerror(errno);
        return r;
    }
    if (text.size() > kDefinerRecordMax || !parse_definer_record(text, r.definer)) {
        r.why = "it names no definer";
        return r;
    }
    r.state = DefinerState::Recorded;
    return r;
}

int write_definer_record(const std::string& home, std::string_view printer, const PrinterDefiner& who) {
    if (!valid_name(printer, kPrinterNameMax)) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = definer_record_path(home, printer);
    if (replace_whole(path, definer_record_text(who), 0644) != 0) return -1;
    return sync_dir_of(path);
}

// A missing record gives user 0 without in_person, which differs from a recorded "root". A bad one
// falls to kNoAccount, so damage to a record is never treated like its absence.
PrinterDefiner rules_of_record(const DefinerRecord& record) {
    switch (record.state) {
        case DefinerState::Recorded: return record.definer;
        case DefinerState::Missing: return PrinterDefiner{false, 0, "root"};
        case DefinerState::Bad: break;
    }
    return PrinterDefiner{false, kNoAccount, "-"};
}

}  // namespace zel
