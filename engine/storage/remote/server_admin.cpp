// Administration of the database server when the engine itself is the
// server: every operation hands its work to the server services and turns a
// refusal into the engine error of its kind; the server's notifications and
// procedure calls go to the hooks the dataset layer installs.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/support/text/text_utils.h"
#include "platform/core/byte_image.h"

namespace vorkelen {
namespace {

// Codes of the procedure and event kinds.
constexpr uint16_t kInvalidProcedure = 11299;
// Raised by each procedure operation that needs an existing procedure, including the per-user
// ones, which test for the procedure before they touch its user list.
constexpr uint16_t kNoProcedure = 11300;
constexpr uint16_t kDuplicateProcedure = 11301;
// Means the procedure was found but the user is not on its list; a missing procedure gives
// kNoProcedure instead.
constexpr uint16_t kNoProcedureUser = 11303;
constexpr uint16_t kDuplicateProcedureUser = 11304;
constexpr uint16_t kInvalidEvent = 11305;
constexpr uint16_t kNoEvent = 11306;
constexpr uint16_t kDuplicateEvent = 11307;
// The server never accepts a ConnectTimeout below a minute.
constexpr uint16_t kMinConnectTimeout = 60;


}  // namespace

// ---- The log entry's image -------------------------------------------------------------

void TVORKELLogRecord::WriteImage(void* Image) const {
    // Image must point to at least LogRecordSize writable bytes. Each field goes to a fixed offset
    // in little-endian form, so the layout does not depend on how the compiler arranges the
    // record. ReadImage uses the same offsets, widths and string maximums; a change here has to be
    // made there too.
    auto* image = static_cast<uint8_t*>(Image);
    // Clearing the whole image first gives a fixed value to any byte that no field covers, so
    // nothing left over in the caller's buffer ends up in a stored entry.
    std::memset(image, 0, LogRecordSize);
    platform::WriteLE<double>(image, LogRecordOffset::DateTime, DateTime);
    image[LogRecordOffset::Category] = Category;
    image[LogRecordOffset::EventType] = EventType;
    // Text is bounded by LogTextMax because the next field starts at its own fixed offset; the
    // other short strings carry their own maximums for the same reason.
    platform::WriteShortString(image, LogRecordOffset::Text, LogTextMax, Text);
    platform::WriteLE<int64_t>(image, LogRecordOffset::ServerVersion, ServerVersion);
    platform::WriteLE<int64_t>(image, LogRecordOffset::ClientVersion, ClientVersion);
    platform::WriteShortString(image, LogRecordOffset::ClientAddress, LogAddressMax, ClientAddress);
    // The flag takes one byte, written as exactly 1 or 0; ReadImage accepts any nonzero value as
    // true.
    image[LogRecordOffset::ClientEncrypted] = ClientEncrypted ? 1 : 0;
    platform::WriteShortString(image, LogRecordOffset::ClientUser, LogUserMax, ClientUser);
    platform::WriteLE<uint16_t>(image, LogRecordOffset::ClientRequest, ClientRequest);
    platform::WriteShortString(image, LogRecordOffset::ClientRequestName, LogRequestNameMax, ClientRequestName);
    platform::WriteLE<int32_t>(image, LogRecordOffset::ClientThread, ClientThread);
    platform::WriteLE<int32_t>(image, LogRecordOffset::ClientSession, ClientSession);
}

// Overwrites every field that WriteImage stores, taking each from the same offset. Image must hold
// a full LogRecordSize bytes, since no length is passed and none is checked.
void TVORKELLogRecord::ReadImage(const void* Image) {
    const auto* image = static_cast<const uint8_t*>(Image);
    DateTime = platform::ReadLE<double>(image, LogRecordOffset::DateTime);
    Category = image[LogRecordOffset::Category];
    EventType = image[LogRecordOffset::EventType];
    // The maximum passed here has to equal the one used when writing, as it describes the room the
    // field has in the image.
    Text = platform::ReadShortString(image, LogRecordOffset::Text, LogTextMax);
    ServerVersion = platform::ReadLE<int64_t>(image, LogRecordOffset::ServerVersion);
    ClientVersion = platform::ReadLE<int64_t>(image, LogRecordOffset::ClientVersion);
    ClientAddress = platform::ReadShortString(image, LogRecordOffset::ClientAddress, LogAddressMax);
    ClientEncrypted = image[LogRecordOffset::ClientEncrypted] != 0;
    ClientUser = platform::ReadShortString(image, LogRecordOffset::ClientUser, LogUserMax);
    ClientRequest = platform::ReadLE<uint16_t>(image, LogRecordOffset::ClientRequest);
    ClientRequestName = platform::ReadShortString(image, LogRecordOffset::ClientRequestName, LogRequestNameMax);
    ClientThread = platform::ReadLE<int32_t>(image, LogRecordOffset::ClientThread);
    ClientSession = platform::ReadLE<int32_t>(image, LogRecordOffset::ClientSession);
}

// ---- Errors ------------------------------------------------------------------------------

void TVORKELEngineManager::RaiseServerError(uint16_t ErrorCode, TVORKELErrorContext Context) {
    // Context is a by-value copy, so the callers fill in only the names they know and the server's
    // name is added here in one place. Without services the name is left empty instead of
    // following a null pointer.
    Context.RemoteName = FServerServices != nullptr ? FServerServices->ServerName() : std::string();
    // The callers put no return after RaiseServerError. AddServerUser, for example, would go on to
    // AddUser with an empty name if this call came back, so they count on RaiseError leaving by
    // exception.
    RaiseError(ErrorCode, Context);
}

// ---- Users -------------------------------------------------------------------------------

void TVORKELEngineManager::GetServerUserNames(platform::TStringList& List) {
    // Emptied before the mode test, so outside server mode the caller gets an empty list and not
    // the names from an earlier call.
    List.Clear();
    // FServerServices is used without a null test of its own here and in the other administrative
    // calls; InServerMode has to be true only when the services are set.
    if (InServerMode()) FServerServices->GetUserNames(List);
}

void TVORKELEngineManager::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                         std::string& UserDescription, bool& IsAdministrator,
                                         uint16_t& MaxConnections) {
    // Outside server mode the call returns without an error and leaves the output parameters as
    // they were. A caller that may run in that state has to initialise them first.
    if (!InServerMode()) return;
    // A false result is the only sign of failure the services give, and it is reported as an
    // unknown user.
    if (!FServerServices->GetUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
        RaiseServerError(vorkelcn::VORKEL_REMOTENOUSER, {.UserName = UserName});
}

void TVORKELEngineManager::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                         const std::string& UserDescription, bool IsAdministrator,
                                         uint16_t MaxConnections) {
    if (!InServerMode()) return;
    // An empty name is refused before the services see it, because their false result would be
    // reported as a duplicate user and hide the real cause.
    if (UserName.empty()) RaiseServerError(vorkelcn::VORKEL_REMOTEINVUSER, {.UserName = UserName});
    // With the empty name already ruled out, any refusal from the services is taken to mean that
    // the user exists.
    if (!FServerServices->AddUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
        RaiseServerError(vorkelcn::VORKEL_REMOTEDUPUSER, {.UserName = UserName});
}

void TVORKELEngineManager::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                            const std::string& UserDescription, bool IsAdministrator,
                                            uint16_t MaxConnections) {
    if (!InServerMode()) return;
    // There is no separate test for an empty name here; it goes to the services like any other,
    // and a refusal is reported as a missing user.
    if (!FServerServices->ModifyUser(UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections))
        RaiseServerError(vorkelcn::VORKEL_REMOTENOUSER, {.UserName = UserName});
}

void TVORKELEngineManager::ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) {
    // Passes on only the name and the new password, so a caller can change a password without
    // first fetching the description, administrator flag and connection limit that
    // ModifyServerUser needs.
    if (!InServerMode()) return;
    if (!FServerServices->ModifyUserPassword(UserName, UserPassword))
        RaiseServerError(vorkelcn::VORKEL_REMOTENOUSER, {.UserName = UserName});
}

void TVORKELEngineManager::DeleteServerUser(const std::string& UserName) {
    if (!InServerMode()) return;
    // The name is not looked up beforehand; the services' false result from the deletion itself is
    // what becomes the missing-user error.
    if (!FServerServices->DeleteUser(UserName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENOUSER, {.UserName = UserName});
}

// ---- Databases -----------------------------------------------------------------------------

void TVORKELEngineManager::GetServerDatabaseNames(platform::TStringList& List) {
    // Cleared first for the same reason as the user names: outside server mode the result is an
    // empty list.
    List.Clear();
    if (InServerMode()) FServerServices->GetDatabaseNames(List);
}

void TVORKELEngineManager::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                             std::string& ServerPath) {
    if (!InServerMode()) return;
    if (!FServerServices->GetDatabase(DatabaseName, DatabaseDescription, ServerPath))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TVORKELEngineManager::AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                             const std::string& ServerPath) {
    // The mode test comes before the name check, so even a reserved name such as "memory" passes
    // without an error outside server mode. In server mode the comparison ignores case, and
    // "memory", "MEMORY" and "Memory" are all refused.
    if (!InServerMode()) return;
    // The in-memory and remote-query databases are the engine's own.
    if (DatabaseName.empty() || vorkellb::CompareAnsiTextNoCase(DatabaseName, "Memory") == 0 ||
        vorkellb::CompareAnsiTextNoCase(DatabaseName, "Remote_Query") == 0)
        RaiseServerError(vorkelcn::VORKEL_REMOTEINVDB, {.DatabaseName = DatabaseName});
    // Starts as false so that a refusal in which the services do not set it counts as a duplicate
    // name, not as a directory problem.
    bool directoryError = false;
    // AddDatabase can refuse for two reasons, and directoryError tells them apart. A false result
    // with the flag set raises VORKEL_REMOTEINVDB, the same code as a reserved name; a false
    // result with the flag clear raises VORKEL_REMOTEDUPDB.
    if (!FServerServices->AddDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
        RaiseServerError(directoryError ? vorkelcn::VORKEL_REMOTEINVDB : vorkelcn::VORKEL_REMOTEDUPDB,
                         {.DatabaseName = DatabaseName});
}

void TVORKELEngineManager::ModifyServerDatabase(const std::string& DatabaseName,
                                                const std::string& DatabaseDescription,
                                                const std::string& ServerPath) {
    if (!InServerMode()) return;
    // Same role as in AddServerDatabase, but with the flag clear the refusal means that the
    // database is missing, not that it is a duplicate.
    bool directoryError = false;
    if (!FServerServices->ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
        RaiseServerError(directoryError ? vorkelcn::VORKEL_REMOTEINVDB : vorkelcn::VORKEL_REMOTENODB,
                         {.DatabaseName = DatabaseName});
}

void TVORKELEngineManager::DeleteServerDatabase(const std::string& DatabaseName) {
    if (!InServerMode()) return;
    if (!FServerServices->DeleteDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TVORKELEngineManager::GetServerDatabaseUserNames(const std::string& DatabaseName, platform::TStringList& List) {
    // The list is already empty when the unknown-database error is raised, so a caller that
    // catches the error does not see old names.
    List.Clear();
    if (!InServerMode()) return;
    // The existence test has to be made here because the result of GetDatabaseUserNames is not
    // examined; without it an unknown database would not be reported by this method.
    if (!FServerServices->FindDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
    FServerServices->GetDatabaseUserNames(DatabaseName, List);
}

void TVORKELEngineManager::GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                 int32_t& UserRights) {
    if (!InServerMode()) return;
    // The database is tested on its own first. GetDatabaseUser answers only true or false, so
    // without this step a missing database would be reported as a missing user.
    if (!FServerServices->FindDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
    // The database is known at this point, so false means that the user is not on its list. The
    // error carries both names, since the same user may be listed for other databases.
    if (!FServerServices->GetDatabaseUser(DatabaseName, AuthorizedUser, UserRights))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TVORKELEngineManager::AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                 int32_t RightsToAssign) {
    if (!InServerMode()) return;
    if (!FServerServices->FindDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
    // Adding is the one per-user database operation where a refusal means that the entry already
    // exists; changing rights is left to ModifyServerDatabaseUser.
    if (!FServerServices->AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
        RaiseServerError(vorkelcn::VORKEL_REMOTEDUPDBUSER,
                         {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TVORKELEngineManager::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!InServerMode()) return;
    if (!FServerServices->FindDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
    // RightsToAssign is handed on unchanged, with no check of its bits or range at this level.
    if (!FServerServices->ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TVORKELEngineManager::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                    const std::string& AuthorizedUser) {
    if (!InServerMode()) return;
    if (!FServerServices->FindDatabase(DatabaseName))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODB, {.DatabaseName = DatabaseName});
    // Removes the user's entry for this one database; the server user itself is removed through
    // DeleteServerUser.
    if (!FServerServices->DeleteDatabaseUser(DatabaseName, AuthorizedUser))
        RaiseServerError(vorkelcn::VORKEL_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

// ---- Procedures ----------------------------------------------------------------------------

void TVORKELEngineManager::GetServerProcedureNames(platform::TStringList& List) {
    // Procedures follow the pattern of the databases: names are listed into a cleared list, and
    // single items are fetched or changed by name.
    List.Clear();
    if (InServerMode()) FServerServices->GetProcedureNames(List);
}

void TVORKELEngineManager::GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
    if (!InServerMode()) return;
    // ProcedureDescription is filled by the services when the call succeeds; outside server mode
    // it keeps the caller's value.
    if (!FServerServices->GetProcedure(ProcedureName, ProcedureDescription))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
}

void TVORKELEngineManager::AddServerProcedure(const std::string& ProcedureName,
                                              const std::string& ProcedureDescription) {
    if (!InServerMode()) return;
    // Checked before the add, so that an empty name gets its own code and not kDuplicateProcedure.
    if (ProcedureName.empty()) RaiseServerError(kInvalidProcedure, {.ProcedureName = ProcedureName});
    if (!FServerServices->AddProcedure(ProcedureName, ProcedureDescription))
        RaiseServerError(kDuplicateProcedure, {.ProcedureName = ProcedureName});
}

void TVORKELEngineManager::ModifyServerProcedure(const std::string& ProcedureName,
                                                 const std::string& ProcedureDescription) {
    if (!InServerMode()) return;
    // The name is only the lookup key and the description is the only new value passed, so a
    // procedure cannot be renamed through this call.
    if (!FServerServices->ModifyProcedure(ProcedureName, ProcedureDescription))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
}

void TVORKELEngineManager::DeleteServerProcedure(const std::string& ProcedureName) {
    if (!InServerMode()) return;
    if (!FServerServices->DeleteProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
}

void TVORKELEngineManager::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                       platform::TStringList& List) {
    List.Clear();
    if (!InServerMode()) return;
    // Needed because the listing call below gives this method no result to act on; an unknown
    // procedure would otherwise go unreported here.
    if (!FServerServices->FindProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
    FServerServices->GetProcedureUserNames(ProcedureName, List);
}

void TVORKELEngineManager::GetServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser, int32_t& UserRights) {
    if (!InServerMode()) return;
    // Looked up first so that the two failures keep separate codes: an unknown procedure raises
    // kNoProcedure here, an unlisted user raises kNoProcedureUser below.
    if (!FServerServices->FindProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
    if (!FServerServices->GetProcedureUser(ProcedureName, AuthorizedUser, UserRights))
        RaiseServerError(kNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TVORKELEngineManager::AddServerProcedureUser(const std::string& ProcedureName,
                                                  const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!InServerMode()) return;
    if (!FServerServices->FindProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
    // False is read as "already listed", because the procedure itself was found just above.
    if (!FServerServices->AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
        RaiseServerError(kDuplicateProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TVORKELEngineManager::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!InServerMode()) return;
    if (!FServerServices->FindProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
    // The entry must already exist; a user who is not listed is an error here and is not added.
    if (!FServerServices->ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
        RaiseServerError(kNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TVORKELEngineManager::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                     const std::string& AuthorizedUser) {
    if (!InServerMode()) return;
    if (!FServerServices->FindProcedure(ProcedureName))
        RaiseServerError(kNoProcedure, {.ProcedureName = ProcedureName});
    // Deleting a user who is not listed raises an error, so a second identical call does not pass
    // silently.
    if (!FServerServices->DeleteProcedureUser(ProcedureName, AuthorizedUser))
        RaiseServerError(kNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

// ---- Scheduled events -----------------------------------------------------------------------

void TVORKELEngineManager::GetServerEventNames(platform::TStringList& List) {
    List.Clear();
    if (InServerMode()) FServerServices->GetEventNames(List);
}

void TVORKELEngineManager::GetServerEvent(const std::string& EventName, TVORKELServerEventSettings& Settings,
                                          double& EventLastRun) {
    if (!InServerMode()) return;
    bool inProgress = false;  // the server's own business
    // The services report four things about an event, but only Settings and EventLastRun reach the
    // caller. The progress flag needs a variable because the call takes it, and it is then
    // dropped.
    if (!FServerServices->GetEvent(EventName, Settings, EventLastRun, inProgress))
        RaiseServerError(kNoEvent, {.EventName = EventName});
}

void TVORKELEngineManager::AddServerEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings) {
    if (!InServerMode()) return;
    // Only the name is checked at this level; the contents of Settings go to the services as they
    // are.
    if (EventName.empty()) RaiseServerError(kInvalidEvent, {.EventName = EventName});
    if (!FServerServices->AddEvent(EventName, Settings)) RaiseServerError(kDuplicateEvent, {.EventName = EventName});
}

void TVORKELEngineManager::ModifyServerEvent(const std::string& EventName,
                                             const TVORKELServerEventSettings& Settings) {
    if (!InServerMode()) return;
    // Settings is passed as a whole, so a caller that wants to change one value should start from
    // what GetServerEvent returned.
    if (!FServerServices->ModifyEvent(EventName, Settings)) RaiseServerError(kNoEvent, {.EventName = EventName});
}

void TVORKELEngineManager::DeleteServerEvent(const std::string& EventName) {
    if (!InServerMode()) return;
    if (!FServerServices->DeleteEvent(EventName)) RaiseServerError(kNoEvent, {.EventName = EventName});
}

// ---- Server settings -------------------------------------------------------------------------

void TVORKELEngineManager::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                                           uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                                           uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                           platform::TStringList& AuthorizedAddresses,
                                           platform::TStringList& BlockedAddresses) {
    // Unlike the name listings, the two address lists are not cleared here before the mode test,
    // so outside server mode they keep their contents along with the other outputs.
    if (!InServerMode()) return;
    FServerServices->GetConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                               MaxDeadSessions, TempDirectory, AuthorizedAddresses, BlockedAddresses);
}

void TVORKELEngineManager::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                                              uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                                              uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                              const platform::TStringList& AuthorizedAddresses,
                                              const platform::TStringList& BlockedAddresses) {
    if (!InServerMode()) return;
    // A low ConnectTimeout is raised silently instead of being refused: 15 is passed on as 60,
    // while 300 stays 300. std::max needs both arguments to have the same type, which is why the
    // minimum is a uint16_t constant.
    FServerServices->ModifyConfig(DenyLogins, MaxConnections, std::max(ConnectTimeout, kMinConnectTimeout),
                                  DeadSessionInterval, DeadSessionExpires, MaxDeadSessions, TempDirectory,
                                  AuthorizedAddresses, BlockedAddresses);
    // The interval is also handed over separately, after the configuration, and multiplied by 1000
    // for this call. The wider type is needed for that: 30 becomes 30000, and the largest input,
    // 65535, becomes 65535000, far beyond a uint16_t.
    FServerServices->SetDeadSessionCheckInterval(static_cast<uint32_t>(DeadSessionInterval) * 1000);
}

// ---- Server manager ------------------------------------------------------------------------

double TVORKELEngineManager::GetServerUTCDateTime() {
    // Zero stands for "not in server mode"; no error is raised, so a caller has to treat it as no
    // answer and not as a date.
    return InServerMode() ? FServerServices->GetUTCDateTime() : 0;
}

int64_t TVORKELEngineManager::GetServerUpTime() { return InServerMode() ? FServerServices->GetUpTime() : 0; }

double TVORKELEngineManager::GetServerMemoryUsage() {
    return InServerMode() ? FServerServices->GetMemoryUsage() : 0;
}

void TVORKELEngineManager::StartMainServer() {
    // Outside server mode the start and stop calls do nothing and say nothing, so their return
    // does not prove that a server changed state.
    if (InServerMode()) FServerServices->StartMainServer();
}

void TVORKELEngineManager::StopMainServer() {
    if (InServerMode()) FServerServices->StopMainServer();
}

void TVORKELEngineManager::StartAdminServer() {
    if (InServerMode()) FServerServices->StartAdminServer();
}

void TVORKELEngineManager::StopAdminServer() {
    if (InServerMode()) FServerServices->StopAdminServer();
}

int32_t TVORKELEngineManager::GetServerSessionCount() {
    // Zero can mean either no sessions or no server mode; the result alone does not tell which.
    return InServerMode() ? FServerServices->GetSessionCount() : 0;
}

int32_t TVORKELEngineManager::GetServerConnectedSessionCount() {
    return InServerMode() ? FServerServices->GetConnectedSessionCount() : 0;
}

bool TVORKELEngineManager::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                                double& LastConnectedOn, std::string& UserName,
                                                std::string& UserAddress, bool& IsEncryptedSession,
                                                std::string& LastUserAddress) {
    // False here leaves all the output parameters untouched, so they should be read only after a
    // true result.
    if (!InServerMode()) return false;
    // SessionNum goes in and SessionID comes back. DisconnectServerSession and RemoveServerSession
    // take the SessionID, not the number used for this lookup.
    return FServerServices->GetSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, UserName, UserAddress,
                                           IsEncryptedSession, LastUserAddress);
}

bool TVORKELEngineManager::DisconnectServerSession(int32_t SessionID) {
    // The && stops before the services are touched when not in server mode. False therefore covers
    // both that case and a refusal by the services, and neither raises an error.
    return InServerMode() && FServerServices->DisconnectSession(SessionID);
}

bool TVORKELEngineManager::RemoveServerSession(int32_t SessionID) {
    return InServerMode() && FServerServices->RemoveSession(SessionID);
}

// ---- Notifications ----------------------------------------------------------------------------
// They need only server mode and their hook: the server calls them while it
// starts, before its services may be handed over.

void TVORKELEngineManager::ServerStart() {
    // Tests FIsServer directly instead of calling InServerMode, so the hook can run even while
    // FServerServices is still null.
    if (FIsServer && OnServerStart) OnServerStart();
}

void TVORKELEngineManager::ServerStop() {
    // The exception among the notifications: it also asks for the services to be set, so a stop
    // without them does not reach the hook.
    if (FIsServer && FServerServices != nullptr && OnServerStop) OnServerStop();
}

void TVORKELEngineManager::LogServerEvent(const TVORKELLogRecord& LogRecord) {
    // Without a hook the entry is dropped here; this class keeps no copy of its own.
    if (FIsServer && OnServerLogEvent) OnServerLogEvent(LogRecord);
}

int32_t TVORKELEngineManager::GetServerLogCount() {
    // Starts at zero because the hook answers through a reference; with no hook, or one that
    // leaves it alone, the log counts as empty.
    int32_t count = 0;
    if (FIsServer && OnServerLogCount) OnServerLogCount(count);
    return count;
}

TVORKELLogRecord TVORKELEngineManager::GetServerLogRecord(int32_t Number) {
    // The hook fills this record in place. When there is no hook the caller receives it as
    // constructed, with nothing to show that no entry was read.
    TVORKELLogRecord record;
    // Number is passed on without being compared with GetServerLogCount, so handling a number
    // outside the log is up to the hook.
    if (FIsServer && OnServerLogRecord) OnServerLogRecord(Number, record);
    return record;
}

void* TVORKELEngineManager::ServerConnect(bool IsEncrypted, const std::string& ConnectAddress) {
    // An opaque pointer through which the hook may attach its own data to a connection. It is null
    // unless the hook sets it, and the engine neither follows nor frees it here. The later
    // connection notifications take such a pointer back as UserData.
    void* userData = nullptr;
    if (FIsServer && OnServerConnect) OnServerConnect(IsEncrypted, ConnectAddress, userData);
    return userData;
}

void TVORKELEngineManager::ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData) {
    // UserData comes by value, so the hook can use what it points to but cannot replace the
    // pointer held by this method's caller.
    if (FIsServer && OnServerReconnect) OnServerReconnect(IsEncrypted, ConnectAddress, UserData);
}

void TVORKELEngineManager::ServerLogin(const std::string& UserName, void* UserData) {
    if (FIsServer && OnServerLogin) OnServerLogin(UserName, UserData);
}

void TVORKELEngineManager::ServerLogout(void*& UserData) {
    // UserData is a reference only in this notification, so it can hand a changed pointer, such as
    // null after the data is freed, back to the caller. Making it a plain pointer would lose that
    // change.
    if (FIsServer && OnServerLogout) OnServerLogout(UserData);
}

void TVORKELEngineManager::ServerDisconnect(void* UserData, const std::string& LastConnectAddress) {
    // Receives whatever pointer the caller still holds, which may be null if no hook ever set one,
    // so a hook has to allow for that.
    if (FIsServer && OnServerDisconnect) OnServerDisconnect(UserData, LastConnectAddress);
}

void TVORKELEngineManager::ServerScheduledEvent(const std::string& EventName, bool& Completed) {
    // Completed belongs to the caller and is not preset here. With no hook it keeps the value it
    // came in with, so the caller must set it before the call.
    if (FIsServer && OnServerScheduledEvent) OnServerScheduledEvent(EventName, Completed);
}

}  // namespace vorkelen
