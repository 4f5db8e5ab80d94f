/*
 * Turns the utility's arguments into option flags. Each argument is compared, ignoring case, with
 * the three known switches, and each match sets or clears one bit of a value that starts as
 * kOptionNoConfirm.
 */
#include "setup_options.h"

#include <algorithm>
#include <cctype>

namespace vesk::setup {
namespace {

bool SameText(const std::string& Argument, const char* Option) {
    const std::string option(Option);
    return Argument.size() == option.size() &&
           std::equal(Argument.begin(), Argument.end(), option.begin(), [](char a, char b) {
               // Only the argument is lowered, so a match needs every option text passed in to be
               // all lower case.
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

std::uint32_t ParseOptions(const std::vector<std::string>& Arguments) {
    std::uint32_t options = kOptionNoConfirm;
    for (const std::string& argument : Arguments) {
        if (SameText(argument, "/ask")) {
            options &= ~kOptionNoConfirm;
        } else if (SameText(argument, "/silent")) {
            options |= kOptionSilent;
        } else if (SameText(argument, "/uninstall")) {
            options |= kOptionUninstall;
        }
    }
    return options;
}

}  // namespace vesk::setup
