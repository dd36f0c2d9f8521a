// The vocabulary of database-server administration, shared by the engine
// manager (when the engine itself is the server) and the session manager
// (when an administrator works through a remote session): scheduled-event
// settings, the server log entry and its 416-byte image, the server hooks
// the dataset layer installs, and TVORKELServerServices, the server manager
// and configuration store as the engine sees them.
//
// The server and its configuration store are not part of the engine: an
// upper layer implements TVORKELServerServices and hands it to the engine
// manager (SetServerServices). The engine only forwards requests to it and
// turns its refusals into engine errors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/string_list.h"

namespace vorkelcn {
class TVORKELFieldDefinition;
}

namespace vorkelen {

class TVORKELSessionManager;

// A list of typed parameters as the receiver builds it: the definitions, the
// value buffer (each entry's null flag and data at its Offset) and the BLOB
// blocks. A BLOB entry (DataType 3, DataSize 8) keeps its null flag, its
// signed 32-bit length at Offset + 1 and, at Offset + 5, the unsigned 32-bit
// index of its block in BlobBlocks.
struct TVORKELParameterList {
    uint16_t Count = 0;
    std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> Definitions;
    std::vector<uint8_t> Values;                    // empty when the entries need no room
    std::vector<std::vector<uint8_t>> BlobBlocks;
};

// The weekdays and months on which a scheduled event runs.
using TVORKELConfigDays = std::array<bool, 7>;
using TVORKELConfigMonths = std::array<bool, 12>;

// The settings of one scheduled event; dates and times are the platform's
// date-time values. EventDayOfMonth and EventDayOfWeek are passed through
// as the caller gives them.
struct TVORKELServerEventSettings {
    std::string EventDescription;
    uint8_t EventRunType = 0;
    double EventStartDate = 0;
    double EventEndDate = 0;
    double EventStartTime = 0;
    double EventEndTime = 0;
    uint16_t EventInterval = 0;
    TVORKELConfigDays EventDays{};
    uint8_t EventDayOfMonth = 0;
    uint8_t EventDayOfWeek = 0;
    TVORKELConfigMonths EventMonths{};
};

// Categories and kinds of server log entries.
enum TVORKELLogCategory : uint8_t { lcInformation = 0, lcWarning = 1, lcError = 2 };
enum TVORKELLogEventType : uint8_t {
    leNone = 0,
    leServerStart = 1,
    leServerStop = 2,
    leConnect = 3,
    leReconnect = 4,
    leDisconnect = 5,
    leLogin = 6,
    leLogout = 7,
    leDeadSession = 8,
    leNoSession = 9,
    leAddressBlock = 10,
    leMaxConnect = 11,
    leInvalidLogin = 12,
    leLoginDenied = 13,
    leConfiguration = 14,
    leScheduledEvent = 15,
    leEncryptionMismatch = 16,
    leVersionMismatch = 17
};

// Byte offsets of the log entry's image; strings are a length byte and room
// for their longest text.
namespace LogRecordOffset {
inline constexpr std::size_t DateTime = 0;
inline constexpr std::size_t Category = 8;
inline constexpr std::size_t EventType = 9;
inline constexpr std::size_t Text = 10;
inline constexpr std::size_t ServerVersion = 266;
inline constexpr std::size_t ClientVersion = 274;
inline constexpr std::size_t ClientAddress = 282;
inline constexpr std::size_t ClientEncrypted = 343;
inline constexpr std::size_t ClientUser = 344;
inline constexpr std::size_t ClientRequest = 375;
inline constexpr std::size_t ClientRequestName = 377;
inline constexpr std::size_t ClientThread = 408;
inline constexpr std::size_t ClientSession = 412;
inline constexpr std::size_t End = 416;
}  // namespace LogRecordOffset
inline constexpr std::size_t LogRecordSize = 416;
inline constexpr std::size_t LogTextMax = 255;
inline constexpr std::size_t LogAddressMax = 60;
inline constexpr std::size_t LogUserMax = 30;
inline constexpr std::size_t LogRequestNameMax = 30;

// One entry of the server log.
struct TVORKELLogRecord {
    double DateTime = 0;
    uint8_t Category = lcInformation;
    uint8_t EventType = leNone;
    std::string Text;
    int64_t ServerVersion = 0;  // engine version x 10,000
    int64_t ClientVersion = 0;
    std::string ClientAddress;
    bool ClientEncrypted = false;
    std::string ClientUser;
    uint16_t ClientRequest = 0;
    std::string ClientRequestName;
    int32_t ClientThread = 0;
    int32_t ClientSession = 0;

    // The 416-byte image; texts longer than their room are cut.
    void WriteImage(void* Image) const;
    // Reads an image; a length byte beyond its string's room is taken as
    // the room, so a damaged entry never reads into the next field.
    void ReadImage(const void* Image);
};

// Hooks of a server engine, installed by the dataset layer. They are called
// from whichever server thread handles the event.
using TVORKELServerNotifyEvent = std::function<void()>;
using TVORKELServerLogEventEvent = std::function<void(const TVORKELLogRecord& LogRecord)>;
using TVORKELServerLogCountEvent = std::function<void(int32_t& LogCount)>;
using TVORKELServerLogRecordEvent = std::function<void(int32_t Number, TVORKELLogRecord& LogRecord)>;
using TVORKELServerConnectEvent =
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, void*& UserData)>;
using TVORKELServerReconnectEvent =
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>;
using TVORKELServerLoginEvent = std::function<void(const std::string& UserName, void* UserData)>;
using TVORKELServerLogoutEvent = std::function<void(void*& UserData)>;
using TVORKELServerDisconnectEvent = std::function<void(void* UserData, const std::string& LastConnectAddress)>;
using TVORKELServerScheduledEventEvent = std::function<void(const std::string& EventName, bool& Completed)>;
// A server procedure: reads the input list and fills the output list, whose
// definitions, value buffer and BLOB blocks the list owns.
using TVORKELServerProcedureEvent =
    std::function<void(TVORKELSessionManager* SessionManager, const std::string& ProcedureName,
                       const TVORKELParameterList& InParams, TVORKELParameterList& OutParams)>;

// The server manager and its configuration store as the engine manager uses
// them. Each get, add, modify or delete answers true for success and false
// for a refusal; the engine manager turns refusals into engine errors.
class TVORKELServerServices {
public:
    virtual ~TVORKELServerServices() = default;

    // The server's name, the remote name of every administration error.
    virtual std::string ServerName() const = 0;

    // ---- Users ----
    virtual void GetUserNames(platform::TStringList& List) = 0;
    virtual bool GetUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                         bool& IsAdministrator, uint16_t& MaxConnections) = 0;
    virtual bool AddUser(const std::string& UserName, const std::string& UserPassword,
                         const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) = 0;
    virtual bool ModifyUser(const std::string& UserName, const std::string& UserPassword,
                            const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) = 0;
    virtual bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword) = 0;
    virtual bool DeleteUser(const std::string& UserName) = 0;

    // ---- Databases (DirectoryError tells a bad directory from a missing or
    // duplicate name) ----
    virtual void GetDatabaseNames(platform::TStringList& List) = 0;
    virtual bool FindDatabase(const std::string& DatabaseName) = 0;
    virtual bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                             std::string& ServerPath) = 0;
    virtual bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                             const std::string& ServerPath, bool& DirectoryError) = 0;
    virtual bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                const std::string& ServerPath, bool& DirectoryError) = 0;
    virtual bool DeleteDatabase(const std::string& DatabaseName) = 0;
    virtual void GetDatabaseUserNames(const std::string& DatabaseName, platform::TStringList& List) = 0;
    virtual bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                 int32_t& UserRights) = 0;
    virtual bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                 int32_t RightsToAssign) = 0;
    virtual bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                    int32_t RightsToAssign) = 0;
    virtual bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) = 0;

    // ---- Procedures ----
    virtual void GetProcedureNames(platform::TStringList& List) = 0;
    virtual bool FindProcedure(const std::string& ProcedureName) = 0;
    virtual bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) = 0;
    virtual bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) = 0;
    virtual bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) = 0;
    virtual bool DeleteProcedure(const std::string& ProcedureName) = 0;
    virtual void GetProcedureUserNames(const std::string& ProcedureName, platform::TStringList& List) = 0;
    virtual bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                  int32_t& UserRights) = 0;
    virtual bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                  int32_t RightsToAssign) = 0;
    virtual bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                     int32_t RightsToAssign) = 0;
    virtual bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) = 0;

    // ---- Scheduled events ----
    virtual void GetEventNames(platform::TStringList& List) = 0;
    virtual bool GetEvent(const std::string& EventName, TVORKELServerEventSettings& Settings, double& EventLastRun,
                          bool& InProgress) = 0;
    virtual bool AddEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings) = 0;
    virtual bool ModifyEvent(const std::string& EventName, const TVORKELServerEventSettings& Settings) = 0;
    virtual bool DeleteEvent(const std::string& EventName) = 0;

    // ---- Server settings ----
    virtual void GetConfig(bool& DenyLogins, uint16_t& MaxConnections, uint16_t& ConnectTimeout,
                           uint16_t& DeadSessionInterval, uint16_t& DeadSessionExpires, uint16_t& MaxDeadSessions,
                           std::string& TempDirectory, platform::TStringList& AuthorizedAddresses,
                           platform::TStringList& BlockedAddresses) = 0;
    virtual void ModifyConfig(bool DenyLogins, uint16_t MaxConnections, uint16_t ConnectTimeout,
                              uint16_t DeadSessionInterval, uint16_t DeadSessionExpires, uint16_t MaxDeadSessions,
                              const std::string& TempDirectory, const platform::TStringList& AuthorizedAddresses,
                              const platform::TStringList& BlockedAddresses) = 0;
    // The interval of the server's dead-session check timer.
    virtual void SetDeadSessionCheckInterval(uint32_t Milliseconds) = 0;

    // ---- Server manager ----
    virtual int32_t GetSessionCount() = 0;
    virtual int32_t GetConnectedSessionCount() = 0;
    virtual bool GetSessionInfo(int32_t SessionNum, int32_t& SessionID, double& CreatedOn, double& LastConnectedOn,
                                std::string& UserName, std::string& UserAddress, bool& IsEncryptedSession,
                                std::string& LastUserAddress) = 0;
    virtual bool DisconnectSession(int32_t SessionID) = 0;
    virtual bool RemoveSession(int32_t SessionID) = 0;
    virtual int64_t GetUpTime() = 0;
    virtual double GetMemoryUsage() = 0;
    virtual double GetUTCDateTime() = 0;
    virtual void StartMainServer() = 0;
    virtual void StopMainServer() = 0;
    virtual void StartAdminServer() = 0;
    virtual void StopAdminServer() = 0;
};

}  // namespace vorkelen
