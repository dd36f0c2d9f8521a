// Results and changes compared with SQLite's on seeded random tables and
// statements.
//
// Both engines get the same three tables (same primary and secondary
// indexes, same rows) and run the same statements, written once and
// rendered in each dialect where they differ (TOP n after ORDER BY here,
// LIMIT n there; a joined UPDATE or DELETE). Every SELECT runs in each
// result kind this engine can give it: canned, and live where the engine
// can produce a live result. INSERT ... SELECT, UPDATE and DELETE (with
// conditions, sub-queries, joins, and conditions that read their own
// table) run on both sides from the same start, and the whole tables are
// compared afterwards. Parameters of every type are bound on both sides.
// Joins that this dialect does not have (FULL) must be refused with a
// parse error, and values out of a column's range must be refused with
// the table left as it was.
//
// The statements stay within what both must agree on: no '' literals (an
// empty string is NULL here), NULLs only in a column that no condition
// compares (NULL = NULL is true here), every column qualified, AVG over
// FLOAT only and compared with COALESCE(AVG(x), 0) (an AVG over no values
// is 0 here), only lowercase letters in strings, floats that are exact
// binary fractions. Results are compared as multisets of rows, numbers to
// nine significant digits. A mismatch prints the seed, the statements run
// so far and the statement.
//
// VORKEL_LONG_TESTS=1 runs many more seeds; VORKEL_DIFF_SEEDS=67-400 runs
// the seeds of that range. The test prints how many statements it
// compared, per kind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/values/numbers/bcd.h"
#include "engine/storage/values/data_types.h"
#include "engine/storage/values/engine_values.h"
#include "engine/storage/values/text/literal_text.h"
#include "platform/core/byte_image.h"
#include "tests/engine/cursor/cursor_test_support.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/differential/result_rows.h"

namespace {

// Forms whose faults are being mended elsewhere; each is switched on once
// the engine computes it right.
// A join written after an outer join: (a LEFT JOIN b) JOIN c, RIGHT chains.
constexpr bool kGenerateJoinsAfterOuterJoins = true;
// UPDATE and DELETE whose IN sub-query reads the table they change, on a
// column with a secondary index (i1, s) and on one without (i2).
constexpr bool kGenerateSelfReadingChangesOnIndexedColumns = true;
constexpr bool kGenerateSelfReadingChangesOnPlainColumns = true;
// UPDATE of an indexed column (i1, s) that its own condition reads: rows
// that move in the index while the statement walks it are skipped.
constexpr bool kGenerateUpdatesOfIndexedColumnsTheConditionReads = true;
// Parameters whose context makes them strings.
constexpr bool kGenerateStringParameters = true;
// INSERT ... SELECT through a live result of the SELECT.
constexpr bool kGenerateLiveInsertSelect = true;
// Values out of the range of the column or type they are stored in.
constexpr bool kGenerateOutOfRangeValues = true;

using differential::Render;
using differential::Row;
using differential::Rows;

// ---- Values -------------------------------------------------------------------------

// Numbers to nine significant digits (so 2, 2.0 and 2.000000001 agree),
// anything else as it is; NULL is the empty text in both engines.
std::string Normalize(const std::string& Field) {
    if (Field.empty()) return Field;
    char* end = nullptr;
    const double value = std::strtod(Field.c_str(), &end);
    if (end == nullptr || *end != '\0') return Field;
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value == 0 ? 0.0 : value);
    return text;
}

Rows Sorted(Rows Value) {
    for (Row& row : Value) {
        for (std::string& field : row) field = Normalize(field);
    }
    std::sort(Value.begin(), Value.end());
    return Value;
}

// A parameter's value, bound to SQLite as it is and written into this
// engine's slot as the type the statement reports for the parameter.
struct Param {
    enum Kind { Integer, Real, Text, Null } Type = Null;
    int64_t Int = 0;
    double Float = 0;
    std::string String;
};

std::string ParamText(const Param& Value) {
    switch (Value.Type) {
        case Param::Integer: return std::to_string(Value.Int);
        case Param::Real: return Normalize(std::to_string(Value.Float));
        case Param::Text: return "'" + Value.String + "'";
        default: return "NULL";
    }
}

// One statement in both dialects, with its parameters.
struct Statement {
    std::string Vorkel;
    std::string Sqlite;
    std::vector<Param> Params;
};

std::string Describe(const Statement& S) {
    std::string text = "statement: " + S.Vorkel + "\nSQLite:    " + S.Sqlite;
    if (!S.Params.empty()) {
        text += "\nparams:";
        for (const Param& p : S.Params) text += " " + ParamText(p);
    }
    return text;
}

// ---- The random schema, data and statements ---------------------------------------------

class Generator {
public:
    explicit Generator(uint32_t Seed) : FRandom(Seed) {}

    int Int(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRandom); }
    bool Chance(int Percent) { return Int(1, 100) <= Percent; }
    template <typename T>
    const T& Pick(const std::vector<T>& Items) {
        return Items[static_cast<std::size_t>(Int(0, static_cast<int>(Items.size()) - 1))];
    }

    // Tables a and b: a unique key, two small integer columns with
    // duplicates, a float of quarters, a short string and a nullable integer
    // that no condition reads; i1 and s are indexed, i2 and f are not.
    // Table c: one column of each type that parameters are given for.
    std::vector<std::string> Schema() const {
        std::vector<std::string> statements;
        for (const char* table : {"a", "b"}) {
            const std::string t = table;
            statements.push_back("CREATE TABLE " + t +
                                 " (id INTEGER PRIMARY KEY, i1 INTEGER, i2 INTEGER, f FLOAT, s VARCHAR(6), n INTEGER)");
            statements.push_back("CREATE INDEX " + t + "_i1 ON " + t + " (i1)");
            statements.push_back("CREATE INDEX " + t + "_s ON " + t + " (s)");
        }
        statements.push_back(
            "CREATE TABLE c (id INTEGER PRIMARY KEY, sm SMALLINT, w WORD, i INTEGER, li LARGEINT, f FLOAT, "
            "m NUMERIC(10,2), b BOOLEAN, d DATE, t TIME, ts TIMESTAMP, s VARCHAR(8), ch CHAR(4), mo MEMO)");
        statements.push_back("CREATE INDEX c_d ON c (d)");
        return statements;
    }

    std::vector<std::string> Data() {
        std::vector<std::string> statements;
        for (const char* table : {"a", "b"}) {
            const int count = Chance(10) ? 0 : Int(1, 25);
            for (int id = 1; id <= count; ++id) {
                const std::string n = Chance(30) ? "NULL" : std::to_string(Int(0, 3));
                statements.push_back(std::string("INSERT INTO ") + table + " (id, i1, i2, f, s, n) VALUES (" +
                                     std::to_string(id * 3) + ", " + std::to_string(Int(0, 4)) + ", " +
                                     std::to_string(Int(-3, 6)) + ", " + FloatLiteral() + ", '" + Text() + "', " +
                                     n + ")");
            }
        }
        const int count = Int(2, 12);
        for (int id = 1; id <= count; ++id) {
            statements.push_back("INSERT INTO c (id, sm, w, i, li, f, m, b, d, t, ts, s, ch, mo) VALUES (" +
                                 std::to_string(id) + ", " + std::to_string(Int(-300, 300)) + ", " +
                                 std::to_string(Int(0, 60000)) + ", " + std::to_string(Int(-100000, 100000)) + ", " +
                                 std::to_string(int64_t{Int(-1000, 1000)} * 10000000000LL) + ", " + FloatLiteral() +
                                 ", " + MoneyLiteral() + ", " + (Chance(50) ? "TRUE" : "FALSE") + ", '" + DateText() +
                                 "', '" + TimeText() + "', '" + DateText() + " " + TimeText() + "', '" + Text() +
                                 "', '" + Word4() + "', '" + Text() + " " + Text() + "')");
        }
        return statements;
    }

    // ---- Queries

    Statement Query() {
        switch (Int(0, 11)) {
            case 0:
            case 1: return Projection();
            case 2:
            case 3: return Join();
            case 4:
            case 5: return Grouped();
            case 6: return Distinct();
            case 7: return SetOperation();
            case 8: return Top();
            case 9: return JoinChain();
            default: return SubSelect();
        }
    }

    // A join list with a FULL join, which the dialect does not have.
    Statement FullJoin() {
        return Same("SELECT a.id, b.id FROM a FULL JOIN b ON a.i1 = b.i1");
    }

    // ---- Changes

    Statement Change() {
        switch (Int(0, 9)) {
            case 0:
            case 1:
            case 2: return InsertSelect();
            case 3:
            case 4:
            case 5: return Update();
            default: return Delete();
        }
    }

    // ---- Parameters of every type, on table c.

    struct TypedColumn {
        const char* Name;
        bool String;
    };
    Statement Parameterised() {
        static const std::vector<TypedColumn> columns = {
            {"sm", false}, {"w", false}, {"i", false}, {"li", false}, {"f", false}, {"m", false},
            {"b", false},  {"d", false}, {"t", false}, {"ts", false}, {"mo", false}, {"s", true}, {"ch", true},
        };
        std::vector<TypedColumn> usable;
        for (const TypedColumn& c : columns) {
            if (!c.String || kGenerateStringParameters) usable.push_back(c);
        }
        const std::string column = Pick(usable).Name;
        Statement s;
        // A memo is stored, never compared.
        const int form = Int(column == "mo" ? 1 : 0, 2);
        if (form == 0) {
            static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
            const std::string op = column == "b" ? Pick(std::vector<std::string>{"=", "<>"}) : Pick(ops);
            s.Vorkel = s.Sqlite = "SELECT c.id, c." + column + " FROM c WHERE c." + column + " IS NOT NULL AND c." + column + " " + op + " ?";
            // Never NULL, and never compared with NULL: NULL = NULL holds here.
            s.Params = {ValueFor(column, false)};
        } else if (form == 1) {
            s.Vorkel = s.Sqlite = "UPDATE c SET " + column + " = ? WHERE c.id " + Pick(std::vector<std::string>{"=", "<=", ">"}) + " ?";
            s.Params = {ValueFor(column), IntParam(Int(1, 12))};
        } else {
            s.Vorkel = s.Sqlite = "INSERT INTO c (id, " + column + ") VALUES (?, ?)";
            s.Params = {IntParam(100 + FNextKey++), ValueFor(column)};
        }
        return s;
    }

    // A value stored where it does not fit; the engine must refuse it and
    // leave table c as it was.
    Statement OutOfRange() {
        const std::vector<std::string> forms = {
            "INSERT INTO c (id, sm) VALUES (" + std::to_string(500 + FNextKey++) + ", 70000)",
            "INSERT INTO c (id, i) VALUES (" + std::to_string(500 + FNextKey++) + ", 99999999999)",
            "INSERT INTO c (id, w) VALUES (" + std::to_string(500 + FNextKey++) + ", -1)",
            "UPDATE c SET i = 3000000000",
            "UPDATE c SET sm = c.sm + 40000",
            "UPDATE c SET w = 70000 WHERE c.id >= 1",
            "UPDATE c SET m = 1E20",
            "INSERT INTO c (id, i) VALUES (" + std::to_string(500 + FNextKey++) + ", CAST(99999999999 AS INTEGER))",
        };
        return Same(Pick(forms));
    }

private:
    std::string Text() {
        std::string text;
        const int length = Int(1, 3);
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + Int(0, 2));
        return text;
    }
    std::string Word4() {
        std::string text;
        for (int i = 0; i < 4; ++i) text += static_cast<char>('a' + Int(0, 2));
        return text;
    }
    std::string IntLiteral() { return std::to_string(Int(-2, 6)); }
    std::string FloatLiteral() {
        char f[32];
        std::snprintf(f, sizeof f, "%.2f", Int(-8, 8) / 4.0);
        return f;
    }
    std::string MoneyLiteral() {
        char m[32];
        std::snprintf(m, sizeof m, "%.2f", Int(-4000, 4000) / 4.0);
        return m;
    }
    std::string DateText() {
        char d[16];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", Int(1998, 2002), Int(1, 12), Int(1, 28));
        return d;
    }
    std::string TimeText() {
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", Int(0, 23), Int(0, 59), Int(0, 59));
        return t;
    }
    static Param IntParam(int64_t Value) { return {Param::Integer, Value, 0, {}}; }
    static Param RealParam(double Value) { return {Param::Real, 0, Value, {}}; }
    static Param TextParam(std::string Value) { return {Param::Text, 0, 0, std::move(Value)}; }

    Param ValueFor(const std::string& Column, bool MayBeNull = true) {
        if (MayBeNull && Chance(8)) return {};
        if (Column == "sm") return IntParam(Int(-300, 300));
        if (Column == "w") return IntParam(Int(0, 60000));
        if (Column == "i") return IntParam(Int(-100000, 100000));
        if (Column == "li") return IntParam(int64_t{Int(-1000, 1000)} * 10000000000LL);
        if (Column == "f") return RealParam(Int(-8, 8) / 4.0);
        if (Column == "m") return RealParam(Int(-4000, 4000) / 4.0);
        if (Column == "b") return IntParam(Int(0, 1));
        if (Column == "d") return TextParam(DateText());
        if (Column == "t") return TextParam(TimeText());
        if (Column == "ts") return TextParam(DateText() + " " + TimeText());
        if (Column == "ch") return TextParam(Word4());
        if (Column == "mo") return TextParam(Text() + " " + Text() + " " + Text());
        return TextParam(Text());
    }

    // One comparable (never NULL) column and a literal of its kind.
    std::pair<std::string, std::string> ColumnAndLiteral(const std::string& T) {
        switch (Int(0, 4)) {
            case 0: return {T + ".id", std::to_string(Int(0, 80))};
            case 1: return {T + ".i1", IntLiteral()};
            case 2: return {T + ".i2", IntLiteral()};
            case 3: return {T + ".f", FloatLiteral()};
            default: return {T + ".s", "'" + Text() + "'"};
        }
    }

    std::string Atom(const std::string& T) {
        static const std::vector<std::string> ops = {"=", "<>", "<", "<=", ">", ">="};
        auto [column, literal] = ColumnAndLiteral(T);
        switch (Int(0, 5)) {
            case 0: {
                auto [low, high] = std::make_pair(Int(-2, 4), Int(0, 6));
                if (column.ends_with(".s") || column.ends_with(".f")) return column + " " + Pick(ops) + " " + literal;
                return column + " BETWEEN " + std::to_string(low) + " AND " + std::to_string(high);
            }
            case 1:
                if (column.ends_with(".s")) {
                    const std::string a = Text();
                    const std::string b = Text();
                    // Long lists of texts and FLOATs too, from the values
                    // drawn; letter case must not match.
                    if (a < b) {
                        std::string upper = a;
                        for (char& letter : upper) letter = static_cast<char>(letter - 'a' + 'A');
                        return column + " IN ('" + a + "', 'ccc', '" + upper + "', '" + b + "', 'bab', 'cb', " +
                               "'aab', 'ba', '" + b + "')";
                    }
                    return column + " IN ('" + a + "', '" + b + "')";
                }
                if (column.ends_with(".f")) {
                    const std::string op = Pick(ops);
                    if (literal.starts_with("-")) {
                        return column + " IN (" + literal + ", 0.25, -1.5, 2, 1.75, 0.5, -0.75, 1.00, -2.00, " +
                               literal + ")";
                    }
                    return column + " " + op + " " + literal;
                }
                {
                    const std::string a = IntLiteral();
                    const std::string b = IntLiteral();
                    const std::string c = IntLiteral();
                    // Now and then a list long enough to be held as a sorted
                    // array, made from the values drawn, so that every
                    // seed's sequence of draws stays as it was.
                    if (a == "6") {
                        return column + " IN (" + a + ", " + b + ", -7, " + c + ", 9, -1, 11, 13, 0, -15, " + b + ")";
                    }
                    return column + " IN (" + a + ", " + b + ", " + c + ")";
                }
            case 2: return T + ".i1 " + Pick(ops) + " " + T + ".i2";
            default: return column + " " + Pick(ops) + " " + literal;
        }
    }

    std::string Condition(const std::string& T, int Depth = 0) {
        if (Depth >= 2 || Chance(45)) return Atom(T);
        switch (Int(0, 2)) {
            case 0: return "(" + Condition(T, Depth + 1) + " AND " + Condition(T, Depth + 1) + ")";
            case 1: return "(" + Condition(T, Depth + 1) + " OR " + Condition(T, Depth + 1) + ")";
            default: return "NOT (" + Condition(T, Depth + 1) + ")";
        }
    }
    std::string Where(const std::string& T) { return Chance(70) ? " WHERE " + Condition(T) : ""; }

    std::string Item(const std::string& T) {
        switch (Int(0, 7)) {
            case 0: return T + ".i1 + " + T + ".i2";
            case 1: return T + ".i2 * " + std::to_string(Int(-2, 3));
            case 2: return T + ".id - " + T + ".i1";
            case 3: return T + ".n";
            case 4: return T + ".f";
            case 5: return T + ".s";
            default: return T + (Chance(50) ? ".i1" : ".i2");
        }
    }
    std::string Items(const std::string& T, int Count) {
        std::string list;
        for (int i = 0; i < Count; ++i) list += (i ? ", " : "") + Item(T);
        return list;
    }
    static Statement Same(const std::string& Text) { return {Text, Text, {}}; }

    Statement Projection() { return Same("SELECT " + Items("a", Int(1, 3)) + " FROM a" + Where("a")); }

    Statement Join() {
        const bool outer = Chance(50);
        const std::string on = Pick(std::vector<std::string>{"i1", "i2", "s"});
        std::string text = "SELECT " + Items("a", Int(1, 2)) + ", " + Items("b", Int(1, 2)) + " FROM a " +
                           (outer ? "LEFT OUTER JOIN" : "INNER JOIN") + " b ON a." + on + " = b." + on;
        // No condition on the columns of a left outer join's target.
        if (Chance(60)) text += " WHERE " + (outer || Chance(50) ? Condition("a") : Condition("b"));
        return Same(text);
    }

    // Three or four tables joined in the order written, mixing inner, LEFT
    // and RIGHT joins; the chain is read as ((a J1 b) J2 a2) J3 b2.
    Statement JoinChain() {
        const std::vector<std::pair<std::string, std::string>> tables = {{"b", "b"}, {"a", "a2"}, {"b", "b2"}};
        const int joins = Int(2, 3);
        std::string from = "a";
        std::string items = Items("a", 1);
        std::vector<std::string> aliases = {"a"};
        bool outerSoFar = false;
        for (int j = 0; j < joins; ++j) {
            if (outerSoFar && !kGenerateJoinsAfterOuterJoins) break;
            const std::string kind = Pick(std::vector<std::string>{"INNER JOIN", "LEFT OUTER JOIN", "RIGHT OUTER JOIN"});
            if (kind != "INNER JOIN") outerSoFar = true;
            const auto& [table, alias] = tables[static_cast<std::size_t>(j)];
            const std::string on = Pick(std::vector<std::string>{"i1", "i2", "s"});
            const std::string left = Pick(aliases);
            from += " " + kind + " " + table + (table == alias ? "" : " " + alias) + " ON " + left + "." + on +
                    " = " + alias + "." + on;
            aliases.push_back(alias);
            items += ", " + Item(alias);
        }
        return Same("SELECT " + items + " FROM " + from);
    }

    Statement Grouped() {
        struct Aggregate {
            std::string Vorkel;
            std::string Sqlite;
            bool Comparable;  // may stand in HAVING
        };
        const std::vector<Aggregate> aggregates = {
            {"COUNT(*)", "COUNT(*)", true},
            {"COUNT(a.n)", "COUNT(a.n)", true},
            {"SUM(a.i2)", "SUM(a.i2)", true},
            {"SUM(a.n)", "SUM(a.n)", false},
            {"MIN(a.s)", "MIN(a.s)", false},
            {"MAX(a.i2)", "MAX(a.i2)", true},
            {"MIN(a.n)", "MIN(a.n)", false},
            {"AVG(a.f)", "COALESCE(AVG(a.f), 0)", false},
        };
        const bool grouped = Chance(75);
        const std::string group = "a." + Pick(std::vector<std::string>{"i1", "s", "n", "i2"});
        std::vector<Aggregate> chosen;
        for (int i = Int(1, 3); i > 0; --i) chosen.push_back(Pick(aggregates));
        Statement query;
        query.Vorkel = query.Sqlite = "SELECT " + std::string(grouped ? group + ", " : "");
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            query.Vorkel += (i ? ", " : "") + chosen[i].Vorkel;
            query.Sqlite += (i ? ", " : "") + chosen[i].Sqlite;
        }
        const std::string rest = " FROM a" + Where("a") + (grouped ? " GROUP BY " + group : "");
        query.Vorkel += rest;
        query.Sqlite += rest;
        if (grouped) {
            for (const Aggregate& aggregate : chosen) {
                if (!aggregate.Comparable || !Chance(50)) continue;
                const std::string having = " HAVING " + aggregate.Vorkel + " >= " + std::to_string(Int(0, 3));
                query.Vorkel += having;
                query.Sqlite += having;
                break;
            }
        }
        return query;
    }

    Statement Distinct() { return Same("SELECT DISTINCT " + Items("a", Int(1, 2)) + " FROM a" + Where("a")); }

    Statement SetOperation() {
        static const std::vector<std::string> operations = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
        auto operand = [&](const std::string& T) { return "SELECT " + T + ".i1, " + T + ".s FROM " + T + Where(T); };
        std::string text = operand("a") + " " + Pick(operations) + " " + operand("b");
        if (Chance(30)) text += " " + Pick(operations) + " " + operand("a");
        return Same(text);
    }

    Statement Top() {
        const int n = Int(1, 6);
        const std::string order = std::string(" ORDER BY a.id") + (Chance(50) ? " DESC" : "");
        const std::string columns = "a.id, " + Items("a", Int(1, 2));
        const std::string from = " FROM a" + Where("a");
        return {"SELECT " + columns + from + order + " TOP " + std::to_string(n),
                "SELECT " + columns + from + order + " LIMIT " + std::to_string(n), {}};
    }

    Statement SubSelect() {
        const std::string column = Pick(std::vector<std::string>{"i1", "i2", "s"});
        return Same("SELECT " + Items("a", Int(1, 2)) + " FROM a WHERE " + (Chance(30) ? "NOT " : "") + "a." +
                    column + (Chance(50) ? " NOT IN" : " IN") + " (SELECT b." + column + " FROM b" + Where("b") +
                    ")" + (Chance(40) ? " AND " + Condition("a") : ""));
    }

    // Every INSERT gives every compared column a value: only n is NULL.
    // New keys of an INSERT ... SELECT: the source key moved past every key
    // given so far, so that the rows never collide.
    std::string NewKey(const std::string& Source) {
        FKeyBase += 1000000;
        return Source + " + " + std::to_string(FKeyBase);
    }

    Statement InsertSelect() {
        const std::string target = Pick(std::vector<std::string>{"a", "b"});
        const std::string source = Chance(70) ? (target == "a" ? "b" : "a") : target;  // may read its own target
        const std::string& s = source;
        const std::string where = Where(s);
        switch (Int(0, 6)) {
            case 0:
                // Every column, in table order, without a column list; a
                // SELECT that does not read the target gives a live result.
                if (source != target && !kGenerateLiveInsertSelect) break;
                return Same("INSERT INTO " + target + " SELECT " + NewKey(s + ".id") + ", " + s + ".i1, " + s +
                            ".i2, " + s + ".f, " + s + ".s, " + s + ".n FROM " + s + where);
            case 1:
                // A column list in another order than the table's.
                if (source != target && !kGenerateLiveInsertSelect) break;
                return Same("INSERT INTO " + target + " (s, i2, id, f, i1) SELECT " + s + ".s, " + s + ".i1, " +
                            NewKey(s + ".id") + ", " + s + ".f + 0.25, " + s + ".i2 FROM " + s + where);
            case 2:
                return Same("INSERT INTO " + target + " (id, i1, s, f, i2) SELECT DISTINCT " + NewKey(s + ".id") +
                            ", " + s + ".i2, " + s + ".s, " + s + ".f, 2 FROM " + s + where);
            case 3:
                return Same("INSERT INTO " + target + " (i2, id, s, i1, f) SELECT " + s + ".i1, " +
                            NewKey(s + ".id") + ", " + s + ".s, " + s + ".i2, " + s + ".f FROM " + s + where +
                            " ORDER BY " + s + ".s");
            case 4:
                return Same("INSERT INTO " + target + " (id, i1, i2, f, s) SELECT " + NewKey(s + ".i1") + ", " + s +
                            ".i1, COUNT(*), 0.5, 'ab' FROM " + s + where + " GROUP BY " + s + ".i1");
            case 5:
                return Same("INSERT INTO " + target + " (id, i1, s, i2, f) SELECT " + NewKey("a.id") +
                            ", b.i1, a.s, a.i2 + b.i2, b.f FROM a INNER JOIN b ON a.i1 = b.i1 AND a.id = b.id" +
                            (Chance(50) ? " WHERE " + Condition("a") : ""));
            default: {
                const std::string first = NewKey("a.id");
                const std::string second = NewKey("b.id");
                return Same("INSERT INTO " + target + " (id, i1, s, i2, f) SELECT " + first +
                            ", a.i1, a.s, a.i2, a.f FROM a" + Where("a") + " UNION ALL SELECT " + second +
                            ", b.i2, b.s, b.i1, b.f FROM b" + Where("b"));
            }
        }
        return Same("INSERT INTO " + target + " (id, i1, s, i2, f) SELECT DISTINCT " + NewKey(s + ".id") + ", " +
                    s + ".i1, " + s + ".s, " + s + ".i2, " + s + ".f FROM " + s + where);
    }

    // An IN sub-query for a change of table T: over the other table, or,
    // when allowed, over T itself.
    std::string InSubQuery(const std::string& T) {
        const std::string column = Pick(std::vector<std::string>{"i1", "i2", "s"});
        const bool selfAllowed = column == "i2" ? kGenerateSelfReadingChangesOnPlainColumns
                                                : kGenerateSelfReadingChangesOnIndexedColumns;
        const bool self = selfAllowed && Chance(50);
        const std::string other = self ? T : (T == "a" ? "b" : "a");
        return T + "." + column + (Chance(30) ? " NOT IN" : " IN") + " (SELECT x." + column + " FROM " + other +
               " x WHERE " + Condition("x") + ")";
    }

    Statement Update() {
        const std::string t = Pick(std::vector<std::string>{"a", "b"});
        const std::string other = t == "a" ? "b" : "a";
        std::vector<std::string> sets = {"i2 = " + t + ".i2 + 1", "f = " + t + ".f + 0.5", "n = " + t + ".i1",
                                         "i2 = " + t + ".i1 - " + t + ".i2, f = 0.25"};
        if (kGenerateUpdatesOfIndexedColumnsTheConditionReads) {
            sets.insert(sets.end(), {"i1 = " + t + ".i1 * 2 - 1", "s = 'cb'", "i2 = " + t + ".i1 - " + t + ".i2, s = 'ab'",
                                     "i1 = " + IntLiteral()});
        }
        const std::string set = Pick(sets);
        switch (Int(0, 3)) {
            case 0: return Same("UPDATE " + t + " SET " + set + Where(t));
            case 1: return Same("UPDATE " + t + " SET " + set + " WHERE " + InSubQuery(t));
            case 2:
                return Same("UPDATE " + t + " SET " + set + " WHERE " + InSubQuery(t) + " AND " + Condition(t));
            default: {
                // A join on the unique key: each row meets at most one row of
                // the other table.
                const std::string cond = Condition(other);
                return {"UPDATE " + t + " SET i2 = " + other + ".i2 + " + t + ".i1 FROM " + t + " INNER JOIN " +
                            other + " ON " + t + ".id = " + other + ".id WHERE " + cond,
                        "UPDATE " + t + " SET i2 = " + other + ".i2 + " + t + ".i1 FROM " + other + " WHERE " + t +
                            ".id = " + other + ".id AND " + cond,
                        {}};
            }
        }
    }

    Statement Delete() {
        const std::string t = Pick(std::vector<std::string>{"a", "b"});
        const std::string other = t == "a" ? "b" : "a";
        switch (Int(0, 3)) {
            case 0: return Same("DELETE FROM " + t + Where(t));
            case 1: return Same("DELETE FROM " + t + " WHERE " + InSubQuery(t));
            case 2: return Same("DELETE FROM " + t + " WHERE " + Condition(t) + " AND " + InSubQuery(t));
            default: {
                const std::string cond = Condition(other);
                return {"DELETE FROM " + t + " INNER JOIN " + other + " ON " + t + ".id = " + other + ".id WHERE " +
                            cond,
                        "DELETE FROM " + t + " WHERE " + t + ".id IN (SELECT " + t + ".id FROM " + t +
                            " INNER JOIN " + other + " ON " + t + ".id = " + other + ".id WHERE " + cond + ")",
                        {}};
            }
        }
    }

    std::mt19937 FRandom;
    int64_t FKeyBase = 0;
    int FNextKey = 0;
};

// ---- SQLite ------------------------------------------------------------------------------

struct Outcome {
    bool Failed = false;
    std::string Error;
    Rows Result;
};

class SqliteDatabase {
public:
    SqliteDatabase() { sqlite3_open(":memory:", &FDb); }
    ~SqliteDatabase() { sqlite3_close(FDb); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one statement with its parameters; the rows it returns.
    Outcome Run(const std::string& Text, const std::vector<Param>& Params = {}) {
        Outcome outcome;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(FDb, Text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            outcome.Failed = true;
            outcome.Error = sqlite3_errmsg(FDb);
            return outcome;
        }
        for (std::size_t i = 0; i < Params.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            switch (Params[i].Type) {
                case Param::Integer: sqlite3_bind_int64(statement, at, Params[i].Int); break;
                case Param::Real: sqlite3_bind_double(statement, at, Params[i].Float); break;
                case Param::Text: sqlite3_bind_text(statement, at, Params[i].String.c_str(), -1, SQLITE_TRANSIENT); break;
                default: sqlite3_bind_null(statement, at); break;
            }
        }
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            }
            outcome.Result.push_back(std::move(row));
        }
        if (step != SQLITE_DONE) {
            outcome.Failed = true;
            outcome.Error = sqlite3_errmsg(FDb);
        }
        sqlite3_finalize(statement);
        return outcome;
    }

private:
    sqlite3* FDb = nullptr;
};

// ---- This engine, through its statement manager ---------------------------------------

std::string TimeOfDayText(int32_t Milliseconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", Milliseconds / 3600000, Milliseconds / 60000 % 60,
                  Milliseconds / 1000 % 60);
    return text;
}

// A field as SQLite prints the value it stores for it: dates, times and
// time stamps in ISO form, booleans as 1 and 0, memos as their text.
std::string FieldText(vorkelen::TVORKELCursor& Cursor, uint16_t FieldNum, const uint8_t* Record) {
    using namespace vorkelcn;
    const TVORKELFieldDefinition& f = *Cursor.GetFieldDefinition(FieldNum);
    std::vector<uint8_t> value(f.DataSize + 8u, 0);
    bool blank = true;
    Cursor.GetField(FieldNum, Record, value.data(), blank);
    if (blank) return {};
    const uint8_t* v = value.data();
    std::string text;
    switch (f.DataType) {
        case dtString:
            return std::string(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), f.DataSize));
        case dtDate: vorkellb::TryDayNumberToEngineStr(platform::ReadLE<int32_t>(v), text); return text;
        case dtTime: return TimeOfDayText(platform::ReadLE<int32_t>(v));
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dt;
            if (vorkellb::TryTimestampToDayTime(platform::ReadLE<double>(v), dt)) {
                vorkellb::TryDayNumberToEngineStr(dt.Date, text);
                text += " " + TimeOfDayText(dt.Time);
            }
            return text;
        }
        case dtBoolean: return platform::ReadLE<uint16_t>(v) != 0 ? "1" : "0";
        case dtSmallInt: return std::to_string(platform::ReadLE<int16_t>(v));
        case dtWord: return std::to_string(platform::ReadLE<uint16_t>(v));
        case dtInteger: return std::to_string(platform::ReadLE<int32_t>(v));
        case dtLargeInt: return std::to_string(platform::ReadLE<int64_t>(v));
        case dtFloat: return vorkellb::EngineFloatToStr(platform::ReadLE<double>(v));
        case dtBcd: return vorkellb::EngineCurrToStr(vorkellb::BcdToCurrency(v));
        case dtBlob: {
            std::vector<uint8_t> copy(Record, Record + Cursor.GetRecordSize());
            int32_t size = 0;
            Cursor.OpenBlob(FieldNum, copy.data(), 1, false, true, size);
            std::string content(static_cast<std::size_t>(size), '\0');
            int32_t actual = 0;
            if (size > 0) Cursor.GetBlob(FieldNum, copy.data(), 0, content.data(), size, actual, false);
            Cursor.FreeBlob(FieldNum, copy.data(), false, true);
            return content;
        }
        default: return "?";
    }
}

// The visible fields of a cursor's live records.
Rows CursorRows(vorkelen::TVORKELCursor& Cursor) {
    Rows rows;
    std::vector<uint8_t> record(Cursor.GetRecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == 0) {
        if (vorkelen::TVORKELCursor::GetRecordStatus(record.data()) != 0) continue;
        Row row;
        for (uint16_t field = 1; field <= Cursor.GetFieldCount(); ++field) {
            if (Cursor.GetFieldDefinition(field)->Hidden) continue;
            row.push_back(FieldText(Cursor, field, record.data()));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes a parameter's value into its slot as the type the statement
// reports for it.
void PutParam(vorkelsq::TVORKELStatementManager& Manager, const vorkelcn::TVORKELFieldDefinition& Definition,
              const Param& Value, uint8_t* Slot) {
    using namespace vorkelcn;
    if (Value.Type == Param::Null) {
        Slot[0] = 0;
        return;
    }
    Slot[0] = 1;
    uint8_t* v = Slot + 1;
    std::memset(v, 0, Definition.DataSize);
    const double number = Value.Type == Param::Real ? Value.Float : static_cast<double>(Value.Int);
    switch (Definition.DataType) {
        case dtString:
            std::memcpy(v, Value.String.data(),
                        std::min<std::size_t>(Value.String.size(), Definition.DataSize > 0 ? Definition.DataSize - 1u : 0));
            break;
        case dtDate: {
            int32_t day = 0;
            if (!vorkellb::TryEngineStrToDate(Value.String, day)) throw std::invalid_argument("date " + Value.String);
            platform::WriteLE<int32_t>(v, 0, day);
            break;
        }
        case dtTime: {
            int32_t ms = 0;
            if (!vorkellb::TryEngineStrToTime(Value.String, ms)) throw std::invalid_argument("time " + Value.String);
            platform::WriteLE<int32_t>(v, 0, ms);
            break;
        }
        case dtTimestamp: {
            vorkellb::TVORKELDayTime dt;
            if (!vorkellb::TryEngineStrToDateTime(Value.String, dt)) throw std::invalid_argument("ts " + Value.String);
            platform::WriteLE<double>(v, 0, vorkellb::DayTimeToTimestamp(dt.Date, dt.Time));
            break;
        }
        case dtBoolean: platform::WriteLE<uint16_t>(v, 0, Value.Int != 0 ? 1 : 0); break;
        case dtSmallInt: platform::WriteLE<int16_t>(v, 0, static_cast<int16_t>(Value.Int)); break;
        case dtWord: platform::WriteLE<uint16_t>(v, 0, static_cast<uint16_t>(Value.Int)); break;
        case dtInteger: platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(Value.Int)); break;
        case dtLargeInt: platform::WriteLE<int64_t>(v, 0, Value.Int); break;
        case dtFloat: platform::WriteLE<double>(v, 0, number); break;
        case dtBcd:
            vorkellb::CurrencyToBcd(Definition.DataDecimals, v,
                                    vorkellb::EngineStrToCurr(Normalize(std::to_string(number))));
            break;
        case dtBlob: {
            const uint32_t handle = Manager.NewParamBlock(std::vector<uint8_t>(Value.String.begin(), Value.String.end()));
            platform::WriteLE<int32_t>(v, 0, static_cast<int32_t>(Value.String.size()));
            platform::WriteLE<uint32_t>(v, 4, handle);
            break;
        }
        default: throw std::invalid_argument("no value for parameter " + Definition.FieldName);
    }
}

// What one statement did in this engine.
struct EngineOutcome : Outcome {
    int32_t Code = 0;
    bool Live = false;
    bool Select = false;
};

// How many statements were compared, per kind, over every seed.
std::map<std::string, int> gCompared;

class SqliteDifferentialTest : public cursor_test::CursorTest {
protected:
    void SetUp() override {
        CursorTest::SetUp();
        S().Session().SetPrivateDirectory(Dir());
    }
    void TearDown() override {
        statement_.reset();
        CursorTest::TearDown();
    }

    // Prepares and executes one statement; a canned or, where the engine
    // can give one, a live result.
    EngineOutcome RunVorkel(const Statement& Sql, bool WantLive) {
        EngineOutcome outcome;
        statement_.reset();
        const auto error = exprtest::CatchEngineError([&] {
            statement_ = std::make_unique<vorkelsq::TVORKELStatementManager>(&this->S().Database());
            statement_->SetWantLiveResult(WantLive);
            statement_->PrepareStatement(Sql.Vorkel, 1, 1);
            std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
            std::vector<uint8_t> buffer;
            uint16_t blobCount = 0;
            std::vector<uint32_t> blobs;
            const uint16_t count = statement_->GetStatementParameters(definitions, buffer, blobCount, blobs);
            for (uint32_t handle : blobs) statement_->FreeParamBlock(handle);
            std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
            for (uint16_t i = 0; i < count; ++i) {
                pointers.push_back(definitions[i].get());
                if (i < Sql.Params.size()) {
                    PutParam(*statement_, *definitions[i], Sql.Params[i], buffer.data() + definitions[i]->Offset);
                }
            }
            vorkelen::TVORKELCursor* result = nullptr;
            std::string plan;
            statement_->ExecuteStatement(result, count, pointers.data(), buffer.empty() ? nullptr : buffer.data(),
                                         false, plan, false, false, false);
            outcome.Live = statement_->IsLiveResult();
            if (result != nullptr) {
                outcome.Select = true;
                outcome.Result = CursorRows(*result);
            }
        });
        statement_.reset();
        if (error) {
            outcome.Failed = true;
            outcome.Code = error->Code;
            outcome.Error = error->What;
        }
        return outcome;
    }

    // A whole table of this engine, read through a cursor.
    Rows VorkelTable(const std::string& Name) {
        vorkelen::TVORKELCursor& cursor = Open(Name);
        Rows rows = CursorRows(cursor);
        Free(cursor);
        return rows;
    }

    bool TablesAgree(SqliteDatabase& Sqlite, const std::string& Context) {
        for (const char* table : {"a", "b", "c"}) {
            const Rows ours = Sorted(VorkelTable(table));
            const Outcome theirs = Sqlite.Run(std::string("SELECT * FROM ") + table);
            if (theirs.Failed) {
                ADD_FAILURE() << Context << "\nSQLite: " << theirs.Error;
                return false;
            }
            const Rows right = Sorted(theirs.Result);
            if (ours != right) {
                ADD_FAILURE() << Context << "\ntable " << table << " differs\nVORKEL:\n"
                              << Render(ours) << "SQLite:\n"
                              << Render(right);
                return false;
            }
        }
        return true;
    }

    // The dialect's joins form a tree: a table is the target of one typed
    // join at most. A right outer join whose condition reads a table that an
    // earlier outer join already made a target (a RIGHT JOIN b ON a.x = b.x
    // RIGHT JOIN c ON a.y = c.y; a LEFT JOIN b ON a.x = b.x RIGHT JOIN c ON
    // b.y = c.y) would make it the target of two, and is refused at
    // preparation with that message.
    static bool RefusedAsSecondJoinTarget(const Statement& Query, const EngineOutcome& Ours) {
        const std::string& text = Query.Vorkel;
        const std::size_t right = text.rfind("RIGHT OUTER JOIN");
        return Ours.Failed && Ours.Code == 11949 &&
               Ours.Error.find("is the target of multiple join conditions in the WHERE or JOIN clause") !=
                   std::string::npos &&
               right != std::string::npos && text.find("OUTER JOIN") < right;
    }

    // A SELECT in every result kind the engine gives it; false on a difference.
    bool CompareQuery(SqliteDatabase& Sqlite, const Statement& Query, const std::string& Context) {
        const Outcome theirs = Sqlite.Run(Query.Sqlite, Query.Params);
        if (theirs.Failed) {
            ADD_FAILURE() << Context << "\nSQLite: " << theirs.Error;
            return false;
        }
        const Rows right = Sorted(theirs.Result);
        for (const bool wantLive : {false, true}) {
            const EngineOutcome ours = RunVorkel(Query, wantLive);
            if (RefusedAsSecondJoinTarget(Query, ours)) {
                ++gCompared["join chain refused: a table the target of two joins"];
                return true;
            }
            if (ours.Failed || !ours.Select) {
                ADD_FAILURE() << Context << "\nVORKEL: " << (ours.Failed ? ours.Error : "no result");
                return false;
            }
            if (wantLive && !ours.Live) continue;  // canned only, compared above
            const Rows left = Sorted(ours.Result);
            if (left != right) {
                ADD_FAILURE() << Context << "\n" << (ours.Live ? "live" : "canned") << " result:\nVORKEL:\n"
                              << Render(left) << "SQLite:\n"
                              << Render(right);
                return false;
            }
            ++gCompared[std::string(Query.Params.empty() ? "" : "parameterised ") + "SELECT " +
                        (ours.Live ? "live" : "canned")];
        }
        return true;
    }

    // A change run on both sides; both tables compared whole afterwards.
    bool CompareChange(SqliteDatabase& Sqlite, const Statement& Change, const std::string& Kind,
                       const std::string& Context) {
        const Outcome theirs = Sqlite.Run(Change.Sqlite, Change.Params);
        const EngineOutcome ours = RunVorkel(Change, true);
        if (theirs.Failed != ours.Failed) {
            ADD_FAILURE() << Context << "\nVORKEL: " << (ours.Failed ? ours.Error : "done")
                          << "\nSQLite: " << (theirs.Failed ? theirs.Error : "done");
            return false;
        }
        if (!TablesAgree(Sqlite, Context)) return false;
        ++gCompared[Kind + (ours.Failed ? " refused by both" : "")];
        return true;
    }

    // A value out of range: refused, and the tables as they were.
    bool CheckRefused(SqliteDatabase& Sqlite, const Statement& Change, const std::string& Context) {
        const EngineOutcome ours = RunVorkel(Change, true);
        if (!ours.Failed) {
            ADD_FAILURE() << Context << "\nVORKEL stored a value out of range";
            return false;
        }
        if (!TablesAgree(Sqlite, Context)) return false;
        ++gCompared["out of range, refused"];
        return true;
    }

    void RunSeed(uint32_t Seed, int QueryCount, int ChangeCount) {
        Generator generator(Seed);
        for (const char* table : {"a", "b", "c"}) {
            const EngineOutcome dropped = RunVorkel({std::string("DROP TABLE IF EXISTS ") + table, {}, {}}, false);
            ASSERT_FALSE(dropped.Failed) << dropped.Error;
        }
        std::vector<std::string> history = generator.Schema();
        const std::vector<std::string> data = generator.Data();
        history.insert(history.end(), data.begin(), data.end());

        SqliteDatabase sqlite;
        for (const std::string& text : history) {
            const Statement setup{text, text, {}};
            const Outcome theirs = sqlite.Run(text);
            ASSERT_FALSE(theirs.Failed) << "seed " << Seed << "\n" << text << "\n" << theirs.Error;
            const EngineOutcome ours = RunVorkel(setup, false);
            ASSERT_FALSE(ours.Failed) << "seed " << Seed << "\n" << text << "\n" << ours.Error;
        }
        auto context = [&](const Statement& Current) {
            std::string text = "seed " + std::to_string(Seed) + "\nstatements so far:\n";
            for (const std::string& line : history) text += line + ";\n";
            return text + Describe(Current);
        };

        for (int q = 0; q < QueryCount; ++q) {
            const Statement query = generator.Query();
            if (!CompareQuery(sqlite, query, context(query))) return;
        }
        // FULL joins are not in the dialect: a parse error at FULL.
        {
            const Statement full = generator.FullJoin();
            const EngineOutcome ours = RunVorkel(full, false);
            EXPECT_TRUE(ours.Failed && ours.Code == 11949) << context(full) << "\n" << ours.Error;
            ++gCompared["FULL JOIN refused"];
        }
        for (int c = 0; c < ChangeCount; ++c) {
            const Statement change = generator.Change();
            const std::string kind = change.Vorkel.starts_with("INSERT") ? "INSERT ... SELECT"
                                     : change.Vorkel.starts_with("UPDATE") ? "UPDATE"
                                                                           : "DELETE";
            if (!CompareChange(sqlite, change, kind, context(change))) return;
            history.push_back(change.Vorkel);
            // A SELECT over the changed tables now and then.
            const Statement query = generator.Query();
            if (!CompareQuery(sqlite, query, context(query))) return;
        }
        for (int p = 0; p < ChangeCount; ++p) {
            const Statement typed = generator.Parameterised();
            if (typed.Vorkel.starts_with("SELECT")) {
                if (!CompareQuery(sqlite, typed, context(typed))) return;
            } else {
                if (!CompareChange(sqlite, typed, "parameterised change", context(typed))) return;
                history.push_back(Describe(typed));
            }
        }
        if (kGenerateOutOfRangeValues) {
            for (int o = 0; o < 3; ++o) {
                const Statement wrong = generator.OutOfRange();
                if (!CheckRefused(sqlite, wrong, context(wrong))) return;
            }
        }
    }

    std::unique_ptr<vorkelsq::TVORKELStatementManager> statement_;
};

TEST_F(SqliteDifferentialTest, RandomQueriesAgreeWithSqlite) {
    const bool longRun = std::getenv("VORKEL_LONG_TESTS") != nullptr;
    uint32_t first = 1;
    uint32_t last = longRun ? 400 : 5;
    // VORKEL_DIFF_SEEDS=first-last runs that range of seeds instead, and
    // goes on past a seed that fails, so that one run lists every difference.
    const char* range = std::getenv("VORKEL_DIFF_SEEDS");
    const bool ranged = range != nullptr && std::sscanf(range, "%u-%u", &first, &last) == 2;
    gCompared.clear();
    for (uint32_t seed = first; seed <= last && (ranged || !HasFailure()); ++seed) {
        RunSeed(seed, longRun ? 60 : 30, longRun ? 30 : 10);
    }
    std::cout << "statements compared with SQLite:\n";
    for (const auto& [kind, count] : gCompared) std::cout << "  " << kind << ": " << count << "\n";
}

}  // namespace
