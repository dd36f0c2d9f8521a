// Helpers of the source-table tests: tables of integer, string and memo
// columns in the scratch folder, rows appended through a cursor, and a
// parsed SELECT whose source tables are opened, whose columns are bound to
// them as preparation binds them, and whose JOIN ... ON clauses become
// joins from the driver; joined rows are read back as text.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "tests/engine/cursor/cursor_test_support.h"

namespace sourcetest {

using namespace vorkelsq;
using vorkellb::TVORKELExprToken;

// The plan items of a statement manager.
class TPlanLines {
public:
    explicit TPlanLines(const std::unique_ptr<TVORKELStatementManager>& Statement) : statement_(Statement) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const platform::TStringList* plan = statement_ != nullptr ? statement_->Plan() : nullptr;
        for (int i = 0; plan != nullptr && i < plan->Count(); ++i) lines.push_back((*plan)[i]);
        return lines;
    }
    bool Has(const std::string& Line) const {
        for (const std::string& l : Lines()) {
            if (l == Line) return true;
        }
        return false;
    }

private:
    const std::unique_ptr<TVORKELStatementManager>& statement_;
};

class SourceTest : public cursor_test::CursorTest {
protected:
    void TearDown() override {
        query_.reset();
        statement_.reset();
        CursorTest::TearDown();
    }

    // A table of integer columns, with a secondary index on each column
    // listed in Indexed.
    void IntTable(const std::string& Name, const std::vector<std::string>& Columns,
                  const std::vector<std::string>& Indexed = {}) {
        table_manager_test::TTableSpec spec;
        for (const std::string& column : Columns) spec.Fields.push_back(cursor_test::Field(column, vorkelcn::dtInteger));
        table_test::LayOut(spec.Fields);
        for (const std::string& column : Indexed) {
            for (std::size_t i = 0; i < Columns.size(); ++i) {
                if (Columns[i] == column) {
                    spec.Secondary.push_back(table_test::Index("By" + column, spec.Fields,
                                                               {static_cast<int16_t>(i + 1)}, false, 0));
                }
            }
        }
        S().Create(Name, spec);
    }
    // Appends rows of integers (nullopt: NULL).
    void Rows(const std::string& Name, const std::vector<std::vector<std::optional<int32_t>>>& Values) {
        vorkelen::TVORKELCursor& cursor = Open(Name);
        for (const auto& row : Values) {
            std::vector<uint8_t> buffer = NewBuffer(cursor);
            for (std::size_t i = 0; i < row.size(); ++i) {
                const uint16_t field = static_cast<uint16_t>(i + 1);
                if (row[i]) {
                    const int32_t v = *row[i];
                    cursor.PutField(field, buffer.data(), &v, false, false);
                } else {
                    cursor.PutField(field, buffer.data(), nullptr, false, false);
                }
            }
            cursor.AppendRecord(buffer.data(), false, true, false, false, false);
        }
        Free(cursor);
    }

    // Binds a column token to the source table of its alias (or the first
    // table that has the column).
    bool Bind(TVORKELExprToken& Token) {
        TVORKELQueryManager* query = dynamic_cast<TVORKELQueryManager*>(Token.SourceObject);
        if (query == nullptr) query = query_.get();
        for (int32_t i = 0; i < query->SourceTables().GetCount(); ++i) {
            TVORKELSourceTable* table = query->SourceTable(i);
            if (!Token.SourceAlias.empty() &&
                vorkellb::CompareAnsiTextNoCase(Token.SourceAlias, table->AliasName()) != 0) {
                continue;
            }
            const uint16_t number = table->FindField(Token.FieldName);
            if (number == 0) continue;
            const vorkelcn::TVORKELFieldDefinition* field = table->Cursor()->GetFieldDefinitionByNumber(number);
            Token.DataSource = table;
            Token.FieldNumber = number;
            Token.DataType = field->DataType;
            Token.SubType = field->SubType;
            Token.ChangeDataSize(field->DataSize);
            Token.DataDecimals = field->DataDecimals;
            return true;
        }
        return false;
    }

    // Parses Sql, opens its tables, binds and checks its join conditions
    // and turns each JOIN ... ON into a join from the driver.
    TVORKELQueryManager& Prepare(const std::string& Sql, bool Joins = true) {
        query_.reset();
        statement_ = std::make_unique<TVORKELStatementManager>(&S().Session(), &S().Database());
        query_ = std::make_unique<TVORKELQueryManager>(statement_.get());
        vorkellb::TVORKELExprParser& parser = statement_->Parser();
        parser.ObjectContext = query_.get();
        parser.SetExpression(Sql, 1, 1);
        parser.NextToken();
        query_->ParseQuery(nullptr);
        query_->OpenSourceTables();
        statement_->Verifier().OnVerifyField = {[this](TVORKELExprToken& Token) { return Bind(Token); },
                                                query_.get()};
        if (!Joins) return *query_;
        TVORKELSourceTable* driver = query_->MasterSourceTable();
        for (int32_t i = 0; i < query_->JoinExpressions().GetCount(); ++i) {
            auto* expression = static_cast<TVORKELJoinExpression*>(query_->JoinExpressions().GetObjectAt(i));
            vorkellb::TVORKELExprTree tokens(expression->JoinTokens);
            expression->JoinTokens = nullptr;
            if (tokens) query_->VerifyJoinExpression(tokens.get(), false, false);
            driver->AddJoin(expression->JoinType, tokens.release(), expression->TargetTable);
        }
        return *query_;
    }

    // The joined rows: each table's first column, "-" for NULL, joined by
    // "|", rows by ",".
    std::string ReadRows(bool Backward = false) {
        std::string text;
        query_->BuildAllJoinFilters();
        bool more = Backward ? query_->LastJoinedRow() : query_->FirstJoinedRow();
        int guard = 0;
        while (more && ++guard < 1000) {
            if (!text.empty()) text += ",";
            text += RowText();
            more = Backward ? query_->PriorJoinedRow() : query_->NextJoinedRow();
        }
        return text;
    }
    std::string RowText() {
        std::string row;
        for (int32_t t = 0; t < query_->SourceTables().GetCount(); ++t) {
            TVORKELSourceTable* table = query_->SourceTable(t);
            for (uint16_t f = 1; f <= table->Cursor()->GetFieldCount(); ++f) {
                TVORKELExprToken token;
                token.TokenType = vorkellb::etFIELD;
                token.DataSource = table;
                token.FieldNumber = f;
                query_->GetSourceColumnValue(nullptr, token);
                if (!row.empty()) row += "|";
                if (token.IsNull) {
                    row += "-";
                } else {
                    int32_t v = 0;
                    std::memcpy(&v, token.Value(), sizeof(v));
                    row += std::to_string(v);
                }
            }
        }
        return row;
    }

    TPlanLines plan_{statement_};
    std::unique_ptr<TVORKELStatementManager> statement_;
    std::unique_ptr<TVORKELQueryManager> query_;
};

}  // namespace sourcetest
