/*
 * Turns message-table texts into UTF-8 exceptions and passes exceptions that no caller can receive
 * to one replaceable, process-wide handler.
 */
#include "platform/db/errors/db_errors.h"

#include <iostream>
#include <utility>

#include "platform/db/component/component.h"
#include "platform/db/errors/messages.h"

namespace platform {
namespace {

// A function-local static is constructed on first use, so a handler can be installed even from
// another file's static initializer.
TExceptionHandler& Handler() {
    static TExceptionHandler handler;
    return handler;
}

}  // namespace

void DatabaseError(const UnicodeString& Message, const TComponent* Component) {
    if (Component != nullptr && !Component->Name().empty()) {
        throw EDatabaseError(Utf16ToUtf8(Component->Name() + u": " + Message));
    }
    throw EDatabaseError(Utf16ToUtf8(Message));
}

void Abort() { throw EAbort(Utf16ToUtf8(DbMessage(TDbMessage::OperationAborted))); }

void AbstractError() { throw EAbstractError(Utf16ToUtf8(DbMessage(TDbMessage::AbstractError))); }

TExceptionHandler SetApplicationExceptionHandler(TExceptionHandler NewHandler) {
    return std::exchange(Handler(), std::move(NewHandler));
}

// The first rethrow serves only to learn the type: EAbort ends here, while anything else falls
// through the empty catch to the handler, which receives the original exception_ptr.
void HandleApplicationException(TComponent* Sender, std::exception_ptr E) {
    if (!E) return;
    try {
        std::rethrow_exception(E);
    } catch (const EAbort&) {
        return;  // silent by design
    } catch (...) {
    }
    if (Handler()) {
        Handler()(Sender, E);
        return;
    }
    try {
        std::rethrow_exception(E);
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
    } catch (...) {
        std::cerr << "unknown exception\n";
    }
}

}  // namespace platform
