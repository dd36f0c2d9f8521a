// One page of an index B-tree as the block cache holds it. On disk a page is
// a 13-byte page header and the packed keys; in memory the keys sit in an
// array of fixed-size slots (the key, a record or child page number, a
// lower-key count, and the duplicate and trailing counts of the key
// compression). A slot holds only what its page type stores: on a leaf
// without compression and on an internal page, which store their keys
// whole, a slot is the entry as on disk (the key and the number, and on an
// internal page that keeps them the lower-key count), so that reading or
// writing such a page is one copy; a compressed leaf's slot has all of it.
// Read unpacks, Write packs; the slot operations are what the cursor's
// B-tree search, insert, delete and split work with. The page keeps
// CompressedSize, the packed size of a compressed leaf, key by key, so that
// the cursor knows when a page must be split.
//
// Key compressions of leaf pages: 0 none; 1 duplicate-byte (leading bytes
// shared with the previous key are dropped); 2 trailing-byte (trailing zero
// bytes are dropped); 3 full (both). On an index that is not unique the last
// four key bytes (the record ID) are always stored whole.
//
// A page belongs to its index file's cache (or to whoever made it with the
// table manager's CreatePage). Callers hold the table manager's locks; the
// page itself takes none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/files/cache/buffered_file.h"

namespace vorkelcn {

inline constexpr std::size_t PageHeaderSize = 13;

namespace PageHeaderOffset {
inline constexpr std::size_t PageType = 0;
inline constexpr std::size_t NumberOfKeys = 1;
inline constexpr std::size_t LeftNumber = 3;
inline constexpr std::size_t RightNumber = 7;
inline constexpr std::size_t CompressedSize = 11;
}  // namespace PageHeaderOffset
static_assert(PageHeaderOffset::CompressedSize + 2 == PageHeaderSize);

// Page types.
inline constexpr uint8_t ptRoot = 0;      // root with child pages
inline constexpr uint8_t ptInternal = 1;  // internal page
inline constexpr uint8_t ptLeaf = 2;      // leaf page
inline constexpr uint8_t ptRootLeaf = 3;  // root that is also a leaf (a one-page tree)
inline constexpr uint8_t ptRaw = 4;       // raw data of a chain through RightNumber

// Extra bytes of a compressed leaf's key slot after the key: record number,
// lower-key count (always 0), duplicate count, trailing count.
inline constexpr uint16_t KeySlotExtra = 10;
// The duplicate and trailing counts never exceed this.
inline constexpr uint16_t MaxCompressionCount = 254;

struct TVORKELPageHeader {
    uint8_t PageType = 0;
    uint16_t NumberOfKeys = 0;
    int32_t LeftNumber = 0;
    int32_t RightNumber = 0;
    uint16_t CompressedSize = 0;

    void WriteImage(void* Image) const;  // PageHeaderSize bytes
    void ReadImage(const void* Image);
};

}  // namespace vorkelcn

namespace vorkelen {

class TVORKELIndexFile;

class TVORKELPage : public TVORKELBuffer {
public:
    // A page of Owner's index pages (IndexPageSize - 13 bytes of buffer).
    explicit TVORKELPage(TVORKELIndexFile* Owner);

    // Takes the other page's slots, header and key settings.
    void Copy(const TVORKELBuffer& BufferToCopy) override;
    // Clears the page and takes the key settings of the index at
    // DefinitionPos (none for 128 and 255).
    void Initialize(uint8_t DefinitionPos) override;
    // Takes the key settings of the index at DefinitionPos and nothing else:
    // for a page that is clear already (no slots, an empty header), which
    // Initialize would only clear once more.
    void TakeKeySettings(uint8_t DefinitionPos);
    // Unpacks the page as on disk (deciphered for an encrypted table) unless
    // the page is in use, dirty or holds newer data. A key count, a count
    // byte or a packed length that does not fit the page raises 8965.
    void Read(const void* ReadBuffer) override;
    // Packs the page into the staging area, enciphered for an encrypted table.
    void Write(void* WriteBuffer) override;
    // Write into a flush's staging slot that is zero from ZeroFrom on: only
    // the bytes between the packed keys and ZeroFrom are cleared.
    int32_t WriteToStaging(uint8_t* Slot, int32_t BlockSize, int32_t ZeroFrom) override;

    // Sizes the memory to the whole buffer (IndexPageSize - 13), for raw pages.
    void AllocateBuffer();

    // Address of key KeyCounter's slot (1-based); null outside 1 to NumberOfKeys.
    uint8_t* GetKey(int32_t KeyCounter);
    // Inserts the key after position KeyCounter (0: in front); KeyCounter
    // becomes the new key's position. The caller then sets the number and the
    // statistics and calls AdjustCompressionForKey.
    void InsertKey(const void* NewBuffer, int32_t& KeyCounter);
    // Overwrites the key bytes of a slot.
    void UpdateKey(const void* NewBuffer, int32_t KeyCounter);
    // Removes a slot (call AdjustCompressionForKey first); KeyCounter is
    // lowered to the new key count when it is above it.
    void DeleteKey(int32_t& KeyCounter);

    // The record number (leaf) or child page number (internal) after the key.
    int32_t GetRecordNumber(int32_t KeyCounter) const;
    void SetRecordNumber(int32_t KeyCounter, int32_t Value);
    // 1 on leaves, 0 without keys, else the keys in the subtree under the entry.
    int32_t GetLowerKeyCount(int32_t KeyCounter) const;
    void SetLowerKeyCount(int32_t KeyCounter, int32_t Value);
    void IncLowerKeyCount(int32_t KeyCounter);
    void DecLowerKeyCount(int32_t KeyCounter);
    int32_t GetTotalLowerKeyCount() const;
    // Keys before position KeyCounter, counted through the subtrees.
    int32_t GetPageKeyCount(int32_t KeyCounter) const;
    int32_t GetMaximumKeys() const;
    // True when the page must be split.
    bool PageDataOverflowed() const;
    // Keeps the counts of the keys around one inserted key, or one about to
    // be deleted, and CompressedSize (unless SizeUnchanged).
    void AdjustCompressionForKey(int32_t KeyCounter, bool Inserted, bool SizeUnchanged);
    void RecalcCompressedSize();

    // The duplicate and trailing counts kept in a slot.
    uint8_t GetDuplicateCount(int32_t KeyCounter) const;
    uint8_t GetTrailingCount(int32_t KeyCounter) const;

    uint8_t PageType() const { return FHeader.PageType; }
    void SetPageType(uint8_t Value);
    uint16_t NumberOfKeys() const { return FHeader.NumberOfKeys; }
    // Also resizes the slot array.
    void SetNumberOfKeys(uint16_t Value);
    int32_t LeftNumber() const { return FHeader.LeftNumber; }
    void SetLeftNumber(int32_t Value);
    int32_t RightNumber() const { return FHeader.RightNumber; }
    void SetRightNumber(int32_t Value);
    uint16_t CompressedSize() const { return FHeader.CompressedSize; }
    int32_t MaximumKeys() const { return GetMaximumKeys(); }
    int32_t TotalLowerKeyCount() const { return GetTotalLowerKeyCount(); }
    uint16_t KeySize() const { return FKeySize; }
    bool KeyUnique() const { return FKeyUnique; }
    uint8_t KeyCompressionType() const { return FKeyCompressionType; }
    bool NoKeyStatistics() const { return FNoKeyStatistics; }
    const vorkelcn::TVORKELPageHeader& Header() const { return FHeader; }

    // Packs the keys after a page header of PageSize bytes in all (the header
    // included) and unpacks them again: the page's disk form without the cache
    // and without the cipher.
    void PackTo(uint8_t* Page, int32_t PageSize) const;
    // PackTo into a page whose bytes from ZeroFrom on are zero already;
    // returns where the packed bytes end (zeros follow).
    int32_t PackInto(uint8_t* Page, int32_t PageSize, int32_t ZeroFrom) const;
    void UnpackFrom(const uint8_t* Page, int32_t PageSize);

    // A page's Read sets every byte of its memory: the slots of the keys it
    // unpacks and zeros past them (zeros throughout for a page it refuses),
    // so a buffer about to be read need not be zero-filled first.
    int32_t ReadFillSize() const override { return FBufferSize; }

private:
    TVORKELIndexFile* IndexFile() const;
    int32_t SlotSize() const { return FSlotSize; }
    // The slot size of the page type and key settings, kept in FSlotSize
    // whenever either changes.
    void UpdateSlotSize();
    // Moves Count slots of OldSlotSize bytes each to the current slot size,
    // keeping what both sizes hold.
    void ResizeEachSlot(int32_t OldSlotSize);
    uint8_t* Slot(int32_t KeyCounter) { return FBuffer + static_cast<std::size_t>(KeyCounter - 1) * SlotSize(); }
    const uint8_t* Slot(int32_t KeyCounter) const {
        return FBuffer + static_cast<std::size_t>(KeyCounter - 1) * SlotSize();
    }
    bool HasKey(int32_t KeyCounter) const { return KeyCounter >= 1 && KeyCounter <= FHeader.NumberOfKeys; }
    bool IsLeaf() const { return FHeader.PageType == vorkelcn::ptLeaf || FHeader.PageType == vorkelcn::ptRootLeaf; }
    bool IsInternal() const { return FHeader.PageType == vorkelcn::ptRoot || FHeader.PageType == vorkelcn::ptInternal; }
    bool IsCompressedLeaf() const { return IsLeaf() && FKeyCompressionType != 0; }
    // A slot holds a lower-key count that the page keeps.
    bool HoldsLowerKeyCounts() const { return IsInternal() && !FNoKeyStatistics; }
    // Sets the logical size, growing (never shrinking) the memory.
    void ResizeSlots(int64_t Bytes);
    // Zero-fills the memory past the logical size: what an unpacking leaves
    // there would otherwise be the bytes of the page the buffer held before.
    void ClearPastSlots();
    // The counts of key KeyCounter computed against key Previous (none when
    // below 1) and stored in its slot.
    void ComputeCounts(int32_t KeyCounter, int32_t Previous);
    int32_t PackedKeySize(int32_t KeyCounter) const;
    [[noreturn]] void RaiseCorruptPage();

    vorkelcn::TVORKELPageHeader FHeader;
    uint16_t FKeySize = 0;
    bool FKeyUnique = false;
    uint8_t FKeyCompressionType = 0;
    bool FNoKeyStatistics = false;
    uint16_t FSlotSize = vorkelcn::KeySlotExtra;
};

}  // namespace vorkelen
