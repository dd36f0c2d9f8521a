/*
 * Packs the constant items of an IN or NOT IN into a single constant token whose buffer can be
 * searched by halving, and turns such a token back into single items. Integers are widened to 64
 * bits, sorted and freed of duplicates while packing. Other packable types keep type, native bytes
 * and literal per value behind a table of offsets, and that table is put in order later, for one
 * locale. SortPackedInList must therefore have returned true for the same locale before
 * SearchPackedInList is used. Sorting writes into the list's own buffer, so the order and its
 * state travel with the tree. If one item does not fit, packing gives up and leaves the operator's
 * arguments as they were.
 */
#include "engine/expr/eval/expr_in_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/tree/expr_text.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

namespace {

// The integer form: NULL count, native size of an item, then the values as ascending 64-bit
// integers. Three values take 8 + 3 * 8 = 32 bytes.
constexpr int32_t kNullCountOffset = 0;
constexpr int32_t kItemSizeOffset = 4;
constexpr int32_t kValuesOffset = 8;
constexpr int32_t kValueSize = 8;

// The general form: after the NULL count and -1 in the item size, the count
// of values, the locale of their order, the state of their order, then the
// offsets (from the buffer's start) of the values in order, then the values.
constexpr int32_t kGeneralItemSize = -1;
// A NULL item given back from the general form holds any native value.
constexpr int32_t kGeneralNullSize = 34;
// Offset 8 holds the count here but the first value in the integer form, so the item size at
// offset 4 must be looked at before anything behind it is read.
constexpr int32_t kCountOffset = 8;
constexpr int32_t kOrderLocaleOffset = 12;
constexpr int32_t kOrderStateOffset = 16;
constexpr int32_t kOffsetsOffset = 20;
// A value: its type, subtype, decimals, a spare byte, its native size, the
// size of its literal, the native bytes, the literal.
constexpr int32_t kEntryHeaderSize = 12;
// osSorted holds just for the locale stored beside it. osUnordered is final: SortPackedInList
// returns false on it without trying again.
enum TOrderState : int32_t { osAsWritten = 0, osSorted = 1, osUnordered = 2 };

// Integer form only. Index is not checked and must lie below PackedInListValueCount; it is widened
// before the multiplication so that the product cannot overflow 32 bits.
int64_t ValueAt(const TVORKELExprToken& List, int32_t Index) {
    return platform::ReadLE<int64_t>(List.Value() + kValuesOffset + static_cast<std::ptrdiff_t>(Index) * kValueSize);
}

// A plain constant that an IN list of integers may hold.
bool IsListConstant(const TVORKELExprToken* Item) {
    // A packed list is itself an etCONST token, so eoLIST has to be excluded by name; this also
    // keeps a list that is already packed from being packed again. A NULL constant passes,
    // provided it has a value buffer.
    return Item != nullptr && Item->TokenType == etCONST && Item->TokenOperator != eoLIST && !Item->IsParameter &&
           Item->ParamExpToken == nullptr && Item->Value() != nullptr && !Item->InvalidValue;
}

// Writes a 64-bit value into a buffer of an integer type's native size.
void WriteNativeInteger(uint8_t* Buffer, uint8_t DataType, int64_t Value) {
    // The casts cut off silently, so the value must already fit the type: 70000 written as
    // dtSmallInt would become 4464. Types not named here take the full 8 bytes, and the buffer
    // must have room for them.
    switch (DataType) {
        case vorkelcn::dtSmallInt: platform::WriteLE<int16_t>(Buffer, 0, static_cast<int16_t>(Value)); break;
        case vorkelcn::dtWord: platform::WriteLE<uint16_t>(Buffer, 0, static_cast<uint16_t>(Value)); break;
        case vorkelcn::dtInteger: platform::WriteLE<int32_t>(Buffer, 0, static_cast<int32_t>(Value)); break;
        default: platform::WriteLE<int64_t>(Buffer, 0, Value); break;
    }
}

// Counterpart of WriteNativeInteger. The type decides how the value is widened: the bytes FF FF
// give -1 as dtSmallInt and 65535 as dtWord.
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
    // False means that the item cannot stand in an integer list, and the caller then gives up
    // packing altogether. For a NULL item the result is true with IsNull set, while Value and
    // DataType are left untouched.
    if (Item == nullptr) return false;
    if (Item->TokenType == etUNARY && (Item->TokenOperator == eoMINUS || Item->TokenOperator == eoPLUS)) {
        const TVORKELExprToken* operand = Item->LeftExpToken;
        // A dtWord operand is refused because the type is unsigned and has no room for a negated
        // value.
        if (!IsListConstant(operand) || operand->IsNull || !IsIntegerType(operand->DataType) ||
            operand->DataType != Item->DataType || operand->DataType == vorkelcn::dtWord) {
            return false;
        }
        // A negative operand is refused below, which also keeps the negation from overflowing: the
        // smallest 64-bit integer has no positive counterpart. For -5 the operand gives 5 and
        // Value becomes -5.
        const int64_t magnitude = ReadIntegerValue(*operand);
        // The negated literal must stay inside its own type.
        if (magnitude < 0 || (operand->DataType != vorkelcn::dtLargeInt && magnitude > 0x7FFFFFFF)) return false;
        Value = Item->TokenOperator == eoMINUS ? -magnitude : magnitude;
        DataType = Item->DataType;
        IsNull = false;
        return true;
    }
    if (!IsListConstant(Item)) return false;
    // NULL is settled before the type is looked at, so a NULL constant of another type still
    // counts as a NULL item of the list.
    IsNull = Item->IsNull;
    if (IsNull) return true;
    if (!IsIntegerType(Item->DataType)) return false;
    Value = ReadIntegerValue(*Item);
    DataType = Item->DataType;
    return true;
}


// General form only. Index is a place in the current order of the table, not the place where the
// value was written, once the list has been sorted.
uint32_t OffsetAt(const TVORKELExprToken& List, int32_t Index) {
    return platform::ReadLE<uint32_t>(List.Value() + kOffsetsOffset + static_cast<std::ptrdiff_t>(Index) * 4);
}

// Writes entry Index into Item; the literal only when asked.
void UnpackEntry(const TVORKELExprToken& List, int32_t Index, TVORKELExprToken& Item, bool WithLiteral) {
    // Entries follow each other without padding, so the two sizes may stand at odd addresses; they
    // are read through ReadLE and not through a cast pointer.
    const uint8_t* entry = List.Value() + OffsetAt(List, Index);
    const int32_t size = platform::ReadLE<int32_t>(entry + 4);
    const int32_t literal = platform::ReadLE<int32_t>(entry + 8);
    Item.TokenType = etCONST;
    Item.TokenOperator = eoCONST;
    Item.DataType = entry[0];
    Item.SubType = entry[1];
    Item.DataDecimals = entry[2];
    Item.IsNull = false;
    Item.InvalidValue = false;
    // The callers reuse one token for many entries. The buffer is sized first and then cleared as
    // a whole, so a short value keeps no bytes of a longer one before it.
    Item.ChangeDataSize(size);
    std::memset(Item.Value(), 0, static_cast<std::size_t>(Item.ValueBufferSize()));
    std::memcpy(Item.Value(), entry + kEntryHeaderSize,
                static_cast<std::size_t>(std::min(size, Item.ValueBufferSize())));
    // Sorting and searching compare values alone and skip this copy; the token's TokenLiteral then
    // keeps whatever it held before.
    if (WithLiteral) {
        Item.TokenLiteral.assign(reinterpret_cast<const char*>(entry + kEntryHeaderSize + size),
                                 static_cast<std::size_t>(literal));
    }
}

// The value of a general list's item: a plain constant, or a sign over a
// numeric one, computed as the item itself computes it.
TVORKELExprTree ListConstantValue(const TVORKELExprToken* Item) {
    // The result is a copy in each case, because FitsGeneralList may convert it in place while the
    // item in the tree has to stay as it is.
    if (IsListConstant(Item)) return TVORKELExprTree(CopyExpressionTree(Item));
    if (Item == nullptr || Item->TokenType != etUNARY ||
        (Item->TokenOperator != eoMINUS && Item->TokenOperator != eoPLUS) || !IsListConstant(Item->LeftExpToken) ||
        Item->LeftExpToken->DataType != Item->DataType) {
        return nullptr;
    }
    // Evaluation writes into the tokens it computes, so it runs on a copy. A sign over a constant
    // needs neither a record nor a column loader, and no string is compared, so locale 0 has no
    // effect.
    TVORKELExprTree value(CopyExpressionTree(Item));
    EvaluateExpression(value.get(), nullptr, 0, {});
    TVORKELExprTree constant(new TVORKELExprToken);
    constant->TokenType = etCONST;
    constant->TokenOperator = eoCONST;
    constant->CopyValue(*value);
    return constant;
}

// Converts Value into ReferenceType where no loss can follow; false when it
// is not a value such a list holds.
bool FitsGeneralList(TVORKELExprToken& Value, uint8_t ReferenceType) {
    // A NULL needs no conversion: it is only counted, and its type does not matter.
    if (Value.IsNull) return true;
    if (IsTextType(ReferenceType)) return IsTextType(Value.DataType);
    if (ReferenceType == vorkelcn::dtFloat && IsIntegerType(Value.DataType)) {
        // The rewriting converts it to a FLOAT; below 2^53 that is exact.
        const int64_t whole = ReadIntegerValue(Value);
        // From 2^53 on, neighbouring integers share one double: 9007199254740993 would become
        // 9007199254740992 and match the wrong value.
        constexpr int64_t exact = int64_t{1} << 53;
        if (whole > exact || whole < -exact) return false;
        Value.DataType = vorkelcn::dtFloat;
        Value.SubType = 0;
        Value.DataDecimals = 0;
        Value.ChangeDataSize(8);
        platform::WriteLE<double>(Value.Value(), 0, static_cast<double>(whole));
        return true;
    }
    if (Value.DataType != ReferenceType) return false;
    // NaN is neither smaller than, greater than nor equal to another value, so a list holding it
    // could not be sorted or searched by halving.
    return ReferenceType != vorkelcn::dtFloat || !std::isnan(platform::ReadLE<double>(Value.Value()));
}

TVORKELExprTree PackGeneralList(const TVORKELExprToken& InToken, uint8_t ReferenceType, uint8_t ReferenceSubType) {
    // Integers have their own form; for the other types named here nullptr leaves the items one by
    // one.
    if (IsIntegerType(ReferenceType) || ReferenceType == vorkelcn::dtBoolean || ReferenceType == vorkelcn::dtBytes ||
        ReferenceType == vorkelcn::dtVarBytes || ReferenceType == vorkelcn::dtUnknown) {
        return nullptr;
    }
    std::vector<TVORKELExprTree> values;
    std::vector<std::string> literals;
    // Relies on argument 0 being there, or the subtraction would wrap around; PackConstantInList
    // checks the size before it calls. Argument 0 is the tested operand, so the items start at 1.
    values.reserve(InToken.ArgumentExpTokens.size() - 1);
    int32_t nullItems = 0;
    std::size_t bytes = 0;
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) {
        TVORKELExprTree value = ListConstantValue(InToken.ArgumentExpTokens[i]);
        if (value == nullptr || value->Value() == nullptr || !FitsGeneralList(*value, ReferenceType)) return nullptr;
        if (value->IsNull) {
            ++nullItems;
            continue;
        }
        std::string literal;
        // The literal is taken from the item as written and not from the computed value, so a sign
        // over a constant is printed back as it stood.
        ExpressionToText(InToken.ArgumentExpTokens[i], literal);
        // The 4 is the value's slot in the table of offsets. A FLOAT of 8 bytes with the literal
        // 2.5 adds 12 + 4 + 8 + 3 = 27 bytes, and a list of that one value takes 47.
        bytes += kEntryHeaderSize + 4 + static_cast<std::size_t>(value->DataSize()) + literal.size();
        values.push_back(std::move(value));
        literals.push_back(std::move(literal));
    }
    const std::size_t total = kOffsetsOffset + bytes;
    // The size of a token's data is a signed 32-bit number, so a larger list stays unpacked.
    if (total > 0x7FFFFFFF) return nullptr;
    TVORKELExprTree list(new TVORKELExprToken);
    list->TokenType = etCONST;
    list->TokenOperator = eoLIST;
    list->DataType = ReferenceType;
    list->SubType = ReferenceSubType;
    list->ChangeDataSize(static_cast<int32_t>(total));
    uint8_t* buffer = list->Value();
    // Clearing gives the spare bytes, the locale field and the unused end of a short value a
    // defined content.
    std::memset(buffer, 0, total);
    platform::WriteLE<int32_t>(buffer, kNullCountOffset, nullItems);
    platform::WriteLE<int32_t>(buffer, kItemSizeOffset, kGeneralItemSize);
    platform::WriteLE<int32_t>(buffer, kCountOffset, static_cast<int32_t>(values.size()));
    platform::WriteLE<int32_t>(buffer, kOrderStateOffset, osAsWritten);
    // The first entry starts right behind the table: with two values at 20 + 2 * 4 = 28. Entries
    // are laid down in written order, which SortPackedInList relies on to find that order again.
    auto at = static_cast<uint32_t>(kOffsetsOffset + values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TVORKELExprToken& value = *values[i];
        const int32_t size = value.DataSize();
        platform::WriteLE<uint32_t>(buffer, kOffsetsOffset + static_cast<int32_t>(i) * 4, at);
        uint8_t* entry = buffer + at;
        entry[0] = value.DataType;
        entry[1] = value.SubType;
        entry[2] = value.DataDecimals;
        platform::WriteLE<int32_t>(entry, 4, size);
        platform::WriteLE<int32_t>(entry, 8, static_cast<int32_t>(literals[i].size()));
        // Copies no more than the value's buffer holds, yet the entry keeps room for the full
        // size, and the literal starts behind that room.
        std::memcpy(entry + kEntryHeaderSize, value.Value(),
                    static_cast<std::size_t>(std::min(size, value.ValueBufferSize())));
        std::memcpy(entry + kEntryHeaderSize + size, literals[i].data(), literals[i].size());
        at += static_cast<uint32_t>(kEntryHeaderSize + size + static_cast<int32_t>(literals[i].size()));
    }
    return list;
}

// The list stands where its last item stood, as the operand written last,
// and prints as its items were written.
void PlaceAsWritten(TVORKELExprToken& List, const TVORKELExprToken& InToken) {
    // Reads the items themselves, so it has to run before PackInListItems frees them. The text
    // keeps order and duplicates that the integer form drops: 7, 3, 7 prints as "7 , 3 , 7".
    const TVORKELExprToken* last = InToken.ArgumentExpTokens.back();
    List.Level = last->Level;
    List.Line = last->Line;
    List.Column = last->Column;
    std::string literal;
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) {
        if (i > 1) literal += " , ";
        std::string text;
        ExpressionToText(InToken.ArgumentExpTokens[i], text);
        literal += text;
    }
    List.TokenLiteral = std::move(literal);
}

}  // namespace

// The size check guarantees the 8 bytes of NULL count and item size, which the functions below
// read without checking again. They expect a token that has passed here.
bool IsPackedInList(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == etCONST && Token->TokenOperator == eoLIST &&
           Token->Value() != nullptr && Token->DataSize() >= kValuesOffset &&
           Token->ValueBufferSize() >= Token->DataSize();
}

const TVORKELExprToken* PackedInListOf(const TVORKELExprToken& InToken) {
    // A packed operator has exactly two arguments, the tested operand and the list.
    if ((InToken.TokenOperator != eoIN && InToken.TokenOperator != eoNOTIN) || InToken.ArgumentCount() != 2) {
        return nullptr;
    }
    const TVORKELExprToken* list = InToken.GetArgumentToken(1);
    return IsPackedInList(list) ? list : nullptr;
}

// NULL items are not included. The integer form stores no count and derives it from the size: 32
// bytes give (32 - 8) / 8 = 3.
int32_t PackedInListValueCount(const TVORKELExprToken& List) {
    if (IsGeneralPackedInList(List)) return platform::ReadLE<int32_t>(List.Value() + kCountOffset);
    return (List.DataSize() - kValuesOffset) / kValueSize;
}

bool IsGeneralPackedInList(const TVORKELExprToken& List) {
    return platform::ReadLE<int32_t>(List.Value() + kItemSizeOffset) == kGeneralItemSize;
}

bool SortPackedInList(TVORKELExprToken& List, uint32_t LocaleID, TVORKELPackedOrder Less,
                      bool (*Orderable)(const TVORKELExprToken& Value)) {
    // Integer lists are sorted when they are packed, and their order does not depend on a locale.
    if (!IsGeneralPackedInList(List)) return true;
    uint8_t* buffer = List.Value();
    const int32_t state = platform::ReadLE<int32_t>(buffer + kOrderStateOffset);
    // False tells the caller that the list has no usable order, so SearchPackedInList must not be
    // called on it.
    if (state == osUnordered) return false;
    // An order made for another locale is of no use, since texts may sort differently there; the
    // list is then sorted anew.
    if (state == osSorted && platform::ReadLE<uint32_t>(buffer + kOrderLocaleOffset) == LocaleID) return true;
    const int32_t count = PackedInListValueCount(List);
    if (count == 0) return true;
    std::vector<uint32_t> offsets(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) offsets[static_cast<std::size_t>(i)] = OffsetAt(List, i);
    // As item tokens sort: in the order the items were written, then stably.
    std::sort(offsets.begin(), offsets.end());
    TVORKELExprToken left;
    TVORKELExprToken right;
    for (int32_t i = 0; i < count; ++i) {
        UnpackEntry(List, i, left, false);
        // After the sort above, offsets[0] is the entry written first, and its first byte is its
        // type. One value of another type, or one that Orderable rejects, rules out an order for
        // the whole list, and this is recorded so that later calls end early.
        if (left.DataType != buffer[offsets[0]] || !Orderable(left)) {
            platform::WriteLE<int32_t>(buffer, kOrderStateOffset, osUnordered);
            return false;
        }
    }
    // Reads by buffer offset and not by index, because the sort moves offsets in the local vector
    // while the table in the buffer still has the old order.
    const auto unpack = [buffer](uint32_t Offset, TVORKELExprToken& Item) {
        const int32_t size = platform::ReadLE<int32_t>(buffer + Offset + 4);
        Item.DataType = buffer[Offset];
        Item.SubType = buffer[Offset + 1];
        Item.DataDecimals = buffer[Offset + 2];
        Item.IsNull = false;
        Item.ChangeDataSize(size);
        std::memset(Item.Value(), 0, static_cast<std::size_t>(Item.ValueBufferSize()));
        std::memcpy(Item.Value(), buffer + Offset + kEntryHeaderSize,
                    static_cast<std::size_t>(std::min(size, Item.ValueBufferSize())));
    };
    left.TokenType = etCONST;
    right.TokenType = etCONST;
    // Less has to be a strict order, as the standard sort demands: false for two equal values.
    // Equal values stay in written order, whichever locale the list was sorted for before.
    std::stable_sort(offsets.begin(), offsets.end(), [&](uint32_t A, uint32_t B) {
        unpack(A, left);
        unpack(B, right);
        return Less(left, right, LocaleID);
    });
    // Only the offsets change places; the entries stay where they are. Locale and state are
    // written last, once the table matches them.
    for (int32_t i = 0; i < count; ++i) {
        platform::WriteLE<uint32_t>(buffer, kOffsetsOffset + i * 4, offsets[static_cast<std::size_t>(i)]);
    }
    platform::WriteLE<uint32_t>(buffer, kOrderLocaleOffset, LocaleID);
    platform::WriteLE<int32_t>(buffer, kOrderStateOffset, osSorted);
    return true;
}

// The result tells whether the question could be answered, and Found holds the answer. If Compare
// fails, false is returned and Found is left untouched.
bool SearchPackedInList(const TVORKELExprToken& List, TVORKELExprToken& Tested, uint32_t LocaleID,
                        TVORKELPackedCompare Compare, bool& Found) {
    TVORKELExprToken value;
    int32_t low = 0;
    int32_t high = PackedInListValueCount(List);
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        UnpackEntry(List, middle, value, false);
        int outcome = 0;
        if (!Compare(Tested, value, LocaleID, outcome)) return false;
        if (outcome == 0) {
            Found = true;
            return true;
        }
        // The outcome is the tested value's place relative to the entry: positive means it is
        // greater, so the search goes on behind the middle. Duplicates may remain in this form;
        // hitting one of them is enough.
        if (outcome > 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    Found = false;
    return true;
}

// Both forms keep this count at the same offset. NULLs are not among the ordered values, and
// PackedInListContains looks neither at this count nor at the tested token's IsNull, so its caller
// has to settle NULL itself.
int32_t PackedInListNullCount(const TVORKELExprToken& List) {
    return platform::ReadLE<int32_t>(List.Value() + kNullCountOffset);
}

bool PackedInListContains(const TVORKELExprToken& List, const TVORKELExprToken& Tested, bool& Found) {
    // False means "not answered here", not "not in the list", and Found stays as it was. The
    // tested integer type may differ from the list's, since both sides are compared as 64-bit
    // values.
    if (IsGeneralPackedInList(List) || !IsIntegerType(Tested.DataType) || Tested.Value() == nullptr) return false;
    const int64_t value = ReadIntegerValue(Tested);
    int32_t low = 0;
    int32_t high = PackedInListValueCount(List);
    // The range runs from low up to but not including high. In -5, 3, 8 a search for 4 looks at 3
    // (low becomes 2), then at 8 (high becomes 2), and ends without a match.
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

// Index must lie below PackedInListValueCount; NULL items are not reached this way.
void UnpackInListValue(const TVORKELExprToken& List, int32_t Index, TVORKELExprToken& Item) {
    if (IsGeneralPackedInList(List)) {
        UnpackEntry(List, Index, Item, true);
        return;
    }
    const int32_t size = platform::ReadLE<int32_t>(List.Value() + kItemSizeOffset);
    Item.TokenType = etCONST;
    Item.TokenOperator = eoCONST;
    Item.DataType = List.DataType;
    Item.SubType = List.SubType;
    Item.DataDecimals = 0;
    Item.IsNull = false;
    Item.InvalidValue = false;
    Item.ChangeDataSize(size);
    std::memset(Item.Value(), 0, static_cast<std::size_t>(Item.ValueBufferSize()));
    const int64_t value = ValueAt(List, Index);
    WriteNativeInteger(Item.Value(), List.DataType, value);
    // The integer form keeps no literal per value, so the text is made from the number. An item
    // written as a minus over 5 comes back as one constant with the literal "-5".
    Item.TokenLiteral = std::to_string(value);
}

TVORKELExprTree PackConstantInList(const TVORKELExprToken& InToken, uint8_t ReferenceType, uint8_t ReferenceSubType,
                                   int32_t ReferenceSize, std::size_t MinItems) {
    // The tested operand is argument 0, hence the 1 on top of MinItems. On success too, the items
    // stay in InToken and the caller decides what becomes of them.
    if (InToken.ArgumentExpTokens.size() < MinItems + 1) return nullptr;
    if (!IsIntegerType(ReferenceType)) {
        TVORKELExprTree general = PackGeneralList(InToken, ReferenceType, ReferenceSubType);
        if (general == nullptr) return nullptr;
        PlaceAsWritten(*general, InToken);
        return general;
    }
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
        // A dtInteger 70000 against a dtSmallInt reference does not fit and ends the packing; a
        // value that fits is read back in the reference type and widened again.
        WriteNativeInteger(input, type, value);
        uint8_t output[16] = {};
        bool overflow = false;
        if (!CoerceNativeValue(type, input, ReferenceType, 0, output, overflow) || overflow) return nullptr;
        values.push_back(ReadNativeInteger(output, ReferenceType));
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first: 7, 3, 7
    // becomes 3, 7, 7 and then 3, 7. Dropping duplicates does not change what the list contains.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());

    TVORKELExprTree list(new TVORKELExprToken);
    list->TokenType = etCONST;
    list->TokenOperator = eoLIST;
    list->DataType = ReferenceType;
    list->SubType = ReferenceSubType;
    // A list of NULLs alone takes 8 bytes and has a value count of 0, which is still the size that
    // IsPackedInList asks for.
    list->ChangeDataSize(kValuesOffset + static_cast<int32_t>(values.size()) * kValueSize);
    uint8_t* buffer = list->Value();
    platform::WriteLE<int32_t>(buffer, kNullCountOffset, nullItems);
    platform::WriteLE<int32_t>(buffer, kItemSizeOffset, ReferenceSize);
    for (std::size_t i = 0; i < values.size(); ++i) {
        platform::WriteLE<int64_t>(buffer, kValuesOffset + static_cast<int32_t>(i) * kValueSize, values[i]);
    }
    PlaceAsWritten(*list, InToken);
    return list;
}

bool PackInListItems(TVORKELExprToken& InToken) {
    if (InToken.TokenOperator != eoIN && InToken.TokenOperator != eoNOTIN) return false;
    const TVORKELExprToken* tested = InToken.GetArgumentToken(0);
    if (tested == nullptr) return false;
    // The tested operand's type decides the form of the list and the type its integers are
    // converted to.
    TVORKELExprTree packed =
        PackConstantInList(InToken, tested->DataType, tested->SubType, tested->DataSize(), PackedInListMinItems);
    if (packed == nullptr) return false;
    // The packed list holds its own copies of values and literals by now, so the items can go.
    // Their pointers are dropped right after, before the list takes their place as argument 1.
    for (std::size_t i = 1; i < InToken.ArgumentExpTokens.size(); ++i) FreeExpressionTree(InToken.ArgumentExpTokens[i]);
    InToken.ArgumentExpTokens.resize(1);
    InToken.ArgumentExpTokens.shrink_to_fit();
    packed->UpperExpToken = &InToken;
    // From here on InToken owns the list.
    InToken.ArgumentExpTokens.push_back(packed.release());
    return true;
}

void ExpandPackedInList(TVORKELExprToken& InToken) {
    const TVORKELExprToken* packed = PackedInListOf(InToken);
    if (packed == nullptr) return;
    // Takes over the list from InToken; the resize below removes the second pointer to it. The
    // list lives until the function ends, because the loop still reads from it.
    TVORKELExprTree list(InToken.ArgumentExpTokens[1]);
    InToken.ArgumentExpTokens.resize(1);
    const int32_t count = PackedInListValueCount(*list);
    const int32_t nulls = PackedInListNullCount(*list);
    InToken.ArgumentExpTokens.reserve(static_cast<std::size_t>(count + nulls) + 1);
    // Values come first in the order of the list, then the NULLs, so the items need not return in
    // the order they were written. Duplicates dropped from an integer list do not come back.
    for (int32_t i = 0; i < count + nulls; ++i) {
        TVORKELExprTree item(new TVORKELExprToken);
        if (i < count) {
            UnpackInListValue(*list, i, *item);
        } else {
            item->TokenType = etCONST;
            item->TokenOperator = eoCONST;
            item->DataType = list->DataType;
            item->SubType = list->SubType;
            const int32_t size = platform::ReadLE<int32_t>(list->Value() + kItemSizeOffset);
            // The general form has -1 in place of an item size, which must not be used as a buffer
            // size.
            item->ChangeDataSize(size == kGeneralItemSize ? kGeneralNullSize : size);
            item->IsNull = true;
            item->TokenLiteral = "NULL";
        }
        // The items' own positions were not kept; each one gets the list's, which is that of the
        // item written last.
        item->Level = list->Level;
        item->Line = list->Line;
        item->Column = list->Column;
        item->UpperExpToken = &InToken;
        InToken.ArgumentExpTokens.push_back(item.release());
    }
}

void ExpandPackedInLists(TVORKELExprToken* Root) {
    // A stack of its own instead of recursion, so a deeply nested expression does not use up the
    // call stack.
    std::vector<TVORKELExprToken*> pending;
    if (Root != nullptr) pending.push_back(Root);
    while (!pending.empty()) {
        TVORKELExprToken* token = pending.back();
        pending.pop_back();
        // Must come before the arguments are pushed: expansion frees the packed list and replaces
        // the arguments, and a pointer pushed earlier would be left dangling.
        ExpandPackedInList(*token);
        if (token->LeftExpToken != nullptr) pending.push_back(token->LeftExpToken);
        if (token->RightExpToken != nullptr) pending.push_back(token->RightExpToken);
        for (TVORKELExprToken* argument : token->ArgumentExpTokens) {
            if (argument != nullptr) pending.push_back(argument);
        }
    }
}

}  // namespace vorkellb
