// zelprint's small rules: the short option forms and how a script's wait
// status becomes the job's end status.
#include "zelprint.h"

#include <csignal>
#include <sys/wait.h>
#include <utility>

namespace zel {

std::string uncomp(std::string_view options) {
    static constexpr std::pair<std::string_view, std::string_view> forms[] = {
        {"ban ", "banner "},     {"nob ", "nobanner "}, {"nofb ", "nofilebreak "},
        {"fb ", "filebreak "},   {"cb ", "copybreak "}, {"nocb ", "nocopybreak "},
    };
    std::string out;
    std::size_t i = 0;
    while (i < options.size()) {
        bool hit = false;
        for (const auto& [s, l] : forms)
            if (options.substr(i, s.size()) == s) {
                out += l;
                i += s.size();
                hit = true;
                break;
            }
        if (!hit) out += options[i++];
    }
    return out;
}

int end_status_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (!WIFSIGNALED(status)) return 8;
    int sig = WTERMSIG(status);
    if (sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE ||
        sig == SIGILL || sig == 10 || sig == 11 || sig == 12)
        return 8;
    return sig;
}

}  // namespace zel
