// Statement recognition and the items common to all statements: the end of
// statement, table names, table references with their correlation names and
// JOIN lists, WHERE, the COMMIT clause, the join switches, LOCALE and
// ENCRYPTED WITH, and sub-queries.
#include <charconv>

#include "engine/expr/parse/expr_lexer.h"
#include "engine/expr/parse/expr_parser.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/parse_options.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/support/path_utils.h"
#include "platform/core/text.h"

namespace vorkelsq {

using vorkellb::TVORKELExprParser;
using vorkellb::TVORKELExprTree;

namespace {

// Letters a to z made capitals; the second byte of a double-byte character
// is left alone.
std::string UpperCaseKeywords(std::string_view Text) {
    std::string out(Text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        // In code page 932 a second byte can fall in the range of a to z, 0x61 for example, so
        // changing it would turn the character into another one. A lead byte at the very end only
        // moves i past the size, which ends the loop.
        if (platform::IsCp932LeadByte(c)) {
            ++i;
        } else if (c >= 'a' && c <= 'z') {
            out[i] = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// Restores the parser's and checker's error context when a nested statement
// (a sub-query or an operand) has finished, so that later errors name the
// enclosing statement.
class ErrorContextRestore {
public:
    // Saving the parser's text alone is enough as long as both objects hold the same string, which
    // is how RecognizeQueryType sets them. Code that gives them different contexts would need a
    // second saved copy here.
    ErrorContextRestore(TVORKELExprParser& Parser, vorkellb::TVORKELExprVerifier& Verifier)
        : FParser(Parser), FVerifier(Verifier), FSaved(Parser.ErrorContext) {}
    // Being a destructor, this also runs when an exception unwinds the nested parse.
    ~ErrorContextRestore() {
        FParser.ErrorContext = FSaved;
        FVerifier.ErrorContext = FSaved;
    }

private:
    TVORKELExprParser& FParser;
    vorkellb::TVORKELExprVerifier& FVerifier;
    std::string FSaved;
};

// Switches the parser's ObjectContext to a nested query for the length of
// its parse.
class ObjectContextSwitch {
public:
    // FSaved is initialized before the body overwrites ObjectContext, so it holds the enclosing
    // context. Nested switches end in reverse order, each going back to the context just outside
    // it.
    ObjectContextSwitch(TVORKELExprParser& Parser, vorkellb::TVORKELBaseObject* Context)
        : FParser(Parser), FSaved(Parser.ObjectContext) {
        Parser.ObjectContext = Context;
    }
    ~ObjectContextSwitch() { FParser.ObjectContext = FSaved; }

private:
    TVORKELExprParser& FParser;
    vorkellb::TVORKELBaseObject* FSaved;
};

}  // namespace

// Parses one whole statement: RecognizeQueryType consumes the opening words and sets FQueryType,
// then the matching method reads the rest. A query that is already open is left untouched.
// ParseSubQuery passes the enclosing query as CallingQuery; a null caller means there is no
// parent.
void TVORKELQueryManager::ParseQuery(vorkellb::TVORKELQueryManagerServices* CallingQuery) {
    if (FIsOpen) return;
    // The cast gives null for a null caller and also for a caller of another class; both are then
    // treated as having no parent.
    FParentQuery = dynamic_cast<TVORKELQueryManager*>(CallingQuery);
    TVORKELExprParser& p = Parser();
    std::unique_ptr<ErrorContextRestore> restore;
    // This has to come before RecognizeQueryType, which overwrites the error context; made later,
    // it would save the nested statement's own text.
    if (FParentQuery != nullptr) restore = std::make_unique<ErrorContextRestore>(p, Verifier());

    RecognizeQueryType();
    switch (FQueryType) {
        case qtSelect:
            ParseSelect();
            break;
        case qtInsert:
            ParseInsert();
            break;
        case qtUpdate:
            ParseUpdate();
            break;
        case qtDelete:
            ParseDelete();
            break;
        case qtCreateTable:
            ParseCreateTable();
            break;
        case qtCreateIndex:
            ParseCreateIndex();
            break;
        case qtAlterTable:
            ParseAlterTable();
            break;
        case qtStartTransaction:
            ParseStartTransaction();
            break;
        case qtRollback:
            ParseRollback();
            break;
        case qtCommit:
            ParseCommit();
            break;
        // DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR and UPGRADE arrive here,
        // as would a new kind that is given no case above.
        default:
            ParseMaintenance();
            break;
    }
    StatementText = p.StatementAsString();
}

// Finds the statement kind from its first one or two words and leaves the parser on the token
// after them, where the Parse methods take over. FQueryType must be qtNone on entry, because an
// unknown first word is noticed by that value still being there.
void TVORKELQueryManager::RecognizeQueryType() {
    TVORKELExprParser& p = Parser();
    // Only a SELECT may follow an opening parenthesis. Both marks are set after it is passed, so
    // the statement text begins at SELECT.
    if (p.CheckToken('(')) {
        p.NextToken();
        p.MarkStatement();
        p.MarkExpression();
        FUsingParentheses = true;
        if (!p.CheckTokenSymbol("SELECT")) p.ExpectedExpressionError("SELECT", false);
        FQueryType = qtSelect;
    } else {
        p.MarkStatement();
        p.MarkExpression();
        // The kinds whose first word needs TABLE after it.
        struct TableKind {
            std::string_view Word;
            TVORKELQueryType Kind;
        };
        static constexpr TableKind kTableKinds[] = {
            {"ALTER", qtAlterTable},     {"EMPTY", qtEmptyTable},   {"OPTIMIZE", qtOptimizeTable},
            {"EXPORT", qtExportTable},   {"IMPORT", qtImportTable}, {"VERIFY", qtVerifyTable},
            {"REPAIR", qtRepairTable},   {"UPGRADE", qtUpgradeTable}, {"RENAME", qtRenameTable},
        };
        if (p.CheckTokenSymbol("SELECT")) {
            FQueryType = qtSelect;
        } else if (p.CheckTokenSymbol("INSERT")) {
            FQueryType = qtInsert;
        } else if (p.CheckTokenSymbol("UPDATE")) {
            FQueryType = qtUpdate;
        } else if (p.CheckTokenSymbol("DELETE")) {
            FQueryType = qtDelete;
        } else if (p.CheckTokenSymbol("ROLLBACK")) {
            FQueryType = qtRollback;
        } else if (p.CheckTokenSymbol("COMMIT")) {
            FQueryType = qtCommit;
        } else if (p.CheckTokenSymbol("CREATE")) {
            p.NextToken();
            if (p.CheckTokenSymbol("TABLE")) {
                FQueryType = qtCreateTable;
            } else if (p.CheckTokenSymbol("INDEX")) {
                FQueryType = qtCreateIndex;
            } else if (p.CheckTokenSymbol("UNIQUE")) {
                // Just one of UNIQUE and NOCASE is consumed in this method. The flag tells
                // ParseCreateIndex that the word INDEX, perhaps after the other of the two, is
                // still to be read.
                FQueryType = qtCreateIndex;
                FUniqueIndex = true;
            } else if (p.CheckTokenSymbol("NOCASE")) {
                FQueryType = qtCreateIndex;
                FNoCaseIndex = true;
            } else {
                p.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
            }
        } else if (p.CheckTokenSymbol("DROP")) {
            p.NextToken();
            if (p.CheckTokenSymbol("TABLE")) {
                FQueryType = qtDropTable;
            } else if (p.CheckTokenSymbol("INDEX")) {
                FQueryType = qtDropIndex;
            } else {
                p.ExpectedExpressionError("TABLE or INDEX", false);
            }
        } else if (p.CheckTokenSymbol("START")) {
            p.NextToken();
            if (!p.CheckTokenSymbol("TRANSACTION")) p.ExpectedExpressionError("TRANSACTION", false);
            FQueryType = qtStartTransaction;
        } else {
            for (const TableKind& kind : kTableKinds) {
                if (p.CheckTokenSymbol(kind.Word)) {
                    p.NextToken();
                    if (!p.CheckTokenSymbol("TABLE")) p.ExpectedExpressionError("TABLE", false);
                    FQueryType = kind.Kind;
                    break;
                }
            }
            if (FQueryType == qtNone) {
                p.ExpectedExpressionError(
                    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
                    "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
                    false);
            }
        }
    }
    // The step past the last recognized word comes first so that the marked text takes in all the
    // opening words: create table yields the context "CREATE TABLE SQL statement".
    p.NextToken();
    const std::string context = UpperCaseKeywords(p.ExpressionAsString()) + " SQL statement";
    p.ErrorContext = context;
    Verifier().ErrorContext = context;
}

// Does nothing in a sub-query, where the text that follows belongs to the enclosing statement. In
// the top query a semicolon is consumed, whereas the end token stays current.
void TVORKELQueryManager::ParseEndOfStatement() {
    if (!IsTopQuery()) return;
    TVORKELExprParser& p = Parser();
    if (p.SkipToken(';') || p.CheckToken(vorkellb::kTokenEnd)) return;
    p.ExpectedExpressionError("end of statement", false);
}

// Tests the current token without consuming it. A token of any kind but identifier gives false
// before the words are compared, and so does an empty list.
bool TVORKELQueryManager::CheckSymbolIn(KeywordList Words) const {
    TVORKELExprParser& p = Parser();
    if (!p.CheckToken(vorkellb::kTokenIdentifier)) return false;
    for (std::string_view word : Words) {
        if (p.CheckTokenSymbol(word)) return true;
    }
    return false;
}

// Expected is the wording for the error only. The text is copied before NextToken, since the
// parser's token accessors refer to the current token.
std::string TVORKELQueryManager::ParseNameToken(std::string_view Expected) {
    TVORKELExprParser& p = Parser();
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError(Expected, false);
    std::string name = p.TokenAsString();
    p.NextToken();
    return name;
}

// Reads a name with at most one qualifier in front of it: Sales\Orders is returned as one string
// with the backslash in it, and a second backslash is left for the caller. Literal may be null;
// otherwise it is overwritten with the same parts as the source spells them.
std::string TVORKELQueryManager::ParseTableName(std::string* Literal) {
    TVORKELExprParser& p = Parser();
    if (!p.TokenIsSymbol()) p.ExpectedExpressionError("table name", false);
    std::string name = p.TokenAsString();
    if (Literal != nullptr) *Literal = p.TokenLiteralString();
    p.NextToken();
    if (p.SkipToken('\\')) {
        if (!p.TokenIsSymbol()) p.ExpectedExpressionError("table name", false);
        name += '\\';
        name += p.TokenAsString();
        if (Literal != nullptr) {
            Literal->push_back('\\');
            Literal->append(p.TokenLiteralString());
        }
        p.NextToken();
    }
    return name;
}

int32_t TVORKELQueryManager::ParseIntegerLiteral(std::string_view Expected) {
    TVORKELExprParser& p = Parser();
    if (!p.CheckToken(vorkellb::kTokenInteger)) p.ExpectedExpressionError(Expected, false);
    const std::string text = p.TokenAsString();
    int32_t value = 0;
    // from_chars reports overflow through error and stops at the first character that is no digit,
    // so both results are tested. 2147483647 passes and 2147483648 is refused. The parser has not
    // moved yet, so the number is still the current token when the error is raised.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) p.ExpectedExpressionError(Expected, false);
    p.NextToken();
    return value;
}

// Returns an empty string, with nothing consumed, when there is no correlation name. After AS the
// next symbol is taken as the name, even one listed in EndWords. Without AS, EndWords must hold
// the keywords that may follow the table, or a word such as LEFT would become the alias.
std::string TVORKELQueryManager::ParseCorrelationName(KeywordList EndWords, bool RefuseFull) {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("AS")) {
        p.NextToken();
        return ParseNameToken("table correlation name");
    }
    if (!p.TokenIsSymbol() || CheckSymbolIn(EndWords)) return std::string();
    // FULL joins do not exist: a bare FULL here would silently name the
    // table and turn the intended join into something else.
    if (RefuseFull && p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
    std::string alias = p.TokenAsString();
    p.NextToken();
    return alias;
}

// Creates the table entry, puts it in FSourceTables and then resolves its name. Line and Column
// are where the name stands in the source, and CheckDuplicateAlias uses them for its message.
TVORKELSourceTable* TVORKELQueryManager::AddSourceTable(const std::string& TableName, int32_t Line,
                                                        int32_t Column) {
    auto* table = new TVORKELSourceTable(this);
    FSourceTables.Add(table);
    // The count is read after the Add, so output order starts at 1: the first table gets 1, the
    // second 2.
    table->FOutputOrder = static_cast<uint16_t>(FSourceTables.GetCount());
    table->FLine = Line;
    table->FColumn = Column;
    table->ResolveTableName(TableName);
    return table;
}

// Compares without regard to case, so Orders and ORDERS clash when neither has a different alias.
// The table being checked is already in the list and is skipped by its address.
void TVORKELQueryManager::CheckDuplicateAlias(const std::string& Alias, TVORKELSourceTable* SourceTable) {
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        // The parameter hides the method of the same name, hence the explicit this.
        TVORKELSourceTable* other = this->SourceTable(i);
        if (other == SourceTable) continue;
        if (vorkellb::CompareAnsiTextNoCase(other->AliasName(), Alias) == 0) {
            Verifier().GeneralError(other->FLine, other->FColumn,
                                    "Duplicate table or table correlation name " + Alias);
        }
    }
}

// Each part between commas can carry its own chain of JOINs. A comma marks the result as joined
// but adds no join expression, so any condition linking those tables has to come from elsewhere,
// such as WHERE.
void TVORKELQueryManager::ParseTableReferences(KeywordList EndWords) {
    TVORKELExprParser& p = Parser();
    ParseTableReference(EndWords);
    while (p.SkipToken(',')) {
        FJoinedResult = true;
        ParseTableReference(EndWords);
    }
}

// Reads one table, its optional alias and EXCLUSIVE, then the joins that follow. Opening
// parentheses are counted, not nested by recursion, and ParseJoins matches the closing ones
// against that count.
void TVORKELQueryManager::ParseTableReference(KeywordList EndWords) {
    TVORKELExprParser& p = Parser();
    int32_t parentheses = 0;
    while (p.SkipToken('(')) ++parentheses;
    const int32_t line = p.CurLine();
    const int32_t column = p.CurColumn();
    const std::string name = ParseTableName();
    TVORKELSourceTable* table = AddSourceTable(name, line, column);
    const std::string alias = ParseCorrelationName(EndWords, true);
    if (!alias.empty()) table->SetAliasName(alias);
    if (p.CheckTokenSymbol("EXCLUSIVE")) {
        table->FExclusive = true;
        p.NextToken();
    }
    // This must follow SetAliasName, as the alias is what tells two uses of one table apart.
    CheckDuplicateAlias(table->AliasName(), table);
    ParseJoins(parentheses);
}

// Reads a chain of joins, each adding a table and a join expression. After each condition it takes
// as many closing parentheses as are still open. For ((a JOIN b ON x) JOIN c ON y) the count goes
// from 2 to 1 after x and to 0 after y. A further closing parenthesis is left for the caller, as
// it may end a sub-query.
void TVORKELQueryManager::ParseJoins(int32_t OpenParentheses) {
    TVORKELExprParser& p = Parser();
    bool joined = false;
    for (;;) {
        TVORKELJoinType type;
        if (p.CheckTokenSymbol("JOIN")) {
            type = jtInner;
        } else if (p.CheckTokenSymbol("INNER")) {
            p.NextToken();
            p.ErrorIfNotSymbol("JOIN");
            type = jtInner;
        } else if (p.CheckTokenSymbol("LEFT") || p.CheckTokenSymbol("RIGHT")) {
            type = p.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
            p.NextToken();
            if (p.CheckTokenSymbol("OUTER")) p.NextToken();
            p.ErrorIfNotSymbol("JOIN");
        } else {
            break;
        }
        // All branches arrive here with JOIN as the current token: ErrorIfNotSymbol checks a word
        // but does not step over it.
        p.NextToken();
        const int32_t line = p.CurLine();
        const int32_t column = p.CurColumn();
        const std::string name = ParseTableName();
        TVORKELSourceTable* target = AddSourceTable(name, line, column);
        // Only EXCLUSIVE or ON can follow a joined table, because the condition is required; a
        // short list of end words is therefore enough.
        const std::string alias = ParseCorrelationName({"EXCLUSIVE", "ON"}, false);
        if (!alias.empty()) target->SetAliasName(alias);
        if (p.CheckTokenSymbol("EXCLUSIVE")) {
            target->FExclusive = true;
            p.NextToken();
        }
        CheckDuplicateAlias(target->AliasName(), target);
        p.ErrorIfNotSymbol("ON");
        p.NextToken();
        TVORKELExprTree condition = p.ParseExpression1(kJoinOptions);
        // release() gives up the tree held by condition, and the join expression gets the raw
        // pointer along with its target table and type.
        FJoinExpressions.Add(new TVORKELJoinExpression(this, target, condition.release(), type));
        FJoinedResult = true;
        joined = true;
        while (OpenParentheses > 0 && p.SkipToken(')')) --OpenParentheses;
    }
    if (joined) {
        // Where a join condition has just ended, FULL could only begin a further join, so it is
        // refused here by name.
        if (p.CheckTokenSymbol("FULL")) p.InvalidExpressionError(false);
        if (OpenParentheses > 0) p.ExpectedTokenError(')');
    }
}

// Without a WHERE the flag and the tree stay as they were, so a caller can invoke this
// unconditionally.
void TVORKELQueryManager::ParseWhere() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("WHERE")) return;
    p.NextToken();
    FHasWhereExpression = true;
    FWhereExpressionTokens = p.ParseExpression1(kWhereOptions).release();
}

// Accepts COMMIT INTERVAL 100, COMMIT INTERVAL 100 FLUSH and COMMIT FLUSH. INTERVAL has to come
// before FLUSH, and COMMIT alone is an error.
void TVORKELQueryManager::ParseCommitClause() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("COMMIT")) return;
    p.NextToken();
    if (p.CheckTokenSymbol("INTERVAL")) {
        p.NextToken();
        FCommitInterval = ParseIntegerLiteral();
        FCommitIntervalSet = true;
        if (p.CheckTokenSymbol("FLUSH")) {
            FCommitFlush = true;
            p.NextToken();
        }
    } else if (p.CheckTokenSymbol("FLUSH")) {
        FCommitFlush = true;
        p.NextToken();
    } else {
        p.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
    }
}

// The three switches are optional but are tested once each in this order. One written out of order
// stays unread and is left for the caller.
void TVORKELQueryManager::ParseJoinSwitches() {
    TVORKELExprParser& p = Parser();
    if (p.CheckTokenSymbol("NOJOINOPTIMIZE")) {
        FNoJoinOptimizations = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
        FJoinOptimizeCosts = true;
        p.NextToken();
    }
    if (p.CheckTokenSymbol("NOWHEREJOINS")) {
        FNoWhereJoins = true;
        p.NextToken();
    }
}

// Takes either CODE with a number or a locale constant, written as a symbol or a string. Each form
// is checked with the engine manager while its token is still current, and the step past it is
// shared at the end.
void TVORKELQueryManager::ParseLocale() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("LOCALE")) return;
    p.NextToken();
    vorkelen::TVORKELEngineManager& engine = vorkelen::GetEngineManager();
    if (p.CheckTokenSymbol("CODE")) {
        p.NextToken();
        if (!p.CheckToken(vorkellb::kTokenInteger)) p.ExpectedExpressionError("locale code", false);
        const std::string text = p.TokenAsString();
        int32_t code = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
        if (error != std::errc() || end != text.data() + text.size() || !engine.IsValidLocale(code)) {
            p.ExpectedExpressionError("locale code", false);
        }
        FLocaleID = static_cast<uint32_t>(code);
    } else {
        const bool nameToken = p.TokenIsSymbol() || p.TokenIsString();
        const std::string name = nameToken ? p.TokenAsString() : std::string();
        // When the token is neither symbol nor string, name is empty and the test stops before the
        // engine is asked.
        if (!nameToken || !engine.IsValidLocaleConstant(name)) p.ExpectedExpressionError("locale constant", false);
        FLocaleID = static_cast<uint32_t>(engine.ConvertLocaleConstantToID(name));
    }
    FLocaleIDSet = true;
    p.NextToken();
}

void TVORKELQueryManager::ParseEncrypted() {
    TVORKELExprParser& p = Parser();
    if (!p.CheckTokenSymbol("ENCRYPTED")) return;
    p.NextToken();
    p.ErrorIfNotSymbol("WITH");
    p.NextToken();
    if (!p.TokenIsString()) p.ExpectedExpressionError("String", false);
    FEncryptionPassword = p.TokenAsString();
    // An empty password counts as no encryption, yet FEncryptedSet still becomes true. That keeps
    // a statement that names an empty password apart from one without the clause.
    FEncrypted = !FEncryptionPassword.empty();
    FEncryptedSet = true;
    p.NextToken();
}

// The sub-query is parsed by the same parser object, which therefore stands on the token after the
// sub-query when this returns. The object context is put back here, and the error context by
// ParseQuery, which receives this query as the parent.
void TVORKELQueryManager::ParseSubQuery(TVORKELQueryManager* SubQuery) {
    ObjectContextSwitch context(Parser(), SubQuery);
    SubQuery->ParseQuery(this);
}

}  // namespace vorkelsq
