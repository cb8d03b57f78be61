// log_lpd_error: ready-made texts of the network parts into the system log.
#include "zellog.h"

#include "gettxt.h"
#include "zelhome.h"

#include <algorithm>
#include <fcntl.h>

namespace zel {

void log_lpd_error(std::string_view text) {
    std::string line = log_line(text, 123);
    (void)append_locked(home_path("messages/messages"), line, O_SYNC, false);
}

namespace {

// The catalog text of an LPD message, at most 79 characters.
std::string lpd_catalog_text(LpdMsg number) {
    std::string text = catalog_text(number, "");
    if (text.size() > 79) text.resize(79);
    return text;
}

// `text` (the message's catalog text) filled with `args`; the message's
// number when that leaves nothing.
std::string lpd_filled(LpdMsg number, std::string_view text, std::span<const std::string> args, ArgBytes bytes) {
    std::string out = fill_args(text, args, bytes);
    if (out.empty()) out = "LPD record " + std::to_string(msg_number(number));
    return out;
}

}  // namespace

std::string lpd_text(LpdMsg number, std::initializer_list<std::string> args, ArgBytes bytes) {
    return lpd_filled(number, lpd_catalog_text(number), std::span<const std::string>(args.begin(), args.size()),
                      bytes);
}

void lpd_log(LpdMsg number, std::initializer_list<std::string> args) {
    log_lpd_error(lpd_text(number, args, ArgBytes::raw));
}

std::string lpd_text_fit(LpdMsg number, std::vector<std::string> args, std::size_t kept, std::size_t room) {
    static constexpr std::string_view kCut = "...";
    const std::string text = lpd_catalog_text(number);
    // How many bytes of each argument are kept; a cut one is followed by kCut.
    std::vector<std::size_t> keep;
    for (const std::string& a : args) keep.push_back(a.size());
    auto filled = [&] {
        std::vector<std::string> now;
        for (std::size_t i = 0; i < args.size(); ++i)
            now.push_back(keep[i] < args[i].size() ? args[i].substr(0, keep[i]) + std::string(kCut) : args[i]);
        return lpd_filled(number, text, now, ArgBytes::raw);
    };
    for (;;) {
        std::string out = filled();
        // Measured as the log writes it: a byte it escapes takes four.
        const std::size_t length = log_escape(out).size();
        if (length <= room) return out;
        // The longest of the others is brought down to the next longest, or
        // by what is over when that is less.
        std::size_t longest = args.size(), first = 0, second = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A value no longer than the mark is left whole: cutting it
            // would lengthen it.
            if (i == kept || keep[i] == 0 || (keep[i] == args[i].size() && keep[i] <= kCut.size())) continue;
            if (keep[i] > first) {
                second = first;
                first = keep[i];
                longest = i;
            } else if (keep[i] > second) {
                second = keep[i];
            }
        }
        if (longest == args.size()) return out;
        const std::size_t over = length - room + (keep[longest] == args[longest].size() ? kCut.size() : 0);
        keep[longest] = first > over ? std::max(first - over, second) : 0;
        if (keep[longest] == first) --keep[longest];
    }
}

void lpd_log_fit(LpdMsg number, std::vector<std::string> args, std::size_t kept) {
    log_lpd_error(lpd_text_fit(number, std::move(args), kept));
}

}  // namespace zel
