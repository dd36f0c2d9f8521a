// The frame of one remote cursor request and the checked reading of reply items.
#include "engine/cursor/remote/remote_frame.h"

#include <cstring>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// ---- Items ------------------------------------------------------------------------

void TVORKELRemoteItems::RaiseDamaged() { GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS); }

// Returns the length of the item at the read position without moving it; the callers skip the four
// length bytes and the data themselves. With FEnd 20 and a position of 10, ten bytes remain, so a
// length of 6 passes and 7 raises.
int32_t TVORKELRemoteItems::NextLength() {
    int32_t& pos = *FPos;
    // A position at FEnd leaves 0 bytes, so reading past the last item raises here. The size test
    // keeps an end larger than the copy from letting reads run off the vector.
    if (pos < 0 || FEnd - pos < 4 || static_cast<int64_t>(FEnd) > static_cast<int64_t>(FCopy->size())) RaiseDamaged();
    const int32_t length = platform::ReadLE<int32_t>(FCopy->data(), static_cast<std::size_t>(pos));
    if (length < 0 || length > FEnd - pos - 4) RaiseDamaged();
    return length;
}

// Only the copy case is handled here; the wire reads its own buffer. The position moves last, so
// an item too long for Capacity leaves it in place. A shorter item is accepted and fills only the
// front of Buffer, which is why Value compares the returned length.
int32_t TVORKELRemoteItems::Unpack(void* Buffer, int32_t Capacity) {
    if (FWire != nullptr) return FWire->Unpack(Buffer, Capacity);
    const int32_t length = NextLength();
    if (length > Capacity) RaiseDamaged();
    int32_t& pos = *FPos;
    if (length > 0) std::memcpy(Buffer, FCopy->data() + pos + 4, static_cast<std::size_t>(length));
    pos += 4 + length;
    return length;
}

void TVORKELRemoteItems::UnpackString(std::string& Text) {
    if (FWire != nullptr) {
        FWire->UnpackString(Text);
        return;
    }
    const int32_t length = NextLength();
    int32_t& pos = *FPos;
    Text.assign(reinterpret_cast<const char*>(FCopy->data() + pos + 4), static_cast<std::size_t>(length));
    pos += 4 + length;
}

std::vector<uint8_t> TVORKELRemoteItems::UnpackBytes(int32_t MaxSize) {
    std::string text;
    UnpackString(text);
    if (static_cast<int64_t>(text.size()) > MaxSize) RaiseDamaged();
    return std::vector<uint8_t>(text.begin(), text.end());
}

// ---- The frame ---------------------------------------------------------------------

bool RemoteRequestKeepsLastRequest(uint16_t Code) {
    using namespace vorkelcn;
    // The default case is a numeric range, so a request code numbered between its two bounds keeps
    // the record unless it gets a case of its own.
    switch (Code) {
        case REQUEST_FLUSHBUFFERS:
        case REQUEST_FLUSHOSBUFFERS:
        case REQUEST_UNLOCKTABLE:
        case REQUEST_UNLOCKRECORD:
        case REQUEST_LOCKSEMAPHORE:
        case REQUEST_UNLOCKSEMAPHORE:
        case REQUEST_GETDATAHEADER:
        case REQUEST_CALLBACKRESPONSE:
            return true;
        default:
            // The BLOB, full-text parameter and filter requests keep it;
            // dropping, activating and deactivating a filter change the
            // visible records and so do not.
            return Code >= REQUEST_OPENBLOB && Code <= REQUEST_ADDCALLBACKFILTER;
    }
}

TVORKELRemoteCursorFrame::TVORKELRemoteCursorFrame(TVORKELCursor& Cursor, uint16_t Code)
    : FCursor(Cursor), FSession(*Cursor.GetSessionManager()), FCode(Code) {
    FSession.StartRemoteRequest();
    FLocked = true;
    try {
        FSession.CheckForConnection(true);
        TVORKELRemoteWire& wire = FSession.RemoteWire();
        wire.SetRequestCode(Code);
        wire.BeginPack();
        const int32_t id =
            Code == vorkelcn::REQUEST_CREATECURSOR ? Cursor.GetDatabaseManager()->RemoteID() : Cursor.GetRemoteID();
        wire.PackValue<int32_t>(id);
    } catch (...) {
        // A destructor does not run for an object whose constructor threw, so the lock has to be
        // given back here.
        FSession.EndRemoteRequest();
        FLocked = false;
        throw;
    }
}

TVORKELRemoteCursorFrame::~TVORKELRemoteCursorFrame() {
    if (FLocked) FSession.EndRemoteRequest();
}

void TVORKELRemoteCursorFrame::PackPosition() { FCursor.PackRemotePosition(Wire()); }

void TVORKELRemoteCursorFrame::ApplyCursorInfo() {
    TVORKELRemoteItems items = Items();
    FCursor.ApplyCursorInfo(FCursor.UnpackCursorInfo(items));
}

void TVORKELRemoteCursorFrame::Exchange() {
    TVORKELRemoteWire& wire = Wire();
    wire.EndPack(FSession.WireOptions());
    // Taken by value between EndPack and SendReceive, so KeepLastRemoteRequest gets the header of
    // this request as it stood before sending.
    const TVORKELRequestHeader header = wire.LastRequestHeader();
    // The cursor answers the callbacks of its own requests; the session's
    // handler comes back afterwards, also when the exchange fails.
    struct TRestore {
        TVORKELRemoteCallbackEvent& Slot;
        TVORKELRemoteCallbackEvent Saved;
        ~TRestore() { Slot = std::move(Saved); }
    } restore{FSession.OnRemoteCallback, FSession.OnRemoteCallback};
    TVORKELCursor* cursor = &FCursor;
    // The raw pointer is enough because restore takes this handler out again before Exchange
    // returns.
    FSession.OnRemoteCallback = [cursor](uint16_t CallbackType) { cursor->RemoteCallback(CallbackType); };
    FSession.SendReceive();
    // Comes before CheckForException, so a request the server answered with an error is still
    // recorded; one whose SendReceive raised is not.
    if (!RemoteRequestKeepsLastRequest(FCode)) FCursor.KeepLastRemoteRequest(header);
    wire.CheckForException(FSession.RemoteEngineVersion(), FSession.GetRemoteLocation());
}

}  // namespace vorkelen
