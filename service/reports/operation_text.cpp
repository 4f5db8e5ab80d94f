/*
 * Turns an operation's timestamp and kind-specific data into the texts a report row shows; the
 * details read either the numeric info or the data string, depending on the kind.
 */
#include "reports/operation_text.h"

#include <cstdio>
#include <variant>

#include "tree/attributes_text.h"

namespace nimbrel::service {

std::string OperationTimeText(TDateTime Value) {
    TDateTimeParts parts;
    // A value that does not decode gives an empty text rather than a wrong date.
    if (!TryDecodeDateTime(Value, parts)) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.Year, parts.Month,
                  parts.Day, parts.Hour, parts.Minute, parts.Second);
    return text;
}

std::string OperationDetails(const TFileOperItem& Item) {
    const TOperInfo& info = Item.OperInfo();
    switch (Item.Kind()) {
        case okCreate:
            // Only a numeric outcome code is named; any other alternative held in the info gives
            // an empty details text.
            if (const auto* code = std::get_if<std::uint32_t>(&info)) {
                return std::string(CreateOutcomeName(*code));
            }
            return "";
        case okRead:
        case okWrite:
            return Item.OperData() + " bytes";
        case okMove:
            return "Moved to " + Item.OperData();
        case okLink:
            return "Linked to " + Item.OperData();
        case okAttributes:
            if (const auto* flags = std::get_if<std::uint32_t>(&info)) {
                return "Set attributes " + AttributesToText(*flags);
            }
            return "";
        default:
            return "";
    }
}

}  // namespace nimbrel::service
