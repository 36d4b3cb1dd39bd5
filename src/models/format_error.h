#pragma once

#include <stdexcept>
#include <string>

// Raised by the records' readers when their input breaks the format: a
// missing required value, a value of the wrong JSON type, an unreadable date.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
