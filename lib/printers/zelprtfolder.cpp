// A directory printer's file for a job: its hidden and final names, and the
// removal of a hidden one that its job could not take away itself. The
// writing, syncing and naming of the file are zelprint's.
#include "zelprtconf.h"

#include "zelconst.h"
#include "zelfd.h"
#include "zelnames.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zel {

std::string folder_file_name(std::string_view rid, std::string_view suffix) {
    if (!valid_rid(rid)) return {};
    std::string name(rid);
    if (!suffix.empty()) name.append(".").append(suffix);
    return name;
}

std::string folder_hidden_name(std::string_view rid, std::string_view suffix) {
    std::string name = folder_file_name(rid, suffix);
    return name.empty() ? name : "." + name;
}

int remove_unfinished_folder_file(const std::string& home, std::string_view device, std::string_view rid,
                                  const PrinterDefiner& rules) {
    const std::string hidden = folder_hidden_name(rid, const_suffix(home));
    if (hidden.empty()) return EINVAL;
    const std::string path = split_free_print(device).device;
    if (path.empty() || has_control(path)) return EINVAL;
    Fd look(open_device_path(path, rules));
    if (!look) return errno;
    Fd dir(::openat(look.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!dir) return errno;
    if (!directory_folder_refusal(dir.get(), home).empty()) return EPERM;
    if (!administrator_folder_refusal(dir.get(), home, rules.uid, path).empty()) return EPERM;
    if (::unlinkat(dir.get(), hidden.c_str(), 0) != 0) return errno;
    if (retry_eintr([&] { return ::fsync(dir.get()); }) != 0) return errno;
    return 0;
}

}  // namespace zel
