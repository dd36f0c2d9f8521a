// The byte layout of remote messages and the packing of their parameters.
//
// A remote session sends one request and reads one reply at a time. Both
// messages start with the same 27-byte header (signature digest, total size,
// compression byte, request or result code, parameter-area size), followed by
// the parameter area and 0 to 7 fill bytes that make the total a multiple of
// 8. Every parameter is a signed 32-bit length and that many bytes; all
// integers are little-endian. Headers, parameter lists and trace records are
// written and read field by field at their offsets; no pointer ever travels.
//
// TVORKELRemoteWire holds one session's send and receive buffers, the
// headers and the write and read positions, and builds and reads the
// messages. The session manager owns one; the caller holds the session lock
// around a whole request (set the code, BeginPack, Pack..., EndPack, send,
// receive with BeginUnpack, CheckForException, Unpack...). Settings that
// belong to the session (compression level, the server's version, the
// traffic cipher context while traffic is encrypted, the remote name for
// errors) are passed to the operations that need them.
//
// Received messages are never trusted: every length read from a reply is
// checked against the reply's end and against the room the caller gives, so a
// damaged or truncated reply raises engine error 15002 ("Error uncompressing
// data") instead of reading past the buffer or asking for unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/storage/crypto/md5.h"
#include "engine/storage/manager/services/server_services.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {
class TVORKELFieldDefinition;

// Request codes: the numbers are the wire codes.
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 0;
inline constexpr uint16_t REQUEST_PING = 1;
inline constexpr uint16_t REQUEST_RECONNECT = 10;
inline constexpr uint16_t REQUEST_LOGIN = 20;
inline constexpr uint16_t REQUEST_LOGOUT = 30;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 40;
inline constexpr uint16_t REQUEST_DELALLMEMTABLES = 41;
inline constexpr uint16_t REQUEST_GETTABLENAMES = 50;
inline constexpr uint16_t REQUEST_OPENDATADIR = 60;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 70;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 80;
inline constexpr uint16_t REQUEST_DELPASSWORD = 90;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 100;
inline constexpr uint16_t REQUEST_STARTTRANS = 110;
inline constexpr uint16_t REQUEST_COMMITTRANS = 120;
inline constexpr uint16_t REQUEST_ROLLBACKTRANS = 130;
inline constexpr uint16_t REQUEST_BACKUP = 131;
inline constexpr uint16_t REQUEST_BACKUPINFO = 132;
inline constexpr uint16_t REQUEST_RESTORE = 133;
inline constexpr uint16_t REQUEST_CREATECURSOR = 140;
inline constexpr uint16_t REQUEST_OPENCURSOR = 150;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 160;
inline constexpr uint16_t REQUEST_FREECURSOR = 170;
inline constexpr uint16_t REQUEST_SETINDEXNAME = 180;
inline constexpr uint16_t REQUEST_SETTOBEGIN = 190;
inline constexpr uint16_t REQUEST_SETTOEND = 200;
inline constexpr uint16_t REQUEST_SETTORECNO = 210;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 220;
inline constexpr uint16_t REQUEST_GETCURRECORD = 230;
inline constexpr uint16_t REQUEST_CLONECURRECORD = 240;
inline constexpr uint16_t REQUEST_GETNEXTRECORD = 250;
inline constexpr uint16_t REQUEST_GETPRIORRECORD = 260;
inline constexpr uint16_t REQUEST_APPENDRECORD = 270;
inline constexpr uint16_t REQUEST_MODIFYRECORD = 280;
inline constexpr uint16_t REQUEST_DELETERECORD = 290;
inline constexpr uint16_t REQUEST_CANCELRECORD = 300;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 310;
inline constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr uint16_t REQUEST_REFRESH = 330;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 340;
inline constexpr uint16_t REQUEST_FIND = 350;
inline constexpr uint16_t REQUEST_LOCATE = 360;
inline constexpr uint16_t REQUEST_SETRANGE = 370;
inline constexpr uint16_t REQUEST_RESETRANGE = 380;
inline constexpr uint16_t REQUEST_LOCKTABLE = 390;
inline constexpr uint16_t REQUEST_UNLOCKTABLE = 400;
inline constexpr uint16_t REQUEST_UNLOCKRECORD = 410;
inline constexpr uint16_t REQUEST_LOCKSEMAPHORE = 420;
inline constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr uint16_t REQUEST_GETDATAHEADER = 440;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 450;
inline constexpr uint16_t REQUEST_TABLESIZE = 451;
inline constexpr uint16_t REQUEST_CREATETABLE = 470;
inline constexpr uint16_t REQUEST_ALTERTABLE = 480;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 490;
inline constexpr uint16_t REQUEST_UPGRADETABLE = 500;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 510;
inline constexpr uint16_t REQUEST_DELETETABLE = 520;
inline constexpr uint16_t REQUEST_RENAMETABLE = 530;
inline constexpr uint16_t REQUEST_OPTIMIZETABLE = 540;
inline constexpr uint16_t REQUEST_COPYTABLE = 550;
inline constexpr uint16_t REQUEST_IMPORTTABLE = 560;
inline constexpr uint16_t REQUEST_EXPORTTABLE = 570;
inline constexpr uint16_t REQUEST_LOADFROMSTREAM = 580;
inline constexpr uint16_t REQUEST_SAVETOSTREAM = 590;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr uint16_t REQUEST_DELETEINDEX = 620;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 630;
inline constexpr uint16_t REQUEST_OPENBLOB = 640;
inline constexpr uint16_t REQUEST_FREEBLOB = 650;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 660;
inline constexpr uint16_t REQUEST_GETBLOB = 670;
inline constexpr uint16_t REQUEST_PUTBLOB = 680;
inline constexpr uint16_t REQUEST_TRUNCATEBLOB = 690;
inline constexpr uint16_t REQUEST_GETBLOBSIZE = 700;
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 710;
inline constexpr uint16_t REQUEST_ADDEXPRFILTER = 720;
inline constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr uint16_t REQUEST_DROPFILTER = 740;
inline constexpr uint16_t REQUEST_ACTIVATEFILTER = 750;
inline constexpr uint16_t REQUEST_DEACTIVATEFILTER = 760;
inline constexpr uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 770;
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 780;
inline constexpr uint16_t REQUEST_CREATESTMT = 790;
inline constexpr uint16_t REQUEST_PREPARESTMT = 800;
inline constexpr uint16_t REQUEST_EXECUTESTMT = 810;
inline constexpr uint16_t REQUEST_FREESTMT = 820;
inline constexpr uint16_t REQUEST_SAVERESULT = 830;
inline constexpr uint16_t REQUEST_GETUSERNAMES = 850;
inline constexpr uint16_t REQUEST_ADDUSER = 860;
inline constexpr uint16_t REQUEST_MODIFYUSER = 870;
inline constexpr uint16_t REQUEST_DELETEUSER = 880;
inline constexpr uint16_t REQUEST_GETUSER = 890;
inline constexpr uint16_t REQUEST_GETDBNAMES = 900;
inline constexpr uint16_t REQUEST_GETPROCNAMES = 901;
inline constexpr uint16_t REQUEST_ADDDB = 910;
inline constexpr uint16_t REQUEST_ADDPROC = 911;
inline constexpr uint16_t REQUEST_MODIFYDB = 920;
inline constexpr uint16_t REQUEST_MODIFYPROC = 921;
inline constexpr uint16_t REQUEST_DELETEDB = 930;
inline constexpr uint16_t REQUEST_DELETEPROC = 931;
inline constexpr uint16_t REQUEST_GETDB = 940;
inline constexpr uint16_t REQUEST_GETPROC = 941;
inline constexpr uint16_t REQUEST_GETDBUSERNAMES = 950;
inline constexpr uint16_t REQUEST_GETPROCUSERNAMES = 951;
inline constexpr uint16_t REQUEST_ADDDBUSER = 960;
inline constexpr uint16_t REQUEST_ADDPROCUSER = 961;
inline constexpr uint16_t REQUEST_MODIFYDBUSER = 970;
inline constexpr uint16_t REQUEST_MODIFYPROCUSER = 971;
inline constexpr uint16_t REQUEST_DELETEDBUSER = 980;
inline constexpr uint16_t REQUEST_DELETEPROCUSER = 981;
inline constexpr uint16_t REQUEST_GETDBUSER = 990;
inline constexpr uint16_t REQUEST_GETPROCUSER = 991;
inline constexpr uint16_t REQUEST_GETEVENTNAMES = 1000;
inline constexpr uint16_t REQUEST_ADDEVENT = 1010;
inline constexpr uint16_t REQUEST_MODIFYEVENT = 1020;
inline constexpr uint16_t REQUEST_DELETEEVENT = 1030;
inline constexpr uint16_t REQUEST_GETEVENT = 1040;
inline constexpr uint16_t REQUEST_MODIFYCONFIG = 1050;
inline constexpr uint16_t REQUEST_GETCONFIG = 1060;
inline constexpr uint16_t REQUEST_GETLOGCOUNT = 1070;
inline constexpr uint16_t REQUEST_GETLOGRECORD = 1080;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 1090;
inline constexpr uint16_t REQUEST_GETSERVERDESC = 1100;
inline constexpr uint16_t REQUEST_STARTSERVER = 1110;
inline constexpr uint16_t REQUEST_STOPSERVER = 1120;
inline constexpr uint16_t REQUEST_GETUPTIME = 1130;
inline constexpr uint16_t REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr uint16_t REQUEST_GETMAINPORT = 1150;
inline constexpr uint16_t REQUEST_GETADMINPORT = 1160;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 1170;
inline constexpr uint16_t REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 1180;
inline constexpr uint16_t REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr uint16_t REQUEST_GETSESSIONS = 1190;
inline constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr uint16_t REQUEST_GETSESSIONINFO = 1210;
inline constexpr uint16_t REQUEST_DISCONNECTSESSION = 1220;
inline constexpr uint16_t REQUEST_REMOVESESSION = 1230;
inline constexpr uint16_t REQUEST_GETDATETIME = 1240;
inline constexpr uint16_t REQUEST_GETUTCDATETIME = 1250;
inline constexpr uint16_t REQUEST_PROCEDURE = 1251;
inline constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr uint16_t REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 1350;
inline constexpr uint16_t REQUEST_DELETERECORDBLOCK = 1360;

}  // namespace vorkelcn

namespace vorkelen {

// The name of a request code exactly as the constant is called; empty for a
// code without a name (840, a user's change of his own password, among
// them). Trace records and the server's log show these names.
std::string TranslateRequestConstant(uint16_t Value);

// Engine versions as the wire carries them: the version times 10,000.
inline constexpr int64_t RemoteVersionLineAndColumn = 40900;    // 4.09: errors carry line and column
inline constexpr int64_t RemoteVersionAdaptiveCompression = 41100;  // 4.11: small areas at low levels

// Both buffers grow and shrink in whole steps of this many bytes.
inline constexpr int32_t RemoteBufferStep = 65536;
// The largest message: the largest whole buffer step a signed 32-bit size holds.
inline constexpr int32_t RemoteMaxMessageSize = 0x7FFF0000;

// Byte offsets of the 27-byte request and reply header.
namespace RemoteHeaderOffset {
inline constexpr std::size_t Signature = 0;
inline constexpr std::size_t TotalSize = 16;
inline constexpr std::size_t Compression = 20;
inline constexpr std::size_t Code = 21;
inline constexpr std::size_t ParamSize = 23;
inline constexpr std::size_t Params = 27;
}  // namespace RemoteHeaderOffset
inline constexpr int32_t RemoteHeaderSize = 27;
static_assert(RemoteHeaderOffset::TotalSize == RemoteHeaderOffset::Signature + 16);
static_assert(RemoteHeaderOffset::Compression == RemoteHeaderOffset::TotalSize + 4);
static_assert(RemoteHeaderOffset::Code == RemoteHeaderOffset::Compression + 1);
static_assert(RemoteHeaderOffset::ParamSize == RemoteHeaderOffset::Code + 2);
static_assert(RemoteHeaderOffset::Params == RemoteHeaderOffset::ParamSize + 4);
static_assert(RemoteHeaderOffset::Params == RemoteHeaderSize);
// Bytes 0 to 19 travel plain even on encrypted sessions.
inline constexpr int32_t RemoteEncryptedFrom = 20;

struct TVORKELRequestHeader {
    vorkellb::TMD5Digest RequestSignature{};
    int32_t TotalRequestSize = 0;   // the whole message, a multiple of 8
    uint8_t RequestCompression = 0;
    uint16_t RequestCode = 0;
    int32_t RequestParamSize = 0;   // the parameter area as sent

    void WriteImage(void* Image) const;
    void ReadImage(const void* Image);
};

struct TVORKELReplyHeader {
    vorkellb::TMD5Digest ReplySignature{};
    int32_t TotalReplySize = 0;
    uint8_t ReplyCompression = 0;
    uint16_t ResultCode = 0;        // 0 success, 11284 server callback, else the engine error
    int32_t ResultSize = 0;

    void WriteImage(void* Image) const;
    void ReadImage(const void* Image);
};

// The compression level used for a parameter area of ParamSize bytes under
// the session's configured level: servers of 4.11 or later get small areas
// uncompressed (up to 16 bytes) or at level 1 (up to 1,024 bytes).
uint8_t ChooseCompressionLevel(uint8_t Configured, int64_t RemoteEngineVersion, int64_t ParamSize);
// The compression byte: Used when it equals Configured, else Used + 10 x Configured.
uint8_t CompressionByte(uint8_t Configured, uint8_t Used);
// The level a compression byte announces: the byte below 10, else the byte modulo 10.
uint8_t CompressionLevelOfByte(uint8_t Byte);

// What the session contributes to building a message.
struct TVORKELWireOptions {
    uint8_t Compression = 0;            // configured level, 0 to 9
    int64_t RemoteEngineVersion = 0;    // the server's version x 10,000; 0 before the handshake
    void* CipherData = nullptr;         // traffic cipher context while traffic is encrypted, else null
};

class TVORKELRemoteWire {
public:
    TVORKELRemoteWire() = default;
    ~TVORKELRemoteWire();
    TVORKELRemoteWire(const TVORKELRemoteWire&) = delete;
    TVORKELRemoteWire& operator=(const TVORKELRemoteWire&) = delete;

    // ---- Buffers --------------------------------------------------------------

    // To the smallest multiple of 65,536 that is at least NewSize (0 frees);
    // growing zero-fills, shrinking only with AllowShrink.
    void ResizeSendBuffer(int32_t NewSize, bool AllowShrink);
    void ResizeReceiveBuffer(int32_t NewSize, bool AllowShrink);
    uint8_t* GetSendBuffer() const { return FSendBuffer; }
    int32_t SendBufferSize() const { return FSendBufferSize; }
    uint8_t* GetReceiveBuffer() const { return FReceiveBuffer; }
    int32_t ReceiveBufferSize() const { return FReceiveBufferSize; }

    // ---- Building a request -------------------------------------------------------

    void SetRequestCode(uint16_t Value) { FRequestHeader.RequestCode = Value; }
    uint16_t GetRequestCode() const { return FRequestHeader.RequestCode; }
    // Starts a parameter area behind the header; the request code stays.
    void BeginPack();
    // Appends one parameter of BufferSize bytes.
    void Pack(const void* Buffer, int32_t BufferSize);
    void PackString(std::string_view Buffer);
    void PackBoolean(bool Value) { PackValue<uint8_t>(Value ? 1 : 0); }
    // A fixed-width value as its little-endian bytes (Booleans: PackBoolean).
    template <typename T>
    void PackValue(T Value) {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
        uint8_t bytes[sizeof(T)];
        platform::WriteLE<T>(bytes, 0, Value);
        Pack(bytes, sizeof(T));
    }
    // Compresses the parameter area as the options ask, writes the header at
    // offset 0 and the fill, keeps a copy of the header as the last request's
    // and encrypts bytes 20 to the end when a cipher context is given.
    // A compressor failure raises 15001.
    void EndPack(const TVORKELWireOptions& Options);

    int32_t PackPos() const { return FPackPos; }
    const TVORKELRequestHeader& RequestHeader() const { return FRequestHeader; }
    const TVORKELRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
    // Puts a saved request back (a reconnect sends the interrupted request again).
    void SetRequestHeader(const TVORKELRequestHeader& Value) { FRequestHeader = Value; }

    // ---- Reading a reply -------------------------------------------------------

    // Prepares the received message in the receive buffer: decrypts it when a
    // cipher context is given, takes its header, decompresses its parameter
    // area. A header that does not fit the received bytes raises 15002, and
    // so does a parameter area that does not decompress.
    void BeginUnpack(void* CipherData);
    uint16_t GetResultCode() const { return FReplyHeader.ResultCode; }
    const TVORKELReplyHeader& ReplyHeader() const { return FReplyHeader; }
    int32_t UnpackPos() const { return FUnpackPos; }
    // Bytes of parameters not yet read.
    int32_t RemainingReplySize() const { return FReplyHeader.TotalReplySize - FUnpackPos; }

    // Copies the next parameter into Buffer, which holds BufferCapacity bytes,
    // and returns its length. A reply that ends too early, a negative length
    // or a parameter larger than the room raises 15002.
    int32_t Unpack(void* Buffer, int32_t BufferCapacity);
    // The next parameter as a string; returns its length.
    int32_t UnpackString(std::string& Buffer);
    // Passes over the next parameter; returns its length.
    int32_t SkipUnpack();
    bool UnpackBoolean() { return UnpackValue<uint8_t>() != 0; }
    // A fixed-width value: the parameter must have exactly its width (15002 otherwise).
    template <typename T>
    T UnpackValue() {
        static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
        uint8_t bytes[sizeof(T)] = {};
        UnpackExact(bytes, sizeof(T));
        return platform::ReadLE<T>(bytes, 0);
    }

    // Raises the error the reply carries when its result code is not 0.
    void CheckForException(int64_t RemoteEngineVersion, const std::string& RemoteName);
    // Reads the error's context (eight strings, then line and column from
    // servers 4.09 or later) and raises the result code as an engine error.
    [[noreturn]] void UnpackException(int64_t RemoteEngineVersion, const std::string& RemoteName);

    // ---- Parameter lists -------------------------------------------------------

    // Packs Count entries: the count, each definition's 768-byte image, then
    // each entry's DataSize + 1 bytes at its Offset in Values and, for a BLOB
    // entry, the bytes of the block its index at Offset + 5 names in
    // BlobBlocks. An entry that does not fit Values, or a BLOB entry whose
    // block or length does not exist, raises platform::Exception and packs
    // nothing.
    void PackParameters(uint16_t Count, const vorkelcn::TVORKELFieldDefinition* const* Definitions,
                        const uint8_t* Values, std::size_t ValuesSize,
                        const std::vector<std::vector<uint8_t>>& BlobBlocks);
    void PackParameters(const TVORKELParameterList& List);
    // Reads a list into List (which is emptied first): fresh definitions, a
    // value buffer laid out from offset 0 (a BLOB entry takes 9 bytes) and one
    // block per BLOB entry.
    void UnpackParameters(TVORKELParameterList& List);

private:
    // Unpacks a parameter that must be exactly Size bytes long.
    void UnpackExact(void* Buffer, int32_t Size);
    // Reads the next length and checks it against the reply's end.
    int32_t NextParameterLength();

    int32_t FPackPos = 0;
    TVORKELRequestHeader FRequestHeader;
    TVORKELRequestHeader FLastRequestHeader;
    uint8_t* FSendBuffer = nullptr;
    int32_t FSendBufferSize = 0;
    int32_t FUnpackPos = 0;
    TVORKELReplyHeader FReplyHeader;
    uint8_t* FReceiveBuffer = nullptr;
    int32_t FReceiveBufferSize = 0;
};

// ---- Trace records ----------------------------------------------------------

enum TVORKELTraceEventType : uint8_t { teConnect = 0, teReconnect = 1, teDisconnect = 2, teRequest = 3, teReply = 4 };

// Byte offsets of the trace record's image: the fields in order without
// gaps; a short string is a length byte and 255 bytes.
namespace TraceRecordOffset {
inline constexpr std::size_t ShortStringSize = 256;
inline constexpr std::size_t DateTime = 0;
inline constexpr std::size_t EventType = 8;
inline constexpr std::size_t ElapsedTime = 9;
inline constexpr std::size_t RemoteEncryption = 13;
inline constexpr std::size_t RemoteCompression = 14;
inline constexpr std::size_t RemoteHost = 15;
inline constexpr std::size_t RemoteAddress = RemoteHost + ShortStringSize;
inline constexpr std::size_t RemotePort = RemoteAddress + ShortStringSize;
inline constexpr std::size_t RemoteService = RemotePort + 4;
inline constexpr std::size_t RemoteUser = RemoteService + ShortStringSize;
inline constexpr std::size_t RemoteRequestID = RemoteUser + ShortStringSize;
inline constexpr std::size_t RemoteRequestName = RemoteRequestID + 2;
inline constexpr std::size_t RemoteRequestSize = RemoteRequestName + ShortStringSize;
inline constexpr std::size_t RemoteReplyResultID = RemoteRequestSize + 4;
inline constexpr std::size_t RemoteReplyResultName = RemoteReplyResultID + 2;
inline constexpr std::size_t RemoteReplySize = RemoteReplyResultName + ShortStringSize;
inline constexpr std::size_t End = RemoteReplySize + 4;
}  // namespace TraceRecordOffset
inline constexpr std::size_t TraceRecordSize = 1567;
static_assert(TraceRecordOffset::End == TraceRecordSize);

// One step of a remote session, handed to the session's trace hook. The
// short strings hold at most 255 characters; longer texts are cut.
struct TVORKELTraceRecord {
    double DateTime = 0;
    uint8_t EventType = teConnect;
    uint32_t ElapsedTime = 0;
    bool RemoteEncryption = false;
    uint8_t RemoteCompression = 0;
    std::string RemoteHost;
    std::string RemoteAddress;
    int32_t RemotePort = 0;
    std::string RemoteService;
    std::string RemoteUser;
    uint16_t RemoteRequestID = 0;
    std::string RemoteRequestName;
    int32_t RemoteRequestSize = 0;
    uint16_t RemoteReplyResultID = 0;
    std::string RemoteReplyResultName;
    int32_t RemoteReplySize = 0;

    // The request fields of a request event: code, its name and the total size.
    void SetRequest(const TVORKELRequestHeader& Header);
    // The reply fields of a reply event: result code, its constant name and
    // the total size after decompression.
    void SetReply(const TVORKELReplyHeader& Header);

    // The 1,567-byte image, texts cut to 255 characters.
    void WriteImage(void* Image) const;
    void ReadImage(const void* Image);
};

}  // namespace vorkelen
