// The server administration of the engine instance: each operation needs an
// active engine, converts its texts and sets, and calls the engine manager,
// which acts only in server mode.
#include <string>

#include "engine/dataset/engine/engine_instance.h"
#include "engine/storage/manager/engine_manager.h"

namespace vorkeltb {

namespace {

// The engine manager takes and returns narrow strings, while callers of this class use
// UnicodeString. Ansi converts texts on the way in, Wide converts results on the way out.
std::string Ansi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }
platform::UnicodeString Wide(const std::string& Text) { return platform::AnsiToUnicode(Text); }

}  // namespace

void TVORKELEngineInstance::GetServerUserNames(platform::TStringList& List) {
    CheckActive();
    // Cleared after the check, so a check that throws leaves the caller's list as it was. The
    // manager then fills the caller's own list, with no copy in between.
    List.Clear();
    FHandle->GetServerUserNames(List);
}

// The two texts arrive in local strings and are assigned after the manager returns, so if it
// throws, UserPassword and UserDescription keep their old values. IsAdministrator and
// MaxConnections are handed over by reference and have no such protection.
void TVORKELEngineInstance::GetServerUser(const platform::UnicodeString& UserName, platform::UnicodeString& UserPassword, uint16_t& MaxConnections, bool& IsAdministrator, platform::UnicodeString& UserDescription) {
    CheckActive();
    std::string userpasswordText;
    std::string userdescriptionText;
    FHandle->GetServerUser(Ansi(UserName), userpasswordText, userdescriptionText, IsAdministrator, MaxConnections);
    UserPassword = Wide(userpasswordText);
    UserDescription = Wide(userdescriptionText);
}

void TVORKELEngineInstance::AddServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription) {
    CheckActive();
    // The manager wants the description before the flag and the connection limit, unlike this
    // method's own parameters. Password and description are both strings, so the compiler would
    // not notice if they were swapped.
    FHandle->AddServerUser(Ansi(UserName), Ansi(UserPassword), Ansi(UserDescription), IsAdministrator, MaxConnections);
}

// All values are passed on together and none can be left out. To change just one, take the others
// from GetServerUser first and hand them back unchanged.
void TVORKELEngineInstance::ModifyServerUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword, uint16_t MaxConnections, bool IsAdministrator, const platform::UnicodeString& UserDescription) {
    CheckActive();
    FHandle->ModifyServerUser(Ansi(UserName), Ansi(UserPassword), Ansi(UserDescription), IsAdministrator, MaxConnections);
}

// Needs neither the connection limit, the administrator flag nor the description, so a password
// can be changed without reading the user first.
void TVORKELEngineInstance::ModifyServerUserPassword(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword) {
    CheckActive();
    FHandle->ModifyServerUserPassword(Ansi(UserName), Ansi(UserPassword));
}

void TVORKELEngineInstance::DeleteServerUser(const platform::UnicodeString& UserName) {
    CheckActive();
    FHandle->DeleteServerUser(Ansi(UserName));
}

void TVORKELEngineInstance::GetServerDatabaseNames(platform::TStringList& List) {
    CheckActive();
    List.Clear();
    FHandle->GetServerDatabaseNames(List);
}

void TVORKELEngineInstance::GetServerDatabase(const platform::UnicodeString& DatabaseName, platform::UnicodeString& DatabaseDescription, platform::UnicodeString& ServerPath) {
    CheckActive();
    std::string databasedescriptionText;
    std::string serverpathText;
    // The description comes before the path in this call and in the add and modify calls below.
    // Both are plain strings, so a swapped pair would compile and store each text in the other's
    // place.
    FHandle->GetServerDatabase(Ansi(DatabaseName), databasedescriptionText, serverpathText);
    DatabaseDescription = Wide(databasedescriptionText);
    ServerPath = Wide(serverpathText);
}

void TVORKELEngineInstance::AddServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath) {
    CheckActive();
    FHandle->AddServerDatabase(Ansi(DatabaseName), Ansi(DatabaseDescription), Ansi(ServerPath));
}

// DatabaseName selects the entry and there is no parameter for a new name, so this call offers no
// way to rename a database. Description and path are both sent, even if just one differs.
void TVORKELEngineInstance::ModifyServerDatabase(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& DatabaseDescription, const platform::UnicodeString& ServerPath) {
    CheckActive();
    FHandle->ModifyServerDatabase(Ansi(DatabaseName), Ansi(DatabaseDescription), Ansi(ServerPath));
}

void TVORKELEngineInstance::DeleteServerDatabase(const platform::UnicodeString& DatabaseName) {
    CheckActive();
    FHandle->DeleteServerDatabase(Ansi(DatabaseName));
}

void TVORKELEngineInstance::GetServerDatabaseUserNames(const platform::UnicodeString& DatabaseName, platform::TStringList& List) {
    CheckActive();
    List.Clear();
    FHandle->GetServerDatabaseUserNames(Ansi(DatabaseName), List);
}

// The manager reports rights as one integer, which is unpacked into the set. UserRights is
// replaced as a whole, not merged with what the caller had in it.
void TVORKELEngineInstance::GetServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, TDatabaseRights& UserRights) {
    CheckActive();
    // Starts at 0 so that the conversion below has a defined value even if the manager writes
    // nothing.
    int32_t rights = 0;
    FHandle->GetServerDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser), rights);
    UserRights = WordToDatabaseRights(rights);
}

void TVORKELEngineInstance::AddServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign) {
    CheckActive();
    // DatabaseRightsToWord packs the set into the integer form that GetServerDatabaseUser unpacks
    // with WordToDatabaseRights. The two conversions must agree on the meaning of each bit, or
    // rights would change between writing and reading.
    FHandle->AddServerDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser), DatabaseRightsToWord(RightsToAssign));
}

// Sends just the rights in RightsToAssign; nothing is merged here with rights the user already
// holds. To add one right, read the present set with GetServerDatabaseUser, extend it and pass the
// result.
void TVORKELEngineInstance::ModifyServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser, const TDatabaseRights& RightsToAssign) {
    CheckActive();
    FHandle->ModifyServerDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser), DatabaseRightsToWord(RightsToAssign));
}

void TVORKELEngineInstance::DeleteServerDatabaseUser(const platform::UnicodeString& DatabaseName, const platform::UnicodeString& AuthorizedUser) {
    CheckActive();
    FHandle->DeleteServerDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser));
}

void TVORKELEngineInstance::GetServerProcedureNames(platform::TStringList& List) {
    CheckActive();
    List.Clear();
    FHandle->GetServerProcedureNames(List);
}

// The description is the one value returned for a procedure besides its name. It goes through a
// local string, so ProcedureDescription is not touched until the manager has returned.
void TVORKELEngineInstance::GetServerProcedure(const platform::UnicodeString& ProcedureName, platform::UnicodeString& ProcedureDescription) {
    CheckActive();
    std::string proceduredescriptionText;
    FHandle->GetServerProcedure(Ansi(ProcedureName), proceduredescriptionText);
    ProcedureDescription = Wide(proceduredescriptionText);
}

void TVORKELEngineInstance::AddServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription) {
    CheckActive();
    FHandle->AddServerProcedure(Ansi(ProcedureName), Ansi(ProcedureDescription));
}

void TVORKELEngineInstance::ModifyServerProcedure(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& ProcedureDescription) {
    CheckActive();
    FHandle->ModifyServerProcedure(Ansi(ProcedureName), Ansi(ProcedureDescription));
}

void TVORKELEngineInstance::DeleteServerProcedure(const platform::UnicodeString& ProcedureName) {
    CheckActive();
    FHandle->DeleteServerProcedure(Ansi(ProcedureName));
}

void TVORKELEngineInstance::GetServerProcedureUserNames(const platform::UnicodeString& ProcedureName, platform::TStringList& List) {
    CheckActive();
    List.Clear();
    FHandle->GetServerProcedureUserNames(Ansi(ProcedureName), List);
}

// Procedure rights have their own set type and their own packing. The integer has the same type as
// for database rights, so the compiler would accept the wrong converter; keep the Byte pair for
// procedures and the Word pair for databases.
void TVORKELEngineInstance::GetServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, TProcedureRights& UserRights) {
    CheckActive();
    int32_t rights = 0;
    FHandle->GetServerProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser), rights);
    UserRights = ByteToProcedureRights(rights);
}

void TVORKELEngineInstance::AddServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign) {
    CheckActive();
    FHandle->AddServerProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser), ProcedureRightsToByte(RightsToAssign));
}

// As with database users, the set given here is sent as it stands, without looking up the rights
// assigned before.
void TVORKELEngineInstance::ModifyServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser, const TProcedureRights& RightsToAssign) {
    CheckActive();
    FHandle->ModifyServerProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser), ProcedureRightsToByte(RightsToAssign));
}

void TVORKELEngineInstance::DeleteServerProcedureUser(const platform::UnicodeString& ProcedureName, const platform::UnicodeString& AuthorizedUser) {
    CheckActive();
    FHandle->DeleteServerProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser));
}

void TVORKELEngineInstance::GetServerEventNames(platform::TStringList& List) {
    CheckActive();
    List.Clear();
    FHandle->GetServerEventNames(List);
}

// The settings are read into the engine's own structure and converted once the manager has
// returned. EventLastRun needs no conversion and is written by the manager directly, so it can
// change even if a later step throws.
void TVORKELEngineInstance::GetServerEvent(const platform::UnicodeString& EventName, TEventSettings& Settings, double& EventLastRun) {
    CheckActive();
    vorkelen::TVORKELServerEventSettings engine;
    FHandle->GetServerEvent(Ansi(EventName), engine, EventLastRun);
    Settings = EventSettingsFromEngine(engine);
}

void TVORKELEngineInstance::AddServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) {
    CheckActive();
    // The converted settings are a temporary that lives until the manager's call has ended.
    // EventSettingsToEngine is the counterpart of EventSettingsFromEngine above, so a setting
    // added to one has to be added to the other.
    FHandle->AddServerEvent(Ansi(EventName), EventSettingsToEngine(Settings));
}

void TVORKELEngineInstance::ModifyServerEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) {
    CheckActive();
    FHandle->ModifyServerEvent(Ansi(EventName), EventSettingsToEngine(Settings));
}

void TVORKELEngineInstance::DeleteServerEvent(const platform::UnicodeString& EventName) {
    CheckActive();
    FHandle->DeleteServerEvent(Ansi(EventName));
}

int32_t TVORKELEngineInstance::GetServerLogCount() {
    CheckActive();
    return FHandle->GetServerLogCount();
}

// The main server and the administration server are started and stopped by separate calls. Nothing
// here links them, so a caller who wants both running, or both stopped, makes two calls.
void TVORKELEngineInstance::StartMainServer() {
    CheckActive();
    FHandle->StartMainServer();
}

void TVORKELEngineInstance::StopMainServer() {
    CheckActive();
    FHandle->StopMainServer();
}

void TVORKELEngineInstance::StartAdminServer() {
    CheckActive();
    FHandle->StartAdminServer();
}

void TVORKELEngineInstance::StopAdminServer() {
    CheckActive();
    FHandle->StopAdminServer();
}

// The manager's value is returned without any shift to local time.
double TVORKELEngineInstance::GetServerUTCDateTime() {
    CheckActive();
    return FHandle->GetServerUTCDateTime();
}

int64_t TVORKELEngineInstance::GetServerUpTime() {
    CheckActive();
    return FHandle->GetServerUpTime();
}

double TVORKELEngineInstance::GetServerMemoryUsage() {
    CheckActive();
    return FHandle->GetServerMemoryUsage();
}

int32_t TVORKELEngineInstance::GetServerSessionCount() {
    CheckActive();
    return FHandle->GetServerSessionCount();
}

int32_t TVORKELEngineInstance::GetServerConnectedSessionCount() {
    CheckActive();
    return FHandle->GetServerConnectedSessionCount();
}

// Takes a session ID, not the SessionNum by which GetServerSessionInfo looks sessions up. Both are
// int32_t, so a mix-up compiles; use the SessionID which that method returns. The result is the
// manager's own answer.
bool TVORKELEngineInstance::DisconnectServerSession(int32_t SessionID) {
    CheckActive();
    return FHandle->DisconnectServerSession(SessionID);
}

bool TVORKELEngineInstance::RemoveServerSession(int32_t SessionID) {
    CheckActive();
    return FHandle->RemoveServerSession(SessionID);
}

// After DenyLogins and MaxConnections the manager takes the remaining values in exactly the
// reverse order of this method. The four numbers are all uint16_t, so a slip would go unnoticed:
// the caller's MaxDeadSessions, DeadSessionExpires, DeadSessionInterval and ConnectTimeout map to
// the manager's sixth, fifth, fourth and third arguments.
void TVORKELEngineInstance::GetServerConfig(bool& DenyLogins, uint16_t& MaxConnections,
                                            platform::TStringList& BlockedAddresses,
                                            platform::TStringList& AuthorizedAddresses,
                                            platform::UnicodeString& TempDirectory, uint16_t& MaxDeadSessions,
                                            uint16_t& DeadSessionExpires, uint16_t& DeadSessionInterval,
                                            uint16_t& ConnectTimeout) {
    CheckActive();
    // Both lists are emptied before the call, so entries the caller had in them do not mix with
    // the configured addresses. They have the same type, and the manager takes the authorized list
    // first.
    BlockedAddresses.Clear();
    AuthorizedAddresses.Clear();
    std::string directory;
    FHandle->GetServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                             MaxDeadSessions, directory, AuthorizedAddresses, BlockedAddresses);
    TempDirectory = Wide(directory);
}

// Sends the whole configuration in the same reversed order as GetServerConfig. With 5, 60, 30 and
// 180 as the last four arguments here, the manager receives 180, 30, 60 and 5. To change one
// value, read all of them first and pass the rest back.
void TVORKELEngineInstance::ModifyServerConfig(bool DenyLogins, uint16_t MaxConnections,
                                               const platform::TStringList& BlockedAddresses,
                                               const platform::TStringList& AuthorizedAddresses,
                                               const platform::UnicodeString& TempDirectory, uint16_t MaxDeadSessions,
                                               uint16_t DeadSessionExpires, uint16_t DeadSessionInterval,
                                               uint16_t ConnectTimeout) {
    CheckActive();
    FHandle->ModifyServerConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                                MaxDeadSessions, Ansi(TempDirectory), AuthorizedAddresses, BlockedAddresses);
}

// Number goes to the manager unchanged, with no range check here. LogRecordOf turns the engine's
// record into the TLogRecord that callers use.
TLogRecord TVORKELEngineInstance::GetServerLogRecord(int32_t Number) {
    CheckActive();
    return LogRecordOf(FHandle->GetServerLogRecord(Number));
}

// SessionNum selects the session and SessionID is an output. Callers must test the result before
// using any output, because the numbers, dates and flag are passed straight to the manager while
// the texts are set just for a session that was found.
bool TVORKELEngineInstance::GetServerSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                                 double& LastConnectedOn, platform::UnicodeString& UserName,
                                                 platform::UnicodeString& UserAddress, bool& Encrypted,
                                                 platform::UnicodeString& LastUserAddress) {
    CheckActive();
    std::string user;
    std::string address;
    std::string last;
    const bool found =
        FHandle->GetServerSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, user, address, Encrypted, last);
    // When no session is found, the three texts keep what the caller had in them, so a loop that
    // reuses its variables would still see the previous session's user name and addresses.
    if (found) {
        UserName = Wide(user);
        UserAddress = Wide(address);
        LastUserAddress = Wide(last);
    }
    return found;
}

}  // namespace vorkeltb
