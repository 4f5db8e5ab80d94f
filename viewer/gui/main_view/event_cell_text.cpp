/*
 * Builds the text of each event-list cell. EventCellText picks by column among the kind's name,
 * the controller's user and process names, the formatted timestamp, and the details. DetailsText
 * derives the details from the kind and the item's variant payload, which is read through InfoAs.
 */
#include "main_view/event_cell_text.h"

#include <cstdint>
#include <variant>

#include "ctrl/ctrl.h"
#include "settings/format.h"
#include "tree/attributes_text.h"
#include "tree/file_oper_item.h"

namespace nimbrel {
namespace {

// A payload of another type than T reads as a value-initialised T, that is 0 or an empty string,
// instead of throwing as std::get would.
template <class T>
T InfoAs(const TFileOperItem& Item) {
    const T* value = std::get_if<T>(&Item.OperInfo());
    return value != nullptr ? *value : T{};
}

std::string DetailsText(const TFileOperItem& Item) {
    switch (Item.Kind()) {
        case okCreate: {
            // A code with no outcome name shows its digits, so 5 reads "5".
            const std::uint32_t code = InfoAs<std::uint32_t>(Item);
            const std::string_view name = CreateOutcomeName(code);
            return name.empty() ? std::to_string(code) : std::string(name);
        }
        case okRead:
        case okWrite:
            return FormatBytes(InfoAs<std::uint64_t>(Item));
        case okMove:
        case okLink:
            return InfoAs<std::string>(Item);
        case okAttributes:
            return AttributesToText(InfoAs<std::uint32_t>(Item));
        // These kinds carry no details and give an empty cell.
        case okNone:
        case okDelete:
        case okSecurity:
            return {};
    }
    // A kind this viewer does not know: the data as the server sent it.
    return Item.OperData();
}

}  // namespace

// The static vector is built once on first call; its order follows the column numbers that
// EventCellText switches on.
const std::vector<std::string>& EventColumnCaptions() {
    static const std::vector<std::string> captions = {"Operation", "User", "Process", "Time",
                                                      "Details"};
    return captions;
}

// Columns run from 0 to 4; any other number, for example 5 or -1, gives an empty string.
std::string EventCellText(const TFileOperItem& Item, int Column, const TCtrl& Ctrl) {
    switch (Column) {
        case 0:
            return std::string(OperKindName(Item.Kind()));
        case 1:
            return Ctrl.UserName(Item.UserID());
        case 2:
            return Ctrl.ProcName(Item.ProcID());
        case 3:
            return DateTimeToStr(Item.TimeStamp());
        case 4:
            return DetailsText(Item);
        default:
            return {};
    }
}

}  // namespace nimbrel
