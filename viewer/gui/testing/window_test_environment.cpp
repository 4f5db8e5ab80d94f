// Every window test runs with boxes and dialogs that fail the test unless a test expects them.
#include "testing/window_hooks.h"

namespace {

const auto* const unexpectedHooks =
    ::testing::AddGlobalTestEnvironment(new nimbrel::testing::TUnexpectedHooksEnvironment);

}  // namespace
