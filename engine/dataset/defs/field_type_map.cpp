/*
 * Maps the engine's type and subtype bytes to platform field types and back, and holds the size
 * rules for those types. Reading takes a base type from a table indexed by the type byte and lets
 * the subtype refine it; writing is a separate switch. The two are not exact inverses, because
 * several types share one engine type: ftWideString is written as type 1 and reads back as
 * ftString. A change to one direction therefore needs a look at the other. The text cutter at the
 * end serves the definition conversion.
 */
#include "engine/dataset/defs/field_type_map.h"

#include "engine/storage/values/data_types.h"
#include "platform/core/text.h"
#include "platform/db/errors/db_errors.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;

namespace {

// Engine type byte 0 to 23 to platform type.
constexpr TFieldType EngineTypes[] = {
    ftUnknown, ftString,  ftDate,     ftBlob,    ftBoolean, ftSmallint, ftInteger,  ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,   ftInteger,  ftUnknown,  ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,    ftArray,    ftReference, ftDataSet,
};

// The platform type of a BLOB subtype.
TFieldType BlobSubTypeToFieldType(uint8_t SubType) {
    // Three subtypes read as memo, but FieldTypeToEngineType writes only 22, so a definition read
    // with 24 or 33 goes back as 22.
    switch (SubType) {
        case 22:
        case 24:
        case 33:
            return ftMemo;
        case 26:
            return ftGraphic;
        default:
            return ftBlob;
    }
}

// A GUID belongs to this group, so CheckFieldSize refuses a size of 0 for it.
bool IsSizedString(TFieldType FieldType) {
    switch (FieldType) {
        case ftString:
        case ftBytes:
        case ftVarBytes:
        case ftFixedChar:
        case ftWideString:
        case ftGuid:
            return true;
        default:
            return false;
    }
}

}  // namespace

TFieldType EngineTypeToFieldType(uint8_t DataType, uint8_t SubType) {
    // Keeps the index inside the table: type bytes from 24 up are unknown.
    if (DataType >= std::size(EngineTypes)) return ftUnknown;
    TFieldType result = EngineTypes[DataType];
    // A subtype counts only together with its own type: 29 turns type 6 into ftAutoInc but leaves
    // type 7 as ftFloat.
    switch (DataType) {
        case 1:
        case 9:
        case 15:
            if (SubType == 31) result = ftFixedChar;
            if (SubType == 50) result = ftGuid;
            break;
        case 6:
            if (SubType == 29) result = ftAutoInc;
            break;
        case 7:
            if (SubType == 21) result = ftCurrency;
            break;
        case 3:
            if (SubType >= 22 && SubType <= 36) result = BlobSubTypeToFieldType(SubType);
            break;
        default:
            break;
    }
    return result;
}

void FieldTypeToEngineType(TFieldType FieldType, uint8_t& DataType, uint8_t& SubType) {
    // Cleared first, so that only the branches with a subtype need to set it and no value of the
    // caller's survives.
    SubType = 0;
    switch (FieldType) {
        case ftString: case ftWideString: DataType = 1; break;
        case ftFixedChar: DataType = 1; SubType = 31; break;
        case ftGuid: DataType = 1; SubType = 50; break;
        case ftSmallint: DataType = 5; break;
        case ftInteger: DataType = 6; break;
        case ftAutoInc: DataType = 6; SubType = 29; break;
        case ftWord: DataType = 12; break;
        case ftBoolean: DataType = 4; break;
        case ftFloat: DataType = 7; break;
        case ftCurrency: DataType = 7; SubType = 21; break;
        case ftBCD: DataType = 8; break;
        case ftDate: DataType = 2; break;
        case ftTime: DataType = 10; break;
        case ftDateTime: DataType = 11; break;
        case ftBytes: DataType = 9; break;
        case ftVarBytes: DataType = 15; break;
        // Both memo types share subtype 22, so ftFmtMemo reads back as ftMemo.
        case ftMemo: case ftFmtMemo: DataType = 3; SubType = 22; break;
        case ftGraphic: DataType = 3; SubType = 26; break;
        case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: case ftOraBlob: case ftOraClob:
            DataType = 3;
            break;
        // The table has ftUnknown at 17, so a cursor field does not survive the way back.
        case ftCursor: DataType = 17; break;
        case ftLargeint: DataType = 18; break;
        case ftADT: DataType = 20; break;
        case ftArray: DataType = 21; break;
        case ftReference: DataType = 22; break;
        case ftDataSet: DataType = 23; break;
        // Types without an engine counterpart become 0, which reads back as ftUnknown.
        default: DataType = 0; break;
    }
}

int DefaultFieldSize(TFieldType FieldType) {
    switch (FieldType) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
            return 20;
        case ftBytes:
        case ftVarBytes:
            return 16;
        case ftBCD:
            return 4;
        case ftGuid:
            return 38;
        case ftArray:
            return 10;
        default:
            return 0;
    }
}

void CheckFieldSize(TFieldType FieldType, int Size) {
    bool valid;
    if (IsSizedString(FieldType)) {
        // For the string and byte types a size is required, so 0 is refused.
        valid = Size >= 1 && Size <= 512;
    } else if (FieldType == ftBCD) {
        // A BCD size is the number of decimals, so 0 is valid here.
        valid = Size >= 0 && Size <= 32;
    } else {
        // Types without a size must state 0: an ftInteger with size 4 raises.
        valid = Size == 0;
    }
    if (!valid) DatabaseError(DbMessage(TDbMessage::InvalidFieldSize));
}

std::string CutAnsiText(std::string_view Text, std::size_t MaxBytes) {
    std::size_t end = 0;
    // Walks from the front, since a CP932 trail byte can have the same value as a lead byte and
    // the boundary cannot be told from the end.
    while (end < Text.size()) {
        // A lead byte that ends the text has no partner and counts as a single byte.
        const std::size_t width =
            IsCp932LeadByte(static_cast<unsigned char>(Text[end])) && end + 1 < Text.size() ? 2 : 1;
        // Stops before a character that would not fit whole: two double-byte characters cut to 3
        // bytes leave 2.
        if (end + width > MaxBytes) break;
        end += width;
    }
    return std::string(Text.substr(0, end));
}

}  // namespace vorkeltb
