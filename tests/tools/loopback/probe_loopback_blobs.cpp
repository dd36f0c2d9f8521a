// The loopback server's answers to the BLOB requests of a cursor: open a
// field's value and send it whole with the server's handle, free one value
// or all of them, and take the changed values an append or modify brings
// into the server cursor's open values before the post.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/remote/remote_wire.h"
#include "tests/tools/loopback/probe_loopback_server.h"

namespace loopback {

using namespace vorkelen;

namespace {

// Leaves by the engine's error, so the helpers below can use it as a plain guard with no return
// after it. Serve catches the error and answers with it, and the connection goes on.
[[noreturn]] void Damaged() { GetEngineManager().RaiseError(vorkelcn::VORKEL_UNCOMPRESS); }

const Bytes& Nth(const std::vector<Bytes>& Items, std::size_t Index) {
    if (Index >= Items.size()) Damaged();
    return Items[Index];
}
template <typename T>
T ValueOf(const Bytes& Item) {
    // The size must match exactly: a 2-byte item asked for as int32_t is refused instead of being
    // read past its end.
    if (Item.size() != sizeof(T)) Damaged();
    return platform::ReadLE<T>(Item.data(), 0);
}
// An empty item counts as false. Only an item missing from the list is an error, and Nth raises
// that one.
bool On(const Bytes& Item) { return !Item.empty() && Item[0] != 0; }

Bytes RecordFrom(TVORKELCursor& Cursor, const Bytes& Item) {
    if (Item.size() != Cursor.GetRecordSize()) Damaged();
    return Item;
}

}  // namespace

void TServer::TakeDirtyBlobs(TVORKELCursor& Cursor, const std::vector<Bytes>& Items, std::size_t CountAt) {
    const int32_t count = ValueOf<int32_t>(Nth(Items, CountAt));
    // Each value takes four items after the count: the key for FindBlobBuffer, a flag, the size
    // and the bytes. With CountAt 6 and 11 items, (11 - 6 - 1) / 4 is 1, so a count of 2 is
    // refused before the loop. Nth has already shown that CountAt is inside the list, so the
    // subtraction cannot wrap.
    if (count < 0 || static_cast<std::size_t>(count) > (Items.size() - CountAt - 1) / 4) Damaged();
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t at = CountAt + 1 + static_cast<std::size_t>(i) * 4;
        TVORKELBlobBuffer* buffer = Cursor.FindBlobBuffer(ValueOf<int32_t>(Nth(Items, at)));
        const int32_t size = ValueOf<int32_t>(Nth(Items, at + 2));
        const Bytes& bytes = Nth(Items, at + 3);
        if (size < 0 || bytes.size() != static_cast<std::size_t>(size)) Damaged();
        buffer->SetEngineAllocated(On(Nth(Items, at + 1)));
        // The size is set before Buffer() is asked for, so the copy goes to the buffer as it
        // stands after sizing. A size of 0 skips the copy but still marks the value dirty.
        buffer->SetSize(size);
        if (size > 0) std::memcpy(buffer->Buffer(), bytes.data(), bytes.size());
        buffer->SetIsDirty(true);
    }
}

bool TServer::HandleBlobs(uint16_t Code, const std::vector<Bytes>& Items, TReply& Reply) {
    using namespace vorkelcn;
    // Returning false before any item is read lets Handle offer the code to HandleBlocks next.
    if (Code != REQUEST_OPENBLOB && Code != REQUEST_FREEBLOB && Code != REQUEST_FREEALLBLOBS) return false;
    TVORKELCursor& cursor = CursorOf(Nth(Items, 0));
    switch (Code) {
        case REQUEST_OPENBLOB: {
            const uint16_t field = ValueOf<uint16_t>(Nth(Items, 1));
            Bytes record = RecordFrom(cursor, Nth(Items, 2));
            int32_t size = 0;
            // The record is passed writable and sent back below, because opening puts the value's
            // handle into it.
            cursor.OpenBlob(field, record.data(), ValueOf<uint8_t>(Nth(Items, 3)), On(Nth(Items, 4)), On(Nth(Items, 5)),
                            size);
            Bytes value(static_cast<std::size_t>(size), 0);
            int32_t actual = 0;
            if (size > 0) cursor.GetBlob(field, record.data(), 0, value.data(), size, actual, On(Nth(Items, 4)));
            Reply.Item(record);
            Reply.Value<int32_t>(size);
            Reply.Item(value);
            return true;
        }
        case REQUEST_FREEBLOB: {
            Bytes record = RecordFrom(cursor, Nth(Items, 2));
            cursor.FreeBlob(ValueOf<uint16_t>(Nth(Items, 1)), record.data(), On(Nth(Items, 3)), On(Nth(Items, 4)));
            return true;
        }
        // The check at the top leaves only REQUEST_FREEALLBLOBS for this branch.
        default:
            cursor.FreeAllBlobs(On(Nth(Items, 1)), false);
            return true;
    }
}

}  // namespace loopback
