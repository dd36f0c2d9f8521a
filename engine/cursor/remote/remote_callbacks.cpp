// The server's callbacks during a request of a remote cursor: record filter,
// progress, stepped progress, log line, data lost and cache error. Progress
// and log callbacks get no answer; the others are answered with
// REQUEST_CALLBACKRESPONSE, whose first item is one byte.
#include <exception>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

// Codes that RemoteCallback dispatches on. The values are not contiguous: 3 or 7 has no case, so
// it ends in the default branch and raises VORKEL_REMOTECALLBACKERR.
constexpr uint16_t kCallbackFilter = 1;
constexpr uint16_t kCallbackProgress = 2;
constexpr uint16_t kCallbackSteppedProgress = 4;
constexpr uint16_t kCallbackLog = 5;
constexpr uint16_t kCallbackDataLost = 6;
constexpr uint16_t kCallbackCacheError = 8;
// Servers from these versions send the filtering cursor's ID, and the
// Retrying flag of a cache error.
constexpr int64_t kVersionFilterCursorID = 44000;
// Both versions are compared with >=, so a server at 42000 sends the Retrying flag but no cursor
// ID, while one at 44000 sends both.
constexpr int64_t kVersionCacheRetrying = 41900;

// Packs the answer into the session's own wire, the one RemoteCallback reads the callback's items
// from, so a caller must unpack what it needs before calling this. Each byte becomes an item of
// its own: {1, 0} travels as two items, not as one item of two bytes.
void SendResponse(TVORKELSessionManager& Session, std::initializer_list<uint8_t> Bytes) {
    TVORKELRemoteWire& wire = Session.RemoteWire();
    wire.SetRequestCode(vorkelcn::REQUEST_CALLBACKRESPONSE);
    wire.BeginPack();
    for (uint8_t byte : Bytes) wire.PackValue<uint8_t>(byte);
    wire.EndPack(Session.WireOptions());
    Session.Send();
}

// The first callback filter of a cursor; null when it has none.
TVORKELFilter* FirstCallbackFilter(TVORKELCursor& Cursor) {
    for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) {
        // The handler is tested along with the kind of filter: a callback filter without a handler
        // is passed over, and a later one that has a handler can still be chosen. The caller may
        // therefore call GetOnFilter() on the result without testing it again.
        TVORKELFilter* filter = Cursor.GetFilterAt(i);
        if (filter != nullptr && filter->GetIsCallbackFilter() && filter->GetOnFilter()) return filter;
    }
    return nullptr;
}

}  // namespace

// Items carry no names, so each case must read them in exactly the order and width the server
// packed them. Items that depend on the server's version are read only when that version sends
// them; reading one too many would shift the meaning of those that follow.
void TVORKELCursor::RemoteCallback(uint16_t CallbackType) {
    TVORKELSessionManager& session = *GetSessionManager();
    TVORKELRemoteItems items(session.RemoteWire());
    const int64_t version = session.RemoteEngineVersion();
    switch (CallbackType) {
        case kCallbackFilter: {
            std::vector<uint8_t> record(FRecordSize, 0);
            items.Unpack(record.data(), FRecordSize);
            const int32_t recordNumber = items.Value<int32_t>();
            // Without an ID from the server, this cursor is taken as the one filtering. With an
            // ID, the lookup replaces it, and the result is null when the ID is unknown or belongs
            // to something other than a TVORKELCursor.
            TVORKELCursor* cursor = this;
            if (version >= kVersionFilterCursorID) {
                const int32_t id = items.Value<int32_t>();
                cursor = dynamic_cast<TVORKELCursor*>(FDatabaseManager->FindCursorByRemoteID(id));
            }
            // Stays false when the cursor is not found or has no callback filter with a handler.
            // The server still gets its answer then, a 0, rather than none.
            bool answer = false;
            if (cursor != nullptr) {
                if (TVORKELFilter* filter = FirstCallbackFilter(*cursor)) {
                    answer = filter->GetOnFilter()(cursor, cursor->GetRecordSize(), record.data(), recordNumber);
                }
            }
            SendResponse(session, {static_cast<uint8_t>(answer ? 1 : 0)});
            return;
        }
        case kCallbackProgress: {
            const uint16_t percent = items.Value<uint16_t>();
            if (OnProgress) OnProgress(percent);
            return;
        }
        case kCallbackSteppedProgress: {
            std::string step;
            items.UnpackString(step);
            const uint16_t percent = items.Value<uint16_t>();
            if (OnSteppedProgress) OnSteppedProgress(step, percent);
            return;
        }
        case kCallbackLog: {
            std::string line;
            items.UnpackString(line);
            if (OnLog) OnLog(line);
            return;
        }
        case kCallbackDataLost: {
            const uint8_t cause = items.Value<uint8_t>();
            std::string context;
            items.UnpackString(context);
            // These defaults are the answer when no handler is set: the bytes 1 and 0, continue
            // and keep asking.
            bool continueOn = true;
            bool stopAsking = false;
            if (OnDataLost) OnDataLost(cause, context, continueOn, stopAsking);
            SendResponse(session, {static_cast<uint8_t>(continueOn ? 1 : 0), static_cast<uint8_t>(stopAsking ? 1 : 0)});
            return;
        }
        case kCallbackCacheError: {
            std::vector<uint8_t> record(FRecordSize, 0);
            std::vector<uint8_t> oldRecord(FRecordSize, 0);
            items.Unpack(record.data(), FRecordSize);
            items.Unpack(oldRecord.data(), FRecordSize);
            const int32_t recordNumber = items.Value<int32_t>();
            const uint8_t operation = items.Value<uint8_t>();
            // An older server goes straight from the operation to the failure code; reading a flag
            // there would consume the code and misread the names after it.
            const bool retrying = version >= kVersionCacheRetrying ? items.Value<bool>() : false;
            // The failure: its code, the eight context names, line and column.
            const uint16_t code = items.Value<uint16_t>();
            std::string names[8];
            for (std::string& name : names) items.UnpackString(name);
            int32_t line = 0;
            int32_t column = 0;
            // Line and column stay 0 for a server too old to send them.
            if (version >= RemoteVersionLineAndColumn) {
                line = items.Value<int32_t>();
                column = items.Value<int32_t>();
            }
            uint8_t response = 0;
            // CacheError takes an exception object, so the server's failure is rebuilt here by
            // raising it locally and catching it at once. The exception must not leave this case,
            // since the response below still has to be sent.
            try {
                GetEngineManager().RaiseError(code, {.RemoteName = session.GetRemoteLocation(),
                                                     .UserName = names[0],
                                                     .DatabaseName = names[1],
                                                     .TableName = names[2],
                                                     .FieldName = names[3],
                                                     .IndexName = names[4],
                                                     .Message = names[5],
                                                     .ProcedureName = names[6],
                                                     .EventName = names[7],
                                                     .Line = line,
                                                     .Column = column});
            } catch (const std::exception& error) {
                CacheError(recordNumber, record.data(), oldRecord.data(), error, operation, retrying, response);
            }
            SendResponse(session, {response});
            return;
        }
        // An unknown code raises without sending a response, as the layout of its items is not
        // known either.
        default:
            GetEngineManager().RaiseError(vorkelcn::VORKEL_REMOTECALLBACKERR,
                                          {.RemoteName = session.GetRemoteLocation()});
    }
}

}  // namespace vorkelen
