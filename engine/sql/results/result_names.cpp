// Names of result columns and the look-ups of result columns by name and by
// expression.
#include "engine/sql/model/query_manager.h"
#include "engine/storage/support/text/text_utils.h"

namespace vorkelsq {

namespace {

// Signed, because MakeNumberedResultName subtracts the suffix length from it.
constexpr int32_t MaxResultNameLength = 60;

bool SameName(const std::string& Left, const std::string& Right) {
    return vorkellb::SameAnsiTextNoCase(Left, Right);
}

// The names of the record ID and record hash pseudo-columns, which no result
// column may take.
bool IsPseudoColumnName(const std::string& Name) { return SameName(Name, "RecordID") || SameName(Name, "RecordHash"); }

// Supplies the name of a column that was given none: Price under rcSum becomes "Sum Of Price", and
// with no source name "Sum Of Expr". A calculation not listed gives an empty string.
std::string GeneratedName(const std::string& SourceName, TVORKELResultCalculation CalculationType) {
    if (!SourceName.empty()) {
        switch (CalculationType) {
            case rcNone:
                return SourceName;
            case rcSum:
                return "Sum Of " + SourceName;
            case rcRunSum:
                return "Running Sum Of " + SourceName;
            case rcMin:
                return "Min Of " + SourceName;
            case rcMax:
                return "Max Of " + SourceName;
            case rcAvg:
                return "Average Of " + SourceName;
            case rcStdDev:
                return "StdDev Of " + SourceName;
            case rcCount:
                return "Count Of " + SourceName;
            case rcList:
                return "List Of " + SourceName;
            default:
                return {};
        }
    }
    switch (CalculationType) {
        case rcNone:
            return "Expression";
        case rcSum:
            return "Sum Of Expr";
        case rcRunSum:
            return "Running Sum Of Expr";
        case rcMin:
            return "Min Of Expr";
        case rcMax:
            return "Max Of Expr";
        case rcAvg:
            return "Average Of Expr";
        case rcStdDev:
            return "StdDev Of Expr";
        case rcCount:
            return "Count Of Expr";
        case rcList:
            return "List of Expr";
        default:
            return {};
    }
}

}  // namespace

// Appends an underscore and the number while keeping to 60 characters. A longer base loses
// characters at its left and the suffix stays whole: a base of 60 with "_12" keeps its last 57, so
// that 57 + 3 = 60.
void TVORKELQueryManager::MakeNumberedResultName(const std::string& BaseName, int32_t Number, std::string& ResultName) {
    std::string suffix(1, '_');
    suffix += std::to_string(Number);
    if (static_cast<int32_t>(BaseName.size() + suffix.size()) <= MaxResultNameLength) {
        ResultName = BaseName + suffix;
        return;
    }
    ResultName = vorkellb::RightOfText(BaseName, MaxResultNameLength - static_cast<int32_t>(suffix.size())) + suffix;
}

// Settles the name of one column: the explicit name if there is one, otherwise a generated one,
// numbered until it clashes with no column ahead of it and with no pseudo-column. With A_1 and A
// already present, a new A becomes A_1 in the first pass, A_2 in the second, and the third pass
// changes nothing.
void TVORKELQueryManager::MakeResultName(const std::string& SourceName, const std::string& ExplicitName,
                                         std::string& ResultName, const TVORKELResultField* ResultField,
                                         TVORKELResultCalculation CalculationType) const {
    std::string base = vorkellb::RightOfText(ExplicitName, MaxResultNameLength);
    if (base.empty()) base = GeneratedName(SourceName, CalculationType);
    ResultName = base;
    int32_t number = 0;
    // Whether the name in hand is one of the two pseudo-columns' names: asked
    // once per name rather than once per column, as the collation's compare
    // is dear and the answer only changes when the name does.
    bool reserved = IsPseudoColumnName(ResultName);
    bool renamed = true;
    // A new name may equal that of a column already passed in this round, so the list is gone
    // through again until a whole round leaves the name alone.
    while (renamed) {
        renamed = false;
        for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
            const auto* column = static_cast<const TVORKELResultField*>(FResultFields.GetObjectAt(i));
            if (reserved || (column != ResultField && SameName(ResultName, column->ResultName))) {
                ++number;
                // Numbers the base and not the name in hand, which gives City_2 after City_1 and
                // not City_1_2.
                MakeNumberedResultName(base, number, ResultName);
                reserved = IsPseudoColumnName(ResultName);
                renamed = true;
                continue;
            }
            // Columns behind this one are left out, so of two equal names the earlier keeps its
            // own and the later is numbered.
            if (column == ResultField) break;
        }
    }
}

// Gives the number of the first matching column, or 0 and false. IncludeCalculated decides whether
// calculated columns may match through their source field name; without an alias, a match on the
// result name counts for them in either case.
bool TVORKELQueryManager::FindResultField(bool IncludeCalculated, const std::string& Name, uint16_t& ResultNum,
                                          const std::string& Alias) const {
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        const TVORKELResultField* column = ResultField(i);
        const bool eligible = column->CalculationType == rcNone || IncludeCalculated;
        bool found = false;
        if (!Alias.empty()) {
            // With an alias both the table alias and the field name must agree, and result names
            // are not consulted.
            found = eligible && SameName(column->AliasName, Alias) && SameName(column->FieldName(), Name);
        } else {
            found = (eligible && SameName(column->FieldName(), Name)) || SameName(column->ResultName, Name);
        }
        if (found) {
            ResultNum = column->ResultNum;
            return true;
        }
    }
    ResultNum = 0;
    return false;
}

// Compares whole expression trees, not names, and returns the first column that matches or null.
// The column still belongs to this query.
TVORKELResultField* TVORKELQueryManager::FindResultFieldByExpression(const vorkellb::TVORKELExprToken* ExpToken) const {
    for (int32_t i = 0; i < FResultFields.GetCount(); ++i) {
        TVORKELResultField* column = ResultField(i);
        if (vorkellb::CompareExpressionTrees(column->ExpressionTokens, ExpToken)) return column;
    }
    return nullptr;
}

}  // namespace vorkelsq
