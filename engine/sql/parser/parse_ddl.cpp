// CREATE TABLE, CREATE INDEX and ALTER TABLE with their shared items: IF
// [NOT] EXISTS, column definitions and attributes, constant values, index
// column lists and options, and the table options.
#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/parse_options.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprParser;
using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELExprTree;

// Returns false and consumes nothing when the next word is not IF. Once IF has been read, the rest
// of the clause is required: NotExists decides whether NOT must stand before EXISTS or may not
// appear.
bool TVORKELQueryManager::ParseIfExists(bool NotExists) {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("IF")) return false;
    p.NextToken();
    if (NotExists) {
        p.ErrorIfNotSymbol("NOT");
        p.NextToken();
    }
    p.ErrorIfNotSymbol("EXISTS");
    p.NextToken();
    return true;
}

// Copies the checked type from the expression token into the column. A type that has neither a
// length nor decimals leaves those two members as they were.
void TVORKELQueryManager::TakeDataType(TVORKELCreateField* Field, TVORKELExprToken* TypeToken) {
    Verifier().VerifyDataTypeToken(TypeToken);
    Field->DataType = TypeToken->DataType;
    Field->SubType = TypeToken->SubType;
    switch (TypeToken->DataType) {
        case vorkelcn::dtString:
            // The token's size for a string is one byte more than the column length, so a size of
            // 21 gives a Length of 20.
            Field->Length = static_cast<uint16_t>(TypeToken->DataSize() - 1);
            break;
        case vorkelcn::dtBcd:
            Field->Decimals = TypeToken->DataDecimals;
            break;
        case vorkelcn::dtBytes:
        case vorkelcn::dtVarBytes:
            Field->Length = static_cast<uint16_t>(TypeToken->DataSize());
            break;
        default:
            break;
    }
}

// Reads the column name and the type after it into a single token, so ExpressionLiteral holds both
// as written. When TypeRequired is false the type may be missing, and DataType and SubType then
// keep their values.
void TVORKELQueryManager::ParseColumnDefinition(TVORKELCreateField* Field, bool TypeRequired) {
    TVORKELExprParser& p = Parser();
    p.MarkExpression();
    // The field takes the tree before it is checked, so its destructor frees the tree even if a
    // later step fails.
    Field->ExpressionTokens = p.ParseExpression8({}).release();
    Verifier().CheckFieldTokenType(Field->ExpressionTokens);
    Field->FieldName = Field->ExpressionTokens->FieldName;
    const bool typed = p.ParseDataTypeExpression(Field->ExpressionTokens, {}, !TypeRequired);
    Field->ExpressionLiteral = p.ExpressionAsString();
    if (typed) TakeDataType(Field, Field->ExpressionTokens);
}

// Returns the constant as text and evaluates nothing: CURRENT_DATE stays that word. A sign is a
// token of its own and is joined to the text that follows, so a minus and 5 become -5.
std::string TVORKELQueryManager::ParseConstantValue(std::string_view Expected) {
    TVORKELExprParser& p = Parser();
    std::string sign;
    if (p.CheckToken('-') || p.CheckToken('+')) {
        sign = p.TokenLiteralString();
        p.NextToken();
    }
    const bool word = p.CheckTokenSymbol("CURRENT_DATE") || p.CheckTokenSymbol("CURRENT_TIME") ||
                      p.CheckTokenSymbol("CURRENT_TIMESTAMP") || p.CheckTokenSymbol("CURRENT_GUID") ||
                      p.CheckTokenSymbol("TRUE") || p.CheckTokenSymbol("FALSE");
    const bool literal = p.TokenIsString() || p.CheckToken(vorkellb::kTokenInteger) ||
                         p.CheckToken(vorkellb::kTokenFloat);
    if (!word && !literal) p.ExpectedExpressionError(Expected, false);
    std::string value = sign + p.TokenAsString();
    p.NextToken();
    return value;
}

// Builds the one-column index for PRIMARY KEY or UNIQUE written directly after a column. Unique
// false means the primary key. A unique index is named after its column, whereas the primary key's
// IndexName stays empty.
void TVORKELQueryManager::AddColumnIndex(TVORKELCreateField* Field, bool Unique, int32_t Line, int32_t Column) {
    auto* index = new TVORKELCreateIndex(this);
    FCreateIndexes.Add(index);
    index->Unique = Unique;
    index->PrimaryKey = !Unique;
    if (Unique) index->IndexName = Field->FieldName;
    index->Line = Line;
    index->Column = Column;
    auto* indexField = new TVORKELCreateIndexField(this);
    index->FieldsList.Add(indexField);
    indexField->FieldName = Field->FieldName;
    indexField->ExpressionLiteral = Field->FieldName;
    if (Field->ExpressionTokens != nullptr) {
        // The index column gets a token of its own because both items free their trees on
        // destruction; sharing the column's token would free it twice. Only the name, literal and
        // source position are carried over, not the data type.
        auto* column = new TVORKELExprToken();
        indexField->ExpressionTokens = column;
        column->TokenType = vorkellb::etFIELD;
        column->FieldName = Field->FieldName;
        column->TokenLiteral = Field->ExpressionTokens->TokenLiteral;
        column->Line = Field->ExpressionTokens->Line;
        column->Column = Field->ExpressionTokens->Column;
        column->SourceObject = this;
    }
}

// Reads the optional attributes in one fixed order: description, null rule, key, default, minimum,
// maximum, character case, compression. A word out of order is not consumed here and is left for
// the caller. The Set members record that an attribute was written, even when its value equals the
// initial one.
void TVORKELQueryManager::ParseColumnAttributes(TVORKELCreateField* Field) {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("DESCRIPTION")) {
        p.NextToken();
        Field->Description = p.TokenAsString();
        Field->DescriptionSet = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOT")) {
        p.NextToken();
        p.ErrorIfNotSymbol("NULL");
        p.NextToken();
        Field->Required = true;
        Field->RequiredSet = true;
    } else if (p.CheckTokenSymbol("NULLABLE")) {
        p.NextToken();
        // Required is false from the start, so RequiredSet alone tells NULLABLE from a column that
        // says nothing about nulls.
        Field->Required = false;
        Field->RequiredSet = true;
    }
    if (p.CheckTokenSymbol("PRIMARY")) {
        // The position is kept before the two words are consumed, so the index points at PRIMARY
        // and not at what comes after KEY.
        const int32_t line = p.CurLine();
        const int32_t column = p.CurColumn();
        p.NextToken();
        p.ErrorIfNotSymbol("KEY");
        p.NextToken();
        AddColumnIndex(Field, false, line, column);
    } else if (p.CheckTokenSymbol("UNIQUE")) {
        // The index is added before the step past UNIQUE, which makes the recorded position that
        // of the word itself.
        AddColumnIndex(Field, true, p.CurLine(), p.CurColumn());
        p.NextToken();
    }
    if (p.CheckTokenSymbol("DEFAULT")) {
        p.NextToken();
        Field->DefaultValue = ParseConstantValue("default expression");
        Field->DefaultValueSet = true;
    }
    if (p.CheckTokenSymbol("MIN") || p.CheckTokenSymbol("MINIMUM")) {
        p.NextToken();
        Field->MinimumValue = ParseConstantValue("minimum expression");
        Field->MinimumValueSet = true;
    }
    if (p.CheckTokenSymbol("MAX") || p.CheckTokenSymbol("MAXIMUM")) {
        p.NextToken();
        Field->MaximumValue = ParseConstantValue("maximum expression");
        Field->MaximumValueSet = true;
    }
    if (p.CheckTokenSymbol("CHARCASE")) {
        p.NextToken();
        if (p.CheckTokenSymbol("UPPER")) {
            Field->CharCase = 2;
        } else if (p.CheckTokenSymbol("LOWER")) {
            Field->CharCase = 1;
        } else if (p.CheckTokenSymbol("NOCHANGE")) {
            Field->CharCase = 0;
        } else {
            p.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
        }
        // CharCaseSet distinguishes NOCHANGE, which stores 0, from a missing CHARCASE, where the
        // value is 0 too.
        Field->CharCaseSet = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("COMPRESS")) {
        p.NextToken();
        Field->Compression = static_cast<uint8_t>(ParseIntegerLiteral());
        Field->CompressionSet = true;
    }
}

// Reads the parenthesized columns of an index, each with an optional direction. AllowEmpty admits
// an empty pair of parentheses, which only the text index asks for; after a comma another column
// is required either way.
void TVORKELQueryManager::ParseIndexColumnList(TVORKELCreateIndex* Index, bool AllowEmpty) {
    TVORKELExprParser& p = Parser();
    p.ErrorIfNotSkipToken('(');
    if (!(AllowEmpty && p.CheckToken(')'))) {
        do {
            auto* field = new TVORKELCreateIndexField(this);
            Index->FieldsList.Add(field);
            // The mark is renewed for each column and the literal is taken before the direction is
            // read. For (Name DESC, City) the two literals therefore hold just the column
            // expressions.
            p.MarkExpression();
            field->ExpressionTokens = p.ParseExpression8({}).release();
            field->ExpressionLiteral = p.ExpressionAsString();
            Verifier().CheckFieldTokenType(field->ExpressionTokens);
            field->FieldName = field->ExpressionTokens->FieldName;
            // Ascending is what the field starts with, so the word is merely stepped over.
            if (p.CheckTokenSymbol("ASC") || p.CheckTokenSymbol("ASCENDING")) {
                p.NextToken();
            } else if (p.CheckTokenSymbol("DESC") || p.CheckTokenSymbol("DESCENDING")) {
                field->Descending = true;
                p.NextToken();
            }
        } while (p.SkipToken(','));
    }
    p.ErrorIfNotSkipToken(')');
}

// COMPRESS, if present, must come before NOKEYSTATS. Leaving COMPRESS out gives the same level 0
// as COMPRESS NONE.
void TVORKELQueryManager::ParseIndexOptions(TVORKELCreateIndex* Index) {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("COMPRESS")) {
        p.NextToken();
        if (p.CheckTokenSymbol("FULL")) {
            Index->CompressionLevel = 3;
        } else if (p.CheckTokenSymbol("DUPBYTE")) {
            Index->CompressionLevel = 1;
        } else if (p.CheckTokenSymbol("TRAILBYTE")) {
            Index->CompressionLevel = 2;
        } else if (p.CheckTokenSymbol("NONE")) {
            Index->CompressionLevel = 0;
        } else {
            p.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
        }
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOKEYSTATS")) {
        Index->NoKeyStats = true;
        p.NextToken();
    }
}

// Reads a table-level primary key: CONSTRAINT with a name, UNIQUE and NOCASE are optional and come
// in that order, then PRIMARY KEY and at least one column are required. The returned index already
// sits in FCreateIndexes; the caller gets the pointer only to set further flags on it.
TVORKELCreateIndex* TVORKELQueryManager::ParseIndexConstraint(int32_t Line, int32_t Column) {
    TVORKELExprParser& p = Parser();
    auto* index = new TVORKELCreateIndex(this);
    FCreateIndexes.Add(index);
    index->Line = Line;
    index->Column = Column;
    if (p.CheckTokenSymbol("CONSTRAINT")) {
        p.NextToken();  // the constraint's name is not kept
        p.NextToken();
    }
    if (p.CheckTokenSymbol("UNIQUE")) {
        index->Unique = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOCASE")) {
        index->CaseInsensitive = true;
        p.NextToken();
    }
    p.ErrorIfNotSymbol("PRIMARY");
    p.NextToken();
    p.ErrorIfNotSymbol("KEY");
    p.NextToken();
    index->PrimaryKey = true;
    ParseIndexColumnList(index, false);
    ParseIndexOptions(index);
    return index;
}

// Works out a text option during the parse and returns the result, so the option may be an
// expression and not just a literal. The tree is verified and checked to be of a string type
// before it is evaluated. Null becomes an empty string.
std::string TVORKELQueryManager::EvaluateTextOption() {
    TVORKELExprParser& p = Parser();
    TVORKELExprTree value = p.ParseExpression5({});
    Verifier().VerifyExpression(value.get(), false, false, false);
    Verifier().CheckStringTypes(value.get(), false);
    vorkellb::EvaluateExpression(value.get(), nullptr, 0, {});
    if (value->IsNull) return std::string();
    // The value is read up to its first zero byte and copied into a new string, which does not
    // depend on the tree that ends with this method.
    return std::string(reinterpret_cast<const char*>(value->Value()));
}

// Reads the options shared by CREATE TABLE and ALTER TABLE. They are all optional but have one
// fixed order, and what does not match is left for the caller's closing checks. STOP WORDS, SPACE
// CHARS and INCLUDE CHARS are looked for only after a TEXT INDEX clause.
void TVORKELQueryManager::ParseTableOptions(bool AlterTable) {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("TEXT")) {
        p.NextToken();
        p.ErrorIfNotSymbol("INDEX");
        const int32_t line = p.CurLine();
        const int32_t column = p.CurColumn();
        p.NextToken();
        // The text index is held apart from FCreateIndexes, so code that walks that list does not
        // meet it.
        FCreateTextIndex = std::make_unique<TVORKELCreateIndex>(this);
        FCreateTextIndex->TextIndex = true;
        FCreateTextIndex->Line = line;
        FCreateTextIndex->Column = column;
        ParseIndexColumnList(FCreateTextIndex.get(), true);
        if (p.CheckTokenSymbol("STOP")) {
            p.NextToken();
            p.ErrorIfNotSymbol("WORDS");
            p.NextToken();
            const std::string words = EvaluateTextOption();
            // Clearing first makes the written words replace the list instead of adding to it; an
            // empty string leaves the list empty but marked as set.
            FStopWords->Clear();
            std::size_t start = 0;
            while (start < words.size()) {
                std::size_t end = words.find(' ', start);
                if (end == std::string::npos) end = words.size();
                // The test drops empty pieces caused by repeated, leading or trailing spaces. With
                // two spaces between "a" and "the", the word "a" ends at 1, the piece from 2 to 2
                // is skipped, and "the" runs from 3 to 6.
                if (end > start) FStopWords->Add(words.substr(start, end - start));
                start = end + 1;
            }
            FStopWordsSet = true;
        }
        if (p.CheckTokenSymbol("SPACE")) {
            p.NextToken();
            p.ErrorIfNotSymbol("CHARS");
            p.NextToken();
            FSpaceChars = vorkellb::TextToCharSet(EvaluateTextOption());
            FSpaceCharsSet = true;
        }
        if (p.CheckTokenSymbol("INCLUDE")) {
            p.NextToken();
            p.ErrorIfNotSymbol("CHARS");
            p.NextToken();
            FIncludeChars = vorkellb::TextToCharSet(EvaluateTextOption());
            FIncludeCharsSet = true;
        }
    }
    if (p.CheckTokenSymbol("DESCRIPTION")) {
        p.NextToken();
        FDescription = p.TokenAsString();
        FDescriptionSet = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("INDEX")) {
        p.NextToken();
        p.ErrorIfNotSymbol("PAGE");
        p.NextToken();
        p.ErrorIfNotSymbol("SIZE");
        p.NextToken();
        FIndexPageSize = ParseIntegerLiteral();
        FIndexPageSizeSet = true;
    }
    if (p.CheckTokenSymbol("BLOB")) {
        p.NextToken();
        p.ErrorIfNotSymbol("BLOCK");
        p.NextToken();
        p.ErrorIfNotSymbol("SIZE");
        p.NextToken();
        FBlobBlockSize = ParseIntegerLiteral();
        FBlobBlockSizeSet = true;
    }
    ParseLocale();
    ParseEncrypted();
    // Two passes let MAJOR and MINOR come in either order, with one of them or both left out. If
    // the same one is written twice, the later number replaces the earlier.
    for (int pass = 0; pass < 2 && p.CheckTokenSymbol("USER"); ++pass) {
        p.NextToken();
        const bool major = p.CheckTokenSymbol("MAJOR");
        if (!major && !p.CheckTokenSymbol("MINOR")) p.ExpectedExpressionError("MAJOR or MINOR", false);
        p.NextToken();
        p.ErrorIfNotSymbol("VERSION");
        p.NextToken();
        const auto version = static_cast<uint16_t>(ParseIntegerLiteral());
        if (major) {
            FUserMajorVersion = version;
            FUserMajorVersionSet = true;
        } else {
            FUserMinorVersion = version;
            FUserMinorVersionSet = true;
        }
    }
    if (p.CheckTokenSymbol("LAST")) {
        p.NextToken();
        p.ErrorIfNotSymbol("AUTOINC");
        p.NextToken();
        FLastAutoInc = ParseIntegerLiteral();
        // This option has no Set member of its own; it is recorded by marking the structure as
        // altered.
        FStructureAltered = true;
    }
    // In CREATE TABLE the word is not consumed here, so the check for the closing parenthesis
    // refuses it.
    if (AlterTable && p.CheckTokenSymbol("NOBACKUP")) {
        FNoBackups = true;
        p.NextToken();
    }
}

// The table options belong inside the column parentheses, after the columns and an optional
// constraint: (ID INTEGER, Name CHAR(20) NOT NULL, PRIMARY KEY (ID)) reads two columns, then
// leaves the loop at PRIMARY. The closing parenthesis is therefore expected only after
// ParseTableOptions.
void TVORKELQueryManager::ParseCreateTable() {
    TVORKELExprParser& p = Parser();
    FOnlyIfNotExists = ParseIfExists(true);
    FResultTableName = ParseTableName();
    p.ErrorIfNotSkipToken('(');
    for (;;) {
        // Tested before each column, since a comma may be followed by a constraint or an option
        // instead of another column. An unquoted column name equal to one of these words ends the
        // list.
        if (p.CheckToken(')') || CheckSymbolIn({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION",
                                                "BLOB", "LOCALE", "ENCRYPTED", "USER"})) {
            break;
        }
        auto* field = new TVORKELCreateField(this);
        FCreateFields.Add(field);
        ParseColumnDefinition(field, true);
        // A comma straight after the type means the column has no attributes, so the next item can
        // begin at once.
        if (p.SkipToken(',')) continue;
        ParseColumnAttributes(field);
        if (!p.SkipToken(',')) break;
    }
    if (CheckSymbolIn({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) ParseIndexConstraint(p.CurLine(), p.CurColumn());
    ParseTableOptions(false);
    p.ErrorIfNotSkipToken(')');
    ParseEndOfStatement();
}

void TVORKELQueryManager::ParseCreateIndex() {
    TVORKELExprParser& p = Parser();
    // A set flag means RecognizeQueryType stopped after UNIQUE or NOCASE. For CREATE NOCASE UNIQUE
    // INDEX it has set FNoCaseIndex, and UNIQUE is picked up here. With plain CREATE INDEX the
    // word INDEX is already consumed and this block must be skipped.
    if (FUniqueIndex || FNoCaseIndex) {
        if (p.CheckTokenSymbol("UNIQUE")) {
            FUniqueIndex = true;
            p.NextToken();
        }
        if (p.CheckTokenSymbol("NOCASE")) {
            FNoCaseIndex = true;
            p.NextToken();
        }
        p.ErrorIfNotSymbol("INDEX");
        p.NextToken();
    }
    FOnlyIfNotExists = ParseIfExists(true);
    auto* index = new TVORKELCreateIndex(this);
    FCreateIndexes.Add(index);
    // Taken after IF NOT EXISTS, so the position is that of the index name.
    index->Line = p.CurLine();
    index->Column = p.CurColumn();
    index->Unique = FUniqueIndex;
    index->CaseInsensitive = FNoCaseIndex;
    index->IndexName = ParseNameToken("index name");
    p.ErrorIfNotSymbol("ON");
    p.NextToken();
    FResultTableName = ParseTableName();
    ParseIndexColumnList(index, false);
    ParseIndexOptions(index);
    ParseEndOfStatement();
}

// Reads one ADD, REDEFINE or DROP and records it as a flagged entry in FCreateFields or
// FCreateIndexes. Dropping returns early, as it takes no type or attributes. Index entries carry
// the position of the verb, which is why line and column are read first.
void TVORKELQueryManager::ParseAlteration() {
    TVORKELExprParser& p = Parser();
    const int32_t line = p.CurLine();
    const int32_t column = p.CurColumn();
    const bool add = p.CheckTokenSymbol("ADD");
    const bool redefine = p.CheckTokenSymbol("REDEFINE");
    if (!add && !redefine && !p.CheckTokenSymbol("DROP")) p.ExpectedExpressionError("ADD, REDEFINE, or DROP", false);
    p.NextToken();

    if (!add && !redefine) {
        if (CheckSymbolIn({"CONSTRAINT", "PRIMARY"})) {
            // A dropped primary key is an entry with DropIndex set and no columns, so code that
            // reads the indexes must test the flag before it expects any.
            auto* index = new TVORKELCreateIndex(this);
            FCreateIndexes.Add(index);
            index->DropIndex = true;
            index->Line = line;
            index->Column = column;
            if (p.CheckTokenSymbol("CONSTRAINT")) {
                p.NextToken();
                p.NextToken();
            }
            p.ErrorIfNotSymbol("PRIMARY");
            p.NextToken();
            p.ErrorIfNotSymbol("KEY");
            p.NextToken();
            return;
        }
        // COLUMN is optional and changes nothing, so DROP COLUMN Qty and DROP Qty give the same
        // entry.
        if (p.CheckTokenSymbol("COLUMN")) p.NextToken();
        auto* field = new TVORKELCreateField(this);
        FCreateFields.Add(field);
        field->DropField = true;
        field->OnlyIfExists = ParseIfExists(false);
        p.MarkExpression();
        field->ExpressionTokens = p.ParseExpression8({}).release();
        field->ExpressionLiteral = p.ExpressionAsString();
        Verifier().CheckFieldTokenType(field->ExpressionTokens);
        field->FieldName = field->ExpressionTokens->FieldName;
        return;
    }

    if (p.CheckTokenSymbol("COLUMN")) p.NextToken();
    if (CheckSymbolIn({"CONSTRAINT", "UNIQUE", "NOCASE", "PRIMARY"})) {
        TVORKELCreateIndex* index = ParseIndexConstraint(line, column);
        // The shared constraint parser does not know which verb came before it, so the flags are
        // set on the index it returns.
        index->AddIndex = add;
        index->RedefineIndex = redefine;
        return;
    }
    auto* field = new TVORKELCreateField(this);
    FCreateFields.Add(field);
    if (add) {
        field->AddField = true;
        field->OnlyIfNotExists = ParseIfExists(true);
        ParseColumnDefinition(field, true);
    } else {
        field->RedefineField = true;
        field->OnlyIfExists = ParseIfExists(false);
        // The type may be left out here, unlike with ADD, because the column already exists.
        ParseColumnDefinition(field, false);
        // Decides whether the next token is a new column name. REDEFINE Qty INTEGER Amount renames
        // the column, while in REDEFINE Qty INTEGER DEFAULT 0 the word DEFAULT is listed and so is
        // no name. A keyword newly allowed at this place must be added to the list, or it will be
        // read as the new name.
        const bool startsNewName =
            !p.TokenAsString().empty() && !p.CheckToken(';') && !p.CheckToken(',') &&
            !p.CheckToken(vorkellb::kTokenEnd) &&
            !CheckSymbolIn({"AT", "DESCRIPTION", "NOT", "NULLABLE", "DEFAULT", "MIN", "MINIMUM", "MAX", "MAXIMUM",
                            "CHARCASE", "COMPRESS", "TEXT", "STOP", "SPACE", "INCLUDE", "INDEX", "BLOB", "LOCALE",
                            "ENCRYPTED", "USER", "LAST", "NOBACKUP"});
        if (startsNewName) {
            p.MarkExpression();
            field->NewExpressionTokens = p.ParseExpression8({}).release();
            Verifier().CheckFieldTokenType(field->NewExpressionTokens);
            field->NewFieldName = field->NewExpressionTokens->FieldName;
            const bool typed = p.ParseDataTypeExpression(field->NewExpressionTokens, {}, true);
            field->NewExpressionLiteral = p.ExpressionAsString();
            // A type written after the new name replaces the one taken from the old name's
            // definition.
            if (typed) TakeDataType(field, field->NewExpressionTokens);
        }
    }
    // A comma ends this alteration, and ParseAlterTable goes on with the next. Otherwise AT comes
    // first and the attributes follow.
    if (!p.CheckToken(',')) {
        if (p.CheckTokenSymbol("AT")) {
            p.NextToken();
            field->AtPos = ParseIntegerLiteral();
            field->AtPosSet = true;
        }
        ParseColumnAttributes(field);
    }
}

// The alterations are optional, so a statement may change table options alone. Once a comma is
// read, ParseAlteration insists on another ADD, REDEFINE or DROP. The options come after the last
// alteration, without a comma before them.
void TVORKELQueryManager::ParseAlterTable() {
    TVORKELExprParser& p = Parser();
    FOnlyIfExists = ParseIfExists(false);
    FResultTableName = ParseTableName();
    if (CheckSymbolIn({"ADD", "REDEFINE", "DROP"})) {
        do {
            ParseAlteration();
        } while (p.SkipToken(','));
    }
    ParseTableOptions(true);
    ParseEndOfStatement();
}

}  // namespace vorkelsq
