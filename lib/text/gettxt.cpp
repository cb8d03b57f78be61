// gettxt: look-up of one record of a message catalog.
#include "gettxt.h"

#include "zelfd.h"
#include "zelhome.h"
#include "zeltypes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <utility>

namespace zel {
namespace {

unsigned char g_result[kGettxtResultSize];
unsigned char g_raw[kCatalogRecordSize];

// The records this process has read, by catalog path and number: catalogs
// are installation data that no program of the system rewrites, so a text
// asked for again (the same message logged and printed, a fault line made
// ready at each step) costs no further open and read. Only records found
// are kept; a catalog that could not be opened is tried again next time.
struct CachedRecord {
    unsigned char raw[kCatalogRecordSize];
    std::size_t count;
};
constexpr std::size_t kCachedRecordsMax = 1024;
std::map<std::pair<std::string, long>, CachedRecord>& record_cache() {
    static std::map<std::pair<std::string, long>, CachedRecord> cache;
    return cache;
}

// The catalogs kept open by path (keep_catalogs_open).
bool g_keep_open = false;
std::map<std::string, Fd>& open_catalogs() {
    // Never destroyed: the kernel closes what is kept at the process's end.
    static auto* kept = new std::map<std::string, Fd>;
    return *kept;
}

void finish_short(unsigned char (&result)[kGettxtResultSize], std::size_t count) {
    result[97] = 0;
    result[98] = 0xFF;
    result[99] = static_cast<unsigned char>(::strnlen(reinterpret_cast<char*>(result), kCatalogTextSize));
    result[100] = static_cast<unsigned char>(count & 0xFF);
}

}  // namespace

CatalogKey parse_catalog_key(std::string_view key) {
    CatalogKey k;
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

bool sound_catalog_name(std::string_view name) {
    if (name.empty() || name[0] == '.') return false;
    for (char c : name)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

void decode_catalog_record(const unsigned char (&raw)[kCatalogRecordSize], std::size_t count,
                           unsigned char (&result)[kGettxtResultSize]) {
    std::memset(result, 0, sizeof result);
    // Resolve the escapes over the 80 text positions.
    std::size_t out = 0;
    for (std::size_t i = 0; i < kCatalogTextSize; ++i) {
        unsigned char c = raw[i];
        if (c == '\\' && i + 1 < kCatalogTextSize) {
            unsigned char n = raw[i + 1];
            if (n == 'n' || n == 't' || n == '0') {
                result[out++] = n == 'n' ? '\n' : n == 't' ? '\t' : '\0';
                ++i;
                continue;
            }
        }
        result[out++] = c;
    }
    result[kCatalogTextSize] = 0;

    if (count < kCatalogRecordSize) {
        finish_short(result, count);
    } else {
        result[97] = raw[97];
        result[98] = raw[98];
        result[99] = raw[99];
        if (static_cast<signed char>(result[99]) > static_cast<signed char>(kCatalogTextSize))
            result[99] = kCatalogTextSize;
        result[100] = static_cast<unsigned char>(count & 0xFF);
    }
}

const char* gettxt(std::string_view key, std::string_view dflt) {
    std::memset(g_result, 0, sizeof g_result);
    std::memset(g_raw, 0, sizeof g_raw);

    CatalogKey k = parse_catalog_key(key);
    std::string path = home_path("messages/") + k.catalog;
    long number = k.number < 1 ? 1 : k.number;

    auto& cache = record_cache();
    auto known = cache.find({path, number});
    if (known != cache.end()) {
        std::memcpy(g_raw, known->second.raw, sizeof g_raw);
        if (known->second.count == 0) {
            std::size_t n = std::min(dflt.size(), kCatalogRecordSize - 1);
            if (n > 0) std::memcpy(g_raw, dflt.data(), n);
            g_raw[n] = 0;
        }
        decode_catalog_record(g_raw, known->second.count, g_result);
        return reinterpret_cast<const char*>(g_result);
    }

    Fd opened;
    int fd = -1;
    int err = EINVAL;
    auto kept = g_keep_open ? open_catalogs().find(path) : open_catalogs().end();
    if (kept != open_catalogs().end()) {
        fd = kept->second.get();
    } else if (sound_catalog_name(k.catalog)) {
        opened.reset(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        err = errno;
        fd = opened.get();
        if (opened && g_keep_open) open_catalogs().emplace(path, std::move(opened));
    }
    if (fd < 0) {
        // The error's description goes with its number when the two fit the
        // result whole.
        std::string text = "error opening file " + path + " " + errno_text(err);
        if (text.size() > kCatalogTextSize) text = "error opening file " + path + " " + std::to_string(err);
        std::size_t n = std::min(text.size(), kCatalogTextSize);
        std::memcpy(g_result, text.data(), n);
        finish_short(g_result, 0);
        return reinterpret_cast<const char*>(g_result);
    }

    off_t offset = static_cast<off_t>(number - 1) * static_cast<off_t>(kCatalogRecordSize);
    ssize_t got = retry_eintr([&] { return ::pread(fd, g_raw, kCatalogRecordSize, offset); });
    std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A kept descriptor that fails (closed under it) is forgotten without a
    // close, as its number may be another file's by now, and the catalog is
    // opened again.
    if (got < 0 && kept != open_catalogs().end()) {
        (void)kept->second.release();
        open_catalogs().erase(kept);
        return gettxt(key, dflt);
    }
    if (got >= 0) {
        // A record past the catalog's end is kept as such (its default is
        // the caller's); a failed read is not kept.
        if (cache.size() >= kCachedRecordsMax) cache.clear();
        CachedRecord& c = cache[{path, number}];
        std::memcpy(c.raw, g_raw, sizeof c.raw);
        c.count = count;
    }
    if (count == 0) {
        std::size_t n = std::min(dflt.size(), kCatalogRecordSize - 1);
        if (n > 0) std::memcpy(g_raw, dflt.data(), n);
        g_raw[n] = 0;
    }

    decode_catalog_record(g_raw, count, g_result);
    return reinterpret_cast<const char*>(g_result);
}

void keep_catalogs_open() { g_keep_open = true; }

const unsigned char* gettxt_raw() { return g_raw; }

std::string catalog_text(std::string_view key, std::string_view dflt) {
    return gettxt(key, dflt);
}

std::string catalog_text(std::string_view catalog, int number) {
    std::string key(catalog);
    key += ':';
    key += std::to_string(number);
    return gettxt(key, std::to_string(number));
}

}  // namespace zel
