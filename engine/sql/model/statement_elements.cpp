/*
 * Releases the expression trees the statement items own as each item is destroyed, and gives a
 * result column its default result name.
 */
#include "engine/sql/model/statement_elements.h"

namespace vorkelsq {

using vorkellb::FreeExpressionTree;

TVORKELResultField::~TVORKELResultField() {
    FreeExpressionTree(ExpressionTokens);
    FreeExpressionTree(ResultExpressionTokens);
}

void TVORKELResultField::SetFieldName(const std::string& Value) {
    if (Value == FFieldName) return;
    FFieldName = Value;
    // The first real name sticks: setting Qty and then Amount leaves ResultName at Qty, and a
    // ResultName assigned beforehand is kept.
    if (ResultName.empty() && Value != "*") ResultName = Value;
}

TVORKELUpdateField::~TVORKELUpdateField() { FreeExpressionTree(ExpressionTokens); }

TVORKELUpdateValue::~TVORKELUpdateValue() { FreeExpressionTree(ExpressionTokens); }

TVORKELCreateField::~TVORKELCreateField() {
    FreeExpressionTree(ExpressionTokens);
    FreeExpressionTree(NewExpressionTokens);
}

TVORKELCreateIndexField::~TVORKELCreateIndexField() { FreeExpressionTree(ExpressionTokens); }

TVORKELOrderByField::~TVORKELOrderByField() { FreeExpressionTree(ExpressionTokens); }

TVORKELGroupByField::~TVORKELGroupByField() { FreeExpressionTree(ExpressionTokens); }

}  // namespace vorkelsq
