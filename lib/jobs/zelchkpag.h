// Page counting shared by the submission command and the back-ends: the
// boundary finder, the page index indices/RIDnnnn written while spooling, the
// page-count file indices/Pnnnn kept while printing, and the page progress
// messages (commands 9, 13, 14, 15) to the scheduler. Reading the request
// table and deciding what a page count means is left to the scheduler.
//
// Spooler and back-end must find the same boundaries in the same data,
// whatever their read sizes: every piece of matcher state (line count,
// page-comment matcher, partial IGP command) lives in PageMatcher and is
// carried from one call to the next, so a page mark split between two reads
// is still found.
//
// A page is counted (and indexed) only once a byte of it has been read. A
// mark that begins a page at the end of the bytes read so far holds that
// page back until the next byte: so a report whose last byte ends a page (a
// final form feed, a last line that fills the page, a last IGP page command)
// has no empty page after it, and every user of the count (page index, PT,
// pages printed, accounting, viewer, reprints) sees the same number whatever
// the read sizes.
#pragma once

#include "zeltypes.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// A translation table tran/<table>: byte b is sent as table[b].
using TranTable = std::array<unsigned char, 256>;

// Which boundaries count as pages.
enum class PageRules {
    text,        // lines per page, form feeds
    postscript,  // "%%Page:" comments
    igp,         // first "^I", "^M" or "^X", then each "^,^-"
};

// The boundary finder: no I/O, all state carried across calls.
class PageMatcher {
public:
    // A data type beginning "post" sets the PostScript switch, one beginning
    // "igp" the IGP switch; a switch once set stays set. PostScript wins over
    // IGP when both are set; with neither, text rules apply.
    void set_data_type(std::string_view data_type);
    PageRules rules() const;

    // Feeds the next bytes of the stream. For each page begun the page
    // number goes up by one and, when `found` is given, {page number, offset
    // of the page's first byte} is appended to it. Returns the pages begun.
    // A page that begins just after the last byte fed is held back: it
    // counts in the call that feeds its first byte, and never when the
    // stream ends (or restarts) first. A form feed right after the newline
    // that filled a page is no byte of the next page.
    // lines_per_page <= 0 means pages end only at form feeds.
    int feed(std::span<const unsigned char> bytes, int lines_per_page,
             std::vector<PageIndexEntry>* found);

    // The stream starts again from its first byte (another copy of the same
    // data): byte count, line count, a held-back page and every partial
    // match are cleared.
    // The switches and the page number stay.
    void restart_stream();

    // The offset of the next byte of the stream.
    std::int64_t character_count() const { return character_count_; }
    // The number of the page being read (starts at 1).
    std::int32_t page_number() const { return page_; }
    void set_page_number(std::int32_t page) { page_ = page; }
    // Newlines counted on the current text page.
    int lines() const { return lines_; }

private:
    // Counts a page that begins at `offset` (and indexes it).
    void add_page(std::int64_t offset, std::vector<PageIndexEntry>* found);
    // Holds back a page that begins at `offset`, the end of the bytes read.
    void hold_page(std::int64_t offset);
    // Counts the page held back, if any, now that a byte of it came: 1 or 0.
    int take_held_page(std::vector<PageIndexEntry>* found);

    bool postscript_sw_ = false;
    bool igp_sw_ = false;
    std::int32_t page_ = 1;
    std::int64_t character_count_ = 0;
    int lines_ = 0;
    bool ended_by_lines_ = false;  // the last byte ended a page by line count
    bool held_ = false;            // a page begins at the end of the bytes read
    std::int64_t held_offset_ = 0;
    int ps_matched_ = 0;           // characters of "%%Page:" matched
    bool igp_first_page_ = true;   // still looking for the first page command
    unsigned char igp_tail_[3] = {0, 0, 0};  // last bytes seen, newest last
    int igp_tail_len_ = 0;
};

// One request's page counting, page files and progress messages. A process
// handles one request; the free functions below use the process's instance
// (page_counter()), tests and special callers may hold their own.
//
// Request ids that are not "RID" and four digits never form a path and never
// reach the scheduler; pages are still counted for them.
class PageCounter {
public:
    PageCounter() = default;
    ~PageCounter();
    PageCounter(const PageCounter&) = delete;
    PageCounter& operator=(const PageCounter&) = delete;

    // Counts the page boundaries in one block of the request's data and
    // returns how many pages began in it.
    // printing 0 (the spooler): at the first call, when indexing is on, the
    // page index is created and its first record written ({1,0} for text,
    // {0,0} for PostScript and IGP); each boundary appends a record. A failed
    // creation logs system message 304 and spooling goes on without an index;
    // no later call retries. A failed write keeps the records written whole
    // and ends the index there.
    // printing 1 (a back-end): every byte is first replaced in place by its
    // entry in `tran` (nullptr: unchanged), and the page-count file is opened
    // when no page routine has opened it yet.
    int page_check(std::string_view rid, std::span<char> buf, const TranTable* tran,
                   int lines_per_page, int printing, std::string_view data_type);

    // One more page printed: the page-count file when it is in use, else
    // command 9. Ends the process with exit code 8 when the scheduler queue
    // has been removed. Returns 0.
    int up_page_count(std::string_view rid, std::string_view name);

    // Sets the pages printed ("PP") or the pages total ("PT") to `count`:
    // the page-count file (when in use) and command 13 with the count and
    // the name. "PP" waits while the queue is full (see set_send_wait);
    // "PT" is sent only while the queue holds at most 38 messages and never
    // waits. Returns 0.
    int set_page_count(std::string_view rid, int count, std::string_view name);

    // One more copy printed: command 14 (waits while the queue is full).
    int up_copy_count(std::string_view rid, std::string_view name);

    // A copy starts: pages printed 0 in the page-count file, the stream
    // starts again (PageMatcher::restart_stream) and command 15 is sent
    // (waits while the queue is full). Returns 0.
    int zero_page_count(std::string_view rid, std::string_view name);

    // Close the page-count file and the page index when they are open.
    void close_pc();
    void close_index();
    // Puts the request's page index on the disk (its data; its name is the
    // caller's, with the directory's sync): the spooler's, before the record
    // that the index serves is made durable. An index this counter closed
    // early (a failed write) is synced by its name. 0 (also when there is no
    // index), or -1 with errno.
    int sync_index(std::string_view rid);

    // 1 when the page index is to be written: INDEX beginning with 'y', or,
    // unless INDEX begins with 'n', constants/index beginning with 'y'.
    static int check_index();
    // 1 unless constants/pcount begins with 'n' (a missing file means 1).
    static int new_pg_count();
    // Decides on the page-count file and creates it (truncated, mode kModePageCount)
    // when constants/pcount allows; without it pages go out as command 9.
    void open_new_page(std::string_view rid);

    // The longest a waiting send waits for room in a full queue before the
    // message is dropped (so a stuck scheduler never hangs a back-end).
    void set_send_wait(std::chrono::milliseconds wait) { send_wait_ = wait; }
    static constexpr std::chrono::milliseconds kDefaultSendWait{30000};

    const PageMatcher& matcher() const { return matcher_; }
    int pages_printed() const { return pages_printed_; }
    // True while the page-count file is open and in use.
    bool page_file_in_use() const { return pc_fd_ >= 0; }
    bool index_open() const { return index_fd_ >= 0; }

private:
    enum class SendMode { wait, if_room };
    int send(int code, int value, std::string_view rid, std::string_view name, SendMode mode);
    int queue();
    void ensure_page_file(std::string_view rid);
    void write_page_file();
    void open_index(std::string_view rid);
    void append_index(const std::vector<PageIndexEntry>& entries);

    PageMatcher matcher_;
    bool first_call_ = true;
    bool pc_decided_ = false;
    int pc_fd_ = -1;
    int index_fd_ = -1;
    std::int64_t index_size_ = 0;  // bytes of whole records written
    int pages_printed_ = 0;
    int msg_q_handle_ = -2;        // -2 not opened yet, -1 the open failed
    std::chrono::milliseconds send_wait_ = kDefaultSendWait;
};

// The process's page counter (one request per process).
PageCounter& page_counter();

// The routines of the process's page counter, as the programs call them.
int page_check(std::string_view rid, std::span<char> buf, const TranTable* tran,
               int lines_per_page, int printing, std::string_view data_type);
int up_page_count(std::string_view rid, std::string_view name);
int set_page_count(std::string_view rid, int count, std::string_view name);
int up_copy_count(std::string_view rid, std::string_view name);
int zero_page_count(std::string_view rid, std::string_view name);
void close_pc();
void close_index();
int sync_index(std::string_view rid);
int check_index();
int new_pg_count();
void open_new_page(std::string_view rid);

// The page index file of a request ("indices/RIDnnnn") and its page-count
// file ("indices/Pnnnn": P and the digits of the id); empty for an id that
// is not "RID" and four digits.
std::string page_index_path(std::string_view rid);
std::string page_count_path(std::string_view rid);

// A request's pages-printed count, as its page-count file holds it; none
// when the file is missing or short, or holds a zero byte where the count
// belongs (what a power cut can leave of a count being written).
std::optional<long> read_pages_printed(std::string_view rid);

// Reads record `record` (0 = the first) of a request's page index, for a
// restart or the viewer. Tells which step failed, errno set.
enum class IndexRead { ok, open_failed, seek_failed, read_failed };
IndexRead read_page_index(std::string_view rid, std::uint32_t record, PageIndexEntry& entry);

// For the restart of a text request: the record of the restart page (record
// restart - 1), checked to be that page's, at an offset not below 0; a record
// that is not is a read failure with errno 0.
IndexRead read_text_restart_record(std::string_view rid, int restart, PageIndexEntry& entry);

// For the restart of a page-described request (PostScript, IGP): the head
// record (page 1: where the document's head ends) and the record of the
// restart page, both checked to be what they claim (the restart record for
// that page, not before the head); a record that is not is a read failure
// with errno 0.
IndexRead read_restart_records(std::string_view rid, int restart, PageIndexEntry& head,
                               PageIndexEntry& page);

}  // namespace zel
