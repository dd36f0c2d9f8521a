// EVORKELEngineError: the exception of every engine failure (a database
// error of the platform), and the context that RaiseError records with it.
// Declared here, at the bottom of the engine, so that every engine layer can
// raise and catch it; the dataset components derive their own exception from
// it and install the routine that builds and throws that one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"

namespace vorkelen {

// The names, line and column involved in one engine failure. Empty names and
// zero numbers mean "not involved". Every member has an initializer, so that
// a caller names only what is involved: {.TableName = Name}.
struct TVORKELErrorContext {
    std::string RemoteName{};
    std::string UserName{};
    std::string DatabaseName{};
    std::string TableName{};
    std::string FieldName{};
    std::string IndexName{};
    std::string Message{};
    std::string ProcedureName{};
    std::string EventName{};
    int32_t Line = 0;
    int32_t Column = 0;
    int32_t SessionID = 0;
    // For a record that disagrees with the index entry that led to it: that
    // entry's key values as literal text, one per key field (empty for null),
    // so that a caller can say which entry it was.
    std::vector<std::string> KeyValues{};
};

class TVORKELEngineManager;

class EVORKELEngineError : public platform::EDatabaseError {
public:
    // Builds the exception from the last-error context of the engine manager
    // that raised it and sets its message to
    // "VORKEL Engine Error # <code> <text of the code>". The caller holds the
    // manager's error section (RaiseError does), so the context is its own.
    EVORKELEngineError(const TVORKELEngineManager& EngineManager, uint16_t ErrorCode);
    // The same from the process-wide engine manager.
    explicit EVORKELEngineError(uint16_t ErrorCode);

    uint16_t ErrorCode = 0;
    std::string ErrorRemoteName;
    std::string ErrorUserName;
    std::string ErrorDatabaseName;
    std::string ErrorTableName;
    std::string ErrorFieldName;
    std::string ErrorIndexName;
    std::string ErrorMessage;
    std::string ErrorProcedureName;
    std::string ErrorEventName;
    int32_t ErrorLine = 0;
    int32_t ErrorColumn = 0;
    int32_t OSErrorCode = 0;
    int32_t SocketErrorCode = 0;
    std::vector<std::string> ErrorKeyValues;

protected:
    // Only the code and the finished message; a derived exception fills the
    // names and numbers itself.
    EVORKELEngineError(uint16_t ErrorCode, const std::string& Message)
        : platform::EDatabaseError(Message), ErrorCode(ErrorCode) {}
};

}  // namespace vorkelen
