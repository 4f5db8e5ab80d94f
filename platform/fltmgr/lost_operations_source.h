// Where the platform's faces tell the filter manager how many operations they lost.
#pragma once

#include "platform/fltmgr/lost_operations.h"

namespace flt::core {

// Adds the face's running counts of lost operations to *lost; called from any thread, must not
// block for long.
using LostOperationsSource = void (*)(LostOperations* lost);

// nullptr: nothing is lost. The counts reported stay monotonic across a change of source: what
// the previous source had counted is kept. Setting the current source again changes nothing.
void SetLostOperationsSource(LostOperationsSource source);

}  // namespace flt::core
