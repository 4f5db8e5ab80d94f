// The hints after a failure: which code in which situation says what, and nothing where a hint
// would only guess.
#include "hints.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk::console {
namespace {

// Each row pairs a situation and a Win32 code with the exact text expected, and an empty hint
// means nothing may be printed. The situation changes the answer for the same code: 2 points to
// 'veskd load' while using the driver, to the host program while loading, and gives nothing for
// Register. Codes 1067, 1053 and 1450 during a load only point to host.log, while 577 adds that
// line after its own.
TEST(Hints, EachFailureSaysWhatToDo) {
    const struct Case {
        const char* name;
        HintSituation situation;
        std::uint32_t code;
        std::string hint;
    } cases[] = {
        {"mon without a driver", HintSituation::UseDriver, 2,
         "  Hint: the driver is not loaded: run 'veskd load' as root\r\n"},
        {"a host gone", HintSituation::UseDriver, 1062,
         "  Hint: the driver is not loaded: run 'veskd load' as root\r\n"},
        {"mon as a user", HintSituation::UseDriver, 5,
         "  Hint: only root and group vesk may use the driver\r\n"},
        {"a refused rule", HintSituation::UseDriver, 87, ""},
        {"load as a user", HintSituation::Load, 5,
         "  Hint: only root may load the driver: run 'sudo veskd load'\r\n"},
        {"load after uninstall", HintSituation::Load, 1060,
         "  Hint: the engine is not installed: run 'veskd install /usr/lib/vesk' as root first\r\n"},
        {"load of a service being deleted", HintSituation::Load, 1072,
         "  Hint: the engine is not installed: run 'veskd install /usr/lib/vesk' as root first\r\n"},
        {"no host program", HintSituation::Load, 2,
         "  Hint: the host program vesk-host was not found: install the package, or set "
         "VESK_HOST to it\r\n"},
        {"host program not runnable", HintSituation::Load, 193,
         "  Hint: the host program could not be run: check VESK_HOST or "
         "/usr/libexec/vesk/vesk-host\r\n"},
        {"an image others could change", HintSituation::Load, 577,
         "  Hint: the driver image, or a directory above it, does not belong to root or is "
         "writable by others: the host refuses to run it\r\n"
         "  Hint: the host's reasons are in /run/x/host.log\r\n"},
        {"host died", HintSituation::Load, 1067,
         "  Hint: the host's reasons are in /run/x/host.log\r\n"},
        {"host too slow", HintSituation::Load, 1053,
         "  Hint: the host's reasons are in /run/x/host.log\r\n"},
        {"driver entry refused", HintSituation::Load, 1450,
         "  Hint: the host's reasons are in /run/x/host.log\r\n"},
        {"unload as a user", HintSituation::Unload, 5,
         "  Hint: only root may unload the driver: run 'sudo veskd unload'\r\n"},
        {"unload of a dead host", HintSituation::Unload, 1067,
         "  Hint: the host's reasons are in /run/x/host.log\r\n"},
        {"install as a user", HintSituation::Register, 5,
         "  Hint: only root may install or uninstall the engine\r\n"},
        {"install of a bad file", HintSituation::Register, 2, ""},
    };
    for (const Case& c : cases) {
        // "/run/x" is the run directory, so every host.log line checks that the directory is
        // joined with "/host.log"; streaming c.name labels the row that failed.
        EXPECT_EQ(HintFor(c.situation, c.code, "/run/x"), c.hint) << c.name;
    }
}

// The holder text is put unchanged between "in use by" and the colon.
TEST(Hints, ABusyPortNamesItsHolder) {
    EXPECT_EQ(BusyPortHint("nimbreld (pid 812)"),
              "  Hint: the engine is in use by nimbreld (pid 812): stop it first, or use the "
              "service's viewer\r\n");
}

// The lambda answers from a set instead of the file system. Lines follow the configured order,
// present volumes give no line, and a name with a space is printed unquoted.
TEST(Hints, AMissingVolumeIsNamedAndThePresentOnesAreNot) {
    const std::set<std::string> present = {"/srv/data", "/"};
    const auto isDirectory = [&](const std::string& d) { return present.count(d) != 0; };
    EXPECT_EQ(MissingVolumeHints({"/srv/data", "/srv/x", "/", "/srv/gone too"}, isDirectory),
              "  Hint: volume /srv/x is missing and is not watched\r\n"
              "  Hint: volume /srv/gone too is missing and is not watched\r\n");
    EXPECT_EQ(MissingVolumeHints({"/srv/data"}, isDirectory), "");
    EXPECT_EQ(MissingVolumeHints({}, isDirectory), "");
}

// The reason is repeated in parentheses on each volume's line; an empty list gives "" whatever the
// reason.
TEST(Hints, AVolumeInterposedBecauseTheKernelCannotObserveSaysWhy) {
    EXPECT_EQ(InterposedInsteadHints({"/srv", "/home/a b"}, "this kernel has no BTF"),
              "  Hint: volume /srv is interposed: this kernel cannot observe (this kernel has no BTF)\r\n"
              "  Hint: volume /home/a b is interposed: this kernel cannot observe (this kernel has "
              "no BTF)\r\n");
    EXPECT_EQ(InterposedInsteadHints({}, ""), "") << "a kernel that observes: no line";
}

}  // namespace
}  // namespace vesk::console
