// Classes of expression operators that the optimisers of filters, joins and
// WHERE clauses ask about.
#pragma once

#include "engine/expr/tree/expr_token.h"

namespace vorkellb {

// =, <>, >, <, >= and <=.
inline bool IsComparisonOperator(TVORKELExprOperator Operator) {
    switch (Operator) {
        case eoEQ:
        case eoNE:
        case eoGT:
        case eoLT:
        case eoGE:
        case eoLE: return true;
        default: return false;
    }
}

}  // namespace vorkellb
