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
    std::string name, file, device, enabled, banner, form, pcap;
    bool attention = false;
};

// Loads the printer of a destination; found false when its configuration
// cannot be read.
PrinterLine load_printer(const std::string& dest);
// The same from a configuration text and attention flag already read (a
// remote host's configuration reply).
PrinterLine printer_line_of(const std::string& dest, const std::string& text, bool attention);

// The option text with its code=value words named by the option
// cross-reference constants/capxref ("code:name:..." lines); false when
// nothing was translated (the text then stays as read).
bool translate_options(const std::string& options, std::string& result);

struct DetailContext {
    std::string local_host;
    bool auto_update = false;
};

// Labels, values and the printer line of the request.
std::vector<Cell> detail_cells(const Row& r, const PrinterLine& p, const DetailContext& ctx);

}  // namespace zelstat
