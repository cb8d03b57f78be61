// Frames of the status server's protocol: the length field, one frame from
// received bytes, the greeting and the field splitter, over byte spans.
#include "zelframe.h"

#include <cstdio>

namespace zel {

// The size test caps the value at 9999 before the range check, so the sum cannot overflow an int.
// "0012" gives 12; "0000" and "8001" give -1.
int frame_length(std::string_view head) {
    if (head.size() != kFrameHeader) return -1;
    int n = 0;
    for (char c : head) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > static_cast<int>(kFrameMaxPayload)) return -1;
    return n;
}

std::optional<std::string> build_frame(std::string_view payload) {
    if (payload.size() > kFrameMaxPayload) return std::nullopt;
    char head[8];
    // The length is at most 8000 here, so %04zu writes exactly four digits; the terminating NUL
    // fits in head but is not copied into the frame.
    std::snprintf(head, sizeof head, "%04zu", payload.size());
    std::string frame(head, kFrameHeader);
    frame.append(payload);
    return frame;
}

// The state starts as NeedMore, so each early return that leaves it alone asks for more bytes.
// "0003abc00" gives the payload "abc" and consumed 7; the "00" left over begins the next frame.
// The payload is a view into bytes and lives only as long as that buffer.
FrameParse parse_frame(std::string_view bytes) {
    FrameParse p;
    if (bytes.size() < kFrameHeader) {
        // A bad digit is refused as soon as it arrives.
        for (char c : bytes)
            if (c < '0' || c > '9') p.state = FrameState::Bad;
        return p;
    }
    int n = frame_length(bytes.substr(0, kFrameHeader));
    if (n < 0) {
        p.state = FrameState::Bad;
        return p;
    }
    if (bytes.size() < kFrameHeader + static_cast<std::size_t>(n)) return p;
    p.state = FrameState::Complete;
    p.payload = bytes.substr(kFrameHeader, static_cast<std::size_t>(n));
    p.consumed = kFrameHeader + static_cast<std::size_t>(n);
    return p;
}

std::string_view payload_text(std::string_view payload) {
    auto nul = payload.find('\0');
    return nul == std::string_view::npos ? payload : payload.substr(0, nul);
}

GreetingParse parse_greeting(std::string_view payload) {
    GreetingParse g;
    std::string_view text = payload_text(payload);
    if (text.empty() || text[0] != kGreetingByte) {
        g.error = GreetingError::NotGreeting;
        return g;
    }
    auto comma = text.find(',', 1);
    if (comma == std::string_view::npos) {
        g.error = GreetingError::NoComma;
        return g;
    }
    // Searching from index 1 skips the greeting byte, so comma - 1 is the host's length. Only this
    // copy is cut to 32 characters; the echo keeps the host whole.
    g.greeting.host = std::string(text.substr(1, std::min<std::size_t>(comma - 1, 32)));
    // The user is kept whole: a name cut to a table's width could name
    // another user.
    g.greeting.user = std::string(text.substr(comma + 1));
    g.greeting.echo = std::string(text);
    return g;
}

std::optional<CommandFields> split_command(std::string_view payload, std::size_t count) {
    std::string_view text = payload_text(payload);
    if (text.empty()) return std::nullopt;
    CommandFields cf;
    cf.command = text[0];
    std::string_view rest = text.substr(1);
    // Only the first count - 1 fields need a comma, so later commas stay in the last field:
    // "Xa,b,c" with count 2 gives "a" and "b,c". The fields are views into the caller's payload.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        auto comma = rest.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        cf.fields.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    if (count > 0) cf.fields.push_back(rest);
    return cf;
}

std::optional<std::vector<std::string_view>> split_list(std::string_view text, std::size_t max_names) {
    std::vector<std::string_view> names;
    for (;;) {
        // Tested before each name, the last included: with max_names 2, "a,b" passes, but "a,b,"
        // is refused because its empty last name would be the third.
        if (names.size() == max_names) return std::nullopt;
        auto comma = text.find(',');
        if (comma == std::string_view::npos) {
            names.push_back(text);
            return names;
        }
        names.push_back(text.substr(0, comma));
        text.remove_prefix(comma + 1);
    }
}

namespace {

PurgeWord purge_word(std::string_view word) {
    auto eq = word.find('=');
    // Without '=', eq is npos and substr takes the whole word; with it, "purge=x" counts as
    // "purge".
    std::string_view name = word.substr(0, eq);
    if (name == "purge") return PurgeWord::Purge;
    if (name == "nopurge" || name == "nop" || name == "keep") return PurgeWord::NoPurge;
    return PurgeWord::None;
}

}  // namespace

OptionListCheck check_option_list(std::string_view list) {
    OptionListCheck out;
    if (list.empty()) return out;
    bool quoted = false;
    std::size_t start = 0;
    // The loop runs one step past the end, where a made-up comma closes the last word. The
    // character checks skip that step.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        // The cast keeps bytes above 127 from turning negative where char is signed and being
        // refused as control characters.
        if (i < list.size() && static_cast<unsigned char>(c) < 32) return out;
        if (i < list.size() && c == 127) return out;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // Inside quotes, blanks and commas are plain text, so a comma there ends no word.
        if (quoted) continue;
        if (c == ' ') return out;
        if (c == ',' || i == list.size()) {
            PurgeWord w = purge_word(list.substr(start, i - start));
            if (w != PurgeWord::None) out.purge = w;
            start = i + 1;
        }
    }
    if (quoted) return out;
    out.ok = true;
    return out;
}

// Words must match exactly, and the last match wins: "purge nopurge" gives NoPurge. Doubled blanks
// yield empty words that match nothing.
PurgeWord stored_purge(std::string_view op) {
    PurgeWord out = PurgeWord::None;
    std::size_t at = 0;
    while (at < op.size()) {
        std::size_t end = op.find(' ', at);
        if (end == std::string_view::npos) end = op.size();
        std::string_view w = op.substr(at, end - at);
        if (w == "purge") out = PurgeWord::Purge;
        else if (w == "nopurge") out = PurgeWord::NoPurge;
        at = end + 1;
    }
    return out;
}

std::vector<std::string_view> printer_list(std::string_view text, std::size_t max_names) {
    std::vector<std::string_view> names;
    std::size_t at = 0;
    // Reaching max_names ends the list quietly and keeps the names so far, whereas split_list
    // refuses the whole text.
    while (at < text.size() && text[at] != '\x04' && names.size() < max_names) {
        auto comma = text.find(',', at);
        if (comma == std::string_view::npos) break;
        std::string_view name = text.substr(at, comma - at);
        // A 0x04 ahead of the next comma ends the list inside this name, so the name is dropped.
        if (name.find('\x04') != std::string_view::npos) break;
        names.push_back(name);
        at = comma + 1;
    }
    return names;
}

std::vector<std::string_view> comma_fields(std::string_view text, std::string_view& rest) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    for (;;) {
        auto comma = text.find(',', at);
        if (comma == std::string_view::npos) break;
        out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    // With no comma, rest is the whole text; after a trailing comma it is empty.
    rest = text.substr(at);
    return out;
}

long page_field(std::string_view text) {
    // Seven digits reach at most 9999999, which fits even a 32-bit long.
    if (text.empty() || text.size() > 7) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace zel
