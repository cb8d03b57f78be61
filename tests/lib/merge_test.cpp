// The option merge and the printer defaults read from the configuration.
#include "zelmerge.h"
#include "zelreqrec.h"
#include "zeltest.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zel;

namespace {

MergeSwitches with(bool MergeSwitches::*sw) {
    MergeSwitches s;
    if (sw != nullptr) s.*sw = true;
    return s;
}

}  // namespace

TEST(MergeO, CaseTable) {
    ::unsetenv("TVXOREPL");
    struct Case {
        const char* name;
        const char* stored;
        const char* fresh;
        bool MergeSwitches::*sw;
        const char* want;
    };
    const Case cases[] = {
        {"banner replaced", "nob purge xyz ", "ban ", &MergeSwitches::banner, "purge ban xyz "},
        {"other family kept", "fbst ", "nopurge ", &MergeSwitches::purge, "fbst nopurge "},
        {"restart word kept whole", "restart=12 copies ", "cb ", &MergeSwitches::copybreak,
         "restart=12 cb copies "},
        {"restart replaced", "restart=12 copies ", "restart=40 ", &MergeSwitches::restart,
         "restart=40 copies "},
        // Whole words only: these merely begin (or end) with a family word.
        {"search is not arch", "search ", "ban ", &MergeSwitches::banner, "ban search "},
        {"nobody= is not nob", "nobody=x ban ", "nob ", &MergeSwitches::banner, "nob nobody=x "},
        {"nobody= without switch", "nobody=x ", "", nullptr, "nobody=x "},
        {"fbx is not fb", "fbx purgeall wpnx ", "", nullptr, "fbx purgeall wpnx "},
        {"restart without = is a plain word", "restart ", "", nullptr, "restart "},
        // Families keep their first stored word, in the table's order.
        {"family order", "wpn lfc cb fb restart=3 nob archk purge ", "", nullptr,
         "purge archk nob restart=3 fb cb lfc wpn "},
        {"first of a family wins", "noarch arch nopurge purge ", "", nullptr, "nopurge noarch "},
        {"every switch set", "purge arch ban restart=2 fb cb lfc wpn keep ",
         "nopurge noarch nob restart=5 nofb nocb nolfc ", nullptr, nullptr},
        {"blank runs and missing blanks", "  nob   xyz", "ban", &MergeSwitches::banner, "ban xyz "},
        {"control characters separate", "xyz\nEnabled:", "ban", &MergeSwitches::banner,
         "ban xyz Enabled: "},
        {"nothing stored", "", "ban ", &MergeSwitches::banner, "ban "},
    };
    for (const Case& c : cases) {
        MergeSwitches sw = with(c.sw);
        if (c.want == nullptr) {
            sw = MergeSwitches{true, true, true, true, true, true, true, true, false};
            EXPECT_EQ(merge_o(c.stored, c.fresh, sw), "nopurge noarch nob restart=5 nofb nocb nolfc keep ")
                << c.name;
            continue;
        }
        EXPECT_EQ(merge_o(c.stored, c.fresh, sw), c.want) << c.name;
    }
}

TEST(MergeO, ReplaceModeIgnoresTheStoredOptions) {
    ::setenv("TVXOREPL", "y", 1);
    EXPECT_EQ(merge_o("nob purge xyz ", "ban ", with(&MergeSwitches::banner)), "ban ");
    ::setenv("TVXOREPL", "yes", 1);  // exactly "y" only
    EXPECT_EQ(merge_o("nob purge xyz ", "ban ", with(&MergeSwitches::banner)), "purge ban xyz ");
    ::unsetenv("TVXOREPL");
}

TEST(MergeO, StoredOptionsComeFromTheRequestRecord) {
    ::unsetenv("TVXOREPL");
    RequestRecord rec = new_record("RID0001");
    ASSERT_EQ(set_req_keyword(rec, "OP", "nob purge xyz "), 0);
    EXPECT_EQ(merge_o(rec, "ban ", with(&MergeSwitches::banner)), "purge ban xyz ");
    RequestRecord bare = new_record("RID0002");  // no OP line: nothing stored
    EXPECT_EQ(merge_o(bare, "ban ", with(&MergeSwitches::banner)), "ban ");
}

TEST(MergeO, LongListIsCutAtAWordBoundaryAndReported) {
    zeltest::HomeTree h;
    h.use();
    ::unsetenv("TVXOREPL");
    std::string stored;
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) {
        words.push_back("option" + std::to_string(100 + i));  // 9 characters each
        stored += words.back() + " ";
    }
    testing::internal::CaptureStdout();
    std::string got = merge_o(stored, "ban ", with(&MergeSwitches::banner));
    std::string out = testing::internal::GetCapturedStdout();

    ASSERT_LE(got.size(), kOptionListMax);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), ' ');
    // "ban " then whole words in order, as many as fit: 4 + 24 * 10 = 244.
    std::string want = "ban ";
    for (std::size_t i = 0; want.size() + words[i].size() + 1 <= kOptionListMax; ++i) want += words[i] + " ";
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.size(), 244u);

    std::vector<std::string> logged = h.log_matching("404");
    ASSERT_EQ(logged.size(), 1u);  // 4 + 40 * 10 characters before the cut
    EXPECT_NE(out.find("404"), std::string::npos) << out;

    // Silent: logged again, nothing printed.
    testing::internal::CaptureStdout();
    MergeSwitches quiet = with(&MergeSwitches::banner);
    quiet.silent = true;
    EXPECT_EQ(merge_o(stored, "ban ", quiet), want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(h.log_matching("404").size(), 2u);
}

TEST(MergeO, ExactlyTheLimitIsKeptWhole) {
    zeltest::HomeTree h;
    h.use();
    ::unsetenv("TVXOREPL");
    std::string stored = std::string(250, 'w') + " ";  // one word of 250 and its blank
    EXPECT_EQ(merge_o(stored, "", MergeSwitches{}), stored);
    EXPECT_TRUE(h.log_matching("251").empty());
    // A single word longer than the limit cannot be kept whole: cut hard.
    std::string huge(300, 'w');
    MergeSwitches quiet;
    quiet.silent = true;
    std::string got = merge_o(huge, "", quiet);
    EXPECT_EQ(got, std::string(250, 'w') + " ");
}

// The cut keeps a word only when its blank still lies within the 251 bytes:
// the cases put a word's end on each side of the limit.
TEST(MergeO, TheCutKeepsAWordOnlyWhenItsBlankFitsTheLimit) {
    zeltest::HomeTree h;
    h.use();
    ::unsetenv("TVXOREPL");
    struct Case {
        const char* name;
        std::string stored;
        std::string kept;
    };
    const std::string a100(100, 'a'), b149(149, 'b'), b150(150, 'b');
    const std::vector<Case> cases = {
        // blanks at 100 and 250: the second word's blank is the last byte allowed
        {"blank at byte 251", a100 + " " + b149 + " z ", a100 + " " + b149 + " "},
        // blanks at 100 and 251: the second word ends one byte past the limit
        {"blank at byte 252", a100 + " " + b150 + " z ", a100 + " "},
        // no blank within the limit: the first word is cut hard
        {"no blank", std::string(260, 'c') + " z ", std::string(250, 'c') + " "},
    };
    MergeSwitches quiet;
    quiet.silent = true;
    for (const auto& c : cases) {
        std::string got = merge_o(c.stored, "", quiet);
        EXPECT_EQ(got.size(), c.kept.size()) << c.name;
        EXPECT_EQ(got, c.kept) << c.name;
    }
}

namespace {

void printer_file(const zeltest::HomeTree& h, const std::string& p, const std::string& text) {
    ::mkdir((h / ("printers/" + p)).c_str(), 0755);
    h.write("printers/" + p + "/configuration", text);
}

const char* const kBase =
    "Mode: serial\nDevice: /dev/null\nTerminfo: dumb\nStty: none\nFilter: $LPHOME/bin/zelfilter\n"
    "Enabled: y\nActive: n\nFilename: none\n";

}  // namespace

TEST(PrinterDefaults, DefaultFormAndBannerFromTheConfiguration) {
    zeltest::HomeTree h;
    printer_file(h, "lp1", std::string(kBase) + "Banner: nobanner\nDef_form: letter\n");
    printer_file(h, "lp2", std::string(kBase) + "Form: any\n");
    // A value-less key does not take the next line's key as its value.
    printer_file(h, "lp3", std::string(kBase) + "Banner:\nForm: nobanner\nDef_form:\nPcap: none\n");
    printer_file(h, "lp4", std::string(kBase) + "Def_form: " + std::string(25, 'f') + "\nBanner: banner");
    printer_file(h, "lp5", std::string(kBase) + "Filter2: x Banner: nobanner Def_form: odd\n");
    printer_file(h, "lp6", std::string(kBase) + "Def_form: tail");  // no newline at the end
    struct Case {
        const char* printer;
        std::string form;
        const char* banner;
    };
    const Case cases[] = {
        {"lp1", "letter", "nobanner"},        {"lp2", "stock", "banner"},
        {"lp3", "stock", "banner"},           {"lp4", std::string(19, 'f'), "banner"},
        {"lp5", "stock", "banner"},           {"lp6", "tail", "banner"},
        {"missing", "stock", "banner"},       {"../lp1", "stock", "banner"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_fm_def(c.printer, h.path()), c.form) << c.printer;
        EXPECT_EQ(get_banner_default(c.printer, h.path()), c.banner) << c.printer;
    }
}
