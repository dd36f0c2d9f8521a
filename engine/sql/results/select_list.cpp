// The select list turned into result columns: * expanded in FROM order,
// types with their size rules, sources and names, aggregates in
// expressions replaced by hidden result columns, and the checks of ORDER BY,
// GROUP BY, DISTINCT and set operations.
#include <algorithm>
#include <vector>

#include "engine/expr/check/expr_rewrite.h"
#include "engine/expr/check/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statement/statement_manager.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/values/data_types.h"

namespace vorkelsq {

using vorkellb::TVORKELExprToken;

namespace {

constexpr int32_t MaxResultColumns = 1024;
constexpr int32_t MaxGroupByColumns = 128;
// 512 bytes of data and one more that a string's size counts; CreateResultTable takes that one off
// again for the field length.
constexpr uint16_t MaxResultSize = 513;

bool IsBytesType(uint8_t DataType) { return DataType == vorkelcn::dtBytes || DataType == vorkelcn::dtVarBytes; }

// Tells an expression whose type is open because of a parameter from one that can never have a
// type. AnalyzeSelectList rejects only the latter.
bool HasParameter(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->IsParameter) return true;
    if (HasParameter(Token->LeftExpToken) || HasParameter(Token->RightExpToken)) return true;
    for (const TVORKELExprToken* argument : Token->ArgumentExpTokens) {
        if (HasParameter(argument)) return true;
    }
    return false;
}

int32_t LineOf(const TVORKELResultField* Column) {
    return Column->ExpressionTokens != nullptr ? Column->ExpressionTokens->Line : 0;
}
int32_t ColumnOf(const TVORKELResultField* Column) {
    return Column->ExpressionTokens != nullptr ? Column->ExpressionTokens->Column : 0;
}

// The pointers are borrowed from the list and stay in its order; they must not be used after
// columns are removed from it.
std::vector<TVORKELResultField*> VisibleColumns(vorkellb::TVORKELObjectList& Columns) {
    std::vector<TVORKELResultField*> visible;
    for (int32_t i = 0; i < Columns.GetCount(); ++i) {
        auto* column = static_cast<TVORKELResultField*>(Columns.GetObjectAt(i));
        if (!column->IsHidden) visible.push_back(column);
    }
    return visible;
}

}  // namespace

// An empty alias finds the driving table only when the caller allows it. Otherwise the first alias
// equal without regard to case wins, and the result is null when there is none, which callers have
// to check.
TVORKELSourceTable* TVORKELQueryManager::FindSourceTable(const std::string& AliasName, bool AllowEmptyName) const {
    if (AliasName.empty()) return AllowEmptyName ? MasterSourceTable() : nullptr;
    for (int32_t i = 0; i < FSourceTables.GetCount(); ++i) {
        TVORKELSourceTable* table = SourceTable(i);
        if (vorkellb::CompareAnsiTextNoCase(table->AliasName(), AliasName) == 0) return table;
    }
    return nullptr;
}

// Position is the number of columns in front of the next one to insert, and on return it counts
// the inserted ones too, so calls for several tables chain. Starting from 1, a table with three
// visible fields fills indexes 1 to 3 and leaves Position at 4. The table's cursor must exist.
void TVORKELQueryManager::ExpandAllColumns(TVORKELSourceTable* SourceTable, int32_t& Position, int32_t Column,
                                           int32_t Line) {
    vorkelen::TVORKELCursor& cursor = *SourceTable->Cursor();
    for (uint16_t f = 1; f <= cursor.GetFieldCount(); ++f) {
        const vorkelcn::TVORKELFieldDefinition& field = *cursor.GetFieldDefinitionByPos(f);
        // Hidden fields are passed over before Position moves, so they leave no gap in the
        // numbering.
        if (field.Hidden) continue;
        ++Position;
        auto column = std::make_unique<TVORKELResultField>(this);
        column->SourceTable = SourceTable;
        column->AliasName = SourceTable->AliasName();
        column->SetFieldName(field.FieldName);
        column->FieldNum = field.FieldNum;
        // Provisional: columns further on may still expand, and AnalyzeSelectList numbers the
        // whole list again at its end.
        column->ResultNum = static_cast<uint16_t>(Position);
        column->ExpressionLiteral = field.FieldName;
        column->DataType = field.DataType;
        column->SubType = field.SubType;
        column->DataSize = field.DataSize;
        column->DataDecimals = field.DataDecimals;
        // The token is filled as a resolved field reference, so the later steps verify and name
        // this column just like one written out in the statement. It carries the position of the *
        // so that errors point there.
        auto* token = new TVORKELExprToken();
        column->ExpressionTokens = token;
        token->TokenType = vorkellb::etFIELD;
        token->TokenOperator = vorkellb::eoFIELD;
        token->SourceObject = this;
        token->DataSource = SourceTable;
        token->SourceAlias = SourceTable->AliasName();
        token->TokenLiteral = field.FieldName;
        token->FieldName = field.FieldName;
        token->FieldNumber = field.FieldNum;
        token->DataType = field.DataType;
        token->SubType = field.SubType;
        token->ChangeDataSize(field.DataSize);
        token->DataDecimals = field.DataDecimals;
        token->Line = Line;
        token->Column = Column;
        TVORKELResultField* inserted = column.release();
        // Positions count from 1 and list indexes from 0. The list owns the column from here on.
        FResultFields.Insert(Position - 1, inserted);
        MakeResultName(field.FieldName, field.FieldName, inserted->ResultName, inserted, rcNone);
    }
}

// The order of the steps matters: types need the expanded columns, names and sources need verified
// expressions, and the aggregate rewrite needs the final numbers. The parts of a set operation
// must have been through this before the query that merges them, since their columns are read as
// they stand.
void TVORKELQueryManager::AnalyzeSelectList() {
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    // 1. Hidden aggregate columns follow the visible ones.
    for (int32_t i = 0; i < FHiddenResultFields.GetCount(); ++i) {
        TVORKELBaseObject* hidden = FHiddenResultFields.GetObjectAt(i);
        // The lookup keeps a hidden column that is already in the list from being entered, and
        // later owned, twice.
        if (FResultFields.Find(hidden) < 0) FResultFields.Add(hidden);
    }
    // 2. Expansion of *.
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        TVORKELResultField* star = ResultField(i);
        // COUNT(*) also has "*" as its field name; its calculation type keeps it out of here, and
        // step 5 deals with it.
        if (star->FieldName() != "*" || star->CalculationType != rcNone) continue;
        if (!star->AutoResultName) {
            const TVORKELExprToken* name = star->ResultExpressionTokens;
            verifier.GeneralError(name != nullptr ? name->Line : LineOf(star),
                                  name != nullptr ? name->Column : ColumnOf(star),
                                  "Invalid use of column correlation name " + star->ResultName);
        }
        // The position is read now because the column goes away below, while the expanded columns
        // still need it.
        const int32_t line = LineOf(star);
        const int32_t column = ColumnOf(star);
        std::vector<TVORKELSourceTable*> tables;
        if (!star->AliasName.empty()) {
            TVORKELSourceTable* table = FindSourceTable(star->AliasName, false);
            if (table == nullptr) verifier.ExpectedExpressionError(star->ExpressionTokens, "column name");
            tables.push_back(table);
        } else {
            for (int32_t t = 0; t < FSourceTables.GetCount(); ++t) tables.push_back(SourceTable(t));
            // Tables are put in their output order for the expansion only; the sort works on a
            // copy, so the query's own table order is untouched. Being stable, it leaves tables of
            // equal order as they were listed.
            std::stable_sort(tables.begin(), tables.end(), [](const TVORKELSourceTable* L, const TVORKELSourceTable* R) {
                return L->FOutputOrder < R->FOutputOrder;
            });
        }
        // Taken out of the list but alive to the end of this round, when it is freed.
        std::unique_ptr<TVORKELBaseObject> removed(FResultFields.Extract(i));
        int32_t position = i;
        for (TVORKELSourceTable* table : tables) ExpandAllColumns(table, position, column, line);
        // The loop's own increment then lands on the first column behind the expansion. A * at
        // index 1 that gives four columns leaves position 5 and i 4, so index 5 is next. If
        // nothing was inserted, i steps back by one and the column that moved up is not missed.
        i = position - 1;
    }
    // 3. The column limit.
    if (FResultFields.GetCount() > MaxResultColumns) {
        const TVORKELResultField* over = ResultField(MaxResultColumns);
        verifier.GeneralError(LineOf(over), ColumnOf(over),
                              "Maximum number of columns (" + std::to_string(MaxResultColumns) + ") exceeded");
    }
    // 4. Types.
    FHasBlobFields = false;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        TVORKELResultField* column = ResultField(i);
        TVORKELExprToken* tree = column->ExpressionTokens;
        if (tree == nullptr) continue;
        // The types read below are settled by this call, so nothing may read them from the tree
        // before it.
        verifier.VerifyExpression(tree, false, true, false);
        // For an aggregate the column keeps two types: that of the argument, which is read, and
        // that of the function, which is stored in the result. For all other columns both come
        // from the same token.
        const TVORKELExprToken* typed = tree;
        if (column->CalculationType != rcNone && tree->TokenType == vorkellb::etFUNC &&
            tree->GetArgumentToken(0) != nullptr) {
            typed = tree->GetArgumentToken(0);
        }
        column->DataType = typed->DataType;
        column->SubType = typed->SubType;
        // The clamp comes before the narrowing: a size of 70000 becomes 513, where a bare cast to
        // 16 bits would give 4464.
        column->DataSize = static_cast<uint16_t>(std::min<int32_t>(typed->DataSize(), MaxResultSize));
        column->DataDecimals = typed->DataDecimals;
        column->ResultDataType = tree->DataType;
        column->ResultSubType = tree->SubType;
        column->ResultDataSize = static_cast<uint16_t>(std::min<int32_t>(tree->DataSize(), MaxResultSize));
        column->ResultDataDecimals = tree->DataDecimals;
        if (column->ResultDataType == vorkelcn::dtBlob) {
            FHasBlobFields = true;
            if (column->IsExpression) FHasBlobExpressions = true;
        }
        if (column->ResultDataType == vorkelcn::dtString) {
            // A size of 1 holds no character at all, so the length is not known here. The column
            // gets the full 513, which CreateResultTable turns into a length of 512; left at 1 it
            // would become a one-character field.
            if (column->ResultDataSize == 1) {
                column->DataSize = MaxResultSize;
                column->ResultDataSize = MaxResultSize;
            }
        } else if (IsBytesType(column->ResultDataType)) {
            // Byte columns have no extra byte, so their limit is 512. Too long a byte expression
            // is an error, while a string is cut to the limit above. Size 0 means the length is
            // unknown and takes the full 512.
            if (tree->DataSize() > 512) {
                verifier.GeneralError(tree->Line, tree->Column,
                                      "Maximum field size (512) exceeded for column expression " +
                                          column->ExpressionLiteral);
            }
            if (column->ResultDataSize == 0) {
                column->DataSize = 512;
                column->ResultDataSize = 512;
            }
        } else if (tree->TokenType == vorkellb::etCONST && tree->IsNull && !tree->IsParameter) {
            verifier.GeneralError(tree->Line, tree->Column, "Invalid column expression");
        } else if (column->ResultDataType == vorkelcn::dtUnknown && !HasParameter(tree)) {
            // An expression over NULL alone (UPPER(NULL), a + NULL) has no
            // type a result column could take.
            verifier.GeneralError(tree->Line, tree->Column, "Invalid column expression " + column->ExpressionLiteral);
        }
    }
    // 5. Sources and names.
    FContainsCalcFields = false;
    FContainsNonCalcFields = false;
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        TVORKELResultField* column = ResultField(i);
        TVORKELExprToken* tree = column->ExpressionTokens;
        // Saved before ResultName is overwritten below. Empty tells MakeResultName that the
        // statement gave no name of its own.
        const std::string explicitName = column->AutoResultName ? std::string() : column->ResultName;
        // For an aggregate the source is that of its argument: SUM(t.a) belongs to t and reads
        // field a.
        TVORKELExprToken* columnToken = tree;
        if (column->CalculationType != rcNone && tree != nullptr && tree->TokenType == vorkellb::etFUNC) {
            columnToken = tree->GetArgumentToken(0);
        }
        TVORKELSourceTable* table = nullptr;
        if (columnToken != nullptr && columnToken->TokenType == vorkellb::etFIELD) {
            // The data source of a token may also be a result column, as for aggregates inside
            // expressions; the cast then gives null and the alias decides.
            table = dynamic_cast<TVORKELSourceTable*>(columnToken->DataSource);
        }
        // A column without an alias, such as a constant, falls back to the driving table.
        if (table == nullptr) table = FindSourceTable(column->AliasName, true);
        if (table == nullptr && tree != nullptr) verifier.ExpectedExpressionError(tree, "column name");
        std::string name;
        if (column->CalculationType != rcNone) {
            FContainsCalcFields = true;
            if (column->CalculationType == rcCount && column->FieldName() == "*") {
                // Recorded before the field name is replaced, because afterwards nothing else
                // tells the column from a count of one field. The table's first field stands in so
                // that the column has a real field number, while its name is still made from "*".
                column->CountAll = true;
                uint16_t number = 0;
                std::string first;
                if (table != nullptr) table->FindFirstFieldName(number, first);
                column->SetFieldName(first);
                column->FieldNum = number;
                MakeResultName("*", explicitName, name, column, rcCount);
            } else {
                if (!column->IsExpression && columnToken != nullptr) column->FieldNum = columnToken->FieldNumber;
                MakeResultName(column->IsExpression ? std::string() : column->FieldName(), explicitName, name, column,
                               column->CalculationType);
            }
        } else {
            // An expression of aggregates and constants alone, such as SUM(a) / COUNT(b), does not
            // count as a plain column and so does not call for GROUP BY in step 7.
            if (!(column->IsExpression && !vorkellb::ExpressionHasNonAggregateFields(tree))) {
                FContainsNonCalcFields = true;
            }
            if (!column->IsExpression && columnToken != nullptr) column->FieldNum = columnToken->FieldNumber;
            MakeResultName(column->IsExpression ? std::string() : column->FieldName(), explicitName, name, column,
                           rcNone);
        }
        column->ResultName = name;
        column->SourceTable = table;
        if (table != nullptr) column->AliasName = table->AliasName();
        // The final number, from 1 and with hidden columns included. It becomes the field number
        // in the result table and is what step 6 writes into expressions.
        column->ResultNum = static_cast<uint16_t>(i + 1);
    }
    // 6. Aggregates inside expressions read their hidden columns.
    if (FHasAggregateCalcs) {
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            TVORKELResultField* column = ResultField(i);
            if (column->IsAggregateExpression) ReplaceAggregatesByResultColumns(column->ExpressionTokens);
        }
    }
    // 7. Aggregates beside plain columns need GROUP BY.
    if (FContainsCalcFields && FContainsNonCalcFields && FGroupByFields.GetCount() == 0) {
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            const TVORKELResultField* column = ResultField(i);
            if (column->CalculationType == rcNone) continue;
            verifier.GeneralError(LineOf(column), ColumnOf(column),
                                  "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
        }
    }
    // The counts compared below leave hidden aggregates out, since the statement never listed
    // them.
    std::vector<TVORKELResultField*> visible = VisibleColumns(FResultFields);
    // 8. An IN sub-select gives one column.
    if (SubSelectType == TVORKELSubSelectType::stSubSelect && visible.size() > 1) {
        verifier.GeneralError(LineOf(visible[1]), ColumnOf(visible[1]),
                              "The number of columns in an IN sub-query cannot be more than 1");
    }
    // 9. Set operations.
    for (int32_t m = 0; m < FMergeQueries.GetCount(); ++m) {
        auto* merge = static_cast<TVORKELQueryManager*>(FMergeQueries.GetObjectAt(m));
        std::vector<TVORKELResultField*> other = VisibleColumns(merge->FResultFields);
        if (other.size() != visible.size()) {
            // The error points at the first surplus column of the merged query or, when that one
            // is shorter, at its last column. With two columns here and three there, it is the
            // third of the other query.
            const TVORKELResultField* at = other.size() > visible.size() ? other[visible.size()]
                                           : other.empty()                ? nullptr
                                                                          : other.back();
            verifier.GeneralError(at != nullptr ? LineOf(at) : 0, at != nullptr ? ColumnOf(at) : 0,
                                  "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
                                  "operation must match");
        }
        // Without ALL, rows have to be compared with one another, which BLOB columns do not allow.
        const bool withoutAll = merge->FMergeType == mtUnion || merge->FMergeType == mtIntersect ||
                                merge->FMergeType == mtExcept;
        if (FHasBlobFields && withoutAll) {
            for (const TVORKELResultField* column : visible) {
                if (column->ResultDataType != vorkelcn::dtBlob) continue;
                verifier.GeneralError(LineOf(column), ColumnOf(column),
                                      "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
                                      "clause on queries containing BLOB columns");
            }
        }
        // Columns pair up by position, not by name. Indexing both lists with c relies on the size
        // check above having raised its error.
        for (std::size_t c = 0; c < visible.size(); ++c) {
            TVORKELExprToken* left = visible[c]->ExpressionTokens;
            TVORKELExprToken* right = other[c]->ExpressionTokens;
            if (left == nullptr || right == nullptr) continue;
            verifier.CheckArgumentTypes(left, right, false, false);
            if (left->DataType == vorkelcn::dtBlob || right->DataType == vorkelcn::dtBlob) {
                verifier.CheckBlobTypes(left, false);
                verifier.CheckBlobTypes(right, false);
            }
        }
    }
}

// A token whose data source is a result column stands for an aggregate that a hidden column
// computes. It turns into a plain read of that column: with SUM(a) in hidden column 3, SUM(a) / 2
// becomes field 3 / 2.
void TVORKELQueryManager::ReplaceAggregatesByResultColumns(TVORKELExprToken* ExpToken) {
    if (ExpToken == nullptr) return;
    if (auto* hidden = dynamic_cast<TVORKELResultField*>(ExpToken->DataSource)) {
        // The operands are freed here because the token becomes a leaf, and the hidden column has
        // its own expression to compute from.
        for (TVORKELExprToken*& argument : ExpToken->ArgumentExpTokens) vorkellb::FreeExpressionTree(argument);
        ExpToken->ArgumentExpTokens.clear();
        vorkellb::FreeExpressionTree(ExpToken->LeftExpToken);
        vorkellb::FreeExpressionTree(ExpToken->RightExpToken);
        ExpToken->TokenType = vorkellb::etFIELD;
        ExpToken->TokenOperator = vorkellb::eoNOTDEFINED;
        ExpToken->FieldNumber = hidden->ResultNum;
        // With no data source left, a second pass over the tree does not take the token for an
        // aggregate again.
        ExpToken->DataSource = nullptr;
        return;
    }
    ReplaceAggregatesByResultColumns(ExpToken->LeftExpToken);
    ReplaceAggregatesByResultColumns(ExpToken->RightExpToken);
    for (TVORKELExprToken* argument : ExpToken->ArgumentExpTokens) ReplaceAggregatesByResultColumns(argument);
}

namespace {

// The common checks of ORDER BY and GROUP BY items.
template <typename Item>
void CheckItems(TVORKELQueryManager& Query, vorkellb::TVORKELObjectList& Items, int32_t Limit,
                const std::string& Clause) {
    // Resolves each item to a column number and stores it in FieldNum, which is all
    // CreateResultTable reads when it builds the keys. The select list must have been analyzed
    // before, because the column types and the order of the list are used here.
    vorkellb::TVORKELExprVerifier& verifier = Query.StatementManager()->Verifier();
    if (Items.GetCount() > Limit) {
        const TVORKELExprToken* at = static_cast<Item*>(Items.GetObjectAt(Limit))->ExpressionTokens;
        verifier.GeneralError(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                              "Maximum number of " + Clause + " columns (" + std::to_string(Limit) + ") exceeded");
    }
    // Hidden columns stand behind the visible ones, so a number from 1 to this count always means
    // a visible column; with three visible and one hidden, ORDER BY 4 is an error.
    const int32_t visible = static_cast<int32_t>(VisibleColumns(Query.ResultFields()).size());
    for (int32_t i = 0; i < Items.GetCount(); ++i) {
        auto* item = static_cast<Item*>(Items.GetObjectAt(i));
        TVORKELExprToken* token = item->ExpressionTokens;
        // An item has a field name or a number; an empty name means it was given as a number, as
        // in ORDER BY 2.
        const bool byNumber = item->FieldName.empty();
        if (byNumber) {
            if (item->FieldNum < 1 || item->FieldNum > visible) verifier.ExpectedExpressionError(token, "column number");
        } else {
            uint16_t number = 0;
            if (!Query.FindResultField(false, item->FieldName, number, item->AliasName)) {
                verifier.ExpectedExpressionError(token, "column name");
            }
            item->FieldNum = number;
        }
        // Numbers start at 1 and list indexes at 0. The range check above is what keeps this
        // lookup inside the list.
        const TVORKELResultField* column = Query.ResultField(item->FieldNum - 1);
        if (column->ResultDataType == vorkelcn::dtBlob) {
            verifier.GeneralError(token != nullptr ? token->Line : 0, token != nullptr ? token->Column : 0,
                                  "Invalid " + Clause + " BLOB column " + (byNumber ? "number" : "name"));
        }
    }
}

}  // namespace

void TVORKELQueryManager::CheckOrderBy() {
    CheckItems<TVORKELOrderByField>(*this, FOrderByFields, MaxResultColumns, "ORDER BY");
}

void TVORKELQueryManager::CheckGroupBy() {
    // A grouping key holds at most 128 fields.
    CheckItems<TVORKELGroupByField>(*this, FGroupByFields, MaxGroupByColumns, "GROUP BY");
}

void TVORKELQueryManager::CheckDistinct() {
    vorkellb::TVORKELExprVerifier& verifier = Verifier();
    // Hidden aggregate columns are left out, so only what the statement lists is checked.
    std::vector<TVORKELResultField*> visible = VisibleColumns(FResultFields);
    if (static_cast<int32_t>(visible.size()) > MaxResultColumns) {
        const TVORKELResultField* over = visible[MaxResultColumns];
        verifier.GeneralError(LineOf(over), ColumnOf(over),
                              "Maximum number of DISTINCT columns (" + std::to_string(MaxResultColumns) + ") exceeded");
    }
    // DISTINCT compares whole rows, so a single BLOB among the visible columns is enough to refuse
    // it.
    for (const TVORKELResultField* column : visible) {
        if (column->ResultDataType == vorkelcn::dtBlob) {
            verifier.GeneralError(LineOf(column), ColumnOf(column), "Invalid DISTINCT BLOB column");
        }
    }
}

}  // namespace vorkelsq
