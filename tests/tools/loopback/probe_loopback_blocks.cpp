// The loopback server's answers to the record-block requests: each runs the
// same block operation on the server's cursor and sends back the status,
// the cursor info, the count and the slots' records and bookmarks.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// More slots than any test asks for: a request beyond it is refused rather
// than allocated.
constexpr int32_t kMaxSlots = 100000;
// Size of the fixed part that precedes a BLOB value on the wire: one byte, a 4-byte length at
// offset 1, and four more bytes that ParamRecord skips. The value's own bytes start at offset 9.
constexpr std::size_t kWireBlobEntrySize = 9;

// Raises the engine error that Serve turns into an error reply. Being noreturn, it lets the checks
// below fall through to their normal result without an else.
[[noreturn]] void Damaged() { GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS); }

const Bytes& ItemAt(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) Damaged();
    return Items[Index];
}
int32_t Int(const Bytes& Value) {
    if (Value.size() != 4) Damaged();
    return platform::ReadLE<int32_t>(Value.data(), 0);
}
bool IsSet(const Bytes& Value) { return !Value.empty() && Value[0] != 0; }
// Checks the range before a caller multiplies the count by a slot size, so that a negative or huge
// number does not reach an allocation.
int32_t Slots(const Bytes& Value) {
    const int32_t count = Int(Value);
    if (count < 0 || count > kMaxSlots) Damaged();
    return count;
}

// The client's slots: exactly Count buffers of Size bytes, or zeros when
// the client sent none (the buffers of the reads are filled here).
Bytes SlotBuffer(const Bytes& Item, int32_t Count, std::size_t Size) {
    // Ten slots of 32 bytes make 320. The cursor receives bare pointers without lengths, so an
    // item of another size has to be refused here.
    const std::size_t bytes = static_cast<std::size_t>(Count) * Size;
    if (Item.empty()) return Bytes(bytes, 0);
    if (Item.size() != bytes) Damaged();
    return Item;
}

// Puts the server's cursor where the client's is: the bookmark, BOF and EOF
// at items First to First + 2.
void Realign(TVORKELCursor& Cursor, const std::vector<Bytes>& Items, std::size_t First) {
    const Bytes& bookmark = ItemAt(Items, First);
    // BOF is looked at first, so it wins if both flags are set. With neither flag set, a bookmark
    // of another size, an empty one for example, leaves the cursor where it stood and raises
    // nothing.
    if (IsSet(ItemAt(Items, First + 1))) {
        Cursor.SetToBegin();
    } else if (IsSet(ItemAt(Items, First + 2))) {
        Cursor.SetToEnd();
    } else if (bookmark.size() == Cursor.GetBookmarkSize()) {
        Cursor.SetToBookmark(bookmark.data(), true, false);
    }
}

// The parameter record as the engine takes it, rebuilt from its wire form:
// each BLOB entry's pointer names the bytes that followed it in Wire.
Bytes ParamRecord(TVORKELCursor& Cursor, const Bytes& Wire) {
    Bytes record;
    // Position in Wire, while record grows at its own pace because BLOB entries differ in size
    // between the two forms. It does not pass Wire.size(), which keeps the subtractions below from
    // wrapping.
    std::size_t at = 0;
    for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
        const vorkelcn::TVORKELFieldDefinition& definition = *Cursor.GetFieldDefinition(field);
        if (definition.DataType == vorkelcn::dtBlob) {
            // The fixed part is checked before its length is read, and the length is then compared
            // with what is left after it. With 20 bytes left, a length of 12 is refused, since 20
            // - 9 is 11.
            if (Wire.size() - at < kWireBlobEntrySize) Damaged();
            const int32_t length = platform::ReadLE<int32_t>(Wire.data(), at + 1);
            if (length < 0 || static_cast<std::size_t>(length) > Wire.size() - at - kWireBlobEntrySize) Damaged();
            const std::size_t entry = record.size();
            record.resize(entry + TVORKELCursor::ParamBlobEntrySize, 0);
            record[entry] = Wire[at];
            platform::WriteLE<int32_t>(record.data(), entry + 1, length);
            const uint8_t* bytes = Wire.data() + at + kWireBlobEntrySize;
            // Stores the pointer's own bytes, not the value. It goes through memcpy because offset
            // 5 of an entry need not be aligned for a pointer, and ParamBlobEntrySize must leave
            // room for 5 bytes plus a pointer.
            std::memcpy(record.data() + entry + 5, &bytes, sizeof bytes);
            at += kWireBlobEntrySize + static_cast<std::size_t>(length);
            continue;
        }
        // Other fields have the same form on both sides, one leading byte and then the data, so a
        // field with DataSize 4 is copied as 5 bytes.
        const std::size_t size = 1 + definition.DataSize;
        if (Wire.size() - at < size) Damaged();
        record.insert(record.end(), Wire.begin() + static_cast<std::ptrdiff_t>(at),
                      Wire.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    // Bytes left over mean that the client packed other fields than this cursor has, so the record
    // built so far cannot be trusted to line up.
    if (at != Wire.size()) Damaged();
    return record;
}

}  // namespace

bool TServer::HandleBlocks(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    // Accepts the multiples of ten between the two codes. A code in that range without a case of
    // its own would end up in the delete branch below, so a new one needs its case there.
    if (Code < REQUEST_READNEXTRECORDBLOCK || Code > REQUEST_DELETERECORDBLOCK || Code % 10 != 0) return false;
    TVORKELCursor& cursor = CursorOf(ItemAt(Items, 0));
    const std::size_t recordSize = cursor.GetRecordSize();
    // The count a reply announces, one too many when the test asks for a
    // damaged reply.
    auto announce = [&](int32_t Count) {
        // Works once: -1 matches no request code, so later replies announce the true count again.
        if (OverstateCode == Code) {
            OverstateCode = -1;
            ++Count;
        }
        Reply.Value<int32_t>(Count);
    };
    switch (Code) {
        case REQUEST_READNEXTRECORDBLOCK:
        case REQUEST_READPRIORRECORDBLOCK:
        case REQUEST_READFIRSTRECORDBLOCK:
        case REQUEST_READLASTRECORDBLOCK:
        case REQUEST_READABSOLUTERECORDBLOCK:
        case REQUEST_READBOOKMARKRECORDBLOCK: {
            // Walks the items, whose layout depends on the request. Next and prior have the
            // position at 1 to 3 and the count at 4; first and last have the count at 1; absolute
            // has the offset at 1 and the count at 2; bookmark has offset, bookmark and reset flag
            // at 1 to 3 and the count at 4. The records and bookmarks follow the count.
            std::size_t next = 1;
            if (Code == REQUEST_READNEXTRECORDBLOCK || Code == REQUEST_READPRIORRECORDBLOCK) {
                Realign(cursor, Items, next);
                next += 3;
            }
            int32_t offset = 0;
            Bytes bookmark;
            bool reset = false;
            if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK)
                offset = Int(ItemAt(Items, next++));
            if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
                bookmark = ItemAt(Items, next++);
                // ReadBookmarkRecordBlock gets only a pointer, so the length has to be right
                // before the call.
                if (bookmark.size() != cursor.GetBookmarkSize()) Damaged();
                reset = IsSet(ItemAt(Items, next++));
            }
            int32_t count = Slots(ItemAt(Items, next));
            const std::size_t bookmarkSize = cursor.GetBookmarkSize();
            Bytes records = SlotBuffer(ItemAt(Items, next + 1), count, recordSize);
            Bytes bookmarks = SlotBuffer(ItemAt(Items, next + 2), count, bookmarkSize);
            uint16_t status = 0;
            switch (Code) {
                case REQUEST_READNEXTRECORDBLOCK:
                    status = cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data());
                    break;
                case REQUEST_READPRIORRECORDBLOCK:
                    status = cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
                    break;
                case REQUEST_READFIRSTRECORDBLOCK:
                    status = cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
                    break;
                case REQUEST_READLASTRECORDBLOCK:
                    status = cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data());
                    break;
                case REQUEST_READABSOLUTERECORDBLOCK:
                    status = cursor.ReadAbsoluteRecordBlock(offset, count, records.data(), bookmarks.data());
                    break;
                default:
                    status = cursor.ReadBookmarkRecordBlock(offset, bookmark.data(), reset, count, records.data(),
                                                            bookmarks.data());
                    break;
            }
            Reply.Value<uint16_t>(status);
            PackCursorInfo(Reply, cursor);
            announce(count);
            // Both items are cut to the count as it stands after the read. If 10 slots were asked
            // for and count is then 3, records of 32 bytes go back as 96 bytes, not 320.
            Reply.Item(records.data(), static_cast<std::size_t>(count) * recordSize);
            Reply.Item(bookmarks.data(), static_cast<std::size_t>(count) * bookmarkSize);
            return true;
        }
        case REQUEST_REFRESHRECORDBLOCK: {
            // The count is const here, so the whole buffers are sent back, one slot for each one
            // requested.
            const int32_t count = Slots(ItemAt(Items, 1));
            Bytes records = SlotBuffer(ItemAt(Items, 2), count, recordSize);
            Bytes bookmarks = SlotBuffer(ItemAt(Items, 3), count, cursor.GetBookmarkSize());
            cursor.RefreshRecordBlock(count, records.data(), bookmarks.data());
            PackCursorInfo(Reply, cursor);
            announce(count);
            Reply.Item(records);
            Reply.Item(bookmarks);
            return true;
        }
        case REQUEST_ADDRECORDBLOCK:
        case REQUEST_UPDATERECORDBLOCK: {
            // Read with Int and not Slots because no buffer is sized from it: the record and the
            // bookmark are one slot each, whatever the count.
            int32_t count = Int(ItemAt(Items, 1));
            Bytes record = SlotBuffer(ItemAt(Items, 2), 1, recordSize);
            Bytes bookmark = SlotBuffer(ItemAt(Items, 3), 1, cursor.GetBookmarkSize());
            // The BLOB entries point into the request's item, alive until the reply.
            const Bytes parameters = ParamRecord(cursor, ItemAt(Items, 4));
            if (Code == REQUEST_ADDRECORDBLOCK) {
                cursor.AddRecordBlock(count, parameters.data(), record.data(), bookmark.data());
            } else {
                cursor.UpdateRecordBlock(count, parameters.data(), record.data(), bookmark.data());
            }
            PackCursorInfo(Reply, cursor);
            announce(count);
            Reply.Item(record);
            // The bookmark of the cursor's index after the write.
            bookmark.resize(cursor.GetBookmarkSize(), 0);
            Reply.Item(bookmark);
            return true;
        }
        default: {  // REQUEST_DELETERECORDBLOCK
            const int32_t count = Slots(ItemAt(Items, 1));
            // Starts from the client's number and is announced as it stands after the delete.
            int32_t deleted = Int(ItemAt(Items, 2));
            Bytes records = SlotBuffer(ItemAt(Items, 3), count, recordSize);
            Bytes bookmarks = SlotBuffer(ItemAt(Items, 4), count, cursor.GetBookmarkSize());
            cursor.DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
            PackCursorInfo(Reply, cursor);
            // One more than the deleted number could still fit the slots that are sent, so the
            // whole block is added when an overstated reply is wanted. With 2 deleted of 5 slots,
            // announce gets 7 and sends 8. The comparison is evaluated before announce resets
            // OverstateCode.
            announce(OverstateCode == Code ? deleted + count : deleted);
            Reply.Item(records);
            Reply.Item(bookmarks);
            return true;
        }
    }
}

}  // namespace loopback
