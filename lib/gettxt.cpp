// gettxt: look-up of one record of a message catalog.
#include "gettxt.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zel {
namespace {

// Fetches a fixed-size record from a file under messages/, resolves its backslash escapes and
// returns it with a few trailing status bytes. gettxt splits the key, checks the name, reads the
// record into g_raw and builds the answer in g_result; an unreadable record gives the default
// text, an unopened file an error text. Both buffers are static and overwritten by each call, so a
// returned pointer holds only until the next one; catalog_text returns a copy instead.
unsigned char g_result[kGettxtResultSize];
unsigned char g_raw[kCatalogRecordSize];

struct ParsedKey {
    std::string catalog;
    long number = 0;
};

// Splits "name:number"; "ab:12x" gives ab and 12. A colon counts only within the first 70
// characters, otherwise the whole key is the name and the number stays 0. Six digits at most are
// read, so the number cannot overflow.
ParsedKey parse_key(std::string_view key) {
    ParsedKey k;
    std::string_view head = key.substr(0, 70);
    std::size_t colon = head.find(':');
    std::string_view name = key.substr(0, colon == std::string_view::npos ? key.size() : colon);
    k.catalog = std::string(name.substr(0, 256));
    if (colon != std::string_view::npos) {
        std::string_view digits = key.substr(colon + 1, 6);
        for (char c : digits) {
            if (c < '0' || c > '9') break;
            k.number = k.number * 10 + (c - '0');
        }
    }
    return k;
}

// A catalog name becomes a path: it must stay inside messages/.
bool sound_catalog_name(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

// Needs a terminated text in g_result, since byte 99 gets its length up to the first zero byte.
// Byte 100 gets the low byte of the count read.
void finish_short(std::size_t count) {
    g_result[97] = 0;
    g_result[98] = 0xFF;
    g_result[99] = static_cast<unsigned char>(std::strlen(reinterpret_cast<char*>(g_result)));
    g_result[100] = static_cast<unsigned char>(count & 0xFF);
}

}  // namespace

const char* gettxt(std::string_view key, std::string_view dflt) {
    // Clears what the previous call left, so bytes a short read does not fill are 0. `key` and
    // `dflt` must not point into an earlier result, as it is wiped before they are read.
    std::memset(g_result, 0, sizeof g_result);
    std::memset(g_raw, 0, sizeof g_raw);

    ParsedKey k = parse_key(key);
    std::string path = home_path("messages/") + k.catalog;

    Fd fd;
    // Stands as the reason when the name is refused and no open is tried.
    int err = EINVAL;
    if (sound_catalog_name(k.catalog)) {
        fd.reset(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        // Kept at once, before building the message can change errno.
        err = errno;
    }
    if (!fd) {
        // The error's description goes with its number when the two fit the
        // result whole.
        std::string text = "error opening file " + path + " " + errno_text(err);
        if (text.size() > kCatalogTextSize) text = "error opening file " + path + " " + std::to_string(err);
        std::size_t n = std::min(text.size(), kCatalogTextSize);
        std::memcpy(g_result, text.data(), n);
        finish_short(0);
        return reinterpret_cast<const char*>(g_result);
    }

    // Records count from 1, so number 3 starts at twice the record size; a missing or zero number
    // means the first.
    long number = k.number < 1 ? 1 : k.number;
    off_t offset = static_cast<off_t>(number - 1) * static_cast<off_t>(kCatalogRecordSize);
    ssize_t got = retry_eintr([&] { return ::pread(fd.get(), g_raw, kCatalogRecordSize, offset); });
    // A failed read and one past the end of the file both count as 0 and lead to the default.
    std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    if (count == 0) {
        std::size_t n = std::min(dflt.size(), kCatalogRecordSize - 1);
        if (n > 0) std::memcpy(g_raw, dflt.data(), n);
        g_raw[n] = 0;
    }

    // Resolve the escapes over the 80 text positions.
    std::size_t out = 0;
    for (std::size_t i = 0; i < kCatalogTextSize; ++i) {
        unsigned char c = g_raw[i];
        // A backslash in the last text position has no partner and is copied, as is one before any
        // other character. `out` never passes `i`, because a pair shrinks to one byte.
        if (c == '\\' && i + 1 < kCatalogTextSize) {
            unsigned char n = g_raw[i + 1];
            if (n == 'n' || n == 't' || n == '0') {
                g_result[out++] = n == 'n' ? '\n' : n == 't' ? '\t' : '\0';
                ++i;
                continue;
            }
        }
        g_result[out++] = c;
    }
    g_result[kCatalogTextSize] = 0;

    if (count < kCatalogRecordSize) {
        finish_short(count);
    } else {
        g_result[97] = g_raw[97];
        g_result[98] = g_raw[98];
        g_result[99] = g_raw[99];
        // Compared as signed, so a byte of 128 or more counts as negative and is kept as it came.
        if (static_cast<signed char>(g_result[99]) > static_cast<signed char>(kCatalogTextSize))
            g_result[99] = kCatalogTextSize;
        g_result[100] = static_cast<unsigned char>(count & 0xFF);
    }
    return reinterpret_cast<const char*>(g_result);
}

// After a missing record this holds the default text, after a failed open only zeros.
const unsigned char* gettxt_raw() { return g_raw; }

std::string catalog_text(std::string_view key, std::string_view dflt) {
    // The copy ends at the first zero byte, so a resolved \0 cuts the text there.
    return gettxt(key, dflt);
}

std::string catalog_text(std::string_view catalog, int number) {
    std::string key(catalog);
    key += ':';
    key += std::to_string(number);
    // The number itself is the default, so a missing record still shows which one was wanted.
    return gettxt(key, std::to_string(number));
}

}  // namespace zel
