// TVORKELEngine: the engine component. Any number may exist; they share the
// one process-wide engine instance, which the first one creates and the last
// one frees. Every property and event reads and writes the instance, so a
// setting made through one component is seen through all of them.
//
// Active read from a form stream is only remembered (StreamedActive) and
// applied by Loaded. Reading EngineVersion always gives "4.50 Build 6";
// writing it does nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/dataset/engine/engine_instance.h"
#include "engine/dataset/helpers/string_list.h"
#include "platform/db/component/component.h"
#include "platform/db/values/date_time.h"

namespace vorkeltb {

// Gives an application a component face on the one engine instance shared by the process. Most
// members are one-line forwards through Instance(), which dereferences a global pointer, so they
// work only while at least one engine component is alive. The component itself keeps just the
// activation value read from a stream, the StoreActive flag and, in design mode, its own function
// declarations. While a form loads, SetActive stores the wanted state and Loaded applies it. At
// run time a change made through one component therefore reaches all the others.
class TVORKELEngine : public platform::TComponent {
public:
    // The instance is made and the count raised inside the argument of the base initializer, so
    // both happen before any code of platform::TComponent runs. With two components, the first
    // finds no instance, creates one and makes the count 1; the second finds it and makes the
    // count 2.
    explicit TVORKELEngine(platform::TComponent* AOwner);
    // Drops the component's own functions first, then lowers the count. Going from 2 to 1 it
    // returns and leaves the instance alone; going from 1 to 0 it deletes the instance and clears
    // the global pointer only afterwards. The base destructor runs after this body, so for the
    // last component nothing called from there may use Instance().
    ~TVORKELEngine() override;

    // A fixed text, so a class derived from this one reports the same name unless it overrides the
    // method too.
    platform::UnicodeString ClassName() const override { return u"TVORKELEngine"; }
    // Calls the base version first, because SetActive would only store the value again while
    // csLoading or csReading is set. It then passes the remembered value on even when it is false,
    // so loading a component with no stored Active sets the shared instance inactive. The
    // remembered value is cleared on success and on failure alike. In design mode an exception
    // goes to the application's handler and Loaded returns normally; otherwise it is thrown on to
    // the caller.
    void Loaded() override;

    // The engine instance all engine components share.
    TVORKELEngineInstance& Instance() const;

    // Reports the shared instance, not what this component asked for: while a form is loading it
    // can be false although StreamedActive() is true. Instance() is const but returns a non-const
    // reference, so const methods like this one can reach an instance that may be changed.
    bool Active() const { return Instance().GetActive(); }
    // Has two paths. While the component is loading or being read, the value goes to
    // FStreamedActive and the instance is set inactive at once, whatever the value. Otherwise the
    // value goes straight to the instance. For a stored value of true, the first call leaves
    // FStreamedActive true and the engine inactive, and the call from Loaded then activates it,
    // when the other properties have been read.
    void SetActive(bool Value);
    // True only between a deferred SetActive(true) and the end of Loaded, which resets it even if
    // activation fails. It says nothing about whether the engine is running.
    bool StreamedActive() const { return FStreamedActive; }
    // Belongs to this component and not to the instance, so two components can differ here.
    // SetActive and Loaded do not look at it.
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool Value) { FStoreActive = Value; }
    // Comes from a constant and not from the instance, so it does not depend on any setting or on
    // whether the engine is active.
    platform::UnicodeString EngineVersion() const { return EngineVersionText; }
    // The parameter has no name because it is ignored: a set followed by a get gives the fixed
    // text again, with no error to show that the value was dropped.
    void SetEngineVersion(const platform::UnicodeString&) {}

    // From here on the settings are plain pairs of getter and setter. No value is checked or
    // cached in the component, so any limit, or any rule about changing a setting while the engine
    // is active, has to be kept by the instance.
    TEngineType EngineType() const { return Instance().EngineType(); }
    void SetEngineType(TEngineType Value) { Instance().SetEngineType(Value); }
    // The text is passed on by reference and not copied here. Take a copy if it has to outlast a
    // later set or the last engine component; the same goes for the other text getters below.
    const platform::UnicodeString& EngineSignature() const { return Instance().EngineSignature(); }
    void SetEngineSignature(const platform::UnicodeString& Value) { Instance().SetEngineSignature(Value); }
    bool FilterRecordCounts() const { return Instance().FilterRecordCounts(); }
    void SetFilterRecordCounts(bool Value) { Instance().SetFilterRecordCounts(Value); }
    const platform::UnicodeString& LockFileName() const { return Instance().LockFileName(); }
    void SetLockFileName(const platform::UnicodeString& Value) { Instance().SetLockFileName(Value); }

    // Buffer limits come as a size and a count for each of data, index and blob. The two halves
    // are set by separate calls, so between them the instance holds the new value of one and the
    // old value of the other.
    int32_t MaxTableDataBufferSize() const { return Instance().MaxTableDataBufferSize(); }
    void SetMaxTableDataBufferSize(int32_t Value) { Instance().SetMaxTableDataBufferSize(Value); }
    int32_t MaxTableDataBufferCount() const { return Instance().MaxTableDataBufferCount(); }
    void SetMaxTableDataBufferCount(int32_t Value) { Instance().SetMaxTableDataBufferCount(Value); }
    int32_t MaxTableIndexBufferSize() const { return Instance().MaxTableIndexBufferSize(); }
    void SetMaxTableIndexBufferSize(int32_t Value) { Instance().SetMaxTableIndexBufferSize(Value); }
    int32_t MaxTableIndexBufferCount() const { return Instance().MaxTableIndexBufferCount(); }
    void SetMaxTableIndexBufferCount(int32_t Value) { Instance().SetMaxTableIndexBufferCount(Value); }
    int32_t MaxTableBlobBufferSize() const { return Instance().MaxTableBlobBufferSize(); }
    void SetMaxTableBlobBufferSize(int32_t Value) { Instance().SetMaxTableBlobBufferSize(Value); }
    int32_t MaxTableBlobBufferCount() const { return Instance().MaxTableBlobBufferCount(); }
    void SetMaxTableBlobBufferCount(int32_t Value) { Instance().SetMaxTableBlobBufferCount(Value); }

    // Twelve extensions follow: data, index and blob, each in a plain, a backup, an upgrade and a
    // temp form. Every setter passes on one text alone, and no check is made here that the twelve
    // differ from each other.
    const platform::UnicodeString& TableDataExtension() const { return Instance().TableDataExtension(); }
    void SetTableDataExtension(const platform::UnicodeString& V) { Instance().SetTableDataExtension(V); }
    const platform::UnicodeString& TableIndexExtension() const { return Instance().TableIndexExtension(); }
    void SetTableIndexExtension(const platform::UnicodeString& V) { Instance().SetTableIndexExtension(V); }
    const platform::UnicodeString& TableBlobExtension() const { return Instance().TableBlobExtension(); }
    void SetTableBlobExtension(const platform::UnicodeString& V) { Instance().SetTableBlobExtension(V); }
    const platform::UnicodeString& TableDataBackupExtension() const { return Instance().TableDataBackupExtension(); }
    void SetTableDataBackupExtension(const platform::UnicodeString& V) { Instance().SetTableDataBackupExtension(V); }
    const platform::UnicodeString& TableIndexBackupExtension() const { return Instance().TableIndexBackupExtension(); }
    void SetTableIndexBackupExtension(const platform::UnicodeString& V) { Instance().SetTableIndexBackupExtension(V); }
    const platform::UnicodeString& TableBlobBackupExtension() const { return Instance().TableBlobBackupExtension(); }
    void SetTableBlobBackupExtension(const platform::UnicodeString& V) { Instance().SetTableBlobBackupExtension(V); }
    const platform::UnicodeString& TableDataUpgradeExtension() const { return Instance().TableDataUpgradeExtension(); }
    void SetTableDataUpgradeExtension(const platform::UnicodeString& V) { Instance().SetTableDataUpgradeExtension(V); }
    const platform::UnicodeString& TableIndexUpgradeExtension() const {
        return Instance().TableIndexUpgradeExtension();
    }
    void SetTableIndexUpgradeExtension(const platform::UnicodeString& V) {
        Instance().SetTableIndexUpgradeExtension(V);
    }
    const platform::UnicodeString& TableBlobUpgradeExtension() const { return Instance().TableBlobUpgradeExtension(); }
    void SetTableBlobUpgradeExtension(const platform::UnicodeString& V) { Instance().SetTableBlobUpgradeExtension(V); }
    const platform::UnicodeString& TableDataTempExtension() const { return Instance().TableDataTempExtension(); }
    void SetTableDataTempExtension(const platform::UnicodeString& V) { Instance().SetTableDataTempExtension(V); }
    const platform::UnicodeString& TableIndexTempExtension() const { return Instance().TableIndexTempExtension(); }
    void SetTableIndexTempExtension(const platform::UnicodeString& V) { Instance().SetTableIndexTempExtension(V); }
    const platform::UnicodeString& TableBlobTempExtension() const { return Instance().TableBlobTempExtension(); }
    void SetTableBlobTempExtension(const platform::UnicodeString& V) { Instance().SetTableBlobTempExtension(V); }

    bool CreateTempTablesInDatabase() const { return Instance().CreateTempTablesInDatabase(); }
    void SetCreateTempTablesInDatabase(bool Value) { Instance().SetCreateTempTablesInDatabase(Value); }
    // The type is one byte, so only 0 to 255 can be passed. A larger integer is cut down at the
    // call before the instance sees it: 300 arrives as 44, which is 300 - 256.
    uint8_t TableFilterIndexThreshhold() const { return Instance().TableFilterIndexThreshhold(); }
    void SetTableFilterIndexThreshhold(uint8_t Value) { Instance().SetTableFilterIndexThreshhold(Value); }
    // The lock timeouts and the read lock count are 16-bit, with a highest value of 65535. A wider
    // integer is reduced on the way in, so 70000 arrives as 4464, which is 70000 - 65536; check
    // the range before the call.
    uint16_t TableReadLockTimeout() const { return Instance().TableReadLockTimeout(); }
    void SetTableReadLockTimeout(uint16_t Value) { Instance().SetTableReadLockTimeout(Value); }
    uint16_t TableWriteLockTimeout() const { return Instance().TableWriteLockTimeout(); }
    void SetTableWriteLockTimeout(uint16_t Value) { Instance().SetTableWriteLockTimeout(Value); }
    uint16_t TableTransLockTimeout() const { return Instance().TableTransLockTimeout(); }
    void SetTableTransLockTimeout(uint16_t Value) { Instance().SetTableTransLockTimeout(Value); }
    uint16_t TableMaxReadLockCount() const { return Instance().TableMaxReadLockCount(); }
    void SetTableMaxReadLockCount(uint16_t Value) { Instance().SetTableMaxReadLockCount(Value); }

    const platform::UnicodeString& ServerName() const { return Instance().ServerName(); }
    void SetServerName(const platform::UnicodeString& V) { Instance().SetServerName(V); }
    const platform::UnicodeString& ServerDescription() const { return Instance().ServerDescription(); }
    void SetServerDescription(const platform::UnicodeString& V) { Instance().SetServerDescription(V); }
    const platform::UnicodeString& ServerMainAddress() const { return Instance().ServerMainAddress(); }
    void SetServerMainAddress(const platform::UnicodeString& V) { Instance().SetServerMainAddress(V); }
    // Passed on as a full 32-bit integer, so unlike the 16-bit lock settings an out-of-range port
    // is not altered on the way and reaches the instance as given.
    int32_t ServerMainPort() const { return Instance().ServerMainPort(); }
    void SetServerMainPort(int32_t V) { Instance().SetServerMainPort(V); }
    int32_t ServerMainThreadCacheSize() const { return Instance().ServerMainThreadCacheSize(); }
    void SetServerMainThreadCacheSize(int32_t V) { Instance().SetServerMainThreadCacheSize(V); }
    // The admin settings mirror the main ones, with their own address, port and thread cache size.
    // Setting one group here leaves the values of the other untouched.
    const platform::UnicodeString& ServerAdminAddress() const { return Instance().ServerAdminAddress(); }
    void SetServerAdminAddress(const platform::UnicodeString& V) { Instance().SetServerAdminAddress(V); }
    int32_t ServerAdminPort() const { return Instance().ServerAdminPort(); }
    void SetServerAdminPort(int32_t V) { Instance().SetServerAdminPort(V); }
    int32_t ServerAdminThreadCacheSize() const { return Instance().ServerAdminThreadCacheSize(); }
    void SetServerAdminThreadCacheSize(int32_t V) { Instance().SetServerAdminThreadCacheSize(V); }
    bool ServerEncryptedOnly() const { return Instance().ServerEncryptedOnly(); }
    void SetServerEncryptedOnly(bool V) { Instance().SetServerEncryptedOnly(V); }
    const platform::UnicodeString& ServerEncryptionPassword() const { return Instance().ServerEncryptionPassword(); }
    void SetServerEncryptionPassword(const platform::UnicodeString& V) { Instance().SetServerEncryptionPassword(V); }
    const platform::UnicodeString& ServerConfigFileName() const { return Instance().ServerConfigFileName(); }
    void SetServerConfigFileName(const platform::UnicodeString& V) { Instance().SetServerConfigFileName(V); }
    const platform::UnicodeString& ServerConfigPassword() const { return Instance().ServerConfigPassword(); }
    void SetServerConfigPassword(const platform::UnicodeString& V) { Instance().SetServerConfigPassword(V); }

    // The 38 events, kept by the instance.
    TVORKELEngineEvents& Events() const { return Instance().Events; }

    // ==== Event adapters and custom functions (adapters/, functions/) ====
    // The nine events that replace built-in behaviour go through the
    // instance's setters, which set or clear the engine manager's hook.
    void SetOnCryptoInit(TCryptoInitEvent V) { Instance().SetOnCryptoInit(std::move(V)); }
    // The event is taken by value and moved on, so the handler's captured state is not copied a
    // second time. Use this setter and not the field in Events(): assigning the field directly
    // runs no setter, so the engine manager's hook stays as it was.
    void SetOnEncryptBlock(TCryptoBlockEvent V) { Instance().SetOnEncryptBlock(std::move(V)); }
    // Has the same event type as SetOnEncryptBlock, so the compiler does not notice if the two
    // handlers are swapped.
    void SetOnDecryptBlock(TCryptoBlockEvent V) { Instance().SetOnDecryptBlock(std::move(V)); }
    void SetOnCryptoReset(TCryptoResetEvent V) { Instance().SetOnCryptoReset(std::move(V)); }
    void SetOnCompress(TCompressEvent V) { Instance().SetOnCompress(std::move(V)); }
    void SetOnDecompress(TDecompressEvent V) { Instance().SetOnDecompress(std::move(V)); }
    void SetOnTextIndexFilter(TTextIndexFilterEvent V) { Instance().SetOnTextIndexFilter(std::move(V)); }
    // The handler goes to the shared instance, so it applies to the word splitting of every
    // component and replaces a handler set through another one.
    void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent V) {
        Instance().SetOnTextIndexTokenFilter(std::move(V));
    }
    // Sets the code that answers the calls, while GetFunctions() holds the declarations. The
    // handler goes to the instance even in design mode, when the declarations stay with the
    // component.
    void SetOnCustomFunction(TCustomFunctionEvent V) { Instance().SetOnCustomFunction(std::move(V)); }
    // The declared custom functions: in design mode the component's own
    // collection, otherwise the instance's. Setting copies the collection.
    TVORKELFunctions* GetFunctions() const;
    // Assigns into whatever GetFunctions() returns, so the target depends on csDesigning. In
    // design mode the first call creates the component's own collection and other components are
    // not affected; at run time the instance's collection is overwritten for all of them. The
    // collection stays owned by the component or the instance, so callers must not delete the
    // pointer they get from GetFunctions().
    void SetFunctions(const TVORKELFunctions* Value);
    // ==== End of event adapters and custom functions ====

    // The instance's session registry.
    void AddSession(TVORKELSession* Session) { Instance().AddSession(Session); }
    // The registry is the instance's, so a session added through one component can be removed
    // through another.
    void RemoveSession(TVORKELSession* Session) { Instance().RemoveSession(Session); }
    // Returns a raw pointer. The instance frees sessions when the last engine component is
    // destroyed, so pointers obtained here, from SessionByName or from OpenSession must not be
    // used after that.
    TVORKELSession* FindSession(const platform::UnicodeString& Name) { return Instance().FindSession(Name); }
    TVORKELSession* SessionByName(const platform::UnicodeString& Name) { return Instance().SessionByName(Name); }
    void GetSessionNames(platform::TStringList& List) { Instance().GetSessionNames(List); }
    int32_t GetSessionCount() { return Instance().GetSessionCount(); }
    // Goes through GetSessionCount, so the two names cannot give different answers if the counting
    // changes.
    int32_t SessionCount() { return GetSessionCount(); }
    TVORKELSession* OpenSession(const platform::UnicodeString& Name) { return Instance().OpenSession(Name); }
    int32_t AllocateSessionNumber() { return Instance().AllocateSessionNumber(); }
    // Hands back a number taken with AllocateSessionNumber. Both calls go to the shared instance,
    // so the number may be released through a different component than the one that allocated it.
    void ReleaseSessionNumber(int32_t Number) { Instance().ReleaseSessionNumber(Number); }

    // The instance's locale look-ups (engine active only).
    bool IsValidLocale(int32_t LocaleID) { return Instance().IsValidLocale(LocaleID); }
    bool IsValidLocaleConstant(const platform::UnicodeString& C) { return Instance().IsValidLocaleConstant(C); }
    // Turns a constant's text into its number; ConvertIDToLocaleConstant goes the other way. The
    // result is a plain integer with no separate success flag.
    int32_t ConvertLocaleConstantToID(const platform::UnicodeString& C) {
        return Instance().ConvertLocaleConstantToID(C);
    }
    platform::UnicodeString ConvertIDToLocaleConstant(int32_t LocaleID) {
        return Instance().ConvertIDToLocaleConstant(LocaleID);
    }
    void GetLocaleNames(platform::TStringList& List) { Instance().GetLocaleNames(List); }

    // ---- Literal, text and type helpers (helpers/engine_helpers.cpp) ----------
    // The engine's locale-independent text forms, SQL quoting and the
    // full-text word splitting; none needs the engine to be active. Text is
    // converted between UTF-16 and CP932 here. The readers raise
    // platform::EConvertError ("'%s' is not a valid date", ... time, date and
    // time, boolean).
    platform::UnicodeString QuotedSQLStr(const platform::UnicodeString& Value) const;
    // This writer and the others below pair with the AnsiStrTo readers. A change to the form
    // written has to be matched in the reader, or text the engine wrote itself no longer reads
    // back.
    platform::UnicodeString DateToAnsiStr(platform::TDateTime Value) const;
    platform::UnicodeString TimeToAnsiStr(platform::TDateTime Value, bool MilitaryTime) const;
    platform::UnicodeString DateTimeToAnsiStr(platform::TDateTime Value, bool MilitaryTime) const;
    platform::TDateTime AnsiStrToDate(const platform::UnicodeString& Value) const;
    // Takes no MilitaryTime flag, although TimeToAnsiStr does, so the reader is not told which of
    // the two forms the text was written in.
    platform::TDateTime AnsiStrToTime(const platform::UnicodeString& Value) const;
    platform::TDateTime AnsiStrToDateTime(const platform::UnicodeString& Value) const;
    platform::UnicodeString BooleanToAnsiStr(bool Value) const;
    // The result is the value read and not a sign of success: false means the text said false.
    // Text that cannot be read raises platform::EConvertError instead.
    bool AnsiStrToBoolean(const platform::UnicodeString& Value) const;
    // The width of long double depends on the platform: it is the same as double with Microsoft's
    // compiler and usually 80 bits with GCC on x86. Do not rely on digits beyond double precision
    // being the same everywhere.
    platform::UnicodeString FloatToAnsiStr(long double Value) const;
    long double AnsiStrToFloat(const platform::UnicodeString& Value) const;
    // Takes Currency directly, so callers need not pass an amount through a binary fraction first;
    // 0.1, for example, has no exact long double value.
    platform::UnicodeString CurrToAnsiStr(platform::Currency Value) const;
    platform::Currency AnsiStrToCurr(const platform::UnicodeString& Value) const;
    // Forwarded to the engine instance.
    void BuildWordList(const platform::UnicodeString& TableName, const platform::UnicodeString& FieldName,
                       bool PartialWords, bool Occurrences, const platform::UnicodeString& IncludeChars,
                       const platform::UnicodeString& SpaceChars, TVORKELStringList& WordList,
                       const platform::UnicodeString& WordBuffer) const;
    // Fills three outputs that can serve as input for BuildWordList. Mind the order: here the
    // space characters come before the include characters, while BuildWordList takes the include
    // characters first. Both have the same type, so a swap compiles.
    void GetDefaultTextIndexParams(platform::TStringList& StopWordsList, platform::UnicodeString& TextSpaceChars,
                                   platform::UnicodeString& TextIncludeChars) const;

    // The number of engine components alive.
    static int32_t ComponentCount();

private:
    // Written by SetActive during loading, then used and cleared by Loaded. The initial false
    // stands for a stream that holds no Active value.
    bool FStreamedActive = false;
    // Starts true, so a component counts as storing Active until SetStoreActive(false) is called
    // on it.
    bool FStoreActive = true;
    // Design mode only: the component's own function declarations.
    std::unique_ptr<TVORKELFunctions> FFunctions;

    // ==== Server administration (remote/): forwarded to the engine instance ====
public:
    // These wrappers return the call itself, which C++ allows in a void method only if the callee
    // is void too. If the instance's method starts to return a value, the wrapper stops compiling
    // until its own return type is changed.
    void GetServerUserNames(platform::TStringList& List) { return Instance().GetServerUserNames(List); }
    // The name is the only input; password, connection limit, administrator flag and description
    // come back through the references.
    void GetServerUser(const platform::UnicodeString& UserName, platform::UnicodeString& UserPassword, uint16_t& MaxConnections, bool& IsAdministrator, platform::UnicodeString& UserDescription) { return Instance().GetServerUser(UserName, UserPassword, MaxConnections, IsAdministrator, UserDescription); }
    void AddServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription) { return Instance().AddServerUser(UserName, UserPassword, MaxConnections, IsAdministrator, UserDescription); }
    // Takes every field of the user, with no way to leave one out. To change only the description,
    // read the user with GetServerUser and pass the other values back as they were.
    void ModifyServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription) { return Instance().ModifyServerUser(UserName, UserPassword, MaxConnections, IsAdministrator, UserDescription); }
    // Needs only the name and the password, so the caller does not have to know or repeat the
    // user's other fields.
    void ModifyServerUserPassword(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword) { return Instance().ModifyServerUserPassword(UserName, UserPassword); }
    void DeleteServerUser(const platform::UnicodeString& UserName) { return Instance().DeleteServerUser(UserName); }
    void GetServerDatabaseNames(platform::TStringList& List) { return Instance().GetServerDatabaseNames(List); }
    void GetServerDatabase(const platform::UnicodeString& DatabaseName, platform::UnicodeString& DatabaseDescription, platform::UnicodeString& ServerPath) { return Instance().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath); }
    void AddServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath) { return Instance().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath); }
    // DatabaseName selects the entry and there is no parameter for a new name, so this call cannot
    // express a rename. Description and path must both be given, also when just one changes.
    void ModifyServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath) { return Instance().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath); }
    void DeleteServerDatabase(const platform::UnicodeString& DatabaseName) { return Instance().DeleteServerDatabase(DatabaseName); }
    void GetServerDatabaseUserNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List) { return Instance().GetServerDatabaseUserNames(DatabaseName, List); }
    void GetServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, TDatabaseRights& UserRights) { return Instance().GetServerDatabaseUser(DatabaseName, AuthorizedUser, UserRights); }
    void AddServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign) { return Instance().AddServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign); }
    // Takes the whole rights value and not a single right to add or remove. To change one right,
    // fetch the value with GetServerDatabaseUser, alter it and pass it back. The procedure rights
    // below work the same way with their own type.
    void ModifyServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign) { return Instance().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign); }
    void DeleteServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser) { return Instance().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser); }
    void GetServerProcedureNames(platform::TStringList& List) { return Instance().GetServerProcedureNames(List); }
    void GetServerProcedure(const platform::UnicodeString& ProcedureName, platform::UnicodeString& ProcedureDescription) { return Instance().GetServerProcedure(ProcedureName, ProcedureDescription); }
    void AddServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription) { return Instance().AddServerProcedure(ProcedureName, ProcedureDescription); }
    void ModifyServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription) { return Instance().ModifyServerProcedure(ProcedureName, ProcedureDescription); }
    void DeleteServerProcedure(const platform::UnicodeString& ProcedureName) { return Instance().DeleteServerProcedure(ProcedureName); }
    void GetServerProcedureUserNames(const platform::UnicodeString& ProcedureName, platform::TStringList& List) { return Instance().GetServerProcedureUserNames(ProcedureName, List); }
    void GetServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, TProcedureRights& UserRights) { return Instance().GetServerProcedureUser(ProcedureName, AuthorizedUser, UserRights); }
    void AddServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign) { return Instance().AddServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign); }
    void ModifyServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign) { return Instance().ModifyServerProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign); }
    void DeleteServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser) { return Instance().DeleteServerProcedureUser(ProcedureName, AuthorizedUser); }
    void GetServerEventNames(platform::TStringList& List) { return Instance().GetServerEventNames(List); }
    // The last run comes back beside Settings and not inside it. AddServerEvent and
    // ModifyServerEvent take Settings alone, so the last run can be read here but not written.
    void GetServerEvent(const platform::UnicodeString& EventName, TEventSettings& Settings, double& EventLastRun) { return Instance().GetServerEvent(EventName, Settings, EventLastRun); }
    void AddServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) { return Instance().AddServerEvent(EventName, Settings); }
    void ModifyServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) { return Instance().ModifyServerEvent(EventName, Settings); }
    void DeleteServerEvent(const platform::UnicodeString& EventName) { return Instance().DeleteServerEvent(EventName); }
    int32_t GetServerLogCount() { return Instance().GetServerLogCount(); }
    // The server belongs to the shared instance, so one started through this component can be
    // stopped through any other. The main and the admin server have separate start and stop calls.
    void StartMainServer() { return Instance().StartMainServer(); }
    void StopMainServer() { return Instance().StopMainServer(); }
    void StartAdminServer() { return Instance().StartAdminServer(); }
    void StopAdminServer() { return Instance().StopAdminServer(); }
    double GetServerUTCDateTime() { return Instance().GetServerUTCDateTime(); }
    int64_t GetServerUpTime() { return Instance().GetServerUpTime(); }
    double GetServerMemoryUsage() { return Instance().GetServerMemoryUsage(); }
    int32_t GetServerSessionCount() { return Instance().GetServerSessionCount(); }
    int32_t GetServerConnectedSessionCount() { return Instance().GetServerConnectedSessionCount(); }
    // Expects the SessionID that GetServerSessionInfo returns, not the SessionNum passed to it.
    // Both are int32_t, so the compiler does not catch a mix-up.
    bool DisconnectServerSession(int32_t SessionID) { return Instance().DisconnectServerSession(SessionID); }
    bool RemoveServerSession(int32_t SessionID) { return Instance().RemoveServerSession(SessionID); }
    // Returns all nine settings through references. The last four are uint16_t in a row and the
    // two address lists share a type, so swapped arguments compile; keep the order in step with
    // ModifyServerConfig and with the instance.
    void GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, platform::TStringList& BlockedAddresses,
                         platform::TStringList& AuthorizedAddresses, platform::UnicodeString& TempDirectory,
                         uint16_t& MaxDeadSessions, uint16_t& DeadSessionExpires, uint16_t& DeadSessionInterval,
                         uint16_t& ConnectTimeout) {
        Instance().GetServerConfig(DenyLogins, MaxConnections, BlockedAddresses, AuthorizedAddresses, TempDirectory,
                                   MaxDeadSessions, DeadSessionExpires, DeadSessionInterval, ConnectTimeout);
    }
    // Writes all nine settings at once. To change one, call GetServerConfig first and pass the
    // other eight back unchanged, or they are overwritten with whatever the caller supplies.
    void ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, const platform::TStringList& BlockedAddresses,
                            const platform::TStringList& AuthorizedAddresses,
                            const platform::UnicodeString& TempDirectory, uint16_t MaxDeadSessions,
                            uint16_t DeadSessionExpires, uint16_t DeadSessionInterval, uint16_t ConnectTimeout) {
        Instance().ModifyServerConfig(DenyLogins, MaxConnections, BlockedAddresses, AuthorizedAddresses,
                                      TempDirectory, MaxDeadSessions, DeadSessionExpires, DeadSessionInterval,
                                      ConnectTimeout);
    }
    // Returned by value, so the record stays usable whatever happens to the log later. The count
    // from GetServerLogCount is a separate call, and nothing here holds the log still between the
    // two.
    TLogRecord GetServerLogRecord(int32_t Number) { return Instance().GetServerLogRecord(Number); }
    // SessionNum picks the entry and SessionID comes back as the key for DisconnectServerSession
    // and RemoveServerSession. Check the bool result before using any of the outputs.
    bool GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                              platform::UnicodeString& UserName, platform::UnicodeString& UserAddress, bool& Encrypted,
                              platform::UnicodeString& LastUserAddress) {
        return Instance().GetServerSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, UserName,
                                               UserAddress, Encrypted, LastUserAddress);
    }
    // ==== end of server administration
};

}  // namespace vorkeltb
