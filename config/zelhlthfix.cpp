// The repairs of the installation check that are more than one call: owner
// and mode set on a descriptor opened without following links, a missing
// empty file made, and the archiver put into the purge script (written
// whole). Kept apart from the checks so that what zelhealth -f may change
// on disk is read in one place.
#include "zelhlthint.h"

#include "zelfiles.h"
#include "zelshared.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace health {

namespace {

// The lines put before the removal in the purge script. The queue file ($1)
// is removed last, so a purge cut short leaves its request to be purged
// again, never files that no request owns.
constexpr std::string_view kPurgeBlock =
    "RESULT=0\n"
    "    if [ \"$ARCHIVE\" != \"n\" ]\n"
    "    then\n"
    "        $LPHOME/bin/zelarchive $1 $2 $3 $ARCHIVE $KEEP\n"
    "        RESULT=$?\n"
    "    fi\n"
    "    if [ \"$RESULT\" = \"0\" ]\n"
    "    then\n"
    "        rm $4 $3 $2 $1\n"
    "    fi\n";

}  // namespace

int set_owner_mode(const std::string& path, bool owner, bool mode, mode_t wanted) {
    int fd = open_nofollow(path);
    if (fd < 0) return -1;
    struct stat st {};
    int rc = ::fstat(fd, &st);
    if (rc == 0 && owner) {
        gid_t gid = 0;
        if (const group* g = ::getgrnam("other")) gid = g->gr_gid;
        rc = ::fchown(fd, 0, gid);
    }
    // After a change of owner the mode is set again: the kernel dropped
    // the set-user-id bit.
    if (rc == 0) rc = ::fchmod(fd, mode ? wanted : st.st_mode & 07777);
    int err = errno;
    ::close(fd);
    errno = err;
    return rc;
}

int create_empty(const std::string& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    ::fchmod(fd, mode);
    ::close(fd);
    return 0;
}

PurgeEdit edit_purge_script(std::string_view old_text) {
    PurgeEdit e;
    if (old_text.find("ARCHIVE") != std::string_view::npos) return e;
    // The script this system installs removes each path as one quoted
    // argument of its own (never through an unquoted list): it is current.
    if (old_text.find("rm -f -- \"$f\"") != std::string_view::npos) return e;
    std::size_t at = old_text.find("rm $1 $2 $3 $4");
    if (at == std::string_view::npos) {
        e.corrupt = true;
        return e;
    }
    std::size_t eol = old_text.find('\n', at);
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : old_text.substr(eol + 1);
    e.text.assign(old_text.substr(0, at));
    e.text += kPurgeBlock;
    e.text += rest;
    e.changed = true;
    return e;
}

void Checker::repair_purge_script() {
    std::string rel = "event/purge.sh";
    int fd = open_nofollow(path(rel));
    if (fd < 0) return;
    struct stat st {};
    std::string text;
    constexpr std::size_t kLimit = 1 << 20;
    int rc = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? zel::read_fd(fd, text, kLimit + 1) : -1;
    ::close(fd);
    if (rc != 0) return;
    PurgeEdit e = text.size() > kLimit ? PurgeEdit {false, true, {}} : edit_purge_script(text);
    if (e.corrupt) {
        error("The purge.sh event script may be corrupt");
        return;
    }
    if (!e.changed) return;
    // Written aside and renamed into place: a scheduler starting the script
    // meanwhile runs the old text or the new one, never a part. The file
    // keeps its owner and mode.
    mode_t mode = st.st_mode & 07777;
    if (zel::replace_whole(path(rel), e.text, mode) != 0) {
        error("The purge.sh event script could not be rewritten: " + zel::errno_text(errno));
        return;
    }
    if (::lchown(path(rel).c_str(), st.st_uid, st.st_gid) == 0) ::chmod(path(rel).c_str(), mode);
    ++repairs_;
}

}  // namespace health
