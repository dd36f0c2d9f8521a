/*
 * Converts the variant returned by a custom function into the bytes of its declared result type.
 * Blobs and long texts go straight into the result buffer; other values are first written by
 * StoreByKind in the engine type nearest their variant kind, then cast in place and cut to size. A
 * null value, a kind without an engine form or a failed cast leaves the buffer empty.
 */
#include "engine/dataset/functions/function_result.h"

#include <cstring>
#include <string>

#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/numbers/cast.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "platform/core/byte_image.h"
#include "platform/core/text.h"

namespace vorkeltb {
namespace {

using namespace vorkelcn;

// The block a short value is stored and cast in: room for any native value
// and a 512-byte text with its terminator.
constexpr std::size_t kValueBlockSize = 513;
constexpr std::size_t kMaxShortText = 512;
// A currency value carries four decimals, so none are lost in the BCD form; the cast uses the same
// number for source and target.
constexpr uint8_t kResultDecimals = 4;

// The 8-bit text of a string result (CP932 for a UTF-16 string).
std::string TextOf(const platform::Variant& Result) {
    return Result.VarType() == platform::varString ? Result.AsAnsiString() : platform::UnicodeToAnsi(Result.AsString());
}

// Stores the value by its variant kind; returns the engine type stored and
// its size, or 0 when the kind has no engine form.
uint8_t StoreByKind(const platform::Variant& Result, uint8_t* Block, uint16_t& Size) {
    switch (Result.VarType()) {
        // A byte, 0 to 255, fits a 16-bit integer, so both kinds share one form.
        case platform::varSmallint:
        case platform::varByte:
            platform::WriteLE<int16_t>(Block, 0, static_cast<int16_t>(Result.AsInteger()));
            Size = 2;
            return dtSmallInt;
        case platform::varInteger:
            platform::WriteLE<int32_t>(Block, 0, Result.AsInteger());
            Size = 4;
            return dtInteger;
        case platform::varSingle:
        case platform::varDouble:
            platform::WriteLE<double>(Block, 0, Result.AsDouble());
            Size = 8;
            return dtFloat;
        case platform::varCurrency:
            vorkellb::CurrencyToBcd(kResultDecimals, Block, Result.AsCurrency());
            Size = BcdDataSize;
            return dtBcd;
        case platform::varDate: {
            vorkellb::TVORKELDayTime dayTime;
            if (!vorkellb::TryDateTimeToDayTime(Result.AsDateTime(), dayTime)) return 0;
            // Milliseconds counted over whole days plus the time of day: Date 2 and Time 1000 give
            // 2 * MSecsPerDay + 1000. The product is formed as a double because 25 days already
            // exceed a 32-bit integer.
            const double stamp = static_cast<double>(dayTime.Date) * vorkellb::MSecsPerDay + dayTime.Time;
            platform::WriteLE<double>(Block, 0, stamp);
            Size = 8;
            return dtTimestamp;
        }
        case platform::varBoolean:
            platform::WriteLE<int16_t>(Block, 0, Result.AsBoolean() ? 1 : 0);
            Size = 2;
            return dtBoolean;
        case platform::varInt64:
            platform::WriteLE<int64_t>(Block, 0, Result.AsInt64());
            Size = 8;
            return dtLargeInt;
        case platform::varString:
        case platform::varUString: {
            const std::string text = TextOf(Result);
            // A longer text has no room in the block.
            if (text.size() > kMaxShortText) return 0;
            std::memcpy(Block, text.data(), text.size());
            // Only the characters are copied; the terminator is the zero already in the cleared
            // block. "abc" gives size 4, and 512 characters fill all 513 bytes.
            Size = static_cast<uint16_t>(text.size() + 1);
            return dtString;
        }
        default: return 0;
    }
}

}  // namespace

void StoreFunctionResult(const platform::Variant& Result, uint8_t ResultDataType, uint8_t ResultSubType,
                         std::vector<uint8_t>& ResultBuffer) {
    // Cleared first, so each early return below means "no value".
    ResultBuffer.clear();
    if (Result.IsEmpty() || Result.IsNull()) return;

    const bool isText = Result.IsText();
    // A text beyond 512 bytes does not fit the block, so for a string result it skips the cast and
    // is written at its full length.
    if (ResultDataType == dtBlob || (ResultDataType == dtString && isText && TextOf(Result).size() > kMaxShortText)) {
        // Only a blob result can get here without text; it stays empty.
        if (!isText) return;
        const std::string text = TextOf(Result);
        // String and memo results carry a terminating zero, other blobs just the bytes: "abc"
        // takes 4 bytes in the first case and 3 in the second.
        if (ResultDataType == dtString || ResultSubType == stMemo) {
            ResultBuffer.assign(text.size() + 1, 0);
            std::memcpy(ResultBuffer.data(), text.data(), text.size());
        } else {
            ResultBuffer.assign(text.begin(), text.end());
        }
        return;
    }

    std::vector<uint8_t> block(kValueBlockSize, 0);
    uint16_t storedSize = 0;
    const uint8_t storedType = StoreByKind(Result, block.data(), storedSize);
    if (storedType == 0) return;
    const uint16_t destSize = vorkelen::GetDataTypeDefaultSize(ResultDataType, 0);
    // The block is both source and target of the cast, which is why it has room for the largest
    // form and not just for the stored value.
    if (!vorkellb::CastNativeValue(storedType, storedSize, kResultDecimals, block.data(), kResultDecimals, destSize,
                                   ResultDataType)) {
        return;
    }
    // The declared type's size: the evaluator reads the value by that type.
    std::size_t size = destSize;
    // A string is cut after its terminator, not at the type's size: "abc" counts to 3, then 4 with
    // the zero. The scan stops at 512, so the terminator falls at the latest on the block's last
    // byte.
    if (ResultDataType == dtString) {
        size = 0;
        while (size < kMaxShortText && block[size] != 0) ++size;
        ++size;
        block[size - 1] = 0;
    }
    // Checked before the resize, which would otherwise pad a type larger than the block with zeros
    // and pass them off as part of the value.
    if (size == 0 || size > block.size()) return;
    block.resize(size);
    ResultBuffer = std::move(block);
}

}  // namespace vorkeltb
