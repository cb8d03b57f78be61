// Reader of the message catalogs: fixed 100-byte records in messages/<catalog>.
#pragma once

#include "zeltypes.h"

#include <string>
#include <string_view>

namespace zel {

// Size of the result buffer of gettxt.
inline constexpr std::size_t kGettxtResultSize = 101;

// Looks up a key "CATALOG:number" (for example "ZELmsgfile2:236").
// Returns a static 101-byte buffer that the next call overwrites:
//   bytes 0-80  the text with backslash-n, -t and -0 resolved, NUL-terminated
//   bytes 97-99 the record's attribute and length bytes, or 0, 0xFF and the
//               text length when fewer than 100 bytes were read
//   byte 100    the low byte of the number of bytes read (0 past the end)
// A record beyond the end of the catalog yields dflt (callers pass the number).
// A catalog that cannot be opened yields "error opening file <path> <errno>
// (<description>)", or without the description when that would not fit the
// 80 bytes whole (a long path is cut).
// The catalog name is the key up to its first colon; the number is the value
// of the leading digits among the (at most 6) characters after the colon,
// which is looked for in the first 70 characters; no digits reads number 0,
// and a number below 1 reads the first record.
const char* gettxt(std::string_view key, std::string_view dflt);

// The parts of a key, as gettxt reads them (see above).
struct CatalogKey {
    std::string catalog;
    long number = 0;
};
CatalogKey parse_catalog_key(std::string_view key);

// True when a catalog name may become a path under messages/.
bool sound_catalog_name(std::string_view name);

// gettxt's result from one record: `raw` holds the `count` bytes read (at
// most 100; with 0 the default text in its place, the rest zero). Resolves
// the escapes and sets the attribute and length bytes into `result`.
void decode_catalog_record(const unsigned char (&raw)[kCatalogRecordSize], std::size_t count,
                           unsigned char (&result)[kGettxtResultSize]);

// From now on each catalog this process opens stays open (close-on-exec)
// for its later records, instead of an open and a close per record. Only
// for a program that never closes descriptors it did not open itself (one
// that closes all its descriptors would leave the kept number to whatever
// opens next).
void keep_catalogs_open();

// The raw 100-byte record of the last gettxt call.
const unsigned char* gettxt_raw();

// Convenience: the text of gettxt as a string.
std::string catalog_text(std::string_view key, std::string_view dflt);

// The text of record `number` of `catalog`, its number standing in for a
// missing record.
std::string catalog_text(std::string_view catalog, int number);

}  // namespace zel
