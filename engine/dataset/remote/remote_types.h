// The types of the remote-session and server administration interface of
// the dataset components: trace and log records (byte images at their fixed
// offsets), database and procedure rights sets, scheduled-event settings,
// and the conversions to and from the engine's forms.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "engine/storage/manager/services/server_services.h"
#include "engine/storage/remote/remote_wire.h"
#include "platform/core/byte_image.h"
#include "platform/core/text.h"

namespace vorkeltb {

// Gives the session component its own view of the data exchanged in remote administration. Trace
// and log records stay as raw byte images, and their accessors decode a field at a fixed offset
// when asked, so nothing is parsed up front. Rights are sets whose enumerator values double as bit
// numbers, and event settings are a plain struct that the conversion functions translate to and
// from the engine's struct. The callback types at the end pass the session as sender and use
// non-const references where the handler may answer.
class TVORKELSession;

enum TTraceEventType : uint8_t { teConnect, teReconnect, teDisconnect, teRequest, teReply };

// One step of a remote session, copied byte for byte from the session
// manager's trace record. Short strings are a length byte and 255 bytes.
struct TTraceRecord {
    // The last field starts at 1563 and takes 4 bytes, which gives 1567. TraceRecordOf hands
    // WriteImage a bare pointer to the array, so this size is what bounds the write.
    static constexpr std::size_t Size = 1567;
    std::array<uint8_t, Size> Image{};

    double DateTime() const { return platform::ReadLE<double>(Image.data(), 0); }
    TTraceEventType EventType() const { return static_cast<TTraceEventType>(Image[8]); }
    // The fields are packed without padding: the event type is the byte at 8, so this number
    // starts at the odd offset 9 and is read out of the bytes instead of through an overlaid
    // struct.
    uint32_t ElapsedTime() const { return platform::ReadLE<uint32_t>(Image.data(), 9); }
    bool RemoteEncryption() const { return Image[13] != 0; }
    uint8_t RemoteCompression() const { return Image[14]; }
    std::string RemoteHost() const { return ShortString(15); }
    // A short string takes 256 bytes whatever its length, hence 15 + 256 = 271 here and 271 + 256
    // = 527 for the port.
    std::string RemoteAddress() const { return ShortString(271); }
    int32_t RemotePort() const { return platform::ReadLE<int32_t>(Image.data(), 527); }
    std::string RemoteService() const { return ShortString(531); }
    std::string RemoteUser() const { return ShortString(787); }
    uint16_t RemoteRequestID() const { return platform::ReadLE<uint16_t>(Image.data(), 1043); }
    std::string RemoteRequestName() const { return ShortString(1045); }
    int32_t RemoteRequestSize() const { return platform::ReadLE<int32_t>(Image.data(), 1301); }
    uint16_t RemoteReplyResultID() const { return platform::ReadLE<uint16_t>(Image.data(), 1305); }
    std::string RemoteReplyResultName() const { return ShortString(1307); }
    int32_t RemoteReplySize() const { return platform::ReadLE<int32_t>(Image.data(), 1563); }

private:
    // Reads the length from the byte at At and the text from the byte after it. A length of 0
    // gives an empty string, and a zero byte inside the text does not end it.
    std::string ShortString(std::size_t At) const {
        return std::string(reinterpret_cast<const char*>(Image.data() + At + 1), Image[At]);
    }
};
// These checks stop the build if the engine's record changes its size or the place of its last
// field. The offsets in between are literals in the accessors and have to be kept in step by hand.
static_assert(TTraceRecord::Size == vorkelen::TraceRecordSize);
static_assert(vorkelen::TraceRecordOffset::RemoteReplySize == 1563);

enum TLogCategory : uint8_t { lcInformation, lcWarning, lcError };

// One record of the server's log, copied byte for byte.
struct TLogRecord {
    static constexpr std::size_t Size = 416;
    std::array<uint8_t, Size> Image{};

    double DateTime() const { return platform::ReadLE<double>(Image.data(), 0); }
    TLogCategory Category() const { return static_cast<TLogCategory>(Image[8]); }
    uint8_t EventType() const { return Image[9]; }
    std::string Text() const { return ShortString(10); }
    int64_t ServerVersion() const { return platform::ReadLE<int64_t>(Image.data(), 266); }
    int64_t ClientVersion() const { return platform::ReadLE<int64_t>(Image.data(), 274); }
    // The client strings have less room than the 256 bytes of the text: this one spans 343 - 282 =
    // 61 bytes, a length byte and 60 characters.
    std::string ClientAddress() const { return ShortString(282); }
    bool ClientEncrypted() const { return Image[343] != 0; }
    // Spans 375 - 344 = 31 bytes, a length byte and 30 characters; the request name at 377 has the
    // same width and ends where the thread begins, at 408.
    std::string ClientUser() const { return ShortString(344); }
    uint16_t ClientRequest() const { return platform::ReadLE<uint16_t>(Image.data(), 375); }
    std::string ClientRequestName() const { return ShortString(377); }
    int32_t ClientThread() const { return platform::ReadLE<int32_t>(Image.data(), 408); }
    int32_t ClientSession() const { return platform::ReadLE<int32_t>(Image.data(), 412); }

private:
    std::string ShortString(std::size_t At) const {
        return std::string(reinterpret_cast<const char*>(Image.data() + At + 1), Image[At]);
    }
};
// The last field starts at 412 and takes 4 bytes, which gives the 416 of the whole record.
static_assert(TLogRecord::Size == vorkelen::LogRecordSize);
static_assert(vorkelen::LogRecordOffset::ClientSession == 412);

TTraceRecord TraceRecordOf(const vorkelen::TVORKELTraceRecord& Record);
TLogRecord LogRecordOf(const vorkelen::TVORKELLogRecord& Record);

// The position in this list is the bit number in the rights word, so a new right belongs at the
// end; one inserted earlier would shift the meaning of the bits after it.
enum TDatabaseRight { drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain,
                      drBackup, drRestore };
using TDatabaseRights = std::set<TDatabaseRight>;
enum TProcedureRight { prExecute };
using TProcedureRights = std::set<TProcedureRight>;

// Bit k of the engine's rights word stands for the k-th right.
int32_t DatabaseRightsToWord(const TDatabaseRights& Rights);
TDatabaseRights WordToDatabaseRights(int32_t Word);
int32_t ProcedureRightsToByte(const TProcedureRights& Rights);
TProcedureRights ByteToProcedureRights(int32_t Byte);

// The number crosses to the engine unchanged, so the order matters even though rtMinute stands
// after rtMonthly.
enum TEventRunType : uint8_t { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
enum TEventDayOfWeek : uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };
// Values 0 to 30 are dates in the month, while 31 to 35 are positions of a weekday in it.
enum TEventDayOfMonth : uint8_t {
    md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th, md13th, md14th, md15th,
    md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd, md24th, md25th, md26th, md27th, md28th, md29th,
    md30th, md31st, mdFirstDayOfWeek, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};
// The days of the week an event runs on; the eighth entry never travels and reads back false.
using TEventDays = std::array<bool, 8>;
using TEventMonths = std::array<bool, 12>;

// Default settings are fully initialised: run once, zero dates, times and interval, no days or
// months chosen. The day fields default to Sunday and the 1st, which both reach the engine as 1.
struct TEventSettings {
    platform::UnicodeString EventDescription;
    TEventRunType EventRunType = rtOnce;
    double EventStartDate = 0;
    double EventEndDate = 0;
    double EventStartTime = 0;
    double EventEndTime = 0;
    uint16_t EventInterval = 0;
    TEventDays EventDays{};
    TEventDayOfWeek EventDayOfWeek = wdSunday;
    TEventDayOfMonth EventDayOfMonth = md1st;
    TEventMonths EventMonths{};
};

// The engine counts days from 1, the component from 0.
vorkelen::TVORKELServerEventSettings EventSettingsToEngine(const TEventSettings& Settings);
TEventSettings EventSettingsFromEngine(const vorkelen::TVORKELServerEventSettings& Settings);

using TRemoteLoginEvent = std::function<void(TVORKELSession* Sender, platform::UnicodeString& UserName,
                                             platform::UnicodeString& Password, bool& Continue)>;
using TRemoteTimeoutEvent = std::function<void(TVORKELSession* Sender, bool& StayConnected)>;
using TRemoteProgressEvent = std::function<void(TVORKELSession* Sender, int32_t NumBytes, uint16_t PercentDone)>;
using TRemoteTraceEvent = std::function<void(TVORKELSession* Sender, const TTraceRecord& TraceRecord)>;
using TRemoteReconnectEvent = std::function<void(TVORKELSession* Sender, bool& Continue, bool& StopAsking)>;
using TRemoteProcedureProgressEvent = std::function<void(TVORKELSession* Sender, const platform::UnicodeString& Status,
                                                         uint16_t PercentDone, bool& Abort)>;

}  // namespace vorkeltb
