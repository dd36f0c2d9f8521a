// The maintenance statements: EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY,
// REPAIR, UPGRADE, DROP TABLE, RENAME TABLE and DROP INDEX, with the text
// options of EXPORT and IMPORT.
#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprParser;
using vorkellb::TVORKELExprTree;

// Reads what follows the keywords of a maintenance statement: an optional IF EXISTS and the table
// name first, then the operands that belong to FQueryType, which must therefore be set before the
// call. Kinds with nothing more to read take the default branch. Export and import go on to
// ParseTextOptions, which uses ParseCharacterOption and ParseFormatString for its values. Results
// are stored in the query manager's fields, and ParseEndOfStatement closes every path.
void TVORKELQueryManager::ParseMaintenance() {
    TVORKELExprParser& p = Parser();
    FOnlyIfExists = ParseIfExists(false);
    FResultTableName = ParseTableName();
    switch (FQueryType) {
        case qtOptimizeTable:
            if (p.CheckTokenSymbol("ON")) {
                p.NextToken();
                FResultIndexName = ParseNameToken("index name");
            }
            if (p.CheckTokenSymbol("NOBACKUP")) {
                FNoBackups = true;
                p.NextToken();
            }
            break;
        case qtExportTable:
        case qtImportTable:
            if (p.CheckTokenSymbol("EXCLUSIVE")) {
                FResultExclusive = true;
                p.NextToken();
            }
            // Export and import differ only in this word; the file name and text options after it
            // are read the same way.
            p.ErrorIfNotSymbol(FQueryType == qtExportTable ? "TO" : "FROM");
            p.NextToken();
            FResultFile = ParseNameToken("file name");
            ParseTextOptions();
            break;
        case qtRepairTable:
            if (p.CheckTokenSymbol("FORCEINDEXREBUILD")) {
                FForceIndexRebuild = true;
                p.NextToken();
            }
            break;
        case qtRenameTable:
            p.ErrorIfNotSymbol("TO");
            p.NextToken();
            FNewResultTableName = ParseTableName();
            break;
        case qtDropIndex:
            // Without an index name the statement would name no index, and
            // dropping "no index" would remove the primary one: the name is
            // required (PRIMARY names the primary index).
            if (!p.SkipToken('.')) p.ExpectedExpressionError("index name", false);
            FResultIndexName = ParseNameToken("index name");
            break;
        default:
            break;
    }
    ParseEndOfStatement();
}

// Takes a constant string and keeps its first character: `';'` gives a semicolon and `'ab'` gives
// a. A null or empty string gives a comma, for DELIMITER and DECIMAL alike. The checks run before
// the value is read as text.
char TVORKELQueryManager::ParseCharacterOption() {
    TVORKELExprParser& p = Parser();
    TVORKELExprTree value = p.ParseExpression8({});
    Verifier().CheckConstantTokenType(value.get());
    Verifier().CheckTypes(value.get(), vorkellb::DataTypeSet({vorkelcn::dtString}),
                          vorkellb::SubTypeSet({vorkelcn::stVarChar}), false);
    // Null is tested first, so the value bytes are looked at only when there is a value; a zero
    // first byte means an empty string.
    if (value->IsNull || value->Value()[0] == 0) return ',';
    return static_cast<char>(value->Value()[0]);
}

// Accepts only a string token and copies its text before NextToken moves on. Expected is the
// wording used in the error.
std::string TVORKELQueryManager::ParseFormatString(std::string_view Expected) {
    TVORKELExprParser& p = Parser();
    if (!p.TokenIsString()) p.ExpectedExpressionError(Expected, false);
    std::string format = p.TokenAsString();
    p.NextToken();
    return format;
}

// Each option may be absent, but their order is fixed. With `TIME 'x' DATE 'y'`, DATE is no longer
// looked for once TIME has been read, and stays for ParseEndOfStatement.
void TVORKELQueryManager::ParseTextOptions() {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("DELIMITER")) {
        p.NextToken();
        FDelimiter = ParseCharacterOption();
    }
    if (p.CheckTokenSymbol("WITH")) {
        p.NextToken();
        p.ErrorIfNotSymbol("HEADERS");
        p.NextToken();
        FHeaders = true;
    }
    if (p.CheckTokenSymbol("COLUMNS")) {
        p.NextToken();
        p.ErrorIfNotSkipToken('(');
        // Created on demand, so a statement without COLUMNS does not allocate a list.
        if (!FFields) FFields = std::make_unique<platform::TStringList>();
        do {
            FFields->Add(ParseNameToken("column name"));
        } while (p.SkipToken(','));
        p.ErrorIfNotSkipToken(')');
    }
    if (p.CheckTokenSymbol("DATE")) {
        p.NextToken();
        FDateFormat = ParseFormatString("date format string");
    }
    if (p.CheckTokenSymbol("TIME")) {
        p.NextToken();
        FTimeFormat = ParseFormatString("time format string");
    }
    if (p.CheckTokenSymbol("DECIMAL")) {
        p.NextToken();
        FDecSeparator = ParseCharacterOption();
    }
}

}  // namespace vorkelsq
