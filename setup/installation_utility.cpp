/*
 * Installs and loads the vesk.sys driver found beside the program, or removes it, and reports each
 * outcome through ISetupBoxes. RunSetup parses the options, resolves the driver path, asks for
 * confirmation unless the no-confirm bit is set, and then either enables the load-driver privilege
 * before installing and loading the driver, or uninstalls it. Failures after that point pass
 * through Fail, which undoes a partial installation before showing the error. The text functions
 * and ExitStatusOf turn the resulting code into messages and an 8-bit process exit status.
 */
#include "installation_utility.h"

#include <QString>
#include <cstdio>
#include <system_error>

#include "setup_options.h"
#include "vesk/vesklib.h"

namespace vesk::setup {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kSeLoadDriverPrivilege = 15;
constexpr char16_t kDisplayName[] = u"Vesk Engine";
constexpr char16_t kAltitude[] = u"388740";
constexpr std::uint32_t kStartAtBoot = 1;
constexpr std::uint32_t kInstanceFlags = 0;

std::u16string Utf16(const std::filesystem::path& Path) {
    // VeskInstall takes a UTF-16 path, so the path is converted through QString.
    return QString::fromStdString(Path.string()).toStdU16String();
}

// The failure path: a failed installation leaves no service behind.
std::uint32_t Fail(std::uint32_t Code, std::uint32_t Options, ISetupBoxes& Boxes) {
    // When the run was itself an uninstall, Fail does not try uninstalling a second time.
    if ((Options & kOptionUninstall) == 0) {
        VeskUninstall();
    }
    Boxes.Show(FailureText(Code), TBoxIcon::Error);
    return Code;
}

}  // namespace

std::string ConfirmText(bool Uninstall) {
    return Uninstall ? "Are you sure you want to uninstall Vesk engine now?"
                     : "Are you sure you want to install Vesk engine now?";
}

std::string SuccessText(bool Uninstall) {
    return Uninstall ? "Vesk engine was uninstalled successfully. You should reboot your system "
                       "to complete the operation."
                     : "Vesk engine was installed successfully. It was loaded into memory and is "
                       "now ready for use in client applications. Demo console is the example of "
                       "such an application.";
}

std::string PrivilegeErrorText(std::uint32_t Code) {
    return "The required privileges (SeLoadDriverPrivilege) could not be enabled (error code: " +
           std::to_string(Code) + ").";
}

std::string FailureText(std::uint32_t Code) {
    // For example, code 5 gives the rights message, while code 2 gives "(code 2, 0x00000002)".
    if (Code == kErrorAccessDenied) {
        return "You have insufficient rights to complete the operation.";
    }
    // 16 bytes hold "0x", eight hex digits and the terminator.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", Code);
    return "An unexpected error has occurred during operation (code " + std::to_string(Code) +
           ", " + hex + ").";
}

int ExitStatusOf(std::uint32_t Code) {
    const int status = static_cast<int>(Code & 0xFF);
    // The low byte is kept unless it would turn a failure into 0. For example, 0x100 exits with 1,
    // 1223 (0x4C7) exits with 199, and 0 exits with 0.
    return Code != 0 && status == 0 ? 1 : status;
}

std::uint32_t RunSetup(const std::vector<std::string>& Arguments,
                       const std::filesystem::path& ProgramDirectory, ISetupBoxes& Boxes) {
    // The arguments come split already: the step that splits a command line cannot fail here.
    const std::uint32_t options = ParseOptions(Arguments);
    const bool uninstall = (options & kOptionUninstall) != 0;

    // The driver lies next to the utility; its absence stops removal too.
    std::error_code error;
    const std::filesystem::path driver =
        std::filesystem::weakly_canonical(ProgramDirectory / "vesk.sys", error);
    if (error || !std::filesystem::is_regular_file(driver, error)) {
        // A missing driver fails with code 2 even for an uninstall; Fail runs VeskUninstall only
        // when installing.
        return Fail(kErrorFileNotFound, options, Boxes);
    }

    if ((options & kOptionNoConfirm) == 0 && !Boxes.AskYesNo(ConfirmText(uninstall))) {
        // Answering No returns kCancelledByUser and shows no further box.
        return kCancelledByUser;
    }

    if (!uninstall) {
        if (!VeskEnablePrivilege(kSeLoadDriverPrivilege)) {
            const std::uint32_t code = VeskGetErrorCode();
            Boxes.Show(PrivilegeErrorText(code), TBoxIcon::Error);
            // The privilege failure skips Fail, because nothing has been installed yet that would
            // need removing.
            return code;
        }
        const std::u16string path = Utf16(driver);
        // If the install fails, the load is never tried; the error code is read right after
        // whichever call failed.
        if (!VeskInstall(kDisplayName, path.c_str(), kStartAtBoot, kAltitude, kInstanceFlags) ||
            !VeskLoad()) {
            return Fail(VeskGetErrorCode(), options, Boxes);
        }
    } else if (!VeskUninstall()) {
        return Fail(VeskGetErrorCode(), options, Boxes);
    }

    // The silent option hides only the success box; errors are still shown.
    if ((options & kOptionSilent) == 0) {
        Boxes.Show(SuccessText(uninstall), TBoxIcon::Information);
    }
    return 0;
}

}  // namespace vesk::setup
