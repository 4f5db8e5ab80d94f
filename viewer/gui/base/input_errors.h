// Exceptions that end an action silently: the default error display ignores them.
#pragma once

#include <stdexcept>

namespace nimbrel {

// The silent abort: the user's action stops, and nobody is told (what went wrong has been
// said already, or nothing did).
class EAbort : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A required value is missing; the message is the value's name as its label shows it.
class EValueNeeded : public EAbort {
  public:
    using EAbort::EAbort;
};

// A value is not acceptable; the message is the complete complaint.
class EInputError : public EAbort {
  public:
    using EAbort::EAbort;
};

}  // namespace nimbrel
