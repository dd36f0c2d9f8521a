// The platform's exception family: the base class that every engine and
// dataset failure derives from, and the three platform exceptions the engine
// and the dataset layer raise (conversion errors of literal text, misuse of a
// dataset component, and the silent abort that is never shown to the user).
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of every exception the system raises. The message is UTF-8 for
// platform messages and CP932 for engine messages that pass through unchanged.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A literal text that does not hold a valid value ("'%s' is not a valid date").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Misuse of a dataset component.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A silent abort: ends an operation without a message.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

}  // namespace platform
