// Settings that the per-job supervisor and the back-ends read once per job:
// device open and drain time-outs, the attention span, the printer's attach
// record (alert device, notified user, translation table) and the extra
// options of the request's ffe file.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Seconds a device open is retried (constants/opentimeout, default 30; 0
// means without end). Read at every call.
int get_open_timeout();

// Seconds allowed for draining a device's output (constants/tcdraintimer,
// default 90). Read at every call.
int get_tcdrain_timeout();

// Seconds output may stall before the printer needs attention: from
// constants/fpattnspan when TVXFREE is set, else constants/attnspan; default
// 255, never below 60. Read once per process.
int get_attn_span();

using TranTable = std::array<unsigned char, 256>;

// One record of attach/attachfile. Empty fields are written as the byte 0xFF.
struct AttachRecord {
    std::string printer;
    std::string alert_device;
    std::string tran_table;
    std::string user;
};

struct AttachInfo {
    std::string alert_device;  // "/dev/console" when the printer has none
    std::string user;          // empty when none
};

// Looks up the printer's attach record under `home` and loads the
// translation table (TRANTABLE when set, else the record's) into `table`:
// the table's bytes replace the start of `table`; with no table, or one that
// cannot be read, `table` becomes the identity.
AttachInfo chkattach(std::string_view printer, TranTable& table, const std::string& home);

// The identity translation table.
TranTable identity_table();

// The words of attach/attachfile as records (four words each).
std::vector<AttachRecord> parse_attach_file(std::string_view data);
// The bytes of attach/attachfile for these records.
std::string build_attach_file(const std::vector<AttachRecord>& records);
// Rewrites attach/attachfile under `home` whole from these records, under its
// lockf lock (a missing file is made whole, mode 0644). 0, or -1 with errno.
int write_attach_file(const std::string& home, const std::vector<AttachRecord>& records);
// Changes the printer's record (a new one, its fields empty, at the end when
// the printer has none) under the file's lock held from the read to the
// write, so that no other change falls between; the other records stay as
// they are. A missing file is made whole (mode 0644). 0, or -1 with errno.
int update_attach_record(const std::string& home, const std::string& printer,
                         const std::function<void(AttachRecord&)>& change);
// An empty field as the attach file holds it (the byte 0xFF).
inline constexpr const char* kAttachEmptyField = "\xFF";

// The extra options of ffe/<FFEFILE>.ext: at most its first 255 bytes without
// the last byte read. Empty when FFEFILE is unset or names no readable,
// non-empty file.
std::optional<std::string> get_ffe_ext();

}  // namespace zel
