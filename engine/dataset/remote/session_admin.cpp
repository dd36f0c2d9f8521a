// The server administration of a remote session component: each operation
// needs an active session, converts its texts and sets and forwards to the
// session manager, which sends the request and raises the server's error.
#include "engine/dataset/session/session.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkeltb {

namespace {

// Carries the component's administration calls over to the session manager and brings the answers
// back in the component's types. Texts are narrowed on the way out; returned texts land in local
// strings and are widened after the manager has returned, so an exception leaves the caller's
// texts as they were. Rights and event settings pass through the conversions of remote_types. The
// name readers obtain the manager before they clear the caller's list. This layer keeps no results
// between calls, and the manager's argument order differs from the component's in several places.
std::string Ansi(const platform::UnicodeString& Text) { return platform::UnicodeToAnsi(Text); }
// The counterpart for answers, applied to texts that the manager has already delivered.
platform::UnicodeString Wide(const std::string& Text) { return platform::AnsiToUnicode(Text); }

}  // namespace

// ---- Users ------------------------------------------------------------------------------

void TVORKELSession::GetRemoteUserNames(platform::TStringList& List) {
    // The manager is obtained before the list is cleared: if RemoteManager() raises, the caller's
    // names are still there. Once the list is cleared, a failing request no longer leaves the old
    // names behind. The other name readers keep the same order.
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    List.Clear();
    manager.GetRemoteUserNames(List);
}

void TVORKELSession::GetRemoteUser(const platform::UnicodeString& UserName, platform::UnicodeString& UserPassword,
                                   uint16_t& MaxConnections, bool& IsAdministrator,
                                   platform::UnicodeString& UserDescription) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    std::string password;
    std::string description;
    // The manager takes the description before the two account settings and the administrator flag
    // before the connection limit, unlike this method's own parameters. The flag and the limit are
    // passed straight through as the caller's variables, so unlike the texts they are not shielded
    // by locals if the call fails partway.
    manager.GetRemoteUser(Ansi(UserName), password, description, IsAdministrator, MaxConnections);
    UserPassword = Wide(password);
    UserDescription = Wide(description);
}

void TVORKELSession::AddRemoteUser(const platform::UnicodeString& UserName, const platform::UnicodeString& UserPassword,
                                   uint16_t MaxConnections, bool IsAdministrator,
                                   const platform::UnicodeString& UserDescription) {
    // The last two arguments swap places compared with this method's signature. A bool and a
    // uint16_t convert into each other silently, so passing them in the wrong order would still
    // compile, and a limit of 10 would arrive as true while the flag became a limit of 0 or 1.
    RemoteManager().AddRemoteUser(Ansi(UserName), Ansi(UserPassword), Ansi(UserDescription), IsAdministrator,
                                  MaxConnections);
}

void TVORKELSession::ModifyRemoteUser(const platform::UnicodeString& UserName,
                                      const platform::UnicodeString& UserPassword, uint16_t MaxConnections,
                                      bool IsAdministrator, const platform::UnicodeString& UserDescription) {
    // Uses the same changed order as AddRemoteUser. The password goes along with the other
    // settings, so a caller that wants to change just the limit has to supply a password too, for
    // instance the one GetRemoteUser returned.
    RemoteManager().ModifyRemoteUser(Ansi(UserName), Ansi(UserPassword), Ansi(UserDescription), IsAdministrator,
                                     MaxConnections);
}

void TVORKELSession::ModifyRemoteUserPassword(const platform::UnicodeString& UserName,
                                              const platform::UnicodeString& UserPassword) {
    // Changes the password without touching on the limit, the flag or the description, which
    // ModifyRemoteUser would need as well.
    RemoteManager().ModifyRemoteUserPassword(Ansi(UserName), Ansi(UserPassword));
}

void TVORKELSession::DeleteRemoteUser(const platform::UnicodeString& UserName) {
    RemoteManager().DeleteRemoteUser(Ansi(UserName));
}

// ---- Databases ------------------------------------------------------------------------------

void TVORKELSession::GetRemoteDatabaseNames(platform::TStringList& List) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    List.Clear();
    manager.GetRemoteDatabaseNames(List);
}

void TVORKELSession::GetRemoteDatabase(const platform::UnicodeString& DatabaseName,
                                       platform::UnicodeString& DatabaseDescription,
                                       platform::UnicodeString& ServerPath) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    std::string description;
    std::string path;
    // Both results are strings of the same type, so the order, description and then path, is not
    // checked by the compiler.
    manager.GetRemoteDatabase(Ansi(DatabaseName), description, path);
    DatabaseDescription = Wide(description);
    ServerPath = Wide(path);
}

void TVORKELSession::AddRemoteDatabase(const platform::UnicodeString& DatabaseName,
                                       const platform::UnicodeString& DatabaseDescription,
                                       const platform::UnicodeString& ServerPath) {
    RemoteManager().AddRemoteDatabase(Ansi(DatabaseName), Ansi(DatabaseDescription), Ansi(ServerPath));
}

void TVORKELSession::ModifyRemoteDatabase(const platform::UnicodeString& DatabaseName,
                                          const platform::UnicodeString& DatabaseDescription,
                                          const platform::UnicodeString& ServerPath) {
    RemoteManager().ModifyRemoteDatabase(Ansi(DatabaseName), Ansi(DatabaseDescription), Ansi(ServerPath));
}

void TVORKELSession::DeleteRemoteDatabase(const platform::UnicodeString& DatabaseName) {
    RemoteManager().DeleteRemoteDatabase(Ansi(DatabaseName));
}

void TVORKELSession::GetRemoteDatabaseUserNames(const platform::UnicodeString& DatabaseName,
                                                platform::TStringList& List) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // Cleared even if the database turns out to have no users, so an empty answer gives an empty
    // list and not the names of the database asked about before.
    List.Clear();
    manager.GetRemoteDatabaseUserNames(Ansi(DatabaseName), List);
}

void TVORKELSession::GetRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                           const platform::UnicodeString& AuthorizedUser,
                                           TDatabaseRights& UserRights) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // Starting from 0 means that no right is granted unless the manager sets its bit. A word of 3,
    // for example, becomes drRead and drInsert.
    int32_t rights = 0;
    manager.GetRemoteDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser), rights);
    // The set is replaced as a whole, not merged, so rights the caller had in it before are gone.
    // If the request raises, this line is not reached and the old set stays.
    UserRights = WordToDatabaseRights(rights);
}

void TVORKELSession::AddRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                           const platform::UnicodeString& AuthorizedUser,
                                           const TDatabaseRights& RightsToAssign) {
    // The set travels as one word, bit k for the k-th right; an empty set is sent as 0 and is not
    // refused here.
    RemoteManager().AddRemoteDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser),
                                          DatabaseRightsToWord(RightsToAssign));
}

void TVORKELSession::ModifyRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                              const platform::UnicodeString& AuthorizedUser,
                                              const TDatabaseRights& RightsToAssign) {
    // Sends just the rights given, without merging in those the user already holds. To add a
    // single right, read the set with GetRemoteDatabaseUser, insert the right and pass the whole
    // set here.
    RemoteManager().ModifyRemoteDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser),
                                             DatabaseRightsToWord(RightsToAssign));
}

void TVORKELSession::DeleteRemoteDatabaseUser(const platform::UnicodeString& DatabaseName,
                                              const platform::UnicodeString& AuthorizedUser) {
    RemoteManager().DeleteRemoteDatabaseUser(Ansi(DatabaseName), Ansi(AuthorizedUser));
}

// ---- Procedures -------------------------------------------------------------------------------

void TVORKELSession::GetRemoteProcedureNames(platform::TStringList& List) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    List.Clear();
    manager.GetRemoteProcedureNames(List);
}

void TVORKELSession::GetRemoteProcedure(const platform::UnicodeString& ProcedureName,
                                        platform::UnicodeString& ProcedureDescription) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    std::string description;
    // The description goes through a local because the manager fills a std::string while the
    // caller holds a UnicodeString.
    manager.GetRemoteProcedure(Ansi(ProcedureName), description);
    ProcedureDescription = Wide(description);
}

void TVORKELSession::AddRemoteProcedure(const platform::UnicodeString& ProcedureName,
                                        const platform::UnicodeString& ProcedureDescription) {
    RemoteManager().AddRemoteProcedure(Ansi(ProcedureName), Ansi(ProcedureDescription));
}

void TVORKELSession::ModifyRemoteProcedure(const platform::UnicodeString& ProcedureName,
                                           const platform::UnicodeString& ProcedureDescription) {
    RemoteManager().ModifyRemoteProcedure(Ansi(ProcedureName), Ansi(ProcedureDescription));
}

void TVORKELSession::DeleteRemoteProcedure(const platform::UnicodeString& ProcedureName) {
    RemoteManager().DeleteRemoteProcedure(Ansi(ProcedureName));
}

void TVORKELSession::GetRemoteProcedureUserNames(const platform::UnicodeString& ProcedureName,
                                                 platform::TStringList& List) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    List.Clear();
    manager.GetRemoteProcedureUserNames(Ansi(ProcedureName), List);
}

void TVORKELSession::GetRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                            const platform::UnicodeString& AuthorizedUser,
                                            TProcedureRights& UserRights) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // Procedure rights use the same int32_t carrier as database rights, but just bit 0 is decoded.
    // The two kinds of word must not be mixed: bit 0 means drRead in one and prExecute in the
    // other.
    int32_t rights = 0;
    manager.GetRemoteProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser), rights);
    UserRights = ByteToProcedureRights(rights);
}

void TVORKELSession::AddRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                            const platform::UnicodeString& AuthorizedUser,
                                            const TProcedureRights& RightsToAssign) {
    // With a single procedure right the value is 1 for a set that holds prExecute and 0 for an
    // empty one.
    RemoteManager().AddRemoteProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser),
                                           ProcedureRightsToByte(RightsToAssign));
}

void TVORKELSession::ModifyRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                               const platform::UnicodeString& AuthorizedUser,
                                               const TProcedureRights& RightsToAssign) {
    // As with databases, the value describes the rights given here and is not combined with the
    // present ones; an empty set passes 0.
    RemoteManager().ModifyRemoteProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser),
                                              ProcedureRightsToByte(RightsToAssign));
}

void TVORKELSession::DeleteRemoteProcedureUser(const platform::UnicodeString& ProcedureName,
                                               const platform::UnicodeString& AuthorizedUser) {
    RemoteManager().DeleteRemoteProcedureUser(Ansi(ProcedureName), Ansi(AuthorizedUser));
}

// ---- Scheduled events ---------------------------------------------------------------------------

void TVORKELSession::GetRemoteEventNames(platform::TStringList& List) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    List.Clear();
    manager.GetRemoteEventNames(List);
}

void TVORKELSession::GetRemoteEvent(const platform::UnicodeString& EventName, TEventSettings& Settings,
                                    double& EventLastRun) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // The engine's form is filled first and converted afterwards, because its day numbers count
    // from 1 and Settings counts from 0. EventLastRun needs no conversion and is written by the
    // manager directly.
    vorkelen::TVORKELServerEventSettings engine;
    manager.GetRemoteEvent(Ansi(EventName), engine, EventLastRun);
    // Replaces the whole struct, so nothing the caller had put into Settings remains.
    Settings = EventSettingsFromEngine(engine);
}

void TVORKELSession::AddRemoteEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) {
    // The last run is no part of TEventSettings and so is not sent; GetRemoteEvent hands it out
    // separately.
    RemoteManager().AddRemoteEvent(Ansi(EventName), EventSettingsToEngine(Settings));
}

void TVORKELSession::ModifyRemoteEvent(const platform::UnicodeString& EventName, const TEventSettings& Settings) {
    // Passes the complete settings, not a difference. A caller changing one field should start
    // from what GetRemoteEvent returned, since fields left at their defaults are sent as well.
    RemoteManager().ModifyRemoteEvent(Ansi(EventName), EventSettingsToEngine(Settings));
}

void TVORKELSession::DeleteRemoteEvent(const platform::UnicodeString& EventName) {
    RemoteManager().DeleteRemoteEvent(Ansi(EventName));
}

// ---- Configuration, log and server state ---------------------------------------------------------

void TVORKELSession::GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections,
                                     platform::TStringList& BlockedAddresses,
                                     platform::TStringList& AuthorizedAddresses,
                                     platform::UnicodeString& TempDirectory, uint16_t& MaxDeadSessions,
                                     uint16_t& DeadSessionExpires, uint16_t& DeadSessionInterval,
                                     uint16_t& ConnectTimeout) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    // Both lists are emptied before the request, so if it fails the caller may be left without the
    // old addresses, while TempDirectory keeps its text.
    BlockedAddresses.Clear();
    AuthorizedAddresses.Clear();
    std::string directory;
    // The manager takes the four timing and session values in the reverse of this method's order,
    // and the authorized list before the blocked one. The numbers are all uint16_t and the lists
    // share one type, so a slip would compile and quietly exchange, say, the timeout with the
    // dead-session limit or the allowed addresses with the blocked ones.
    manager.GetRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval, DeadSessionExpires,
                            MaxDeadSessions, directory, AuthorizedAddresses, BlockedAddresses);
    TempDirectory = Wide(directory);
}

void TVORKELSession::ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections,
                                        const platform::TStringList& BlockedAddresses,
                                        const platform::TStringList& AuthorizedAddresses,
                                        const platform::UnicodeString& TempDirectory, uint16_t MaxDeadSessions,
                                        uint16_t DeadSessionExpires, uint16_t DeadSessionInterval,
                                        uint16_t ConnectTimeout) {
    // Has to follow the same order as the call in GetRemoteConfig, or a configuration that is read
    // and written back unchanged would come out with its values exchanged.
    RemoteManager().ModifyRemoteConfig(DenyLogins, MaxConnections, ConnectTimeout, DeadSessionInterval,
                                       DeadSessionExpires, MaxDeadSessions, Ansi(TempDirectory), AuthorizedAddresses,
                                       BlockedAddresses);
}

// Asked anew on each call, so the count can change between this call and a later
// GetRemoteLogRecord.
int32_t TVORKELSession::GetRemoteLogCount() { return RemoteManager().GetRemoteLogCount(); }

TLogRecord TVORKELSession::GetRemoteLogRecord(int32_t Number) {
    // Number is forwarded as given, without a range check in this layer. LogRecordOf copies the
    // bytes, so the returned record does not depend on the manager's own record afterwards.
    return LogRecordOf(RemoteManager().GetRemoteLogRecord(Number));
}

void TVORKELSession::StartRemoteServer() { RemoteManager().StartRemoteServer(); }
void TVORKELSession::StopRemoteServer() { RemoteManager().StopRemoteServer(); }
double TVORKELSession::GetRemoteUTCDateTime() { return RemoteManager().GetRemoteUTCDateTime(); }
double TVORKELSession::GetRemoteDateTime() { return RemoteManager().GetRemoteDateTime(); }
int64_t TVORKELSession::GetRemoteUpTime() { return RemoteManager().GetRemoteUpTime(); }
double TVORKELSession::GetRemoteMemoryUsage() { return RemoteManager().GetRemoteMemoryUsage(); }
int32_t TVORKELSession::GetRemoteSessionCount() { return RemoteManager().GetRemoteSessionCount(); }
int32_t TVORKELSession::GetRemoteConnectedSessionCount() { return RemoteManager().GetRemoteConnectedSessionCount(); }

bool TVORKELSession::GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                          double& LastConnectedOn, platform::UnicodeString& UserName,
                                          platform::UnicodeString& UserAddress, bool& Encrypted,
                                          platform::UnicodeString& LastUserAddress) {
    vorkelen::TVORKELSessionManager& manager = RemoteManager();
    std::string user;
    std::string address;
    std::string last;
    // A session that is not found is reported by the result and not by an exception. The number,
    // dates and Encrypted are handed to the manager as the caller's own variables, so they should
    // be read just when the result is true.
    const bool found =
        manager.GetRemoteSessionInfo(SessionNum, SessionID, CreatedOn, LastConnectedOn, user, address, Encrypted, last);
    // On false the three texts keep what the caller had in them, instead of being overwritten with
    // the empty locals.
    if (found) {
        UserName = Wide(user);
        UserAddress = Wide(address);
        LastUserAddress = Wide(last);
    }
    return found;
}

bool TVORKELSession::DisconnectRemoteSession(int32_t SessionID) {
    // Expects the SessionID that GetRemoteSessionInfo returns, not the SessionNum used to look a
    // session up. Both are int32_t, so the compiler does not tell them apart.
    return RemoteManager().DisconnectRemoteSession(SessionID);
}
// Takes the same kind of identifier as DisconnectRemoteSession and passes the manager's answer on,
// so the caller has to look at the result to learn whether it worked.
bool TVORKELSession::RemoveRemoteSession(int32_t SessionID) { return RemoteManager().RemoveRemoteSession(SessionID); }

platform::UnicodeString TVORKELSession::GetRemoteEngineVersion() {
    return Wide(RemoteManager().GetRemoteEngineVersion());
}
platform::UnicodeString TVORKELSession::GetRemoteServerName() { return Wide(RemoteManager().GetRemoteServerName()); }
platform::UnicodeString TVORKELSession::GetRemoteServerDescription() {
    return Wide(RemoteManager().GetRemoteServerDescription());
}
platform::UnicodeString TVORKELSession::GetRemoteMainAddress() { return Wide(RemoteManager().GetRemoteMainAddress()); }
platform::UnicodeString TVORKELSession::GetRemoteAdminAddress() {
    return Wide(RemoteManager().GetRemoteAdminAddress());
}
int32_t TVORKELSession::GetRemoteMainPort() { return RemoteManager().GetRemoteMainPort(); }
int32_t TVORKELSession::GetRemoteMainThreadCacheSize() { return RemoteManager().GetRemoteMainThreadCacheSize(); }
int32_t TVORKELSession::GetRemoteAdminPort() { return RemoteManager().GetRemoteAdminPort(); }
int32_t TVORKELSession::GetRemoteAdminThreadCacheSize() { return RemoteManager().GetRemoteAdminThreadCacheSize(); }
void TVORKELSession::RemoveAllRemoteMemoryTables() { RemoteManager().RemoveAllRemoteMemoryTables(); }

}  // namespace vorkeltb
