// The monitor's printer table without a terminal: rows from configuration,
// lock and accessories files, the Stty lines, mode labels, the class table
// and a printer's classes, the printer's own attach record, the list lines
// and the detail cells.
#include "dispatch_support.h"
#include "zelbackend.h"
#include "zelstatprt.h"

#include <gtest/gtest.h>

using namespace zelstat;

namespace {

// The fixture gives a test a home tree of its own, in which printers are plain files: a
// configuration and a lock under printers/<name>. The functions under test take no path, so the
// tree has to be in use before they are called; SetUp sees to that. Tests read the detail screen
// through cell(), by row and column.
class MonitorPrinters : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    void SetUp() override { home.use(); }
    // The entries of with go to dispatch_test::config; lock is the raw text of the lock file, "0"
    // unless the test gives another.
    void printer(const std::string& name, const std::map<std::string, std::string>& with = {},
                 const std::string& lock = "0") const {
        home.write("printers/" + name + "/configuration", dispatch_test::config(with));
        home.write("printers/" + name + "/lock", lock);
    }
    static std::string cell(const std::vector<Cell>& cells, int row, int col) {
        for (const auto& c : cells)
            if (c.row == row && c.col == col) return c.text;
        return "<none>";
    }
};

TEST_F(MonitorPrinters, RowFromItsFilesWithLabelsAndAttention) {
    printer("lp1", {{"Filename", "none"}, {"Enabled", "y"}, {"Status", "accepting"}, {"Banner", "nobanner"},
                    {"Mode", "parallel"}, {"Form", "widepaper12345"}, {"Filebreak", "y"}, {"Lf_crlf", "n"}},
            "1");
    home.write("printers/lp1/accessories", "CMD1: /usr/bin/true\nCOMMENTS: second floor\n");
    PrinterRow r;
    r.name = "lp1";
    ASSERT_TRUE(read_printer_row(r));
    // The attention flag comes from the lock file, written as "1" above, not from the
    // configuration.
    EXPECT_EQ(r.attention, '1');
    EXPECT_EQ(r.mode, stext(StatusText::parallel, 9));
    EXPECT_EQ(r.enabled, stext(StatusText::yes, 3));
    EXPECT_EQ(r.status, stext(StatusText::accepting, 9));
    // The configuration's word "nobanner" becomes the monitor's text for no, in a field 3 wide.
    EXPECT_EQ(r.banner, stext(StatusText::no, 3));
    // The file's small y and n are turned into capitals for the row.
    EXPECT_EQ(r.filebreak, 'Y');
    EXPECT_EQ(r.lf_crlf, 'N');
    // CMD1 and COMMENTS come from the accessories file, so one read fills the row from three
    // files.
    EXPECT_EQ(r.cmd1, "/usr/bin/true");
    EXPECT_EQ(r.comments, "second floor");
    std::string l = printer_line(r);
    EXPECT_EQ(l.substr(0, 6), "*lp1* ");
    EXPECT_EQ(l.substr(19, 4), stext(StatusText::none, 4));
    EXPECT_EQ(l.substr(25, 9), "/dev/null");
    EXPECT_EQ(l[53], stext(StatusText::yes)[0]);
    // The form's column is 10 wide: "widepaper12345" loses its last four characters.
    EXPECT_EQ(l.substr(64, 10), "widepaper1");
    // Mode labels: prefixes, "telnet" as a whole word, "----", others unchanged.
    struct Case {
        const char* mode;
        std::string label;
    };
    for (const Case& c : {Case{"telnet", stext(StatusText::telnet, 9)}, Case{"telnetx", "old"}, Case{"----", "---------"},
                          Case{"directory", stext(StatusText::directory, 9)}, Case{"system", stext(StatusText::system, 9)},
                          Case{"termserv", stext(StatusText::termserv, 9)}, Case{"Tovrix", stext(StatusText::tovrix, 9)},
                          Case{"odd", "old"}}) {
        PrinterRow m;
        // Set beforehand, so that a mode without a label shows itself by leaving "old" in place.
        m.mode = "old";
        fill_printer_row(std::string("Mode: ") + c.mode + "\n", m);
        EXPECT_EQ(m.mode, c.label) << c.mode;
    }
    // A key counts only at the start of its line.
    PrinterRow k;
    fill_printer_row("COMMENTS: Device: /dev/evil\n", k);
    EXPECT_EQ(k.device, "");
    // No configuration: the row is not read.
    PrinterRow gone;
    gone.name = "nosuch";
    // Set beforehand to show that a failed read leaves the row's fields as they were.
    gone.device = "kept";
    EXPECT_FALSE(read_printer_row(gone));
    EXPECT_EQ(gone.device, "kept");
}

TEST_F(MonitorPrinters, SttyOnThreeLinesBrokenAtBlanks) {
    std::string v;
    // Fifteen words of 9 letters, each with a blank: 150 characters, and the blanks stand at 9, 19
    // and so on up to 149.
    for (int i = 0; i < 15; ++i) v += std::string(9, static_cast<char>('a' + i)) + " ";
    v.pop_back();  // 149 characters, a blank every 10
    std::string lines[3];
    wrap_stty(v, lines);
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), 62u) << l;
        EXPECT_NE(l.front(), ' ') << l;
    }
    // A full 62 characters would end inside the seventh word, so the break falls back to the blank
    // at 59. That blank is dropped and the next line starts at 60; the same happens at 119, which
    // leaves 29 characters for the last line.
    EXPECT_EQ(lines[0], v.substr(0, 59));
    EXPECT_EQ(lines[1], v.substr(60, 59));
    EXPECT_EQ(lines[2], v.substr(120));
}

TEST_F(MonitorPrinters, ClassesAndTheAttachRecordOfThePrinterItself) {
    printer("lp1");
    home.write("classes/grp", ".accept\nlp1\nlp2\n");
    // This file names lp1 too, yet classes_of must answer with grp alone: a class file whose name
    // starts with a dot is passed over.
    home.write("classes/.hidden", "lp1\n");
    home.write("classes/other", "lp2\n");
    for (int i = 0; i < 22; ++i) home.write("classes/c" + std::to_string(10 + i), "lp9\n");
    ClassTable t = load_class_table();
    EXPECT_EQ(classes_of(t, "lp1"), std::vector<std::string>{"grp"});
    // A line such as ".accept" in a class file is not a member and must not be listed as one.
    for (const auto& [cls, members] : t.classes) EXPECT_EQ(std::count(members.begin(), members.end(), ".accept"), 0);
    // More than 20 classes: 20 shown, four to a line.
    PrinterRow many;
    many.name = "lp9";
    many.classes = classes_of(t, "lp9");
    ASSERT_EQ(many.classes.size(), 22u);
    auto cells = printer_detail_cells(many, {}, false);
    int shown = 0;
    // Twenty names at four to a line fill rows 16 to 20; cells in column 3 are left out of the
    // count.
    for (const auto& c : cells)
        if (c.row >= 16 && c.row <= 20 && c.col != 3) ++shown;
    EXPECT_EQ(shown, 20);

    // The printer's own record, not the last one read; 0xFF is empty.
    ASSERT_EQ(zel::write_attach_file(home.path(), {{"lp1", "/dev/tty5", "\xFF", "\xFF"},
                                                   {"lp2", "\xFF", "upper", "bob"}}), 0);
    // A record holds the printer, then term, tran and user. lp1 stands first in the file, so
    // taking the last record would give it bob; lp3 has no record and gets empty fields.
    AttachFields a1 = load_attach("lp1"), a2 = load_attach("lp2"), none = load_attach("lp3");
    EXPECT_EQ(a1.term, "/dev/tty5");
    EXPECT_EQ(a1.user, "");
    EXPECT_EQ(a2.user, "bob");
    EXPECT_EQ(a2.tran, "upper");
    EXPECT_EQ(none.term, "");
    PrinterRow r;
    r.name = "lp1";
    r.pendform = "xxxx";
    r.classes = {"grp"};
    auto c1 = printer_detail_cells(r, a1, false);
    // Row 5, column 17 shows the terminal if there is one, else the user, else "/dev/console"; a1,
    // a2 and none take these three ways in turn.
    EXPECT_EQ(cell(c1, 5, 17), "/dev/tty5");
    EXPECT_EQ(cell(c1, 5, 53), "standard");
    EXPECT_EQ(cell(c1, 7, 17), stext(StatusText::none, 4));
    EXPECT_EQ(cell(c1, 16, 12), "grp");
    EXPECT_EQ(cell(printer_detail_cells(r, a2, false), 5, 17), "bob");
    EXPECT_EQ(cell(printer_detail_cells(r, none, false), 5, 17), "/dev/console");
    r.classes.clear();
    EXPECT_EQ(cell(printer_detail_cells(r, none, false), 16, 12), stext(StatusText::none, 4));
}

TEST_F(MonitorPrinters, DescriptionLinesAndTheirSearch) {
    std::vector<std::string> lines;
    for (const auto& [name, comments] : std::vector<std::pair<std::string, std::string>>{
             {"lp1", "Second floor laser"}, {"floor", "basement"}, {"lp3", "third Floor"}, {"lp4", "floor 4"}}) {
        PrinterRow r;
        r.name = name;
        r.comments = comments;
        lines.push_back(description_line(r));
    }
    // The name is padded to 16 characters, then come the bar and a blank, so the comment starts at
    // 18.
    EXPECT_EQ(lines[0].substr(0, 20), "lp1             | Se");
    // The short comment is padded too: 18 characters before it and 55 for it make 73.
    EXPECT_EQ(lines[0].size(), 73u);
    // The search includes the line it starts at and gives back that line's index.
    EXPECT_EQ(descript_search(lines, 0, "floor"), 0);
    EXPECT_EQ(descript_search(lines, 1, "floor"), 3);  // the name "floor" is not searched, "Floor" differs
    // Starting just past the last line is allowed and finds nothing.
    EXPECT_EQ(descript_search(lines, 4, "floor"), -1);
    EXPECT_EQ(descript_search(lines, 0, "attic"), -1);
}

TEST_F(MonitorPrinters, DestinationsTheUserMaySee) {
    for (const char* p : {"lp2", "lp1", "secret"}) printer(p);
    // The filter decides by name which printers stay. They were written with lp2 first, so the
    // expected order shows that the list is sorted.
    auto names = load_dest_names([](const std::string& n) { return n != "secret"; });
    EXPECT_EQ(names, (std::vector<std::string>{"lp1", "lp2"}));
}

}  // namespace
