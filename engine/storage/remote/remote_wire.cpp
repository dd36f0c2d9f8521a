/*
 * Builds request messages and takes replies apart for the remote protocol. A request runs
 * BeginPack, any number of Pack calls, then EndPack, which compresses, pads, writes the header and
 * encrypts; a reply runs BeginUnpack, which undoes those steps, then Unpack calls in the order the
 * sender packed. Each parameter is a 4-byte length followed by its bytes, and FPackPos and
 * FUnpackPos mark the next one. Parameter lists with BLOB blocks are built on top of these calls,
 * and trace records copy header facts into a fixed image.
 */
#include "engine/storage/remote/remote_wire.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/storage/values/data_types.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/values/field_definition.h"
#include "engine/storage/os/os_environment.h"
#include "platform/core/exceptions.h"

namespace vorkelen {
namespace {

using platform::ReadLE;
using platform::WriteLE;

struct TRequestName {
    uint16_t Code;
    const char* Name;
};

// Every named request code in ascending order.
constexpr TRequestName kRequestNames[] = {
    {vorkelcn::REQUEST_CONNECTPARAMS, "REQUEST_CONNECTPARAMS"},
    {vorkelcn::REQUEST_PING, "REQUEST_PING"},
    {vorkelcn::REQUEST_RECONNECT, "REQUEST_RECONNECT"},
    {vorkelcn::REQUEST_LOGIN, "REQUEST_LOGIN"},
    {vorkelcn::REQUEST_LOGOUT, "REQUEST_LOGOUT"},
    {vorkelcn::REQUEST_SESSIONPARAMS, "REQUEST_SESSIONPARAMS"},
    {vorkelcn::REQUEST_DELALLMEMTABLES, "REQUEST_DELALLMEMTABLES"},
    {vorkelcn::REQUEST_GETTABLENAMES, "REQUEST_GETTABLENAMES"},
    {vorkelcn::REQUEST_OPENDATADIR, "REQUEST_OPENDATADIR"},
    {vorkelcn::REQUEST_CLOSEDATADIR, "REQUEST_CLOSEDATADIR"},
    {vorkelcn::REQUEST_ADDPASSWORD, "REQUEST_ADDPASSWORD"},
    {vorkelcn::REQUEST_DELPASSWORD, "REQUEST_DELPASSWORD"},
    {vorkelcn::REQUEST_DELALLPASSWORDS, "REQUEST_DELALLPASSWORDS"},
    {vorkelcn::REQUEST_STARTTRANS, "REQUEST_STARTTRANS"},
    {vorkelcn::REQUEST_COMMITTRANS, "REQUEST_COMMITTRANS"},
    {vorkelcn::REQUEST_ROLLBACKTRANS, "REQUEST_ROLLBACKTRANS"},
    {vorkelcn::REQUEST_BACKUP, "REQUEST_BACKUP"},
    {vorkelcn::REQUEST_BACKUPINFO, "REQUEST_BACKUPINFO"},
    {vorkelcn::REQUEST_RESTORE, "REQUEST_RESTORE"},
    {vorkelcn::REQUEST_CREATECURSOR, "REQUEST_CREATECURSOR"},
    {vorkelcn::REQUEST_OPENCURSOR, "REQUEST_OPENCURSOR"},
    {vorkelcn::REQUEST_CLOSECURSOR, "REQUEST_CLOSECURSOR"},
    {vorkelcn::REQUEST_FREECURSOR, "REQUEST_FREECURSOR"},
    {vorkelcn::REQUEST_SETINDEXNAME, "REQUEST_SETINDEXNAME"},
    {vorkelcn::REQUEST_SETTOBEGIN, "REQUEST_SETTOBEGIN"},
    {vorkelcn::REQUEST_SETTOEND, "REQUEST_SETTOEND"},
    {vorkelcn::REQUEST_SETTORECNO, "REQUEST_SETTORECNO"},
    {vorkelcn::REQUEST_SETTOCURSOR, "REQUEST_SETTOCURSOR"},
    {vorkelcn::REQUEST_GETCURRECORD, "REQUEST_GETCURRECORD"},
    {vorkelcn::REQUEST_CLONECURRECORD, "REQUEST_CLONECURRECORD"},
    {vorkelcn::REQUEST_GETNEXTRECORD, "REQUEST_GETNEXTRECORD"},
    {vorkelcn::REQUEST_GETPRIORRECORD, "REQUEST_GETPRIORRECORD"},
    {vorkelcn::REQUEST_APPENDRECORD, "REQUEST_APPENDRECORD"},
    {vorkelcn::REQUEST_MODIFYRECORD, "REQUEST_MODIFYRECORD"},
    {vorkelcn::REQUEST_DELETERECORD, "REQUEST_DELETERECORD"},
    {vorkelcn::REQUEST_CANCELRECORD, "REQUEST_CANCELRECORD"},
    {vorkelcn::REQUEST_FLUSHBUFFERS, "REQUEST_FLUSHBUFFERS"},
    {vorkelcn::REQUEST_FLUSHOSBUFFERS, "REQUEST_FLUSHOSBUFFERS"},
    {vorkelcn::REQUEST_REFRESH, "REQUEST_REFRESH"},
    {vorkelcn::REQUEST_SETTOBOOKMARK, "REQUEST_SETTOBOOKMARK"},
    {vorkelcn::REQUEST_FIND, "REQUEST_FIND"},
    {vorkelcn::REQUEST_LOCATE, "REQUEST_LOCATE"},
    {vorkelcn::REQUEST_SETRANGE, "REQUEST_SETRANGE"},
    {vorkelcn::REQUEST_RESETRANGE, "REQUEST_RESETRANGE"},
    {vorkelcn::REQUEST_LOCKTABLE, "REQUEST_LOCKTABLE"},
    {vorkelcn::REQUEST_UNLOCKTABLE, "REQUEST_UNLOCKTABLE"},
    {vorkelcn::REQUEST_UNLOCKRECORD, "REQUEST_UNLOCKRECORD"},
    {vorkelcn::REQUEST_LOCKSEMAPHORE, "REQUEST_LOCKSEMAPHORE"},
    {vorkelcn::REQUEST_UNLOCKSEMAPHORE, "REQUEST_UNLOCKSEMAPHORE"},
    {vorkelcn::REQUEST_GETDATAHEADER, "REQUEST_GETDATAHEADER"},
    {vorkelcn::REQUEST_TABLEEXISTS, "REQUEST_TABLEEXISTS"},
    {vorkelcn::REQUEST_TABLESIZE, "REQUEST_TABLESIZE"},
    {vorkelcn::REQUEST_CREATETABLE, "REQUEST_CREATETABLE"},
    {vorkelcn::REQUEST_ALTERTABLE, "REQUEST_ALTERTABLE"},
    {vorkelcn::REQUEST_REPAIRTABLE, "REQUEST_REPAIRTABLE"},
    {vorkelcn::REQUEST_UPGRADETABLE, "REQUEST_UPGRADETABLE"},
    {vorkelcn::REQUEST_EMPTYTABLE, "REQUEST_EMPTYTABLE"},
    {vorkelcn::REQUEST_DELETETABLE, "REQUEST_DELETETABLE"},
    {vorkelcn::REQUEST_RENAMETABLE, "REQUEST_RENAMETABLE"},
    {vorkelcn::REQUEST_OPTIMIZETABLE, "REQUEST_OPTIMIZETABLE"},
    {vorkelcn::REQUEST_COPYTABLE, "REQUEST_COPYTABLE"},
    {vorkelcn::REQUEST_IMPORTTABLE, "REQUEST_IMPORTTABLE"},
    {vorkelcn::REQUEST_EXPORTTABLE, "REQUEST_EXPORTTABLE"},
    {vorkelcn::REQUEST_LOADFROMSTREAM, "REQUEST_LOADFROMSTREAM"},
    {vorkelcn::REQUEST_SAVETOSTREAM, "REQUEST_SAVETOSTREAM"},
    {vorkelcn::REQUEST_ADDPRIMARYINDEX, "REQUEST_ADDPRIMARYINDEX"},
    {vorkelcn::REQUEST_ADDSECONDARYINDEX, "REQUEST_ADDSECONDARYINDEX"},
    {vorkelcn::REQUEST_DELETEINDEX, "REQUEST_DELETEINDEX"},
    {vorkelcn::REQUEST_DELETEALLINDEXES, "REQUEST_DELETEALLINDEXES"},
    {vorkelcn::REQUEST_OPENBLOB, "REQUEST_OPENBLOB"},
    {vorkelcn::REQUEST_FREEBLOB, "REQUEST_FREEBLOB"},
    {vorkelcn::REQUEST_FREEALLBLOBS, "REQUEST_FREEALLBLOBS"},
    {vorkelcn::REQUEST_GETBLOB, "REQUEST_GETBLOB"},
    {vorkelcn::REQUEST_PUTBLOB, "REQUEST_PUTBLOB"},
    {vorkelcn::REQUEST_TRUNCATEBLOB, "REQUEST_TRUNCATEBLOB"},
    {vorkelcn::REQUEST_GETBLOBSIZE, "REQUEST_GETBLOBSIZE"},
    {vorkelcn::REQUEST_TEXTINDEXPARAMS, "REQUEST_TEXTINDEXPARAMS"},
    {vorkelcn::REQUEST_ADDEXPRFILTER, "REQUEST_ADDEXPRFILTER"},
    {vorkelcn::REQUEST_ADDCALLBACKFILTER, "REQUEST_ADDCALLBACKFILTER"},
    {vorkelcn::REQUEST_DROPFILTER, "REQUEST_DROPFILTER"},
    {vorkelcn::REQUEST_ACTIVATEFILTER, "REQUEST_ACTIVATEFILTER"},
    {vorkelcn::REQUEST_DEACTIVATEFILTER, "REQUEST_DEACTIVATEFILTER"},
    {vorkelcn::REQUEST_GETFILTEROPTIMIZELEVEL, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {vorkelcn::REQUEST_CALLBACKRESPONSE, "REQUEST_CALLBACKRESPONSE"},
    {vorkelcn::REQUEST_CREATESTMT, "REQUEST_CREATESTMT"},
    {vorkelcn::REQUEST_PREPARESTMT, "REQUEST_PREPARESTMT"},
    {vorkelcn::REQUEST_EXECUTESTMT, "REQUEST_EXECUTESTMT"},
    {vorkelcn::REQUEST_FREESTMT, "REQUEST_FREESTMT"},
    {vorkelcn::REQUEST_SAVERESULT, "REQUEST_SAVERESULT"},
    {vorkelcn::REQUEST_GETUSERNAMES, "REQUEST_GETUSERNAMES"},
    {vorkelcn::REQUEST_ADDUSER, "REQUEST_ADDUSER"},
    {vorkelcn::REQUEST_MODIFYUSER, "REQUEST_MODIFYUSER"},
    {vorkelcn::REQUEST_DELETEUSER, "REQUEST_DELETEUSER"},
    {vorkelcn::REQUEST_GETUSER, "REQUEST_GETUSER"},
    {vorkelcn::REQUEST_GETDBNAMES, "REQUEST_GETDBNAMES"},
    {vorkelcn::REQUEST_GETPROCNAMES, "REQUEST_GETPROCNAMES"},
    {vorkelcn::REQUEST_ADDDB, "REQUEST_ADDDB"},
    {vorkelcn::REQUEST_ADDPROC, "REQUEST_ADDPROC"},
    {vorkelcn::REQUEST_MODIFYDB, "REQUEST_MODIFYDB"},
    {vorkelcn::REQUEST_MODIFYPROC, "REQUEST_MODIFYPROC"},
    {vorkelcn::REQUEST_DELETEDB, "REQUEST_DELETEDB"},
    {vorkelcn::REQUEST_DELETEPROC, "REQUEST_DELETEPROC"},
    {vorkelcn::REQUEST_GETDB, "REQUEST_GETDB"},
    {vorkelcn::REQUEST_GETPROC, "REQUEST_GETPROC"},
    {vorkelcn::REQUEST_GETDBUSERNAMES, "REQUEST_GETDBUSERNAMES"},
    {vorkelcn::REQUEST_GETPROCUSERNAMES, "REQUEST_GETPROCUSERNAMES"},
    {vorkelcn::REQUEST_ADDDBUSER, "REQUEST_ADDDBUSER"},
    {vorkelcn::REQUEST_ADDPROCUSER, "REQUEST_ADDPROCUSER"},
    {vorkelcn::REQUEST_MODIFYDBUSER, "REQUEST_MODIFYDBUSER"},
    {vorkelcn::REQUEST_MODIFYPROCUSER, "REQUEST_MODIFYPROCUSER"},
    {vorkelcn::REQUEST_DELETEDBUSER, "REQUEST_DELETEDBUSER"},
    {vorkelcn::REQUEST_DELETEPROCUSER, "REQUEST_DELETEPROCUSER"},
    {vorkelcn::REQUEST_GETDBUSER, "REQUEST_GETDBUSER"},
    {vorkelcn::REQUEST_GETPROCUSER, "REQUEST_GETPROCUSER"},
    {vorkelcn::REQUEST_GETEVENTNAMES, "REQUEST_GETEVENTNAMES"},
    {vorkelcn::REQUEST_ADDEVENT, "REQUEST_ADDEVENT"},
    {vorkelcn::REQUEST_MODIFYEVENT, "REQUEST_MODIFYEVENT"},
    {vorkelcn::REQUEST_DELETEEVENT, "REQUEST_DELETEEVENT"},
    {vorkelcn::REQUEST_GETEVENT, "REQUEST_GETEVENT"},
    {vorkelcn::REQUEST_MODIFYCONFIG, "REQUEST_MODIFYCONFIG"},
    {vorkelcn::REQUEST_GETCONFIG, "REQUEST_GETCONFIG"},
    {vorkelcn::REQUEST_GETLOGCOUNT, "REQUEST_GETLOGCOUNT"},
    {vorkelcn::REQUEST_GETLOGRECORD, "REQUEST_GETLOGRECORD"},
    {vorkelcn::REQUEST_GETSERVERNAME, "REQUEST_GETSERVERNAME"},
    {vorkelcn::REQUEST_GETSERVERDESC, "REQUEST_GETSERVERDESC"},
    {vorkelcn::REQUEST_STARTSERVER, "REQUEST_STARTSERVER"},
    {vorkelcn::REQUEST_STOPSERVER, "REQUEST_STOPSERVER"},
    {vorkelcn::REQUEST_GETUPTIME, "REQUEST_GETUPTIME"},
    {vorkelcn::REQUEST_GETMEMORYUSAGE, "REQUEST_GETMEMORYUSAGE"},
    {vorkelcn::REQUEST_GETMAINPORT, "REQUEST_GETMAINPORT"},
    {vorkelcn::REQUEST_GETADMINPORT, "REQUEST_GETADMINPORT"},
    {vorkelcn::REQUEST_GETMAINADDRESS, "REQUEST_GETMAINADDRESS"},
    {vorkelcn::REQUEST_GETMAINTHREADCACHESIZE, "REQUEST_GETMAINTHREADCACHESIZE"},
    {vorkelcn::REQUEST_GETADMINADDRESS, "REQUEST_GETADMINADDRESS"},
    {vorkelcn::REQUEST_GETADMINTHREADCACHESIZE, "REQUEST_GETADMINTHREADCACHESIZE"},
    {vorkelcn::REQUEST_GETSESSIONS, "REQUEST_GETSESSIONS"},
    {vorkelcn::REQUEST_GETCONNECTEDSESSIONS, "REQUEST_GETCONNECTEDSESSIONS"},
    {vorkelcn::REQUEST_GETSESSIONINFO, "REQUEST_GETSESSIONINFO"},
    {vorkelcn::REQUEST_DISCONNECTSESSION, "REQUEST_DISCONNECTSESSION"},
    {vorkelcn::REQUEST_REMOVESESSION, "REQUEST_REMOVESESSION"},
    {vorkelcn::REQUEST_GETDATETIME, "REQUEST_GETDATETIME"},
    {vorkelcn::REQUEST_GETUTCDATETIME, "REQUEST_GETUTCDATETIME"},
    {vorkelcn::REQUEST_PROCEDURE, "REQUEST_PROCEDURE"},
    {vorkelcn::REQUEST_READNEXTRECORDBLOCK, "REQUEST_READNEXTRECORDBLOCK"},
    {vorkelcn::REQUEST_READPRIORRECORDBLOCK, "REQUEST_READPRIORRECORDBLOCK"},
    {vorkelcn::REQUEST_READFIRSTRECORDBLOCK, "REQUEST_READFIRSTRECORDBLOCK"},
    {vorkelcn::REQUEST_READLASTRECORDBLOCK, "REQUEST_READLASTRECORDBLOCK"},
    {vorkelcn::REQUEST_READABSOLUTERECORDBLOCK, "REQUEST_READABSOLUTERECORDBLOCK"},
    {vorkelcn::REQUEST_READBOOKMARKRECORDBLOCK, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {vorkelcn::REQUEST_REFRESHRECORDBLOCK, "REQUEST_REFRESHRECORDBLOCK"},
    {vorkelcn::REQUEST_ADDRECORDBLOCK, "REQUEST_ADDRECORDBLOCK"},
    {vorkelcn::REQUEST_UPDATERECORDBLOCK, "REQUEST_UPDATERECORDBLOCK"},
    {vorkelcn::REQUEST_DELETERECORDBLOCK, "REQUEST_DELETERECORDBLOCK"},
};

// TranslateRequestConstant searches the table by halving, which only works on sorted codes. The
// comparison is strict, so a duplicate code breaks the build just as a misplaced row does.
constexpr bool AscendingCodes() {
    for (std::size_t i = 1; i < std::size(kRequestNames); ++i)
        if (kRequestNames[i - 1].Code >= kRequestNames[i].Code) return false;
    return true;
}
static_assert(AscendingCodes());
// Pins the number of rows, so a row added or lost by accident stops the build. Change the number
// together with the table.
static_assert(std::size(kRequestNames) == 153);

// A BLOB entry's first part as the receiver reads it: the null flag, the
// length and the sender's reference, with room to spare.
constexpr int32_t kBlobScratchSize = 13;
// The null flag takes byte 0, so the length fills bytes 1 to 4 and the reference bytes 5 to 8.
constexpr std::size_t kBlobLengthOffset = 1;
constexpr std::size_t kBlobReferenceOffset = 5;

// A reply that ends too early or announces what it cannot hold.
[[noreturn]] void RaiseDamagedReply() { GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS); }

// Adding 7 before the division carries any remainder into the next multiple: 17 becomes 24 / 8 * 8
// = 24, while 16 becomes 23 / 8 * 8 = 16. The 64-bit type keeps the addition from overflowing for
// sizes near the 32-bit limit.
int64_t RoundUpTo8(int64_t Value) { return (Value + 7) / 8 * 8; }

// Buffers are sized in whole steps; the step count must stay inside a
// signed 32-bit size.
void ResizeInSteps(int32_t NewSize, uint8_t*& Buffer, int32_t& BufferSize, bool AllowShrink) {
    // Tested before rounding, since the rounded size is cast back to 32 bits below. A size of zero
    // or less becomes 0, which makes ResizeBuffer free the block.
    if (NewSize > RemoteMaxMessageSize) throw std::bad_alloc();
    const int64_t size = NewSize <= 0 ? 0 : vorkellb::RoundUpToMultiple(NewSize, RemoteBufferStep);
    vorkellb::ResizeBuffer(static_cast<int32_t>(size), Buffer, BufferSize, AllowShrink);
}

// The trace record's short strings: a length byte and up to 255 bytes.
void WriteShortString(void* Image, std::size_t Offset, const std::string& Text) {
    // The field size includes the length byte, so the text may take one byte less than the field.
    platform::WriteShortString(Image, Offset, TraceRecordOffset::ShortStringSize - 1, Text);
}

std::string ReadShortString(const void* Image, std::size_t Offset) {
    return platform::ReadShortString(Image, Offset, TraceRecordOffset::ShortStringSize - 1);
}

}  // namespace

// Finds the name by binary search in the sorted table. A code without a row gives an empty string
// and not an error, so the trace code can pass on whatever code it has.
std::string TranslateRequestConstant(uint16_t Value) {
    const auto* end = std::end(kRequestNames);
    const auto* found = std::lower_bound(std::begin(kRequestNames), end, Value,
                                         [](const TRequestName& Entry, uint16_t Code) { return Entry.Code < Code; });
    // lower_bound stops at the first code that is not below Value. That may be a larger code when
    // Value falls in a gap, or the end when it lies above the last row, so both cases are ruled
    // out before the name is used.
    if (found == end || found->Code != Value) return {};
    return found->Name;
}

std::string TVORKELEngineManager::TranslateRequestConstant(uint16_t Value) {
    // The namespace must be written out: inside the class the plain name finds this member first,
    // and the call would recurse without end.
    return vorkelen::TranslateRequestConstant(Value);
}

// ---- Headers -------------------------------------------------------------------------

void TVORKELRequestHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    // Each field goes to its own offset in little-endian order, so the image depends neither on
    // the padding of the struct nor on the byte order of the machine. Image must have room for a
    // whole header.
    std::memcpy(p + RemoteHeaderOffset::Signature, RequestSignature.data(), vorkellb::TMD5Digest::size());
    WriteLE<int32_t>(p, RemoteHeaderOffset::TotalSize, TotalRequestSize);
    WriteLE<uint8_t>(p, RemoteHeaderOffset::Compression, RequestCompression);
    WriteLE<uint16_t>(p, RemoteHeaderOffset::Code, RequestCode);
    WriteLE<int32_t>(p, RemoteHeaderOffset::ParamSize, RequestParamSize);
}

// Takes the fields as they stand and checks nothing. Sizes read here must be tested before they
// are used to address a buffer, as BeginUnpack does for replies.
void TVORKELRequestHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    std::memcpy(RequestSignature.data(), p + RemoteHeaderOffset::Signature, vorkellb::TMD5Digest::size());
    TotalRequestSize = ReadLE<int32_t>(p, RemoteHeaderOffset::TotalSize);
    RequestCompression = ReadLE<uint8_t>(p, RemoteHeaderOffset::Compression);
    RequestCode = ReadLE<uint16_t>(p, RemoteHeaderOffset::Code);
    RequestParamSize = ReadLE<int32_t>(p, RemoteHeaderOffset::ParamSize);
}

// Replies share the request layout: ResultCode lies at the offset of the request code and
// ResultSize at that of the parameter size. A change to RemoteHeaderOffset therefore moves both
// kinds of header.
void TVORKELReplyHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    std::memcpy(p + RemoteHeaderOffset::Signature, ReplySignature.data(), vorkellb::TMD5Digest::size());
    WriteLE<int32_t>(p, RemoteHeaderOffset::TotalSize, TotalReplySize);
    WriteLE<uint8_t>(p, RemoteHeaderOffset::Compression, ReplyCompression);
    WriteLE<uint16_t>(p, RemoteHeaderOffset::Code, ResultCode);
    WriteLE<int32_t>(p, RemoteHeaderOffset::ParamSize, ResultSize);
}

void TVORKELReplyHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    std::memcpy(ReplySignature.data(), p + RemoteHeaderOffset::Signature, vorkellb::TMD5Digest::size());
    TotalReplySize = ReadLE<int32_t>(p, RemoteHeaderOffset::TotalSize);
    ReplyCompression = ReadLE<uint8_t>(p, RemoteHeaderOffset::Compression);
    ResultCode = ReadLE<uint16_t>(p, RemoteHeaderOffset::Code);
    ResultSize = ReadLE<int32_t>(p, RemoteHeaderOffset::ParamSize);
}

// ---- Compression byte ------------------------------------------------------------------

uint8_t ChooseCompressionLevel(uint8_t Configured, int64_t RemoteEngineVersion, int64_t ParamSize) {
    // Without compression, or with an engine older than the adaptive scheme, the configured level
    // is used whatever the size. Otherwise small parameter areas get less work: with level 6
    // configured, 16 bytes go uncompressed, 17 to 1024 bytes use level 1, and 1025 bytes or more
    // use level 6.
    if (Configured == 0 || RemoteEngineVersion < RemoteVersionAdaptiveCompression) return Configured;
    if (ParamSize <= 16) return 0;
    if (ParamSize <= 1024) return 1;
    return Configured;
}

// Packs both levels into one byte when they differ, with the configured level as the tens digit
// and the used one as the units digit. Configured 6 and used 1 gives 61, used 0 gives 60, and used
// 6 gives plain 6. For an older engine the two are always equal, so it sees a plain level.
uint8_t CompressionByte(uint8_t Configured, uint8_t Used) {
    if (Used == Configured) return Used;
    return static_cast<uint8_t>(Used + 10 * Configured);
}

// Recovers the level really used: 61 gives 1, 60 gives 0 (not compressed) and 6 stays 6. This only
// works while levels are single digits.
uint8_t CompressionLevelOfByte(uint8_t Byte) { return Byte < 10 ? Byte : static_cast<uint8_t>(Byte % 10); }

// ---- Buffers ---------------------------------------------------------------------------

TVORKELRemoteWire::~TVORKELRemoteWire() {
    // Size 0 frees the block. The buffers come from ResizeBuffer, which allocates with calloc and
    // realloc, so delete must not be used on them.
    vorkellb::ResizeBuffer(0, FSendBuffer, FSendBufferSize, true);
    vorkellb::ResizeBuffer(0, FReceiveBuffer, FReceiveBufferSize, true);
}

void TVORKELRemoteWire::ResizeSendBuffer(int32_t NewSize, bool AllowShrink) {
    ResizeInSteps(NewSize, FSendBuffer, FSendBufferSize, AllowShrink);
}

void TVORKELRemoteWire::ResizeReceiveBuffer(int32_t NewSize, bool AllowShrink) {
    ResizeInSteps(NewSize, FReceiveBuffer, FReceiveBufferSize, AllowShrink);
}

// ---- Building a request ---------------------------------------------------------------

void TVORKELRemoteWire::BeginPack() {
    // Leaves a gap for the header, which EndPack fills in once the sizes are known. Parameters
    // start right behind it.
    FPackPos = RemoteHeaderSize;
    // Shrinking is off, so a buffer grown by an earlier request is kept and reused. Its old
    // contents stay too, until they are overwritten.
    ResizeSendBuffer(RemoteHeaderSize, false);
    // Pack only adds to this count and EndPack leaves it at the size sent, so a new request must
    // pass through here before its first Pack.
    FRequestHeader.RequestParamSize = 0;
}

// Appends one parameter as a 4-byte length and then the bytes. A 2-byte value thus moves FPackPos
// and the parameter size on by 6. An empty parameter still writes its length of 0, so the reader
// can keep count.
void TVORKELRemoteWire::Pack(const void* Buffer, int32_t BufferSize) {
    if (BufferSize < 0) throw platform::Exception("Negative parameter size in a remote request");
    // Summed in 64 bits, since a position plus a large size could pass the 32-bit range before the
    // limit is tested.
    const int64_t end = int64_t{FPackPos} + 4 + BufferSize;
    // Room for the fill that rounds the message to a multiple of 8.
    if (end > RemoteMaxMessageSize - 8) throw platform::Exception("Remote request too large");
    // Growing may move the block, so addresses inside the send buffer must be taken after this
    // call, and Buffer must not point into the send buffer itself.
    ResizeSendBuffer(static_cast<int32_t>(end), false);
    WriteLE<int32_t>(FSendBuffer, static_cast<std::size_t>(FPackPos), BufferSize);
    // The copy is skipped for an empty parameter, so Buffer may be null when BufferSize is 0.
    if (BufferSize > 0) std::memcpy(FSendBuffer + FPackPos + 4, Buffer, static_cast<std::size_t>(BufferSize));
    FPackPos = static_cast<int32_t>(end);
    FRequestHeader.RequestParamSize += 4 + BufferSize;
}

void TVORKELRemoteWire::PackString(std::string_view Buffer) {
    // Tested on the unsigned size before the cast, which could otherwise turn a very long text
    // into a small or negative length.
    if (Buffer.size() > static_cast<std::size_t>(RemoteMaxMessageSize))
        throw platform::Exception("Remote request too large");
    Pack(Buffer.data(), static_cast<int32_t>(Buffer.size()));
}

// Turns the packed parameters into a finished message. The order matters: the level is chosen from
// the raw size, compression settles the final sizes, the fill and header are written from those
// sizes, and encryption runs over the result. Afterwards the send buffer holds TotalRequestSize
// bytes ready to send.
void TVORKELRemoteWire::EndPack(const TVORKELWireOptions& Options) {
    TVORKELEngineManager& engine = GetEngineManager();
    if (FSendBuffer == nullptr) BeginPack();  // a request without BeginPack has no parameters
    const int32_t areaSize = FRequestHeader.RequestParamSize;
    const uint8_t level = ChooseCompressionLevel(Options.Compression, Options.RemoteEngineVersion, areaSize);
    FRequestHeader.RequestSignature = engine.SignatureDigest();
    // The byte names the configured level as well as the one used, so the receiver can tell how to
    // expand this message from the units digit.
    FRequestHeader.RequestCompression = CompressionByte(Options.Compression, level);
    if (level != 0) {
        // Compressed into a separate vector, because the source is the send buffer itself and the
        // result is copied back over it.
        std::vector<uint8_t> compressed;
        engine.Hooks().Compress(FSendBuffer + RemoteHeaderSize, areaSize, level, compressed);
        // The 8 bytes held back leave room for the fill, so the rounded total stays within the
        // message limit.
        if (static_cast<int64_t>(compressed.size()) > RemoteMaxMessageSize - RemoteHeaderSize - 8)
            engine.RaiseError(vorkelcn::VORKEL_COMPRESS);
        // From here on the header carries the compressed size. The receiver needs the exact size,
        // as the total also counts the fill.
        FRequestHeader.RequestParamSize = static_cast<int32_t>(compressed.size());
        FRequestHeader.TotalRequestSize =
            static_cast<int32_t>(RoundUpTo8(RemoteHeaderSize + int64_t{FRequestHeader.RequestParamSize}));
        // Compressed data can be larger than the raw parameters, and the fill adds up to 7 bytes,
        // so the buffer may have to grow even here.
        ResizeSendBuffer(FRequestHeader.TotalRequestSize, false);
        if (!compressed.empty()) std::memcpy(FSendBuffer + RemoteHeaderSize, compressed.data(), compressed.size());
    } else {
        // The parameters already lie in their place, so only the total is rounded up. Header and
        // parameters are rounded together: if they make 45 bytes, the total is 48 and the fill is
        // 3.
        FRequestHeader.TotalRequestSize = static_cast<int32_t>(RoundUpTo8(RemoteHeaderSize + int64_t{areaSize}));
        ResizeSendBuffer(FRequestHeader.TotalRequestSize, false);
    }
    // Marks the end of the bytes that count, which is where the fill begins.
    FPackPos = RemoteHeaderSize + FRequestHeader.RequestParamSize;
    // The fill carries no meaning; zeros keep earlier requests off the wire.
    std::memset(FSendBuffer + FPackPos, 0, static_cast<std::size_t>(FRequestHeader.TotalRequestSize - FPackPos));
    // The header goes in only now that its sizes are final, and before encryption, which may cover
    // part of it.
    FRequestHeader.WriteImage(FSendBuffer);
    // Keeps the header as sent, since BeginPack changes FRequestHeader when the next request is
    // started.
    FLastRequestHeader = FRequestHeader;
    if (Options.CipherData != nullptr)
        engine.Hooks().Encrypt(Options.CipherData, FSendBuffer + RemoteEncryptedFrom,
                               FRequestHeader.TotalRequestSize - RemoteEncryptedFrom);
}

// ---- Reading a reply -------------------------------------------------------------------

void TVORKELRemoteWire::BeginUnpack(void* CipherData) {
    TVORKELEngineManager& engine = GetEngineManager();
    // Position and header are reset before the first check, so a reply refused below does not
    // leave the previous reply's header in place.
    FUnpackPos = 0;
    FReplyHeader = TVORKELReplyHeader{};
    if (FReceiveBuffer == nullptr || FReceiveBufferSize < RemoteHeaderSize) RaiseDamagedReply();
    // The total size is read before decryption because the amount to decrypt depends on it. It
    // must therefore lie in the part of the header that is never encrypted.
    const int32_t received = ReadLE<int32_t>(FReceiveBuffer, RemoteHeaderOffset::TotalSize);
    // The lower bound guarantees a complete header and the upper one keeps decryption and all
    // later reads inside the receive buffer.
    if (received < RemoteHeaderSize || received > FReceiveBufferSize) RaiseDamagedReply();
    if (CipherData != nullptr)
        engine.Hooks().Decrypt(CipherData, FReceiveBuffer + RemoteEncryptedFrom, received - RemoteEncryptedFrom);
    // Worked on as a local copy and stored in FReplyHeader only at the end, once every check has
    // passed.
    TVORKELReplyHeader header;
    header.ReadImage(FReceiveBuffer);
    // The parameters must fit behind the header in what was received. The subtraction stands on
    // the side already known to be valid, so a huge ResultSize cannot overflow the comparison.
    if (header.ResultSize < 0 || header.ResultSize > received - RemoteHeaderSize) RaiseDamagedReply();
    // Only the units digit decides: a byte of 60 means level 6 was configured but this reply was
    // sent uncompressed.
    if (CompressionLevelOfByte(header.ReplyCompression) != 0) {
        std::vector<uint8_t> expanded;
        // Expanded aside, as the source lies in the receive buffer that is overwritten below. The
        // last argument hands the hook the largest size that still fits a message behind its
        // header.
        engine.Hooks().Decompress(FReceiveBuffer + RemoteHeaderSize, header.ResultSize, expanded,
                                  RemoteMaxMessageSize - RemoteHeaderSize);
        header.ResultSize = static_cast<int32_t>(expanded.size());
        header.TotalReplySize = RemoteHeaderSize + header.ResultSize;
        // The expanded reply is usually larger than the one received. The call may move the
        // buffer, so the copy below reads FReceiveBuffer afresh.
        ResizeReceiveBuffer(header.TotalReplySize, false);
        if (!expanded.empty()) std::memcpy(FReceiveBuffer + RemoteHeaderSize, expanded.data(), expanded.size());
    } else {
        // Leaves the fill out of the total, so reading ends with the last parameter. With 5 bytes
        // of parameters, the total becomes the header size plus 5, however many fill bytes came
        // along.
        header.TotalReplySize = RemoteHeaderSize + header.ResultSize;
    }
    // Puts the new sizes into the buffer, so image and FReplyHeader agree. The compression byte
    // stays as received, so BeginUnpack must run just once for each message: a second run would
    // try to decrypt and expand plain data.
    header.WriteImage(FReceiveBuffer);
    FReplyHeader = header;
    FUnpackPos = RemoteHeaderSize;
}

// Reads the length in front of the next parameter and moves to its first byte. The caller must
// then move on by the returned length, or the next call would take data for a length. When a check
// fails, the position has not moved.
int32_t TVORKELRemoteWire::NextParameterLength() {
    // Before a reply has been prepared nothing is there to read.
    if (FReceiveBuffer == nullptr || FReplyHeader.TotalReplySize > FReceiveBufferSize) RaiseDamagedReply();
    if (RemainingReplySize() < 4) RaiseDamagedReply();
    const int32_t length = ReadLE<int32_t>(FReceiveBuffer, static_cast<std::size_t>(FUnpackPos));
    // The 4 bytes of the length itself still count as remaining here, so they are taken off before
    // the comparison. With 10 bytes left, a length of 6 is the largest accepted.
    if (length < 0 || length > RemainingReplySize() - 4) RaiseDamagedReply();
    FUnpackPos += 4;
    return length;
}

// Copies the next parameter and returns its length, which may be below BufferCapacity. The rest of
// Buffer is then left untouched, so callers that accept short parameters should clear it
// beforehand.
int32_t TVORKELRemoteWire::Unpack(void* Buffer, int32_t BufferCapacity) {
    const int32_t start = FUnpackPos;
    const int32_t length = NextParameterLength();
    if (length > BufferCapacity) {
        // Goes back to the length, so after the error the same parameter can still be read with a
        // larger buffer or skipped.
        FUnpackPos = start;
        RaiseDamagedReply();
    }
    if (length > 0) std::memcpy(Buffer, FReceiveBuffer + FUnpackPos, static_cast<std::size_t>(length));
    FUnpackPos += length;
    return length;
}

// Accepts a parameter only at exactly the given size. One that is too long is refused inside
// Unpack; one that is too short is refused here, after its bytes have already been copied to
// Buffer. In both cases the position returns to the start of the parameter.
void TVORKELRemoteWire::UnpackExact(void* Buffer, int32_t Size) {
    const int32_t start = FUnpackPos;
    if (Unpack(Buffer, Size) != Size) {
        FUnpackPos = start;
        RaiseDamagedReply();
    }
}

int32_t TVORKELRemoteWire::UnpackString(std::string& Buffer) {
    const int32_t length = NextParameterLength();
    // Assigned with an explicit length, so zero bytes inside the text are kept and no terminator
    // is needed. The length was checked against the reply, which also bounds the string.
    Buffer.assign(reinterpret_cast<const char*>(FReceiveBuffer + FUnpackPos), static_cast<std::size_t>(length));
    FUnpackPos += length;
    return length;
}

// Passes over one parameter without copying it. The length is checked as in a real read, so a
// damaged reply is noticed here too.
int32_t TVORKELRemoteWire::SkipUnpack() {
    const int32_t length = NextParameterLength();
    FUnpackPos += length;
    return length;
}

// Must run after BeginUnpack and before other parameters are read: with a result code other than
// 0, the reply's parameters are the error details, and UnpackException reads them from the current
// position.
void TVORKELRemoteWire::CheckForException(int64_t RemoteEngineVersion, const std::string& RemoteName) {
    if (GetResultCode() != 0) UnpackException(RemoteEngineVersion, RemoteName);
}

void TVORKELRemoteWire::UnpackException(int64_t RemoteEngineVersion, const std::string& RemoteName) {
    std::array<std::string, 8> names;  // user, database, table, field, index, message, procedure, event
    // All eight texts are read in the order they were packed, even those that are empty, since
    // each one holds a place in the reply.
    for (std::string& name : names) UnpackString(name);
    int32_t line = 0;
    int32_t column = 0;
    // Engines below this version send no line and column. Reading them anyway would run past the
    // texts and report a damaged reply in place of the server's error, so both stay 0.
    if (RemoteEngineVersion >= RemoteVersionLineAndColumn) {
        line = UnpackValue<int32_t>();
        column = UnpackValue<int32_t>();
    }
    GetEngineManager().RaiseError(GetResultCode(), RemoteName, names[0], names[1], names[2], names[3], names[4],
                                  names[5], names[6], names[7], line, column, 0);
}

// ---- Parameter lists -------------------------------------------------------------------

void TVORKELRemoteWire::PackParameters(uint16_t Count, const vorkelcn::TVORKELFieldDefinition* const* Definitions,
                                       const uint8_t* Values, std::size_t ValuesSize,
                                       const std::vector<std::vector<uint8_t>>& BlobBlocks) {
    // Every entry is checked before anything is packed.
    for (uint16_t i = 0; i < Count; ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Definitions[i];
        // An entry takes one byte more than DataSize; for a BLOB that is the null flag in front.
        // With Offset 5 and DataSize 10, the entry covers bytes 5 to 15 and end is 16.
        const std::size_t end = std::size_t{definition.Offset} + definition.DataSize + 1;
        if (end > ValuesSize) throw platform::Exception("Parameter value outside the value buffer");
        if (definition.DataType != vorkelcn::dtBlob) continue;
        // The length and reference read next lie inside the entry, so the entry must have the full
        // BLOB size before they are touched.
        if (definition.DataSize < vorkelcn::BlobDataSize) throw platform::Exception("BLOB parameter too small");
        const int32_t length = ReadLE<int32_t>(Values, definition.Offset + kBlobLengthOffset);
        const uint32_t reference = ReadLE<uint32_t>(Values, definition.Offset + kBlobReferenceOffset);
        // The reference is tested first, because the last condition uses it as an index into
        // BlobBlocks. A block may be longer than the stated length but not shorter.
        if (reference >= BlobBlocks.size() || length < 0 ||
            static_cast<std::size_t>(length) > BlobBlocks[reference].size())
            throw platform::Exception("BLOB parameter without its block");
    }
    // The list goes out as the count, then all definitions, then all values, with each BLOB's
    // block straight behind its value. Two parameters of which the second is a BLOB thus make 1 +
    // 2 + 2 + 1 = 6 packed parameters, and UnpackParameters reads them in that order.
    PackValue<uint16_t>(Count);
    std::array<uint8_t, vorkelcn::FieldDefinitionSize> image{};
    for (uint16_t i = 0; i < Count; ++i) {
        Definitions[i]->WriteImage(image.data());
        Pack(image.data(), static_cast<int32_t>(image.size()));
    }
    for (uint16_t i = 0; i < Count; ++i) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Definitions[i];
        // Sends the whole entry with its extra byte. For a BLOB this includes the sender's own
        // reference, which means nothing to the receiver and is replaced there.
        Pack(Values + definition.Offset, definition.DataSize + 1);
        if (definition.DataType != vorkelcn::dtBlob) continue;
        const int32_t length = ReadLE<int32_t>(Values, definition.Offset + kBlobLengthOffset);
        const uint32_t reference = ReadLE<uint32_t>(Values, definition.Offset + kBlobReferenceOffset);
        // Sends the length stated in the entry and not the size of the block, since the receiver
        // insists that the two lengths agree.
        Pack(BlobBlocks[reference].data(), length);
    }
}

void TVORKELRemoteWire::PackParameters(const TVORKELParameterList& List) {
    // Holds borrowed pointers only. The list keeps ownership and must stay unchanged until packing
    // is done.
    std::vector<const vorkelcn::TVORKELFieldDefinition*> definitions;
    definitions.reserve(List.Definitions.size());
    for (const auto& definition : List.Definitions) definitions.push_back(definition.get());
    // More definitions than Count are allowed and the surplus is not sent. Fewer would make the
    // overload above read past the pointer array.
    if (definitions.size() < List.Count) throw platform::Exception("Parameter list shorter than its count");
    PackParameters(List.Count, definitions.data(), List.Values.data(), List.Values.size(), List.BlobBlocks);
}

void TVORKELRemoteWire::UnpackParameters(TVORKELParameterList& List) {
    // Built aside, so that a damaged list leaves the caller's list as it was.
    TVORKELParameterList result;
    const uint16_t count = UnpackValue<uint16_t>();
    result.Definitions.reserve(count);
    std::array<uint8_t, vorkelcn::FieldDefinitionSize> image{};
    for (uint16_t i = 0; i < count; ++i) {
        // Unpack accepts a definition image shorter than the array. Clearing it each time makes
        // the missing tail read as zeros and not as bytes of the previous definition.
        image.fill(0);
        Unpack(image.data(), static_cast<int32_t>(image.size()));
        auto definition = std::make_unique<vorkelcn::TVORKELFieldDefinition>();
        definition->ReadImage(image.data());
        result.Definitions.push_back(std::move(definition));
    }
    // A fresh layout from offset 0; every offset must fit its 16-bit field,
    // which also bounds the value buffer.
    int32_t running = 0;
    for (auto& definition : result.Definitions) {
        // Tested before the offset is stored, since the cast would otherwise wrap. An offset of
        // 65535 is still accepted, while 65536 is refused.
        if (running > UINT16_MAX) RaiseDamagedReply();
        // The sender's offset is dropped, because only the layout built here matches the new value
        // buffer. Data sizes of 4 and 10 give offsets 0 and 5 and a buffer of 16 bytes.
        definition->Offset = static_cast<uint16_t>(running);
        // The BLOB size is set to the local one before it is added up, so every BLOB entry has
        // room for the null flag, length and reference written below, whatever size was sent.
        if (definition->DataType == vorkelcn::dtBlob) definition->DataSize = vorkelcn::BlobDataSize;
        running += definition->DataSize + 1;
    }
    // Starts as zeros, so a value that arrives shorter than its entry leaves a zero tail.
    result.Values.assign(static_cast<std::size_t>(running), 0);
    for (auto& definition : result.Definitions) {
        uint8_t* entry = result.Values.data() + definition->Offset;
        if (definition->DataType != vorkelcn::dtBlob) {
            // The capacity is the size of the entry, so a longer value raises an error and cannot
            // spill into its neighbour.
            Unpack(entry, definition->DataSize + 1);
            continue;
        }
        std::array<uint8_t, kBlobScratchSize> scratch{};
        // A BLOB entry goes through a scratch array, because the sender's may be longer than the
        // local entry. Up to 13 bytes are accepted, of which only the null flag and the length are
        // used.
        Unpack(scratch.data(), kBlobScratchSize);
        entry[0] = scratch[0];
        const int32_t length = ReadLE<int32_t>(scratch.data(), kBlobLengthOffset);
        // The block's bytes follow as the next parameter of exactly that length.
        if (length < 0 || length > RemainingReplySize() - 4) RaiseDamagedReply();
        // Allocated only after the length was checked against the rest of the reply, so a damaged
        // length cannot ask for more memory than the message itself holds.
        std::vector<uint8_t> block(static_cast<std::size_t>(length));
        UnpackExact(block.data(), length);
        WriteLE<int32_t>(entry, kBlobLengthOffset, length);
        // The new reference is the index the block is about to get, so it must be read before
        // push_back. The first BLOB gets 0, the second 1. An empty BLOB also adds a block, which
        // keeps indexes and references in step.
        WriteLE<uint32_t>(entry, kBlobReferenceOffset, static_cast<uint32_t>(result.BlobBlocks.size()));
        result.BlobBlocks.push_back(std::move(block));
    }
    result.Count = count;
    // The only change to the caller's list, made once everything has been read. The old
    // definitions, values and blocks are released together.
    List = std::move(result);
}

// ---- Trace records -----------------------------------------------------------------------

void TVORKELTraceRecord::SetRequest(const TVORKELRequestHeader& Header) {
    RemoteRequestID = Header.RequestCode;
    // A code without a table row leaves the name empty; the numeric id beside it still tells the
    // requests apart.
    RemoteRequestName = TranslateRequestConstant(Header.RequestCode);
    // The total counts the header, the compressed parameters and the fill, so for a header
    // finished by EndPack it is the number of bytes sent.
    RemoteRequestSize = Header.TotalRequestSize;
}

void TVORKELTraceRecord::SetReply(const TVORKELReplyHeader& Header) {
    RemoteReplyResultID = Header.ResultCode;
    RemoteReplyResultName = TVORKELEngineManager::TranslateErrorConstant(Header.ResultCode);
    // For a header that went through BeginUnpack this is the expanded size without the fill, and
    // so may differ from the number of bytes received.
    RemoteReplySize = Header.TotalReplySize;
}

void TVORKELTraceRecord::WriteImage(void* Image) const {
    namespace at = TraceRecordOffset;
    // Writes each field at its fixed offset, so Image must have room for the whole record.
    // ReadImage has to use the same type and offset for each field; change the two together.
    WriteLE<double>(Image, at::DateTime, DateTime);
    WriteLE<uint8_t>(Image, at::EventType, EventType);
    WriteLE<uint32_t>(Image, at::ElapsedTime, ElapsedTime);
    WriteLE<uint8_t>(Image, at::RemoteEncryption, RemoteEncryption ? 1 : 0);
    WriteLE<uint8_t>(Image, at::RemoteCompression, RemoteCompression);
    // Text fields have a fixed size in the image, so the offsets of the fields behind them do not
    // depend on how long the text is.
    WriteShortString(Image, at::RemoteHost, RemoteHost);
    WriteShortString(Image, at::RemoteAddress, RemoteAddress);
    WriteLE<int32_t>(Image, at::RemotePort, RemotePort);
    WriteShortString(Image, at::RemoteService, RemoteService);
    WriteShortString(Image, at::RemoteUser, RemoteUser);
    WriteLE<uint16_t>(Image, at::RemoteRequestID, RemoteRequestID);
    WriteShortString(Image, at::RemoteRequestName, RemoteRequestName);
    WriteLE<int32_t>(Image, at::RemoteRequestSize, RemoteRequestSize);
    WriteLE<uint16_t>(Image, at::RemoteReplyResultID, RemoteReplyResultID);
    WriteShortString(Image, at::RemoteReplyResultName, RemoteReplyResultName);
    WriteLE<int32_t>(Image, at::RemoteReplySize, RemoteReplySize);
}

void TVORKELTraceRecord::ReadImage(const void* Image) {
    namespace at = TraceRecordOffset;
    DateTime = ReadLE<double>(Image, at::DateTime);
    EventType = ReadLE<uint8_t>(Image, at::EventType);
    ElapsedTime = ReadLE<uint32_t>(Image, at::ElapsedTime);
    // Any value other than 0 counts as true, although WriteImage itself only stores 0 or 1.
    RemoteEncryption = ReadLE<uint8_t>(Image, at::RemoteEncryption) != 0;
    RemoteCompression = ReadLE<uint8_t>(Image, at::RemoteCompression);
    RemoteHost = ReadShortString(Image, at::RemoteHost);
    RemoteAddress = ReadShortString(Image, at::RemoteAddress);
    RemotePort = ReadLE<int32_t>(Image, at::RemotePort);
    RemoteService = ReadShortString(Image, at::RemoteService);
    RemoteUser = ReadShortString(Image, at::RemoteUser);
    RemoteRequestID = ReadLE<uint16_t>(Image, at::RemoteRequestID);
    RemoteRequestName = ReadShortString(Image, at::RemoteRequestName);
    RemoteRequestSize = ReadLE<int32_t>(Image, at::RemoteRequestSize);
    RemoteReplyResultID = ReadLE<uint16_t>(Image, at::RemoteReplyResultID);
    RemoteReplyResultName = ReadShortString(Image, at::RemoteReplyResultName);
    RemoteReplySize = ReadLE<int32_t>(Image, at::RemoteReplySize);
}

}  // namespace vorkelen
