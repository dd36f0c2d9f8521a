/*
 * Gives field types a printable name and groups them into families. Names come from a table
 * indexed by the enumeration value; two types belong together when Family maps both to the same
 * number.
 */
#include "platform/db/fields/field_types.h"

namespace platform {
namespace {

int Family(TFieldType t) {
    switch (t) {
        case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftFixedWideChar: return 1;
        case ftInteger: case ftAutoInc: return 2;
        case ftFloat: case ftCurrency: return 3;
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftTypedBinary: case ftParadoxOle:
        case ftDBaseOle: case ftOraBlob: case ftOraClob: case ftWideMemo:
            return 4;
        // The offset keeps ungrouped types clear of families 1 to 4 and apart from each other:
        // ftSmallint gives 102 and ftWord 104, so each matches only itself.
        default: return 100 + static_cast<int>(t);
    }
}

}  // namespace

UnicodeString FieldTypeName(TFieldType Type) {
    // The order must follow TFieldType exactly, since the value is the index; a type added to the
    // enumeration needs its name at the same position.
    static const char16_t* const kNames[] = {
        u"Unknown", u"String", u"Smallint", u"Integer", u"Word", u"Boolean", u"Float", u"Currency", u"BCD",
        u"Date", u"Time", u"DateTime", u"Bytes", u"VarBytes", u"AutoInc", u"Blob", u"Memo", u"Graphic",
        u"FmtMemo", u"ParadoxOle", u"DBaseOle", u"TypedBinary", u"Cursor", u"FixedChar", u"WideString",
        u"Largeint", u"ADT", u"Array", u"Reference", u"DataSet", u"OraBlob", u"OraClob", u"Variant",
        u"Interface", u"IDispatch", u"Guid", u"TimeStamp", u"FMTBcd", u"FixedWideChar", u"WideMemo",
        u"OraTimeStamp", u"OraInterval", u"LongWord", u"Shortint", u"Byte", u"Extended", u"Connection",
        u"Params", u"Stream", u"TimeStampOffset", u"Object", u"Single"};
    const auto index = static_cast<std::size_t>(Type);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : u"Unknown";
}

bool SameFieldFamily(TFieldType A, TFieldType B) { return Family(A) == Family(B); }

}  // namespace platform
