// The dataset layer's exceptions beyond platform/core's EDatabaseError,
// EConvertError and EAbort, the helpers that raise them, and the
// application's exception-handler hook.
//
// Exception messages are UTF-8 (platform messages); DatabaseError takes the
// UTF-16 text of the message table and, when a named component is given,
// puts its name in front ("Table1: ...").
#pragma once

#include <exception>
#include <functional>

#include "platform/core/exceptions.h"
#include "platform/core/text.h"

namespace platform {

class TComponent;

// A change that a provider could not apply: the native message, where it
// happened, the error code, the code of the error before it and the
// exception that caused it.
class EUpdateError : public EDatabaseError {
public:
    EUpdateError(const std::string& NativeError, const std::string& Context, int ErrCode, int PrevError,
                 std::exception_ptr OriginalException)
        : EDatabaseError(NativeError),
          FContext(Context),
          FErrorCode(ErrCode),
          FPreviousError(PrevError),
          FOriginalException(std::move(OriginalException)) {}

    const std::string& Context() const { return FContext; }
    int ErrorCode() const { return FErrorCode; }
    int PreviousError() const { return FPreviousError; }
    std::exception_ptr OriginalException() const { return FOriginalException; }

private:
    std::string FContext;
    int FErrorCode;
    int FPreviousError;
    std::exception_ptr FOriginalException;
};

// A call of an operation that the object's class leaves abstract.
class EAbstractError : public Exception {
public:
    using Exception::Exception;
};

// Misuse of a component (a duplicate name).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// A variant that cannot become the asked kind.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list or collection.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A stream that cannot read, write or open.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void DatabaseError(const UnicodeString& Message, const TComponent* Component = nullptr);
// Raises the silent abort.
[[noreturn]] void Abort();
// Raises the abstract-call error.
[[noreturn]] void AbstractError();

// The application's exception handler: shows (or records) an exception that
// an operation could not pass to its caller. Sender may be null.
using TExceptionHandler = std::function<void(TComponent* Sender, std::exception_ptr E)>;
// Installs a handler and returns the one it replaces; null restores the
// default, which writes the message to standard error.
TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler Handler);
// Hands E to the handler; an EAbort is silent and never reaches it.
void HandleApplicationException(TComponent* Sender, std::exception_ptr E);

}  // namespace platform
