// Test support: strace logs read into calls.
#include "zelstrace.h"

#include "zelfiles.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace zeltest {

namespace {

// Splits "name(a, b, c) = r" into its arguments and result.
void split_call(TraceCall& c) {
    std::size_t paren = c.call.find('(');
    if (paren == std::string::npos) return;
    const std::string& s = c.call;
    std::size_t i = paren + 1;
    // Counts the brackets open inside the argument list. Only a comma at depth 0 ends an argument,
    // so "{a=1, b=2}" stays one.
    int depth = 0;
    std::string cur;
    bool any = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        // A quoted string is copied with its quotes and escapes as written. An escaped quote does
        // not end it, and commas or brackets inside it split nothing.
        if (ch == '"') {
            cur += ch;
            for (++i; i < s.size(); ++i) {
                cur += s[i];
                if (s[i] == '\\' && i + 1 < s.size()) {
                    cur += s[++i];
                } else if (s[i] == '"') {
                    break;
                }
            }
            any = true;
            continue;
        }
        if (ch == '<' && !cur.empty() && (std::isalnum(static_cast<unsigned char>(cur.back())) != 0)) {
            // A descriptor's path: taken whole.
            std::size_t end = s.find('>', i);
            // Without a closing '>' the rest of the call is taken as the path.
            if (end == std::string::npos) end = s.size() - 1;
            cur += s.substr(i, end - i + 1);
            i = end;
            continue;
        }
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        if ((ch == ']' || ch == '}') && depth > 0) --depth;
        if (ch == ')') {
            if (depth == 0) break;
            --depth;
        }
        if (ch == ',' && depth == 0) {
            c.args.push_back(cur);
            cur.clear();
            any = true;
            // One blank after the comma is dropped if there is one. Two joined halves may have
            // none, as in "read(3," followed by "\"x\", 1) = 1", and split the same way.
            if (i + 1 < s.size() && s[i + 1] == ' ') ++i;
            continue;
        }
        cur += ch;
        any = true;
    }
    // `any` stays false only for an empty list, so "getpid()" gets no arguments rather than one
    // empty one.
    if (any || !cur.empty()) c.args.push_back(cur);
    // The search starts at the closing parenthesis, so a " = " inside an argument is not taken for
    // the result.
    std::size_t eq = s.find(" = ", i);
    if (eq != std::string::npos) c.result = s.substr(eq + 3);
}

}  // namespace

std::vector<TraceCall> read_trace(const std::string& text) {
    std::vector<TraceCall> calls;
    std::map<std::string, TraceCall> pending;  // by process id
    std::vector<std::string> lines = zel::split_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string pid = line.substr(0, blank);
        std::string rest = line.substr(blank + 1);
        while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (rest.starts_with("<... ")) {
            auto it = pending.find(pid);
            // The second half of a call whose first half is not in the log is dropped.
            if (it == pending.end()) continue;
            TraceCall c = it->second;
            pending.erase(it);
            c.done = i;
            c.text += rest;
            std::size_t resumed = rest.find("resumed>");
            // 8 is the length of "resumed>". What follows it continues the arguments where the
            // first half stopped.
            c.call += resumed == std::string::npos ? rest : rest.substr(resumed + 8);
            split_call(c);
            calls.push_back(c);
            continue;
        }
        std::size_t paren = rest.find('(');
        // Lines with no parenthesis, such as "+++ exited with 0 +++", are not calls.
        if (paren == std::string::npos) continue;
        TraceCall c;
        c.start = c.done = i;
        c.pid = std::strtol(pid.c_str(), nullptr, 10);
        c.name = rest.substr(0, paren);
        c.text = rest;
        std::size_t unfinished = rest.find(" <unfinished ...>");
        if (unfinished != std::string::npos) {
            c.call = rest.substr(0, unfinished);
            // A thread waits in one call at a time, so its id is enough to find the first half
            // again. A call that is never resumed stays here and is not among those returned.
            pending[pid] = c;
        } else {
            c.call = rest;
            split_call(c);
            calls.push_back(c);
        }
    }
    // A new process's first calls can come before the call that made it
    // returns (a vfork's child runs while its parent waits): that call is
    // moved to just before the child's first, so that the child is known,
    // with its parent's descriptors, from its first call on.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& n = calls[i].name;
        if (n != "clone" && n != "clone3" && n != "fork" && n != "vfork") continue;
        const long child = std::strtol(calls[i].result.c_str(), nullptr, 10);
        // A failed call has a negative result and an unknown one ("?") reads as 0; neither names a
        // child.
        if (child <= 0) continue;
        std::size_t first = i;
        for (std::size_t j = 0; j < i; ++j)
            if (calls[j].pid == child && calls[j].done > calls[i].start) {
                first = j;
                break;
            }
        if (first == i) continue;
        TraceCall made = std::move(calls[i]);
        // `first` is below i, so the erase does not shift it, and the calls moved up by the insert
        // have been looked at already.
        calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(i));
        calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(first), std::move(made));
    }
    return calls;
}

std::string trace_string(std::string_view arg, bool* truncated) {
    std::string out;
    if (truncated != nullptr) *truncated = false;
    std::size_t q = arg.find('"');
    if (q == std::string_view::npos) return out;
    std::size_t i = q + 1;
    for (; i < arg.size() && arg[i] != '"'; ++i) {
        char ch = arg[i];
        if (ch != '\\' || i + 1 >= arg.size()) {
            out += ch;
            continue;
        }
        char e = arg[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'x': {
            int v = 0, n = 0;
            // At most two hex digits belong to the escape: \x41 is 4 * 16 + 1 = 65, 'A'.
            while (n < 2 && i + 1 < arg.size() && std::isxdigit(static_cast<unsigned char>(arg[i + 1])) != 0) {
                char h = arg[++i];
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) != 0 ? h - '0' : (std::tolower(h) - 'a' + 10));
                ++n;
            }
            out += static_cast<char>(v);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0', n = 1;
                // At most three octal digits belong to the escape, so \0012 is the byte 1 followed
                // by the character '2'.
                while (n < 3 && i + 1 < arg.size() && arg[i + 1] >= '0' && arg[i + 1] <= '7') {
                    v = v * 8 + (arg[++i] - '0');
                    ++n;
                }
                out += static_cast<char>(v);
            } else {
                // Covers the escaped quote and the escaped backslash, which stand for themselves.
                out += e;
            }
        }
    }
    // With no closing quote i is already the size, and substr throws for a start beyond it; hence
    // the min.
    if (truncated != nullptr && arg.substr(std::min(i + 1, arg.size())).starts_with("...")) *truncated = true;
    return out;
}

std::string trace_fd_path(std::string_view arg) {
    std::size_t lt = arg.find('<');
    // The last '>' is taken, so a path that holds one itself comes back whole.
    std::size_t gt = arg.rfind('>');
    if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return {};
    return std::string(arg.substr(lt + 1, gt - lt - 1));
}

long long trace_number(std::string_view arg) {
    std::size_t i = 0;
    while (i < arg.size() && arg[i] == ' ') ++i;
    if (i >= arg.size() || (std::isdigit(static_cast<unsigned char>(arg[i])) == 0 && arg[i] != '-')) return -1;
    // Base 0 follows the prefix: "0x10" gives 16 and "0644" gives 420. A real result of -1 looks
    // the same as no number.
    return std::strtoll(std::string(arg.substr(i)).c_str(), nullptr, 0);
}

}  // namespace zeltest
