// Helpers of the table stream tests: a table "Src" of one field of each
// storage form (and a MEMO), records put into it through the cursor, a
// stream built by hand from the layout, and the message of a load error.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/stream/table_stream.h"
#include "engine/storage/crypto/md5.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace stream_test {

using namespace vorkelen;
using cursor_test::Field;
using table_test::ErrorCodeOf;
using vorkelcn::TVORKELFieldDefinition;

// A table stream written item by item, as the layout gives it.
class TStreamBytes {
public:
    // Every writer here returns the object itself, so a stream can be built as one chain of calls
    // in layout order. A Count of 0 appends nothing.
    TStreamBytes& Bytes(const void* Data, std::size_t Count) {
        const auto* bytes = static_cast<const uint8_t*>(Data);
        FBytes.insert(FBytes.end(), bytes, bytes + Count);
        return *this;
    }
    // The type decides the width, so callers name it instead of relying on the argument:
    // LE<uint16_t>(5) appends 05 00, while a plain int literal would append four bytes.
    template <typename T>
    TStreamBytes& LE(T Value) {
        std::array<uint8_t, sizeof(T)> bytes{};
        platform::WriteLE<T>(bytes.data(), 0, Value);
        return Bytes(bytes.data(), bytes.size());
    }
    TStreamBytes& Byte(uint8_t Value) { return LE<uint8_t>(Value); }
    // Writes the characters alone, without a length or a terminator; callers that need a length
    // put it first, as Entry and Blob do.
    TStreamBytes& Text(const std::string& Value) { return Bytes(Value.data(), Value.size()); }
    // Signature, version and field count.
    TStreamBytes& Header(int64_t Version, uint16_t FieldCount) {
        // The signature is asked of the running engine at each call, so a hand-built header
        // carries whatever signature that engine holds.
        const vorkellb::TMD5Digest& signature = GetEngineManager().SignatureDigest();
        Bytes(signature.data(), signature.size());
        LE<int64_t>(Version);
        return LE<uint16_t>(FieldCount);
    }
    // WordSize chooses between a two-byte and a one-byte size. In the one-byte form only the low
    // byte is kept, so a Size of 300 is written as 44. The name length is also a single byte,
    // which limits names to 255 characters.
    TStreamBytes& Entry(uint8_t Type, uint16_t Size, uint8_t Decimals, const std::string& Name,
                        bool WordSize = true) {
        Byte(Type);
        if (WordSize) {
            LE<uint16_t>(Size);
        } else {
            Byte(static_cast<uint8_t>(Size));
        }
        Byte(Decimals);
        Byte(static_cast<uint8_t>(Name.size()));
        return Text(Name);
    }
    // A null Hash leaves the digest out entirely instead of writing zeros, so the status byte then
    // follows the ID directly.
    TStreamBytes& RecordHeader(int32_t Number, int32_t ID, const vorkellb::TMD5Digest* Hash, uint8_t Status) {
        LE<int32_t>(Number);
        LE<int32_t>(ID);
        if (Hash != nullptr) Bytes(Hash->data(), Hash->size());
        return Byte(Status);
    }
    // A present value of Size bytes holding Data at its start.
    TStreamBytes& Value(const void* Data, std::size_t Count, std::size_t Size) {
        Byte(1);
        std::vector<uint8_t> value(Size, 0);
        // Data longer than Size is cut and shorter data is followed by zeros, so the item is
        // always 1 + Size bytes. "Da" with a Size of 4 gives 01 44 61 00 00.
        std::memcpy(value.data(), Data, std::min(Count, Size));
        return Bytes(value.data(), value.size());
    }
    template <typename T>
    TStreamBytes& ValueOf(T Value) {
        Byte(1);
        return LE<T>(Value);
    }
    TStreamBytes& Null() { return Byte(0); }
    // Presence byte, four-byte length, then the text: "abc" gives 01 03 00 00 00 61 62 63. An
    // empty value still has its presence byte and a zero length, which keeps it distinct from the
    // single 0 of Null.
    TStreamBytes& Blob(const std::string& Value) {
        Byte(1);
        LE<int32_t>(static_cast<int32_t>(Value.size()));
        return Text(Value);
    }
    const std::vector<uint8_t>& Get() const { return FBytes; }
    // Gives write access to the finished bytes, so a test can change or cut a stream in place.
    std::vector<uint8_t>& Get() { return FBytes; }

private:
    std::vector<uint8_t> FBytes;
};

// The message of the engine error Action raises; empty when none.
inline std::string ErrorMessageOf(const std::function<void()>& Action) {
    // Only engine errors are turned into text; an exception of another type passes on to the
    // caller.
    try {
        Action();
    } catch (const EVORKELEngineError& E) {
        return E.what();
    }
    return {};
}

class StreamTest : public cursor_test::CursorTest {
protected:
    // Fields of Src.
    static constexpr uint16_t kID = 1;
    static constexpr uint16_t kName = 2;
    static constexpr uint16_t kDay = 3;
    static constexpr uint16_t kFlag = 4;
    static constexpr uint16_t kSmall = 5;
    static constexpr uint16_t kAmount = 6;
    static constexpr uint16_t kRaw = 7;
    static constexpr uint16_t kAt = 8;
    static constexpr uint16_t kStamp = 9;
    static constexpr uint16_t kWord = 10;
    static constexpr uint16_t kBig = 11;
    static constexpr uint16_t kMemo = 12;

    // The order of this list fixes the field numbers, counted from 1, that the constants above
    // name; moving or inserting a field means renumbering them. NameLength alters the Name field
    // only.
    static std::vector<TVORKELFieldDefinition> SourceFields(uint16_t NameLength = 10) {
        return {Field("ID", vorkelcn::dtInteger),       Field("Name", vorkelcn::dtString, 0, NameLength),
                Field("Day", vorkelcn::dtDate),         Field("Flag", vorkelcn::dtBoolean),
                Field("Small", vorkelcn::dtSmallInt),   Field("Amount", vorkelcn::dtFloat),
                Field("Raw", vorkelcn::dtBytes, 0, 4),  Field("At", vorkelcn::dtTime),
                Field("Stamp", vorkelcn::dtTimestamp),  Field("W", vorkelcn::dtWord),
                Field("Big", vorkelcn::dtLargeInt),     Field("Memo", vorkelcn::dtBlob, vorkelcn::stMemo)};
    }
    void CreateTable(const std::string& Name, std::vector<TVORKELFieldDefinition> Fields) {
        S().Create(Name, cursor_test::Spec(std::move(Fields)));
    }

    // PutField receives just an address, with no size, so T must have exactly the storage form of
    // the field, such as int32_t for kID.
    template <typename T>
    static void Set(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t FieldNum, T Value) {
        C.PutField(FieldNum, Buffer.data(), &Value, false, false);
    }
    static void SetText(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t FieldNum, const std::string& Value) {
        std::vector<char> text(Value.begin(), Value.end());
        // The copy gains a closing zero because PutField is given no length and has to find the
        // end of the text itself.
        text.resize(Value.size() + 1, '\0');
        C.PutField(FieldNum, Buffer.data(), text.data(), false, false);
    }
    static void SetBlob(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t FieldNum, const std::string& Value) {
        int32_t size = 0;
        C.OpenBlob(FieldNum, Buffer.data(), 2, false, false, size);
        // Cutting the BLOB to nothing first keeps the tail of a longer earlier value from
        // surviving. The BLOB stays open in Buffer afterwards; Append releases it once the record
        // is written.
        C.TruncateBlob(FieldNum, Buffer.data(), 0, false);
        C.PutBlob(FieldNum, Buffer.data(), 0, Value.data(), static_cast<int64_t>(Value.size()), false);
    }
    static std::string GetBlob(TVORKELCursor& C, std::vector<uint8_t>& Buffer, uint16_t FieldNum) {
        bool blank = true;
        // Without a destination, this call serves only to learn whether the field is null, so a
        // null BLOB is never opened and reads differently from an empty one.
        C.GetField(FieldNum, Buffer.data(), nullptr, blank);
        if (blank) return "<null>";
        int32_t size = 0;
        C.OpenBlob(FieldNum, Buffer.data(), 1, false, false, size);
        std::string value(static_cast<std::size_t>(size), '\0');
        int32_t actual = 0;
        C.GetBlob(FieldNum, Buffer.data(), 0, value.data(), size, actual, false);
        C.FreeBlob(FieldNum, Buffer.data(), false, false);
        return value;
    }
    static int32_t Append(TVORKELCursor& C, std::vector<uint8_t>& Buffer) {
        C.AppendRecord(Buffer.data(), true, true, false, false, false);
        // Handles opened by SetBlob live until the append has used them, so the release must come
        // after it. The record number is then read from the same buffer.
        if (C.GetBlobFieldCount() > 0) C.ReleaseBlobHandles(Buffer.data(), false);
        return TVORKELCursor::GetRecordNo(Buffer.data());
    }
    // Every record in primary-index order, each field as hex bytes (BLOBs
    // as their text), null as "-".
    static std::vector<std::string> Dump(TVORKELCursor& C) {
        std::vector<std::string> lines;
        std::vector<uint8_t> buffer(C.GetRecordSize());
        // The cursor is left on index 0 and past the records read; a caller that needs its former
        // index or position must restore it.
        C.SetIndexPos(0);
        C.SetToBegin();
        while (C.GetNextRecord(buffer.data()) == 0) {
            std::string line;
            for (uint16_t field = 1; field <= C.GetFieldCount(); ++field) {
                const TVORKELFieldDefinition& definition = *C.GetFieldDefinition(field);
                if (definition.DataType == vorkelcn::dtBlob) {
                    // Values of up to 40 bytes appear whole; one of 41 appears as "41 bytes " and
                    // its digest, so differing long values still give differing lines.
                    const std::string blob = GetBlob(C, buffer, field);
                    // A long value shows as its size and a checksum.
                    line += (blob.size() <= 40 ? blob
                                               : std::to_string(blob.size()) + " bytes " +
                                                     vorkellb::MD5DigestToHex(vorkellb::MD5DigestOfText(blob))) +
                            "|";
                    continue;
                }
                // Starts as zeros, so bytes GetField leaves unwritten print as 00 and dumps stay
                // comparable. The extra last byte is room only and is not printed.
                std::vector<uint8_t> value(definition.DataSize + 1u, 0);
                bool blank = true;
                C.GetField(field, buffer.data(), value.data(), blank);
                if (blank) {
                    line += "-|";
                    continue;
                }
                static const char* kHex = "0123456789ABCDEF";
                for (std::size_t i = 0; i < definition.DataSize; ++i) {
                    // High half first: the byte 75 becomes "4B".
                    line += kHex[value[i] >> 4];
                    line += kHex[value[i] & 15];
                }
                line += "|";
            }
            lines.push_back(line);
        }
        return lines;
    }
    static std::vector<uint8_t> Save(TVORKELCursor& C, uint8_t Mode) {
        std::vector<uint8_t> stream;
        // Starts at a value no stream can have, so a save that never sets the size fails the check
        // below.
        int32_t size = -1;
        C.SaveToStream(stream, size, Mode, false);
        EXPECT_EQ(size, static_cast<int32_t>(stream.size()));
        return stream;
    }
    // Errors are left to reach the caller, so a load can be wrapped in ErrorMessageOf.
    static void Load(TVORKELCursor& C, const std::vector<uint8_t>& Stream, uint8_t Mode) {
        C.LoadFromStream(Stream.data(), static_cast<int32_t>(Stream.size()), Mode, false, false);
    }
};

}  // namespace stream_test
