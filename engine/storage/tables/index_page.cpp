#include "engine/storage/tables/index_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "engine/storage/files/writes/write_cipher.h"
#include "engine/storage/tables/index_file.h"
#include "engine/storage/support/key_encoding.h"
#include "engine/storage/os/os_environment.h"
#include "platform/core/byte_image.h"

namespace vorkelcn {

namespace PH = PageHeaderOffset;

void TVORKELPageHeader::WriteImage(void* Image) const {
    auto* p = static_cast<uint8_t*>(Image);
    p[PH::PageType] = PageType;
    platform::WriteLE<uint16_t>(p, PH::NumberOfKeys, NumberOfKeys);
    platform::WriteLE<int32_t>(p, PH::LeftNumber, LeftNumber);
    platform::WriteLE<int32_t>(p, PH::RightNumber, RightNumber);
    platform::WriteLE<uint16_t>(p, PH::CompressedSize, CompressedSize);
}

void TVORKELPageHeader::ReadImage(const void* Image) {
    const auto* p = static_cast<const uint8_t*>(Image);
    PageType = p[PH::PageType];
    NumberOfKeys = platform::ReadLE<uint16_t>(p, PH::NumberOfKeys);
    LeftNumber = platform::ReadLE<int32_t>(p, PH::LeftNumber);
    RightNumber = platform::ReadLE<int32_t>(p, PH::RightNumber);
    CompressedSize = platform::ReadLE<uint16_t>(p, PH::CompressedSize);
}

}  // namespace vorkelcn

namespace vorkelen {

using vorkelcn::PageHeaderSize;

TVORKELPage::TVORKELPage(TVORKELIndexFile* Owner) : TVORKELBuffer(Owner) { UpdateSlotSize(); }

void TVORKELPage::UpdateSlotSize() {
    uint16_t extra = 4;  // the record or child number
    if (IsCompressedLeaf()) extra = vorkelcn::KeySlotExtra;
    if (HoldsLowerKeyCounts()) extra = 8;
    FSlotSize = static_cast<uint16_t>(FKeySize + extra);
}

void TVORKELPage::ResizeEachSlot(int32_t OldSlotSize) {
    const int32_t count = FHeader.NumberOfKeys;
    if (OldSlotSize == FSlotSize || count == 0 || FHeader.PageType == vorkelcn::ptRaw) return;
    const std::size_t oldSize = static_cast<std::size_t>(OldSlotSize);
    const std::size_t newSize = FSlotSize;
    const std::vector<uint8_t> former(FBuffer, FBuffer + static_cast<std::size_t>(count) * oldSize);
    ResizeSlots(static_cast<int64_t>(count) * FSlotSize);
    const std::size_t kept = std::min(oldSize, newSize);
    for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
        uint8_t* slot = FBuffer + k * newSize;
        std::memcpy(slot, former.data() + k * oldSize, kept);
        if (newSize > kept) std::memset(slot + kept, 0, newSize - kept);
    }
    ClearPastSlots();
}

TVORKELIndexFile* TVORKELPage::IndexFile() const { return static_cast<TVORKELIndexFile*>(FBufferedFile); }

void TVORKELPage::RaiseCorruptPage() {
    // Nothing half-unpacked, nor anything of the page the buffer held
    // before, stays behind: the page is left empty and its memory zero.
    FHeader = {};
    FSize = 0;
    UpdateSlotSize();
    ClearPastSlots();
    IndexFile()->RaiseCorruptBuffer();
}

void TVORKELPage::ResizeSlots(int64_t Bytes) {
    if (Bytes > FBufferSize) {
        // Half as much again as held before: a page that gains its keys one
        // by one (an append in key order) reallocates now and then, not at
        // every key.
        const int64_t roomy = std::max<int64_t>(Bytes, int64_t{FBufferSize} + FBufferSize / 2);
        vorkellb::ResizeBuffer(static_cast<int32_t>(std::min<int64_t>(roomy, INT32_MAX)), FBuffer, FBufferSize, false);
    }
    // The slots a page gives up are cleared, so that its memory past the
    // slots in use is always zero: a page taken for another block then
    // clears only the slots it held (Initialize).
    const int32_t held = std::clamp(FSize, 0, FBufferSize);
    if (Bytes >= 0 && Bytes < held) {
        std::memset(FBuffer + Bytes, 0, static_cast<std::size_t>(held - Bytes));
    }
    FSize = static_cast<int32_t>(Bytes);
}

void TVORKELPage::ClearPastSlots() {
    const int32_t from = std::clamp(FSize, 0, FBufferSize);
    if (FBufferSize > from) std::memset(FBuffer + from, 0, static_cast<std::size_t>(FBufferSize - from));
}

void TVORKELPage::AllocateBuffer() { ResizeSlots(std::max(IndexFile()->GetBufferSize(), 0)); }

void TVORKELPage::Initialize(uint8_t DefinitionPos) {
    // Only the slots of the keys a tree page held can be other than zero
    // (ResizeSlots clears what a page gives up); a raw page's data spans the
    // whole memory. The buffer's clearing is told to stop there: a page
    // reused for each execution of a canned result (one key, a large slot
    // array) cleared all of it every time.
    const bool tree = FHeader.PageType < vorkelcn::ptRaw;
    const int32_t whole = FBufferSize;
    const int64_t slots = int64_t{FHeader.NumberOfKeys} * FSlotSize;
    FBufferSize = tree ? static_cast<int32_t>(std::clamp<int64_t>(slots, 0, whole)) : whole;
    TVORKELBuffer::Initialize(DefinitionPos);
    FBufferSize = whole;
    FHeader = {};
    FSize = 0;
    TakeKeySettings(DefinitionPos);
}

void TVORKELPage::TakeKeySettings(uint8_t DefinitionPos) {
    FKeySize = 0;
    FKeyUnique = false;
    FKeyCompressionType = 0;
    FNoKeyStatistics = false;
    if (DefinitionPos < vorkelcn::IndexDefinitionPositions) {
        const vorkelcn::TVORKELIndexDefinition* definition = IndexFile()->GetIndexDefinition(DefinitionPos);
        FKeySize = definition->KeySize;
        FKeyUnique = definition->KeyUnique;
        FKeyCompressionType = definition->KeyCompressionType;
        FNoKeyStatistics = definition->NoKeyStatistics;
    }
    UpdateSlotSize();
}

void TVORKELPage::Copy(const TVORKELBuffer& BufferToCopy) {
    // A page is copied at every move of a cursor onto another leaf: the type
    // is told by its identity first, the cast's search only for other kinds.
    const auto* other = typeid(BufferToCopy) == typeid(TVORKELPage) ? static_cast<const TVORKELPage*>(&BufferToCopy)
                                                                      : dynamic_cast<const TVORKELPage*>(&BufferToCopy);
    if (other == nullptr) {
        TVORKELBuffer::Copy(BufferToCopy);
        return;
    }
    ResizeSlots(other->FSize);
    TVORKELBuffer::Copy(BufferToCopy);
    FHeader = other->FHeader;
    FKeySize = other->FKeySize;
    FKeyUnique = other->FKeyUnique;
    FKeyCompressionType = other->FKeyCompressionType;
    FNoKeyStatistics = other->FNoKeyStatistics;
    FSlotSize = other->FSlotSize;
}

namespace {

// How many leading bytes of an enciphered page of PageSize bytes its
// unpacking can read: whole 8-byte blocks covering the header and its keys,
// or the whole page. Keys stored whole take KeySize and their fixed extra
// each (a record number; a child number and, with key statistics, a
// lower-key count); a compressed leaf's keys take at most their size and
// six bytes (two counts and a record number).
int32_t KeyedPrefixSize(TVORKELTableManagerServices& Table, uint16_t KeySize, uint8_t CompressionType,
                        bool NoKeyStatistics, const uint8_t* Enciphered, int32_t PageSize) {
    constexpr int32_t front = 16;
    if (PageSize <= front) return PageSize;
    uint8_t image[front];
    std::memcpy(image, Enciphered, front);
    Table.Decrypt(image, front);
    vorkelcn::TVORKELPageHeader header;
    header.ReadImage(image);
    // A raw page, or a type no page has, is deciphered whole: the unpacking
    // then sees exactly what it would see without the shortcut.
    if (header.PageType >= vorkelcn::ptRaw) return PageSize;
    const bool leaf = header.PageType == vorkelcn::ptLeaf || header.PageType == vorkelcn::ptRootLeaf;
    int64_t perKey = static_cast<int64_t>(KeySize) + 4;
    if (leaf && CompressionType != 0) perKey = static_cast<int64_t>(KeySize) + 6;
    if (!leaf && !NoKeyStatistics) perKey = static_cast<int64_t>(KeySize) + 8;
    const int64_t reach = static_cast<int64_t>(vorkelcn::PageHeaderSize) + header.NumberOfKeys * perKey;
    const int64_t blocks = (reach + 7) / 8 * 8;
    return blocks >= PageSize ? PageSize : static_cast<int32_t>(blocks);
}

}  // namespace

void TVORKELPage::Read(const void* ReadBuffer) {
    if (FUseCount > 0 || FIsDirty || FReadFlag) {
        FReadFlag = false;
        return;
    }
    TVORKELIndexFile* file = IndexFile();
    const int32_t pageSize = file->GetIOBlockSize();
    if (file->TableManager()->GetEncrypted()) {
        std::vector<uint8_t>& scratch = file->PageScratch();
        scratch.assign(static_cast<const uint8_t*>(ReadBuffer), static_cast<const uint8_t*>(ReadBuffer) + pageSize);
        // Each 8-byte block deciphers from its own bytes and the enciphered
        // block before it, so the page's front can be deciphered alone: only
        // as far as its keys can reach, since the rest carries no meaning.
        TVORKELTableManagerServices& table = *file->TableManager();
        table.Decrypt(scratch.data(), KeyedPrefixSize(table, FKeySize, FKeyCompressionType, FNoKeyStatistics,
                                                      scratch.data(), pageSize));
        UnpackFrom(scratch.data(), pageSize);
    } else {
        UnpackFrom(static_cast<const uint8_t*>(ReadBuffer), pageSize);
    }
    FIsDirty = false;
}

void TVORKELPage::Write(void* WriteBuffer) {
    TVORKELIndexFile* file = IndexFile();
    const int32_t pageSize = file->GetIOBlockSize();
    PackTo(static_cast<uint8_t*>(WriteBuffer), pageSize);
    if (file->TableManager()->GetEncrypted()) EncryptWrittenBlock(*file, WriteBuffer, pageSize);
    FWriteFlag = false;
    FIsDirty = false;
}

int32_t TVORKELPage::WriteToStaging(uint8_t* Slot, int32_t BlockSize, int32_t ZeroFrom) {
    TVORKELIndexFile* file = IndexFile();
    const int32_t pageSize = file->GetIOBlockSize();
    if (pageSize != BlockSize) return TVORKELBuffer::WriteToStaging(Slot, BlockSize, ZeroFrom);
    int32_t used = PackInto(Slot, pageSize, ZeroFrom);
    if (file->TableManager()->GetEncrypted()) {
        EncryptWrittenBlock(*file, Slot, pageSize);
        used = pageSize;
    }
    FWriteFlag = false;
    FIsDirty = false;
    return used;
}

// ---------------------------------------------------------------------------
// Packing

void TVORKELPage::PackTo(uint8_t* Page, int32_t PageSize) const { PackInto(Page, PageSize, PageSize); }

int32_t TVORKELPage::PackInto(uint8_t* Page, int32_t PageSize, int32_t ZeroFrom) const {
    // A page that does not fit its block (or counts that cannot be packed) is
    // refused; the page itself stays as it is.
    TVORKELIndexFile* file = IndexFile();
    if (PageSize < static_cast<int32_t>(PageHeaderSize)) file->RaiseCorruptBuffer();
    FHeader.WriteImage(Page);
    const std::size_t end = static_cast<std::size_t>(PageSize);
    std::size_t pos = PageHeaderSize;
    // Zeros from the packed bytes' end to the page's end, where the page is
    // not zero already.
    const auto zeroEnd = static_cast<std::size_t>(std::clamp(ZeroFrom, 0, PageSize));
    auto finish = [&]() {
        if (pos < zeroEnd) std::memset(Page + pos, 0, zeroEnd - pos);
        return static_cast<int32_t>(pos);
    };

    if (FHeader.PageType == vorkelcn::ptRaw) {
        const std::size_t count = std::min<std::size_t>(end - pos, static_cast<std::size_t>(std::max(FBufferSize, 0)));
        if (count > 0) std::memcpy(Page + pos, FBuffer, count);
        pos += count;
        return finish();
    }
    const std::size_t keySize = FKeySize;
    const std::size_t slotSize = static_cast<std::size_t>(SlotSize());
    const std::size_t keys = FHeader.NumberOfKeys;
    // Every key of an internal page, and of a leaf without compression, packs
    // to its whole slot (key, record number and, on an internal page that
    // keeps them, the lower-key count): the slots are the entries as on disk.
    if (!IsCompressedLeaf()) {
        const std::size_t packed = slotSize;
        if (keys * packed > end - pos) file->RaiseCorruptBuffer();
        if (keys > 0) std::memcpy(Page + pos, FBuffer, keys * packed);
        pos += keys * packed;
        return finish();
    }
    // Room for Count more bytes, or the page would overflow its block.
    auto need = [&](std::size_t count) {
        if (pos + count > end) file->RaiseCorruptBuffer();
    };
    auto put = [&](const uint8_t* from, std::size_t count) {
        need(count);
        if (count > 0) std::memcpy(Page + pos, from, count);
        pos += count;
    };
    auto putByte = [&](uint8_t value) {
        need(1);
        Page[pos++] = value;
    };

    for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k) {
        const uint8_t* slot = Slot(k);
        const std::size_t d = k == 1 ? 0 : slot[keySize + 8];
        const std::size_t t = slot[keySize + 9];
        switch (FKeyCompressionType) {
            case vorkelcn::icNone:
                put(slot, keySize + 4);
                break;
            case vorkelcn::icDuplicateByte:
                if (d > keySize) file->RaiseCorruptBuffer();
                putByte(static_cast<uint8_t>(d));
                put(slot + d, keySize - d);
                put(slot + keySize, 4);
                break;
            case vorkelcn::icTrailingByte:
                if (t > keySize || (!FKeyUnique && t + 4 > keySize)) file->RaiseCorruptBuffer();
                putByte(static_cast<uint8_t>(t));
                if (FKeyUnique) {
                    put(slot, keySize - t);
                } else {
                    put(slot, keySize - t - 4);
                    put(slot + keySize - 4, 4);
                }
                put(slot + keySize, 4);
                break;
            default:  // full
                if (d + t > keySize) file->RaiseCorruptBuffer();
                putByte(static_cast<uint8_t>(d));
                putByte(static_cast<uint8_t>(t));
                if (FKeyUnique || keySize - d < 5) {
                    put(slot + d, keySize - d - t);
                } else {
                    if (d + t + 4 > keySize) file->RaiseCorruptBuffer();
                    put(slot + d, keySize - d - t - 4);
                    put(slot + keySize - 4, 4);
                }
                put(slot + keySize, 4);
                break;
        }
    }
    return finish();
}

void TVORKELPage::UnpackFrom(const uint8_t* Page, int32_t PageSize) {
    if (PageSize < static_cast<int32_t>(PageHeaderSize)) RaiseCorruptPage();
    FHeader.ReadImage(Page);
    UpdateSlotSize();
    const std::size_t end = static_cast<std::size_t>(PageSize);
    const std::size_t room = end - PageHeaderSize;
    if (FHeader.PageType > vorkelcn::ptRaw) RaiseCorruptPage();

    if (FHeader.PageType == vorkelcn::ptRaw) {
        ResizeSlots(static_cast<int64_t>(room));
        if (room > 0) std::memcpy(FBuffer, Page + PageHeaderSize, room);
        ClearPastSlots();
        return;
    }

    const std::size_t keySize = FKeySize;
    const std::size_t count = FHeader.NumberOfKeys;
    // The fewest packed bytes any key can take on this page: a key count that
    // cannot fit is refused before anything is sized by it.
    std::size_t least = keySize + 4;
    if (IsInternal() && !FNoKeyStatistics) least = keySize + 8;
    if (IsLeaf()) {
        switch (FKeyCompressionType) {
            case vorkelcn::icNone: least = keySize + 4; break;
            case vorkelcn::icDuplicateByte: least = 5; break;
            case vorkelcn::icTrailingByte: least = FKeyUnique ? 5 : 9; break;
            default: least = 6; break;
        }
    }
    if (count * least > room) RaiseCorruptPage();
    ResizeSlots(static_cast<int64_t>(count) * SlotSize());

    // Keys stored whole (an internal page, a leaf without compression) take
    // the same packed length each, their slot size: once they are known to
    // fit, a miss on such a page, the common case of a point read, is one
    // copy.
    if (!IsCompressedLeaf()) {
        const std::size_t packed = SlotSize();
        if (count * packed > room) RaiseCorruptPage();
        if (count > 0) std::memcpy(FBuffer, Page + PageHeaderSize, count * packed);
        ClearPastSlots();
        return;
    }

    std::size_t pos = PageHeaderSize;
    auto need = [&](std::size_t bytes) {
        if (pos + bytes > end) RaiseCorruptPage();
    };
    auto take = [&](uint8_t* to, std::size_t bytes) {
        need(bytes);
        if (bytes > 0) std::memcpy(to, Page + pos, bytes);
        pos += bytes;
    };
    auto takeByte = [&]() {
        need(1);
        return static_cast<std::size_t>(Page[pos++]);
    };
    auto badCount = [&](std::size_t value) { return value > keySize || value > vorkelcn::MaxCompressionCount; };

    for (int32_t k = 1; k <= static_cast<int32_t>(count); ++k) {
        uint8_t* slot = Slot(k);
        // Only the lower-key count of entries that keep none is not read.
        std::memset(slot + keySize + 4, 0, 4);
        const uint8_t* previous = k > 1 ? Slot(k - 1) : nullptr;
        std::size_t d = 0;
        std::size_t t = 0;
        switch (FKeyCompressionType) {
            case vorkelcn::icNone:
                take(slot, keySize + 4);
                break;
            case vorkelcn::icDuplicateByte:
                d = takeByte();
                if (k == 1) d = 0;
                if (badCount(d)) RaiseCorruptPage();
                if (d > 0) std::memcpy(slot, previous, d);
                take(slot + d, keySize - d + 4);
                break;
            case vorkelcn::icTrailingByte:
                t = takeByte();
                if (badCount(t)) RaiseCorruptPage();
                if (FKeyUnique) {
                    take(slot, keySize - t);
                    if (t > 0) std::memset(slot + keySize - t, 0, t);
                } else {
                    if (t + 4 > keySize) RaiseCorruptPage();
                    take(slot, keySize - t - 4);
                    if (t > 0) std::memset(slot + keySize - t - 4, 0, t);
                    take(slot + keySize - 4, 4);
                }
                take(slot + keySize, 4);
                break;
            default:  // full
                d = takeByte();
                t = takeByte();
                if (k == 1) d = 0;
                if (badCount(d) || badCount(t) || d + t > keySize) RaiseCorruptPage();
                if (d > 0) std::memcpy(slot, previous, d);
                if (FKeyUnique || keySize - d < 5) {
                    take(slot + d, keySize - d - t);
                    if (t > 0) std::memset(slot + keySize - t, 0, t);
                } else {
                    if (d + t + 4 > keySize) RaiseCorruptPage();
                    take(slot + d, keySize - d - t - 4);
                    if (t > 0) std::memset(slot + keySize - t - 4, 0, t);
                    take(slot + keySize - 4, 4);
                }
                take(slot + keySize, 4);
                break;
        }
        slot[keySize + 8] = static_cast<uint8_t>(d);
        slot[keySize + 9] = static_cast<uint8_t>(t);
    }
    // A compressed leaf says how many bytes its keys take; any other length
    // means a damaged page.
    if (IsCompressedLeaf() && pos - PageHeaderSize != FHeader.CompressedSize) RaiseCorruptPage();
    ClearPastSlots();
}

// ---------------------------------------------------------------------------
// Header properties

void TVORKELPage::SetPageType(uint8_t Value) {
    if (FHeader.PageType == Value) return;
    const int32_t oldSlotSize = FSlotSize;
    FHeader.PageType = Value;
    UpdateSlotSize();
    ResizeEachSlot(oldSlotSize);
    FIsDirty = true;
}

void TVORKELPage::SetNumberOfKeys(uint16_t Value) {
    if (FHeader.NumberOfKeys != Value) {
        FHeader.NumberOfKeys = Value;
        FIsDirty = true;
    }
    ResizeSlots(static_cast<int64_t>(Value) * SlotSize());
}

void TVORKELPage::SetLeftNumber(int32_t Value) {
    if (FHeader.LeftNumber == Value) return;
    FHeader.LeftNumber = Value;
    FIsDirty = true;
}

void TVORKELPage::SetRightNumber(int32_t Value) {
    if (FHeader.RightNumber == Value) return;
    FHeader.RightNumber = Value;
    FIsDirty = true;
}

// ---------------------------------------------------------------------------
// Slots

uint8_t* TVORKELPage::GetKey(int32_t KeyCounter) { return HasKey(KeyCounter) ? Slot(KeyCounter) : nullptr; }

void TVORKELPage::InsertKey(const void* NewBuffer, int32_t& KeyCounter) {
    const int32_t count = FHeader.NumberOfKeys;
    if (count >= UINT16_MAX) IndexFile()->RaiseCorruptBuffer();
    const int32_t after = std::clamp(KeyCounter, 0, count);
    FIsDirty = true;
    SetNumberOfKeys(static_cast<uint16_t>(count + 1));
    const std::size_t slotSize = static_cast<std::size_t>(SlotSize());
    if (count > after) std::memmove(Slot(after + 2), Slot(after + 1), static_cast<std::size_t>(count - after) * slotSize);
    uint8_t* slot = Slot(after + 1);
    std::memset(slot, 0, slotSize);
    if (FKeySize > 0) std::memcpy(slot, NewBuffer, FKeySize);
    KeyCounter = after + 1;
}

void TVORKELPage::UpdateKey(const void* NewBuffer, int32_t KeyCounter) {
    if (!HasKey(KeyCounter)) return;
    FIsDirty = true;
    if (FKeySize > 0) std::memcpy(Slot(KeyCounter), NewBuffer, FKeySize);
}

void TVORKELPage::DeleteKey(int32_t& KeyCounter) {
    if (!HasKey(KeyCounter)) return;
    const int32_t count = FHeader.NumberOfKeys;
    FIsDirty = true;
    if (KeyCounter < count) {
        std::memmove(Slot(KeyCounter), Slot(KeyCounter + 1),
                     static_cast<std::size_t>(count - KeyCounter) * static_cast<std::size_t>(SlotSize()));
    }
    SetNumberOfKeys(static_cast<uint16_t>(count - 1));
    if (KeyCounter > count - 1) KeyCounter = count - 1;
}

int32_t TVORKELPage::GetRecordNumber(int32_t KeyCounter) const {
    return HasKey(KeyCounter) ? platform::ReadLE<int32_t>(Slot(KeyCounter), FKeySize) : 0;
}

void TVORKELPage::SetRecordNumber(int32_t KeyCounter, int32_t Value) {
    if (!HasKey(KeyCounter)) return;
    platform::WriteLE<int32_t>(Slot(KeyCounter), FKeySize, Value);
    FIsDirty = true;
}

int32_t TVORKELPage::GetLowerKeyCount(int32_t KeyCounter) const {
    if (IsLeaf()) return 1;
    if (!HasKey(KeyCounter) || !HoldsLowerKeyCounts()) return 0;
    return platform::ReadLE<int32_t>(Slot(KeyCounter), FKeySize + 4u);
}

void TVORKELPage::SetLowerKeyCount(int32_t KeyCounter, int32_t Value) {
    if (!HoldsLowerKeyCounts() || !HasKey(KeyCounter)) return;
    platform::WriteLE<int32_t>(Slot(KeyCounter), FKeySize + 4u, Value);
    FIsDirty = true;
}

void TVORKELPage::IncLowerKeyCount(int32_t KeyCounter) {
    if (IsLeaf() || !HasKey(KeyCounter) || FNoKeyStatistics) return;
    SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) + 1);
}

void TVORKELPage::DecLowerKeyCount(int32_t KeyCounter) {
    if (IsLeaf() || !HasKey(KeyCounter) || FNoKeyStatistics) return;
    SetLowerKeyCount(KeyCounter, GetLowerKeyCount(KeyCounter) - 1);
}

// The key counts of a page come from the file: damaged ones may add up past
// what an int32_t holds, so they are summed wide and the sum kept in range.
int32_t TVORKELPage::GetTotalLowerKeyCount() const {
    if (IsLeaf()) return FHeader.NumberOfKeys;
    return GetPageKeyCount(FHeader.NumberOfKeys + 1);
}

int32_t TVORKELPage::GetPageKeyCount(int32_t KeyCounter) const {
    if (IsLeaf()) return KeyCounter - 1;
    if (!HoldsLowerKeyCounts()) return 0;
    // A descent sums the counts before its slot on every internal page it
    // passes: straight down the slots, without the checks of a lookup each.
    // Four slots a turn, in four sums, so that the adds do not wait on each
    // other; the slots left over one at a time.
    const int32_t last = std::min<int32_t>(KeyCounter - 1, FHeader.NumberOfKeys);
    const std::size_t stride = FSlotSize;
    const uint8_t* count = FBuffer + FKeySize + 4;
    int64_t sums[4] = {0, 0, 0, 0};
    int32_t k = 1;
    for (; k + 3 <= last; k += 4, count += 4 * stride) {
        sums[0] += platform::ReadLE<int32_t>(count);
        sums[1] += platform::ReadLE<int32_t>(count + stride);
        sums[2] += platform::ReadLE<int32_t>(count + 2 * stride);
        sums[3] += platform::ReadLE<int32_t>(count + 3 * stride);
    }
    for (; k <= last; ++k, count += stride) sums[0] += platform::ReadLE<int32_t>(count);
    const int64_t total = sums[0] + sums[1] + sums[2] + sums[3];
    return static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX));
}

int32_t TVORKELPage::GetMaximumKeys() const {
    const int32_t bufferSize = IndexFile()->GetBufferSize();
    if (IsInternal() && !FNoKeyStatistics) return bufferSize / (FKeySize + 8);
    return bufferSize / (FKeySize + 4);
}

bool TVORKELPage::PageDataOverflowed() const {
    if (IsCompressedLeaf()) return FHeader.CompressedSize > IndexFile()->GetBufferSize();
    if (IsInternal() || IsLeaf()) return FHeader.NumberOfKeys > GetMaximumKeys();
    return false;
}

uint8_t TVORKELPage::GetDuplicateCount(int32_t KeyCounter) const {
    return IsCompressedLeaf() && HasKey(KeyCounter) ? Slot(KeyCounter)[FKeySize + 8] : 0;
}

uint8_t TVORKELPage::GetTrailingCount(int32_t KeyCounter) const {
    return IsCompressedLeaf() && HasKey(KeyCounter) ? Slot(KeyCounter)[FKeySize + 9] : 0;
}

// ---------------------------------------------------------------------------
// Compression bookkeeping

void TVORKELPage::ComputeCounts(int32_t KeyCounter, int32_t Previous) {
    uint8_t* slot = Slot(KeyCounter);
    const uint16_t keySize = FKeySize;
    uint16_t d = 0;
    uint16_t t = 0;
    const bool duplicates = FKeyCompressionType == vorkelcn::icDuplicateByte || FKeyCompressionType == vorkelcn::icFull;
    const bool trailing = FKeyCompressionType == vorkelcn::icTrailingByte || FKeyCompressionType == vorkelcn::icFull;
    if (duplicates && Previous >= 1) d = vorkellb::CountLeadingEqualBytesWithin(Slot(Previous), slot, keySize);
    if (trailing && keySize > d) {
        if (FKeyUnique) {
            t = vorkellb::CountTrailingZeroBytesWithin(slot + keySize - 1, static_cast<uint16_t>(keySize - d));
        } else if (keySize - d >= 5) {
            t = vorkellb::CountTrailingZeroBytesWithin(slot + keySize - 5, static_cast<uint16_t>(keySize - d - 4));
        }
    }
    slot[keySize + 8] = static_cast<uint8_t>(d);
    slot[keySize + 9] = static_cast<uint8_t>(t);
}

int32_t TVORKELPage::PackedKeySize(int32_t KeyCounter) const {
    const uint8_t* slot = Slot(KeyCounter);
    const int32_t d = KeyCounter == 1 ? 0 : slot[FKeySize + 8];
    const int32_t t = slot[FKeySize + 9];
    switch (FKeyCompressionType) {
        case vorkelcn::icDuplicateByte: return FKeySize - d + 5;
        case vorkelcn::icTrailingByte: return FKeySize - t + 5;
        case vorkelcn::icFull: return FKeySize - d - t + 6;
        default: return 0;
    }
}

void TVORKELPage::AdjustCompressionForKey(int32_t KeyCounter, bool Inserted, bool SizeUnchanged) {
    if (!IsCompressedLeaf()) {
        FHeader.CompressedSize = 0;
        return;
    }
    if (!HasKey(KeyCounter)) return;
    const bool neighbour =
        FKeyCompressionType == vorkelcn::icDuplicateByte || FKeyCompressionType == vorkelcn::icFull;
    const bool hasNext = neighbour && HasKey(KeyCounter + 1);
    int32_t size = FHeader.CompressedSize;
    if (Inserted) {
        ComputeCounts(KeyCounter, KeyCounter - 1);
        if (!SizeUnchanged) size += PackedKeySize(KeyCounter);
        if (hasNext) {
            if (!SizeUnchanged) size -= PackedKeySize(KeyCounter + 1);
            ComputeCounts(KeyCounter + 1, KeyCounter);
            if (!SizeUnchanged) size += PackedKeySize(KeyCounter + 1);
        }
    } else {
        if (!SizeUnchanged) size -= PackedKeySize(KeyCounter);
        if (hasNext) {
            if (!SizeUnchanged) size -= PackedKeySize(KeyCounter + 1);
            ComputeCounts(KeyCounter + 1, KeyCounter - 1);
            if (!SizeUnchanged) size += PackedKeySize(KeyCounter + 1);
        }
    }
    if (!SizeUnchanged) FHeader.CompressedSize = static_cast<uint16_t>(std::clamp(size, 0, int32_t{UINT16_MAX}));
}

void TVORKELPage::RecalcCompressedSize() {
    if (!IsCompressedLeaf()) {
        FHeader.CompressedSize = 0;
        return;
    }
    int32_t size = 0;
    for (int32_t k = 1; k <= FHeader.NumberOfKeys; ++k) size += PackedKeySize(k);
    FHeader.CompressedSize = static_cast<uint16_t>(std::min(size, int32_t{UINT16_MAX}));
}

}  // namespace vorkelen
