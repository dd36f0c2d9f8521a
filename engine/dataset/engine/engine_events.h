// The event types of the engine component. Every event receives the engine
// instance as Sender. The adapters that raise the record, error, lock,
// transaction, SQL, custom-function and server events from the engine
// manager's hooks are built with the custom SQL functions; until then the
// engine manager's always-wired hooks do nothing.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "engine/storage/manager/services/server_services.h"
#include "platform/core/string_list.h"
#include "platform/core/text.h"
#include "platform/db/fields/field_types.h"
#include "platform/db/values/variant.h"

namespace vorkeltb {

// Defines the callback signatures of the engine and gathers one slot for each event in a single
// struct, which the engine instance holds as Events. Sender comes first in every signature, inputs
// follow, and a handler answers by writing to the non-const references. An unset slot is an empty
// std::function, and calling one throws std::bad_function_call, so code that raises an event must
// test it first. The classes are only declared because the signatures use nothing but pointers to
// them.
class TVORKELEngineInstance;
class TVORKELSession;
class TVORKELDatabase;
class TVORKELRecord;
class TVORKELParams;

// The statement kind as the query component reports it.
enum TSQLStatementType : uint8_t;

using TEngineNotifyEvent = std::function<void(TVORKELEngineInstance* Sender)>;
using TCryptoInitEvent = std::function<void(TVORKELEngineInstance* Sender, const void* Key, int32_t KeyLen,
                                            void*& OutData, int32_t& OutDataBytes)>;
using TCryptoBlockEvent = std::function<void(TVORKELEngineInstance* Sender, void* Data, void* BlockBuffer)>;
using TCryptoResetEvent = std::function<void(TVORKELEngineInstance* Sender, void* Data)>;
using TCompressEvent = std::function<void(TVORKELEngineInstance* Sender, const void* InBuffer, int32_t InBytes,
                                          uint8_t Level, void*& OutBuffer, int32_t& OutBytes)>;
using TDecompressEvent = std::function<void(TVORKELEngineInstance* Sender, const void* InBuffer, int32_t InBytes,
                                            void*& OutBuffer, int32_t& OutBytes)>;
using TTextIndexFilterEvent =
    std::function<void(TVORKELEngineInstance* Sender, const platform::UnicodeString& TableName,
                       const platform::UnicodeString& FieldName, platform::UnicodeString& TextToIndex)>;
using TTextIndexTokenFilterEvent = std::function<void(
    TVORKELEngineInstance* Sender, const platform::UnicodeString& TableName, const platform::UnicodeString& FieldName,
    const platform::UnicodeString& TextIndexToken, bool& Include)>;
using TCustomFunctionEvent =
    std::function<void(TVORKELEngineInstance* Sender, const platform::UnicodeString& FunctionName,
                       TVORKELParams* FunctionParams, platform::Variant& Result)>;
using TTriggerEvent =
    std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* TriggerSession, TVORKELDatabase* TriggerDatabase,
                       const platform::UnicodeString& TableName, TVORKELRecord* CurrentRecord)>;
using TErrorEvent = std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* ErrorSession,
                                       TVORKELDatabase* ErrorDatabase, const platform::UnicodeString& TableName,
                                       TVORKELRecord* CurrentRecord, const std::exception& E,
                                       platform::TDataAction& Action)>;
using TRecordLockEvent =
    std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* TriggerSession, TVORKELDatabase* TriggerDatabase,
                       const platform::UnicodeString& TableName, int32_t RecordNumber)>;
using TStartTransactionEvent =
    std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* TriggerSession, TVORKELDatabase* TriggerDatabase,
                       const platform::TStringList* Tables)>;
using TEndTransactionEvent = std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* TriggerSession,
                                                TVORKELDatabase* TriggerDatabase)>;
using TSQLTriggerEvent =
    std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* TriggerSession, TVORKELDatabase* TriggerDatabase,
                       TSQLStatementType StatementType, const platform::UnicodeString& SQL, double ExecutionTime,
                       int32_t RowsAffected)>;
using TServerLogEventEvent =
    std::function<void(TVORKELEngineInstance* Sender, const vorkelen::TVORKELLogRecord& LogRecord)>;
using TServerLogCountEvent = std::function<void(TVORKELEngineInstance* Sender, int32_t& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(TVORKELEngineInstance* Sender, int32_t Number, vorkelen::TVORKELLogRecord& LogRecord)>;
using TServerConnectEvent = std::function<void(TVORKELEngineInstance* Sender, bool IsEncrypted,
                                               const platform::UnicodeString& ConnectAddress, void*& UserData)>;
using TServerReconnectEvent = std::function<void(TVORKELEngineInstance* Sender, bool IsEncrypted,
                                                 const platform::UnicodeString& ConnectAddress, void* UserData)>;
using TServerLoginEvent =
    std::function<void(TVORKELEngineInstance* Sender, const platform::UnicodeString& UserName, void* UserData)>;
using TServerLogoutEvent = std::function<void(TVORKELEngineInstance* Sender, void*& UserData)>;
using TServerDisconnectEvent = std::function<void(TVORKELEngineInstance* Sender, void* UserData,
                                                  const platform::UnicodeString& LastConnectAddress)>;
using TServerScheduledEventEvent =
    std::function<void(TVORKELEngineInstance* Sender, const platform::UnicodeString& EventName, bool& Completed)>;
using TServerProcedureEvent = std::function<void(TVORKELEngineInstance* Sender, TVORKELSession* ServerSession,
                                                 const platform::UnicodeString& ProcedureName)>;

// The 38 events, in their fixed order.
struct TVORKELEngineEvents {
    // The handler returns a pointer and its byte count through the two references. The crypto
    // handlers exchange untyped pointers, so the compiler cannot check that they agree on the
    // layout behind them.
    TCryptoInitEvent OnCryptoInit;
    // BlockBuffer comes without a length, so the handler must know the block size itself.
    TCryptoBlockEvent OnEncryptBlock;
    TCryptoBlockEvent OnDecryptBlock;
    TCryptoResetEvent OnCryptoReset;
    // The input is const, so the result has to be delivered by setting OutBuffer and OutBytes, not
    // by changing the data in place.
    TCompressEvent OnCompress;
    // Gets no Level and no expected size, so the handler must work out both from the data it is
    // given, whatever level was used to compress it.
    TDecompressEvent OnDecompress;
    // TextToIndex is both input and output: the handler edits it in place.
    TTextIndexFilterEvent OnTextIndexFilter;
    // The token is const, so a handler can keep or drop it through Include but cannot rewrite it;
    // changes to the text belong in OnTextIndexFilter.
    TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
    // One handler serves all custom functions, so it has to choose by FunctionName and put its
    // answer in Result.
    TCustomFunctionEvent OnCustomFunction;
    // Has no reference parameter to answer with, but CurrentRecord is a non-const pointer, so the
    // handler can act on the record itself.
    TTriggerEvent BeforeInsertTrigger;
    TTriggerEvent AfterInsertTrigger;
    // The exception is const and can only be inspected; the handler's decision goes back through
    // Action.
    TErrorEvent OnInsertError;
    TTriggerEvent BeforeUpdateTrigger;
    TTriggerEvent AfterUpdateTrigger;
    TErrorEvent OnUpdateError;
    TTriggerEvent BeforeDeleteTrigger;
    TTriggerEvent AfterDeleteTrigger;
    TErrorEvent OnDeleteError;
    TRecordLockEvent RecordLockTrigger;
    TRecordLockEvent RecordUnlockTrigger;
    // Only the start event is given the table list. A handler that needs it at commit or rollback
    // has to copy it, since CommitTrigger and RollbackTrigger receive just the session and the
    // database.
    TStartTransactionEvent StartTransactionTrigger;
    TEndTransactionEvent CommitTrigger;
    TEndTransactionEvent RollbackTrigger;
    // The statement kind can be passed by value because the enum is declared with uint8_t as its
    // underlying type; the full definition must use the same type or it will not compile.
    TSQLTriggerEvent SQLTrigger;
    TEngineNotifyEvent OnServerStart;
    TEngineNotifyEvent OnServerStop;
    TServerLogEventEvent OnServerLogEvent;
    // Works with OnServerLogRecord: one handler supplies the count and the other fills in the
    // record for a number, so both should read the same store that OnServerLogEvent writes to.
    TServerLogCountEvent OnServerLogCount;
    TServerLogRecordEvent OnServerLogRecord;
    // UserData is a reference here, so the handler can attach its own pointer to the connection.
    // Reconnect, login and disconnect get the pointer by value and cannot replace it; logout gets
    // a reference again. Being void*, it is not freed by the event types.
    TServerConnectEvent OnServerConnect;
    TServerReconnectEvent OnServerReconnect;
    TServerLoginEvent OnServerLogin;
    TServerLogoutEvent OnServerLogout;
    TServerDisconnectEvent OnServerDisconnect;
    // The handler reports through Completed whether the scheduled work is done.
    TServerScheduledEventEvent OnServerScheduledEvent;
    TServerProcedureEvent OnServerProcedure;
    TEngineNotifyEvent OnStartup;
    TEngineNotifyEvent OnShutdown;
};

}  // namespace vorkeltb
