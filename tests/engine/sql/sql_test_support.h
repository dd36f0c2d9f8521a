// Helpers of the SQL parser tests: parsing a statement the way the statement
// manager will (error code 11949, context "SQL statement", the statement's
// position in its script), and rendering a parsed query manager as text so
// that cases are tables of statement and rendering.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/parse/expr_parser.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statement/statement_manager.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/tools/probe_runner.h"

namespace sqltest {

using namespace vorkelsq;

// The whole output and exit status of one vorkel-probe run.
struct ProbeResult {
    // Text that callers compare exactly, line ends included.
    std::string Output;
    // 0 on a successful run; the tests expect 1 when the probe reports an error.
    int Status = 0;
};

// The moved output avoids a copy: a structured binding is not moved implicitly when it is used to
// build the returned value.
inline ProbeResult RunProbe(const std::vector<std::string>& Args) {
    auto [output, status] = probe_test::RunProbeOutput(Args);
    return {std::move(output), status};
}

// A statement manager with one top query; the query is freed first.
struct ParsedStatement {
    // Must stay declared ahead of Query. Members are destroyed in reverse order, and the query was
    // constructed with a raw pointer to this manager, so swapping the two would free the manager
    // while its query still exists.
    std::unique_ptr<TVORKELStatementManager> Statement;
    std::unique_ptr<TVORKELQueryManager> Query;
};

// Loads Text at the given position of a script and parses one statement
// into a new top query. Errors pass to the caller; the returned pair is
// filled before parsing starts, so a failed parse can be inspected through
// Into.
inline void ParseInto(ParsedStatement& Into, std::string_view Text, int32_t Line = 1, int32_t Column = 1) {
    // On reuse of Into the old query has to go before the assignment below frees the manager it
    // was built on.
    Into.Query.reset();
    // With null for both constructor arguments the manager has no session and no database, which
    // is enough for parsing since nothing here opens a table.
    Into.Statement = std::make_unique<TVORKELStatementManager>(nullptr, nullptr);
    Into.Query = std::make_unique<TVORKELQueryManager>(Into.Statement.get());
    vorkellb::TVORKELExprParser& parser = Into.Statement->Parser();
    parser.ErrorContext = "SQL statement";
    parser.ObjectContext = Into.Query.get();
    parser.SetExpression(Text, Line, Column);
    // Steps onto the first token; ParseQuery is called with that token already current.
    parser.NextToken();
    Into.Query->ParseQuery(nullptr);
}

// When parsing throws, the local pair is destroyed with the exception, so a test that wants to
// look at a half-parsed query has to call ParseInto with a pair of its own. Returning the pair is
// fine for the query's pointer to its manager, since both objects live on the heap and keep their
// addresses.
inline ParsedStatement Parse(std::string_view Text, int32_t Line = 1, int32_t Column = 1) {
    ParsedStatement parsed;
    ParseInto(parsed, Text, Line, Column);
    return parsed;
}

namespace detail {

// Indexed directly by FQueryType without a bounds check, so the order has to match the numeric
// values of the statement kinds, and a new kind needs an entry at its own position. There are 23
// entries, so 22 is the highest usable value.
inline const char* const kKindNames[] = {
    "?",           "SELECT",       "INSERT",         "UPDATE",      "DELETE",        "CREATE TABLE",
    "ALTER TABLE", "EMPTY TABLE",  "OPTIMIZE TABLE", "EXPORT TABLE", "IMPORT TABLE", "VERIFY TABLE",
    "REPAIR TABLE", "UPGRADE TABLE", "DROP TABLE",   "RENAME TABLE", "CREATE INDEX", "DROP INDEX",
    "START TRANSACTION", "ROLLBACK", "COMMIT",        "BACKUP",      "RESTORE",
};
// Indexed by FMergeType of a merged query; the blank entry 0 stands for a query that is not
// merged.
inline const char* const kMergeNames[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT",
                                          "EXCEPT ALL"};
// Indexed by CalculationType. ResultFieldText looks in here only after it has ruled out rcNone.
inline const char* const kCalcNames[] = {"", "sum", "runsum", "min", "max", "avg", "stddev", "stddevsum",
                                         "count", "list"};
// Indexed by JoinType of a join expression, in the order of its values.
inline const char* const kJoinNames[] = {"", "INNER", "LEFT", "RIGHT", "FULL"};

// Expression trees are rendered by the expression tests' own function, so both groups of tests
// share one notation.
inline std::string Shape(const vorkellb::TVORKELExprToken* Token) { return exprtest::Shape(Token); }

// Collects the parts of one rendering and puts "; " between them, never in front of the first.
// Adding "DISTINCT" with an empty value and then "top" with "5" gives "DISTINCT; top=5".
class Writer {
public:
    // An empty value leaves out the equals sign as well, so it looks just like a flag. Callers
    // whose value may be empty but still matters wrap it in quotes, as the description does.
    void Add(std::string_view Key, const std::string& Value) {
        if (!FText.empty()) FText += "; ";
        FText += Key;
        if (!Value.empty()) {
            FText += '=';
            FText += Value;
        }
    }
    // A flag that is off leaves no trace, which keeps expected strings down to what the statement
    // really set.
    void Flag(bool On, std::string_view Key) {
        if (On) Add(Key, "");
    }
    std::string FText;
};

// Item receives the untyped object pointer and does the cast to the element type itself. An empty
// list renders as "[]"; most callers test the count first, so that an absent list leaves no key at
// all.
template <typename Fn>
std::string List(const vorkellb::TVORKELObjectList& Items, Fn&& Item) {
    std::string out = "[";
    for (int32_t i = 0; i < Items.GetCount(); ++i) {
        if (i > 0) out += ", ";
        out += Item(Items.GetObjectAt(i));
    }
    return out + "]";
}

// The expression comes first, then its calculation in braces, then the name. A sum over column a
// of alias t adds "{sum t.a}", and a list calculation also shows its separator in quotes.
inline std::string ResultFieldText(TVORKELResultField& f) {
    std::string out = Shape(f.ExpressionTokens);
    if (f.CalculationType != rcNone) {
        out += std::string("{") + kCalcNames[f.CalculationType];
        // The column is left out when the calculation has no plain column name, and the alias
        // prefix when no alias is set.
        if (!f.FieldName().empty()) out += " " + (f.AliasName.empty() ? "" : f.AliasName + ".") + f.FieldName();
        if (f.CalculationType == rcList) out += " sep '" + f.ListSeparator + "'";
        out += "}";
    }
    // The aggregate mark wins when both properties are set, so a field carries at most one of the
    // two.
    if (f.IsAggregateExpression) out += "{aggexpr}";
    else if (f.IsExpression) out += "{expr}";
    // Generated names stay out of the rendering; an AS part therefore means that the name was not
    // assigned automatically.
    if (!f.AutoResultName) out += " AS " + f.ResultName;
    return out;
}

// An index without a name is shown as "<primary>". A unique index i on b descending and a reads "i
// (b DESC,a) UNIQUE".
inline std::string IndexText(TVORKELCreateIndex& x) {
    std::string out = x.IndexName.empty() ? std::string("<primary>") : x.IndexName;
    out += " (";
    for (int32_t i = 0; i < x.FieldCount(); ++i) {
        if (i > 0) out += ",";
        out += x.Field(i)->FieldName;
        if (x.Field(i)->Descending) out += " DESC";
    }
    out += ")";
    if (x.Unique) out += " UNIQUE";
    if (x.CaseInsensitive) out += " NOCASE";
    // Level 0 is left out, so a rendering cannot tell a compression of 0 that was asked for from
    // one that was not mentioned.
    if (x.CompressionLevel != 0) out += " compress " + std::to_string(x.CompressionLevel);
    if (x.NoKeyStats) out += " NOKEYSTATS";
    if (x.AddIndex) out += " ADD";
    if (x.RedefineIndex) out += " REDEFINE";
    if (x.DropIndex) out += " DROP";
    return out;
}

// The ADD, REDEFINE or DROP action goes in front of the name, and a new name follows an arrow:
// redefining b as bb starts with "REDEFINE b->bb".
inline std::string CreateFieldText(TVORKELCreateField& f) {
    std::string out;
    if (f.AddField) out += "ADD ";
    if (f.RedefineField) out += "REDEFINE ";
    if (f.DropField) out += "DROP ";
    out += f.FieldName;
    if (!f.NewFieldName.empty()) out += "->" + f.NewFieldName;
    // Type and subtype are printed as their raw numbers, so expected strings depend on the values
    // of those constants. A type of 0 means none was given, as with a dropped column.
    if (f.DataType != 0) {
        out += " " + std::to_string(f.DataType) + "/" + std::to_string(f.SubType);
        // Decimals appear only when they are not 0: length 10 with 2 decimals gives "(10,2)",
        // length 20 alone gives "(20)".
        if (f.Length != 0 || f.Decimals != 0) {
            out += "(" + std::to_string(f.Length) + (f.Decimals != 0 ? "," + std::to_string(f.Decimals) : "") + ")";
        }
    }
    if (f.AtPos != 0) out += " AT " + std::to_string(f.AtPos);
    if (f.DescriptionSet) out += " desc '" + f.Description + "'";
    // RequiredSet tells whether the statement said anything about NULL, Required what it said. A
    // column that is silent on the point gets neither word.
    if (f.RequiredSet) out += f.Required ? " NOT NULL" : " NULLABLE";
    // Testing the Set flag and not the text keeps an empty default visible as something the
    // statement gave.
    if (f.DefaultValueSet) out += " default " + f.DefaultValue;
    if (f.MinimumValueSet) out += " min " + f.MinimumValue;
    if (f.MaximumValueSet) out += " max " + f.MaximumValue;
    if (f.CharCaseSet) out += " case " + std::to_string(f.CharCase);
    if (f.CompressionSet) out += " compress " + std::to_string(f.Compression);
    if (f.OnlyIfExists) out += " IF EXISTS";
    if (f.OnlyIfNotExists) out += " IF NOT EXISTS";
    return out;
}

// Uses "|" without blanks, unlike List, so a list of plain strings reads "[a|b]" and stands apart
// from a list of parsed objects.
inline std::string StringListText(const platform::TStringList& List) {
    std::string out = "[";
    for (int i = 0; i < List.Count(); ++i) out += (i > 0 ? "|" : "") + List[i];
    return out + "]";
}

}  // namespace detail

// The statement kind, then each part that differs from a new query
// manager's, in a fixed order, as "key=value" separated by "; ".
inline std::string Render(TVORKELQueryManager& q) {
    using namespace detail;
    Writer w;
    // The kind is written unconditionally, so a rendering is never empty and a nested one always
    // opens with its own kind.
    w.Add(kKindNames[q.FQueryType], "");
    w.Flag(q.FUsingParentheses, "(");
    w.Flag(q.FIdentityOnly, "@@IDENTITY");
    w.Flag(q.FDistinctResult, "DISTINCT");
    w.Flag(q.FSelectAllColumns, "*");
    w.Flag(q.FUniqueIndex, "UNIQUE");
    w.Flag(q.FNoCaseIndex, "NOCASE");
    w.Flag(q.FOnlyIfExists, "IF EXISTS");
    w.Flag(q.FOnlyIfNotExists, "IF NOT EXISTS");
    if (q.FResultFields.GetCount() > 0) {
        w.Add("items", List(q.FResultFields, [](auto* o) { return ResultFieldText(*static_cast<TVORKELResultField*>(o)); }));
    }
    if (q.FHiddenResultFields.GetCount() > 0) {
        w.Add("hidden",
              List(q.FHiddenResultFields, [](auto* o) { return ResultFieldText(*static_cast<TVORKELResultField*>(o)); }));
    }
    if (!q.FResultTableName.empty()) w.Add("table", q.FResultTableName);
    if (!q.FNewResultTableName.empty()) w.Add("to", q.FNewResultTableName);
    if (!q.FResultIndexName.empty()) w.Add("index", q.FResultIndexName);
    if (q.FSourceTables.GetCount() > 0) {
        w.Add("from", List(q.FSourceTables, [](auto* o) {
                  auto* t = static_cast<TVORKELSourceTable*>(o);
                  // The number in front is the output order of the table, not its place in this
                  // list.
                  std::string out = std::to_string(t->FOutputOrder) + ":" + t->TableName();
                  // Replaces the text built above when a database is known, for example "1:dir|t"
                  // where it would have been "1:t".
                  if (!t->DatabaseName().empty()) out = std::to_string(t->FOutputOrder) + ":" + t->DatabaseName() + "|" + t->TableName();
                  // Resolving a name makes the table name the alias when none was given, so an
                  // alias is worth showing only where the two differ.
                  if (t->AliasName() != t->TableName()) out += " " + t->AliasName();
                  if (t->FExclusive) out += " EXCLUSIVE";
                  return out;
              }));
    }
    w.Flag(q.FJoinedResult, "joined");
    if (q.FJoinExpressions.GetCount() > 0) {
        w.Add("joins", List(q.FJoinExpressions, [](auto* o) {
                  auto* j = static_cast<TVORKELJoinExpression*>(o);
                  return std::string(kJoinNames[j->JoinType]) + " " + j->TargetTable->AliasName() + " ON " +
                         Shape(j->JoinTokens);
              }));
    }
    if (q.FUpdateFields.GetCount() > 0) {
        w.Add("columns", List(q.FUpdateFields, [](auto* o) {
                  auto* f = static_cast<TVORKELUpdateField*>(o);
                  return (f->AliasName.empty() ? "" : f->AliasName + ".") + f->FieldName;
              }));
    }
    if (q.FUpdateValues.GetCount() > 0) {
        w.Add("values", List(q.FUpdateValues, [](auto* o) {
                  return Shape(static_cast<TVORKELUpdateValue*>(o)->ExpressionTokens);
              }));
    }
    if (q.FHasWhereExpression) w.Add("where", Shape(q.FWhereExpressionTokens));
    if (q.FGroupByFields.GetCount() > 0) {
        w.Add("group", List(q.FGroupByFields, [](auto* o) {
                  auto* g = static_cast<TVORKELGroupByField*>(o);
                  // A column given by position has no name and is shown by its number, as in "#2";
                  // a named one gets its alias prefix only if it has an alias. The order columns
                  // below follow the same rule.
                  return g->FieldName.empty() ? "#" + std::to_string(g->FieldNum)
                                              : (g->AliasName.empty() ? "" : g->AliasName + ".") + g->FieldName;
              }));
    }
    if (q.FHasHavingExpression) w.Add("having", Shape(q.FHavingExpressionTokens));
    // Depends on the flag and not on the number of columns, so a result marked as ordered without
    // any order column still shows, as "order=[]".
    if (q.FOrderedResult) {
        std::string order = List(q.FOrderByFields, [](auto* o) {
            auto* g = static_cast<TVORKELOrderByField*>(o);
            std::string out = g->FieldName.empty() ? "#" + std::to_string(g->FieldNum)
                                                   : (g->AliasName.empty() ? "" : g->AliasName + ".") + g->FieldName;
            return g->Descending ? out + " DESC" : out;
        });
        if (q.FAutoOrderedResult) order += " auto";
        if (q.FOrderByCaseInsensitive) order += " NOCASE";
        w.Add("order", order);
    }
    // The unset value is -1, which keeps a limit of 0 rows visible.
    if (q.FTopRows != -1) w.Add("top", std::to_string(q.FTopRows));
    if (q.FLocaleIDSet) w.Add("locale", std::to_string(q.FLocaleID));
    // Switching encryption off is something a statement can say, hence the separate Set flag; the
    // quotes keep an empty password recognisable.
    if (q.FEncryptedSet) w.Add("encrypted", std::string(q.FEncrypted ? "on" : "off") + " '" + q.FEncryptionPassword + "'");
    w.Flag(q.FNoJoinOptimizations, "NOJOINOPTIMIZE");
    w.Flag(q.FJoinOptimizeCosts, "JOINOPTIMIZECOSTS");
    w.Flag(q.FNoWhereJoins, "NOWHEREJOINS");
    if (q.FCommitIntervalSet) w.Add("interval", std::to_string(q.FCommitInterval));
    w.Flag(q.FCommitFlush, "FLUSH");
    if (q.FTransactionTables->Count() > 0) w.Add("with", StringListText(*q.FTransactionTables));
    if (q.FCreateFields.GetCount() > 0) {
        w.Add("fields", List(q.FCreateFields, [](auto* o) { return CreateFieldText(*static_cast<TVORKELCreateField*>(o)); }));
    }
    if (q.FCreateIndexes.GetCount() > 0) {
        w.Add("indexes", List(q.FCreateIndexes, [](auto* o) { return IndexText(*static_cast<TVORKELCreateIndex*>(o)); }));
    }
    if (q.FCreateTextIndex) w.Add("text index", IndexText(*q.FCreateTextIndex));
    if (q.FStopWordsSet) w.Add("stop words", StringListText(*q.FStopWords));
    if (q.FSpaceCharsSet) w.Add("space chars", "'" + vorkellb::CharSetToText(q.FSpaceChars) + "'");
    if (q.FIncludeCharsSet) w.Add("include chars", "'" + vorkellb::CharSetToText(q.FIncludeChars) + "'");
    if (q.FDescriptionSet) w.Add("description", "'" + q.FDescription + "'");
    if (q.FIndexPageSizeSet) w.Add("index page size", std::to_string(q.FIndexPageSize));
    if (q.FBlobBlockSizeSet) w.Add("blob block size", std::to_string(q.FBlobBlockSize));
    if (q.FUserMajorVersionSet) w.Add("major", std::to_string(q.FUserMajorVersion));
    if (q.FUserMinorVersionSet) w.Add("minor", std::to_string(q.FUserMinorVersion));
    if (q.FLastAutoInc != -1) w.Add("last autoinc", std::to_string(q.FLastAutoInc));
    w.Flag(q.FStructureAltered, "altered");
    w.Flag(q.FNoBackups, "NOBACKUP");
    w.Flag(q.FForceIndexRebuild, "FORCEINDEXREBUILD");
    w.Flag(q.FResultExclusive, "EXCLUSIVE");
    if (!q.FResultFile.empty()) w.Add("file", q.FResultFile);
    // This and the format tests below compare with literal defaults. If a new query manager
    // started with other values, statements that never mention a format would gain these keys.
    if (q.FDelimiter != ',') w.Add("delimiter", std::string(1, q.FDelimiter));
    w.Flag(q.FHeaders, "HEADERS");
    if (q.FFields) w.Add("columns", StringListText(*q.FFields));
    if (q.FDateFormat != "yyyy-mm-dd") w.Add("date", q.FDateFormat);
    if (q.FTimeFormat != "hh:mm:ss.zzz ampm") w.Add("time", q.FTimeFormat);
    if (q.FDecSeparator != '.') w.Add("decimal", std::string(1, q.FDecSeparator));
    // Merged queries are full query managers, so Render calls itself and puts the result in
    // parentheses: "UNION=(SELECT; ...)". Deeper merges nest in the same way.
    for (int32_t i = 0; i < q.FMergeQueries.GetCount(); ++i) {
        auto* m = static_cast<TVORKELQueryManager*>(q.FMergeQueries.GetObjectAt(i));
        w.Add(kMergeNames[m->FMergeType], "(" + Render(*m) + ")");
    }
    for (int32_t i = 0; i < q.FSubQueries.GetCount(); ++i) {
        auto* s = static_cast<TVORKELQueryManager*>(q.FSubQueries.GetObjectAt(i));
        // The query that feeds an INSERT sits in the same list as ordinary sub-queries and is told
        // apart by its SubSelectType.
        w.Add(s->SubSelectType == TVORKELSubSelectType::stInsertSelect ? "insert select" : "sub", "(" + Render(*s) + ")");
    }
    return w.FText;
}

}  // namespace sqltest
