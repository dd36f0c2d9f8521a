// The table the reliability tests load, and the operations their writers
// make on it through a cursor as the dataset layer makes them. The table
// "R" has an INTEGER "ID" (the unique primary key), an INTEGER "Counter", a
// CHAR(8) "Name" (the non-unique secondary index ByName) and a MEMO "Memo".
// A row's expected contents follow from its ID and counter alone, so that
// a log line "ID COUNTER" says everything a writer wrote.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager/table_manager.h"
#include "engine/storage/values/field_definition.h"

namespace work_table {

using namespace vorkelen;

inline constexpr const char* kTable = "R";
inline constexpr uint16_t kFieldID = 1;
inline constexpr uint16_t kFieldCounter = 2;
inline constexpr uint16_t kFieldName = 3;
inline constexpr uint16_t kFieldMemo = 4;

// The name and memo a row holds at that counter: the memo spans from a few
// bytes to several BLOB blocks, so that chains grow and shrink.
// A counter read from a damaged table may be any value, a negative one too.
inline std::string NameOf(int32_t ID, int32_t Counter) {
    return "n" + std::to_string((int64_t{ID} * 7 + Counter) % 97);
}
inline std::string MemoOf(int32_t ID, int32_t Counter) {
    const int64_t spread = (int64_t{ID} * 131 + int64_t{Counter} * 517) % 1800;
    const auto length = static_cast<std::size_t>(spread < 0 ? spread + 1800 : spread);
    std::string memo = "memo " + std::to_string(ID) + " " + std::to_string(Counter) + " ";
    // The letters run through the alphabet from the one the position gives;
    // they are appended a run at a time, since the fuzz targets build a
    // memo for every row they write.
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz";
    memo.reserve(length);
    while (memo.size() < length) {
        const std::size_t from = (memo.size() + static_cast<std::size_t>(Counter)) % 26;
        memo.append(kLetters.substr(from, std::min<std::size_t>(26, length - memo.size())));
    }
    return memo;
}

// The user fields as the consistency check reports them.
inline std::vector<std::string> ExpectedFields(int32_t ID, int32_t Counter) {
    std::string id(4, '\0'), counter(4, '\0'), name(9, '\0');
    std::memcpy(id.data(), &ID, 4);
    std::memcpy(counter.data(), &Counter, 4);
    const std::string n = NameOf(ID, Counter);
    std::memcpy(name.data(), n.data(), n.size());
    return {id, counter, name, MemoOf(ID, Counter)};
}

// Writes ID's row at Counter into Buffer, the memo left open for writing.
inline void FillRow(TVORKELCursor& C, std::vector<uint8_t>& Buffer, int32_t ID, int32_t Counter) {
    C.PutField(kFieldID, Buffer.data(), &ID, false, false);
    C.PutField(kFieldCounter, Buffer.data(), &Counter, false, false);
    std::array<char, 9> name{};
    const std::string n = NameOf(ID, Counter);
    std::memcpy(name.data(), n.data(), n.size());
    C.PutField(kFieldName, Buffer.data(), name.data(), false, false);
    if (C.GetFieldCount() < kFieldMemo) return;
    const std::string memo = MemoOf(ID, Counter);
    int32_t size = 0;
    C.OpenBlob(kFieldMemo, Buffer.data(), 2, false, false, size);
    C.TruncateBlob(kFieldMemo, Buffer.data(), 0, false);
    C.PutBlob(kFieldMemo, Buffer.data(), 0, memo.data(), static_cast<int64_t>(memo.size()), false);
}

// Releases the BLOB values a write left open in a buffer, whatever the
// write did, as a dataset closes its BLOB fields: a changed value of a
// refused post is freed too (CancelAllBlobs keeps those for their owner,
// and the cursor's next post would take it for part of its own record).
class TBlobRelease {
public:
    TBlobRelease(TVORKELCursor& C, std::vector<uint8_t>& Buffer) : FCursor(C), FBuffer(Buffer) {}
    ~TBlobRelease() {
        for (uint16_t field = 1; field <= FCursor.GetFieldCount(); ++field) {
            try {
                if (FCursor.GetFieldDefinition(field)->DataType != vorkelcn::dtBlob) continue;
                // One free per open: the use count falls to 0 and the handle goes.
                for (int opens = 0; opens < 16 && FCursor.ValidBlobHandle(field, FBuffer.data(), false); ++opens) {
                    FCursor.FreeBlob(field, FBuffer.data(), false, false);
                }
            } catch (...) {
                // Nothing more to free.
            }
        }
    }
    TBlobRelease(const TBlobRelease&) = delete;
    TBlobRelease& operator=(const TBlobRelease&) = delete;

private:
    TVORKELCursor& FCursor;
    std::vector<uint8_t>& FBuffer;
};

// Appends ID's row at counter 0.
inline void Append(TVORKELCursor& C, int32_t ID) {
    std::vector<uint8_t> buffer(C.GetRecordSize());
    C.InitRecord(buffer.data());
    TBlobRelease release(C, buffer);
    FillRow(C, buffer, ID, 0);
    C.AppendRecord(buffer.data(), true, true, false, false, false);
}

// Stands on ID's row through the primary index, its record in Buffer;
// false when it is not there.
inline bool Find(TVORKELCursor& C, int32_t ID, std::vector<uint8_t>& Buffer) {
    C.SetIndexPos(0);
    std::vector<uint8_t> search(C.GetRecordSize());
    C.InitRecord(search.data());
    C.PutField(kFieldID, search.data(), &ID, false, false);
    Buffer.assign(C.GetRecordSize(), 0);
    return C.Find(false, search.data(), 0, false, 0, Buffer.data());
}

inline int32_t CounterOf(TVORKELCursor& C, const std::vector<uint8_t>& Buffer) {
    int32_t value = 0;
    bool blank = false;
    C.GetField(kFieldCounter, Buffer.data(), &value, blank);
    return value;
}

// Edits ID's row as a dataset does (the record locked from the start of the
// edit under pessimistic locking) and raises its counter by one; the new
// counter, or -1 when the row is not there. A failed post cancels the edit.
inline int32_t Increment(TVORKELCursor& C, int32_t ID) {
    std::vector<uint8_t> buffer;
    if (!Find(C, ID, buffer)) return -1;
    if (C.GetCurrentRecord(buffer.data(), true) != 0) return -1;
    TBlobRelease release(C, buffer);
    int32_t counter = 0;
    try {
        // Wraps at the top, as a damaged table's counter may stand there.
        counter = static_cast<int32_t>(static_cast<uint32_t>(CounterOf(C, buffer)) + 1U);
        FillRow(C, buffer, ID, counter);
        C.ModifyRecord(buffer.data(), true, true, false);
    } catch (...) {
        try {
            C.CancelRecord();
        } catch (...) {
            // The post's failure is the one to report.
        }
        throw;
    }
    return counter;
}

// Deletes ID's row; false when it is not there.
inline bool Delete(TVORKELCursor& C, int32_t ID) {
    std::vector<uint8_t> buffer;
    if (!Find(C, ID, buffer)) return false;
    C.DeleteRecord(buffer.data(), true);
    return true;
}

}  // namespace work_table
