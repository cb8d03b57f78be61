// zelaccept and zelreject (stand-ins for the outside commands):
//   zelaccept -dNAME   the printer or class takes new requests again;
//   zelreject -dNAME   it refuses new requests (those queued still print).
// While the scheduler runs it makes the change (command 19) in its copy and
// in the file; without it the printer's Status line or the class's first
// line is changed here, under the file's lock. Both need the right
// S_ACPT_RJCT on the printer or class.
#include "zelclsfrm.h"
#include "zelcmd.h"
#include "zeldaemon.h"
#include "zelhome.h"
#include "zelprtconf.h"
#include "zelschedq.h"
#include "zelsecurity.h"
#include "zelshared.h"
#include "zelsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
constexpr int kEffectWaitMs = 5000;

// The state of a printer (its Status key) or class (its first line); empty
// when it cannot be read.
std::string state_of(const std::string& home, const std::string& name, bool is_class) {
    if (is_class) {
        zel::ClassFile c;
        if (zel::read_class(home, name, c)) return {};
        return c.accept ? "accept" : "reject";
    }
    zel::PrinterConfig cfg;
    if (zel::read_prt_config(home, name, cfg)) return {};
    return cfg[zel::PrtKey::Status];
}
}  // namespace

int main(int argc, char** argv) {
    bool accept = std::strcmp(zel::basename(argv[0]), "zelreject") != 0;
    const char* self = accept ? "zelaccept" : "zelreject";
    const char* word = accept ? "accept" : "reject";
    std::string usage = std::string("usage: ") + self + " -dNAME\n" +
                        (accept ? "The printer or class NAME takes new requests again.\n"
                                : "The printer or class NAME refuses new requests; those queued still print.\n") +
                        "Needs the right S_ACPT_RJCT on it.\n";
    std::string name;
    if (int rc = zel::dest_command_start(argc, argv, self, usage, "printer or class", name); rc >= 0) return rc;
    const std::string home = zel::home_dir();
    zel::PrinterConfig cfg;
    bool is_printer = !zel::read_prt_config(home, name, cfg);
    bool is_class = !is_printer && ::access(zel::class_path(home, name).c_str(), R_OK) == 0;
    if (!is_printer && !is_class) {
        std::fprintf(stderr, "%s: no printer or class %s\n", self, name.c_str());
        return 1;
    }
    if (!zel::cmd_allowed_on_printer(zel::S_ACPT_RJCT, name)) return 1;

    if (zel::isitup() == 1) {
        if (zel::send_sched_msg(zel::make_sched_msg(19, 0, word, name)) != 0) {
            std::fprintf(stderr, "%s: %s\n", self, zel::sched_send_failure(errno).c_str());
            return 1;
        }
        // The scheduler changes its copy and the file at once; a change that
        // does not show (a class the scheduler could not load) is no success.
        const std::string path = is_class ? zel::class_path(home, name) : zel::config_path(home, name);
        if (!zel::cmd_wait_for([&] { return state_of(home, name, is_class) == word; }, kEffectWaitMs)) {
            std::string why = zel::cmd_no_space(path)
                                  ? "no space is left on the file system of " + path + " to write it"
                                  : "it did not show within " + std::to_string(kEffectWaitMs / 1000) +
                                        " seconds (see messages/messages)";
            std::fprintf(stderr, "%s: the scheduler has not changed %s: %s\n", self, name.c_str(), why.c_str());
            return 1;
        }
        // On the disk before the answer (see cmd_make_durable).
        if (zel::cmd_make_durable(path) != 0) {
            std::fprintf(stderr, "%s: cannot sync %s: %s\n", self, path.c_str(), std::strerror(errno));
            return 1;
        }
        return 0;
    }
    if (is_printer) {
        zel::FileError e = zel::update_prt_config(home, name, [&](zel::PrinterConfig& c) {
            c[zel::PrtKey::Status] = word;
            c.present.set(static_cast<std::size_t>(zel::PrtKey::Status));
        });
        if (e) {
            std::fprintf(stderr, "%s: %s\n", self, e.what.c_str());
            return 1;
        }
        return 0;
    }
    // The class: its state line changes, its members stay as they are.
    std::string fault;
    int rc = zel::update_shared(zel::class_path(home, name), zel::kClassFileMax + 1, [&](std::string& text) {
        zel::ClassFile c;
        if (zel::FileError e = zel::parse_class(text, c)) {
            fault = e.what;
            errno = EINVAL;
            return false;
        }
        c.accept = accept;
        if (zel::FileError e = zel::build_class(c, text)) {
            fault = e.what;
            errno = EINVAL;
            return false;
        }
        return true;
    });
    if (rc != 0) {
        std::fprintf(stderr, "%s: %s\n", self, fault.empty() ? zel::errno_text(errno).c_str() : fault.c_str());
        return 1;
    }
    return 0;
}
