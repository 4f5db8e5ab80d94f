// Where the process notifications' events come from. By default the process connector is started
// with the first registered routine; a source that sees processes itself (the kernel observer,
// whose records carry fork, exec and exit in order with the file records) takes its place instead,
// so that no process is reported twice.
#pragma once

#include "process_connector.h"

namespace linux_kernel {

// From now on events come from FeedProcessEvent and the connector is not started (stopped when
// it runs); false gives the connector back. Call before the first routine is registered.
void UseProcessFeed(bool feed);

// One event of the feed; ignored while no routine is registered or the feed is not in use.
void FeedProcessEvent(const ProcessEvent& event);

}  // namespace linux_kernel
