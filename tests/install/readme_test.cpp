// The README's first steps run as written on a fresh tree: the scheduler's
// start, the printer definitions and the first submissions, taken from the
// README itself at test time and run by the shell with LPHOME naming a
// fresh home tree, the way an administrator pastes them.
#include "zelfiles.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The first indented block of lines after the paragraph that begins with
// `marker`, its indentation taken off.
std::string block_after(const std::vector<std::string>& lines, const std::string& marker) {
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(marker)) ++i;
    while (i < lines.size() && !lines[i].starts_with("    ")) ++i;
    std::string out;
    for (; i < lines.size() && lines[i].starts_with("    "); ++i) out += lines[i].substr(4) + "\n";
    return out;
}

class Readme : public ::testing::Test {
protected:
    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    void TearDown() override { zeltest::run({home / "bin/zelshut", "-i"}, home.env(), {}, 30s); }
};

TEST_F(Readme, FirstStepsRunAsWritten) {
    std::string text;
    ASSERT_EQ(zel::read_file(std::string(ZEL_SOURCE_DIR) + "/README.md", text, 1 << 20), 0);
    const std::vector<std::string> lines = zel::split_lines(text);
    const std::string start = block_after(lines, "**Start the scheduler.**");
    const std::string define = block_after(lines, "**Define a printer**");
    const std::string print = block_after(lines, "**Print a file.**");
    ASSERT_NE(start.find("zelsched"), std::string::npos) << start;
    ASSERT_NE(define.find("lpadmin -p office"), std::string::npos) << define;
    ASSERT_NE(print.find("zellp -d office"), std::string::npos) << print;

    // A fresh tree: the installation made the output folder.
    ASSERT_TRUE(std::filesystem::is_directory(home / "output"));
    home.write("work/report.txt", "the report\n");
    home.write("work/long.txt", "a long listing\n");
    home.write("work/draft.txt", "a draft\n");
    zel::Env env = home.env();
    zel::env_set(env, "PATH", home / "bin" + ":/usr/bin:/bin");
    const std::string script = "set -e\ncd " + (home / "work") + "\n" + start + define + print;
    auto r = zeltest::run({"/bin/sh", "-c", script}, env);
    ASSERT_EQ(r.exit_code, 0) << script << r.out << r.err << home.read("messages/messages");

    // The office printer's requests are printed into its folder.
    for (const char* rid : {"RID0001", "RID0003"})
        EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key(rid, "ST") == "1"; }, 60s))
            << rid << home.read(std::string("queues/") + rid) << home.read("messages/messages");
    EXPECT_EQ(home.read("output/office/RID0001"), "the report\n");
    EXPECT_EQ(home.read("output/office/RID0003"), "typed text\n");
    EXPECT_TRUE(zeltest::wait_until([&] { return home.queue_key("RID0002", "ST") == "1"; }, 60s));
    EXPECT_EQ(home.queue_key("RID0004", "HD"), "hold");
}

}  // namespace
