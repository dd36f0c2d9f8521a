// The remote branches of a cursor's life, open and close, index selection
// and positioning, with the cursor info and static table information the
// server sends back.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/remote_frame.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelen {

using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

// Sizes of the fixed images in the open reply: the table, index and BLOB headers take 512 bytes
// each, every field or index definition 768.
constexpr int32_t kHeaderImageSize = 512;
constexpr int32_t kDefinitionImageSize = 768;
constexpr uint8_t kTextIndexPosition = 31;

// The counts that open every cursor info, before its bookmark.
template <typename TInfo>
void UnpackCursorCounts(TVORKELRemoteItems& Items, TInfo& Info) {
    // Shared by UnpackCursorInfo and UnpackOpenCursorInfo, which differ only in how they can size
    // the bookmark that follows. The order of these reads is the order on the wire.
    Info.SequenceNumber = Items.Value<int32_t>();
    Info.RecordNumber = Items.Value<int32_t>();
    Info.RecordCount = Items.Value<int32_t>();
    Info.RecordsUsed = Items.Value<int32_t>();
    Info.LastAutoIncID = Items.Value<int32_t>();
    // The wire carries the date with RemoteDateTimeBias added; it is taken off here so that the
    // kept value is on the local scale.
    Info.LastUpdated = Items.Value<double>() - RemoteDateTimeBias;
    Info.TableRecordCount = Items.Value<int32_t>();
}

}  // namespace

// ---- Cursor info and position items --------------------------------------------------

TVORKELCursor::TRemoteCursorInfo TVORKELCursor::UnpackCursorInfo(TVORKELRemoteItems& Items) const {
    // Reads into a local value and changes nothing in the cursor, so a reply that fails halfway
    // leaves the position intact. Callers pass the result to ApplyCursorInfo once it is complete.
    // The index that the reply refers to must already be selected, because it is the current
    // bookmark size that limits the item.
    TRemoteCursorInfo info;
    UnpackCursorCounts(Items, info);
    info.Bookmark.assign(GetBookmarkSize(), 0);
    const int32_t size = Items.Unpack(info.Bookmark.data(), static_cast<int32_t>(info.Bookmark.size()));
    // Cut to the bytes received, so a shorter or empty bookmark is not padded here.
    info.Bookmark.resize(static_cast<std::size_t>(size));
    info.BOF = Items.Value<bool>();
    info.EOF_ = Items.Value<bool>();
    return info;
}

// Takes over a complete cursor info. The bookmark must not exceed MaxKeyBufferSize, as the copy
// below does not check it; both unpacking methods limit it beforehand.
void TVORKELCursor::ApplyCursorInfo(const TRemoteCursorInfo& Info) {
    FSequenceNumber = Info.SequenceNumber;
    FCurRecordNumber = Info.RecordNumber;
    FRecordCount = Info.RecordCount;
    // There is no remote table before opening or after closing; the table-wide counts are dropped
    // then, and only the cursor's own fields are set.
    if (FRemoteTable) {
        FRemoteTable->RecordsUsed = Info.RecordsUsed;
        FRemoteTable->LastAutoIncID = Info.LastAutoIncID;
        FRemoteTable->LastUpdated = Info.LastUpdated;
        FRemoteTable->RecordCount = Info.TableRecordCount;
    }
    // The whole buffer is zeroed first, so a bookmark shorter than the previous one leaves none of
    // the old bytes behind it.
    FBookmarkBuffer.assign(vorkelcn::MaxKeyBufferSize, 0);
    std::copy(Info.Bookmark.begin(), Info.Bookmark.end(), FBookmarkBuffer.begin());
    FBOF = Info.BOF;
    FEOF = Info.EOF_;
}

// Packs exactly GetBookmarkSize() bytes and the two end flags. If the kept buffer is shorter than
// that, as when it is still empty, the rest goes out as zeros.
void TVORKELCursor::PackRemotePosition(TVORKELRemoteWire& Wire) const {
    const uint16_t size = GetBookmarkSize();
    std::vector<uint8_t> bookmark(size, 0);
    std::copy_n(FBookmarkBuffer.begin(), std::min<std::size_t>(size, FBookmarkBuffer.size()), bookmark.begin());
    Wire.Pack(bookmark.data(), size);
    Wire.PackBoolean(FBOF);
    Wire.PackBoolean(FEOF);
}

// The kept header is what RemoteCopyHolds compares request codes with.
void TVORKELCursor::KeepLastRemoteRequest(const TVORKELRequestHeader& Header) { FLastRequestHeader = Header; }

// Resets the read position and the reply header, which is enough to make RemoteCopyHolds return
// false until a new reply is kept.
void TVORKELCursor::DiscardRemoteCopy() {
    FLocalUnpackPos = 0;
    FLocalReplyHeader = TVORKELReplyHeader{};
}

// True while the kept reply answers this same request code and still has unread bytes. Past the
// header, with a TotalReplySize of 500, position 499 still counts as holding data and 500 does
// not.
bool TVORKELCursor::RemoteCopyHolds(uint16_t Code) const {
    return FLastRequestHeader.RequestCode == Code && FLocalUnpackPos >= RemoteHeaderSize &&
           FLocalUnpackPos < FLocalReplyHeader.TotalReplySize;
}

// ---- Life -----------------------------------------------------------------------------

void TVORKELCursor::RemoteCreateCursor() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_CREATECURSOR);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // The server's number for this cursor. A filter callback from a newer server names the
    // filtering cursor by such an ID.
    RemoteID = items.Value<int32_t>();
}

void TVORKELCursor::RemoteFreeCursor() {
    // The frame is built inside the try as well, so a failure to set up the request is swallowed
    // just like a failed exchange.
    try {
        TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_FREECURSOR);
        frame.Exchange();
    } catch (...) {
        // A lost connection never keeps a cursor from being freed.
    }
}

// ---- Open and close -----------------------------------------------------------------

void TVORKELCursor::UnpackStaticTableInfo(TVORKELRemoteItems& Items) {
    // Everything is gathered in a local object and moved into FRemoteTable at the very end; any
    // damaged item on the way throws and leaves the previous FRemoteTable in place.
    auto info = std::make_unique<TVORKELRemoteTableInfo>();
    info->ReadOnly = Items.Value<bool>();
    info->MarkedReadOnly = Items.Value<bool>();
    // A table marked read-only counts as read-only even if the server's first flag says otherwise.
    if (info->MarkedReadOnly) info->ReadOnly = true;
    std::vector<uint8_t> image(kDefinitionImageSize, 0);
    if (Items.Unpack(image.data(), kHeaderImageSize) != kHeaderImageSize) TVORKELRemoteItems::RaiseDamaged();
    info->DataHeader.ReadImage(image.data());
    // Older servers send no password item; reading one from them would take the first field
    // definition in its place.
    if (GetSessionManager()->RemoteEngineVersion() >= RemoteVersionTablePassword) Items.UnpackString(info->Password);
    // Each definition is one whole item of the reply, so a field count the
    // reply cannot hold fails before anything is kept.
    for (uint16_t position = 1; position <= info->DataHeader.FieldCount; ++position) {
        std::fill(image.begin(), image.end(), 0);
        if (Items.Unpack(image.data(), kDefinitionImageSize) != kDefinitionImageSize) TVORKELRemoteItems::RaiseDamaged();
        auto field = std::make_unique<TVORKELFieldDefinition>();
        field->ReadImage(image.data());
        // Set after ReadImage so that the field starts without tokens, whatever the image held at
        // that place.
        field->ExpressionTokens = nullptr;
        info->Fields.push_back(std::move(field));
    }
    std::fill(image.begin(), image.end(), 0);
    if (Items.Unpack(image.data(), kHeaderImageSize) != kHeaderImageSize) TVORKELRemoteItems::RaiseDamaged();
    info->IndexHeader.ReadImage(image.data());
    // The loop below runs up to and including IndexCount, so 31 would reach the full-text slot.
    // The highest count accepted is 30, which reads positions 0 to 30 and then 31.
    if (info->IndexHeader.IndexCount >= kTextIndexPosition) TVORKELRemoteItems::RaiseDamaged();
    auto readIndex = [&](uint8_t Position) {
        std::fill(image.begin(), image.end(), 0);
        if (Items.Unpack(image.data(), kDefinitionImageSize) != kDefinitionImageSize) TVORKELRemoteItems::RaiseDamaged();
        auto index = std::make_unique<TVORKELIndexDefinition>();
        index->ReadImage(image.data());
        // The item has been consumed by now, so the BLOB header is still next in the reply; only
        // the entry is left null. Other positions are kept even with no key fields.
        if (Position == kTextIndexPosition && index->KeyFieldCount == 0) return;  // no full-text index
        info->Indexes[Position] = std::move(index);
    };
    for (uint8_t position = 0; position <= info->IndexHeader.IndexCount; ++position) readIndex(position);
    readIndex(kTextIndexPosition);
    info->BlobHeader.assign(kHeaderImageSize, 0);
    if (Items.Unpack(info->BlobHeader.data(), kHeaderImageSize) != kHeaderImageSize) TVORKELRemoteItems::RaiseDamaged();
    // The last step, reached only when every item had its full size.
    FRemoteTable = std::move(info);
}

// Copies what the rest of the cursor uses out of FRemoteTable, which must have been set by
// UnpackStaticTableInfo.
void TVORKELCursor::LoadRemoteTableState() {
    const TVORKELRemoteTableInfo& table = *FRemoteTable;
    // Only ever raises the flag: a cursor the caller opened read-only stays so even if the table
    // itself is writable.
    if (table.ReadOnly) FReadOnly = true;
    FMarkedReadOnly = table.MarkedReadOnly;
    FLocaleID = table.DataHeader.LocaleID;
    FCharMap = GetEngineManager().GetLocaleCharMap(FLocaleID);
    FFieldCount = table.DataHeader.FieldCount;
    FRecordSize = table.DataHeader.RecordLength;
    BuildFieldMap();
}

void TVORKELCursor::UnpackOpenCursorInfo(TVORKELRemoteItems& Items) {
    // The cursor info's bookmark belongs to the index the server chose,
    // which comes after it.
    TRemoteCursorInfo info;
    UnpackCursorCounts(Items, info);
    // Read with the largest possible size, since the real limit depends on the index position that
    // comes two flags later; the check follows once that index is selected.
    info.Bookmark = Items.UnpackBytes(vorkelcn::MaxKeyBufferSize);
    info.BOF = Items.Value<bool>();
    info.EOF_ = Items.Value<bool>();
    const uint8_t position = Items.Value<uint8_t>();
    // Physical order has no definition and is exempt. Any other position must name an index
    // received in the static information.
    if (position != PhysicalOrder && GetIndexDefinition(position) == nullptr) TVORKELRemoteItems::RaiseDamaged();
    // Must precede the size check, because GetBookmarkSize() depends on the selected index.
    SelectIndexPosition(position);
    if (info.Bookmark.size() > GetBookmarkSize()) TVORKELRemoteItems::RaiseDamaged();
    ApplyCursorInfo(info);
    FFiltersInEffect = false;
    FRangeInEffect = false;
    DiscardRemoteCopy();
}

void TVORKELCursor::RemoteOpenCursor() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_OPENCURSOR);
    TVORKELRemoteWire& wire = frame.Wire();
    wire.PackString(FTableName);
    wire.PackBoolean(FExclusive);
    wire.PackBoolean(FReadOnly);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // The steps build on each other: the static information supplies the definitions, the table
    // state is loaded from them, and the cursor info needs both to check its index. FIsOpen is set
    // before that last step.
    try {
        UnpackStaticTableInfo(items);
        LoadRemoteTableState();
        FIsOpen = true;
        UnpackOpenCursorInfo(items);
    } catch (...) {
        // Undoes a partly finished open, so that a damaged reply leaves a closed cursor without
        // fields, and passes the error on.
        FIsOpen = false;
        FreeFieldDefinitions();
        FRemoteTable.reset();
        FFieldCount = 0;
        FRecordSize = 0;
        throw;
    }
}

void TVORKELCursor::RemoteCloseCursor() {
    // A result set sends no close request; the local state below is cleared either way.
    if (!FResultSet) {
        try {
            TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_CLOSECURSOR);
            frame.Exchange();
        } catch (...) {
            // A lost connection never keeps a cursor from closing.
        }
    }
    FRemoteTable.reset();
    FRemoteRecordLocked = false;
    FRemoteTableLocked = false;
    FBOF = false;
    FEOF = false;
    FSequenceNumber = 0;
    FRecordCount = 0;
    DiscardRemoteCopy();
    // With the header cleared as well, a request made before closing cannot be matched by
    // RemoteCopyHolds after a reopen.
    FLastRequestHeader = TVORKELRequestHeader{};
}

// ---- Index and position ------------------------------------------------------------------

void TVORKELCursor::RemoteSetIndexName(const std::string& Value) {
    // The name is looked up locally first, ignoring case, so an unknown one raises before any
    // request is sent. The search covers positions 0 to the index count; the full-text slot at 31
    // is not among them.
    uint8_t found = PhysicalOrder;
    bool known = false;
    for (uint8_t position = 0; position <= GetIndexCount(); ++position) {
        const TVORKELIndexDefinition* definition = GetIndexDefinition(position);
        if (definition != nullptr && vorkellb::CompareAnsiTextNoCase(definition->IndexName, Value) == 0) {
            found = position;
            known = true;
            break;
        }
    }
    if (!known) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDINDEXNAME, {.DatabaseName = GetProperDatabaseName(),
                                                                          .TableName = GetProperTableName(),
                                                                          .IndexName = Value});
    }
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETINDEXNAME);
    frame.PackPosition();
    frame.Wire().PackString(Value);
    frame.Exchange();
    const uint8_t previous = FIndexPos;
    // Selected before unpacking because the bookmark in the reply belongs to the new index and is
    // sized by it. If the reply is damaged, the previous index is selected again, and the old
    // position still fits it, as ApplyCursorInfo has not run.
    SelectIndexPosition(found);
    try {
        TVORKELRemoteItems items = frame.Items();
        ApplyCursorInfo(UnpackCursorInfo(items));
    } catch (...) {
        SelectIndexPosition(previous);
        throw;
    }
}

void TVORKELCursor::RemoteSetToBegin() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETTOBEGIN);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

void TVORKELCursor::RemoteSetToEnd() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETTOEND);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

bool TVORKELCursor::RemoteSetToRecordNumber(int32_t Value) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETTORECNO);
    frame.Wire().PackValue<int32_t>(Value);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
    // Judged from the flags just applied: the move succeeded if the cursor stands at neither end.
    return !FBOF && !FEOF;
}

bool TVORKELCursor::RemoteSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_SETTOBOOKMARK);
    TVORKELRemoteWire& wire = frame.Wire();
    // The caller's buffer must hold a full bookmark of the current index.
    wire.Pack(BookmarkBuffer, GetBookmarkSize());
    wire.PackBoolean(NearSet);
    wire.PackBoolean(SuppressChangeDetection);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    // The result comes ahead of the cursor info in the reply and has to be read first.
    const bool result = items.Value<bool>();
    ApplyCursorInfo(UnpackCursorInfo(items));
    return result;
}

void TVORKELCursor::RemoteRefresh() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_REFRESH);
    // The server's cursor may stand elsewhere after reading ahead, so this cursor's own position
    // goes along with the request.
    frame.PackPosition();
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    ApplyCursorInfo(UnpackCursorInfo(items));
}

// The reply holds just the 64-bit size and no cursor info, so position and counts stay as they
// are.
int64_t TVORKELCursor::RemoteTableSize() {
    TVORKELRemoteCursorFrame frame(*this, vorkelcn::REQUEST_TABLESIZE);
    frame.Exchange();
    TVORKELRemoteItems items = frame.Items();
    return items.Value<int64_t>();
}

}  // namespace vorkelen
