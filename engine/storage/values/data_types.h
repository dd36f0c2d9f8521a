// The engine's data type codes and subtypes, and the sizes that follow from
// them: the storage size of a field (DataSize), the size of its part of an
// index key, and the size a value is given when no definition says one.
// One byte type code and one byte subtype describe every field, result
// column, parameter and expression value. Self-contained and free of state:
// the expression language and every table file share these tables.
#pragma once

#include <cstdint>

namespace vorkelcn {

// Data type codes (the DataType byte of a definition or value).
inline constexpr uint8_t dtUnknown = 0;
inline constexpr uint8_t dtString = 1;      // VARCHAR, CHAR, WIDECHAR, GUID
inline constexpr uint8_t dtDate = 2;        // signed 32-bit day number, day 1 = 0001-01-01
inline constexpr uint8_t dtBlob = 3;        // BLOB, MEMO, GRAPHIC
inline constexpr uint8_t dtBoolean = 4;     // 16 bits, nonzero is true
inline constexpr uint8_t dtSmallInt = 5;    // signed 16-bit
inline constexpr uint8_t dtInteger = 6;     // signed 32-bit, AUTOINC
inline constexpr uint8_t dtFloat = 7;       // double, MONEY
inline constexpr uint8_t dtBcd = 8;         // 34-byte packed decimal
inline constexpr uint8_t dtBytes = 9;       // raw bytes of the declared length
inline constexpr uint8_t dtTime = 10;       // signed 32-bit milliseconds since midnight
inline constexpr uint8_t dtTimestamp = 11;  // double: day number x 86,400,000 + milliseconds
inline constexpr uint8_t dtWord = 12;       // unsigned 16-bit
inline constexpr uint8_t dtVarBytes = 15;   // raw bytes of the declared length
inline constexpr uint8_t dtLargeInt = 18;   // signed 64-bit

// Subtypes (the SubType byte). A string subtype that is not listed is VARCHAR.
inline constexpr uint8_t stNone = 0;
inline constexpr uint8_t stVarChar = 0;
inline constexpr uint8_t stChar = 31;
inline constexpr uint8_t stWideChar = 32;
inline constexpr uint8_t stGuid = 50;
inline constexpr uint8_t stBlob = 0;
inline constexpr uint8_t stMemo = 22;
inline constexpr uint8_t stGraphic = 26;
inline constexpr uint8_t stAutoInc = 29;
inline constexpr uint8_t stMoney = 21;
inline constexpr uint8_t stRecordHash = 100;  // the RecordHash pseudo-field (BYTES)

// Declared lengths: string, BYTES and VARBYTES carry 1 to 512; WIDECHAR at most 256.
inline constexpr uint16_t MaxFieldLength = 512;
inline constexpr uint16_t MaxWideCharLength = 256;

// Fixed storage sizes.
inline constexpr uint16_t GuidDataSize = 39;
inline constexpr uint16_t BcdDataSize = 34;
inline constexpr uint16_t BcdKeySize = 8;
inline constexpr uint16_t BlobDataSize = 8;

// The pseudo-fields every record carries, addressed by negative field numbers.
inline constexpr int16_t RecordIDFieldNum = -1;
inline constexpr int16_t RecordHashFieldNum = -2;
inline constexpr uint16_t RecordIDKeyPartSize = 5;     // flag byte + 4
inline constexpr uint16_t RecordHashKeyPartSize = 17;  // flag byte + 16

// True for the type codes the engine knows.
constexpr bool IsKnownDataType(uint8_t DataType) {
    return (DataType >= dtString && DataType <= dtWord) || DataType == dtVarBytes || DataType == dtLargeInt;
}

// The storage size of a field of that type, subtype and declared length.
// An unknown code keeps its length.
constexpr uint16_t DataSizeOfType(uint8_t DataType, uint8_t SubType, uint16_t Length) {
    switch (DataType) {
        case dtString:
            if (SubType == stGuid) return GuidDataSize;
            if (SubType == stWideChar) return static_cast<uint16_t>(2 * Length + 1);
            return static_cast<uint16_t>(Length + 1);
        case dtDate: return 4;
        case dtBlob: return BlobDataSize;
        case dtBoolean: return 2;
        case dtSmallInt: return 2;
        case dtInteger: return 4;
        case dtFloat: return 8;
        case dtBcd: return BcdDataSize;
        case dtBytes: return Length;
        case dtTime: return 4;
        case dtTimestamp: return 8;
        case dtWord: return 2;
        case dtVarBytes: return Length;
        case dtLargeInt: return 8;
        default: return Length;
    }
}

// The size of a field's part of an index key (without its flag byte): BCD
// keys hold only the 8-byte currency form, every other type its DataSize.
constexpr uint16_t KeySizeOfType(uint8_t DataType, uint16_t DataSize) {
    return DataType == dtBcd ? BcdKeySize : DataSize;
}

// Letter case applied to string values when they are stored (CharCase).
enum TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// Key compression of an index (KeyCompressionType).
enum TIndexCompression : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

}  // namespace vorkelcn

namespace vorkelen {

// The size a value of that type gets where no definition gives one (custom
// function results, expression values without a declared size).
constexpr uint16_t GetDataTypeDefaultSize(uint8_t DataType, uint8_t SubType) {
    switch (DataType) {
        case vorkelcn::dtString:
            if (SubType == vorkelcn::stWideChar) return 256;
            if (SubType == vorkelcn::stGuid) return vorkelcn::GuidDataSize;
            return 513;
        case vorkelcn::dtDate: return 4;
        case vorkelcn::dtBlob: return 513;
        case vorkelcn::dtBoolean: return 2;
        case vorkelcn::dtSmallInt: return 2;
        case vorkelcn::dtInteger: return 4;
        case vorkelcn::dtFloat: return 8;
        case vorkelcn::dtBcd: return vorkelcn::BcdDataSize;
        case vorkelcn::dtBytes: return 513;
        case vorkelcn::dtTime: return 4;
        case vorkelcn::dtTimestamp: return 8;
        case vorkelcn::dtWord: return 2;
        case vorkelcn::dtVarBytes: return 513;
        case vorkelcn::dtLargeInt: return 8;
        default: return 0;
    }
}

}  // namespace vorkelen
