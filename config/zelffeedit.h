// The fan-out list editor's rules without curses: the checks of the list
// name and of each grid cell, the pages rules that tie the rows to the first
// one, and the defaults a row takes when it joins the list. The list's bytes
// are read and written by the library (zelffecfg); the screens live in
// zelffeconf.cpp.
//
// The grid is the list's rows followed by one more, the empty row the
// cursor reaches after the last; it joins the list when the cursor moves
// past it.
#pragma once

#include "zelffecfg.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelffe {

enum Col { kPrinter = 0, kFfe = 1, kForm = 2, kPages = 3 };

// What a check refuses, each shown with its own error text.
enum class Refusal {
    none,
    no_printer,  // the printer has no configuration file
    no_ffe,      // the ffe file does not exist
    is_list,     // a form named like a list, or a list named like a form
    bad_name,    // not a name that may become a path
};

using Grid = std::vector<zel::FfeRow>;

// The value of one cell.
std::string& cell(zel::FfeRow& row, int col);

// A page count: digits only and not 0.
bool page_number(std::string_view v);

// The page length as stored: three digits, "066" for a value that is not a
// number or is 0.
std::string page_length(std::string_view v);

// A list name: a valid name that is not the name of a form.
Refusal check_list_name(std::string_view name);

// Checks the cell at `row`, `col` of the grid, giving it its default when
// empty; the pages of the first row set the other rows' pages, the pages of
// another row left without a number take the row above's.
Refusal check_cell(Grid& grid, std::size_t row, int col);

// The pages of the first row decide a row's pages when its form is left: a
// number means the row's own pages are asked for (true); "split" or "all"
// is given to the row (false).
bool pages_asked(Grid& grid, std::size_t row);

// The pages chosen from the pick list: "all" or "split" for this row and
// every row; anything else puts "100" in this row alone.
void pick_pages(Grid& grid, std::size_t row, std::string_view choice);

// A row joining the list: every empty field takes its default (ffe "none",
// form "<default>", pages those of the row above or "all", options "none"),
// so the row is written as five words.
void fill_defaults(Grid& grid, std::size_t row);

// The list's rows as saved: the grid without its empty row. A row past the
// first without a printer is refused: its number (from 1), or 0.
std::size_t rows_to_save(const Grid& grid, zel::FfeList& list);

}  // namespace zelffe
