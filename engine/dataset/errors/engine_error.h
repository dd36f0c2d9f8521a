// EVORKELEngineError as the dataset components raise it: the engine's
// exception with its code, the names involved, line and column and the
// operating-system and socket error numbers as read-only properties, built
// from the engine manager's last-error context. Its message is
// "VORKEL Engine Error # <code> <text of the code>"; the text part is at most
// 254 bytes of CP932 and never ends inside a double-byte character. The
// message stays engine text (CP932), as every engine message that passes
// through the platform's exceptions; MessageText gives it as platform text.
//
// RaiseEngineErrorException is the routine through which
// TVORKELEngineManager::RaiseError raises; the engine instance installs it
// into the engine manager's raising seam while it exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/manager/errors/engine_error.h"
#include "platform/core/text.h"

namespace vorkelen {
class TVORKELEngineManager;
}

namespace vorkeltb {

class EVORKELEngineError : public vorkelen::EVORKELEngineError {
public:
    // Built from the last-error context of the process-wide engine manager.
    explicit EVORKELEngineError(uint16_t ErrorCode);
    // Built from the last-error context of EngineManager, the manager that
    // raises (its caller holds that manager's error section).
    EVORKELEngineError(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode);

    uint16_t ErrorCode() const { return Base().ErrorCode; }
    int32_t OSErrorCode() const { return Base().OSErrorCode; }
    int32_t SocketErrorCode() const { return Base().SocketErrorCode; }
    const std::string& ErrorRemoteName() const { return Base().ErrorRemoteName; }
    const std::string& ErrorUserName() const { return Base().ErrorUserName; }
    const std::string& ErrorDatabaseName() const { return Base().ErrorDatabaseName; }
    const std::string& ErrorTableName() const { return Base().ErrorTableName; }
    const std::string& ErrorFieldName() const { return Base().ErrorFieldName; }
    const std::string& ErrorIndexName() const { return Base().ErrorIndexName; }
    const std::string& ErrorMessage() const { return Base().ErrorMessage; }
    const std::string& ErrorProcedureName() const { return Base().ErrorProcedureName; }
    const std::string& ErrorEventName() const { return Base().ErrorEventName; }
    int32_t ErrorLine() const { return Base().ErrorLine; }
    int32_t ErrorColumn() const { return Base().ErrorColumn; }
    // The key values of the index entry whose record disagrees with it
    // (8965), as the engine's literal text; empty otherwise.
    const std::vector<std::string>& ErrorKeyValues() const { return Base().ErrorKeyValues; }

    // The message as platform text.
    platform::UnicodeString MessageText() const { return platform::AnsiToUnicode(what()); }

private:
    const vorkelen::EVORKELEngineError& Base() const { return *this; }
};

// Builds the exception for ErrorCode from the process-wide engine manager's
// last-error context and raises it. Never returns.
[[noreturn]] void RaiseEngineErrorException(uint16_t ErrorCode);
// The same from the given engine manager: the routine installed into the
// engine manager's raising seam.
[[noreturn]] void RaiseEngineErrorException(const vorkelen::TVORKELEngineManager& EngineManager, uint16_t ErrorCode);

}  // namespace vorkeltb
