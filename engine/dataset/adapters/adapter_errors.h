// How the trigger adapters report a handler's failure: an engine error passes
// unchanged, and so does anything that is not a platform exception; a
// platform exception becomes the adapter's engine error (11314 for record and
// lock triggers, 11315 for transaction triggers, 11316 for the SQL trigger)
// naming the table or database and carrying the handler's message.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/exceptions.h"
#include "platform/core/text.h"

namespace vorkelen {
class TVORKELCursorServices;
class TVORKELDatabaseManager;
}  // namespace vorkelen

namespace vorkeltb {

inline constexpr uint16_t VORKEL_TRANSTRIGGERERROR_CODE = 11315;
inline constexpr uint16_t VORKEL_SQLTRIGGERERROR_CODE = 11316;

// The cursor's proper table name; empty without a cursor.
std::string ProperTableNameOf(vorkelen::TVORKELCursorServices* Cursor);
// The database manager's proper database name; empty without one.
std::string ProperDatabaseNameOf(vorkelen::TVORKELDatabaseManager* DatabaseManager);

template <class NameOf, class Action>
void RunReplacingErrors(uint16_t ErrorCode, NameOf Name, bool NamesTable, Action Run) {
    try {
        Run();
    } catch (const vorkelen::EVORKELEngineError&) {
        throw;
    } catch (const platform::Exception& e) {
        vorkelen::TVORKELErrorContext context;
        if (NamesTable) {
            context.TableName = Name();
        } else {
            context.DatabaseName = Name();
        }
        context.Message = platform::Utf8ToAnsi(e.what());
        vorkelen::GetEngineManager().RaiseError(ErrorCode, context);
    }
}

}  // namespace vorkeltb
