// A printer that writes to its device is never defined on something that is
// no device, by any program that defines or changes one: lpadmin run by
// hand, lpadmin as the status server runs it for a printer definition (the
// web administration and zeldefprt's transfer send the same arguments), the
// definition zeldefprt transfers, zeldefprt's own save, and the library's
// writers. Each refusal leaves the file named as it was, writes no
// definition naming it and is logged; a FIFO, the null device and a
// directory printer's directory are still taken. A directory printer's
// folder is taken in the home tree's output folder or when an account other
// than root owns it outside the tree; a root-owned folder outside the home
// tree is refused on every path, whether named straight or through a link.
#include "zeldefargs.h"
#include "zeldpstore.h"
#include "zeldpxfer.h"
#include "zelprtconf.h"
#include "zeltest.h"

#include "zelfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using zeldefprt::SaveResult;
using zeldefprt::Store;

namespace {

class DeviceDefinition : public ::testing::Test {
protected:
    void SetUp() override {
        home.use();
        env = home.env();
        home.write("secret", "precious\n", 0644);
        plain = home / "secret";
        ASSERT_EQ(::symlink(plain.c_str(), (home / "link").c_str()), 0);
        fifo = home / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ::mkdir((home / "output").c_str(), 0755);
    }

    zeltest::RunResult lpadmin(std::vector<std::string> args, const zel::Env& e) const {
        std::vector<std::string> argv{home / "bin/lpadmin"};
        argv.insert(argv.end(), args.begin(), args.end());
        return zeltest::run(argv, e);
    }
    zeltest::RunResult lpadmin(std::vector<std::string> args) const { return lpadmin(std::move(args), env); }

    // lpadmin as the status server starts it for a "b" frame: the payload
    // split into arguments, the caller's identity in the environment.
    zeltest::RunResult definition_frame(const std::string& payload) const {
        auto words = zel::split_definition_args(payload);
        EXPECT_TRUE(words.has_value()) << payload;
        zel::Env e = env;
        zel::env_set(e, "TVXCALLER", "zelbkst");
        zel::env_set(e, "TVXRUSER", "root");
        return lpadmin(words.value_or(std::vector<std::string>{}), e);
    }

    std::string device_of(const std::string& printer) const {
        if (!home.exists("printers/" + printer + "/configuration")) return "<none>";
        for (const auto& l : zel::split_lines(home.read("printers/" + printer + "/configuration")))
            if (l.starts_with("Device: ")) return l.substr(8);
        return "<none>";
    }

    // A printer made through zeldefprt's store, as its save makes it.
    SaveResult editor_save(const std::string& name, const std::string& mode, const std::string& device) const {
        Store store(home.path());
        EXPECT_EQ(store.load_lists(), 0);
        store.set_new(name);
        store.p.mode = mode;
        store.p.device = device;
        store.p.filter = "$LPHOME/bin/zelfilter";
        return store.save().result;
    }

    zeltest::PrivateNamespaces ns;
    zeltest::HomeTree home;
    zel::Env env;
    std::string plain, fifo;
};

// The definition a transfer sends for printer "moved" of the given mode and
// device, every other field at an ordinary value.
zeldefprt::Printer transferred(const std::string& mode, const std::string& device) {
    zeldefprt::Printer sent;
    sent.name = "moved";
    sent.mode = mode;
    sent.device = device;
    sent.model = "lpstandard";
    sent.terminfo = "dumb";
    sent.sleep = "05";
    sent.purge_time = "300";
    sent.form = "stock";
    sent.pcap = "none";
    for (auto* v : {&sent.filebreak, &sent.copybreak, &sent.lf_crlf}) *v = "n";
    sent.banner = "banner";
    for (auto* v : {&sent.trantable, &sent.filter2, &sent.filter3, &sent.url, &sent.cmd1, &sent.xcmd, &sent.comments})
        *v = "none";
    return sent;
}

TEST_F(DeviceDefinition, EveryPathRefusesAFileThatIsNoDevice) {
    ASSERT_EQ(lpadmin({"-p", "good", "-v/dev/null"}).exit_code, 0);
    ASSERT_EQ(lpadmin({"-p", "dirp", "-v" + (home / "output"), "-omode=directory"}).exit_code, 0);
    const zeldefprt::Printer sent = transferred("parallel", plain);

    struct Path {
        const char* what;
        std::string printer;  // whose definition must not name the file
        std::function<bool()> refused;
    };
    const std::vector<Path> paths = {
        {"lpadmin, parallel", "p1", [&] { return lpadmin({"-p", "p1", "-v" + plain, "-omode=parallel"}).exit_code != 0; }},
        {"lpadmin, pipe", "p2", [&] { return lpadmin({"-p", "p2", "-v" + plain, "-omode=pipe"}).exit_code != 0; }},
        {"lpadmin, scsi", "p3", [&] { return lpadmin({"-p", "p3", "-v" + plain, "-omode=scsi"}).exit_code != 0; }},
        {"lpadmin, annex3", "p4", [&] { return lpadmin({"-p", "p4", "-v" + plain, "-omode=annex3"}).exit_code != 0; }},
        {"lpadmin, a link to the file", "p5",
         [&] { return lpadmin({"-p", "p5", "-v" + (home / "link"), "-omode=parallel"}).exit_code != 0; }},
        {"lpadmin, a free-print port of the file", "p6",
         [&] { return lpadmin({"-p", "p6", "-v" + plain + "(3)", "-omode=parallel"}).exit_code != 0; }},
        {"lpadmin, a printer changed to the file", "good",
         [&] { return lpadmin({"-p", "good", "-v" + plain}).exit_code != 0; }},
        {"lpadmin, a directory printer changed to a device mode", "dirp",
         [&] { return lpadmin({"-p", "dirp", "-omode=parallel"}).exit_code != 0; }},
        {"the status server's printer definition", "p8",
         [&] { return definition_frame("-p p8 -b -v" + plain + " -omode=parallel -z").exit_code != 0; }},
        {"zeldefprt's transfer", "moved", [&] { return definition_frame(zeldefprt::definition_args(sent)).exit_code != 0; }},
        {"zeldefprt's save", "p9", [&] { return editor_save("p9", "parallel", plain) == SaveResult::BadDevice; }},
        {"zeldefprt's save, unknown mode word", "p10",
         [&] { return editor_save("p10", "directoryx", plain) == SaveResult::BadDevice; }},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        home.write("messages/messages", "");
        EXPECT_TRUE(p.refused());
        EXPECT_NE(device_of(p.printer), plain);
        EXPECT_NE(device_of(p.printer), plain + "(3)");
        EXPECT_FALSE(home.log_matching("no character device or FIFO").empty());
    }
    EXPECT_EQ(device_of("good"), "/dev/null");
    EXPECT_EQ(device_of("dirp"), home / "output");
    EXPECT_EQ(home.read("secret"), "precious\n");
}

// The library's writers, which every program's definition goes through,
// refuse the pair themselves; keys that are not the device are written.
TEST_F(DeviceDefinition, LibraryWritersRefuseTheDevice) {
    ASSERT_EQ(lpadmin({"-p", "lp1", "-v/dev/null"}).exit_code, 0);
    zel::PrinterConfig cfg;
    ASSERT_FALSE(zel::read_prt_config(home.path(), "lp1", cfg));
    zel::PrinterConfig bad = cfg;
    bad[zel::PrtKey::Device] = plain;
    EXPECT_TRUE(zel::write_prt_config(home.path(), "lp1", bad, false));
    std::bitset<zel::kConfigKeyCount> device_key;
    device_key.set(static_cast<std::size_t>(zel::PrtKey::Device));
    EXPECT_TRUE(zel::set_prt_config_keys(home.path(), "lp1", bad, device_key));
    EXPECT_TRUE(zel::update_prt_config(home.path(), "lp1", [&](zel::PrinterConfig& c) {
        c[zel::PrtKey::Device] = plain;
    }));
    EXPECT_EQ(device_of("lp1"), "/dev/null");
    EXPECT_FALSE(zel::update_prt_config(home.path(), "lp1", [](zel::PrinterConfig& c) {
        c[zel::PrtKey::Enabled] = "y";
    }));
}

TEST_F(DeviceDefinition, DevicesFifosAndDirectoriesAreStillTaken) {
    EXPECT_EQ(lpadmin({"-p", "null", "-v/dev/null", "-omode=parallel"}).exit_code, 0);
    EXPECT_EQ(lpadmin({"-p", "pipe", "-v" + fifo, "-omode=pipe"}).exit_code, 0);
    EXPECT_EQ(lpadmin({"-p", "dir", "-v" + (home / "output")}).exit_code, 0);
    EXPECT_EQ(definition_frame("-p sent -b -v/dev/null -omode=parallel -z").exit_code, 0);
    EXPECT_EQ(editor_save("ed1", "parallel", "/dev/null"), SaveResult::Saved);
    EXPECT_EQ(editor_save("ed2", "pipe", fifo), SaveResult::Saved);
    EXPECT_EQ(editor_save("ed3", "directory", home / "output"), SaveResult::Saved);
    // A device not there yet is left to the caller: the editor has asked.
    EXPECT_EQ(editor_save("ed4", "parallel", "/dev/no-such-printer(2)"), SaveResult::Saved);
    EXPECT_EQ(device_of("null"), "/dev/null");
    EXPECT_EQ(device_of("pipe"), fifo);
    EXPECT_EQ(device_of("ed2"), fifo);
    EXPECT_EQ(device_of("sent"), "/dev/null");
}

// A folder outside every home tree, removed with what is in it.
struct OutsideFolder {
    explicit OutsideFolder(uid_t owner) {
        std::string base = std::filesystem::temp_directory_path().string() + "/zelfolder.XXXXXX";
        if (::mkdtemp(base.data()) != nullptr) path = base;
        if (!path.empty()) {
            (void)::chmod(path.c_str(), 0755);
            (void)!::chown(path.c_str(), owner, owner);
        }
    }
    ~OutsideFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    OutsideFolder(const OutsideFolder&) = delete;
    OutsideFolder& operator=(const OutsideFolder&) = delete;
    std::string path;
};

TEST_F(DeviceDefinition, RootFolderOutsideTheHomeIsRefusedOnEveryPath) {
    OutsideFolder root_folder(0), other_folder(65534);
    ASSERT_FALSE(root_folder.path.empty());
    ASSERT_FALSE(other_folder.path.empty());
    const std::string folder = root_folder.path;
    ASSERT_EQ(::symlink(folder.c_str(), (home / "dirlink").c_str()), 0);
    ASSERT_EQ(lpadmin({"-p", "dirp", "-v" + (home / "output"), "-omode=directory"}).exit_code, 0);
    const zeldefprt::Printer sent = transferred("directory", folder);

    struct Path {
        const char* what;
        std::string printer;  // whose definition must not name the folder
        std::function<bool()> refused;
    };
    const std::vector<Path> paths = {
        {"lpadmin", "d1", [&] { return lpadmin({"-p", "d1", "-v" + folder, "-omode=directory"}).exit_code != 0; }},
        {"lpadmin, mode from the device", "d2", [&] { return lpadmin({"-p", "d2", "-v" + folder}).exit_code != 0; }},
        {"lpadmin, a link to the folder", "d3",
         [&] { return lpadmin({"-p", "d3", "-v" + (home / "dirlink"), "-omode=directory"}).exit_code != 0; }},
        {"lpadmin, a printer changed to the folder", "dirp",
         [&] { return lpadmin({"-p", "dirp", "-v" + folder}).exit_code != 0; }},
        {"the status server's printer definition", "d4",
         [&] { return definition_frame("-p d4 -b -v" + folder + " -omode=directory -z").exit_code != 0; }},
        {"zeldefprt's transfer", "moved", [&] { return definition_frame(zeldefprt::definition_args(sent)).exit_code != 0; }},
        {"zeldefprt's save", "d5", [&] { return editor_save("d5", "directory", folder) == SaveResult::BadDevice; }},
        {"the library's writer", "dirp", [&] {
             zel::PrinterConfig cfg;
             if (zel::read_prt_config(home.path(), "dirp", cfg)) return false;
             cfg[zel::PrtKey::Device] = folder;
             return static_cast<bool>(zel::write_prt_config(home.path(), "dirp", cfg, false));
         }},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.what);
        home.write("messages/messages", "");
        EXPECT_TRUE(p.refused());
        EXPECT_NE(device_of(p.printer), folder);
        EXPECT_NE(device_of(p.printer), home / "dirlink");
        EXPECT_FALSE(home.log_matching("is root's, outside the home tree").empty());
    }
    EXPECT_EQ(device_of("dirp"), home / "output");

    // The home tree's output folder (through a link too) and a folder of
    // another account outside the tree are taken.
    ASSERT_EQ(::symlink((home / "output").c_str(), (home / "homelink").c_str()), 0);
    EXPECT_EQ(lpadmin({"-p", "h1", "-v" + (home / "homelink"), "-omode=directory"}).exit_code, 0);
    EXPECT_EQ(lpadmin({"-p", "o1", "-v" + other_folder.path, "-omode=directory"}).exit_code, 0);
    EXPECT_EQ(definition_frame("-p o2 -b -v" + other_folder.path + " -omode=directory -z").exit_code, 0);
    EXPECT_EQ(editor_save("o3", "directory", other_folder.path), SaveResult::Saved);
    EXPECT_EQ(lpadmin({"-p", "dirp", "-v" + other_folder.path}).exit_code, 0);
    EXPECT_EQ(device_of("o1"), other_folder.path);
    EXPECT_EQ(device_of("o3"), other_folder.path);
    EXPECT_EQ(device_of("dirp"), other_folder.path);
}

}  // namespace
