// Key arithmetic of the active index: the lowest and highest possible keys,
// filling a key's tail with the lowest or highest values its fields can
// take, and the key just above or just below every key that starts with
// given bytes. Each byte is treated by the field that holds it: ascending or
// descending, and string bytes step through the table's collation map
// (FCharMap, lowest character first) rather than through byte values.
#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/text/collation.h"

namespace vorkelen {

namespace {

constexpr int32_t TextWordOffset = 3;
constexpr int32_t TextWordEnd = 64;  // the record ID starts here
// Enough steps to pass every character of a collation map.
constexpr int32_t MaxCollationSteps = 512;

}  // namespace

uint8_t TVORKELCursor::LowestChar() const { return FCharMap != nullptr ? (*FCharMap)[0] : 0; }

uint8_t TVORKELCursor::HighestChar() const { return FCharMap != nullptr ? (*FCharMap)[255] : 255; }

// ---- Lowest and highest keys ------------------------------------------------------------

void TVORKELCursor::SetLowestKey(uint8_t* Key) { SetExtremeKey(Key, false); }

void TVORKELCursor::SetHighestKey(uint8_t* Key) { SetExtremeKey(Key, true); }

// Every key part at the end of its range that sorts first (Highest false) or
// last: a descending part takes the opposite end of its values.
void TVORKELCursor::SetExtremeKey(uint8_t* Key, bool Highest) {
    const uint8_t fill = Highest ? 255 : 0;
    if (FIndexPos == TextIndexPosition) {
        std::memset(Key, fill, TextWordOffset);
        std::memset(Key + TextWordOffset, Highest ? HighestChar() : LowestChar(), TextWordEnd - TextWordOffset);
        std::memset(Key + TextWordEnd, fill, vorkelcn::TextIndexKeySize - TextWordEnd);
        return;
    }
    const TKeyLayout& layout = KeyLayout();
    std::memset(Key, fill, FKeySize);
    for (int32_t i = 0; i < layout.FieldCount; ++i) {
        const auto field = static_cast<std::size_t>(i);
        uint8_t* part = Key + layout.Offset[field];
        const bool top = Highest != FKeyDescendingFields[field];
        const bool string = layout.DataType[field] == vorkelcn::dtString;
        part[0] = top ? 1 : 0;
        std::memset(part + 1, string ? (top ? HighestChar() : LowestChar()) : (top ? 255 : 0), layout.Size[field]);
    }
}

// ---- Filling a key's tail -------------------------------------------------------------------

namespace {

void FillTextKey(uint8_t* Key, int32_t FromPos, uint8_t WordFill, uint8_t IDFill) {
    if (FromPos + 2 > TextWordEnd) return;
    const int32_t from = FromPos == 0 ? TextWordOffset : FromPos + 2;
    if (from < TextWordEnd) std::memset(Key + from, WordFill, static_cast<std::size_t>(TextWordEnd - from));
    std::memset(Key + TextWordEnd, IDFill, vorkelcn::TextIndexKeySize - TextWordEnd);
}

}  // namespace

// Each field's bytes from FromPos on take the end of its order (a
// descending field the other end); the bytes past the fields 0 or 255.
void TVORKELCursor::FillKeyEnd(uint8_t* Key, int32_t FromPos, bool High) {
    const TKeyLayout& layout = KeyLayout();
    const int32_t from = std::max(FromPos, 0);
    for (int32_t i = 0; i < layout.FieldCount; ++i) {
        const auto field = static_cast<std::size_t>(i);
        const int32_t begin = layout.Offset[field];
        const int32_t end = begin + layout.Size[field] + 1;
        if (end <= from) continue;
        const bool string = layout.DataType[field] == vorkelcn::dtString;
        const bool highEnd = High != FKeyDescendingFields[field];
        const uint8_t fill = highEnd ? (string ? HighestChar() : 255) : (string ? LowestChar() : 0);
        const int32_t start = std::max(begin, from);
        std::memset(Key + start, fill, static_cast<std::size_t>(end - start));
    }
    const int32_t tail = std::max<int32_t>(layout.FieldsEnd, from);
    if (tail < FKeySize) std::memset(Key + tail, High ? 255 : 0, static_cast<std::size_t>(FKeySize - tail));
}

void TVORKELCursor::FillKeyLow(uint8_t* Key, int32_t FromPos) {
    if (FIndexPos == TextIndexPosition) {
        FillTextKey(Key, FromPos, LowestChar(), 0);
        return;
    }
    FillKeyEnd(Key, FromPos, false);
}

void TVORKELCursor::FillKeyHigh(uint8_t* Key, int32_t FromPos) {
    if (FIndexPos == TextIndexPosition) {
        FillTextKey(Key, FromPos, HighestChar(), 255);
        return;
    }
    FillKeyEnd(Key, FromPos, true);
}

// ---- The key just above or below a prefix -----------------------------------------------------

void TVORKELCursor::SetKeyAfter(uint8_t* Key, const uint8_t* Unchanged, int32_t Length, bool IsString) {
    if (FLocaleID != 0 && IsString) {
        // Several characters may collate equal: step until the key sorts above.
        int32_t pos = Length - 1;
        for (int32_t step = 0; step < MaxCollationSteps; ++step) {
            IncrementKeyAt(Key, pos, Length);
            if (CompareKeys(Key, Unchanged, FKeySize) == 1) return;
        }
        return;
    }
    int32_t pos = IsString ? Length - 1 : Length;
    IncrementKeyAt(Key, pos, IsString ? Length : Length + 1);
}

void TVORKELCursor::SetKeyBefore(uint8_t* Key, const uint8_t* Unchanged, int32_t Length, bool IsString) {
    if (FLocaleID != 0 && IsString) {
        int32_t pos = Length - 1;
        for (int32_t step = 0; step < MaxCollationSteps; ++step) {
            DecrementKeyAt(Key, pos, Length);
            if (CompareKeys(Key, Unchanged, FKeySize) == -1) return;
        }
        return;
    }
    int32_t pos = IsString ? Length - 1 : Length;
    DecrementKeyAt(Key, pos, IsString ? Length : Length + 1);
}

void TVORKELCursor::IncrementKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length) { StepKeyAt(Key, Pos, Length, true); }

void TVORKELCursor::DecrementKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length) { StepKeyAt(Key, Pos, Length, false); }

// One step of a key at Pos in key order, up or down. A descending field
// steps its bytes the other way, so each byte moves by its own direction.
void TVORKELCursor::StepKeyAt(uint8_t* Key, int32_t& Pos, int32_t Length, bool Upward) {
    if (Pos < 0) Pos = 0;
    // Carry (or borrow) left over the bytes already at their end.
    while (Pos > 0) {
        const bool string = KeyDataTypeAt(Pos) == vorkelcn::dtString;
        const bool up = Upward != KeyDescendingAt(Pos);
        uint8_t& b = Key[Pos];
        if (!string) {
            if (b != (up ? 255 : 0)) break;
            b = up ? 0 : 255;
        } else if (up) {
            if (!IsHighestChar(b)) break;
            b = LowestChar();
        } else {
            if (!IsLowestChar(b)) break;
            b = HighestChar();
        }
        --Pos;
    }
    const bool string = KeyDataTypeAt(Pos) == vorkelcn::dtString;
    const bool up = Upward != KeyDescendingAt(Pos);
    uint8_t& b = Key[Pos];
    if (!string) {
        const uint8_t end = up ? 255 : 0;
        if (b == end) std::memset(Key, end, static_cast<std::size_t>(std::max(Length, 0)));
        else b = up ? b + 1 : b - 1;
    } else if (up) {
        if (IsHighestChar(b)) FillKeyHigh(Key, Length);
        else b = NextCollationChar(b);
    } else {
        if (IsLowestChar(b)) FillKeyLow(Key, Length);
        else b = PriorCollationChar(b);
    }
}

// ---- Helpers ---------------------------------------------------------------------------------

uint8_t TVORKELCursor::KeyDataTypeAt(int32_t Pos) {
    if (FIndexPos == TextIndexPosition) {
        if (Pos <= 3) return vorkelcn::dtWord;
        if (Pos < TextWordEnd) return vorkelcn::dtString;
        return vorkelcn::dtInteger;
    }
    const int32_t field = KeyFieldAt(Pos);
    const TKeyLayout& layout = KeyLayout();
    return field < layout.FieldCount ? layout.DataType[static_cast<std::size_t>(field)] : vorkelcn::dtInteger;
}

bool TVORKELCursor::KeyDescendingAt(int32_t Pos) {
    if (FIndexPos == TextIndexPosition) return false;
    const int32_t field = KeyFieldAt(Pos);
    return field < KeyLayout().FieldCount && FKeyDescendingFields[static_cast<std::size_t>(field)];
}

bool TVORKELCursor::IsLowestChar(uint8_t Ch) const {
    return vorkellb::CompareLocaleChars(static_cast<uint32_t>(FLocaleID), static_cast<char>(Ch),
                                        static_cast<char>(LowestChar())) == 0;
}

bool TVORKELCursor::IsHighestChar(uint8_t Ch) const {
    return vorkellb::CompareLocaleChars(static_cast<uint32_t>(FLocaleID), static_cast<char>(Ch),
                                        static_cast<char>(HighestChar())) == 0;
}

int32_t TVORKELCursor::CollationIndexOfChar(uint8_t Ch) const {
    if (FCharMap == nullptr) return Ch;
    const auto found = std::find(FCharMap->begin(), FCharMap->end(), Ch);
    return found == FCharMap->end() ? 0 : static_cast<int32_t>(found - FCharMap->begin());
}

uint8_t TVORKELCursor::PriorCollationChar(uint8_t Ch) const {
    if (FCharMap == nullptr) return Ch > 0 ? static_cast<uint8_t>(Ch - 1) : Ch;
    for (int32_t i = CollationIndexOfChar(Ch) - 1; i >= 0; --i) {
        const uint8_t candidate = (*FCharMap)[static_cast<std::size_t>(i)];
        if (vorkellb::CompareLocaleChars(static_cast<uint32_t>(FLocaleID), static_cast<char>(candidate),
                                         static_cast<char>(Ch)) != 0) {
            return candidate;
        }
    }
    return LowestChar();
}

uint8_t TVORKELCursor::NextCollationChar(uint8_t Ch) const {
    if (FCharMap == nullptr) return Ch < 255 ? static_cast<uint8_t>(Ch + 1) : Ch;
    for (int32_t i = CollationIndexOfChar(Ch) + 1; i < 256; ++i) {
        const uint8_t candidate = (*FCharMap)[static_cast<std::size_t>(i)];
        if (vorkellb::CompareLocaleChars(static_cast<uint32_t>(FLocaleID), static_cast<char>(candidate),
                                         static_cast<char>(Ch)) != 0) {
            return candidate;
        }
    }
    return HighestChar();
}

}  // namespace vorkelen
