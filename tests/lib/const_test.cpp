// The readers of constants/<key>: values by lines, defaults and ranges.
#include "zelconst.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

struct ConstCase {
    const char* key;
    std::optional<std::string> content;  // nullopt: no file
    int expected;
};

int read_key(const std::string& key) {
    static const std::map<std::string, std::function<int()>> readers = {
        {"reqmax", zel::const_reqmax},       {"purgetime", zel::const_purgetime},
        {"formlength", zel::const_formlength}, {"times", zel::const_times},
        {"interval", zel::const_interval}};
    return readers.at(key)();
}

TEST(Constants, EachKeyReadsByLinesWithItsDefaultAndRange) {
    const ConstCase cases[] = {
        {"reqmax", "300\n", 300},       {"reqmax", "500", 500},        {"reqmax", "20000\n", 9999},
        {"reqmax", "12000\n", 9999},    {"reqmax", std::nullopt, 500}, {"reqmax", "", 500},
        {"reqmax", "abc\n", 500},       {"reqmax", "0\n", 1},          {"reqmax", "-5\n", 1},
        {"reqmax", "40 slots\n", 40},   {"reqmax", "\n77\n", 500},
        {"purgetime", std::nullopt, 300}, {"purgetime", "45\n", 45},   {"purgetime", "x\n", 300},
        {"formlength", std::nullopt, 0},  {"formlength", "7\n", 7},    {"formlength", "7", 7},
        {"times", std::nullopt, 5},       {"times", "150\n", 100},     {"times", "8\n", 8},
        {"interval", std::nullopt, 300},  {"interval", "10\n", 60},    {"interval", "120\n", 120},
    };
    zeltest::HomeTree home;
    home.use();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + (c.content ? "\"" + *c.content + "\"" : "missing"));
        home.remove(std::string("constants/") + c.key);
        if (c.content) home.write(std::string("constants/") + c.key, *c.content);
        EXPECT_EQ(read_key(c.key), c.expected);
    }
}

TEST(Constants, ReaderWithoutDefaultTellsAMissingReqmax) {
    zeltest::HomeTree home;
    home.use();
    home.remove("constants/reqmax");
    EXPECT_FALSE(zel::const_reqmax_file().has_value());
    home.write("constants/reqmax", "250\n");
    EXPECT_EQ(zel::const_reqmax_file(), 250);
}

}  // namespace
