// Printer configuration: parse and build over bytes, locked read and rewrite,
// printer names and modes, free-print ports and the constants' defaults.
#include "zelprtconf.h"

#include "zelbeneath.h"
#include "zelconst.h"
#include "zelfd.h"
#include "zelfiles.h"
#include "zelhome.h"
#include "zellog.h"
#include "zelnames.h"
#include "zelshared.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// The table's keys end with their colon, which is taken off for use in messages.
std::string key_name(std::size_t i) {
    std::string k = config_keys[i].key;
    k.pop_back();
    return k;
}

FileError fail(std::string what, int err = 0) { return FileError{std::move(what), err}; }

// errno is copied before the message is put together, since building strings may change it.
FileError sys_fail(const std::string& what) {
    int e = errno;
    return FileError{what + ": " + std::strerror(e), e};
}

}  // namespace

// Compares everything up to and including the first colon with the table, exactly and with case,
// so a blank before the key makes it unknown. Colons in the value do no harm, as only the first
// one is looked at.
int config_key_index(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string_view key = line.substr(0, colon + 1);
    for (std::size_t i = 0; i < config_keys.size(); ++i)
        if (key == config_keys[i].key) return static_cast<int>(i);
    return -1;
}

// Fills cfg from the text, with the present bits telling which keys the text really held. A key
// that is absent keeps the value cfg had on entry, so a caller can set defaults first. On an error
// cfg is left as it was.
FileError parse_config(std::string_view text, PrinterConfig& cfg) {
    if (text.size() > kConfigMaxSize)
        return fail("configuration of " + std::to_string(text.size()) + " bytes, more than " +
                    std::to_string(kConfigMaxSize));
    // The work is done on a copy that replaces cfg only after the last line has passed.
    PrinterConfig out = cfg;
    out.present.reset();
    std::size_t pos = 0;
    int number = 0;
    while (pos < text.size()) {
        ++number;
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.size() > kConfigLineMax)
            return fail("line " + std::to_string(number) + " of " + std::to_string(line.size()) +
                        " characters, more than " + std::to_string(kConfigLineMax));
        if (has_control(line))
            return fail("line " + std::to_string(number) + " holds a control character");
        int k = config_key_index(line);
        // Unknown lines are passed over, and of several lines with the same key the first counts.
        // merge_config rewrites the first one too, and the two must agree, or a changed value
        // would not be the one read back.
        if (k < 0 || out.present[static_cast<std::size_t>(k)]) continue;
        std::string_view value = line.substr(line.find(':') + 1);
        // Just the one blank that build_config writes after the colon is taken off. Further blanks
        // belong to the value, so a value that begins with a blank survives a write and a read.
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        out.values[static_cast<std::size_t>(k)] = value;
        out.present.set(static_cast<std::size_t>(k));
    }
    cfg = std::move(out);
    return {};
}

// Writes the lines in the order of the key table, not in that of a file read earlier. `out` is
// emptied first and filled at the very end, so after an error it holds no half text.
FileError build_config(const PrinterConfig& cfg, std::string& out, bool present_only) {
    out.clear();
    std::string text;
    for (std::size_t i = 0; i < config_keys.size(); ++i) {
        if (present_only && !cfg.present[i]) continue;
        const std::string& value = cfg.values[i];
        if (has_control(value)) return fail(key_name(i) + " value holds a control character");
        // Key, one blank and value without the newline: the same length parse_config measures, so
        // a line accepted here is accepted when it is read.
        std::size_t len = std::strlen(config_keys[i].key) + 1 + value.size();
        if (len > kConfigLineMax)
            return fail(key_name(i) + " line of " + std::to_string(len) + " characters, more than " +
                        std::to_string(kConfigLineMax));
        text += config_keys[i].key;
        text += ' ';
        text += value;
        text += '\n';
    }
    // Lines that each fit may still be too much together. The newlines count here.
    if (text.size() > kConfigMaxSize)
        return fail("configuration of " + std::to_string(text.size()) + " bytes, more than " +
                    std::to_string(kConfigMaxSize));
    out = std::move(text);
    return {};
}

namespace {
// "Key: value" of one key, checked as build_config checks it.
FileError key_line(const PrinterConfig& cfg, std::size_t i, std::string& line) {
    const std::string& value = cfg.values[i];
    if (has_control(value)) return fail(key_name(i) + " value holds a control character");
    line = config_keys[i].key;
    line += ' ';
    line += value;
    if (line.size() > kConfigLineMax)
        return fail(key_name(i) + " line of " + std::to_string(line.size()) + " characters, more than " +
                    std::to_string(kConfigLineMax));
    return {};
}
}  // namespace

// Changes the lines of the chosen keys in a file's text and keeps the rest in order: unknown
// lines, comments and keys not in `keys`. If a file holds the first and third key of the table and
// the second is set, the new line goes between them. An error leaves `out` empty.
FileError merge_config(std::string_view old_text, const PrinterConfig& cfg,
                       const std::bitset<kConfigKeyCount>& keys, std::string& out) {
    out.clear();
    if (old_text.size() > kConfigMaxSize)
        return fail("configuration of " + std::to_string(old_text.size()) + " bytes, more than " +
                    std::to_string(kConfigMaxSize));
    // The file's lines, each with the key it holds (-1: none).
    struct Line {
        std::string text;
        int key;
    };
    std::vector<Line> lines;
    for (std::size_t pos = 0; pos < old_text.size();) {
        std::size_t nl = old_text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? old_text.size() : nl;
        std::string_view line = old_text.substr(pos, end - pos);
        lines.push_back({std::string(line), config_key_index(line)});
        // For a last line without a newline this goes one past the size, which ends the loop. A
        // final newline does not produce an extra empty line.
        pos = end + 1;
    }
    // An empty text counts as ended, so the first line put into it gets its newline.
    const bool last_ended = old_text.empty() || old_text.back() == '\n';
    bool added = false;
    // The keys come in table order, so a key inserted in one round can serve as the neighbour of
    // the next one.
    for (std::size_t i = 0; i < kConfigKeyCount; ++i) {
        if (!keys[i]) continue;
        std::string text;
        if (FileError e = key_line(cfg, i, text)) return e;
        const int k = static_cast<int>(i);
        // The first line of the key is replaced because it is the one parse_config reads. Later
        // duplicates stay in the file and stay without effect.
        auto first = std::find_if(lines.begin(), lines.end(), [&](const Line& l) { return l.key == k; });
        if (first != lines.end()) {
            first->text = std::move(text);
            continue;
        }
        // In its place: after the last line of a key before it, else before
        // the first key line, else at the end.
        auto at = lines.end();
        // Searched from the end, to find the last line whose key comes earlier in the table. Lines
        // without a known key (-1) are no landmark.
        auto before = std::find_if(lines.rbegin(), lines.rend(), [&](const Line& l) { return l.key >= 0 && l.key < k; });
        if (before != lines.rend()) {
            // base() of a reverse iterator points just behind the line found, which is where
            // insert must put the new one.
            at = before.base();
        } else {
            at = std::find_if(lines.begin(), lines.end(), [](const Line& l) { return l.key >= 0; });
        }
        // Must be settled before the insert, which makes `at` and the old end() invalid.
        added = added || at == lines.end();
        lines.insert(at, Line{std::move(text), k});
    }
    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        result += lines[i].text;
        // A last line without a newline stays so, unless a line follows it now.
        if (i + 1 < lines.size() || last_ended || added) result += '\n';
    }
    // Replacing or adding lines can push a file over the limit that it kept before, so the result
    // is measured again.
    if (result.size() > kConfigMaxSize)
        return fail("configuration of " + std::to_string(result.size()) + " bytes, more than " +
                    std::to_string(kConfigMaxSize));
    out = std::move(result);
    return {};
}

// Cuts values longer than their field, counted in bytes. A width of 0 in the table means that the
// key has no limit of its own.
void clip_to_widths(PrinterConfig& cfg) {
    for (std::size_t i = 0; i < config_keys.size(); ++i)
        if (config_keys[i].width != 0 && cfg.values[i].size() > config_keys[i].width)
            cfg.values[i].resize(config_keys[i].width);
}

// With home "/h" and printer "lp1" this is "/h/printers/lp1/configuration". The name is put in as
// it stands, so the functions here that read or write a file test it with valid_name first.
std::string config_path(const std::string& home, std::string_view printer) {
    std::string p = home;
    p += "/printers/";
    p += printer;
    p += "/configuration";
    return p;
}

// Gives the text without judging it, so a caller can look at a file that would not parse. `torn`
// may be null; otherwise it takes what cut_torn_tail reports for the text, and 0 when the reading
// fails.
FileError read_config_text(const std::string& home, std::string_view printer, std::string& text,
                           std::size_t* torn) {
    text.clear();
    if (torn != nullptr) *torn = 0;
    if (!valid_name(printer, kPrinterNameMax))
        return fail("invalid printer name \"" + std::string(printer) + "\"", EINVAL);
    std::string path = config_path(home, printer);
    // The extra byte lets an oversized file show itself as such to parse_config, instead of
    // passing as one cut to fit.
    if (read_shared(path, text, kConfigMaxSize + 1) != 0) return sys_fail("cannot read " + path);
    std::size_t cut = cut_torn_tail(text);
    if (torn != nullptr) *torn = cut;
    return {};
}

namespace {
// The size test and the parse of a file's text, with the file's path in
// the error.
FileError parse_file_text(const std::string& path, std::string_view text, PrinterConfig& cfg) {
    // Needed before the parse, since parse_config accepts an empty text and would report a printer
    // with no keys at all.
    if (text.size() < kConfigMinSize)
        return fail(path + " holds " + std::to_string(text.size()) + " bytes, fewer than " +
                    std::to_string(kConfigMinSize), EINVAL);
    if (FileError e = parse_config(text, cfg)) {
        e.what = path + ": " + e.what;
        e.err = EINVAL;
        return e;
    }
    return {};
}
}  // namespace

// For a caller that holds the text already, for instance from read_config_text. The path serves
// the messages alone and no file is opened.
FileError judge_config_text(const std::string& path, std::string_view text, PrinterConfig& cfg) {
    return parse_file_text(path, text, cfg);
}

// Reads and judges in one step. Keys missing from the file keep the values that cfg brought along.
FileError read_prt_config(const std::string& home, std::string_view printer, PrinterConfig& cfg) {
    std::string text;
    if (FileError e = read_config_text(home, printer, text)) return e;
    return parse_file_text(config_path(home, printer), text, cfg);
}

// Names the modes that do not open the Device as a file. An unknown or empty mode counts as one
// that does, so it gets the device check in device_file_refusal instead of slipping past it.
bool opens_device_file(std::string_view mode) {
    for (std::string_view m : {"directory", "system", "netprint", "Tovrix", "termserv", "telnet"})
        if (mode == m) return false;
    return true;
}

namespace {
std::string real_path_of(const std::string& path) {
    // realpath allocates the result itself, hence the release through free. A path that cannot be
    // resolved comes back empty, which path_within takes as lying nowhere.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}
}  // namespace

namespace {
// Whether `path` is `tree` or lies beneath it (both real paths).
bool path_within(const std::string& path, const std::string& tree) {
    // An unresolved path is inside nothing. Below, a bare prefix is not enough: "/h/lp2" is not
    // within "/h/lp", since the character after the tree must be a '/', unless the tree itself
    // ends in one, as "/" does.
    if (path.empty() || tree.empty()) return false;
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                            (tree.back() == '/' || path[tree.size()] == '/'));
}
}  // namespace

std::string output_folder(const std::string& home) { return home + "/output"; }

// The entry under /proc/self/fd leads to where the open folder is now, so the answer concerns the
// folder held open and not whatever bears its name by then. Both sides are resolved, so a home
// reached through a link compares correctly.
bool folder_in_home_tree(int dir_fd, const std::string& home) {
    return path_within(real_path_of("/proc/self/fd/" + std::to_string(dir_fd)), real_path_of(home));
}

// The output folder is resolved as well and may be a link. If it does not exist, its path is empty
// and the answer is false.
bool folder_in_output(int dir_fd, const std::string& home) {
    return path_within(real_path_of("/proc/self/fd/" + std::to_string(dir_fd)), real_path_of(output_folder(home)));
}

namespace {
// The real path of an open folder for a message, else the name given.
std::string folder_shown(int dir_fd, const std::string& named) {
    std::string real = real_path_of("/proc/self/fd/" + std::to_string(dir_fd));
    return real.empty() ? named : real;
}
}  // namespace

// Judges an open folder for a directory printer. Inside the home tree its place decides, outside
// it the owner decides. The answer is empty when the folder may be used. It needs a descriptor
// because both the owner and the place are taken from it.
std::string directory_folder_refusal(int dir_fd, const std::string& home) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) return std::string("the folder cannot be examined: ") + std::strerror(errno);
    // The folder's real path now, from the descriptor itself, so a link or
    // a folder swapped since it was named is judged as what was opened.
    const std::string folder = real_path_of("/proc/self/fd/" + std::to_string(dir_fd));
    const std::string shown = folder.empty() ? std::string("the folder") : folder;
    if (!S_ISDIR(st.st_mode)) return shown + " is not a directory";
    // Without a path it cannot be told whether the folder lies in the home tree, so the answer is
    // a refusal and not a guess.
    if (folder.empty()) return "the folder's path cannot be told: a directory printer writes only into a folder it can judge";
    const std::string tree = real_path_of(home);
    if (path_within(folder, tree)) {
        // Inside the home tree only the folder made for output and what lies
        // under it: every other folder holds the system's own state (models,
        // interface scripts, queue files, reports, tables, logs).
        if (path_within(folder, real_path_of(output_folder(home)))) return {};
        return folder + " holds the system's state: inside the home tree a directory printer writes only into " +
               output_folder(tree) + " or a folder under it";
    }
    // Reached only for folders not found within the home tree, where an owner other than root is
    // enough. Whose folder it is matters to administrator_folder_refusal, which comes after this.
    if (st.st_uid != 0) return {};
    return folder +
           " is root's and outside the home tree: a directory printer outside the home tree writes only into a "
           "folder that an account other than root owns";
}

// Adds the definer's own limit to the general one of directory_folder_refusal. Callers need both:
// this one does not look at the state folders of the home tree. `named` is shown when the real
// path cannot be told.
std::string administrator_folder_refusal(int dir_fd, const std::string& home, uid_t definer,
                                         const std::string& named) {
    // An administrator's jobs go into its own folders or the output folder
    // of the home tree, never into another user's.
    if (definer == 0) return {};
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0) return std::string("the folder cannot be examined: ") + std::strerror(errno);
    if (st.st_uid == definer || folder_in_output(dir_fd, home)) return {};
    return folder_shown(dir_fd, named) + " is another user's folder: a directory printer defined by " +
           "an administrator writes only into its own folders or under " + output_folder(home);
}

// Splits by mode: a directory is judged as a folder, modes that open a device file by the kind of
// the node, and the rest pass with no look at the device. An empty answer means no refusal, which
// does not promise that the device exists.
std::string device_file_refusal(std::string_view mode, std::string_view device, const PrinterDefiner& definer) {
    if (mode == "directory") {
        std::string path(device);
        if (path.empty() || has_control(path)) return "the folder \"" + path + "\" is no path";
        // A folder that cannot be opened as one is left to the caller, as a
        // missing device is; zelprint judges the folder again when it prints.
        // A link that a user can change is never followed.
        Fd look(open_device_path(path, definer));
        if (!look) {
            // errno must be read before anything else can change it. An empty reason means the
            // failure is not one to refuse for, and it is handed on as no refusal.
            std::string why = device_path_refusal(errno);
            return why.empty() ? why : path + ": " + why;
        }
        // Opening "." relative to the descriptor reaches the very folder looked at. Opening the
        // path again could reach another one if the name had changed meanwhile.
        Fd fd(::openat(look.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return {};
        if (std::string why = directory_folder_refusal(fd.get(), home_dir()); !why.empty()) return why;
        return administrator_folder_refusal(fd.get(), home_dir(), definer.uid, path);
    }
    if (!opens_device_file(mode)) return {};
    // The free-print part is taken off first: for "/dev/lp0(3)" the node judged is "/dev/lp0".
    std::string path = split_free_print(device).device;
    if (path.empty() || has_control(path)) return "the device \"" + path + "\" is no path";
    Fd look(open_device_path(path, definer));
    if (!look) {
        std::string why = device_path_refusal(errno);
        return why.empty() ? why : path + ": " + why;
    }
    struct stat st {};
    if (::fstat(look.get(), &st) != 0) return {};
    // The kind of node is judged from the status of the open descriptor, together with the
    // definer's uid and the devices listed for this home tree.
    std::string why = device_node_refusal(st, definer.uid, listed_devices(home_dir()));
    if (why.empty()) return {};
    return path + " is " + why + ": mode " + std::string(mode) + " writes to its device as root";
}

// Chooses the message for a device that device_file_refusal has already refused. It opens the path
// again to find which case applies and is no check of its own: it returns a message even for a
// device that would pass.
SysMsg device_refused_message(std::string_view mode, std::string_view device, const PrinterDefiner& definer) {
    if (mode != "directory") {
        // A file that is no device keeps its own message; a device of a
        // kind refused, or one reached through a link, has its reason.
        std::string path = split_free_print(device).device;
        Fd look(open_device_path(path, definer));
        struct stat st {};
        if (look && ::fstat(look.get(), &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
            return SysMsg::printer_device_refused;
        return SysMsg::printer_device_kind_refused;
    }
    std::string path(device);
    Fd look(open_device_path(path, definer));
    // Nothing could be opened, so there is no folder to describe, and the general message with its
    // reason is used.
    if (!look) return SysMsg::printer_device_kind_refused;
    Fd fd(::openat(look.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return SysMsg::printer_folder_refused;
    // The place is tested before the owner, in the order of directory_folder_refusal, so the
    // message fits the rule that refused.
    if (folder_in_home_tree(fd.get(), home_dir()))
        return SysMsg::printer_folder_state_refused;
    struct stat st {};
    // Root's folder, or the definer's own, was not refused for being another user's, so it gets
    // the plain folder message. Another owner leads to the last one.
    if (::fstat(fd.get(), &st) == 0 && (st.st_uid == 0 || st.st_uid == definer.uid))
        return SysMsg::printer_folder_refused;
    return SysMsg::printer_folder_other_refused;
}

void log_device_refused(std::string_view printer, std::string_view mode, std::string_view device,
                        const PrinterDefiner& definer) {
    const SysMsg m = device_refused_message(mode, device, definer);
    // This message alone carries a reason, so the refusal is worked out once more for its words.
    if (m == SysMsg::printer_device_kind_refused) {
        std::string why = device_file_refusal(mode, device, definer);
        const std::string path = mode == "directory" ? std::string(device) : split_free_print(device).device;
        // The message already shows the device, so the path is taken off the front of the reason:
        // 4 characters for " is " and 2 for ": ". A reason with another beginning stays whole.
        if (why.starts_with(path + " is ")) why.erase(0, path.size() + 4);
        else if (why.starts_with(path + ": ")) why.erase(0, path.size() + 2);
        error_msg(m, printer, 0, 'n', device, why);
        return;
    }
    error_msg(m, printer, 0, 'n', device, " ");
}

// ---------------------------------------------------------------------------
// Programs that run as root.

namespace {

// The characters that can carry on a variable's name, used to tell "$LPHOME/bin" from
// "$LPHOMEDIR".
bool var_char(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `word` with "$LPHOME" and "${LPHOME}" standing for the home tree.
std::string with_home(std::string_view word, const std::string& home) {
    std::string out;
    // Replaces the name anywhere in the word, so with home "/h" the word "$LPHOME/bin/x" becomes
    // "/h/bin/x". The steps of 9 and 7 are the lengths of the two spellings. Other variables stay
    // as they are, and line_refusal later refuses the word for the '$' left in it.
    for (std::size_t i = 0; i < word.size();) {
        std::string_view rest = word.substr(i);
        if (rest.starts_with("${LPHOME}")) {
            out += home;
            i += 9;
        } else if (rest.starts_with("$LPHOME") && (rest.size() == 7 || !var_char(rest[7]))) {
            out += home;
            i += 7;
        } else {
            out += word[i++];
        }
    }
    return out;
}

// True for an empty or blank value and for "none", also behind blanks. The filter checks ask this
// first, since such a value starts no program and needs no approval.
bool names_nothing(std::string_view value) {
    std::size_t b = value.find_first_not_of(" \t");
    return b == std::string_view::npos || value.substr(b) == "none";
}

}  // namespace

// The line is split before $LPHOME is replaced, so a home path with a blank in it stays within one
// word.
std::vector<std::string> filter_words(std::string_view line, const std::string& home) {
    std::vector<std::string> words;
    for (std::string_view w : blank_words(line)) words.push_back(with_home(w, home));
    return words;
}

// Finds the program that a filter value would start. With command_line the first word names it;
// without, the whole value is the path, blanks included, as for Filter.
std::string filter_program(std::string_view value, bool command_line, const std::string& home,
                           std::string_view search) {
    if (names_nothing(value)) return {};
    std::string path;
    if (command_line) {
        std::vector<std::string> words = filter_words(value, home);
        // front() needs at least one word; a blank value has already left through names_nothing.
        path = words.front();
    } else {
        path = with_home(value, home);
    }
    // A bare name is looked for in `search`. If it is not found, the bare name is returned, and
    // callers recognise that by the missing '/'.
    if (path.find('/') == std::string::npos) {
        std::string found = program_on_path(path, search);
        if (!found.empty()) path = found;
    }
    return path;
}

std::string approved_filters_path(const std::string& home) { return home + "/constants/filters"; }

namespace {

// The lines of root's approved list, each as its words (and, with `texts`,
// as root wrote it, blanks around it taken off); empty when there is no
// list. A list that is not root's alone approves nothing: why says so.
std::string approved_lines(const std::string& home, std::vector<std::vector<std::string>>& lines,
                           std::vector<std::string>* texts = nullptr) {
    // Both outputs are emptied first, so any early return leaves a list that approves nothing.
    lines.clear();
    if (texts != nullptr) texts->clear();
    const std::string path = approved_filters_path(home);
    Fd judged;
    std::string why = open_program(path, false, judged);
    if (!why.empty()) {
        struct stat st{};
        // A list that does not exist is an ordinary state and gives no reason. Any other failure
        // to open it is reported.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
        return "the list of approved filter lines: " + why;
    }
    // Read through the descriptor judged, not the name again.
    Fd fd(::open(("/proc/self/fd/" + std::to_string(judged.get())).c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    // One byte over the limit is asked for, so the test below can tell a list that is too long
    // from one that fills the limit.
    if (!fd || read_fd(fd.get(), text, kFilterListMax + 1) != 0)
        return "the list of approved filter lines " + path + " cannot be read: " + std::strerror(errno);
    if (text.size() > kFilterListMax)
        return "the list of approved filter lines " + path + " is longer than " + std::to_string(kFilterListMax) +
               " bytes";
    for (const std::string& l : split_lines(text)) {
        std::vector<std::string> words = filter_words(l, home);
        // Blank lines and lines whose first word begins with '#' approve nothing.
        if (words.empty() || words.front().starts_with("#")) continue;
        // `lines` and `texts` grow together, so the same index means the same line in both.
        // approval_refusal relies on this to find the text of a match.
        lines.push_back(std::move(words));
        if (texts != nullptr) {
            const std::size_t b = l.find_first_not_of(" \t");
            texts->push_back(l.substr(b, l.find_last_not_of(" \t") + 1 - b));
        }
    }
    return {};
}

// Whether the Filter value is a back-end of the system: a mode's, or the
// one the scheduler passes for a printer without Filter.
bool system_backend(const std::vector<std::string>& words, const std::string& home) {
    // A Filter value arrives as one word, whatever blanks it holds. Matching means the default
    // back-end or exactly home + "/bin/" + a mode's filter, so a back-end followed by arguments
    // does not count.
    if (words.size() != 1) return false;
    if (words[0] == kDefaultBackend) return true;
    for (const PrinterMode& m : printer_modes)
        if (words[0] == home + "/bin/" + m.filter) return true;
    return false;
}

// Why root may not approve the value of `key` whatever list it finds: a
// variable it cannot judge, or a program another user can change.
std::string line_refusal(const std::string& home, const char* name, PrtKey key, std::string_view value,
                         std::string_view search, JudgedFolder* shared) {
    // Filter is kept as a single word since it is a path as a whole, while Filter2 and Filter3 are
    // command lines and are split.
    const std::vector<std::string> words =
        key == PrtKey::Filter ? std::vector<std::string>{with_home(value, home)} : filter_words(value, home);
    // $LPHOME has been replaced by now, so a '$' still there belongs to something whose value is
    // not known here.
    for (const std::string& w : words)
        if (w.find('$') != std::string::npos)
            return std::string(name) + ": " + (&w == &words.front() ? "program " : "the word ") + w +
                   " names a variable: name the program by its path ($LPHOME/ may begin a word)";
    // A bare name that was not found has no '/' and gives no file to judge. It still needs its
    // approval, as that is tested apart from this.
    const std::string program = filter_program(value, key != PrtKey::Filter, home, search);
    if (program.find('/') != std::string::npos)
        if (std::string why = program_refusal(program, true, shared); !why.empty()) return std::string(name) + ": " + why;
    return {};
}

// Empty when the value's whole line is approved: a back-end of the system
// for Filter, or a line of root's list.
// `list_bad` tells that the list itself could not be trusted; `text`
// takes the approving line as root wrote it.
std::string approval_refusal(const std::string& home, const char* name, PrtKey key, std::string_view value,
                             bool* list_bad = nullptr, std::string* text = nullptr) {
    const std::vector<std::string> words =
        key == PrtKey::Filter ? std::vector<std::string>{with_home(value, home)} : filter_words(value, home);
    // Only Filter can be met by a back-end; the extra filters depend on the list alone.
    if (key == PrtKey::Filter && system_backend(words, home)) return {};
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> texts;
    const std::string list_why = approved_lines(home, lines, &texts);
    // Lets the caller tell "not on the list" from "the list cannot be relied on", which adding a
    // line would not mend.
    if (list_bad != nullptr) *list_bad = !list_why.empty();
    // Words are compared, not text, with $LPHOME replaced on both sides. With home "/h", the lines
    // "$LPHOME/bin/x  -a" and "/h/bin/x -a" are the same, but "/h/bin/x -a -b" is another line and
    // needs its own approval.
    if (auto at = std::find(lines.begin(), lines.end(), words); at != lines.end()) {
        if (text != nullptr) *text = texts[static_cast<std::size_t>(at - lines.begin())];
        return {};
    }
    std::string why = std::string(name) + ": the line \"" + std::string(value) +
                      "\" is not among the lines root approved for filters (" + approved_filters_path(home) + ")";
    // When the list itself was refused, its reason follows, since that explains why a line written
    // in it does not count.
    return list_why.empty() ? why : why + "; " + list_why;
}

// Meant for the three filter keys: any other key would come out as "Filter3".
const char* key_name(PrtKey key) {
    return key == PrtKey::Filter ? "Filter" : key == PrtKey::Filter2 ? "Filter2" : "Filter3";
}
}  // namespace

// Both tests must pass. Approval alone is not enough, because an approved line may start a program
// that another user can change, and line_refusal catches that on each call.
std::string filter_value_refusal(const std::string& home, PrtKey key, std::string_view value,
                                 std::string_view search, JudgedFolder* shared) {
    if (names_nothing(value)) return {};
    if (std::string why = line_refusal(home, key_name(key), key, value, search, shared); !why.empty()) return why;
    return approval_refusal(home, key_name(key), key, value);
}

// An empty result with an empty `why` means that there is no list or no line in it; with a reason
// in `why`, the list was not accepted. `why` may be null.
std::vector<std::string> approved_filter_lines(const std::string& home, std::string* why) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> texts;
    std::string list_why = approved_lines(home, lines, &texts);
    if (why != nullptr) *why = list_why;
    return texts;
}

// Tests the approval alone; the program behind the value is not looked at.
std::string filter_approval_refusal(const std::string& home, PrtKey key, std::string_view value) {
    if (names_nothing(value)) return {};
    return approval_refusal(home, key_name(key), key, value);
}

// Adds one line to root's list and makes the list if there is none. It does not look whether the
// line is there already: definition_program_refusal comes here with lines that the list lacked. 0
// when done, otherwise errno tells why.
int approve_filter_line(const std::string& home, std::string_view line) {
    // One line of the list: a value with a control character (a newline
    // above all) would add others.
    if (has_control(line) || filter_words(line, home).empty()) {
        errno = EINVAL;
        return -1;
    }
    const std::string path = approved_filters_path(home);
    std::string add(line);
    add += '\n';
    int rc = update_shared(path, kFilterListMax, [&](std::string& text) {
        // A last line without its newline would otherwise join with the new one and change what
        // both approve.
        if (!text.empty() && text.back() != '\n') text += '\n';
        // Measured after the newline above was added, so the limit holds for the text as it will
        // be written. A list that grew past it would be refused whole by approved_lines.
        if (text.size() + add.size() > kFilterListMax) {
            errno = EFBIG;
            return false;
        }
        text += add;
        return true;
    });
    // ENOENT here means that no list exists yet. It is then begun with a heading that
    // approved_lines skips as a comment.
    if (rc != 0 && errno == ENOENT)
        rc = rewrite_shared(path, "# Extra filter lines root approved (see docs/security.md).\n" + add, true, 0644);
    return rc;
}

// Judges the programs of a printer definition in two stages: first everything is tested, then the
// missing lines are approved. A definition refused for its last program has thus added nothing to
// the list. On a refusal `program` names the program concerned; it is empty on success.
std::string definition_program_refusal(const PrinterConfig& cfg, const std::string& home, std::string& program,
                                       FilterJudge judge) {
    const char* search = std::getenv("PATH");
    // An unset or empty PATH falls back to the two system folders, so bare names can still be
    // found.
    const std::string path_list = search != nullptr && *search != '\0' ? search : "/usr/bin:/bin";
    std::vector<std::string> to_approve;
    for (PrtKey key : {PrtKey::Filter, PrtKey::Filter2, PrtKey::Filter3}) {
        // Set before the tests, so that it already names the right program when one of them
        // returns. For "none" it becomes empty.
        program = filter_program(cfg[key], key != PrtKey::Filter, home, path_list);
        if (names_nothing(cfg[key])) continue;
        // Asked before the approval, since root's approval cannot make up for a program that
        // others can change. This applies to root in person as well.
        if (std::string why = line_refusal(home, key_name(key), key, cfg[key], path_list, nullptr); !why.empty()) return why;
        bool list_bad = false;
        std::string why = approval_refusal(home, key_name(key), key, cfg[key], &list_bad);
        if (why.empty()) continue;
        // Root in person approves what it writes; a list that is not root's
        // alone must be mended first.
        if (judge != FilterJudge::RootInPerson || list_bad) return why;
        to_approve.push_back(cfg[key]);
    }
    // The model becomes the printer's interface script, a copy root runs.
    program.clear();
    // An empty model names no file, so there is nothing to judge for it.
    if (!cfg[PrtKey::Model].empty() && valid_name(cfg[PrtKey::Model], kPrinterNameMax)) {
        program = home + "/model/" + cfg[PrtKey::Model];
        if (std::string why = program_refusal(program, false); !why.empty()) return "Model: " + why;
    }
    program.clear();
    for (const std::string& line : to_approve)
        if (approve_filter_line(home, line) != 0)
            return "the line \"" + line + "\" cannot be added to " + approved_filters_path(home) + ": " +
                   std::strerror(errno);
    return {};
}

// The check made with a job's own values: the interface script first, then the three filters in
// order. The first refusal ends it and leaves the program's path in `program`. No line is approved
// here, unlike in definition_program_refusal.
std::string job_program_refusal(const std::string& home, std::string_view printer, std::string_view filter,
                                std::string_view filter2, std::string_view filter3, std::string_view search,
                                std::string& program) {
    // The programs under the home tree are walked from its folder, judged
    // once for them all.
    JudgedFolder shared;
    program = home + "/interfaces/" + std::string(printer);
    if (std::string why = program_refusal(program, true, &shared); !why.empty()) return "interface script: " + why;
    const std::pair<PrtKey, std::string_view> values[] = {
        {PrtKey::Filter, filter}, {PrtKey::Filter2, filter2}, {PrtKey::Filter3, filter3}};
    for (const auto& [key, value] : values) {
        // Worked out before the test so the caller can name the program when the value is refused.
        program = filter_program(value, key != PrtKey::Filter, home, search);
        if (std::string why = filter_value_refusal(home, key, value, search, &shared); !why.empty()) return why;
    }
    program.clear();
    return {};
}

namespace {

// Whether the shell would take `text` apart into the very words a split at
// blanks gives: nothing it quotes, expands, redirects, joins or reads as an
// assignment before the command.
bool plain_words(std::string_view text) {
    // Goes by a list of characters that are plain to a shell, so quotes, '$', '*', '|', '~' and
    // anything unexpected make the line one for the shell.
    for (char c : text) {
        const bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               std::string_view("_./,:+@%=-").find(c) != std::string_view::npos;
        if (!word_char && c != ' ' && c != '\t') return false;
    }
    // An '=' in the first word would be read as an assignment: "LANG=C sort" needs the shell,
    // while "sort --key=2" does not. Without a blank the whole text is the first word.
    return text.substr(0, text.find_first_of(" \t")).find('=') == std::string_view::npos;
}

}  // namespace

// Prepares an extra filter for starting: `program` takes the descriptor that was judged, `argv`
// the words to start it with. An empty answer with `program` still closed means nothing is to be
// started, so callers must look at both.
std::string open_extra_filter(const std::string& home, std::string_view line, std::string_view search, FilterRun run,
                              std::vector<std::string>& argv, Fd& program) {
    // Cleared first, so a descriptor or words from an earlier call cannot be taken for this one's.
    program.reset();
    argv.clear();
    if (names_nothing(line)) return {};
    // Filter2 stands for both extra filters: they are judged alike, and the key changes only the
    // name in the messages.
    const char* name = key_name(PrtKey::Filter2);
    if (std::string why = line_refusal(home, name, PrtKey::Filter2, line, search, nullptr); !why.empty()) return why;
    std::string text;
    if (std::string why = approval_refusal(home, name, PrtKey::Filter2, line, nullptr, &text); !why.empty())
        return why;
    // What runs is root's line, $LPHOME standing for the home tree; its
    // words are the caller's line's words.
    text = with_home(text, home);
    // The same replacement and split as in the comparison with the list, so argv holds the words
    // that were approved.
    argv = filter_words(text, home);
    std::string path = program_on_path(argv[0], search);
    const bool found = !path.empty() && path.find('/') != std::string::npos;
    // A plain line whose program was found is started directly even when the caller asks for the
    // shell, as the shell would give the same words. The shell takes lines with its own syntax and
    // names not found as a file, such as its built-in commands.
    if (run == FilterRun::Shell && !(found && plain_words(text))) {
        // The shell judged as any program and started from the descriptor
        // judged, by its own path (/bin/sh is commonly a link).
        std::unique_ptr<char, decltype(&std::free)> shell(::realpath("/bin/sh", nullptr), &std::free);
        if (!shell) return std::string(name) + ": the shell /bin/sh cannot be found: " + std::strerror(errno);
        if (std::string why = open_program(shell.get(), true, program); !why.empty())
            return std::string(name) + ": the shell: " + why;
        // The whole line travels as one argument for the shell to take apart. `program` holds the
        // shell here, not the filter.
        argv = {"sh", "-c", text};
        return {};
    }
    if (!found) return {};  // no such program: nothing to start
    // The program is opened as it is judged, so the file that passed is the one the descriptor
    // starts, even if the name leads elsewhere afterwards.
    if (std::string why = open_program(path, true, program); !why.empty()) return std::string(name) + ": " + why;
    return {};
}

namespace {
// The device check of a definition that is written: when `keys` holds the
// Mode or the Device, cfg's pair must pass device_file_refusal. The refusal
// is logged (system message 831, 832 for a folder) with the printer and the device.
FileError device_written_ok(std::string_view printer, const PrinterConfig& cfg,
                            const std::bitset<kConfigKeyCount>& keys) {
    const auto mode = static_cast<std::size_t>(PrtKey::Mode);
    const auto device = static_cast<std::size_t>(PrtKey::Device);
    // A write that touches neither key is let through, so a change to another key does not fail
    // over a device defined earlier.
    if (!keys[mode] && !keys[device]) return {};
    // The library's own backstop holds every writer to root's rules; the
    // program that defines the printer judged it by its definer's already.
    const PrinterDefiner root = root_in_person_definer();
    std::string why = device_file_refusal(cfg[PrtKey::Mode], cfg[PrtKey::Device], root);
    if (why.empty()) return {};
    // Logged with the same definer that was used for the judgement, so the message matches the
    // refusal.
    log_device_refused(printer, cfg[PrtKey::Mode], cfg[PrtKey::Device], root);
    return fail("printer " + std::string(printer) + " not written: " + why, EINVAL);
}

// Writes cfg's `keys` into the printer file under one lock held from the read
// to the write (merge_config keeps every other line). A file over
// kConfigMaxSize is written whole from `whole` when given, else refused.
FileError merge_into_file(const std::string& path, const PrinterConfig& cfg,
                          const std::bitset<kConfigKeyCount>& keys, const std::string* whole,
                          bool durable = true) {
    FileError bad;
    // The limit is one byte over the largest file, so an oversized text reaches the callback and
    // is handled there.
    int rc = update_shared(path, kConfigMaxSize + 1, [&](std::string& text) {
        // A torn tail goes with the rewrite.
        (void)cut_torn_tail(text);
        std::string merged;
        // An oversized file cannot be merged, as merge_config would refuse it. With `whole` at
        // hand it is replaced, which loses the lines that a merge would have kept.
        if (text.size() > kConfigMaxSize && whole != nullptr) {
            merged = *whole;
        } else if ((bad = merge_config(text, cfg, keys, merged))) {
            // `bad` carries the exact reason out of the callback, and false with errno set makes
            // the update stop without a rewrite.
            bad.what = path + ": " + bad.what;
            bad.err = EINVAL;
            errno = EINVAL;
            return false;
        }
        text = std::move(merged);
        return true;
    }, durable);
    // Looked at before rc, because the reason from the merge says more than the errno of the
    // update.
    if (bad) return bad;
    if (rc != 0) return sys_fail("cannot rewrite " + path);
    return {};
}
}  // namespace

// Writes a printer's file by merging into what is there, so unknown lines survive. The order is
// name, text, device, file: nothing is written until the first three have passed.
FileError write_prt_config(const std::string& home, std::string_view printer,
                           const PrinterConfig& cfg, bool create, bool present_only) {
    if (!valid_name(printer, kPrinterNameMax))
        return fail("invalid printer name \"" + std::string(printer) + "\"", EINVAL);
    std::string whole;
    // The full text is built even when the merge will not use it. It proves that each value can be
    // written, and it is what goes into a new or an oversized file.
    if (FileError e = build_config(cfg, whole, present_only)) {
        e.err = EINVAL;
        return e;
    }
    std::bitset<kConfigKeyCount> keys;
    keys.set();
    // With present_only, keys without their bit are not written and their lines in the file stay
    // as they are.
    if (present_only) keys = cfg.present;
    if (FileError e = device_written_ok(printer, cfg, keys)) return e;
    std::string path = config_path(home, printer);
    FileError e = merge_into_file(path, cfg, keys, &whole);
    // Only a missing file leads to making a new one, and only when the caller asked for it; other
    // errors are returned.
    if (e && e.err == ENOENT && create && rewrite_shared(path, whole, true, 0644) == 0) return {};
    return e;
}

// Writes the chosen keys into an existing file. Unlike write_prt_config it makes no new file, and
// it refuses an oversized one, having no full text to put in its place. The present bits of cfg
// play no part; `keys` alone decides.
FileError set_prt_config_keys(const std::string& home, std::string_view printer,
                              const PrinterConfig& cfg, const std::bitset<kConfigKeyCount>& keys,
                              bool durable) {
    if (!valid_name(printer, kPrinterNameMax))
        return fail("invalid printer name \"" + std::string(printer) + "\"", EINVAL);
    if (FileError e = device_written_ok(printer, cfg, keys)) return e;
    return merge_into_file(config_path(home, printer), cfg, keys, nullptr, durable);
}

// Reads, changes and writes under a single update, so change() works on the current values and no
// other writer's change in between is lost. As change() runs inside the update, it should be short
// and must not call a writer of the same file.
FileError update_prt_config(const std::string& home, std::string_view printer,
                            const std::function<void(PrinterConfig&)>& change) {
    if (!valid_name(printer, kPrinterNameMax))
        return fail("invalid printer name \"" + std::string(printer) + "\"", EINVAL);
    std::string path = config_path(home, printer);
    FileError bad;
    int rc = update_shared(path, kConfigMaxSize + 1, [&](std::string& text) {
        (void)cut_torn_tail(text);
        PrinterConfig cfg;
        // A file that is too short or does not parse ends the update before change() is called.
        bad = parse_file_text(path, text, cfg);
        if (!bad) {
            const PrinterConfig before = cfg;
            change(cfg);
            std::bitset<kConfigKeyCount> keys;
            for (std::size_t i = 0; i < kConfigKeyCount; ++i)
                keys[i] = cfg.present[i] && (!before.present[i] || cfg.values[i] != before.values[i]);
            std::string merged;
            // Tested on the pair just read and changed, so a new Mode is judged together with the
            // Device that the file holds now.
            bad = device_written_ok(printer, cfg, keys);
            if (!bad) bad = merge_config(text, cfg, keys, merged);
            if (bad) bad.err = EINVAL;
            else text = std::move(merged);
        }
        if (bad) errno = bad.err;
        return !bad;
    });
    if (bad) return bad;
    if (rc != 0) return sys_fail("cannot rewrite " + path);
    return {};
}

// ---------------------------------------------------------------------------

bool valid_printer_name(std::string_view name) {
    if (name.empty() || name.size() > kPrinterNameMax) return false;
    for (char c : name) {
        // Leaves '!' to 'z'. Bytes of 0x80 and over are refused whether char is signed (they are
        // negative, below the blank) or unsigned (they are above 'z').
        if (c <= ' ' || c > 'z') return false;
        // strchr would also find a NUL, but the range test above has already refused it.
        if (std::strchr("()%&'*\"#", c) != nullptr) return false;
    }
    return valid_name(name, kPrinterNameMax);
}

// Tests beginnings, so longer names that start with either word are reserved too.
bool is_reserved_printer_dir(std::string_view name) {
    return name.starts_with("lmxnone") || name.starts_with("lmxnul");
}

bool is_no_printer_name(std::string_view name) { return name.starts_with("tvxdeleted"); }

// Collects the folders under printers by name, without opening a configuration. -1 means that the
// folder could not be opened; `names` is then empty.
int list_printers(const std::string& home, std::vector<std::string>& names, std::size_t max) {
    names.clear();
    std::string dir = home + "/printers";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return -1;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.starts_with('.') || is_reserved_printer_dir(name) ||
            !valid_name(name, kPrinterNameMax))
            continue;
        struct stat st {};
        // The entry itself is examined and not followed, so a link to a folder is no printer. An
        // entry that vanished since it was read is skipped.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        names.emplace_back(name);
    }
    ::closedir(d);
    // Sorted before it is cut to `max`, so the names kept are the first in byte order and not
    // whichever the folder gave first.
    std::sort(names.begin(), names.end());
    if (names.size() > max) names.resize(max);
    return 0;
}

// Takes a device such as "/dev/lp0(3)" apart into "/dev/lp0", shared, and port 3. Without a '(',
// or with one at the very start, the whole text is the device and shared keeps its default.
FreePrintPort split_free_print(std::string_view device) {
    FreePrintPort fp;
    std::size_t paren = device.find('(');
    if (paren == std::string_view::npos || paren == 0) {
        fp.device = device;
        return fp;
    }
    fp.shared = true;
    fp.device = device.substr(0, paren);
    // A text that ends with the '(' gives '\0', which matches no port. The device is then shared
    // with the default port, as for any character outside 1 to 9; '9' stands for port 1.
    char c = paren + 1 < device.size() ? device[paren + 1] : '\0';
    if (c >= '1' && c <= '8')
        fp.port = c - '0';
    else if (c == '9')
        fp.port = 1;
    return fp;
}

// ---------------------------------------------------------------------------

const std::array<PrinterMode, 14> printer_modes{{
    {"serial", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 192, true},
    {"parallel", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 198, false},
    {"aixlpport", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 0, false},
    {"fastport/p", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 200, false},
    {"fastport/s", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 201, false},
    {"scsi", DeviceKind::CharDevice, false, "zelfilter", nullptr, nullptr, 204, false},
    {"annex3", DeviceKind::Nothing, false, "zelfilter", nullptr, nullptr, 202, false},
    {"pipe", DeviceKind::Fifo, false, "zelfilter", nullptr, nullptr, 203, false},
    {"directory", DeviceKind::Directory, false, "zelfilter", nullptr, nullptr, 199, false},
    {"netprint", DeviceKind::CharOrHostQueue, true, "zellpdcli", "lpsystem", "y", 197, false},
    {"system", DeviceKind::HostQueue, true, "zellpdcli", "lpsystem", nullptr, 195, false},
    {"Tovrix", DeviceKind::HostQueue, true, "zellpdcli", "lpsystem", nullptr, 196, false},
    {"termserv", DeviceKind::HostPort, true, "zeltmserv", "lptermserv", "y", 194, false},
    {"telnet", DeviceKind::HostPort, true, "zeltelnet", "lptermserv", "y", 194, false},
}};

// Matches the word exactly, with case. The pointer leads into the constant table, so it stays
// valid and the caller does not free it. nullptr for an unknown word must be tested for.
const PrinterMode* find_mode(std::string_view word) {
    for (const PrinterMode& m : printer_modes)
        if (word == m.word) return &m;
    return nullptr;
}

// $LPHOME is left in the text as it stands, so the stored value holds for any home tree; with_home
// replaces it when the filter is judged.
std::string mode_filter(const PrinterMode& mode) { return std::string("$LPHOME/bin/") + mode.filter; }

std::string device_host(std::string_view device) {
    // For "host!queue" this gives "host". No '!', nothing before it, or a host of more than 49
    // characters gives an empty string, not a shortened name.
    std::size_t bang = device.find('!');
    if (bang == std::string_view::npos || bang == 0 || bang > 49) return {};
    return std::string(device.substr(0, bang));
}

// ---------------------------------------------------------------------------

const char* const kDefaultSttyLine = kDefaultSttyText.data();

// The values that hold when no constants file can be read; load_config_defaults starts from them.
ConfigDefaults builtin_config_defaults() {
    return ConfigDefaults{kDefaultSttyLine, "dumb", "lpstandard", "300", "stock"};
}

ConfigDefaults load_config_defaults(const std::string& home) {
    // Starting from the built-in values means that a constant which cannot be read keeps a usable
    // default.
    ConfigDefaults d = builtin_config_defaults();
    struct Constant {
        const char* name;
        std::size_t bytes;
        std::string* value;
    };
    // Ties each constants file to its size in bytes and to the field it fills, so a new constant
    // needs one more entry here.
    const Constant table[] = {
        {"stty", 256, &d.stty},           {"typedefault", 16, &d.typedefault},
        {"modeldefault", 14, &d.modeldefault}, {"purgetime", 7, &d.purgetime},
        {"fmdefault", 14, &d.fmdefault},
    };
    for (const Constant& c : table) {
        std::optional<std::string> raw = const_raw(c.name, c.bytes, home);
        if (!raw) {
            // A missing constant is logged and the loop goes on, so one bad file does not cost the
            // others.
            error_msg(SysMsg::cannot_open_printer_file, home + "/constants/" + c.name, errno, 'n', " ", " ");
            continue;
        }
        *c.value = const_take(ConstForm::line, c.bytes, *raw);
    }
    return d;
}

PrinterConfig new_printer_config(const ConfigDefaults& defaults) {
    PrinterConfig c;
    c[PrtKey::Mode] = "serial";
    c[PrtKey::Device] = "/dev/??";
    c[PrtKey::Terminfo] = defaults.typedefault;
    c[PrtKey::Stty] = defaults.stty;
    // Relies on the first row of printer_modes being "serial", the Mode set above. If the rows
    // change places, the two must be brought together again.
    c[PrtKey::Filter] = mode_filter(printer_modes[0]);
    c[PrtKey::Enabled] = "n";
    c[PrtKey::Active] = "n";
    c[PrtKey::Filename] = "none";
    c[PrtKey::Banner] = "banner";
    c[PrtKey::Form] = defaults.fmdefault;
    c[PrtKey::Sleep] = "05";
    c[PrtKey::Pendform] = "xxxx";
    c[PrtKey::Status] = "accept";
    c[PrtKey::Filter2] = "none";
    c[PrtKey::Filter3] = "none";
    c[PrtKey::Model] = defaults.modeldefault;
    c[PrtKey::Filebreak] = "y";
    c[PrtKey::Copybreak] = "y";
    c[PrtKey::Lf_crlf] = "n";
    c[PrtKey::Def_form] = defaults.fmdefault;
    c[PrtKey::Purgetime] = defaults.purgetime;
    c[PrtKey::Pcap] = "none";
    return c;
}

// Fills the gaps before a definition is saved. Mode comes first because Stty, Filter and Model
// depend on it. Most values that are set stay, but some are put back whatever they held.
void apply_save_defaults(PrinterConfig& cfg, const ConfigDefaults& defaults) {
    auto fill = [&](PrtKey k, std::string_view v) {
        if (cfg[k].empty()) cfg[k] = v;
    };
    // A value that merely begins with a blank counts as empty here, unlike in fill, which leaves
    // it alone.
    auto none_if_blank = [&](PrtKey k) {
        if (cfg[k].empty() || cfg[k].front() == ' ') cfg[k] = "none";
    };
    fill(PrtKey::Mode, "serial");
    fill(PrtKey::Device, "/dev/null");
    fill(PrtKey::Terminfo, "dumb");
    fill(PrtKey::Pcap, "none");
    // A reference to the field after it was filled, so the tests below see "serial" when the mode
    // was left empty.
    const std::string& mode = cfg[PrtKey::Mode];
    if (mode == "serial") {
        fill(PrtKey::Stty, "9600 cs7 -cstopb parenb -parodd ixon -ixany ctsxon");
    } else {
        // Line settings have a meaning only for serial printers, so other modes lose a text left
        // from an earlier mode.
        cfg[PrtKey::Stty] = "none";
    }
    // A Filter that is set is kept even if it does not belong to the mode. For an empty one the
    // mode's own is used, or zelfilter when the mode is not in the table. In the telnet case
    // Filter3 is cleared only together with this choice.
    if (cfg[PrtKey::Filter].empty()) {
        const PrinterMode* m = find_mode(mode);
        cfg[PrtKey::Filter] = m != nullptr ? mode_filter(*m) : "$LPHOME/bin/zelfilter";
        if (mode == "telnet") cfg[PrtKey::Filter3] = "none";
    }
    // These three are set without a test: a saved definition starts disabled and inactive with no
    // file, even if the printer was running before.
    cfg[PrtKey::Enabled] = "n";
    cfg[PrtKey::Active] = "n";
    cfg[PrtKey::Filename] = "none";
    fill(PrtKey::Banner, "banner");
    // The default form may itself be empty, as a constants file can hold an empty line, hence the
    // second fallback.
    std::string form = defaults.fmdefault.empty() ? "stock" : defaults.fmdefault;
    fill(PrtKey::Form, form);
    fill(PrtKey::Def_form, form);
    fill(PrtKey::Sleep, "05");
    fill(PrtKey::Pendform, "xxxx");
    fill(PrtKey::Purgetime, "300");
    fill(PrtKey::Status, "accept");
    none_if_blank(PrtKey::Filter2);
    none_if_blank(PrtKey::Filter3);
    // The model follows the mode as the filter does: the network modes have theirs, and the
    // others, unknown ones included, take the default model or, if that is empty, "lpstandard".
    if (cfg[PrtKey::Model].empty()) {
        if (mode == "telnet" || mode == "termserv")
            cfg[PrtKey::Model] = "lptermserv";
        else if (mode == "system" || mode == "Tovrix" || mode == "netprint")
            cfg[PrtKey::Model] = "lpsystem";
        else
            cfg[PrtKey::Model] = defaults.modeldefault.empty() ? "lpstandard" : defaults.modeldefault;
    }
}

}  // namespace zel
