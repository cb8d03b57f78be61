// zelview against the real submission command and a running scheduler: a
// request that asks for purge, held or ready, of root or of an ordinary
// user, shows at once; its purge is taken away (nopurge in its queue file)
// while it is on the screen and given back when the viewer leaves, and no
// lock wait of the command it runs gives up.
#include "dispatch_support.h"
#include "secsupport.h"
#include "tmux_pane.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using zeltest::TmuxPane;
using namespace std::chrono_literals;

namespace {

// The words of an option list.
std::vector<std::string> words(const std::string& op) {
    std::vector<std::string> out;
    std::string w;
    for (char c : op + " ") {
        if (c == ' ' || c == ',') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return out;
}

bool has(const std::vector<std::string>& ws, const std::string& w) {
    return std::find(ws.begin(), ws.end(), w) != ws.end();
}

class ViewHold : public dispatch_test::Dispatch {
protected:
    sectest::TestUser user{'h'};
    std::string node = sectest::node_name();

    void SetUp() override {
        Dispatch::SetUp();
        ASSERT_TRUE(user.ok());
        // The printer takes requests but prints none: a ready request stays
        // ready for as long as the test looks at it.
        printer("lp1", {{"Enabled", "n"}});
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        // Both programs set-user-id root as installed, each a copy of the
        // tree's own (a set-user-id program takes the tree it lies in).
        for (const char* prog : {"zelview", "zellp"}) {
            std::string path = home / (std::string("bin/") + prog);
            std::filesystem::remove(path);
            std::filesystem::copy_file(zeltest::stage_dir() + "/bin/" + prog, path);
            ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
        }
        start();
    }
    void TearDown() override {
        if (daemon > 1) stop();
    }

    // Ids as a command line's prefix: root's own, or the user's through
    // setpriv.
    std::vector<std::string> as(bool ordinary) const {
        if (!ordinary) return {};
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(user.gid()),
                "--clear-groups"};
    }

    // A request submitted with zellp that asks for purge: two pages of ten
    // lines beginning with `word`, held or not, with its page index.
    std::string submit(bool ordinary, bool held, const std::string& word) {
        std::string data;
        for (int p = 1; p <= 2; ++p) {
            for (int l = 1; l <= 10; ++l) data += word + " page " + std::to_string(p) + " line " + std::to_string(l) + "\n";
            data += "\f";
        }
        home.write("in/" + word, data, 0644);
        std::vector<std::string> argv = as(ordinary);
        for (const std::string& a : {home / "bin/zellp", std::string("-d"), std::string("lp1"), std::string("-o"),
                                     std::string("purge"), std::string("-t"), word})
            argv.push_back(a);
        if (held) argv.push_back("-H"), argv.push_back("hold");
        argv.push_back(home / ("in/" + word));
        zel::Env env = home.env();
        for (const char* v : {"LPDEST", "SILENT", "TVXNOTUP", "TVXOREPL", "TVXSECURED", "TVXRUSER", "TVXCALLER",
                              "TVXRHOST"})
            zel::env_unset(env, v);
        zel::env_set(env, "DONETHAT", "y");
        zel::env_set(env, "INDEX", "y");
        auto r = zeltest::run(argv, env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::size_t at = r.out.find("RID");
        return at == std::string::npos ? "" : r.out.substr(at, 7);
    }

    std::unique_ptr<TmuxPane> view(bool ordinary, const std::string& rid) const {
        std::vector<std::string> argv{ZCT_RUN};
        for (const auto& a : as(ordinary)) argv.push_back(a);
        argv.push_back(home / "bin/zelview");
        argv.push_back(rid);
        zel::Env env = home.env();
        // A set-user-id viewer takes the tree it lies in, never LPHOME.
        if (ordinary) zel::env_set(env, "LPHOME", "/nonexistent/tree");
        return std::make_unique<TmuxPane>(argv, env);
    }
};

TEST_F(ViewHold, PurgeTakenAwayWhileShownAndGivenBackWithoutALockGivingUp) {
    const struct Case {
        bool ordinary;
        bool held;
        const char* word;
    } cases[] = {
        {false, true, "roothold"},
        {false, false, "rootready"},
        {true, true, "userhold"},
        {true, false, "userready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const std::string rid = submit(c.ordinary, c.held, c.word);
        ASSERT_FALSE(rid.empty());
        ASSERT_EQ(key(rid, "US"), c.ordinary ? user.name() : "root");
        ASSERT_EQ(key(rid, "HD"), c.held ? "hold" : "resume");
        ASSERT_EQ(key(rid, "ST"), "0");
        ASSERT_TRUE(has(words(key(rid, "OP")), "purge")) << key(rid, "OP");
        const std::vector<std::string> before = words(key(rid, "OP"));

        auto t = view(c.ordinary, rid);
        // The report shows (the bound is generous: what is tested is that the
        // request's own command does not stall the viewer on a lock).
        ASSERT_TRUE(t->wait_for(std::string(c.word) + " page 1 line 10", true, 60s));
        EXPECT_TRUE(t->wait_for("Page 1 of 2"));
        // On the screen: the purge is taken away in the queue file itself,
        // and nothing else of the request changed.
        std::vector<std::string> shown = words(key(rid, "OP"));
        EXPECT_TRUE(has(shown, "nopurge")) << key(rid, "OP");
        EXPECT_FALSE(has(shown, "purge")) << key(rid, "OP");
        EXPECT_EQ(key(rid, "HD"), c.held ? "hold" : "resume");
        EXPECT_EQ(key(rid, "ST"), "0");
        t->type("1");
        ASSERT_TRUE(t->wait_for(std::string(c.word) + " page 2 line 1"));
        EXPECT_TRUE(has(words(key(rid, "OP")), "nopurge")) << key(rid, "OP");

        t->keys({"Escape"});
        ASSERT_TRUE(t->wait_for("[driver exited 0]", true, 60s));
        // Left: the purge is back, the options are as submitted.
        std::vector<std::string> after = words(key(rid, "OP"));
        EXPECT_TRUE(has(after, "purge")) << key(rid, "OP");
        EXPECT_FALSE(has(after, "nopurge")) << key(rid, "OP");
        std::vector<std::string> a = after, b = before;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << key(rid, "OP");
        EXPECT_EQ(key(rid, "HD"), c.held ? "hold" : "resume");
        EXPECT_EQ(key(rid, "ST"), "0");
        // Both changes went through: nothing refused, no wait given up.
        EXPECT_TRUE(home.lock_give_ups().empty()) << home.read("messages/messages");
        EXPECT_TRUE(home.log_matching("not accepted").empty()) << home.read("messages/messages");
        EXPECT_EQ(home.log_matching("Request " + rid + " for lp1 changed").size(), 2u) << home.read("messages/messages");
    }
}

}  // namespace
