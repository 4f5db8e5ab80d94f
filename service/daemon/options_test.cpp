// The command line and the configuration file: the file first, the command line over it, and a
// database password refused where others could read it.
#include "daemon/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace nimbrel::service {
namespace {

// Each test gets its own mkdtemp directory, removed whole in TearDown. FFile is the configuration
// file inside it, written afresh by each Write.
class Options : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nimbreld-options-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        FDir = pattern;
        FFile = FDir + "/nimbreld.conf";
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    // The mode is applied after writing, and the default 0640 keeps "others" out, so a password in
    // the file is accepted.
    void Write(const std::string& Text, mode_t Mode = 0640) {
        std::ofstream(FFile) << Text;
        chmod(FFile.c_str(), Mode);
    }
    std::string FDir, FFile;
};

TEST_F(Options, TheCommandLineOverridesTheFile) {
    Write("# the fleet's store\n"
          "store = postgresql://nimbrel@db.example:5432/fleet?passfile=/etc/vesk/pgpass\n"
          "machine = web-01   # as the viewer shows it\n"
          "no-capture = no\n"
          "spool-mib = 64\n"
          "port = 9000\n");
    std::string error;
    // The file sets machine to web-01 and the command line sets web-02, so the command line's
    // value must win. The file's other values must survive.
    const auto options = ParseOptions({"--config", FFile, "--machine", "web-02"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->Store, "postgresql://nimbrel@db.example:5432/fleet?passfile=/etc/vesk/pgpass");
    EXPECT_EQ(options->Machine, "web-02");
    EXPECT_FALSE(options->NoCapture);
    EXPECT_EQ(options->SpoolMiB, 64u);
    EXPECT_EQ(options->Port, 9000);
    EXPECT_EQ(options->ConfigFile, FFile);

    // Overwrites the same file, so a switch set to yes in the file must come through without any
    // command-line help.
    Write("no-capture = yes\n");
    EXPECT_TRUE(ParseOptions({"--config", FFile}, error)->NoCapture);
}

TEST_F(Options, ADatabasePasswordStaysOffTheCommandLineAndOutOfReadableFiles) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        const char* file;  // nullptr: none
        mode_t mode;
        bool accepted;
    };
    // Each case states whether ParseOptions must accept it. A password is accepted only in a file
    // of mode 0640, never on the command line.
    const Case cases[] = {
        {"URI with a password", {"--store", "postgresql://u:secret@h/db"}, nullptr, 0, false},
        {"keyword form", {"--store", "host=h password=secret dbname=db"}, nullptr, 0, false},
        {"URI without one", {"--store", "postgresql://u@h/db"}, nullptr, 0, true},
        {"private file", {}, "store = postgresql://u:secret@h/db\n", 0640, true},
        {"file everyone reads", {}, "store = postgresql://u:secret@h/db\n", 0644, false},
        {"unknown name in the file", {}, "stor = x\n", 0640, false},
        {"bad switch value", {}, "no-capture = maybe\n", 0640, false},
        {"spool of no size", {"--spool-mib", "0"}, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        if (c.file != nullptr) {
            Write(c.file, c.mode);
            // --config goes before the case's own arguments, so those still override the file.
            arguments.insert(arguments.begin(), {"--config", FFile});
        }
        std::string error;
        EXPECT_EQ(ParseOptions(arguments, error).has_value(), c.accepted) << c.what << ": " << error;
    }
}

}  // namespace
}  // namespace nimbrel::service
