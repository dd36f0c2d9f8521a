// A comparison of a numeric key column with a value of another numeric type
// (a fraction against an integer key, a whole number against a FLOAT or
// DECIMAL key), written as a literal or given as a FLOAT parameter of a
// prepared statement, finds through the key's index exactly the rows for
// which the same condition, computed row by row on a copy of the table
// without any index, is true. The key is the primary key, so that an
// equality is read as a point read by the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"
#include "tests/engine/sql/execute/select_test_support.h"

namespace selecttest {
namespace {

struct KeyType {
    const char* Sql;
    // Key values of the rows, as SQL literals (AUTOINC numbers itself).
    std::vector<const char*> Keys;
};

const KeyType kKeyTypes[] = {
    {"SMALLINT", {"3", "4", "5", "6", "7"}},
    {"WORD", {"3", "4", "5", "6", "7"}},
    {"INTEGER", {"3", "4", "5", "6", "7"}},
    {"AUTOINC", {}},
    {"LARGEINT", {"3", "4", "5", "6", "7"}},
    {"FLOAT", {"3", "4.5", "5", "5.5", "7"}},
    {"MONEY", {"3", "4.5", "5", "5.5", "7"}},
    {"DECIMAL(10,2)", {"3", "4.5", "5", "5.5", "5.51"}},
};

// Conditions on k; each ? is given the FLOAT of the same position in the
// value list of the case.
struct Condition {
    const char* Where;
    std::vector<double> Params;
};

const Condition kConditions[] = {
    {"k = 5.5", {}},
    {"k = 5.0", {}},
    {"k <> 5.5", {}},
    {"k > 5.5", {}},
    {"k >= 5.5", {}},
    {"k < 5.5", {}},
    {"k <= 5.5", {}},
    {"5.5 < k", {}},
    {"k BETWEEN 4.5 AND 6.5", {}},
    {"k BETWEEN 4.2 AND 5.8", {}},
    {"k IN (5.5, 6)", {}},
    {"k = 5.505", {}},
    {"k > 5.505", {}},
    {"k = ?", {5.5}},
    {"k = ?", {5.0}},
    {"k = ?", {4.5}},
    {"k = ?", {5.505}},
    {"k <> ?", {5.5}},
    {"k > ?", {5.5}},
    {"k >= ?", {5.5}},
    {"k < ?", {5.5}},
    {"k <= ?", {5.5}},
    {"? > k", {5.5}},
    {"k BETWEEN ? AND ?", {4.5, 6.5}},
    {"k BETWEEN ? AND ?", {4.2, 5.8}},
    {"k IN (?, 6)", {5.5}},
    {"k = ? AND id > 0", {5.5}},
};

class MixedNumericKeyTest : public SelectTest {
protected:
    // The keyed table and its copy without index, the same rows in both.
    void CreateTables(const KeyType& Type) {
        Run(std::string("CREATE TABLE keyed (k ") + Type.Sql + ", id INTEGER, PRIMARY KEY (k))");
        Run(std::string("CREATE TABLE plain (k ") + Type.Sql + ", id INTEGER)");
        for (const char* table : {"keyed", "plain"}) {
            if (Type.Keys.empty()) {
                for (int id = 1; id <= 7; ++id) {
                    Run(std::string("INSERT INTO ") + table + " (id) VALUES (" + std::to_string(id * 10) + ")");
                }
                continue;
            }
            int id = 0;
            for (const char* key : Type.Keys) {
                id += 10;
                Run(std::string("INSERT INTO ") + table + " (k, id) VALUES (" + key + ", " + std::to_string(id) +
                    ")");
            }
        }
    }

    // The rows of the statement, sorted (no ORDER BY, so that an equality
    // stays a point read), each run twice on one prepared statement.
    std::string RowsOf(const std::string& Sql, const std::vector<double>& Params) {
        Prepare(Sql);
        std::string first = Sorted(ExecuteWith(Params));
        EXPECT_EQ(Sorted(ExecuteWith(Params)), first) << Sql << " executed again";
        return first;
    }

    std::string ExecuteWith(const std::vector<double>& Params) {
        std::vector<std::unique_ptr<vorkelcn::TVORKELFieldDefinition>> definitions;
        std::vector<uint8_t> buffer;
        std::vector<uint32_t> handles;
        uint16_t blobs = 0;
        statement_->GetStatementParameters(definitions, buffer, blobs, handles);
        for (uint32_t handle : handles) statement_->FreeParamBlock(handle);
        EXPECT_EQ(definitions.size(), Params.size());
        buffer.assign(Params.size() * 9, 0);
        std::vector<vorkelcn::pVORKELFieldDefinition> pointers;
        for (std::size_t i = 0; i < definitions.size() && i < Params.size(); ++i) {
            vorkelcn::TVORKELFieldDefinition& d = *definitions[i];
            d.DataType = vorkelcn::dtFloat;
            d.SubType = 0;
            d.DataSize = 8;
            d.DataDecimals = 0;
            d.Offset = static_cast<uint16_t>(i * 9);
            buffer[i * 9] = 1;
            platform::WriteLE<double>(buffer.data() + i * 9 + 1, 0, Params[i]);
            pointers.push_back(&d);
        }
        vorkelen::TVORKELCursor* result = nullptr;
        statement_->ExecuteStatement(result, static_cast<uint16_t>(pointers.size()), pointers.data(),
                                     pointers.empty() ? nullptr : buffer.data(), false, plan_, false, false, false);
        return SelectTest::RowsOf(result);
    }

    static std::string Sorted(const std::string& Rows) {
        std::vector<std::string> rows;
        std::size_t start = 0;
        while (start < Rows.size()) {
            std::size_t end = Rows.find(',', start);
            if (end == std::string::npos) end = Rows.size();
            rows.push_back(Rows.substr(start, end - start));
            start = end + 1;
        }
        std::sort(rows.begin(), rows.end());
        std::string out;
        for (const std::string& row : rows) out += (out.empty() ? "" : ",") + row;
        return out;
    }

    std::string Keyed(const Condition& C) {
        return RowsOf("SELECT id, k FROM keyed WHERE " + std::string(C.Where), C.Params);
    }
    // The rows of the copy for which the condition, computed row by row in
    // the select list (where nothing is folded into the column's type),
    // is true; a parameter there is its FLOAT value written as a literal.
    std::string Plain(const Condition& C) {
        std::string condition;
        std::size_t next = 0;
        for (const char* c = C.Where; *c != '\0'; ++c) {
            if (*c != '?') {
                condition += *c;
                continue;
            }
            char literal[40];
            std::snprintf(literal, sizeof literal, "%.17g", C.Params.at(next++));
            condition += literal;
        }
        const std::string marks = RowsOf("SELECT id, k, " + condition + " FROM plain", {});
        std::string rows;
        std::size_t start = 0;
        while (start < marks.size()) {
            std::size_t end = marks.find(',', start);
            if (end == std::string::npos) end = marks.size();
            const std::string row = marks.substr(start, end - start);
            const std::size_t bar = row.rfind('|');
            if (row.substr(bar + 1) == "TRUE") rows += (rows.empty() ? "" : ",") + row.substr(0, bar);
            start = end + 1;
        }
        return rows;
    }
};

TEST_F(MixedNumericKeyTest, AFractionAgainstAnIntegerKeyFindsNoWholeNumber) {
    CreateTables(kKeyTypes[2]);
    EXPECT_EQ(Keyed({"k = 5.5", {}}), "");
    EXPECT_EQ(Keyed({"k = ?", {5.5}}), "");
    EXPECT_EQ(Keyed({"k = ?", {5.0}}), "30|5");
    EXPECT_EQ(Keyed({"k > ?", {5.5}}), "40|6,50|7");
    EXPECT_EQ(Keyed({"k >= ?", {5.5}}), "40|6,50|7");
    EXPECT_EQ(Keyed({"k < ?", {5.5}}), "10|3,20|4,30|5");
    EXPECT_EQ(Keyed({"k <> ?", {5.5}}), "10|3,20|4,30|5,40|6,50|7");
    EXPECT_EQ(Keyed({"k BETWEEN ? AND ?", {4.5, 6.5}}), "30|5,40|6");
}

TEST_F(MixedNumericKeyTest, EveryNumericKeyTypeFindsTheRowsOfTheUnindexedCopy) {
    for (const KeyType& type : kKeyTypes) {
        SCOPED_TRACE(type.Sql);
        CreateTables(type);
        for (const Condition& condition : kConditions) {
            SCOPED_TRACE(condition.Where);
            EXPECT_EQ(Keyed(condition), Plain(condition));
        }
        Run("DROP TABLE keyed");
        Run("DROP TABLE plain");
    }
}

}  // namespace
}  // namespace selecttest
