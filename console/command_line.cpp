/*
 * Turns the words after the program's name into one command. The first word, in lower case, picks
 * a branch, and each branch checks how many words follow. A wrong count or word is refused through
 * Refuse with a fixed message and kExitUsage, and then nothing is run. Only a well-formed line
 * reaches the engine, rule or monitor runners. Text goes to the ConsoleIo's output, except that
 * mon --json sends its refusals to diagnostics.
 */
#include "command_line.h"

#include <algorithm>
#include <span>

#include "engine_commands.h"
#include "live_modes.h"
#include "text_conversion.h"
#include "usage_text.h"

namespace vesk::console {

namespace {

constexpr const char* kRedundant = "ERROR: redundant parameters found, remove them.\r\n";
constexpr const char* kNotEnough = "ERROR: not enough parameters, see '/?' for details.\r\n";

using Arguments = std::span<const std::string>;

// The argument at index, or "" when there are fewer.
std::string_view At(Arguments arguments, std::size_t index) {
    // A missing argument reads as "". For example, "rule clear" alone gives "" to RuleStoreOf,
    // which takes it as the in-memory store.
    return index < arguments.size() ? std::string_view(arguments[index]) : std::string_view();
}

// Every command-line error ends here, so it always exits with 2 and a script can tell it apart
// from kExitFailure.
ExitStatus Refuse(Output& out, const char* message) {
    out.Write(message);
    return kExitUsage;
}

// rest: the words after "rule".
ExitStatus RunRule(Output& out, Arguments rest) {
    if (rest.empty()) {
        return Refuse(out, "ERROR: command not specified, see '/?' for details.\r\n");
    }
    // The sub-command is matched in any case, so "Add" works. The parameters are the words after
    // it.
    const std::string word = AsciiLowerCase(rest[0]);
    const Arguments parameters = rest.subspan(1);
    if (word == "add") {
        // add needs a filter and a pattern. The save switch is optional, and words after it are
        // never looked at.
        if (parameters.size() < 2) {
            return Refuse(out, kNotEnough);
        }
        return RunRuleAdd(out, parameters[0], parameters[1], At(parameters, 2));
    } else if (word == "delete") {
        if (parameters.empty()) {
            return Refuse(out, kNotEnough);
        }
        // The store word is the second parameter. An unknown word is refused here, before the
        // driver is asked.
        const std::optional<std::uint32_t> store = RuleStoreOf(At(parameters, 1));
        if (!store) {
            return Refuse(out, "ERROR: the specified delete type is invalid.\r\n");
        }
        return RunRuleDelete(out, parameters[0], *store);
    } else if (word == "clear") {
        // clear reads only its first word; any words after it are ignored.
        const std::optional<std::uint32_t> store = RuleStoreOf(At(parameters, 0));
        if (!store) {
            return Refuse(out, "ERROR: the specified clear type is invalid.\r\n");
        }
        return RunRuleClear(out, *store);
    }
    return Refuse(out, "ERROR: an unknown command was specified.\r\n");
}

// mon's arguments: "--json" anywhere among them asks for the records as JSON lines.
ExitStatus RunMon(const ConsoleIo& io, Arguments rest) {
    // The words are copied so the flag can be erased. Only the first "--json" is removed, matched
    // in any case; a second one stays and counts as an argument.
    std::vector<std::string> words(rest.begin(), rest.end());
    const auto json = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        return EqualsIgnoringAsciiCase(word, "--json");
    });
    const bool asJson = json != words.end();
    if (asJson) {
        words.erase(json);
    }
    // With JSON the output carries records, so refusals must not mix into it.
    Output& messages = asJson ? io.diagnostics : io.output;
    // At most a filter and a pattern may remain. For example, "mon --json rw *.txt extra" leaves
    // three words and is refused.
    if (words.size() > 2) {
        return Refuse(messages, kRedundant);
    }
    const Arguments left(words);
    // Missing words pass on as empty. The pattern is converted from UTF-8.
    return asJson ? RunJsonMonitor(io, At(left, 0), FromUtf8(At(left, 1)))
                  : RunMonitor(io, At(left, 0), FromUtf8(At(left, 1)));
}

}  // namespace

ExitStatus RunCommandLine(const std::vector<std::string>& arguments, const ConsoleIo& io) {
    Output& out = io.output;
    // No command at all prints the short usage and counts as success.
    if (arguments.empty()) {
        out.Write(UsageText(false));
        return kExitSuccess;
    }
    const std::string command = AsciiLowerCase(arguments[0]);
    const Arguments rest = Arguments(arguments).subspan(1);
    if (command == "mon") {
        return RunMon(io, rest);
    }
    // These four commands take no arguments at all.
    if (command == "stat" || command == "load" || command == "unload" || command == "uninstall") {
        if (!rest.empty()) {
            return Refuse(out, kRedundant);
        }
        if (command == "stat") {
            return RunStatisticsScreen(io);
        }
        if (command == "load") {
            return RunLoad(out);
        }
        return command == "unload" ? RunUnload(out) : RunUninstall(out);
    }
    // install takes exactly one word, the directory.
    if (command == "install") {
        if (rest.size() > 1) {
            return Refuse(out, kRedundant);
        }
        if (rest.empty()) {
            return Refuse(out,
                          "ERROR: Install command must be followed by path to\r\n"
                          "       a directory where engine files are located.\r\n");
        }
        return RunInstall(out, rest[0]);
    }
    if (command == "rule") {
        return RunRule(out, rest);
    }
    // The Linux spellings of help beside the system's own.
    if (command == "/?" || command == "/h" || command == "help" || command == "--help" ||
        command == "-h") {
        // Any words after a help spelling are ignored.
        out.Write(UsageText(true));
        return kExitSuccess;
    }
    // For example "monitor" or "--version".
    return Refuse(out, "ERROR: the specified command is unexpected.\r\n");
}

}  // namespace vesk::console
