// zelwebart, run by the build: draws the pictures the web pages show (the
// logo and the buttons of the navigation bar) and writes each as a GIF file
// into the directory given. The pictures are drawn here from rectangles and
// a small bitmap font, so the build needs no drawing program.
//
// The GIF data is LZW coded without compression: a clear code goes before
// every few pixels, so the code table never grows past its first width and
// any decoder reads the codes as plain colour indices.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The colours every picture uses (indices into the GIF's colour table).
enum Colour : std::uint8_t {
    kWhite, kBlack, kFace, kLight, kShadow, kGrey, kDarkGrey, kPaper, kGreen,
};
constexpr std::array<std::uint32_t, 16> kPalette = {
    0xFFFFFF, 0x000000, 0x1F4E8C, 0x7FA7D9, 0x0B2447, 0xB8B8B8, 0x5A5A5A, 0xF4F1E8, 0x2E9E44,
};

struct Canvas {
    int w, h;
    std::vector<std::uint8_t> px;
    Canvas(int width, int height, std::uint8_t bg)
        : w(width), h(height), px(static_cast<std::size_t>(width * height), bg) {}
    void set(int x, int y, std::uint8_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<std::size_t>(y * w + x)] = c;
    }
    void fill(int x0, int y0, int x1, int y1, std::uint8_t c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    // A raised panel: the face with a light top and left edge, a dark
    // bottom and right edge, and its corners cut.
    void panel(int x0, int y0, int x1, int y1, std::uint8_t around) {
        fill(x0, y0, x1, y1, kFace);
        fill(x0, y0, x1, y0, kLight);
        fill(x0, y0, x0, y1, kLight);
        fill(x0, y1, x1, y1, kShadow);
        fill(x1, y0, x1, y1, kShadow);
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) set(x, y, around);
    }
    // A sheet of paper with a dark rim.
    void sheet(int x0, int y0, int x1, int y1) {
        fill(x0, y0, x1, y1, kDarkGrey);
        fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, kPaper);
    }
};

// The font: 5 columns by 8 rows, the last row for descenders.
struct Glyph {
    char ch;
    const char* rows[8];
};
constexpr Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "....."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#", "....."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##..", "....."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#....", "....."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#", "....."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####", "....."}},
    {'b', {"#....", "#....", "####.", "#...#", "#...#", "#...#", "####.", "....."}},
    {'c', {".....", ".....", ".###.", "#....", "#....", "#...#", ".###.", "....."}},
    {'d', {"....#", "....#", ".####", "#...#", "#...#", "#...#", ".####", "....."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", "....."}},
    {'f', {"..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#...", "....."}},
    {'h', {"#....", "#....", "#.##.", "##..#", "#...#", "#...#", "#...#", "....."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###.", "....."}},
    {'m', {".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", "....."}},
    {'n', {".....", ".....", "####.", "#...#", "#...#", "#...#", "#...#", "....."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", "....."}},
    {'p', {".....", ".....", "####.", "#...#", "#...#", "####.", "#....", "#...."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#....", "....."}},
    {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####.", "....."}},
    {'t', {".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##.", "....."}},
    {'u', {".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#", "....."}},
    {'v', {".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#..", "....."}},
};
constexpr int kGlyphW = 5, kGlyphH = 8, kGap = 1;

const Glyph* glyph(char ch) {
    for (const auto& g : kFont)
        if (g.ch == ch) return &g;
    return nullptr;
}

int text_width(std::string_view text) { return static_cast<int>(text.size()) * (kGlyphW + kGap) - kGap; }

// False when the text has a letter the font lacks.
bool draw_text(Canvas& c, int x, int y, std::string_view text, std::uint8_t colour) {
    for (char ch : text) {
        const Glyph* g = glyph(ch);
        if (g == nullptr) return false;
        for (int r = 0; r < kGlyphH; ++r)
            for (int col = 0; col < kGlyphW; ++col)
                if (g->rows[r][col] == '#') c.set(x + col, y + r, colour);
        x += kGlyphW + kGap;
    }
    return true;
}

// ---- GIF ------------------------------------------------------------------

constexpr int kMinCodeSize = 4;  // 16 colours
constexpr unsigned kClear = 1u << kMinCodeSize, kEnd = kClear + 1;
constexpr int kCodeBits = kMinCodeSize + 1;
// Pixels between clear codes: the table gains one entry per code after the
// first, and stays below the next code width with this many.
constexpr int kRun = (1 << kMinCodeSize) - 4;

struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint32_t acc = 0;
    int n = 0;
    void put(unsigned code) {
        acc |= code << n;
        n += kCodeBits;
        while (n >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            n -= 8;
        }
    }
    void flush() {
        if (n > 0) bytes.push_back(static_cast<std::uint8_t>(acc & 0xFF));
        acc = 0;
        n = 0;
    }
};

std::string gif(const Canvas& c) {
    std::string out = "GIF89a";
    auto u16 = [&](int v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    u16(c.w);
    u16(c.h);
    out += static_cast<char>(0xF3);  // a global table of 16 colours, 8 bits each
    out += '\0';                     // background: white
    out += '\0';                     // no aspect ratio
    for (std::uint32_t rgb : kPalette) {
        out += static_cast<char>((rgb >> 16) & 0xFF);
        out += static_cast<char>((rgb >> 8) & 0xFF);
        out += static_cast<char>(rgb & 0xFF);
    }
    out += ',';  // the image: the whole screen, not interlaced
    u16(0);
    u16(0);
    u16(c.w);
    u16(c.h);
    out += '\0';
    out += static_cast<char>(kMinCodeSize);
    BitWriter bw;
    for (std::size_t i = 0; i < c.px.size(); ++i) {
        if (i % kRun == 0) bw.put(kClear);
        bw.put(c.px[i]);
    }
    bw.put(kEnd);
    bw.flush();
    for (std::size_t at = 0; at < bw.bytes.size(); at += 255) {
        std::size_t len = std::min<std::size_t>(255, bw.bytes.size() - at);
        out += static_cast<char>(len);
        out.append(reinterpret_cast<const char*>(bw.bytes.data() + at), len);
    }
    out += '\0';
    out += ';';
    return out;
}

// ---- The pictures ---------------------------------------------------------

// A button of the navigation bar: its label centred on a raised panel.
bool button(Canvas& c, std::string_view label) {
    c.panel(0, 0, c.w - 1, c.h - 1, kWhite);
    const int x = (c.w - text_width(label)) / 2;
    const int y = (c.h - kGlyphH) / 2 + 1;
    return draw_text(c, x, y, label, kWhite);
}

// The logo: a printer with a sheet going in at the top and a printed sheet
// coming out in front.
void logo(Canvas& c) {
    c.sheet(28, 3, 61, 27);
    for (auto [y, len] : {std::pair{8, 24}, {12, 20}, {16, 24}, {20, 14}}) c.fill(32, y, 32 + len, y, kGrey);
    c.panel(8, 22, 81, 47, kWhite);
    c.fill(22, 29, 67, 31, kShadow);
    c.fill(12, 26, 18, 27, kLight);
    c.fill(71, 26, 74, 28, kGreen);
    c.sheet(24, 43, 65, 57);
    for (auto [y, len] : {std::pair{47, 30}, {50, 24}, {53, 28}}) c.fill(29, y, 29 + len, y, kDarkGrey);
}

bool write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zelwebart directory\n";
        return 2;
    }
    const std::string dir = argv[1];
    struct Button {
        const char* file;
        int width;
        const char* label;
    };
    // The widths are those the pages give each button.
    const Button buttons[] = {
        {"pjobsbut.gif", 87, "Print Jobs"}, {"prntbut.gif", 74, "Printers"},  {"adminbut.gif", 110, "Administration"},
        {"helpbut.gif", 56, "Help"},        {"archbut.gif", 74, "Archive"},   {"prefbut.gif", 99, "Preferences"},
        {"quitbut.gif", 72, "Quit"},
    };
    int status = 0;
    for (const auto& b : buttons) {
        Canvas c(b.width, 15, kWhite);
        if (!button(c, b.label)) {
            std::cerr << "zelwebart: the font lacks a letter of " << b.label << "\n";
            status = 1;
            continue;
        }
        if (!write_file(dir + "/" + b.file, gif(c))) {
            std::cerr << "zelwebart: cannot write " << dir << "/" << b.file << "\n";
            status = 1;
        }
    }
    Canvas l(90, 60, kWhite);
    logo(l);
    if (!write_file(dir + "/tvx.gif", gif(l))) {
        std::cerr << "zelwebart: cannot write " << dir << "/tvx.gif\n";
        status = 1;
    }
    return status;
}
