// Comparisons as key ranges of the current index: the inclusive bounds of
// the keys that satisfy a comparison of the first key field with a constant
// (NULL rules included, so that a range selects exactly the records that the
// evaluator accepts), the scan of a range into a record set, and the count of
// the keys in a range from the pages' key statistics.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/btree/tree_pages.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/values/key_builder.h"

namespace vorkelen {

using vorkellb::TVORKELExprOperator;
using vorkellb::TVORKELExprToken;

void TVORKELCursor::BuildRangeKeys(TVORKELExprOperator Operator, uint8_t DataType, bool KeepNulls, bool IsNull,
                                   uint8_t* EndKey, uint8_t* BeginKey, int32_t PartialLength, int32_t FieldKeySize) {
    const bool isString = DataType == vorkelcn::dtString;
    const bool descending = FIndexPos != TextIndexPosition && FKeyDescendingFields[0];
    const int32_t significant = PartialLength != 0 ? PartialLength + 1 : FieldKeySize;
    TVORKELExprOperator op = Operator;
    if (!isString && IsNull && (op == vorkellb::eoGE || op == vorkellb::eoLE)) op = vorkellb::eoEQ;
    // Keys are FKeySize bytes: only those are copied or cleared here.
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> original;
    std::memcpy(original.data(), BeginKey, FKeySize);
    // The type's greatest value has no key after it, its least none before:
    // a step past them reaches the NULL flag, which a range without NULLs
    // would then overwrite, selecting every value.
    bool noKeyBeyond = false;
    switch (op) {
        case vorkellb::eoGT:
        case vorkellb::eoLT:
        case vorkellb::eoGE:
        case vorkellb::eoLE: {
            if (descending) {
                if (op == vorkellb::eoGT) {
                    op = vorkellb::eoLT;
                } else if (op == vorkellb::eoLT) {
                    op = vorkellb::eoGT;
                } else if (op == vorkellb::eoGE) {
                    op = vorkellb::eoLE;
                } else {
                    op = vorkellb::eoGE;
                }
            }
            if (op == vorkellb::eoGT) {
                if (IsNull && !descending) {
                    BeginKey[0] = 1;
                } else {
                    SetKeyAfter(BeginKey, original.data(), significant, isString);
                    noKeyBeyond = !KeepNulls && !isString && !IsNull && BeginKey[0] != original[0];
                }
            } else if (op == vorkellb::eoLT) {
                if (IsNull && descending) {
                    BeginKey[0] = 1;
                } else {
                    SetKeyBefore(BeginKey, original.data(), significant, isString);
                    noKeyBeyond = !KeepNulls && !isString && !IsNull && BeginKey[0] != original[0];
                }
            }
            if (op == vorkellb::eoLT || op == vorkellb::eoLE) {
                std::memcpy(EndKey, BeginKey, FKeySize);
                SetLowestKey(BeginKey);
            } else {
                SetHighestKey(EndKey);
            }
            const bool strictOperator = Operator == vorkellb::eoGT || Operator == vorkellb::eoLT;
            if (!KeepNulls && !isString && (strictOperator || !IsNull)) {
                BeginKey[0] = 1;
                EndKey[0] = 1;
            }
            break;
        }
        case vorkellb::eoEQ:
        case vorkellb::eoNE:
            std::memcpy(EndKey, BeginKey, FKeySize);
            if (op == vorkellb::eoNE && IsNull) {
                BeginKey[0] = 1;
                EndKey[0] = 1;
            }
            break;
        case vorkellb::eoBETWEEN:
        case vorkellb::eoNOTBETWEEN:
            if (descending) {
                std::array<uint8_t, vorkelcn::MaxKeyBufferSize> swap{};
                std::memcpy(swap.data(), BeginKey, FKeySize);
                std::memcpy(BeginKey, EndKey, FKeySize);
                std::memcpy(EndKey, swap.data(), FKeySize);
            }
            break;
        default:
            break;
    }
    const int32_t fill = IsNull ? 1 : (PartialLength != 0 ? PartialLength + 1 : FieldKeySize + 1);
    FillKeyLow(BeginKey, fill);
    FillKeyHigh(EndKey, fill);
    if (noKeyBeyond) {
        // An empty range: it begins above where it ends.
        SetHighestKey(BeginKey);
        SetLowestKey(EndKey);
    }
}

namespace {

// The constant's key part for the first key field: flag byte 1 and its key
// bytes; all zero for a NULL or absent constant.
void ConstantKey(const TVORKELExprToken* Constant, const vorkelcn::TVORKELFieldDefinition& Field, uint8_t* Key,
                 uint16_t KeySize, uint32_t LocaleID, bool CaseInsensitive) {
    std::memset(Key, 0, KeySize);
    if (Constant == nullptr || Constant->IsNull) return;
    Key[0] = 1;
    if (Field.DataType == vorkelcn::dtString) {
        // The text is cut to the field's length, as a stored value would be.
        std::vector<uint8_t> text(static_cast<std::size_t>(Field.DataSize) + 1, 0);
        const char* value = reinterpret_cast<const char*>(Constant->Value());
        const std::size_t length =
            std::min(strnlen(value, static_cast<std::size_t>(Constant->ValueBufferSize())),
                     static_cast<std::size_t>(std::max<int32_t>(Field.DataSize - 1, 0)));
        std::memcpy(text.data(), value, length);
        vorkelen::EncodeFieldKeyValue(Field, text.data(), Key + 1, LocaleID, CaseInsensitive);
        return;
    }
    vorkelen::EncodeFieldKeyValue(Field, Constant->Value(), Key + 1, LocaleID, CaseInsensitive);
}

}  // namespace

void TVORKELCursor::BuildComparisonRanges(TVORKELExprOperator Operator, int32_t PartialLength,
                                          const TVORKELExprToken* Constant,
                                          const vorkelcn::TVORKELFieldDefinition& Field, TFilterRanges& Ranges) {
    Ranges.Count = 0;
    Ranges.Complement = false;
    const bool isString = Field.DataType == vorkelcn::dtString;
    const bool isNull = Constant == nullptr || Constant->IsNull;
    const int32_t fieldKeySize = KeyLayout().Size[0];
    if (isNull && ((!isString && (Operator == vorkellb::eoGT || Operator == vorkellb::eoLT)) ||
                   (isString && Operator == vorkellb::eoLT))) {
        return;
    }
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
    ConstantKey(Constant, Field, key.data(), FKeySize, static_cast<uint32_t>(FLocaleID), FKeyCaseInsensitive);
    auto add = [&](TVORKELExprOperator Op, int32_t Partial, bool KeepNulls) {
        auto& begin = Ranges.Begin[static_cast<std::size_t>(Ranges.Count)];
        auto& end = Ranges.End[static_cast<std::size_t>(Ranges.Count)];
        std::memcpy(begin.data(), key.data(), FKeySize);
        std::memset(end.data(), 0, FKeySize);
        BuildRangeKeys(Op, Field.DataType, KeepNulls, isNull, end.data(), begin.data(), Partial, fieldKeySize);
        ++Ranges.Count;
    };
    if (Operator == vorkellb::eoNE && !isNull && PartialLength > 0) {
        add(vorkellb::eoEQ, PartialLength, false);
        Ranges.Complement = true;
    } else if (Operator == vorkellb::eoNE && !isNull) {
        add(vorkellb::eoLT, 0, true);
        add(vorkellb::eoGT, 0, true);
    } else {
        add(Operator, PartialLength, false);
    }
}

void TVORKELCursor::BuildBetweenRanges(TVORKELExprOperator Operator, const TVORKELExprToken* Upper,
                                       const TVORKELExprToken* Lower, const vorkelcn::TVORKELFieldDefinition& Field,
                                       TFilterRanges& Ranges) {
    Ranges = TFilterRanges{};
    const bool isString = Field.DataType == vorkelcn::dtString;
    const bool lowerNull = Lower == nullptr || Lower->IsNull;
    const bool upperNull = Upper == nullptr || Upper->IsNull;
    const int32_t fieldKeySize = KeyLayout().Size[0];
    if (!isString && lowerNull != upperNull) {
        // A NULL bound fails every value test: BETWEEN selects nothing and
        // NOT BETWEEN every record.
        if (Operator == vorkellb::eoNOTBETWEEN) Ranges.Complement = true;
        return;
    }
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> lowerKey{};
    std::array<uint8_t, vorkelcn::MaxKeyBufferSize> upperKey{};
    ConstantKey(Lower, Field, lowerKey.data(), FKeySize, static_cast<uint32_t>(FLocaleID), FKeyCaseInsensitive);
    ConstantKey(Upper, Field, upperKey.data(), FKeySize, static_cast<uint32_t>(FLocaleID), FKeyCaseInsensitive);
    if (Operator == vorkellb::eoNOTBETWEEN) {
        Ranges.Begin[0] = lowerKey;
        BuildRangeKeys(vorkellb::eoLT, Field.DataType, true, lowerNull, Ranges.End[0].data(), Ranges.Begin[0].data(), 0,
                       fieldKeySize);
        Ranges.Begin[1] = upperKey;
        BuildRangeKeys(vorkellb::eoGT, Field.DataType, true, upperNull, Ranges.End[1].data(), Ranges.Begin[1].data(),
                       0, fieldKeySize);
        Ranges.Count = 2;
        // On a string a NULL bound reads as empty text, which nothing is below.
        if (isString && lowerNull) {
            Ranges.Begin[0] = Ranges.Begin[1];
            Ranges.End[0] = Ranges.End[1];
            Ranges.Count = 1;
        }
        return;
    }
    Ranges.Begin[0] = lowerKey;
    Ranges.End[0] = upperKey;
    BuildRangeKeys(vorkellb::eoBETWEEN, Field.DataType, false, lowerNull && upperNull, Ranges.End[0].data(),
                   Ranges.Begin[0].data(), 0, fieldKeySize);
    Ranges.Count = 1;
}

void TVORKELCursor::ScanFilterRanges(const TFilterRanges& Ranges, vorkellb::TVORKELSparseBitmap& Bitmap) {
    const int32_t slots = Bitmap.GetBitCount();
    Bitmap.ClearBits();
    Bitmap.SetBitCount(slots);
    for (int32_t i = 0; i < Ranges.Count; ++i) {
        ScanRangeToBitmap(Ranges.Begin[static_cast<std::size_t>(i)].data(),
                          Ranges.End[static_cast<std::size_t>(i)].data(), Bitmap);
    }
    if (Ranges.Complement) {
        Bitmap.NotBits();
        ClearFreeRecordBits(Bitmap);
    }
}

int32_t TVORKELCursor::CountFilterRanges(const TFilterRanges& Ranges) {
    int32_t count = 0;
    for (int32_t i = 0; i < Ranges.Count; ++i) {
        count += CountKeysInRange(Ranges.Begin[static_cast<std::size_t>(i)].data(),
                                  Ranges.End[static_cast<std::size_t>(i)].data());
    }
    if (Ranges.Complement) count = std::max(GetPhysicalRecordsUsed() - count, 0);
    return count;
}

// ---- Scans and counts ----------------------------------------------------------------------------------

void TVORKELCursor::ScanRangeToNumbers(const uint8_t* BeginKey, const uint8_t* EndKey,
                                       std::vector<int32_t>& Numbers) {
    // The scan hands its numbers to the list; the set is not touched.
    vorkellb::TVORKELSparseBitmap unused(false, false);
    ScanRange(BeginKey, EndKey, unused, &Numbers);
}

void TVORKELCursor::ScanRangeToBitmap(const uint8_t* BeginKey, const uint8_t* EndKey,
                                      vorkellb::TVORKELSparseBitmap& Bitmap) {
    ScanRange(BeginKey, EndKey, Bitmap, nullptr);
}

void TVORKELCursor::ScanRange(const uint8_t* BeginKey, const uint8_t* EndKey, vorkellb::TVORKELSparseBitmap& Bitmap,
                              std::vector<int32_t>* Numbers) {
    struct TReleaseRead {
        TVORKELCursor& Cursor;
        ~TReleaseRead() {
            if (Cursor.GetSessionManager()->StrictChangeDetection()) return;
            // Under a read scope that outlasts the operation (a walk that
            // keeps its tables' read locks for a stretch of rows) the lock
            // goes when that scope ends.
            if (Cursor.FReadDepth > 1) return;
            try {
                Cursor.ReadUnlockTable();
            } catch (...) {
                // Releasing fails only with the lock file gone.
            }
        }
    } release{*this};
    if (CompareKeys(BeginKey, EndKey, FKeySize) > 0) return;
    // Started over whenever a page read reports that the table changed; the
    // bits already set stay set, the numbers listed are listed again.
    const std::size_t listed = Numbers != nullptr ? Numbers->size() : 0;
    for (;;) {
        if (Numbers != nullptr) Numbers->resize(listed);
        THeldPage page(*this);
        const TDescent descent = DescendToLeaf(
            page.Slot(), [&](TVORKELPage* Page) { return ChildSlotFor(Page, BeginKey, FKeySize); }, nullptr);
        if (descent == TDescent::Changed) continue;
        if (descent == TDescent::NoRoot) return;
        bool changed = false;
        if (page->NumberOfKeys() == 0) return;
        int32_t slot = FirstSlotNotBelow(page.Get(), BeginKey, FKeySize);
        if (slot > page->NumberOfKeys()) {
            // Every key of this leaf lies below: the range starts on the right neighbour.
            const int32_t right = page->RightNumber();
            if (right == 0) return;
            TVORKELPage* neighbour = nullptr;
            const bool got = GetIndexPage(right, neighbour);
            page.Release();
            if (!got) continue;
            page.Slot() = neighbour;
            if (page->NumberOfKeys() == 0 || CompareKeys(page->GetKey(1), BeginKey, FKeySize) < 0) return;
            slot = 1;
        }
        TVORKELPage* held = page.Take();
        ScanKeysToBitmap(held, Bitmap, changed, slot, EndKey, Numbers);
        if (held != nullptr) PutPage(held);
        if (!changed) return;
    }
}

int32_t TVORKELCursor::CountKeysInRange(const uint8_t* BeginKey, const uint8_t* EndKey) {
    if (CompareKeys(BeginKey, EndKey, FKeySize) > 0) return 0;
    const int32_t begin = RangeBoundSequence(BeginKey, true);
    const int32_t end = RangeBoundSequence(EndKey, false);
    if (begin <= 0 || end <= 0) return 0;
    return std::max(end - begin + 1, 0);
}

}  // namespace vorkelen
