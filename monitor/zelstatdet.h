// The request detail screen as text: the labels and values of one request
// and the line of its printer, as cells of the 21 x 74 detail window. The
// curses view draws the border and writes the cells, clipped to the window.
#pragma once

#include "zelstatq.h"

#include <string>
#include <vector>

namespace zelstat {

struct Cell {
    int row = 0, col = 0;
    std::string text;
};

// What the screen shows of the request's printer (printers/<p>/configuration
// and the first byte of its lock file).
struct PrinterLine {
    bool found = false;
    std::string name, file, device, enabled, banner, form;
    bool attention = false;
};

// Loads the printer of a destination; found false when its configuration
// cannot be read.
PrinterLine load_printer(const std::string& dest);

struct DetailContext {
    std::string local_host;
    bool auto_update = false;
};

// Labels, values and the printer line of the request.
std::vector<Cell> detail_cells(const Row& r, const PrinterLine& p, const DetailContext& ctx);

}  // namespace zelstat
