// A record's JSON line written straight into text, for the monitor's hot path: the same bytes as
// JsonLine(JsonRecord(...)) (json_record.h, which stays the reference and the form tests and
// other programs read), without building a JSON tree per record. The field set is fixed, so the
// keys are written in the order the tree prints them (sorted) and only the values are formatted.
#pragma once

#include <string>

#include "json_record.h"
#include "vesk/vesklib.h"

namespace vesk::console {

// Appends the record's line, "\n" included, to *line.
void AppendJsonLine(std::string& line, const VeskNotification& notification,
                    const VeskOperationData& data, const RecordLookups& lookups);

}  // namespace vesk::console
