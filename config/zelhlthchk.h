// The checks of the installation check zelhealth, without a terminal: the
// home tree, programs, files, requests, printers, constants and the purge
// script, each finding handed to an Output; in repair mode each repair is
// made in-process (queue files and printer configurations under their locks
// through zelshared; never a shell). The program zelhealth owns the command
// line, the screen and the plain output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace health {

// The checks in the order they run, numbered as their cells of the grid.
enum Check {
    kDirectories = 1,
    kRids,
    kBinaries,
    kForms,
    kPrintControls,
    kPrinters,
    kConstants,
    kModels,
    kClasses,
    kEvents,
    kSystemDir,
    kMessageFiles,
    kSecurity,
    kAttachFiles,
    kTranFiles,
};
inline constexpr int kCheckCount = 15;
// The name of a check as the grid shows it.
const char* check_name(int check);

// Where the findings go.
class Output {
public:
    virtual ~Output() = default;
    // One finding: `line` as the screen shows it (prefix included);
    // `plain` as standard error shows it (most checks: the same line).
    virtual void finding(const std::string& line, const std::string& plain) = 0;
    virtual void check_started(int /*check*/) {}
    // A check's end: whether one of its findings was repaired, whether it
    // had an error.
    virtual void check_ended(int /*check*/, bool /*fixed*/, bool /*error*/) {}
};

// The mode the mode rule wants of a file or directory listed with `wanted`:
// a directory keeps its search bit for each class that may read it
// (0644 becomes 0755), since without it nothing inside can be reached.
mode_t wanted_mode(mode_t wanted, bool directory);

// A mode written as nine characters ("rwsr-x--x").
std::string mode_text(mode_t mode);

// The purge script's text after the archiver was put before its removal:
// nullopt-like empty result with `changed` false when it mentions ARCHIVE
// already or is the script this system installs (each path removed as one
// quoted argument); `corrupt` when it holds no "rm $1 $2 $3 $4" to put it before.
struct PurgeEdit {
    bool changed = false;
    bool corrupt = false;
    std::string text;
};
PurgeEdit edit_purge_script(std::string_view old_text);

class Checker {
public:
    // `report`, when not null, takes the printer configuration report (the
    // caller opened it; the checker writes the first page header at once).
    Checker(std::string home, bool repair, Output& out, std::FILE* report);

    // Runs one check (a value of Check).
    void run(int check);
    // In repair mode: puts the archiver into event/purge.sh.
    void repair_purge_script();

    int repairs() const { return repairs_; }
    int printer_count() const { return printers_; }
    int errors() const { return errors_total_; }

private:
    void directories();
    void rids();
    void binaries();
    void forms();
    void print_controls();
    void printers();
    void constants();
    void models();
    void classes();
    void events();
    void system_dir();
    void message_files();
    void security();
    void attach_files();
    void tran_files();

    void queue_file(const std::string& name);
    void printer(const std::string& name);
    void configuration(const std::string& name, const std::string& path);
    void definer(const std::string& name);
    void filter_lines(const std::string& name);
    void report_entry(const std::string& name, const std::string* values);

    // Findings.
    void note(const std::string& text);
    void error(const std::string& text, const std::string& plain = {});
    // A repairable finding: in repair mode `fix` is tried; when it works the
    // finding carries the repair prefix and counts as a repair, when it fails
    // the finding is an error naming why. Outside repair mode it is an error
    // without prefix.
    template <typename Fix>
    void repairable(const std::string& text, Fix fix);
    // The mode rule (and with `owner_rule` the owner rule) for a present
    // file: rel is the path under the home tree.
    void mode_rule(const std::string& rel, mode_t wanted, bool owner_rule = false);

    std::string path(std::string_view rel) const;
    // The file a repair of `rel` changes: its own path, or for a link the
    // file it leads to when that lies inside the home tree; empty otherwise.
    std::string inside_home(const std::string& rel) const;

    std::string home_;
    bool repair_;
    Output& out_;
    std::FILE* report_;
    int report_page_ = 1;
    bool fixed_ = false;
    bool error_ = false;
    int repairs_ = 0;
    int printers_ = 0;
    int errors_total_ = 0;
};

// The error prefix and the repair prefix of the findings.
inline constexpr std::string_view kErrorPrefix = "*ERROR* ";
inline constexpr std::string_view kRepairPrefix = " Fixing ";

}  // namespace health
