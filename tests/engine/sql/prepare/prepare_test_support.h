// Helpers of the preparation tests: integer tables in the scratch folder, a
// statement prepared through its own statement manager, the join graph and
// the moved conditions written as text, and the plan lines of a statement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/tree/expr_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "tests/engine/expr/expr_test_support.h"
#include "tests/engine/sql/sources/source_test_support.h"

namespace preparetest {

using namespace vorkelsq;
using exprtest::CatchEngineError;
using exprtest::CaughtError;
using vorkellb::TVORKELExprToken;

inline std::string Text(const TVORKELExprToken* Tree) {
    std::string text;
    if (Tree != nullptr) vorkellb::ExpressionToText(Tree, text);
    return text;
}

inline const char* JoinName(TVORKELJoinType Type) {
    switch (Type) {
        case jtNone: return "CROSS";
        case jtInner: return "INNER";
        case jtLeftOuter: return "LEFT";
        case jtRightOuter: return "RIGHT";
        default: return "FULL";
    }
}

// The tables in join order with their joins ("a>b INNER a.x = b.x"), then
// the WHERE, scan and temporary scan conditions, each part separated by " | ".
inline std::string Graph(TVORKELQueryManager& Query) {
    std::string text;
    auto add = [&text](const std::string& Part) {
        if (!text.empty()) text += " | ";
        text += Part;
    };
    std::string order;
    for (int32_t i = 0; i < Query.SourceTables().GetCount(); ++i) {
        if (!order.empty()) order += ",";
        order += Query.SourceTable(i)->AliasName();
    }
    add(order);
    for (int32_t i = 0; i < Query.SourceTables().GetCount(); ++i) {
        TVORKELSourceTable* table = Query.SourceTable(i);
        for (int32_t j = 0; j < table->Joins().GetCount(); ++j) {
            TVORKELJoin* join = table->Join(j);
            std::string part = table->AliasName() + ">" + join->FTargetTable->AliasName() + " " +
                               JoinName(join->FJoinType);
            if (join->GetJoinTokens() != nullptr) part += " " + Text(join->GetJoinTokens());
            add(part);
        }
        if (table->FJoinScanTokens != nullptr) add(table->AliasName() + " joinscan " + Text(table->FJoinScanTokens));
    }
    if (Query.FWhereExpressionTokens != nullptr) add("where " + Text(Query.FWhereExpressionTokens));
    if (Query.FScanExpressionTokens != nullptr) add("scan " + Text(Query.FScanExpressionTokens));
    if (Query.FTempScanExpressionTokens != nullptr) add("temp " + Text(Query.FTempScanExpressionTokens));
    return text;
}

class PrepareTest : public sourcetest::SourceTest {
protected:
    void TearDown() override {
        stmt_.reset();
        SourceTest::TearDown();
    }

    // The usual tables: a(x, y) with 4 rows, b(x, z) with 3, c(x, y) with 2,
    // d(x, w) with 1; the x columns indexed.
    void Tables() {
        IntTable("a", {"x", "y"}, {"x"});
        IntTable("b", {"x", "z"}, {"x"});
        IntTable("c", {"x", "y"}, {"x"});
        IntTable("d", {"x", "w"}, {"x"});
        Rows("a", {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
        Rows("b", {{1, 100}, {2, 200}, {3, 300}});
        Rows("c", {{1, 5}, {2, 6}});
        Rows("d", {{1, 7}});
    }

    TVORKELQueryManager& Prep(const std::string& Sql, bool Live = false) {
        stmt_.reset();
        stmt_ = std::make_unique<TVORKELStatementManager>(&S().Session(), &S().Database());
        stmt_->SetWantLiveResult(Live);
        stmt_->PrepareStatement(Sql, 1, 1);
        return *stmt_->QueryManager();
    }

    // Prepares and executes a statement that gives no result set.
    void Exec(const std::string& Sql) {
        TVORKELStatementManager statement(&S().Session(), &S().Database());
        statement.PrepareStatement(Sql, 1, 1);
        vorkelen::TVORKELCursor* result = nullptr;
        std::string plan;
        statement.ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    }

    std::optional<CaughtError> PrepError(const std::string& Sql, bool Live = false) {
        return CatchEngineError([&] { Prep(Sql, Live); });
    }

    // The plan items written since the last call, unwrapped (the wrap keeps
    // the character it breaks after, so dropping CR LF restores the text).
    std::vector<std::string> PlanLines() {
        std::vector<std::string> lines;
        platform::TStringList* plan = stmt_->Plan();
        for (int i = 0; plan != nullptr && i < plan->Count(); ++i) {
            std::string line = (*plan)[i];
            for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n")) {
                line.erase(at, 2);
            }
            lines.push_back(line);
        }
        if (plan != nullptr) plan->Clear();
        return lines;
    }

    std::unique_ptr<TVORKELStatementManager> stmt_;
};

}  // namespace preparetest
