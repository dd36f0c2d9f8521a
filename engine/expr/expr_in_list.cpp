/*
 * Folds the integer and NULL constants of an IN or NOT IN into one constant token, and unfolds
 * such a token into separate items again. The packed token's value buffer carries everything the
 * other functions need: a NULL count, the item size, then the distinct values in ascending order
 * as 64-bit integers. Packing reads and converts every item before it touches the tree, so a list
 * that cannot be packed stays as it was. Membership is then a binary search over the buffer, which
 * relies on the order packing gave it. Expansion rebuilds plain constants from the same buffer and
 * hands them to the IN token.
 */
#include "engine/expr/expr_in_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/expr_eval_values.h"
#include "engine/expr/expr_rewrite.h"
#include "engine/expr/expr_text.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

namespace {

// Packed layout: two 32-bit header fields, then 8 bytes per value whatever the column's own type,
// so three values take 8 + 3 * 8 = 32 bytes.
constexpr int32_t kNullCountOffset = 0;
constexpr int32_t kItemSizeOffset = 4;
constexpr int32_t kValuesOffset = 8;
constexpr int32_t kValueSize = 8;

// Index is not checked and must lie below PackedInListValueCount. Index 2 reads the eight bytes at
// offset 24.
int64_t ValueAt(const TVORKELExprToken& List, int32_t Index) {
    return platform::ReadLE<int64_t>(List.Value() + kValuesOffset + static_cast<std::ptrdiff_t>(Index) * kValueSize);
}

// A plain constant that an IN list of integers may hold.
bool IsListConstant(const TVORKELExprToken* Item) {
    // A token that is itself a packed list is refused, so lists never nest. Parameters are refused
    // too, since packing would fix the value held at that moment.
    return Item != nullptr && Item->TokenType == etCONST && Item->TokenOperator != eoLIST && !Item->IsParameter &&
           Item->ParamExpToken == nullptr && Item->Value() != nullptr && !Item->InvalidValue;
}

// Writes a 64-bit value into a buffer of an integer type's native size.
void WriteNativeInteger(uint8_t* Buffer, uint8_t DataType, int64_t Value) {
    // The casts narrow without a range check, so Value must already fit DataType. The default case
    // writes eight bytes, which the buffer must have room for.
    switch (DataType) {
        case vorkelcn::dtSmallInt: platform::WriteLE<int16_t>(Buffer, 0, static_cast<int16_t>(Value)); break;
        case vorkelcn::dtWord: platform::WriteLE<uint16_t>(Buffer, 0, static_cast<uint16_t>(Value)); break;
        case vorkelcn::dtInteger: platform::WriteLE<int32_t>(Buffer, 0, static_cast<int32_t>(Value)); break;
        default: platform::WriteLE<int64_t>(Buffer, 0, Value); break;
    }
}

// Signed types are sign-extended and dtWord is zero-extended: the bytes FF FF give -1 as
// dtSmallInt but 65535 as dtWord.
int64_t ReadNativeInteger(const uint8_t* Buffer, uint8_t DataType) {
    switch (DataType) {
        case vorkelcn::dtSmallInt: return platform::ReadLE<int16_t>(Buffer);
        case vorkelcn::dtWord: return platform::ReadLE<uint16_t>(Buffer);
        case vorkelcn::dtInteger: return platform::ReadLE<int32_t>(Buffer);
        default: return platform::ReadLE<int64_t>(Buffer);
    }
}

// The value of an item that is an integer literal, or a sign applied to one
// (the parser keeps -5 as a minus over the literal 5), in the item's type.
bool ReadListInteger(const TVORKELExprToken* Item, int64_t& Value, uint8_t& DataType, bool& IsNull) {
    // When this returns true with IsNull set, Value and DataType have not been written, so the
    // caller has to test IsNull first.
    if (Item == nullptr) return false;
    if (Item->TokenType == etUNARY && (Item->TokenOperator == eoMINUS || Item->TokenOperator == eoPLUS)) {
        const TVORKELExprToken* operand = Item->LeftExpToken;
        // The sign is folded only when it leaves the type unchanged. dtWord is unsigned and could
        // not hold the negated value.
        if (!IsListConstant(operand) || operand->IsNull || !IsIntegerType(operand->DataType) ||
            operand->DataType != Item->DataType || operand->DataType == vorkelcn::dtWord) {
            return false;
        }
        const int64_t magnitude = ReadIntegerValue(*operand);
        // The negated literal must stay inside its own type.
        if (magnitude < 0 || (operand->DataType != vorkelcn::dtLargeInt && magnitude > 0x7FFFFFFF)) return false;
        // A negative operand was refused above, so the negation cannot overflow even for 64-bit
        // values.
        Value = Item->TokenOperator == eoMINUS ? -magnitude : magnitude;
        DataType = Item->DataType;
        IsNull = false;
        return true;
    }
    if (!IsListConstant(Item)) return false;
    IsNull = Item->IsNull;
    // NULL is accepted before the type check, so a NULL of a non-integer type does not stop the
    // packing.
    if (IsNull) return true;
    if (!IsIntegerType(Item->DataType)) return false;
    Value = ReadIntegerValue(*Item);
    DataType = Item->DataType;
    return true;
}

}  // namespace

// A data size of exactly 8 is valid: it is a list whose items were all NULL, with a header and no
// values.
bool IsPackedInList(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == etCONST && Token->TokenOperator == eoLIST &&
           Token->Value() != nullptr && Token->DataSize() >= kValuesOffset &&
           Token->ValueBufferSize() >= Token->DataSize();
}

// Argument 0 is the tested operand and argument 1 the list. An ordinary IN with one item also has
// two arguments, so the token itself must be checked as well.
const TVORKELExprToken* PackedInListOf(const TVORKELExprToken& InToken) {
    if ((InToken.TokenOperator != eoIN && InToken.TokenOperator != eoNOTIN) || InToken.ArgumentCount() != 2) {
        return nullptr;
    }
    const TVORKELExprToken* list = InToken.GetArgumentToken(1);
    return IsPackedInList(list) ? list : nullptr;
}

// The count is not stored but derived from the data size, (32 - 8) / 8 = 3, so that size must stay
// exact. NULLs and dropped duplicates are not included.
int32_t PackedInListValueCount(const TVORKELExprToken& List) {
    return (List.DataSize() - kValuesOffset) / kValueSize;
}

int32_t PackedInListNullCount(const TVORKELExprToken& List) {
    return platform::ReadLE<int32_t>(List.Value() + kNullCountOffset);
}

// The return value says whether the test could be made, and Found holds the answer only when it is
// true. Neither Tested.IsNull nor the list's NULL count is considered here; the NULL rules are
// left to the caller.
bool PackedInListContains(const TVORKELExprToken& List, const TVORKELExprToken& Tested, bool& Found) {
    if (!IsIntegerType(Tested.DataType) || Tested.Value() == nullptr) return false;
    const int64_t value = ReadIntegerValue(Tested);
    int32_t low = 0;
    int32_t high = PackedInListValueCount(List);
    // The candidates are the indexes from low up to but excluding high. With 3, 7, 12 and a tested
    // 5, middle 1 holds 7 and sets high to 1, middle 0 holds 3 and sets low to 1, and the loop
    // ends without a match.
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const int64_t item = ValueAt(List, middle);
        if (item == value) {
            Found = true;
            return true;
        }
        if (item < value) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    Found = false;
    return true;
}

void UnpackInListValue(const TVORKELExprToken& List, int32_t Index, TVORKELExprToken& Item) {
    const int32_t size = platform::ReadLE<int32_t>(List.Value() + kItemSizeOffset);
    Item.TokenType = etCONST;
    Item.TokenOperator = eoCONST;
    Item.DataType = List.DataType;
    Item.SubType = List.SubType;
    Item.DataDecimals = 0;
    Item.IsNull = false;
    Item.InvalidValue = false;
    Item.ChangeDataSize(size);
    // The native value may fill only part of the buffer, so the rest is cleared first.
    std::memset(Item.Value(), 0, static_cast<std::size_t>(Item.ValueBufferSize()));
    const int64_t value = ValueAt(List, Index);
    WriteNativeInteger(Item.Value(), List.DataType, value);
    // The text comes from the stored value, not from what was written: an item +5 returns as the
    // single constant 5.
    Item.TokenLiteral = std::to_string(value);
}

TVORKELExprTree PackConstantInList(const TVORKELExprToken& InToken, uint8_t ReferenceType, uint8_t ReferenceSubType,
                                   int32_t ReferenceSize, std::size_t MinItems) {
    // Argument 0 is the tested operand, hence the extra one: a minimum of 4 items needs 5
    // arguments.
    if (!IsIntegerType(ReferenceType) || InToken.ArgumentExpTokens.size() < MinItems + 1) return nullptr;
    std::vector<int64_t> values;
    values.reserve(InToken.ArgumentExpTokens.size() - 1);
    int32_t nullItems = 0;
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) {
        int64_t value = 0;
        uint8_t type = 0;
        bool isNull = false;
        if (!ReadListInteger(InToken.ArgumentExpTokens[i], value, type, isNull)) return nullptr;
        if (isNull) {
            ++nullItems;
            continue;
        }
        if (type == ReferenceType) {
            values.push_back(value);
            continue;
        }
        // The conversion the rewriting gives a constant compared with a
        // column of another integer type; a value it would clamp keeps the
        // items one by one.
        uint8_t input[16] = {};
        WriteNativeInteger(input, type, value);
        uint8_t output[16] = {};
        bool overflow = false;
        if (!CoerceNativeValue(type, input, ReferenceType, 0, output, overflow) || overflow) return nullptr;
        values.push_back(ReadNativeInteger(output, ReferenceType));
    }
    // std::unique removes only neighbouring duplicates, so sorting comes first: 7, 3, 7 becomes 3,
    // 7. Both follow the conversion, because items of different types can become equal through it.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());

    TVORKELExprTree list(new TVORKELExprToken);
    // The list stands where its last item stood, as the operand written last.
    const TVORKELExprToken* last = InToken.ArgumentExpTokens.back();
    list->TokenType = etCONST;
    list->TokenOperator = eoLIST;
    list->DataType = ReferenceType;
    list->SubType = ReferenceSubType;
    list->Level = last->Level;
    list->Line = last->Line;
    list->Column = last->Column;
    list->ChangeDataSize(kValuesOffset + static_cast<int32_t>(values.size()) * kValueSize);
    uint8_t* buffer = list->Value();
    platform::WriteLE<int32_t>(buffer, kNullCountOffset, nullItems);
    platform::WriteLE<int32_t>(buffer, kItemSizeOffset, ReferenceSize);
    for (std::size_t i = 0; i < values.size(); ++i) {
        platform::WriteLE<int64_t>(buffer, kValuesOffset + static_cast<int32_t>(i) * kValueSize, values[i]);
    }
    // The literal keeps all items in their written order, including the duplicates and NULLs that
    // the value area leaves out.
    std::string literal;
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) {
        if (i > 1) literal += " , ";
        std::string text;
        ExpressionToText(InToken.ArgumentExpTokens[i], text);
        literal += text;
    }
    list->TokenLiteral = std::move(literal);
    return list;
}

bool PackInListItems(TVORKELExprToken& InToken) {
    if (InToken.TokenOperator != eoIN && InToken.TokenOperator != eoNOTIN) return false;
    const TVORKELExprToken* tested = InToken.GetArgumentToken(0);
    if (tested == nullptr) return false;
    TVORKELExprTree packed =
        PackConstantInList(InToken, tested->DataType, tested->SubType, tested->DataSize(), PackedInListMinItems);
    if (packed == nullptr) return false;
    // The old items can be freed only now, since packing read their values, position and text. The
    // tested operand at index 0 stays.
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) FreeExpressionTree(InToken.ArgumentExpTokens[i]);
    InToken.ArgumentExpTokens.resize(1);
    InToken.ArgumentExpTokens.shrink_to_fit();
    packed->UpperExpToken = &InToken;
    InToken.ArgumentExpTokens.push_back(packed.release());
    return true;
}

void ExpandPackedInList(TVORKELExprToken& InToken) {
    const TVORKELExprToken* packed = PackedInListOf(InToken);
    if (packed == nullptr) return;
    // Ownership moves from the argument vector to this local, which frees the packed token on
    // return. The resize drops the vector's pointer to it.
    TVORKELExprTree list(InToken.ArgumentExpTokens[1]);
    InToken.ArgumentExpTokens.resize(1);
    const int32_t count = PackedInListValueCount(*list);
    const int32_t nulls = PackedInListNullCount(*list);
    InToken.ArgumentExpTokens.reserve(static_cast<std::size_t>(count + nulls) + 1);
    // Values come back in ascending order with the NULLs last, so a list written as 7, NULL, 3, 7
    // expands to 3, 7, NULL.
    for (int32_t i = 0; i < count + nulls; ++i) {
        TVORKELExprTree item(new TVORKELExprToken);
        if (i < count) {
            UnpackInListValue(*list, i, *item);
        } else {
            item->TokenType = etCONST;
            item->TokenOperator = eoCONST;
            item->DataType = list->DataType;
            item->SubType = list->SubType;
            item->ChangeDataSize(platform::ReadLE<int32_t>(list->Value() + kItemSizeOffset));
            item->IsNull = true;
            item->TokenLiteral = "NULL";
        }
        item->Level = list->Level;
        item->Line = list->Line;
        item->Column = list->Column;
        item->UpperExpToken = &InToken;
        InToken.ArgumentExpTokens.push_back(item.release());
    }
}

void ExpandPackedInLists(TVORKELExprToken* Root) {
    std::vector<TVORKELExprToken*> pending;
    if (Root != nullptr) pending.push_back(Root);
    while (!pending.empty()) {
        TVORKELExprToken* token = pending.back();
        pending.pop_back();
        // Expansion must precede the pushing of arguments, because it frees the packed token and a
        // pointer to it already on the stack would dangle. The explicit stack also keeps deep
        // trees from using up the call stack.
        ExpandPackedInList(*token);
        if (token->LeftExpToken != nullptr) pending.push_back(token->LeftExpToken);
        if (token->RightExpToken != nullptr) pending.push_back(token->RightExpToken);
        for (TVORKELExprToken* argument : token->ArgumentExpTokens) {
            if (argument != nullptr) pending.push_back(argument);
        }
    }
}

}  // namespace vorkellb
