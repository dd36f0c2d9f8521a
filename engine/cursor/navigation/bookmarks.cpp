// Bookmarks: the record's complete key in the active index, or its 4-byte
// data-file record number in physical order. A bookmark is valid only for
// the index it was taken under.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "platform/core/byte_image.h"

namespace vorkelen {

// Saves a cursor's place as raw bytes, finds it again and orders two such places. Physical
// navigation works on a little-endian record number, an index on FKeySize key bytes, and both
// forms pass through the same buffers. GetBookmark fills the buffer, SetToBookmark seeks by it and
// then takes a fresh bookmark to see where it landed. Callers must provide GetBookmarkSize()
// bytes, which changes with the active index.
uint16_t TVORKELCursor::GetBookmarkSize() const { return GetIsPhysicalNavigation() ? 4 : FKeySize; }

void TVORKELCursor::GetBookmark(uint8_t* BookmarkBuffer) {
    if (FRemoteTable) return static_cast<void>(std::memcpy(BookmarkBuffer, FBookmarkBuffer.data(), GetBookmarkSize()));
    if (GetIsPhysicalNavigation()) {
        platform::WriteLE<int32_t>(BookmarkBuffer, 0, FCurRecordNumber);
        return;
    }
    const uint8_t* key = GetCurrentKey();
    // With no current key the bookmark becomes all zeros, so the caller's buffer never keeps stale
    // bytes.
    if (key == nullptr) {
        std::memset(BookmarkBuffer, 0, FKeySize);
    } else {
        std::memcpy(BookmarkBuffer, key, FKeySize);
    }
}

void TVORKELCursor::ClearBookmark(uint8_t* BookmarkBuffer) const { std::memset(BookmarkBuffer, 0, GetBookmarkSize()); }

bool TVORKELCursor::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
    if (GetIsRemote()) return RemoteSetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
    TReadScope scope(*this, !SuppressChangeDetection);
    if (GetIsPhysicalNavigation()) {
        SetToPhysicalRecordNumber(platform::ReadLE<int32_t>(BookmarkBuffer, 0));
    } else {
        FindKey(BookmarkBuffer, true, NearSet);
    }
    SettleCurrentRecord(1);
    // A near seek reports success wherever it landed; only an exact one is compared below, and on
    // false the cursor has still been moved.
    if (NearSet) return true;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> current{};
    GetBookmark(current.data());
    return CompareBookmarks(current.data(), BookmarkBuffer) == 0;
}

bool TVORKELCursor::SetToBookmark(const uint8_t* BookmarkBuffer, uint16_t BookmarkLength, bool NearSet,
                                  bool SuppressChangeDetection) {
    const uint16_t size = GetBookmarkSize();
    if (BookmarkLength == size) return SetToBookmark(BookmarkBuffer, NearSet, SuppressChangeDetection);
    // Another index's bookmark: the seek reads a full bookmark, so it gets a
    // zero-padded copy rather than the caller's shorter buffer.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> padded{};
    // A 12-byte bookmark under a 20-byte key gets 8 zero bytes; a longer one is cut to the key
    // size.
    std::memcpy(padded.data(), BookmarkBuffer, std::min<std::size_t>(BookmarkLength, size));
    SetToBookmark(padded.data(), true, SuppressChangeDetection);
    // The lengths differ, so an exact request returns false even though the cursor has moved.
    return NearSet;
}

int32_t TVORKELCursor::CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) {
    if (GetIsPhysicalNavigation()) {
        const auto first = platform::ReadLE<int32_t>(FirstBuffer, 0);
        const auto second = platform::ReadLE<int32_t>(SecondBuffer, 0);
        // Compared as numbers because little-endian bytes sort wrongly: 256 is stored as 00 01 00
        // 00, bytewise below 1.
        return first < second ? -1 : first > second ? 1 : 0;
    }
    return CompareKeys(FirstBuffer, SecondBuffer, FKeySize);
}

void TVORKELCursor::VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF) {
    if (FServerSynched) return;
    // Set before the seek, so further calls return at once while the flag stays set.
    FServerSynched = true;
    FBOF = WasBOF;
    FEOF = WasEOF;
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> current{};
    GetBookmark(current.data());
    if (CompareBookmarks(current.data(), BookmarkBuffer) != 0) SetToBookmark(BookmarkBuffer, true, false);
}

}  // namespace vorkelen
