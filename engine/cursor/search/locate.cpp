// Locate: the first record whose given fields hold the given values. An
// index whose leading key fields are those fields (with the right letter-case
// rule) answers it by a key search, after which the cursor is put on the
// same record in its own index; otherwise a temporary filter of equality
// conditions does, and is dropped again on every path.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "engine/cursor/search/search_support.h"
#include "engine/expr/tree/expr_token.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

using vorkelcn::TVORKELIndexDefinition;

namespace {

std::size_t KeyFieldEntries(const TVORKELIndexDefinition& Definition) {
    std::size_t count = 0;
    while (count < vorkelcn::MaxKeyFields && Definition.KeyFields[count] != 0) ++count;
    return count;
}

}  // namespace

// ---- Choosing an index ------------------------------------------------------------------------

bool TVORKELCursor::CompareIndexDefinitions(const TVORKELIndexDefinition* FirstIndexDefinition,
                                            const TVORKELIndexDefinition* SecondIndexDefinition,
                                            bool PartialFieldsMatch, bool DescendingFieldsMatch) {
    const TVORKELIndexDefinition& first = *FirstIndexDefinition;
    const TVORKELIndexDefinition& second = *SecondIndexDefinition;
    const std::size_t entries = KeyFieldEntries(first);
    bool hasString = false;
    for (std::size_t i = 0; i < entries; ++i) {
        const int16_t number = first.KeyFields[i];
        if (number <= 0) continue;
        const vorkelcn::TVORKELFieldDefinition* field =
            Table().GetFieldDefinitionByNumber(static_cast<uint16_t>(number));
        if (field != nullptr && field->DataType == vorkelcn::dtString) hasString = true;
    }
    if (!PartialFieldsMatch && first.KeyFieldCount != second.KeyFieldCount) return false;
    if (DescendingFieldsMatch && first.KeyDescending != second.KeyDescending) return false;
    if (hasString && first.KeyCaseInsensitive != second.KeyCaseInsensitive) return false;
    for (std::size_t i = 0; i < entries; ++i) {
        if (second.KeyFields[i] != first.KeyFields[i]) return false;
        if (DescendingFieldsMatch && second.KeyDescendingFields[i] != first.KeyDescendingFields[i]) return false;
    }
    return true;
}

bool TVORKELCursor::IndexAvailableForFields(uint16_t NumberOfFields, const int16_t* Fields, bool IsCaseInsensitive,
                                            bool MatchDescending, uint8_t& AvailableIndexPos) {
    TVORKELIndexDefinition wanted;
    const std::size_t count = std::min<std::size_t>(NumberOfFields, vorkelcn::MaxKeyFields);
    wanted.KeyFieldCount = static_cast<uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) wanted.KeyFields[i] = Fields[i];
    wanted.KeyCaseInsensitive = IsCaseInsensitive;
    const uint8_t last = Table().GetIndexCount();
    for (uint8_t position = 0; position <= last; ++position) {
        const TVORKELIndexDefinition* index = Table().GetIndexDefinition(position);
        if (index == nullptr) continue;
        if (CompareIndexDefinitions(&wanted, index, true, MatchDescending)) {
            AvailableIndexPos = position;
            return true;
        }
    }
    return false;
}

// ---- Locate -------------------------------------------------------------------------------------

bool TVORKELCursor::Locate(uint16_t NumberOfFields, const int16_t* Fields, const uint8_t* RecordBuffer,
                           bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
    if (RecordBuffer == nullptr) return false;
    CheckNotReset();
    if (GetIsRemote())
        return RemoteLocate(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, LastPartialLength, NewRecordBuffer);
    TReadScope read(*this);
    uint8_t position = 0;
    if (IndexAvailableForFields(NumberOfFields, Fields, IsCaseInsensitive, false, position) &&
        (!FRangeInEffect || position == FIndexPos)) {
        if (LastPartialLength != 0) {
            return LocateByIndex(position, RecordBuffer, NewRecordBuffer, LastPartialLength, true,
                                 NumberOfFields - 1);
        }
        return LocateByIndex(position, RecordBuffer, NewRecordBuffer, 0, false, NumberOfFields);
    }
    return LocateByFilter(NumberOfFields, Fields, NewRecordBuffer, LastPartialLength, IsCaseInsensitive,
                          RecordBuffer);
}

bool TVORKELCursor::LocateByIndex(uint8_t IndexPos, const uint8_t* RecordBuffer, uint8_t* NewRecordBuffer,
                                  uint16_t PartialLength, bool IsSoftSeek, int32_t SearchFieldCount) {
    const uint8_t remembered = FIndexPos;
    // A lookup, as Find is: the record found lies anywhere in the file, so
    // the records after it are not read with it.
    TFlagScope lookup(FLookingUp);
    // GetKeyValues sets the key's size bytes, the only ones read.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    bool found;
    uint16_t compareLength = 0;
    // The record the search read, by number, while its index is active.
    int32_t foundNumber = 0;
    {
        // Back on the cursor's own index on every path; range and filters
        // stay as they are.
        struct TIndexBack {
            TVORKELCursor& Cursor;
            uint8_t Position;
            bool Switched;
            ~TIndexBack() {
                if (!Switched) return;
                try {
                    Cursor.SelectIndexPosition(Position);
                } catch (...) {
                    // The search's own failure is the one to report.
                }
            }
        } back{*this, remembered, IndexPos != remembered};
        if (back.Switched) SelectIndexPosition(IndexPos);
        GetKeyValues(RecordBuffer, key.data());
        found = SearchForKey(key.data(), SearchFieldCount, IsSoftSeek, PartialLength, compareLength);
        // The record the search ends on, once the filters have passed over
        // the records they hide, must itself hold the values searched.
        if (found) found = CompareCurrentRecordToKey(key.data(), compareLength != 0 ? compareLength : FKeySize);
        if (found) foundNumber = GetPhysicalRecordNumber();
        if (back.Switched) {
            back.Switched = false;
            SelectIndexPosition(remembered);
        }
    }
    if (!found) return false;
    if (IndexPos != remembered) {
        // The same record, found again in the cursor's own index. When the
        // slot reached holds that record's whole key and number, the record
        // read by the search is the current one already: it is not read a
        // second time.
        GetKeyValues(FCurrentRecord->Buffer(), key.data());
        FindKey(key.data(), true, false);
        const uint8_t* current = GetCurrentKey();
        if (foundNumber != 0 && !FBOF && !FEOF && current != nullptr && GetPhysicalRecordNumber() == foundNumber &&
            CompareKeys(current, key.data(), FKeySize) == 0) {
            found = true;
        } else {
            RefreshCurrentRecord(0);
            found = CompareCurrentRecordToKey(key.data(), FKeySize);
        }
    }
    if (found) CopyCurrentRecord(NewRecordBuffer);
    return found;
}

vorkellb::TVORKELExprToken* TVORKELCursor::BuildLocateCondition(uint16_t NumberOfFields, const int16_t* Fields,
                                                                const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                                                                uint16_t PartialLength) {
    using vorkellb::TVORKELExprToken;
    vorkellb::TVORKELExprTree root;
    for (uint16_t i = 0; i < NumberOfFields; ++i) {
        const vorkelcn::TVORKELFieldDefinition* definition =
            GetPhysicalFieldDefinitionByNumber(static_cast<uint16_t>(Fields[i]));
        if (definition == nullptr) RaiseFieldNotFound(std::to_string(Fields[i]));
        vorkellb::TVORKELExprTree compare(new TVORKELExprToken());
        compare->TokenType = vorkellb::etCOMPARE;
        compare->TokenOperator = vorkellb::eoEQ;
        compare->DataType = vorkelcn::dtBoolean;
        compare->CaseInsensitive = IsCaseInsensitive;
        if (i + 1 == NumberOfFields && definition->DataType == vorkelcn::dtString) {
            compare->PartialLength = PartialLength;
        }

        auto* field = new TVORKELExprToken();
        compare->LeftExpToken = field;
        field->UpperExpToken = compare.get();
        field->TokenType = vorkellb::etFIELD;
        field->TokenOperator = vorkellb::eoFIELD;
        field->FieldNumber = definition->FieldNum;
        field->FieldName = definition->FieldName;
        field->DataType = definition->DataType;
        field->SubType = definition->SubType;
        field->ChangeDataSize(definition->DataSize);
        field->DataDecimals = definition->DataDecimals;

        auto* value = new TVORKELExprToken();
        compare->RightExpToken = value;
        value->UpperExpToken = compare.get();
        value->TokenType = vorkellb::etCONST;
        value->TokenOperator = vorkellb::eoCONST;
        value->DataType = definition->DataType;
        value->SubType = definition->SubType;
        value->ChangeDataSize(definition->DataSize);
        value->DataDecimals = definition->DataDecimals;
        const bool isNull = RecordBuffer[definition->Offset] == 0;
        value->IsNull = isNull;
        if (!isNull) {
            std::memcpy(value->Value(), RecordBuffer + definition->Offset + 1, definition->DataSize);
        }

        if (!root) {
            root = std::move(compare);
            continue;
        }
        vorkellb::TVORKELExprTree joined(new TVORKELExprToken());
        joined->TokenType = vorkellb::etBINARY;
        joined->TokenOperator = vorkellb::eoAND;
        joined->TokenLiteral = "AND";
        joined->DataType = vorkelcn::dtBoolean;
        joined->LeftExpToken = root.release();
        joined->LeftExpToken->UpperExpToken = joined.get();
        joined->RightExpToken = compare.release();
        joined->RightExpToken->UpperExpToken = joined.get();
        root = std::move(joined);
    }
    return root.release();
}

bool TVORKELCursor::LocateByFilter(uint16_t NumberOfFields, const int16_t* Fields, uint8_t* NewRecordBuffer,
                                   uint16_t PartialLength, bool IsCaseInsensitive, const uint8_t* RecordBuffer) {
    std::vector<uint8_t> bookmark(std::max<uint16_t>(GetBookmarkSize(), 4));
    GetBookmark(bookmark.data());
    vorkellb::TVORKELExprToken* condition =
        BuildLocateCondition(NumberOfFields, Fields, RecordBuffer, IsCaseInsensitive, PartialLength);
    int32_t handle = 0;
    // The filter owns the tree from here on, also when adding it fails.
    AddFilter(nullptr, condition, true, {}, true, true, IsCaseInsensitive, false, handle);
    bool found = false;
    {
        struct TDropFilter {
            TVORKELCursor& Cursor;
            int32_t Handle;
            ~TDropFilter() {
                try {
                    Cursor.DropFilter(Handle, false);
                } catch (...) {
                    // The search's own outcome is the one to report.
                }
            }
        } drop{*this, handle};
        ActivateFilter(handle);
        if (GetRecordCount() > 0) {
            MoveToFirst();
            FBOF = false;
            FEOF = false;
            RefreshCurrentRecord(1);
            VerifyCurrentRecord(1);
            if (!FEOF && GetRecordCount() > 0) {
                found = true;
                CopyCurrentRecord(NewRecordBuffer);
            }
        }
    }
    if (!found) SetToBookmark(bookmark.data(), true, true);
    return found;
}

}  // namespace vorkelen
