// The fan-out list editor's checks and pages rules.
#include "zelffeedit.h"

#include "zelhome.h"
#include "zelnames.h"

#include <cstdio>
#include <sys/stat.h>

namespace zelffe {
namespace {

bool is_dir(const std::string& rel) {
    struct stat st {};
    return ::stat(zel::home_path(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& rel) {
    struct stat st {};
    return ::stat(zel::home_path(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow a link, so a symbolic link counts as present even when its target is gone;
// is_dir and is_file look at the target.
bool exists(const std::string& rel) {
    struct stat st {};
    return ::lstat(zel::home_path(rel).c_str(), &st) == 0;
}

bool valid(std::string_view v) { return zel::valid_name(v, zel::kFfeFieldMax); }

}  // namespace

std::string& cell(zel::FfeRow& row, int col) {
    switch (col) {
    case kPrinter: return row.printer;
    case kFfe: return row.ffe;
    case kForm: return row.form;
    default: return row.pages;
    }
}

bool page_number(std::string_view v) {
    if (v.empty()) return false;
    bool nonzero = false;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        if (c != '0') nonzero = true;
    }
    return nonzero;
}

std::string page_length(std::string_view v) {
    // At most three digits go on to stoi, so it cannot overflow. "7" becomes "007" and "1234"
    // becomes "123", but "0005" becomes "066", since its first three digits are all 0.
    if (!page_number(v) || v.size() > 3) {
        // Longer than the field only when given from outside: its first three.
        if (v.size() > 3 && page_number(v.substr(0, 3))) return page_length(v.substr(0, 3));
        return "066";
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", std::stoi(std::string(v)));
    return buf;
}

Refusal check_list_name(std::string_view name) {
    if (!valid(name)) return Refusal::bad_name;
    if (is_dir("forms/" + std::string(name))) return Refusal::is_list;
    return Refusal::none;
}

Refusal check_cell(Grid& grid, std::size_t row, int col) {
    zel::FfeRow& r = grid[row];
    switch (col) {
    case kPrinter:
        if (!r.printer.empty() && !valid(r.printer)) return Refusal::bad_name;
        // An empty printer is not refused as bad_name: it goes on to this file test.
        if (!is_file("printers/" + r.printer + "/configuration")) return Refusal::no_printer;
        return Refusal::none;
    case kFfe:
        if (r.ffe.empty()) r.ffe = "none";
        if (r.ffe == "none") return Refusal::none;
        if (!valid(r.ffe)) return Refusal::bad_name;
        if (!is_file("ffe/" + r.ffe)) return Refusal::no_ffe;
        return Refusal::none;
    case kForm:
        if (r.form.empty() || r.form[0] == ' ') {
            r.form = "<default>";
            return Refusal::none;
        }
        if (!valid(r.form)) return Refusal::bad_name;
        if (exists("ffeconfig/" + r.form)) return Refusal::is_list;
        return Refusal::none;
    default:
        break;
    }
    // With "50" in the first row, rows holding "20", "all" and "" become "20", "50" and "50". A
    // first row that is neither a number nor "split" turns every row, itself included, to "all".
    if (row == 0) {
        if (r.pages == "split") {
            for (auto& o : grid) o.pages = "split";
        } else if (!page_number(r.pages)) {
            for (auto& o : grid) o.pages = "all";
        } else {
            for (std::size_t i = 1; i < grid.size(); ++i)
                if (!page_number(grid[i].pages)) grid[i].pages = r.pages;
        }
    } else if (!page_number(r.pages)) {
        // `row` is at least 1 here, so the row above exists. Its pages are copied as they stand,
        // word or number.
        r.pages = grid[row - 1].pages;
    }
    return Refusal::none;
}

bool pages_asked(Grid& grid, std::size_t row) {
    if (row == 0 || page_number(grid[0].pages)) return true;
    grid[row].pages = grid[0].pages == "split" ? "split" : "all";
    return false;
}

void pick_pages(Grid& grid, std::size_t row, std::string_view choice) {
    if (choice == "all" || choice == "split") {
        for (auto& o : grid) o.pages = std::string(choice);
    } else {
        grid[row].pages = "100";
    }
}

void fill_defaults(Grid& grid, std::size_t row) {
    zel::FfeRow& r = grid[row];
    if (r.ffe.empty()) r.ffe = "none";
    if (r.form.empty()) r.form = "<default>";
    if (r.pages.empty()) r.pages = row > 0 && !grid[row - 1].pages.empty() ? grid[row - 1].pages : "all";
    if (r.options.empty()) r.options = "none";
}

std::size_t rows_to_save(const Grid& grid, zel::FfeList& list) {
    list.rows.clear();
    // The test leaves out the last row and also copes with an empty grid, where size() - 1 would
    // wrap round.
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
        zel::FfeRow r = grid[i];
        // On a refusal `list` already holds the rows before this one; only an answer of 0 means it
        // is complete.
        if (r.printer.empty() && i > 0) return i + 1;
        // The defaults go into a one-row copy, so the grid stays unchanged, but fill_defaults then
        // sees no row above and turns empty pages to "all". The test below therefore looks at `r`,
        // still unfilled, and takes the last saved row's pages: "50", "", "" are saved as "50",
        // "50", "50".
        Grid one{r};
        fill_defaults(one, 0);
        if (r.pages.empty()) one[0].pages = list.rows.empty() ? "all" : list.rows.back().pages;
        list.rows.push_back(one[0]);
    }
    return 0;
}

}  // namespace zelffe
