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
            sw = MergeSwitches{true, true, true, true, true, true, true, true};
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

// A change by a caller whose rights count: a stored word that would go
// stays when the caller may not drop it, and the new words of its family
// give way to it (`held` names it then, for the caller to refuse).
TEST(MergeO, StoredWordsTheCallerMayNotDropStay) {
    auto guarded = [](std::string_view w) { return w != "arch" && w != "ban" && w != "purge" && w != "keep"; };
    struct Case {
        const char* name;
        const char* repl;  // TVXOREPL, nullptr: unset
        const char* stored;
        const char* fresh;
        bool MergeSwitches::*sw;
        const char* want;
        const char* held;
    };
    const Case cases[] = {
        {"whole list, guarded words stay", "y", "arch ban purge wpn xyz keep ", "search ", nullptr,
         "purge arch ban search keep ", ""},
        {"whole list, an unguarded family word goes", "y", "nofb wpn ", "fb ", &MergeSwitches::filebreak, "fb ", ""},
        {"noarch against a guarded arch", nullptr, "arch nob ", "noarch ", &MergeSwitches::arch, "arch nob ", "arch"},
        {"whole list, noarch against a guarded arch", "y", "arch ", "noarch wpn ", &MergeSwitches::arch, "arch wpn ",
         "arch"},
        {"a family word replaced with its right", nullptr, "nob purge ", "ban ", &MergeSwitches::banner,
         "purge ban ", ""},
        {"nothing named anew keeps everything", nullptr, "arch ban xyz ", "wpn ", &MergeSwitches::wpn,
         "arch ban wpn xyz ", ""},
    };
    for (const Case& c : cases) {
        if (c.repl != nullptr) ::setenv("TVXOREPL", c.repl, 1);
        else ::unsetenv("TVXOREPL");
        std::string held = "stale";
        EXPECT_EQ(merge_o(c.stored, c.fresh, with(c.sw), guarded, &held), c.want) << c.name;
        EXPECT_EQ(held, c.held) << c.name;
    }
    ::unsetenv("TVXOREPL");
}

// The merge never shortens a list: whether a request has room for it is
// judged once, against the whole record (option_room), by the caller that
// can refuse it. A cut here used to drop words the user asked for in silence.
TEST(MergeO, LongListsComeBackWholeAndNothingIsLogged) {
    zeltest::HomeTree h;
    h.use();
    ::unsetenv("TVXOREPL");
    std::string stored;
    for (int i = 0; i < 40; ++i) stored += "option" + std::to_string(100 + i) + " ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {stored, "ban " + stored},                                       // 404 characters of words
        {std::string(300, 'w') + " ", "ban " + std::string(300, 'w') + " "},  // one word past every limit
    };
    for (const auto& [in, want] : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(merge_o(in, "ban ", with(&MergeSwitches::banner)), want);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(h.read("messages/messages").find("Option list"), std::string::npos);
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
