// The per-job printer-control set prtcntl/<name><pid>/: the free-print port's
// selection string, the printer commands of the capability file pcap/<type>
// for the request's CCCC=value options, the ezpcap begin and end strings,
// and the source set's own files behind them. Made and removed with system
// calls only.
#include "zelprint.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

// Longer capability lines are cut to this length and still parsed, not rejected.
constexpr std::size_t kPcapLineMax = 256;
constexpr std::size_t kPcapParamsMax = 30;
constexpr std::size_t kPcapValueMax = 99;
// Budget for the options kept from one request, counting each word's length plus one. A
// nine-character word such as CCCC=bold takes 10, so ten of them fill it.
constexpr std::size_t kOptionsHeldMax = 100;
constexpr std::size_t kEzpcapLineMax = 512;
constexpr const char* kParts[] = {"preload", "postload", "precopy", "postcopy"};

// A character that is no hex digit counts as 0 instead of failing, so "4G" decodes to the byte
// 0x40.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

struct PcapParam {
    char kind = 'p';  // 'p', or 'e' for a value that takes an environment variable
    std::string name;
    char format = 'a';
    std::string value;
};

struct PcapEntry {
    char kind = 'o';  // 'o' or 'm'
    std::string code;
    std::vector<PcapParam> params;
};

// Parameter lines belong to the latest 'o' or 'm' line above them, and those ahead of the first
// entry are dropped. A malformed parameter line is skipped without ending its entry.
std::vector<PcapEntry> parse_pcap(std::string_view text) {
    std::vector<PcapEntry> entries;
    bool in_entry = false;
    for (std::string line : split_lines(text)) {
        if (line.size() > kPcapLineMax) line.resize(kPcapLineMax);
        if (line.empty()) continue;
        char k = line[0];
        if ((k == 'o' || k == 'm') && line.size() >= 5) {
            entries.push_back({k, line.substr(1, 4), {}});
            in_entry = true;
        } else if ((k == 'p' || k == 'e') && in_entry) {
            // Only the first three colons separate fields, so the value may contain colons itself.
            // "pland:x:h:1b45" gives name "land", format 'h' and value "1b45"; the "x" between the
            // first two colons is ignored.
            auto c1 = line.find(':');
            if (c1 == std::string::npos) continue;
            auto c2 = line.find(':', c1 + 1);
            if (c2 == std::string::npos || c2 + 1 >= line.size()) continue;
            char format = line[c2 + 1];
            if (format != 'a' && format != 'h') continue;
            auto c3 = line.find(':', c2 + 1);
            if (c3 == std::string::npos) continue;
            auto& params = entries.back().params;
            if (params.size() >= kPcapParamsMax) continue;
            params.push_back({k, line.substr(1, std::min<std::size_t>(c1 - 1, 49)), format, line.substr(c3 + 1)});
        }
    }
    return entries;
}

std::string per_job_dir(const std::string& home, std::string_view name) {
    return home + "/prtcntl/" + std::string(name);
}

// Appends bytes to a file of the per-job set; 0 when all were written.
int append_bytes(const std::string& path, std::string_view data) {
    // Opened without O_CREAT: the part must already have been made by make_new_directory,
    // otherwise the append fails with -1.
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) return -1;
    return write_all(fd.get(), data);
}

// Appends the content of a file (read in blocks) to a file of the per-job set.
void append_file(const std::string& to, const std::string& from) {
    std::string data;
    if (read_file(from, data, 1 << 24) == 0) append_bytes(to, data);
}

// Makes the set on the first call and returns true at once on later ones, so each source of
// strings can ask for it. An existing directory of the same name is a failure, not something to
// reuse. On failure `control` and `made` keep their values.
bool make_new_directory(const std::string& home, std::string& control, bool& made) {
    if (made) return true;
    std::string name = control + std::to_string(::getpid());
    std::string dir = per_job_dir(home, name);
    if (::mkdir(dir.c_str(), 0755) == -1) return false;
    for (const char* part : {"preload", "postload"}) {
        std::string p = dir + "/" + part;
        int fd = retry_eintr([&] {
            return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        });
        if (fd < 0) {
            // rmdir needs an empty directory, so a part created in an earlier turn of the loop has
            // to go too.
            remove_prntcntl(home, name);
            return false;
        }
        ::close(fd);
    }
    control = name;
    made = true;
    return true;
}

}  // namespace

// The order of steps matters: hex decoding, then the argument, then the escapes, then the cuts. A
// "%s" written in hex as 2573 is therefore still replaced, and "\r" or "\n" inside the argument is
// converted as well.
std::string pcap_decode(std::string_view value, char format, const std::string* arg) {
    std::string v;
    if (format == 'h') {
        for (std::size_t i = 0; i < value.size(); i += 2) {
            // With an odd number of digits the last one stands alone: "1b4" becomes the bytes 0x1b
            // and 0x04.
            if (i + 1 < value.size()) v += static_cast<char>(hex_digit(value[i]) * 16 + hex_digit(value[i + 1]));
            else v += static_cast<char>(hex_digit(value[i]));
        }
    } else {
        v = value;
    }
    // Just the first "%s" is replaced; without an argument it stays in the text as it is.
    if (arg != nullptr)
        if (auto p = v.find("%s"); p != std::string::npos) v.replace(p, 2, *arg);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'r' || v[i + 1] == 'n')) {
            out += v[i + 1] == 'r' ? '\r' : '\n';
            ++i;
        } else {
            out += v[i];
        }
    }
    // The value ends at its first zero byte, so hex "1b0045" yields the single byte 0x1b.
    if (auto z = out.find('\0'); z != std::string::npos) out.resize(z);
    if (out.size() > kPcapValueMax) out.resize(kPcapValueMax);
    return out;
}

// Returns false on a quote that does not pair up; `words` may then already hold the options before
// it.
bool select_pcap_options(std::string_view options, std::vector<std::string>& words) {
    words.clear();
    std::string_view t = options;
    // Takes off the quotes wrapped around the whole list, so that they are not read as the start
    // of a quoted word.
    if (t.substr(0, 2) == "\" ") t.remove_prefix(2);
    if (t.size() >= 2 && t.substr(t.size() - 2) == "\" ") t.remove_suffix(2);
    else if (!t.empty() && t.back() == '"') t.remove_suffix(1);
    std::size_t held = 0, i = 0;
    while (i < t.size()) {
        if (t[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        // A quoted word may contain spaces; its quotes are not kept.
        if (t[i] == '"') {
            auto close = t.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            word = t.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            auto end = t.find(' ', i);
            if (end == std::string_view::npos) end = t.size();
            word = t.substr(i, end - i);
            if (word.find('"') != std::string::npos) return false;
            i = end;
        }
        // Words without '=' in fifth place are passed over silently, and so are words beyond the
        // budget. A later, shorter word can still fit: with 90 held, a word of 12 is skipped (103)
        // but one of 9 is taken (100).
        if (word.size() >= 5 && word[4] == '=' && words.size() < 100 &&
            held + word.size() + 1 <= kOptionsHeldMax) {
            held += word.size() + 1;
            words.push_back(word);
        }
    }
    return true;
}

// Output follows the order of the capability file, not that of the options. An option given twice
// adds its string twice.
std::string pcap_strings(std::string_view pcap, const std::vector<std::string>& words) {
    std::string out;
    for (const auto& e : parse_pcap(pcap)) {
        // Keeps the calls of params.front() below valid.
        if (e.params.empty()) continue;
        bool named = false;
        for (const auto& w : words) {
            if (w.compare(0, 4, e.code) != 0) continue;
            named = true;
            // Relies on select_pcap_options, which keeps only words of at least five characters;
            // "CCCC=" gives an empty value here.
            std::string value = w.substr(5);
            const PcapParam* hit = nullptr;
            for (const auto& p : e.params)
                if (p.name == value) {
                    hit = &p;
                    break;
                }
            const auto& first = e.params.front();
            if (hit != nullptr) out += pcap_decode(hit->value, hit->format, nullptr);
            else if (first.name == "LITERAL") out += pcap_decode(first.value, first.format, &value);
            else out += pcap_decode(first.value, first.format, nullptr);  // the entry's default
        }
        // An 'm' entry is sent even when no option names it, while an 'o' entry needs an option.
        if (!named && e.kind == 'm') {
            const auto& first = e.params.front();
            std::string env;
            const std::string* arg = nullptr;
            if (first.kind == 'e')
                if (const char* v = std::getenv(first.name.c_str())) {
                    env = v;
                    arg = &env;
                }
            out += pcap_decode(first.value, first.format, arg);
        }
    }
    return out;
}

// The last matching line of the table wins. The result is the content of a named file or the text
// on the line itself, and empty when nothing matches or the file cannot be read.
std::string ezpcap_string(std::string_view table, std::string_view printer, std::string_view form,
                          bool begin) {
    std::string key = std::string(printer) + "_" + std::string(form) + "_" + (begin ? "begin" : "end");
    std::string found;
    bool have = false;
    for (std::string line : split_lines(table)) {
        if (line.size() > kEzpcapLineMax) line.resize(kEzpcapLineMax);
        // The key has no closing underscore, so "lp1_letter_begin" finds both the "begin_" and the
        // "beginfile_" lines.
        if (line.compare(0, key.size(), key) == 0) {
            found = line;
            have = true;
        }
    }
    if (!have) return {};
    std::string file_tag = std::string(begin ? "beginfile_" : "endfile_");
    std::string text_tag = std::string(begin ? "begin_" : "end_");
    // Drops printer, form and their two underscores: for "lp1" and "letter" that is 3 + 6 + 2 = 11
    // characters, leaving the tag in front.
    std::string rest = found.substr(printer.size() + form.size() + 2);
    if (rest.compare(0, file_tag.size(), file_tag) == 0) {
        std::string path = rest.substr(file_tag.size(), 127);
        std::string data;
        if (read_file(path, data, 1 << 24) != 0) return {};
        return data;
    }
    if (rest.compare(0, text_tag.size(), text_tag) == 0) return rest.substr(text_tag.size());
    return {};
}

// `control` comes in as the source set's name and leaves as the per-job name when `made` is true.
// Returns -2 when the free-print selection cannot be stored and -1 when the options or the
// capability file cannot be used. A -1 can come with `made` true, so the caller must look at
// `made` to know whether there is a set to remove.
int make_prntcntl(const std::string& home, int port, std::string& control, std::string_view pcap_type,
                  std::string_view options, std::string_view printer, std::string_view form, bool& made) {
    made = false;
    // Kept because make_new_directory overwrites `control`, while the source's files are still
    // needed at the end.
    const std::string source = control;
    int result = 0;

    if (port >= 1 && port <= 8) {
        std::optional<std::string> selection = const_freeprint(port, home);
        if (!selection || !make_new_directory(home, control, made)) return -2;
        if (append_bytes(per_job_dir(home, control) + "/preload", *selection) != 0) {
            // Undoes everything, so the caller gets back the source name and no set is left
            // behind.
            remove_prntcntl(home, control);
            control = source;
            made = false;
            return -2;
        }
    }

    bool carry = true;
    if (pcap_type != "none") {
        std::vector<std::string> words;
        if (!select_pcap_options(options, words)) {
            // No early return: a set already made for the free-print port still receives the
            // source's files below.
            result = -1;
        } else if (!words.empty()) {
            std::string pcap;
            if (!make_new_directory(home, control, made)) return -1;
            // The type is checked as a name before it becomes part of a path.
            if (!valid_name(pcap_type, 127) || read_file(home + "/pcap/" + std::string(pcap_type), pcap, 1 << 20) != 0)
                result = -1;
            else
                append_bytes(per_job_dir(home, control) + "/preload", pcap_strings(pcap, words));
        }
    } else {
        std::string table_path;
        table_path = const_ezpcap(home);
        if (!table_path.empty()) {
            std::string table;
            if (!table_path.empty() && read_file(table_path, table, 1 << 24) == 0) {
                std::string b = ezpcap_string(table, printer, form, true);
                std::string e = ezpcap_string(table, printer, form, false);
                // With neither string there is no reason for a per-job set, and the source set
                // stays in use.
                if (!b.empty() || !e.empty()) {
                    if (make_new_directory(home, control, made)) {
                        append_bytes(per_job_dir(home, control) + "/preload", b);
                        append_bytes(per_job_dir(home, control) + "/postload", e);
                    }
                }
            }
        }
    }

    // Runs last because the parts are appended to: the job's own strings come first and the
    // source's follow, in preload and postload alike.
    if (made && carry) {
        std::string src = per_job_dir(home, source);
        std::string dst = per_job_dir(home, control);
        struct stat st {};
        if (::stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            append_file(dst + "/preload", src + "/preload");
            append_file(dst + "/postload", src + "/postload");
            copy_file(src + "/precopy", dst + "/precopy", 0644);
            copy_file(src + "/postcopy", dst + "/postcopy", 0644);
        }
    }
    return result;
}

// Works on a half-made set, since errors of missing parts are ignored. Give it only a name that
// make_prntcntl returned with `made` true; otherwise the name is the source set's and its files
// would be deleted.
void remove_prntcntl(const std::string& home, std::string_view control) {
    std::string dir = per_job_dir(home, control);
    for (const char* part : kParts) ::unlink((dir + "/" + part).c_str());
    ::rmdir(dir.c_str());
}

}  // namespace zel
