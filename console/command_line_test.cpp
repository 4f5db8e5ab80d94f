// The command line: usage, every error message, and the rule commands against the simulated
// driver behind a real socket, checking what reached the driver's rule commands.
#include "command_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "control/command_handlers.h"
#include "testing/engine_fixture.h"

namespace vesk::console {
namespace {

// The driver's rule commands, recorded; each answers with a status the test chooses.
class RecordingRules final : public driver::RuleCommands {
  public:
    // One driver call with the fields it carried. Fields that a call does not carry stay 0, so
    // whole calls can be compared with ==.
    struct Call {
        std::string command;
        std::uint32_t category = 0;
        std::uint32_t operations = 0;
        std::uint32_t processId = 0;
        std::uint32_t flags = 0;
        std::uint32_t ruleStore = 0;
        std::u16string pattern;
        bool operator==(const Call&) const = default;
    };

    kernel::NTSTATUS ResolvePendingRules() override { return kernel::STATUS_SUCCESS; }
    kernel::NTSTATUS AddRule(const driver::AddRuleRequest& r) override {
        std::lock_guard lock(mutex_);
        // An add carries no rule store, so 0 is recorded there. The identifier is kept apart so
        // that tests can check it is fresh without knowing its value.
        calls_.push_back({"add", r.category, r.operations, r.processId, r.flags, 0, Text(r.pattern)});
        ids_.push_back(r.ruleId);
        return answer_;
    }
    // A null pattern is recorded as an empty string, the same as an empty one.
    kernel::NTSTATUS DeleteRule(std::uint32_t ruleStore,
                                const kernel::UnicodeString* pattern) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"delete", 0, 0, 0, 0, ruleStore, Text(pattern)});
        return answer_;
    }
    kernel::NTSTATUS ClearRules(std::uint32_t ruleStore) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"clear", 0, 0, 0, 0, ruleStore, {}});
        return answer_;
    }

    std::vector<Call> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<wire::Guid> Ids() {
        std::lock_guard lock(mutex_);
        return ids_;
    }
    // Set from the test thread without the mutex, so answer_ is atomic.
    void Answer(kernel::NTSTATUS status) { answer_ = status; }

  private:
    // Length counts bytes, so it is halved to get UTF-16 units. A null string or null buffer gives
    // an empty text.
    static std::u16string Text(const kernel::UnicodeString* s) {
        return s != nullptr && s->Buffer != nullptr ? std::u16string(s->Buffer, s->Length / 2)
                                                    : std::u16string();
    }

    std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<wire::Guid> ids_;
    std::atomic<kernel::NTSTATUS> answer_{kernel::STATUS_SUCCESS};
};

struct Outcome {
    std::string output;
    // -1 so that a run which never set the status cannot pass as 0 or 2.
    int status = -1;
};

// Both the output and diagnostics are the same StringOutput, so refusals sent to diagnostics land
// in the captured text too. The descriptors are -1 and stop signals are not caught.
Outcome RunVeskd(const std::vector<std::string>& arguments) {
    StringOutput out;
    const int status = RunCommandLine(arguments, ConsoleIo{out, -1, -1, false, out});
    return {out.Text(), status};
}

std::string Veskd(const std::vector<std::string>& arguments) {
    return RunVeskd(arguments).output;
}

// Splits on CR LF. A last piece without CR LF gets a marker, so a missing line end fails every
// comparison.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(Usage, ShortWithoutACommandAndFullForHelpInAnyCase) {
    const std::string brief = Veskd({});
    const std::vector<std::string> briefLines = Lines(brief);
    // The short usage is exactly 16 lines, each ending in CR LF.
    ASSERT_EQ(briefLines.size(), 16u);
    EXPECT_EQ(briefLines[0], "Vesk");
    EXPECT_EQ(briefLines[3], std::string(28, '-'));
    EXPECT_EQ(briefLines[15], "  veskd help");

    const std::string full = Veskd({"HELP"});
    const std::vector<std::string> fullLines = Lines(full);
    ASSERT_EQ(fullLines.size(), 58u);
    // The full help starts with the whole short usage.
    EXPECT_EQ(full.substr(0, brief.size()), brief);
    EXPECT_EQ(fullLines[18], "  mon\t\tStarts demo in monitor mode.");
    EXPECT_EQ(fullLines[49], "    Monitors reads and writes for a files with .txt extension.");
    // The Linux spellings print the same, and say so after the system's own 50 lines.
    for (const auto& help : std::vector<std::vector<std::string>>{
             {"/?"}, {"/H"}, {"help", "extra", "words"}, {"--help"}, {"-h"}, {"-H", "mon"}}) {
        const Outcome outcome = RunVeskd(help);
        EXPECT_EQ(outcome.output, full) << help[0];
        EXPECT_EQ(outcome.status, 0) << help[0];
    }
    // The Linux part follows the system's own lines.
    EXPECT_EQ(fullLines[51], "On Linux:");
    EXPECT_EQ(fullLines[56], "  Exit status: 0 done, 1 the command failed, 2 wrong command line.");
    EXPECT_EQ(RunVeskd({}).status, 0);
}

// Refusals before anything is done: none of them may reach the driver.
class Refusals : public testing::EngineTest {
  protected:
    // Puts the recorder behind the simulated driver for every test of this fixture.
    void SetUp() override {
        EngineTest::SetUp();
        driver_->rules = &rules_;
    }
    // Unhooked before the base class tears the engine down.
    void TearDown() override {
        driver_->rules = nullptr;
        EngineTest::TearDown();
    }
    RecordingRules rules_;
};

// Each case must print exactly its message and exit with 2. The last case prints the rule's header
// before refusing its filter, and still reaches no driver.
TEST_F(Refusals, EveryErrorMessage) {
    const std::string redundant = "ERROR: redundant parameters found, remove them.\r\n";
    const std::string notEnough = "ERROR: not enough parameters, see '/?' for details.\r\n";
    const struct Case {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"mon", "rw", "*.txt", "extra"}, redundant},
        {{"stat", "x"}, redundant},
        {{"load", "x"}, redundant},
        {{"UNLOAD", "x"}, redundant},
        {{"uninstall", "x"}, redundant},
        {{"install", "a", "b"}, redundant},
        {{"install"},
         "ERROR: Install command must be followed by path to\r\n"
         "       a directory where engine files are located.\r\n"},
        {{"rule"}, "ERROR: command not specified, see '/?' for details.\r\n"},
        {{"rule", "add"}, notEnough},
        {{"rule", "add", "rw"}, notEnough},
        {{"rule", "delete"}, notEnough},
        {{"rule", "delete", "*.log", "everything"},
         "ERROR: the specified delete type is invalid.\r\n"},
        {{"rule", "clear", "memory"}, "ERROR: the specified clear type is invalid.\r\n"},
        {{"rule", "remove", "*.log"}, "ERROR: an unknown command was specified.\r\n"},
        {{"mon", "--json", "rw", "*.txt", "extra"}, redundant},
        {{"monitor"}, "ERROR: the specified command is unexpected.\r\n"},
        {{"--version"}, "ERROR: the specified command is unexpected.\r\n"},
        {{"rule", "add", "xy", "*.tmp"},
         "New rule:\r\n  Name pattern:\r\n    *.tmp\r\n  Specified filter options:\r\n"
         "  ERROR: one or more invalid filter entries were specified.\r\n"},
    };
    // Every refusal is a wrong command line: exit status 2, so a script can tell it from a
    // failure of the engine.
    for (const Case& c : cases) {
        const Outcome outcome = RunVeskd(c.arguments);
        EXPECT_EQ(outcome.output, c.output) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(c.arguments);
    }
    // No refusal may have reached the driver's rule commands.
    EXPECT_TRUE(rules_.Calls().empty());
}

using RuleCommands = Refusals;
using Call = RecordingRules::Call;

// The filter text becomes a category, an operation mask and flags. The "xy" add is missing from
// the calls because its filter is refused first. "/S" sets flags to 1 in any case, while "/x"
// leaves them 0. An empty pattern is printed as "*" but sent empty. The UTF-8 pattern arrives as
// UTF-16 "ä". Every add carries process id 0xFFFFFFFF.
TEST_F(RuleCommands, AddTurnsTheFilterIntoCategoryAndMask) {
    EXPECT_EQ(Veskd({"rule", "add", "x", "*.tmp"}),
              "New rule:\r\n  Name pattern:\r\n    *.tmp\r\n  Specified filter options:\r\n"
              "Success.\r\n");
    EXPECT_EQ(Veskd({"rule", "add", "xy", "*.tmp"}),
              "New rule:\r\n  Name pattern:\r\n    *.tmp\r\n  Specified filter options:\r\n"
              "  ERROR: one or more invalid filter entries were specified.\r\n");
    EXPECT_EQ(Veskd({"RULE", "Add", "RP", "*.log", "/S", "ignored"}),
              "New rule:\r\n  Name pattern:\r\n    *.log\r\n  Specified filter options:\r\n"
              "    read\r\n    threads and processes\r\nSuccess.\r\n");
    EXPECT_EQ(Veskd({"rule", "add", "*", "", "/x"}),
              "New rule:\r\n  Name pattern:\r\n    *\r\n  Specified filter options:\r\n"
              "    all operations\r\nSuccess.\r\n");
    EXPECT_EQ(Veskd({"rule", "add", "rw", "/srv/\xC3\xA4*"}),
              "New rule:\r\n  Name pattern:\r\n    /srv/\xC3\xA4*\r\n  Specified filter options:\r\n"
              "    read\r\n    write\r\nSuccess.\r\n");
    EXPECT_EQ(rules_.Calls(),
              (std::vector<Call>{
                  {"add", 0, 0, 0xFFFFFFFF, 0, 0, u"*.tmp"},
                  {"add", 1, 1, 0xFFFFFFFF, 1, 0, u"*.log"},
                  {"add", 0, 0, 0xFFFFFFFF, 0, 0, u""},
                  {"add", 2, 0x4000000 | 0x8 | 0x4, 0xFFFFFFFF, 0, 0, u"/srv/ä*"},
              }));
    const auto ids = rules_.Ids();
    ASSERT_EQ(ids.size(), 4u);
    // Only the first two identifiers are compared: two adds in a row must not share one.
    EXPECT_NE(std::memcmp(&ids[0], &ids[1], sizeof ids[0]), 0) << "a new identifier per rule";
}

// The store words map to numbers: "all" to 3, "DB" to 1, and "mem" or no word to 2. An empty
// pattern is printed as "*" and sent empty.
TEST_F(RuleCommands, DeleteAndClearNameTheirRuleStore) {
    EXPECT_EQ(Veskd({"rule", "delete", "*.log", "all"}),
              "Delete rule:\r\n  Type:\r\n    in-memory & database rules\r\n"
              "  Name pattern:\r\n    *.log\r\nSuccess.\r\n");
    EXPECT_EQ(Veskd({"rule", "delete", "", "DB"}),
              "Delete rule:\r\n  Type:\r\n    database rules\r\n  Name pattern:\r\n    *\r\n"
              "Success.\r\n");
    EXPECT_EQ(Veskd({"rule", "clear"}), "Clear rules:\r\n  Type:\r\n    in-memory rules\r\nSuccess.\r\n");
    EXPECT_EQ(Veskd({"rule", "clear", "mem"}),
              "Clear rules:\r\n  Type:\r\n    in-memory rules\r\nSuccess.\r\n");
    EXPECT_EQ(rules_.Calls(), (std::vector<Call>{
                                  {"delete", 0, 0, 0, 0, 3, u"*.log"},
                                  {"delete", 0, 0, 0, 0, 1, u""},
                                  {"clear", 0, 0, 0, 0, 2, {}},
                                  {"clear", 0, 0, 0, 0, 2, {}},
                              }));
}

// The driver's answer alone decides between 0 and 1 once the command line is well formed.
TEST_F(RuleCommands, SuccessAndTheDriversRefusalHaveTheirExitStatus) {
    EXPECT_EQ(RunVeskd({"rule", "clear"}).status, 0);
    EXPECT_EQ(RunVeskd({"rule", "add", "c", "*"}).status, 0);
    rules_.Answer(kernel::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RunVeskd({"rule", "clear"}).status, 1);
    // delete without a store word uses the in-memory store and reaches the driver.
    EXPECT_EQ(RunVeskd({"rule", "delete", "*.log"}).status, 1);
    EXPECT_EQ(RunVeskd({"rule", "add", "c", "*"}).status, 1);
}

// Each refusal names the operation and prints the code the driver's status turns into.
TEST_F(RuleCommands, TheDriversRefusalIsReportedWithItsCode) {
    rules_.Answer(kernel::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Veskd({"rule", "add", "c", "*"}),
              "New rule:\r\n  Name pattern:\r\n    *\r\n  Specified filter options:\r\n"
              "    create\r\n  ERROR: unable to add the specified rule.\r\n"
              "         Win32 error code = 87\r\n");
    EXPECT_EQ(Veskd({"rule", "delete", "*.log"}),
              "Delete rule:\r\n  Type:\r\n    in-memory rules\r\n  Name pattern:\r\n    *.log\r\n"
              "  ERROR: unable to delete the specified rule.\r\n         Win32 error code = 87\r\n");
    EXPECT_EQ(Veskd({"rule", "clear", "all"}),
              "Clear rules:\r\n  Type:\r\n    in-memory & database rules\r\n"
              "  ERROR: unable to clear the specified rules.\r\n         Win32 error code = 87\r\n");
}

// With the server stopped, the connection fails with code 2. HintFor's UseDriver case turns that
// code into the "not loaded" hint.
TEST_F(RuleCommands, WithoutADriverTheConnectionsFailureIsReported) {
    StopServer();
    const Outcome outcome = RunVeskd({"rule", "clear"});
    EXPECT_EQ(outcome.output,
              "Clear rules:\r\n  Type:\r\n    in-memory rules\r\n"
              "  ERROR: unable to clear the specified rules.\r\n         Win32 error code = 2\r\n"
              "  Hint: the driver is not loaded: run 'veskd load' as root\r\n");
    EXPECT_EQ(outcome.status, 1);
}

}  // namespace
}  // namespace vesk::console
