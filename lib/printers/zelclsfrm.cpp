// Class files, form directories and printer-control sets: read, written and
// removed with system calls only, every name checked before it becomes a path.
#include "zelclsfrm.h"

#include "zelfd.h"
#include "zelfiles.h"
#include "zelnames.h"
#include "zelshared.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {
namespace {

// Keeps three kinds of printer records below a home directory: class files, form directories and
// printer-control sets. The path builders check nothing themselves, so the readers, writers and
// deleters test the name before they call them. Classes go through parse_class and build_class,
// which turn the text into a ClassFile and back under the same member rule and size limit. Forms
// and control sets are directories of copied files, and share read_copy, apply_copy and
// remove_tree. A FileError that tests true means failure; a missing form or control set is
// reported through exists instead.
FileError fail(std::string what, int err = 0) { return FileError{std::move(what), err}; }

FileError sys_fail(const std::string& what) {
    // errno is saved first, since building the message may change it.
    int e = errno;
    return FileError{what + ": " + std::strerror(e), e};
}

FileError bad_name(std::string_view kind, std::string_view name) {
    return fail("invalid " + std::string(kind) + " name \"" + std::string(name) + "\"", EINVAL);
}

bool valid_member(std::string_view name) {
    // Spaces are refused here on top of valid_name, for members read from a file as well as for
    // those about to be written.
    return valid_name(name, kPrinterNameMax) && name.find(' ') == std::string_view::npos;
}

bool is_regular(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as not regular even when it points to
    // a regular file.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool can_read(const std::string& path) {
    Fd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    return fd.valid();
}

int make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return 0;
    // An existing directory counts as success, so a form or control set can be written again.
    // Anything else under that name, a symbolic link to a directory included, fails with ENOTDIR.
    if (errno != EEXIST) return -1;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    return 0;
}

int remove_file(const std::string& path) {
    // A file already gone counts as removed, so a Remove that stopped halfway can be repeated.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return -1;
}

// The copy at `dir/file` and its source path in `dir/name.file`.
StoredCopy read_copy(const std::string& dir, const char* file) {
    StoredCopy c;
    // The copy and its source path are looked up separately, so either may be found without the
    // other.
    c.present = can_read(dir + "/" + file);
    std::string text;
    if (read_file(dir + "/name." + file, text, kSourcePathMax) == 0) {
        c.has_source = true;
        c.source = text;
    }
    return c;
}

FileError apply_copy(const std::string& dir, const char* file, const CopyChange& change) {
    std::string target = dir + "/" + file;
    std::string source_file = dir + "/name." + file;
    switch (change.action) {
        case CopyAction::Keep:
            return {};
        case CopyAction::Remove:
            if (remove_file(target) != 0) return sys_fail("cannot remove " + target);
            if (remove_file(source_file) != 0) return sys_fail("cannot remove " + source_file);
            return {};
        case CopyAction::Set:
            break;
    }
    const std::string& src = change.source;
    // The length limit is the one read_copy reads back with, so a path that is stored can also be
    // read whole.
    if (src.empty() || src.size() > kSourcePathMax || has_control(src))
        return fail("invalid source path \"" + src + "\"", EINVAL);
    if (!is_regular(src)) return fail(src + " is not an existing regular file", ENOENT);
    // Copied aside and renamed into place, so a job never reads half a copy.
    std::string tmp = target + ".new" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    if (copy_file(src, tmp, 0644) != 0) return sys_fail("cannot copy " + src);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        // The error is built before the unlink, which could overwrite the errno of the failed
        // rename.
        FileError e = sys_fail("cannot rename " + tmp);
        ::unlink(tmp.c_str());
        return e;
    }
    // The source path is written only after the copy is in place. If this step fails, the new copy
    // stays in use while the companion file may still name the earlier source.
    if (replace_whole(source_file, src, 0644) != 0) return sys_fail("cannot write " + source_file);
    return {};
}

// Removes every entry of a directory that is not itself a directory, then
// the directory; a missing directory is fine.
FileError remove_tree(const std::string& dir) {
    // O_NOFOLLOW makes a symbolic link in place of the directory fail here, so files elsewhere are
    // not emptied out through it.
    Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dfd) {
        if (errno == ENOENT) return {};
        return sys_fail("cannot open " + dir);
    }
    DIR* d = ::fdopendir(dfd.get());
    if (d == nullptr) return sys_fail("cannot read " + dir);
    // From here closedir closes the descriptor, so the Fd must give it up or it would be closed
    // twice. Had fdopendir failed, the Fd would still own and close it.
    dfd.release();
    FileError err;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // Names are resolved against the open directory, not its path. The first failure is kept
        // and the loop goes on, so the other files are still removed; a subdirectory fails here
        // and keeps the directory in place.
        if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && !err)
            err = sys_fail("cannot remove " + dir + "/" + std::string(name));
    }
    ::closedir(d);
    if (err) return err;
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return sys_fail("cannot remove " + dir);
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------

std::string class_path(const std::string& home, std::string_view cls) {
    return home + "/classes/" + std::string(cls);
}

FileError parse_class(std::string_view text, ClassFile& cls) {
    if (text.size() > kClassFileMax)
        return fail("class file of " + std::to_string(text.size()) + " bytes, more than " +
                    std::to_string(kClassFileMax), EINVAL);
    // Filled aside and moved into cls only at the end, so a refused text leaves the caller's class
    // as it was.
    ClassFile out;
    int number = 0;
    for (const std::string& line : split_lines(text)) {
        ++number;
        if (line.empty()) continue;
        if (line.front() == '.') {
            if (number != 1 || (line != ".accept" && line != ".reject"))
                return fail("line " + std::to_string(number) + " \"" + line +
                            "\" is no state line of a class", EINVAL);
            out.accept = line == ".accept";
            continue;
        }
        if (!valid_member(line))
            return fail("line " + std::to_string(number) + " is no printer name", EINVAL);
        out.members.push_back(line);
    }
    cls = std::move(out);
    return {};
}

FileError build_class(const ClassFile& cls, std::string& out) {
    out.clear();
    std::string text = cls.accept ? ".accept\n" : ".reject\n";
    for (const std::string& m : cls.members) {
        if (!valid_member(m)) return bad_name("member printer", m);
        text += m;
        text += '\n';
    }
    // The same limit as in parse_class, so no class is written that would be too long to be read
    // again.
    if (text.size() > kClassFileMax) return fail("class file over " + std::to_string(kClassFileMax) + " bytes", EINVAL);
    out = std::move(text);
    return {};
}

FileError read_class(const std::string& home, std::string_view name, ClassFile& cls, std::size_t* torn) {
    // Set before any return, so the caller has a defined value even when the name is bad or the
    // file cannot be read.
    if (torn != nullptr) *torn = 0;
    if (!valid_name(name, kClassNameMax)) return bad_name("class", name);
    std::string path = class_path(home, name);
    std::string text;
    // The bound is one byte above kClassFileMax, which leaves the exact limit to parse_class once
    // the torn tail is off.
    if (read_shared(path, text, kClassFileMax + 1) != 0) return sys_fail("cannot read " + path);
    std::size_t cut = cut_torn_tail(text);
    if (torn != nullptr) *torn = cut;
    if (FileError e = parse_class(text, cls)) {
        e.what = path + ": " + e.what;
        return e;
    }
    return {};
}

FileError write_class(const std::string& home, std::string_view name, const ClassFile& cls,
                      bool create) {
    if (!valid_name(name, kClassNameMax)) return bad_name("class", name);
    std::string text;
    // The text is built before the file is touched, so an invalid member leaves the stored class
    // unchanged.
    if (FileError e = build_class(cls, text)) return e;
    std::string path = class_path(home, name);
    if (rewrite_shared(path, text, create, 0644) != 0) return sys_fail("cannot rewrite " + path);
    return {};
}

std::optional<bool> accept_reject_word(std::string_view word) {
    if (word == "accept") return true;
    if (word == "reject") return false;
    return std::nullopt;
}

int list_classes(const std::string& home, std::vector<std::string>& names, std::size_t max) {
    return list_names(home + "/classes", false, max,
                      [](std::string_view name) { return valid_name(name, kClassNameMax); }, names);
}

// ---------------------------------------------------------------------------

std::string form_dir(const std::string& home, std::string_view form) {
    return home + "/forms/" + std::string(form);
}

FileError read_form(const std::string& home, std::string_view form, FormInfo& info) {
    if (!valid_name(form, kFormNameMax)) return bad_name("form", form);
    info = FormInfo{};
    std::string dir = form_dir(home, form);
    struct stat st {};
    info.exists = ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A missing form is no error: the caller gets success with exists false and the other fields
    // at their defaults.
    if (!info.exists) return {};
    std::string text;
    if (read_file(dir + "/lines", text, 4096) == 0) {
        info.has_lines = true;
        info.lines = text.substr(0, text.find('\n'));
    }
    info.download = read_copy(dir, "download");
    return {};
}

int form_page_length(const std::string& home, std::string_view form) {
    FormInfo info;
    // A bad form name and a missing lines file both end as 0, so callers cannot tell them from a
    // form without a page length.
    if (read_form(home, form, info) || !info.has_lines) return 0;
    return parse_form_lines(info.lines);
}

int parse_form_lines(std::string_view text) {
    std::string_view w = first_word(text.substr(0, text.find('\n')));
    // Nine digits at most keep the sum within an int: 999999999 still fits. A longer word gives 0,
    // not a cut number.
    if (w.empty() || w.size() > 9) return 0;
    int n = 0;
    for (char c : w) {
        if (c < '0' || c > '9') return 0;
        // For "66 lines" the word is "66", and n goes from 0 to 6 to 66. A word such as "66x"
        // gives 0 as a whole.
        n = n * 10 + (c - '0');
    }
    return n;
}

FileError write_form(const std::string& home, std::string_view form, std::string_view lines,
                     const CopyChange& download) {
    // Stricter than read_form and delete_form, which leave spaces to valid_name alone.
    if (!valid_name(form, kFormNameMax) || form.find(' ') != std::string_view::npos)
        return bad_name("form", form);
    if (lines.size() > 3 || lines.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("page length \"" + std::string(lines) + "\" is not up to 3 digits", EINVAL);
    std::string dir = form_dir(home, form);
    // The steps are not undone on failure: if the download is refused, the directory and the new
    // page length remain.
    if (make_dir(dir) != 0) return sys_fail("cannot create " + dir);
    std::string text(lines);
    text += '\n';
    if (replace_whole(dir + "/lines", text, 0644) != 0) return sys_fail("cannot write " + dir + "/lines");
    return apply_copy(dir, "download", download);
}

FileError delete_form(const std::string& home, std::string_view form) {
    if (!valid_name(form, kFormNameMax)) return bad_name("form", form);
    return remove_tree(form_dir(home, form));
}

// ---------------------------------------------------------------------------

bool valid_control_name(std::string_view name) {
    if (!valid_name(name, kControlNameMax)) return false;
    // The range leaves out the space and the signs from '!' to ')'. Bytes above 127 fail whether
    // char is signed or not, being either negative or greater than '~'.
    for (char c : name)
        if (c < '*' || c > '~') return false;
    return true;
}

std::string control_dir(const std::string& home, std::string_view name) {
    return home + "/prtcntl/" + std::string(name);
}

std::string control_path(const std::string& home, std::string_view name, ControlPart part) {
    // The enum value is the index, so ControlPart and control_parts must keep the same order.
    return control_dir(home, name) + "/" + control_parts[static_cast<std::size_t>(part)];
}

FileError read_control(const std::string& home, std::string_view name, ControlSet& set) {
    if (!valid_control_name(name)) return bad_name("printer control", name);
    set = ControlSet{};
    std::string dir = control_dir(home, name);
    struct stat st {};
    set.exists = ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!set.exists) return {};
    for (std::size_t i = 0; i < control_parts.size(); ++i) set.parts[i] = read_copy(dir, control_parts[i]);
    return {};
}

FileError write_control(const std::string& home, std::string_view name,
                        const std::array<CopyChange, 4>& changes) {
    if (!valid_control_name(name)) return bad_name("printer control", name);
    std::string dir = control_dir(home, name);
    if (make_dir(dir) != 0) return sys_fail("cannot create " + dir);
    // changes is matched to control_parts by position. The first error ends the loop: when precopy
    // fails, preload and postload are already changed and postcopy is untouched.
    for (std::size_t i = 0; i < control_parts.size(); ++i)
        if (FileError e = apply_copy(dir, control_parts[i], changes[i])) return e;
    return {};
}

FileError delete_control(const std::string& home, std::string_view name) {
    if (!valid_control_name(name)) return bad_name("printer control", name);
    return remove_tree(control_dir(home, name));
}

}  // namespace zel
