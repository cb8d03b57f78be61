// The scheduler's printer table and class list: loading at start, the
// commands that add, delete, change, disable, accept and reject, the state
// change of a job's start and end, the rewrite of a printer's configuration
// from the scheduler's copy, start of day for the printers, the registry of
// shared devices and the event script disable.sh.
#include "zelsched.h"

#include "zelhome.h"
#include "zellock.h"
#include "zellog.h"
#include "zelmodes.h"
#include "zelnames.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::sched {

std::vector<std::unique_ptr<Printer>> prt_tab;
std::vector<SharedDevice> shared_devices;
std::vector<ClassEntry> class_tab;

namespace {

constexpr std::size_t kPrinterDirMax = 2002;
constexpr int kFirstPrinterNumber = 3;

void register_shared_device(const Printer& p) {
    FreePrintPort fp = split_free_print(p.value(PrtKey::Device));
    if (!fp.shared || find_shared_device(fp.device) >= 0) return;
    if (shared_devices.size() >= kSharedDeviceMax) return;
    shared_devices.push_back({fp.device, 0});
}

// Reads the printer's configuration into a fresh copy. With `size_test` the
// file must be 50 to 750 bytes. Logs system message 35 and returns false
// when the file cannot be read or is refused.
bool read_config(const std::string& name, PrinterConfig& cfg, bool size_test) {
    std::string text;
    std::size_t torn = 0;
    settle_writes("printers/" + name);
    FileError e = read_config_text(home_dir(), name, text, &torn);
    if (!e && size_test && (text.size() < kConfigMinSize || text.size() > kConfigMaxSize))
        e = FileError{"size", EINVAL};
    PrinterConfig fresh;
    if (!e) e = parse_config(text, fresh);
    if (e) {
        error_msg(SysMsg::cannot_load_configuration_printer, name, e.err, 'n', " ", " ");
        return false;
    }
    if (torn > 0) {
        // What a crash left of an in-place rewrite: the printer is loaded
        // from the lines before the tail, and the file is written again
        // without it (every other line kept), so that no reader meets it.
        error_msg(SysMsg::state_file_torn_tail_cut, config_path(home_dir(), name), static_cast<int>(torn), 'n', " ", " ");
        if (FileError w = set_prt_config_keys(home_dir(), name, fresh, {}))
            error_msg(SysMsg::cannot_lock_rewrite, config_path(home_dir(), name), w.err, 'n', " ", " ");
    }
    cfg = std::move(fresh);
    return true;
}

void disable_now(Printer& p) {
    p.set(PrtKey::Enabled, "n");
    g.ap_mod_sw = 1;
    run_event("disable.sh", {"PRINTER=" + p.name});
}

}  // namespace

int find_shared_device(std::string_view device) {
    for (std::size_t i = 0; i < shared_devices.size(); ++i)
        if (shared_devices[i].name == device) return static_cast<int>(i);
    return -1;
}

pid_t run_event(const char* script, const Env& extra) {
    Env env = current_env();
    for (const std::string& kv : extra) {
        std::size_t eq = kv.find('=');
        env_set(env, kv.substr(0, eq), kv.substr(eq + 1));
    }
    return spawn({home_path(std::string("event/") + script)}, env);
}

// ---------------------------------------------------------------------------
// Printer table.

int empty_prt_tab() {
    prt_tab.clear();
    g.ap_mod_sw = 1;
    return 0;
}

int init_prt_tab() {
    shared_devices.clear();
    empty_prt_tab();
    std::vector<std::string> names;
    (void)list_printers(home_dir(), names, kPrinterDirMax);
    int number = kFirstPrinterNumber;
    for (const std::string& name : names) {
        int this_number = number++;
        PrinterConfig cfg;
        if (!read_config(name, cfg, true)) continue;
        auto p = std::make_unique<Printer>();
        p->name = name;
        p->number = this_number;
        p->cfg = std::move(cfg);
        register_shared_device(*p);
        prt_tab.push_back(std::move(p));
    }
    size_cache(static_cast<int>(names.size()));
    return 0;
}

Printer* get_dest_ptr(std::string_view name) {
    for (auto& p : prt_tab)
        if (p->name == name) return p.get();
    return nullptr;
}

void drop_unfinished_output(std::string_view printer, std::string_view rid) {
    const Printer* p = get_dest_ptr(printer);
    if (p == nullptr || p->value(PrtKey::Mode) != "directory") return;
    int err = remove_unfinished_folder_file(home_dir(), p->value(PrtKey::Device), rid,
                                            rules_of_record(read_definer_record(home_dir(), printer)));
    if (err != 0 && err != ENOENT) debug1("unfinished output", rid, err, 0);
}

bool is_it_enabled(std::string_view name) {
    Printer* p = get_dest_ptr(name);
    return p != nullptr && p->value(PrtKey::Enabled).starts_with('y');
}

int add_prt(std::string_view name) {
    // Command 6 comes from any local sender: a name already in the table is
    // read again rather than entered twice (two records of one printer would
    // let two jobs start on it).
    if (get_dest_ptr(name) != nullptr) {
        chg_prt(name);
        return 0;
    }
    auto p = std::make_unique<Printer>();
    p->name = name;
    p->number = prt_tab.empty() ? 2 : prt_tab.back()->number + 1;
    if (!read_config(p->name, p->cfg, false)) {
        p->loaded = false;
        p->set(PrtKey::Enabled, "n");
    }
    register_shared_device(*p);
    prt_tab.push_back(std::move(p));
    g.ap_mod_sw = 1;
    return 0;
}

int del_prt(std::string_view name) {
    settle_writes("printers/" + std::string(name));
    auto it = std::find_if(prt_tab.begin(), prt_tab.end(), [&](auto& p) { return p->name == name; });
    if (it == prt_tab.end()) return -1;
    prt_tab.erase(it);
    g.ap_mod_sw = 1;
    return 0;
}

int chg_prt(std::string_view name) {
    Printer* p = get_dest_ptr(name);
    if (p == nullptr) {
        error_msg(SysMsg::unknown_printer, name, 0, 'n', " ", " ");
        return -1;
    }
    // Whether the printer is running a job, and which, is the scheduler's
    // own knowledge: a file saved from an older copy must not make a busy
    // printer look idle (a second job would go to the same device) or an
    // idle one busy (it would never print again).
    const bool was_loaded = p->loaded;
    const bool had_active = p->has(PrtKey::Active), had_filename = p->has(PrtKey::Filename);
    const std::string active(p->value(PrtKey::Active));
    const std::string filename(p->value(PrtKey::Filename));
    if (read_config(p->name, p->cfg, false)) {
        p->loaded = true;
        p->unsaved.reset();
        if (was_loaded && had_active) p->set(PrtKey::Active, active);
        if (was_loaded && had_filename) p->set(PrtKey::Filename, filename);
        register_shared_device(*p);
    } else {
        // Kept out of dispatch, and its file (which the scheduler could not
        // read) is left as it is.
        p->loaded = false;
        p->set(PrtKey::Enabled, "n");
    }
    g.ap_mod_sw = 1;
    return 0;
}

bool printers_unwritten = false;

int update_prt(Printer& p) {
    if (!p.loaded) return -1;
    // Only the keys the scheduler set change; every other line of the file
    // (an administrator's comments and keys, a change another program made
    // since the scheduler read it) stays as it is.
    // Which job a printer runs matters to nobody after a crash of the
    // machine: the next start marks every printer idle (reset_printers_at_start)
    // and takes the printing requests from their queue files. A disable,
    // a form mount or an accept or reject must survive it, and is synced.
    std::bitset<kConfigKeyCount> job_keys;
    job_keys.set(static_cast<std::size_t>(PrtKey::Active));
    job_keys.set(static_cast<std::size_t>(PrtKey::Filename));
    bool durable = (p.unsaved & ~job_keys).any();
    const std::string key = "printers/" + p.name;
    if (!durable && p.unsaved.any()) {
        // The job keys alone: written by a writer thread, after what was
        // given for this file before (a failure comes back to
        // printer_write_failed).
        write_in_background(key, [name = p.name, cfg = p.cfg, keys = p.unsaved, key] {
            FileError e = set_prt_config_keys(home_dir(), name, cfg, keys, false);
            if (lock_passed_by()) background_lock_passed(key);
            if (e) background_write_failed(key, e.err);
        });
        p.unsaved.reset();
        p.state_unwritten = false;
        return 0;
    }
    settle_writes(key);
    if (FileError e = set_prt_config_keys(home_dir(), p.name, p.cfg, p.unsaved, durable)) {
        // Out of space: logged once, and written again by write_again as
        // soon as the disk takes it (the keys stay unsaved until then).
        const bool no_space = e.err == ENOSPC || e.err == EDQUOT;
        if (!(no_space && p.unwritten))
            error_msg(SysMsg::cannot_lock_rewrite, config_path(home_dir(), p.name), e.err, 'n', " ", " ");
        p.unwritten = no_space;
        if (no_space) printers_unwritten = true;
        return -1;
    }
    p.unsaved.reset();
    p.unwritten = false;
    p.state_unwritten = false;
    return 0;
}

void printer_write_failed(const std::string& name, int err) {
    Printer* p = nullptr;
    for (auto& q : prt_tab)
        if (q->name == name) p = q.get();
    if (p == nullptr || !p->loaded) return;  // removed since
    // Its job keys are written again (as they stand now) by write_again.
    p->unsaved.set(static_cast<std::size_t>(PrtKey::Active));
    p->unsaved.set(static_cast<std::size_t>(PrtKey::Filename));
    const bool no_space = err == ENOSPC || err == EDQUOT;
    if (!(no_space && p->unwritten))
        error_msg(SysMsg::cannot_lock_rewrite, config_path(home_dir(), name), err, 'n', " ", " ");
    p->unwritten = no_space;
    if (no_space) printers_unwritten = true;
}

namespace {
// Whether any printer's end waits for flush_printer_states.
bool states_unwritten = false;
}  // namespace

std::int64_t monotonic_ms() {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool printer_states_waiting() {
    if (!states_unwritten) return false;
    for (const auto& p : prt_tab)
        if (p->state_unwritten && p->state_pass == dispatch_passes) return true;
    return false;
}

std::int64_t printer_states_due_ms() {
    if (!states_unwritten) return 0;
    std::int64_t due = 0;
    for (const auto& p : prt_tab)
        if (p->state_unwritten && (due == 0 || p->state_due_ms < due)) due = p->state_due_ms;
    return due;
}

void flush_printer_states(bool all) {
    if (!states_unwritten) return;
    states_unwritten = false;
    const std::int64_t now = all ? 0 : monotonic_ms();
    for (auto& p : prt_tab) {
        if (!p->state_unwritten) continue;
        if (!all && now < p->state_due_ms) {
            states_unwritten = true;  // waits for the printer's next job
            continue;
        }
        p->state_unwritten = false;
        update_prt(*p);
    }
}

int set_disable(std::string_view name) {
    Printer* p = get_dest_ptr(name);
    if (p == nullptr) {
        error_msg(SysMsg::unknown_printer, name, 0, 'n', " ", " ");
        return -1;
    }
    if (p->busy()) {
        p->disable_pending = true;
        return 0;
    }
    disable_now(*p);
    update_prt(*p);
    return 0;
}

int prtfn(Printer* p, std::string_view file, bool start) {
    if (p == nullptr) {
        error_msg(SysMsg::no_printer_state_change, file, 0, 'n', " ", " ");
        return -1;
    }
    p->idle_since = start ? kIdleBusy : std::time(nullptr);
    p->set(PrtKey::Filename, file);
    p->set(PrtKey::Active, start ? "y" : "n");
    std::string pending;
    if (p->has(PrtKey::Pendform) && p->value(PrtKey::Pendform) != "xxxx") {
        pending = p->value(PrtKey::Pendform);
        p->set(PrtKey::Pendform, "xxxx");
    }
    if (p->disable_pending) {
        p->disable_pending = false;
        disable_now(*p);
    }
    if (!pending.empty()) {
        p->set(PrtKey::Form, pending);
        error_msg(SysMsg::form_mounted_printer, pending, 0, 'n', p->name, " ");
        run_event("formmount.sh", {"PRINTER=" + p->name, "FORM_NAME=" + pending});
    }
    // A job's end that changes nothing but the job keys waits a moment for
    // the printer's next job (flush_printer_states): the dispatcher's next
    // pass starts one on a printer with requests waiting, and a submission
    // that comes in meanwhile gets one too; the file is then written once,
    // busy with it, in place, instead of idle and then busy again, each
    // replacing the file whole. The keys are the scheduler's own knowledge
    // meanwhile (a cancel, a change of the printer asks the record, not the
    // file), and the next start resets them whatever the file says.
    std::bitset<kConfigKeyCount> job_keys;
    job_keys.set(static_cast<std::size_t>(PrtKey::Active));
    job_keys.set(static_cast<std::size_t>(PrtKey::Filename));
    if (!start && (p->unsaved & ~job_keys).none()) {
        p->state_unwritten = true;
        p->state_pass = dispatch_passes;
        p->state_due_ms = monotonic_ms() + kPrinterIdleGraceMs;
        states_unwritten = true;
        return 0;
    }
    return update_prt(*p);
}

void reset_printers_at_start() {
    for (auto& p : prt_tab) {
        int fd = open_prt_lock(p->name);
        if (fd >= 0) {
            settle_mode(fd, kModePrinterLock);  // a lock file left open to everyone is closed again
            (void)zero_prt(fd);
            ::close(fd);
        }
        if (!p->has(PrtKey::Active) || p->value(PrtKey::Active).starts_with('n')) continue;
        p->set(PrtKey::Active, "n");
        p->set(PrtKey::Filename, "none");
        update_prt(*p);
    }
    // No sync: what is reset here (the lock bytes, the active keys) is reset
    // again by the next start, so a crash before it reaches the disk loses
    // nothing; a sync of every file system would make the start wait for
    // whatever else the machine has to write.
}

// ---------------------------------------------------------------------------
// Classes.

int empty_class_tab() {
    class_tab.clear();
    return 0;
}

int load_classes() {
    empty_class_tab();
    std::vector<std::string> names;
    (void)list_classes(home_dir(), names, kClassListMax);
    for (const std::string& name : names) {
        ClassEntry c;
        c.name = name;
        std::size_t torn = 0;
        if (FileError e = read_class(home_dir(), name, c.file, &torn)) {
            error_msg(SysMsg::cannot_read_class, name, e.err, 'n', " ", " ");
            c.file = ClassFile{};
        } else {
            c.loaded = true;
            if (torn > 0) {
                // Loaded from the lines before the tail a crash left, and
                // written again whole from them.
                error_msg(SysMsg::state_file_torn_tail_cut, class_path(home_dir(), name), static_cast<int>(torn), 'n', " ", " ");
                (void)update_class(c);
            }
        }
        class_tab.push_back(std::move(c));
    }
    return 0;
}

ClassEntry* get_class_ptr(std::string_view name) {
    for (ClassEntry& c : class_tab)
        if (c.name == name) return &c;
    return nullptr;
}

bool in_class_dir(std::string_view name) {
    if (!valid_name(name, kClassNameMax)) return false;
    std::string path = class_path(home_dir(), name);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

int update_class(const ClassEntry& cls) {
    if (!cls.loaded) return -1;
    if (FileError e = write_class(home_dir(), cls.name, cls.file, false)) {
        error_msg(SysMsg::cannot_rewrite, class_path(home_dir(), cls.name), e.err, 'n', " ", " ");
        return -1;
    }
    return 0;
}

int accept_reject(std::string_view name, std::string_view word) {
    std::optional<bool> accept = accept_reject_word(word);
    if (!accept) return -1;
    if (Printer* p = get_dest_ptr(name)) {
        p->set(PrtKey::Status, *accept ? "accept" : "reject");
        update_prt(*p);
        return 0;
    }
    ClassEntry* c = get_class_ptr(name);
    // A class whose file could not be read is not rewritten from an empty copy.
    if (c == nullptr || !c->loaded) return -1;
    c->file.accept = *accept;
    update_class(*c);
    return 0;
}

}  // namespace zel::sched
