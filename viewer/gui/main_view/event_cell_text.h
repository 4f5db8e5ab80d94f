// The texts of the event list's cells, shared by the list and what is copied or saved from it.
#pragma once

#include <string>
#include <vector>

namespace nimbrel {

class TCtrl;
class TFileOperItem;

// The captions of the event list's columns: "Operation", "User", "Process", "Time", "Details".
const std::vector<std::string>& EventColumnCaptions();
inline constexpr int EventColumnCount = 5;

// The text of column Column for Item: the kind's name; the user's and the process's names from
// the controller's tables ("Unknown" when absent); the time (DateTimeToStr); the details by kind
// (a create's outcome, a transfer's bytes, a move's or link's target, the new attributes). A create
// outcome that has no name shows its code, so that nothing the server sent is hidden. Any other
// column is empty.
std::string EventCellText(const TFileOperItem& Item, int Column, const TCtrl& Ctrl);

}  // namespace nimbrel
