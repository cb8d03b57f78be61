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

// A user with a name of more than 8 characters (useradd makes up to 32).
using LongUser = sectest::TestUser;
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

    RunResult lp(std::vector<std::string> args, const std::vector<std::pair<std::string, std::string>>& more = {}) const {
        return lp_as(user.name(), std::move(args), more);
    }
    RunResult lp_as(const std::string& name, std::vector<std::string> args,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) const {
        zel::Env e = h.env();
        for (const char* v : {"TVXARCHIVE", "FILEBREAK", "COPYBREAK", "TVXOREPL", "TVXSECURED", "TVXRUSER",
                              "TVXCALLER", "TVXRHOST", "SILENT"})
            zel::env_unset(e, v);
        zel::env_set(e, "DONETHAT", "y");
        for (const auto& [k, v] : more) zel::env_set(e, k, v);
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + name, "--regid=users",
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
    void queue_own_request(const std::string& options = "purge ") const {
        h.write_queue_file("RID0042", {"ST 0", "EX 0", "TL 001700000000", "FL RID0042", "HO " + node() + "!" + user.name(),
                                       "FE none", "CR 001", "CP 000", "PT 0000003", "PP 0000000", "DT lp0",
                                       "OP " + options, "TT report", "FM stock", "PC default", "CS default",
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
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("The request was not accepted"), std::string::npos) << r.err;
        EXPECT_EQ(queue_files(), std::vector<std::string>{"RID0042"});
        EXPECT_EQ(h.read("constants/number"), "0001\n");

        // The same word as a change of the user's own queued request.
        r = lp({"-i", "RID0042", "-o", c.word});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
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

// The option editor of the monitor sends a request's whole option list
// with TVXOREPL "y" (the status server's option command does the same): the
// stored words that need a right stay unless the caller holds that right,
// the others are replaced. An explicit word that would replace a guarded
// stored word without its right is refused and changes nothing.
TEST_F(OptionRights, ReplacedListKeepsTheStoredWordsTheCallerMayNotChange) {
    queue_own_request("arch ban purge wpn xyz ");
    const std::vector<std::pair<std::string, std::string>> repl{{"TVXOREPL", "y"}};
    RunResult r = lp({"-i", "RID0042", "-o", "search"}, repl);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0042"), "purge arch ban search ");

    // "noarch" needs no right of its own, but it would remove "arch".
    const std::string before = h.read("queues/RID0042");
    for (const auto& env : {repl, std::vector<std::pair<std::string, std::string>>{}}) {
        r = lp({"-i", "RID0042", "-o", "noarch"}, env);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.err.find("S_ARCHIVE_OPT for archive"), std::string::npos) << r.err;
        EXPECT_EQ(h.read("queues/RID0042"), before);
    }

    // The status server's option command runs zellp as root for the caller.
    zel::Env e = h.env();
    for (const char* v : {"TVXSECURED", "TVXRHOST", "SILENT", "TVXARCHIVE", "FILEBREAK", "COPYBREAK"})
        zel::env_unset(e, v);
    zel::env_set(e, "DONETHAT", "y");
    zel::env_set(e, "TVXCALLER", "zelbkst");
    zel::env_set(e, "TVXRUSER", user.name());
    zel::env_set(e, "TVXOREPL", "y");
    r = zeltest::run({prog, "-iRID0042", "-owpn"}, e);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0042"), "purge arch ban wpn ");

    // With the rights the list replaces every stored word.
    set_rights(true);
    r = lp({"-i", "RID0042", "-o", "nob"}, repl);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(op_of("RID0042"), "nob ");
}

// The archive words are judged on the row of the destination "archive",
// never on the printer's: a group whose printer row allows them but whose
// archive row does not is refused, and the reverse is allowed, for a new
// request, a change and the TVXARCHIVE default.
TEST_F(OptionRights, ArchiveWordsAreJudgedOnTheArchiveRow) {
    auto rows = [&](bool printer_allows, bool archive_allows) {
        std::string all(50, '3'), no_arch(50, '3');
        no_arch[34] = '0';
        h.write("security/yes.M", all);
        h.write("security/no.M", no_arch);
        auto row = [](const char* dest, const char* model) {
            std::string r(30, '\0');
            std::memcpy(r.data(), dest, std::strlen(dest));
            std::memcpy(r.data() + 15, model, std::strlen(model));
            return r;
        };
        h.write("security/guest.G", "n" + row("lp0", printer_allows ? "yes" : "no") +
                                        row("archive", archive_allows ? "yes" : "no"));
    };
    struct Way {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Way ways[] = {
        {"-o arch", {"-d", "lp0", "-o", "arch", file}, {}},
        {"-o archuk", {"-d", "lp0", "-o", "archuk", file}, {}},
        {"-i -o archk", {"-i", "RID0042", "-o", "archk"}, {}},
        {"TVXARCHIVE", {"-d", "lp0", file}, {{"TVXARCHIVE", "y"}}},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        queue_own_request();
        rows(true, false);
        RunResult r = lp(w.args, w.env);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(r.err.find("S_ARCHIVE_OPT for archive"), std::string::npos) << r.err;
        EXPECT_EQ(op_of("RID0042"), "purge ");

        rows(false, true);
        r = lp(w.args, w.env);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        std::string rid = w.args[0] == "-i" ? "RID0042" : r.out.substr(r.out.find("RID"), 7);
        EXPECT_NE(op_of(rid).find("arch"), std::string::npos) << op_of(rid);
        h.remove("queues/" + rid);
    }
}

// The owner is stored whole: a user whose name is longer than 8 characters
// owns its requests under that name, and a user whose name is its first 8
// characters is not that owner when rights are judged on a change.
TEST_F(OptionRights, OwnerIsStoredAndJudgedWhole) {
    LongUser longer(user.name() + "xlongname");
    ASSERT_TRUE(longer.ok());
    ASSERT_EQ(longer.name().substr(0, 8), user.name());
    std::string model(50, '3');
    model[13] = '1';  // S_HOLD: only on one's own requests
    h.write("security/opts.M", model);

    RunResult r = lp_as(longer.name(), {"-d", "lp0", file});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_NE(r.out.find("RID0001"), std::string::npos) << r.out;
    EXPECT_EQ(h.queue_key("RID0001", "US"), longer.name());
    EXPECT_EQ(h.queue_key("RID0001", "HO"), node() + "!" + longer.name());

    const std::string before = h.read("queues/RID0001");
    r = lp({"-i", "RID0001", "-Hhold"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("S_HOLD for lp0"), std::string::npos) << r.err;
    EXPECT_EQ(h.read("queues/RID0001"), before);
    // The refusal names the user who asked, not the request's owner.
    auto refusals = h.log_matching("Permission denied: S_HOLD for lp0 by ");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusals[0].ends_with(" by " + node() + ":" + user.name())) << refusals[0];

    r = lp_as(longer.name(), {"-i", "RID0001", "-Hhold"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(h.queue_key("RID0001", "HD"), "hold");

    // A caller that submits for a user (root here, a server in its place)
    // hands the whole name over.
    zel::Env e = h.env();
    for (const char* v : {"TVXSECURED", "TVXRHOST", "TVXCALLER", "SILENT", "TVXARCHIVE", "FILEBREAK", "COPYBREAK"})
        zel::env_unset(e, v);
    zel::env_set(e, "DONETHAT", "y");
    zel::env_set(e, "TVXRUSER", longer.name());
    r = zeltest::run({prog, "-d", "lp0", file}, e);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(h.queue_key("RID0002", "US"), longer.name());
}

}  // namespace
