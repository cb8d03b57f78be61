// The rights of zellp's option words as an ordinary user meets them, running
// the real zellp installed set-user-id root: every spelling that would store
// a guarded word (the stored forms typed directly, table spellings, words
// that begin like a stored form, capxref translations, restart pages, words
// with blanks) is refused without its right, for new requests and for
// changes with -i, and stores nothing; with the rights the words are stored
// as before.
#include "secsupport.h"
#include "zeltest.h"

#include "zelfiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

using zeltest::HomeTree;
using zeltest::RunResult;

std::string node() { return sectest::node_name(); }

// The rights of the option words: banner, purge, file break, copy break,
// restart, line-feed conversion and the archive options.
const int kOptionSlots[] = {28, 29, 30, 31, 32, 33, 34};

class OptionRights : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(user.ok());
        h.write("printers/lp0/configuration", "Status: accept\n");
        h.write("constants/capxref", "0001:big:ban\n0002:rs:restart=\n0003:cpi:4711=\n0004:duplex:0012=long edge\n");
        // The tree's own copy of the program, set-user-id root as installed.
        prog = h / "bin/zellp";
        std::filesystem::remove(prog);
        std::filesystem::copy_file(zeltest::stage_dir() + "/bin/zellp", prog);
        ASSERT_EQ(::chmod(prog.c_str(), 04755), 0);
        h.write("work/in.txt", "data\n");
        file = h / "work/in.txt";
        set_rights(false);
    }

    // The guest group's model for every destination ("archive" included):
    // every right, or every right but those of the option words.
    void set_rights(bool option_words) const {
        std::string model(50, '3');
        if (!option_words)
            for (int s : kOptionSlots) model[static_cast<std::size_t>(s)] = '0';
        h.write("security/opts.M", model);
        std::string row(30, '\0');
        std::memcpy(row.data(), "default", 7);
        std::memcpy(row.data() + 15, "opts", 4);
        h.write("security/guest.G", "n" + row);
    }

    RunResult lp(std::vector<std::string> args) const {
        zel::Env e = h.env();
        for (const char* v : {"TVXARCHIVE", "FILEBREAK", "COPYBREAK", "TVXOREPL", "TVXSECURED", "TVXRUSER",
                              "TVXCALLER", "TVXRHOST", "SILENT"})
            zel::env_unset(e, v);
        zel::env_set(e, "DONETHAT", "y");
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + user.name(), "--regid=users",
                                      "--clear-groups", prog};
        argv.insert(argv.end(), args.begin(), args.end());
        return zeltest::run(argv, e);
    }

    std::vector<std::string> queue_files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(h / "queues"))
            out.push_back(e.path().filename().string());
        return out;
    }

    // A queued request of the user's own.
    void queue_own_request() const {
        h.write_queue_file("RID0042", {"ST 0", "EX 0", "TL 001700000000", "FL RID0042", "HO " + node() + "!" + user.name(),
                                       "FE none", "CR 001", "CP 000", "PT 0000003", "PP 0000000", "DT lp0",
                                       "OP purge ", "TT report", "FM stock", "PC default", "CS default",
                                       "HD resume", "FT simple", "PR 20", "TM 000000000000", "LP 66",
                                       "US " + user.name(), "TE 000000000000"});
    }

    std::string op_of(const std::string& rid) const {
        for (const auto& line : zel::split_lines(h.read("queues/" + rid)))
            if (line.starts_with("OP ")) return line.substr(3);
        return "NotFound";
    }

    sectest::TestUser user;
    HomeTree h;
    std::string prog, file;
};

// Each spelling with the refusal it gets. Rights are named as the violation
// line names them; the others by their own message.
struct Refusal {
    const char* word;
    const char* says;
};
const Refusal kRefused[] = {
    // The stored forms typed directly, and table spellings of them.
    {"ban", "S_BANNER for lp0"},          {"nob", "S_BANNER for lp0"},
    {"banner", "S_BANNER for lp0"},       {"cb", "S_COPYBREAK for lp0"},
    {"nocb", "S_COPYBREAK for lp0"},      {"fb", "S_FILEBREAK for lp0"},
    {"fbst", "S_FILEBREAK for lp0"},      {"-FF", "S_FILEBREAK for lp0"},
    {"purge", "S_PURGE for lp0"},         {"keep", "S_PURGE for lp0"},
    {"lfc", "S_LFC for lp0"},             {"nolfconv", "S_LFC for lp0"},
    {"arch", "S_ARCHIVE_OPT for archive"}, {"archk", "S_ARCHIVE_OPT for archive"},
    {"archuk", "S_ARCHIVE_OPT for archive"}, {"restart=2", "S_RESTART for lp0"},
    {"continue", "S_RESTART for lp0"},
    // Words outside the table that begin like a stored form.
    {"bannerx", "S_BANNER for lp0"},      {"Ban", "S_BANNER for lp0"},
    {"nobody", "S_BANNER for lp0"},       {"cbx", "S_COPYBREAK for lp0"},
    {"nocopybreak2", "S_COPYBREAK for lp0"}, {"filebreakx", "S_FILEBREAK for lp0"},
    {"keeper", "S_PURGE for lp0"},        {"purged", "S_PURGE for lp0"},
    {"lfcx", "S_LFC for lp0"},            {"archive", "S_ARCHIVE_OPT for archive"},
    {"ARCHU", "S_ARCHIVE_OPT for archive"}, {"restartx", "S_RESTART for lp0"},
    // Quotes do not hide a word; capxref translations are judged as stored.
    {"\"ban\"", "S_BANNER for lp0"},      {"ban$", "S_BANNER for lp0"},
    {"big", "S_BANNER for lp0"},          {"rs=5", "S_RESTART for lp0"},
    // A later guarded word refuses the whole value.
    {"wpn,search,nob", "S_BANNER for lp0"},
    // Blanks the interface scripts would split again, restart pages that
    // are not numbers.
    {"restart=2 nob", "holds a blank"},   {"\"x y arch\"", "holds a blank"},
    {"cpi=1 ban", "holds a blank"},       {"restart=2x", "restart page must be a number"},
    {"rs=5x", "restart page must be a number"},
};

TEST_F(OptionRights, WithoutTheRightsEverySpellingIsRefusedAndNothingStored) {
    queue_own_request();
    const std::string before = h.read("queues/RID0042");
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.word);
        RunResult r = lp({"-d", "lp0", "-o", c.word, file});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The request was not accepted"), std::string::npos) << r.out;
        EXPECT_EQ(queue_files(), std::vector<std::string>{"RID0042"});
        EXPECT_EQ(h.read("constants/number"), "0001\n");

        // The same word as a change of the user's own queued request.
        r = lp({"-i", "RID0042", "-o", c.word});
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(h.read("queues/RID0042"), before);
    }
    // Rights refusals are logged as violations naming the user.
    EXPECT_FALSE(h.log_matching("Permission denied: S_BANNER for lp0 by " + node() + ":" + user.name()).empty());

    // Words that begin like no guarded form are stored as before, without
    // any of these rights; the administrator's translation keeps its blank.
    RunResult r = lp({"-d", "lp0", "-o", "search,noarch,wpn,cpi=12,\"a;b\",duplex", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0001"), "search noarch wpn 4711=12 \"\"a;b\"\" 0012=long edge purge ");
}

TEST_F(OptionRights, WithTheRightsTheWordsAreStoredAsBefore) {
    set_rights(true);
    queue_own_request();
    RunResult r = lp({"-d", "lp0", "-o", "banner,copybreak,nofilebreak,lfconv,keep,archk,restart=2,big,bannerx", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0001"), "ban cb nofb lfc nopurge archk restart=2 ban bannerx ");

    r = lp({"-i", "RID0042", "-o", "nob,cb,rs=3"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0042"), "purge nob cb restart=3 ");

    // A word's form is refused whatever the rights.
    const std::string before = h.read("queues/RID0042");
    for (const char* word : {"restart=2x", "\"x y arch\"", "restart=2 nob"}) {
        r = lp({"-i", "RID0042", "-o", word});
        EXPECT_EQ(r.exit_code, 1) << word << r.out;
        EXPECT_EQ(h.read("queues/RID0042"), before) << word;
    }
}

}  // namespace
