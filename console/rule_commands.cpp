// rule add, rule delete and rule clear.
#include "class_filter.h"
#include "engine_commands.h"
#include "hints.h"
#include "name_tables.h"
#include "text_conversion.h"
#include "vesk/vesklib.h"

namespace vesk::console {

namespace {

void PrintPattern(Output& out, const std::u16string& pattern) {
    // An empty pattern is echoed as "*", the same selection as every name.
    out.Print("  Name pattern:\r\n    %s\r\n", pattern.empty() ? "*" : ToUtf8(pattern).c_str());
}

// This always returns kExitFailure, so callers can return its result directly after printing their
// own error line.
ExitStatus PrintError(Output& out, std::uint32_t code) {
    out.Print("         Win32 error code = %u\r\n", code);
    out.Write(HintForThisMachine(HintSituation::UseDriver, code));
    return kExitFailure;
}

}  // namespace

std::optional<std::uint32_t> RuleStoreOf(std::string_view word) {
    const std::string lower = AsciiLowerCase(word);
    // The comparison ignores case, and an empty word picks the memory store. Any other word gives
    // nullopt, which lets the caller reject it.
    if (lower.empty() || lower == "mem") {
        return VeskRuleStoreMemory;
    }
    if (lower == "db") {
        return VeskRuleStoreDatabase;
    }
    if (lower == "all") {
        return VeskRuleStoreBoth;
    }
    return std::nullopt;
}

ExitStatus RunRuleAdd(Output& out, std::string_view filter, std::string_view pattern,
                std::string_view saveSwitch) {
    const std::u16string widePattern = FromUtf8(pattern);
    out.Write("New rule:\r\n");
    PrintPattern(out, widePattern);
    const std::string lowerFilter = AsciiLowerCase(filter);
    out.Write(FilterOptionsText(lowerFilter));

    const RuleClasses classes = RuleClassesOf(lowerFilter);
    // One unknown letter is let through as "everything"; two or more that name nothing are a
    // typing error.
    if (classes.mask == 0 && lowerFilter.size() >= 2) {
        out.Write("  ERROR: one or more invalid filter entries were specified.\r\n");
        // kExitUsage, not kExitFailure: the rule was never sent. Example: "x" passes with mask 0,
        // while "xy" with mask 0 stops here.
        return kExitUsage;
    }
    VeskGuid id{};
    // One id is requested.
    if (!VeskCreateId(&id, 1)) {
        const std::uint32_t code = VeskGetErrorCode();
        out.Write("  ERROR: unable create a GUID.\r\n");
        out.Print("         Win32 error code = %u\r\n", code);
        return kExitFailure;
    }
    // "/s" in any case saves the rule; any other switch, including an empty one, gives no flags.
    const std::uint32_t flags = EqualsIgnoringAsciiCase(saveSwitch, "/s") ? VeskRuleSave : 0;
    // VESK_ANY_PROCESS is passed as the process, so no process can be chosen from this command.
    if (!VeskAddRule(id, widePattern.c_str(), classes.category, classes.mask, VESK_ANY_PROCESS,
                     flags)) {
        const std::uint32_t code = VeskGetErrorCode();
        out.Write("  ERROR: unable to add the specified rule.\r\n");
        return PrintError(out, code);
    }
    out.Write("Success.\r\n");
    return kExitSuccess;
}

ExitStatus RunRuleDelete(Output& out, std::string_view pattern, std::uint32_t ruleStore) {
    const std::u16string widePattern = FromUtf8(pattern);
    out.Write("Delete rule:\r\n");
    // The request is echoed before the call, so a failure is printed under the store and pattern
    // it concerned.
    out.Print("  Type:\r\n    %s\r\n", RuleStoreName(ruleStore));
    PrintPattern(out, widePattern);
    if (!VeskDeleteRule(widePattern.c_str(), ruleStore)) {
        const std::uint32_t code = VeskGetErrorCode();
        out.Write("  ERROR: unable to delete the specified rule.\r\n");
        return PrintError(out, code);
    }
    out.Write("Success.\r\n");
    return kExitSuccess;
}

ExitStatus RunRuleClear(Output& out, std::uint32_t ruleStore) {
    out.Write("Clear rules:\r\n");
    // The echo comes first, as in delete; the store was already resolved by RuleStoreOf.
    out.Print("  Type:\r\n    %s\r\n", RuleStoreName(ruleStore));
    if (!VeskClearRules(ruleStore)) {
        const std::uint32_t code = VeskGetErrorCode();
        out.Write("  ERROR: unable to clear the specified rules.\r\n");
        return PrintError(out, code);
    }
    out.Write("Success.\r\n");
    return kExitSuccess;
}

}  // namespace vesk::console
