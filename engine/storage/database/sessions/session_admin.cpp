// The administration of a database server through a remote session, and
// calls of server procedures: each operation is one request and its reply
// in the session's request frame (session lock, connection check, request
// code and parameters, SendReceive, the server's error, the reply's
// parameters). Results are read into locals first and handed out only when
// the whole reply has been read, so a damaged reply changes nothing.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/database/sessions/remote_request.h"
#include "engine/storage/database/sessions/session_manager.h"

namespace vorkelen {
namespace {

// Servers from 4.09 on keep a connection limit per user.
constexpr int64_t kVersionUserMaxConnections = 40900;
// Reported by GetRemoteUser for a server older than 4.09, whose reply holds no limit to read.
constexpr uint16_t kDefaultUserMaxConnections = 100;
// A user's change of a password has a code without a name.
constexpr uint16_t kRequestModifyUserPassword = 840;

// RunRequest takes both a pack step and a read step; these two fill the place where a request has
// no parameters or its reply has no values.
void NoParams(TVORKELRemoteWire&) {}
void NoReply(TVORKELRemoteWire&) {}

// VORKEL_UNCOMPRESS is the 15002 named in the comments of this unit. It is raised with the
// server's location, and since it does not return, callers need no path for going on with a
// damaged reply.
[[noreturn]] void RaiseDamagedReply(TVORKELSessionManager& Session) {
    Session.EngineManager()->RaiseError(vorkelcn::VORKEL_UNCOMPRESS, {.RemoteName = Session.GetRemoteLocation()});
}

// A parameter of exactly Size bytes.
void UnpackFixed(TVORKELSessionManager& Session, void* Buffer, int32_t Size) {
    // The length Unpack answers must match exactly. A day-flag parameter for which it answers 5
    // instead of 7 raises here and cannot pass for a complete set of flags.
    if (Session.RemoteWire().Unpack(Buffer, Size) != Size) RaiseDamagedReply(Session);
}

// The counterpart of UnpackList: a 4-byte count, then the strings in list order. An empty list
// still sends its count of 0, which matters in ModifyRemoteConfig, where a second list follows and
// the count tells where the first one ends.
void PackList(TVORKELRemoteWire& Wire, const platform::TStringList& List) {
    Wire.PackValue<int32_t>(List.Count());
    for (int i = 0; i < List.Count(); ++i) Wire.PackString(List[i]);
}

// A count and that many strings. The count is checked against what is left
// of the reply (each string takes at least its 4-byte length), so a damaged
// count raises 15002 instead of driving a long loop.
std::vector<std::string> UnpackList(TVORKELSessionManager& Session) {
    TVORKELRemoteWire& wire = Session.RemoteWire();
    const int32_t count = wire.UnpackValue<int32_t>();
    // The remaining size is taken after the count itself has been read. With 40 bytes left a count
    // of 10 passes, while 11 or -1 raises. The test has to come before the vector is sized,
    // because -1 cast to size_t would ask for an enormous allocation.
    if (count < 0 || count > wire.RemainingReplySize() / 4) RaiseDamagedReply(Session);
    std::vector<std::string> entries(static_cast<std::size_t>(count));
    for (std::string& entry : entries) wire.UnpackString(entry);
    return entries;
}

// Appends without clearing, so a caller that wants a fresh list clears it first, as the getters of
// names do.
void AddAll(platform::TStringList& List, const std::vector<std::string>& Entries) {
    for (const std::string& entry : Entries) List.Add(entry);
}

// The shape most administration requests share: texts as the parameters, in
// order, and a reply without parameters.
template <typename... TTexts>
void SendTexts(TVORKELSessionManager& Session, uint16_t Code, const TTexts&... Texts) {
    // The fold over the comma operator packs strictly from left to right, so the order of the
    // arguments at the call is the order of the parameters in the request. The texts all have the
    // same type, so the compiler does not notice two that are exchanged.
    RunRequest(Session, Code, [&](TVORKELRemoteWire& W) { (W.PackString(Texts), ...); }, NoReply);
}

// Texts as the parameters and a list of names as the reply, added to List.
template <typename... TTexts>
void RequestNames(TVORKELSessionManager& Session, uint16_t Code, platform::TStringList& List, const TTexts&... Texts) {
    // Without texts the fold is empty and the request carries no parameters, as for
    // GetRemoteUserNames. In the reply step UnpackList runs to its end before AddAll touches List,
    // so a damaged reply adds no names, not even the ones read before the damage.
    RunRequest(
        Session, Code, [&](TVORKELRemoteWire& W) { (W.PackString(Texts), ...); },
        [&](TVORKELRemoteWire&) { AddAll(List, UnpackList(Session)); });
}

// A request about one authorised user of a database or procedure: its name,
// the user's, and for adding and modifying the rights to assign.
void SendAuthorizedUserRequest(TVORKELSessionManager& Session, uint16_t Code, const std::string& ObjectName,
                               const std::string& AuthorizedUser, const int32_t* RightsToAssign) {
    // The steps capture the arguments by reference. That holds because RunRequest calls both
    // before it returns and keeps neither.
    RunRequest(
        Session, Code,
        [&](TVORKELRemoteWire& W) {
            W.PackString(ObjectName);
            W.PackString(AuthorizedUser);
            // A null pointer means that the request has no rights parameter at all, as for a
            // deletion. Rights of 0 are still a value and are packed as the third parameter, which
            // is why this is a pointer and not a number with a special meaning for 0.
            if (RightsToAssign != nullptr) W.PackValue<int32_t>(*RightsToAssign);
        },
        NoReply);
}

// The rights of one authorised user of a database or procedure.
void RequestAuthorizedUserRights(TVORKELSessionManager& Session, uint16_t Code, const std::string& ObjectName,
                                 const std::string& AuthorizedUser, int32_t& UserRights) {
    // Sends the same two parameters as a deletion, so only the request code tells them apart.
    // UserRights is assigned once its single value has been read, and an error raised earlier
    // leaves it as it was.
    RunRequest(
        Session, Code,
        [&](TVORKELRemoteWire& W) {
            W.PackString(ObjectName);
            W.PackString(AuthorizedUser);
        },
        [&](TVORKELRemoteWire& W) { UserRights = W.UnpackValue<int32_t>(); });
}

// Adding or modifying a user; servers from 4.09 on also take the limit.
void SendUserRequest(TVORKELSessionManager& Session, uint16_t Code, const std::string& UserName,
                     const std::string& UserPassword, const std::string& UserDescription, bool IsAdministrator,
                     uint16_t MaxConnections) {
    // Serves AddRemoteUser and ModifyRemoteUser, which differ in the request code alone, so a
    // change to the parameters here affects both requests.
    RunRequest(
        Session, Code,
        [&](TVORKELRemoteWire& W) {
            W.PackString(UserName);
            W.PackString(UserPassword);
            W.PackString(UserDescription);
            W.PackBoolean(IsAdministrator);
            // The version is looked up while packing, after RunRequest has called
            // CheckForConnection, and not at the start of the call. A server at 40800 gets four
            // parameters and the limit is left out without an error; a server at 40900 gets five.
            if (Session.RemoteEngineVersion() >= kVersionUserMaxConnections) W.PackValue<uint16_t>(MaxConnections);
        },
        NoReply);
}

// The settings of an event in the order of their parameters.
void PackEventSettings(TVORKELRemoteWire& Wire, const TVORKELServerEventSettings& Settings) {
    // The order and the widths are an agreement with the server. UnpackEventSettings reads the
    // same sequence from a reply, so a field added or moved here has to be added or moved there
    // too.
    Wire.PackString(Settings.EventDescription);
    Wire.PackValue<uint8_t>(Settings.EventRunType);
    Wire.PackValue<double>(Settings.EventStartDate);
    Wire.PackValue<double>(Settings.EventEndDate);
    Wire.PackValue<double>(Settings.EventStartTime);
    Wire.PackValue<double>(Settings.EventEndTime);
    Wire.PackValue<uint16_t>(Settings.EventInterval);
    std::array<uint8_t, 7> days{};
    // The seven flags travel as one parameter of seven bytes, each exactly 0 or 1. With only
    // indexes 0 and 2 set, the bytes are 1 0 1 0 0 0 0.
    for (std::size_t i = 0; i < days.size(); ++i) days[i] = Settings.EventDays[i] ? 1 : 0;
    Wire.Pack(days.data(), static_cast<int32_t>(days.size()));
    Wire.PackValue<uint8_t>(Settings.EventDayOfMonth);
    Wire.PackValue<uint8_t>(Settings.EventDayOfWeek);
    std::array<uint8_t, 12> months{};
    // The months follow the same scheme in twelve bytes, index 0 first.
    for (std::size_t i = 0; i < months.size(); ++i) months[i] = Settings.EventMonths[i] ? 1 : 0;
    Wire.Pack(months.data(), static_cast<int32_t>(months.size()));
}

// Adding or modifying a scheduled event.
void SendEventRequest(TVORKELSessionManager& Session, uint16_t Code, const std::string& EventName,
                      const TVORKELServerEventSettings& Settings) {
    RunRequest(
        Session, Code,
        [&](TVORKELRemoteWire& W) {
            // The name goes ahead of the settings and is not part of them, so the same
            // PackEventSettings serves adding and modifying.
            W.PackString(EventName);
            PackEventSettings(W, Settings);
        },
        NoReply);
}

// Fills a local and returns it by value, so an error in the middle of the reply never reaches the
// caller's settings. It takes only the settings from the reply; what follows them, such as the
// time of the last run, is left for the caller to read.
TVORKELServerEventSettings UnpackEventSettings(TVORKELSessionManager& Session) {
    TVORKELRemoteWire& wire = Session.RemoteWire();
    TVORKELServerEventSettings settings;
    wire.UnpackString(settings.EventDescription);
    settings.EventRunType = wire.UnpackValue<uint8_t>();
    settings.EventStartDate = wire.UnpackValue<double>();
    settings.EventEndDate = wire.UnpackValue<double>();
    settings.EventStartTime = wire.UnpackValue<double>();
    settings.EventEndTime = wire.UnpackValue<double>();
    settings.EventInterval = wire.UnpackValue<uint16_t>();
    std::array<uint8_t, 7> days{};
    UnpackFixed(Session, days.data(), static_cast<int32_t>(days.size()));
    // Any byte other than 0 counts as set, so the reader accepts more than PackEventSettings
    // writes.
    for (std::size_t i = 0; i < days.size(); ++i) settings.EventDays[i] = days[i] != 0;
    settings.EventDayOfMonth = wire.UnpackValue<uint8_t>();
    settings.EventDayOfWeek = wire.UnpackValue<uint8_t>();
    std::array<uint8_t, 12> months{};
    UnpackFixed(Session, months.data(), static_cast<int32_t>(months.size()));
    for (std::size_t i = 0; i < months.size(); ++i) settings.EventMonths[i] = months[i] != 0;
    return settings;
}

}  // namespace

// ---- Users -------------------------------------------------------------------------------

void TVORKELSessionManager::GetRemoteUserNames(platform::TStringList& UserNamesList) {
    // Cleared ahead of the remote check, so the list ends up empty, and not with the names of an
    // earlier call, when the session is local or the request raises. The other getters of names
    // follow the same order.
    UserNamesList.Clear();
    if (!FIsRemote) return;
    RequestNames(*this, vorkelcn::REQUEST_GETUSERNAMES, UserNamesList);
}

void TVORKELSessionManager::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          uint16_t& MaxConnections) {
    // For a local session the outputs keep what the caller put in them, and nothing reports that
    // no request was made. A caller that reads them regardless has to initialise them.
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_GETUSER, [&](TVORKELRemoteWire& W) { W.PackString(UserName); },
        [&](TVORKELRemoteWire& W) {
            std::string password, description;
            W.UnpackString(password);
            W.UnpackString(description);
            const bool administrator = W.UnpackBoolean();
            // The limit is the last value of the reply and is there only from 40900 on. The test
            // has to mirror the one in SendUserRequest, or an older server's reply would be asked
            // for a value it does not hold.
            const uint16_t maxConnections = FRemoteEngineVersion >= kVersionUserMaxConnections
                                                ? W.UnpackValue<uint16_t>()
                                                : kDefaultUserMaxConnections;
            // The outputs are assigned after the last read. Moving one of these lines up between
            // the reads would let an error leave the values of two different users mixed.
            UserPassword = password;
            UserDescription = description;
            IsAdministrator = administrator;
            MaxConnections = maxConnections;
        });
}

void TVORKELSessionManager::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) {
    // A local session returns here without a request and without an error, as in the other methods
    // that add, modify or delete on the server. Success therefore does not prove that anything was
    // sent.
    if (!FIsRemote) return;
    SendUserRequest(*this, vorkelcn::REQUEST_ADDUSER, UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TVORKELSessionManager::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                             const std::string& UserDescription, bool IsAdministrator,
                                             uint16_t MaxConnections) {
    if (!FIsRemote) return;
    // Password, description, administrator flag and limit are sent together whatever has changed.
    // A caller that wants to change just one of them has to supply the others as well, for
    // instance from GetRemoteUser.
    SendUserRequest(*this, vorkelcn::REQUEST_MODIFYUSER, UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
}

void TVORKELSessionManager::ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword) {
    if (!FIsRemote) return;
    // Carries the name and the new password only, so the caller need not know the user's other
    // settings, as it must for ModifyRemoteUser.
    SendTexts(*this, kRequestModifyUserPassword, UserName, UserPassword);
}

void TVORKELSessionManager::DeleteRemoteUser(const std::string& UserName) {
    if (!FIsRemote) return;
    SendTexts(*this, vorkelcn::REQUEST_DELETEUSER, UserName);
}

// ---- Databases -----------------------------------------------------------------------------

void TVORKELSessionManager::GetRemoteDatabaseNames(platform::TStringList& DatabaseNamesList) {
    DatabaseNamesList.Clear();
    if (!FIsRemote) return;
    RequestNames(*this, vorkelcn::REQUEST_GETDBNAMES, DatabaseNamesList);
}

void TVORKELSessionManager::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                              std::string& ServerPath) {
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_GETDB, [&](TVORKELRemoteWire& W) { W.PackString(DatabaseName); },
        [&](TVORKELRemoteWire& W) {
            // The reply has the description before the path, the order in which AddRemoteDatabase
            // sends them, and does not repeat the name.
            std::string description, path;
            W.UnpackString(description);
            W.UnpackString(path);
            DatabaseDescription = description;
            ServerPath = path;
        });
}

void TVORKELSessionManager::AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                              const std::string& ServerPath) {
    if (!FIsRemote) return;
    // Name, description, path: all three are strings, and only their position tells the server
    // which is which.
    SendTexts(*this, vorkelcn::REQUEST_ADDDB, DatabaseName, DatabaseDescription, ServerPath);
}

void TVORKELSessionManager::ModifyRemoteDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription,
                                                 const std::string& ServerPath) {
    if (!FIsRemote) return;
    // DatabaseName is sent once and selects the database, so this request has no place for a new
    // name beside the old one.
    SendTexts(*this, vorkelcn::REQUEST_MODIFYDB, DatabaseName, DatabaseDescription, ServerPath);
}

void TVORKELSessionManager::DeleteRemoteDatabase(const std::string& DatabaseName) {
    if (!FIsRemote) return;
    SendTexts(*this, vorkelcn::REQUEST_DELETEDB, DatabaseName);
}

void TVORKELSessionManager::GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                                       platform::TStringList& DatabaseUserNamesList) {
    DatabaseUserNamesList.Clear();
    if (!FIsRemote) return;
    // DatabaseName is the request's parameter although it stands after the list; RequestNames
    // takes its texts as a trailing pack, so they come last in the call.
    RequestNames(*this, vorkelcn::REQUEST_GETDBUSERNAMES, DatabaseUserNamesList, DatabaseName);
}

void TVORKELSessionManager::GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  int32_t& UserRights) {
    if (!FIsRemote) return;
    // The rights pass through as one 32-bit number; nothing here interprets or checks it.
    RequestAuthorizedUserRights(*this, vorkelcn::REQUEST_GETDBUSER, DatabaseName, AuthorizedUser, UserRights);
}

void TVORKELSessionManager::AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                                  int32_t RightsToAssign) {
    if (!FIsRemote) return;
    // The address of the by-value parameter is good enough, because the request is packed, sent
    // and answered before this method returns.
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_ADDDBUSER, DatabaseName, AuthorizedUser, &RightsToAssign);
}

void TVORKELSessionManager::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!FIsRemote) return;
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_MODIFYDBUSER, DatabaseName, AuthorizedUser, &RightsToAssign);
}

void TVORKELSessionManager::DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser) {
    if (!FIsRemote) return;
    // With nullptr the request ends after the user's name.
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_DELETEDBUSER, DatabaseName, AuthorizedUser, nullptr);
}

// ---- Procedures ----------------------------------------------------------------------------

void TVORKELSessionManager::GetRemoteProcedureNames(platform::TStringList& ProcedureNamesList) {
    ProcedureNamesList.Clear();
    if (!FIsRemote) return;
    RequestNames(*this, vorkelcn::REQUEST_GETPROCNAMES, ProcedureNamesList);
}

void TVORKELSessionManager::GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_GETPROC, [&](TVORKELRemoteWire& W) { W.PackString(ProcedureName); },
        [&](TVORKELRemoteWire& W) {
            // Read into a local, so ProcedureDescription keeps its old text when the reply cannot
            // be read.
            std::string description;
            W.UnpackString(description);
            ProcedureDescription = description;
        });
}

void TVORKELSessionManager::AddRemoteProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) {
    if (!FIsRemote) return;
    // The same shape as adding a database but with two texts, since a procedure has no path.
    SendTexts(*this, vorkelcn::REQUEST_ADDPROC, ProcedureName, ProcedureDescription);
}

void TVORKELSessionManager::ModifyRemoteProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription) {
    if (!FIsRemote) return;
    SendTexts(*this, vorkelcn::REQUEST_MODIFYPROC, ProcedureName, ProcedureDescription);
}

void TVORKELSessionManager::DeleteRemoteProcedure(const std::string& ProcedureName) {
    if (!FIsRemote) return;
    SendTexts(*this, vorkelcn::REQUEST_DELETEPROC, ProcedureName);
}

void TVORKELSessionManager::GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                                        platform::TStringList& ProcedureUserNamesList) {
    ProcedureUserNamesList.Clear();
    if (!FIsRemote) return;
    // Works like GetRemoteDatabaseUserNames. Both requests carry one name, and the request code
    // alone tells the server whether it means a database or a procedure.
    RequestNames(*this, vorkelcn::REQUEST_GETPROCUSERNAMES, ProcedureUserNamesList, ProcedureName);
}

void TVORKELSessionManager::GetRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser, int32_t& UserRights) {
    if (!FIsRemote) return;
    // Shares its helper with the database variant; passing the code of the other kind would look
    // the name up among the wrong objects without a compile error.
    RequestAuthorizedUserRights(*this, vorkelcn::REQUEST_GETPROCUSER, ProcedureName, AuthorizedUser, UserRights);
}

void TVORKELSessionManager::AddRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!FIsRemote) return;
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_ADDPROCUSER, ProcedureName, AuthorizedUser, &RightsToAssign);
}

void TVORKELSessionManager::ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser, int32_t RightsToAssign) {
    if (!FIsRemote) return;
    // Rights of 0 are sent like any other value and do not turn the request into a deletion, which
    // has a code of its own.
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_MODIFYPROCUSER, ProcedureName, AuthorizedUser, &RightsToAssign);
}

void TVORKELSessionManager::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser) {
    if (!FIsRemote) return;
    // As for a database user, the null pointer keeps the rights out of the request.
    SendAuthorizedUserRequest(*this, vorkelcn::REQUEST_DELETEPROCUSER, ProcedureName, AuthorizedUser, nullptr);
}

// ---- Scheduled events -------------------------------------------------------------------------

void TVORKELSessionManager::GetRemoteEventNames(platform::TStringList& EventNamesList) {
    EventNamesList.Clear();
    if (!FIsRemote) return;
    RequestNames(*this, vorkelcn::REQUEST_GETEVENTNAMES, EventNamesList);
}

void TVORKELSessionManager::GetRemoteEvent(const std::string& EventName, TVORKELServerEventSettings& Settings,
                                           double& EventLastRun) {
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_GETEVENT, [&](TVORKELRemoteWire& W) { W.PackString(EventName); },
        [&](TVORKELRemoteWire& W) {
            // The settings must be taken first, because the reply is read in sequence and the last
            // run stands behind the month flags. The last run comes from the server alone: neither
            // AddRemoteEvent nor ModifyRemoteEvent sends one.
            TVORKELServerEventSettings settings = UnpackEventSettings(*this);
            const double lastRun = W.UnpackValue<double>();
            Settings = settings;
            EventLastRun = lastRun;
        });
}

void TVORKELSessionManager::AddRemoteEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings) {
    if (!FIsRemote) return;
    SendEventRequest(*this, vorkelcn::REQUEST_ADDEVENT, EventName, Settings);
}

void TVORKELSessionManager::ModifyRemoteEvent(const std::string& EventName,
                                              const TVORKELServerEventSettings& Settings) {
    if (!FIsRemote) return;
    // Sends the complete settings, each day and month flag included. To move only the start time,
    // a caller begins with the settings from GetRemoteEvent, changes that field and passes the
    // whole back.
    SendEventRequest(*this, vorkelcn::REQUEST_MODIFYEVENT, EventName, Settings);
}

void TVORKELSessionManager::DeleteRemoteEvent(const std::string& EventName) {
    if (!FIsRemote) return;
    SendTexts(*this, vorkelcn::REQUEST_DELETEEVENT, EventName);
}

// ---- Server settings -------------------------------------------------------------------------

void TVORKELSessionManager::GetRemoteConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                                            uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires,
                                            uint16_t& MaxDeadSessions, std::string& TempDirectory,
                                            platform::TStringList& AuthorizedAddresses,
                                            platform::TStringList& BlockedAddresses) {
    if (!FIsRemote) return;
    RunRequest(*this, vorkelcn::REQUEST_GETCONFIG, NoParams, [&](TVORKELRemoteWire& W) {
        // Read in the order in which ModifyRemoteConfig packs. The five 16-bit values in a row
        // look alike on the wire, so two exchanged reads would raise nothing and simply swap two
        // settings.
        const bool denyLogins = W.UnpackBoolean();
        const uint16_t maxConnections = W.UnpackValue<uint16_t>();
        const uint16_t connectTimeout = W.UnpackValue<uint16_t>();
        const uint16_t deadSessionInterval = W.UnpackValue<uint16_t>();
        const uint16_t deadSessionExpires = W.UnpackValue<uint16_t>();
        const uint16_t maxDeadSessions = W.UnpackValue<uint16_t>();
        std::string tempDirectory;
        W.UnpackString(tempDirectory);
        // Each call measures its count against what is left at that moment, so the second list is
        // checked after the first has been consumed.
        const std::vector<std::string> authorized = UnpackList(*this);
        const std::vector<std::string> blocked = UnpackList(*this);
        // Both lists have been read by now. If the authorised addresses were added before the
        // blocked ones were read, a damaged second list would leave the caller with half of the
        // configuration.
        DenyLogins = denyLogins;
        MaxConnections = maxConnections;
        ConnectTimeout = connectTimeout;
        DeadSessionInterval = deadSessionInterval;
        DeadSessionExpires = deadSessionExpires;
        MaxDeadSessions = maxDeadSessions;
        TempDirectory = tempDirectory;
        AddAll(AuthorizedAddresses, authorized);
        AddAll(BlockedAddresses, blocked);
    });
}

void TVORKELSessionManager::ModifyRemoteConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                                               uint16_t DeadSessionInterval, uint16_t DeadSessionExpires,
                                               uint16_t MaxDeadSessions, const std::string& TempDirectory,
                                               const platform::TStringList& AuthorizedAddresses,
                                               const platform::TStringList& BlockedAddresses) {
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_MODIFYCONFIG,
        [&](TVORKELRemoteWire& W) {
            // The whole configuration is sent each time, so a caller that changes one setting
            // passes the current values of the others, including both address lists.
            W.PackBoolean(DenyLogins);
            W.PackValue<uint16_t>(MaxConnections);
            W.PackValue<uint16_t>(ConnectTimeout);
            W.PackValue<uint16_t>(DeadSessionInterval);
            W.PackValue<uint16_t>(DeadSessionExpires);
            W.PackValue<uint16_t>(MaxDeadSessions);
            W.PackString(TempDirectory);
            // The two lists have the same form and only their order separates them. Exchanging
            // these lines would present the authorised addresses as blocked ones, and the compiler
            // would not object.
            PackList(W, AuthorizedAddresses);
            PackList(W, BlockedAddresses);
        },
        NoReply);
}

// ---- Log, server information and sessions -------------------------------------------------

namespace {

// A request without parameters whose reply is one value of type T.
template <typename T>
T RequestValue(TVORKELSessionManager& Session, uint16_t Code) {
    // T decides how much of the reply is read and has to match what the server sends for that
    // code: GetRemoteUpTime asks for int64_t, the counts and ports for int32_t. The initial value
    // is not returned after a failure, since errors leave RunRequest as exceptions.
    T value{};
    RunRequest(Session, Code, NoParams, [&](TVORKELRemoteWire& W) { value = W.UnpackValue<T>(); });
    return value;
}

std::string RequestText(TVORKELSessionManager& Session, uint16_t Code) {
    // Kept apart from RequestValue because a string is read with UnpackString into an existing
    // object, not returned by UnpackValue.
    std::string value;
    RunRequest(Session, Code, NoParams, [&](TVORKELRemoteWire& W) { W.UnpackString(value); });
    return value;
}

// A request with a session ID whose reply is one Boolean.
bool RequestSessionAction(TVORKELSessionManager& Session, uint16_t Code, int32_t SessionID) {
    // The Boolean is the server's own answer. A false result means that the server said no, while
    // a failed request or an error on the server is raised.
    bool result = false;
    RunRequest(
        Session, Code, [&](TVORKELRemoteWire& W) { W.PackValue<int32_t>(SessionID); },
        [&](TVORKELRemoteWire& W) { result = W.UnpackBoolean(); });
    return result;
}

}  // namespace

int32_t TVORKELSessionManager::GetRemoteLogCount() {
    // The 0 of a local session cannot be told from the answer of a server with an empty log. The
    // numeric getters below share this, so a caller that needs the difference checks first whether
    // the session is remote.
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETLOGCOUNT) : 0;
}

TVORKELLogRecord TVORKELSessionManager::GetRemoteLogRecord(int32_t Number) {
    TVORKELLogRecord record;
    // A local session gets the record just as its constructor leaves it, with no sign that nothing
    // was fetched.
    if (!FIsRemote) return record;
    RunRequest(
        *this, vorkelcn::REQUEST_GETLOGRECORD, [&](TVORKELRemoteWire& W) { W.PackValue<int32_t>(Number); },
        [&](TVORKELRemoteWire& W) {
            // Zero-filled first; a parameter longer than the record raises 15002.
            std::array<uint8_t, LogRecordSize> image{};
            // The length Unpack answers is deliberately not compared here, unlike in UnpackFixed:
            // an image shorter than LogRecordSize is accepted and its missing tail reads as zeros.
            W.Unpack(image.data(), static_cast<int32_t>(image.size()));
            record.ReadImage(image.data());
        });
    return record;
}

void TVORKELSessionManager::StartRemoteServer() {
    // Even without reply values the call waits for the answer, since RunRequest goes through
    // SendReceive and CheckForException. An error of the server is therefore raised from this
    // call.
    if (FIsRemote) RunRequest(*this, vorkelcn::REQUEST_STARTSERVER, NoParams, NoReply);
}

void TVORKELSessionManager::StopRemoteServer() {
    if (FIsRemote) RunRequest(*this, vorkelcn::REQUEST_STOPSERVER, NoParams, NoReply);
}

double TVORKELSessionManager::GetRemoteUTCDateTime() {
    // The server's UTC time and its GetRemoteDateTime are separate requests. Two calls give two
    // moments, so their difference also contains the time that passed between them.
    return FIsRemote ? RequestValue<double>(*this, vorkelcn::REQUEST_GETUTCDATETIME) : 0;
}

double TVORKELSessionManager::GetRemoteDateTime() {
    return FIsRemote ? RequestValue<double>(*this, vorkelcn::REQUEST_GETDATETIME) : 0;
}

int64_t TVORKELSessionManager::GetRemoteUpTime() {
    return FIsRemote ? RequestValue<int64_t>(*this, vorkelcn::REQUEST_GETUPTIME) : 0;
}

double TVORKELSessionManager::GetRemoteMemoryUsage() {
    return FIsRemote ? RequestValue<double>(*this, vorkelcn::REQUEST_GETMEMORYUSAGE) : 0;
}

std::string TVORKELSessionManager::GetRemoteServerName() {
    // An empty string is the answer for a local session, and also for a server that sends an empty
    // name.
    return FIsRemote ? RequestText(*this, vorkelcn::REQUEST_GETSERVERNAME) : std::string();
}

std::string TVORKELSessionManager::GetRemoteServerDescription() {
    return FIsRemote ? RequestText(*this, vorkelcn::REQUEST_GETSERVERDESC) : std::string();
}

std::string TVORKELSessionManager::GetRemoteMainAddress() {
    // The address is passed on as the text received. The port is a request of its own, so the pair
    // comes from two exchanges and not from one snapshot.
    return FIsRemote ? RequestText(*this, vorkelcn::REQUEST_GETMAINADDRESS) : std::string();
}

std::string TVORKELSessionManager::GetRemoteAdminAddress() {
    return FIsRemote ? RequestText(*this, vorkelcn::REQUEST_GETADMINADDRESS) : std::string();
}

int32_t TVORKELSessionManager::GetRemoteMainPort() {
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETMAINPORT) : 0;
}

int32_t TVORKELSessionManager::GetRemoteAdminPort() {
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETADMINPORT) : 0;
}

int32_t TVORKELSessionManager::GetRemoteMainThreadCacheSize() {
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETMAINTHREADCACHESIZE) : 0;
}

int32_t TVORKELSessionManager::GetRemoteAdminThreadCacheSize() {
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETADMINTHREADCACHESIZE) : 0;
}

int32_t TVORKELSessionManager::GetRemoteSessionCount() {
    // The number holds for the moment of the reply. Sessions can come and go before a following
    // GetRemoteSessionInfo, so a loop over them has to cope with a false answer.
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETSESSIONS) : 0;
}

int32_t TVORKELSessionManager::GetRemoteConnectedSessionCount() {
    return FIsRemote ? RequestValue<int32_t>(*this, vorkelcn::REQUEST_GETCONNECTEDSESSIONS) : 0;
}

bool TVORKELSessionManager::GetRemoteSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn,
                                                 double& LastConnectedOn, std::string& UserName,
                                                 std::string& UserAddress, bool& IsEncryptedSession,
                                                 std::string& LastAddress) {
    if (!FIsRemote) return false;
    // Set only at the very end of the reply step. False thus covers a local session and a
    // SessionNum for which the server reports nothing, whereas a damaged reply raises.
    bool found = false;
    RunRequest(
        *this, vorkelcn::REQUEST_GETSESSIONINFO, [&](TVORKELRemoteWire& W) { W.PackValue<int32_t>(SessionNum); },
        [&](TVORKELRemoteWire& W) {
            const bool present = W.UnpackBoolean();
            // Leaves only the lambda, not the method. No values are read after a false, and the
            // outputs keep what the caller had in them.
            if (!present) return;
            const int32_t sessionID = W.UnpackValue<int32_t>();
            const double createdOn = W.UnpackValue<double>();
            const double lastConnectedOn = W.UnpackValue<double>();
            std::string userName, userAddress, lastAddress;
            W.UnpackString(userName);
            W.UnpackString(userAddress);
            const bool encrypted = W.UnpackBoolean();
            W.UnpackString(lastAddress);
            SessionID = sessionID;
            CreatedOn = createdOn;
            LastConnectedOn = lastConnectedOn;
            UserName = userName;
            UserAddress = userAddress;
            IsEncryptedSession = encrypted;
            LastAddress = lastAddress;
            found = true;
        });
    return found;
}

bool TVORKELSessionManager::DisconnectRemoteSession(int32_t SessionID) {
    // The && stops a local session before any request is made. SessionID is the ID that
    // GetRemoteSessionInfo hands out, not the SessionNum passed to it.
    return FIsRemote && RequestSessionAction(*this, vorkelcn::REQUEST_DISCONNECTSESSION, SessionID);
}

bool TVORKELSessionManager::RemoveRemoteSession(int32_t SessionID) {
    // Differs from DisconnectRemoteSession in the request code only; the distinction between the
    // two actions is made by the server.
    return FIsRemote && RequestSessionAction(*this, vorkelcn::REQUEST_REMOVESESSION, SessionID);
}

// ---- Server procedures ---------------------------------------------------------------------

void TVORKELSessionManager::CallRemoteProcedure(const std::string& ProcedureName,
                                                const TVORKELParameterList& InParams,
                                                TVORKELParameterList& OutParams) {
    // Emptied before anything else, so no results of an earlier call remain when the session is
    // local or the request raises. For the same reason InParams and OutParams must be different
    // objects: with one list for both, the inputs would be gone before they are packed.
    OutParams = TVORKELParameterList{};
    if (!FIsRemote) return;
    RunRequest(
        *this, vorkelcn::REQUEST_PROCEDURE,
        [&](TVORKELRemoteWire& W) {
            W.PackString(ProcedureName);
            W.PackParameters(InParams);
        },
        [&](TVORKELRemoteWire& W) {
            // Filled apart and moved over once complete, so an error while unpacking leaves
            // OutParams empty and not partly filled.
            TVORKELParameterList received;
            W.UnpackParameters(received);
            OutParams = std::move(received);
        });
}

void TVORKELSessionManager::ServerProcedure(const std::string& ProcedureName, const TVORKELParameterList& InParams,
                                            TVORKELParameterList& OutParams) {
    OutParams = TVORKELParameterList{};
    // Has no FIsRemote test, unlike CallRemoteProcedure: the call goes to the engine manager with
    // this session as its first argument, whether the session is remote or not. OutParams arrives
    // there empty, so here too it must not be the same object as InParams.
    FEngineManager->ServerProcedure(this, ProcedureName, InParams, OutParams);
}

}  // namespace vorkelen
