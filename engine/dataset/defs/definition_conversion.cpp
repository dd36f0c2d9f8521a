/*
 * Translates field and index definitions between the storage engine's records and the values the
 * dataset components work with. Fields go through the type map, which turns an engine type and
 * subtype into one platform type and back; the size is then taken from or written to the slot that
 * type uses. Indexes turn key field numbers into ";"-separated name lists and back, with the field
 * definitions as the lookup table. The functions keep no state between calls. Text bound for the
 * engine is converted first and then cut to the length its slot allows.
 */
#include "engine/dataset/defs/definition_conversion.h"

#include <algorithm>
#include <vector>

#include "engine/dataset/defs/field_type_map.h"
#include "platform/core/text.h"
#include "platform/db/errors/messages.h"

namespace vorkeltb {

using namespace platform;
using vorkelcn::TVORKELFieldDefinition;
using vorkelcn::TVORKELIndexDefinition;

namespace {

// Negative, so neither can collide with a real field number; those start at 1.
constexpr int16_t RecordIDKey = -1;
constexpr int16_t RecordHashKey = -2;

// The limit counts bytes, not characters, so the cut has to follow the conversion: 60 bytes hold
// only 30 double-byte characters.
std::string ToEngineText(const UnicodeString& Text, std::size_t MaxBytes) {
    return CutAnsiText(UnicodeToAnsi(Text), MaxBytes);
}

// The names of a ";"-separated list, blanks around each name removed,
// empty names dropped.
std::vector<UnicodeString> SplitNames(const UnicodeString& List) {
    std::vector<UnicodeString> names;
    std::size_t start = 0;
    // Runs up to and including size(), so the piece after the last separator is taken too. For "
    // Name; ;City" the pieces are " Name", " " and "City"; the blank one is dropped, and start
    // then reaches 13, past the size of 12.
    while (start <= List.size()) {
        std::size_t end = List.find(u';', start);
        if (end == UnicodeString::npos) end = List.size();
        UnicodeString name = List.substr(start, end - start);
        const std::size_t first = name.find_first_not_of(u' ');
        const std::size_t last = name.find_last_not_of(u' ');
        if (first != UnicodeString::npos) names.push_back(name.substr(first, last - first + 1));
        start = end + 1;
    }
    return names;
}

int16_t KeyNumberOf(const UnicodeString& Name, const TVORKELFieldDefs& FieldDefs) {
    // The two pseudo fields are matched first, so a real field of the same name cannot be reached
    // as a key.
    if (SameTextU(Name, u"RecordID")) return RecordIDKey;
    if (SameTextU(Name, u"RecordHash")) return RecordHashKey;
    // Find raises for an unknown name, so its result is used without a null test.
    return static_cast<int16_t>(FieldDefs.Find(Name)->FieldNo());
}

// The name of a key field number; empty when it names nothing.
UnicodeString KeyNameOf(int16_t Number, const TVORKELFieldDefs& FieldDefs) {
    if (Number == RecordIDKey) return u"RecordID";
    if (Number == RecordHashKey) return u"RecordHash";
    // Field numbers count from 1 and items from 0: number 3 reads Items(2). This relies on the
    // definitions standing in field number order.
    if (Number < 1 || Number > FieldDefs.Count()) return {};
    return FieldDefs.Items(Number - 1)->Name();
}

void AppendName(UnicodeString& List, const UnicodeString& Name) {
    // Skipping an empty name keeps stray separators out of the list.
    if (Name.empty()) return;
    if (!List.empty()) List += u';';
    List += Name;
}

}  // namespace

TVORKELFieldValues EngineFieldToValues(const TVORKELFieldDefinition& Definition) {
    TVORKELFieldValues values;
    values.Name = AnsiToUnicode(Definition.FieldName);
    values.FieldNo = Definition.FieldNum;
    values.DataType = EngineTypeToFieldType(Definition.DataType, Definition.SubType);
    // Chosen by the engine type, as only these types carry a size: 1, 9 and 15 in Length, 8 in
    // Decimals.
    switch (Definition.DataType) {
        case 1:
        case 9:
        case 15:
            values.Size = Definition.Length;
            break;
        case 8:
            values.Size = Definition.Decimals;
            break;
        default:
            values.Size = 0;
            break;
    }
    // A GUID is always its 38-character text, whatever length the stored
    // definition carries (a table made without one has 0).
    if (values.DataType == ftGuid) values.Size = 38;
    values.Required = Definition.Required;
    values.CharCase = Definition.CharCase;
    values.Compression = Definition.Compression;
    values.DefaultValue = AnsiToUnicode(Definition.Default);
    values.MinValue = AnsiToUnicode(Definition.Minimum);
    values.MaxValue = AnsiToUnicode(Definition.Maximum);
    values.Description = AnsiToUnicode(Definition.Description);
    return values;
}

TVORKELFieldDefinition ValuesToEngineField(const TVORKELFieldValues& Values) {
    TVORKELFieldDefinition definition;
    definition.FieldName = ToEngineText(Values.Name, vorkelcn::MaxFieldNameLength);
    definition.FieldNum = static_cast<uint16_t>(Values.FieldNo);
    FieldTypeToEngineType(Values.DataType, definition.DataType, definition.SubType);
    // The reverse of the size choice in EngineFieldToValues: an ftString of size 20 gets Length
    // 20, an ftBCD of size 4 gets Decimals 4. Other types leave both slots at their initial
    // values.
    switch (Values.DataType) {
        case ftString:
        case ftBytes:
        case ftVarBytes:
        case ftFixedChar:
        case ftWideString:
            definition.Length = static_cast<uint16_t>(Values.Size);
            break;
        case ftBCD:
            definition.Decimals = static_cast<uint8_t>(Values.Size);
            break;
        // The length is fixed whatever Size says, which matches the 38 set when reading.
        case ftGuid:
            definition.Length = 38;
            break;
        default:
            break;
    }
    definition.Required = Values.Required;
    definition.Default = ToEngineText(Values.DefaultValue, vorkelcn::MaxFieldValueTextLength);
    definition.Minimum = ToEngineText(Values.MinValue, vorkelcn::MaxFieldValueTextLength);
    definition.Maximum = ToEngineText(Values.MaxValue, vorkelcn::MaxFieldValueTextLength);
    definition.Description = ToEngineText(Values.Description, vorkelcn::MaxDescriptionLength);
    definition.CharCase = Values.CharCase;
    definition.Compression = Values.Compression;
    return definition;
}

TVORKELIndexValues EngineIndexToValues(const TVORKELIndexDefinition& Definition, int Position,
                                       const TVORKELFieldDefs& FieldDefs) {
    TVORKELIndexValues values;
    values.Name = AnsiToUnicode(Definition.IndexName);
    // The stored count is capped so that the loop stays inside the key arrays.
    const int count = std::min<int>(Definition.KeyFieldCount, static_cast<int>(vorkelcn::MaxKeyFields));
    for (int i = 0; i < count; ++i) {
        const UnicodeString name = KeyNameOf(Definition.KeyFields[i], FieldDefs);
        AppendName(values.Fields, name);
        // Descending fields are listed in both texts, so DescFields is always a subset of Fields.
        if (Definition.KeyDescendingFields[i]) AppendName(values.DescFields, name);
    }
    TIndexOptions options = 0;
    // Primary follows from the position alone. ValuesToEngineIndex therefore has no slot to write
    // ixPrimary to, and the caller has to put the index first.
    if (Position == 0) options |= ixPrimary;
    if (Definition.KeyUnique) options |= ixUnique;
    if (Definition.KeyDescending) options |= ixDescending;
    if (Definition.KeyCaseInsensitive) options |= ixCaseInsensitive;
    values.Options = options;
    values.Compression = Definition.KeyCompressionType;
    values.NoKeyStatistics = Definition.NoKeyStatistics;
    return values;
}

TVORKELIndexDefinition ValuesToEngineIndex(const TVORKELIndexValues& Values, const TVORKELFieldDefs& FieldDefs) {
    TVORKELIndexDefinition definition;
    definition.IndexName = ToEngineText(Values.Name, vorkelcn::MaxIndexNameLength);
    definition.KeyDescending = (Values.Options & ixDescending) != 0;
    definition.KeyCaseInsensitive = (Values.Options & ixCaseInsensitive) != 0;
    definition.KeyUnique = (Values.Options & ixUnique) != 0;
    int count = 0;
    for (const UnicodeString& name : SplitNames(Values.Fields)) {
        // Names past the limit are not looked up either, so an unknown one there does not raise.
        if (count == static_cast<int>(vorkelcn::MaxKeyFields)) break;
        definition.KeyFields[count++] = KeyNumberOf(name, FieldDefs);
    }
    definition.KeyFieldCount = static_cast<uint8_t>(count);
    for (const UnicodeString& name : SplitNames(Values.DescFields)) {
        const int16_t number = KeyNumberOf(name, FieldDefs);
        // Marks the key positions holding this number. With City as field 5 and Name as field 2,
        // Fields "City;Name" gives the keys 5, 2, and DescFields "Name" marks position 1. A known
        // field that is no key field marks nothing.
        for (int i = 0; i < count; ++i) {
            if (definition.KeyFields[i] == number) definition.KeyDescendingFields[i] = true;
        }
    }
    definition.KeyCompressionType = Values.Compression;
    definition.NoKeyStatistics = Values.NoKeyStatistics;
    return definition;
}

}  // namespace vorkeltb
