// The spare files of tmp/: a taker finds a spare behind the names that busy
// takers hold, a kept file goes to the lowest free name, and one kept when
// every name is in use is removed, never left under its job's name.
#include "zelspare.h"
#include "zeltest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SpareFiles : public ::testing::Test {
protected:
    zeltest::HomeTree home;
    std::string spare(int k) const { return zel::spare_file_path(home.path(), k); }
    bool there(const std::string& path) const {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
};

// With the lowest names held by takers (the exit files of busy printers,
// the spool files of open connections), the spares behind them are still
// taken: no new file is made while one is there.
TEST_F(SpareFiles, ASpareBehindTheNamesOfBusyTakersIsTaken) {
    for (int k : {12, 13}) home.write("tmp/spare." + std::to_string(k), "", 0600);
    const std::string job = home / "tmp/exit.p1";
    zel::Fd fd = zel::take_spare_file(home.path(), job, O_WRONLY);
    ASSERT_TRUE(fd) << "no spare taken behind twelve missing names";
    EXPECT_FALSE(there(spare(12)));
    EXPECT_TRUE(there(spare(13)));
    fd.reset();
    // Kept again in the lowest free name.
    zel::keep_spare_file(home.path(), job);
    EXPECT_FALSE(there(job));
    EXPECT_TRUE(there(spare(0)));
}

TEST_F(SpareFiles, AFileKeptWhenEveryNameIsInUseIsRemoved) {
    for (int k = 0; k < zel::kSpareFiles; ++k) home.write("tmp/spare." + std::to_string(k), "", 0600);
    home.write("tmp/exit.p1", "7", 0600);
    zel::keep_spare_file(home.path(), home / "tmp/exit.p1");
    EXPECT_FALSE(there(home / "tmp/exit.p1"));
    EXPECT_FALSE(there(spare(zel::kSpareFiles)));
}

}  // namespace
