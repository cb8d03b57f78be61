// The fixture of zeldefprt's tmux suites: a private tree inside private
// namespaces, the editor started in a tmux pane at 24 x 80 without TVXATTR,
// a key's value in a printer's saved configuration, and the configuration
// of a plain parallel printer the tests start from.
#pragma once

#include "tmux_pane.h"
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace defprt_test {

inline const char* const kParallel =
    "Mode: parallel\nDevice: /dev/null\nTerminfo: dumb\nStty: none\nFilter: $LPHOME/bin/zelfilter\n"
    "Enabled: n\nActive: n\nFilename: none\nBanner: banner\nForm: stock\nSleep: 05\nPendform: xxxx\n"
    "Status: accept\nFilter2: none\nFilter3: none\nModel: lpstandard\nFilebreak: y\nCopybreak: y\n"
    "Lf_crlf: n\nDef_form: stock\nPurgetime: 300\nPcap: none\n";

class EditorFixture : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;

    void SetUp() override { home.use(); }
    zel::Env env() const {
        zel::Env e = home.env();
        zel::env_unset(e, "TVXATTR");
        return e;
    }
    std::unique_ptr<zeltest::TmuxPane> start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{ZCT_RUN, home / "bin/zeldefprt"};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<zeltest::TmuxPane>(argv, env());
    }
    std::string value(const std::string& name, const std::string& key) const {
        for (const auto& l : zel::split_lines(home.read("printers/" + name + "/configuration")))
            if (l.rfind(key + ": ", 0) == 0) return l.substr(key.size() + 2);
        return "<none>";
    }
};

}  // namespace defprt_test
