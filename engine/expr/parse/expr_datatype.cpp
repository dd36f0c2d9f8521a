// The SQL data type names, read for CAST and for the column definitions of
// the SQL processor.
#include <string_view>

#include "engine/expr/parse/expr_parser.h"
#include "engine/storage/values/data_types.h"

namespace vorkellb {
namespace {

using namespace vorkelcn;

// What may follow a type name. ParseDataTypeExpression switches on this once the name is consumed,
// so a table row decides both the type stored and the syntax accepted behind it.
enum class TypeArguments : uint8_t {
    None,
    Identity,           // INTEGER IDENTITY is an auto-increment
    Length,             // ( p ), required
    PrecisionAndScale,  // optional ( p , p )
};

struct SqlDataType {
    std::string_view Name;
    uint8_t DataType;
    // Wider than the uint8_t subtype it is cast to, so that -1 lies outside the values a subtype
    // can have.
    int16_t SubType;  // -1: the token's subtype is left as it is
    TypeArguments Arguments;
};

// The first matching row wins. Synonyms repeat the same values, and AUTOINC ends with the same
// type and subtype as INTEGER IDENTITY.
constexpr SqlDataType kDataTypes[] = {
    {"SMALLINT", dtSmallInt, -1, TypeArguments::None},
    {"WORD", dtWord, -1, TypeArguments::None},
    {"INTEGER", dtInteger, -1, TypeArguments::Identity},
    {"INT", dtInteger, -1, TypeArguments::Identity},
    {"LARGEINT", dtLargeInt, -1, TypeArguments::None},
    {"AUTOINC", dtInteger, stAutoInc, TypeArguments::None},
    {"DECIMAL", dtBcd, -1, TypeArguments::PrecisionAndScale},
    {"NUMERIC", dtBcd, -1, TypeArguments::PrecisionAndScale},
    {"FLOAT", dtFloat, -1, TypeArguments::PrecisionAndScale},
    {"MONEY", dtFloat, stMoney, TypeArguments::None},
    {"CHARACTER", dtString, stChar, TypeArguments::Length},
    {"CHAR", dtString, stChar, TypeArguments::Length},
    {"VARCHAR", dtString, stVarChar, TypeArguments::Length},
    {"WIDECHAR", dtString, stWideChar, TypeArguments::Length},
    {"GUID", dtString, stGuid, TypeArguments::None},
    {"BYTES", dtBytes, -1, TypeArguments::Length},
    {"BINARY", dtBytes, -1, TypeArguments::Length},
    {"VARBYTES", dtVarBytes, -1, TypeArguments::Length},
    {"VARBINARY", dtVarBytes, -1, TypeArguments::Length},
    {"DATE", dtDate, -1, TypeArguments::None},
    {"TIME", dtTime, -1, TypeArguments::None},
    {"TIMESTAMP", dtTimestamp, -1, TypeArguments::None},
    {"BOOLEAN", dtBoolean, -1, TypeArguments::None},
    {"BOOL", dtBoolean, -1, TypeArguments::None},
    {"BIT", dtBoolean, -1, TypeArguments::None},
    {"BLOB", dtBlob, stBlob, TypeArguments::None},
    {"LONGVARBINARY", dtBlob, stBlob, TypeArguments::None},
    {"LONGVARCHAR", dtBlob, stMemo, TypeArguments::None},
    {"MEMO", dtBlob, stMemo, TypeArguments::None},
    {"GRAPHIC", dtBlob, stGraphic, TypeArguments::None},
};

}  // namespace

// Writes the type into FieldToken itself and a length, precision or scale into its arguments 1 and
// 2. Argument 0 is left alone, because for CAST it already holds the expression to convert. With
// IgnoreMissing an unknown name gives false with FieldToken unchanged and no token consumed, so
// the caller can go on from the same place.
bool TVORKELExprParser::ParseDataTypeExpression(TVORKELExprToken* FieldToken, TVORKELParseOptions ParseOptions,
                                                bool IgnoreMissing) {
    const SqlDataType* type = nullptr;
    for (const SqlDataType& candidate : kDataTypes) {
        if (CheckTokenSymbol(candidate.Name)) {
            type = &candidate;
            break;
        }
    }
    if (type == nullptr) {
        if (IgnoreMissing) return false;
        // This call must not return: type is still null here and is dereferenced next.
        ExpectedExpressionError("SQL data type", false);
    }
    FieldToken->DataType = type->DataType;
    if (type->SubType >= 0) FieldToken->SubType = static_cast<uint8_t>(type->SubType);
    NextToken();

    // Lengths, precisions and scales are primaries; their values are checked
    // by the type checker.
    const TVORKELParseOptions p = ParseOptions - pmAllowAllFields;
    switch (type->Arguments) {
        case TypeArguments::None:
            break;
        case TypeArguments::Identity:
            if (CheckTokenSymbol("IDENTITY")) {
                FieldToken->SubType = stAutoInc;
                NextToken();
            }
            break;
        // The parentheses are required: VARCHAR alone is an error, and VARCHAR(20) puts 20 into
        // argument 1.
        case TypeArguments::Length:
            ErrorIfNotSkipToken('(');
            PutArgument(*FieldToken, 1, Level8(p));
            ErrorIfNotSkipToken(')');
            break;
        case TypeArguments::PrecisionAndScale:
            // DECIMAL alone sets neither argument, DECIMAL(10, 2) puts 10 into argument 1 and 2
            // into argument 2, and DECIMAL(10) fails at the missing comma.
            if (SkipToken('(')) {
                PutArgument(*FieldToken, 1, Level8(p));
                ErrorIfNotSkipToken(',');
                PutArgument(*FieldToken, 2, Level8(p));
                ErrorIfNotSkipToken(')');
            }
            break;
    }
    // A column definition's token comes here without a whole parse around it.
    CheckTreeDepth(FieldToken->GetArgumentToken(1), 1);
    // Both checks run whatever the type, so they also meet arguments that were not set above, as
    // for DATE.
    CheckTreeDepth(FieldToken->GetArgumentToken(2), 1);
    return true;
}

}  // namespace vorkellb
