// A typed expression prepared once for evaluation over many records, as a
// filter is: the comparisons of columns and constants get their typed
// comparison, and columns their typed place in the record, when the
// expression is prepared, so each record costs only the reads and compares
// themselves instead of a walk that decides every type again.
//
// Prepared are AND, OR, NOT and the comparisons EQ, NE, GT, LT, GE and LE of
// a column or constant with a column or constant of the same family (the
// integer types, FLOAT with them, DATE, TIME, TIMESTAMP, strings). Every
// other node (functions, arithmetic, predicates, BCD, BOOLEAN and byte
// comparisons, NULL literals) is left to EvaluateExpression as a whole
// sub-tree, so any typed tree can be prepared. The results, NULL rules and
// collation are those of EvaluateExpression; the root token holds the result
// afterwards, the prepared comparisons, AND, OR and NOT their values, and
// columns read through their place in the record are not copied into their
// tokens. The evaluation's work-memory budget and the release of large
// intermediate values hold as in EvaluateExpression.
//
// Ownership: the tree stays its holder's and must outlive the prepared
// expression without being changed or evaluated by anyone else meanwhile.
// Locks: none; one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/expr/expr_evaluator.h"
#include "engine/expr/expr_token.h"

namespace vorkellb {

// Where a column lies in a record buffer: a flag byte at Offset (0 for a NULL
// value) and the value in native form right after it, Size bytes (for a
// string its declared length + 1).
struct TVORKELFieldPlace {
    int32_t Offset = 0;
    int32_t Size = 0;
};

// Gives a column's place; false leaves the column to the loader (BLOBs,
// computed columns, anything not held in the record as above).
using TVORKELLocateFieldEvent = std::function<bool(const TVORKELExprToken& FieldToken, TVORKELFieldPlace& Place)>;

class TVORKELPreparedExpression {
public:
    // Prepares the typed tree at Root for the locale LocaleID. Columns the
    // locator does not place (or all, when it is empty) are loaded through
    // OnEvaluateField as EvaluateExpression loads them.
    TVORKELPreparedExpression(TVORKELExprToken* Root, uint32_t LocaleID, TVORKELEvaluateFieldEvent OnEvaluateField,
                              const TVORKELLocateFieldEvent& OnLocateField = {});
    ~TVORKELPreparedExpression();
    TVORKELPreparedExpression(const TVORKELPreparedExpression&) = delete;
    TVORKELPreparedExpression& operator=(const TVORKELPreparedExpression&) = delete;

    // Computes the expression for one record into the root token; errors as
    // EvaluateExpression raises them.
    void Evaluate(const uint8_t* RecordData);
    // Evaluate, then whether the root's value word is non-zero (a filter's
    // "the record passes").
    bool Matches(const uint8_t* RecordData);

    // How many nodes got a prepared form (0 when the root is left whole to
    // EvaluateExpression).
    int32_t PreparedNodeCount() const;

private:
    struct TNode;

    int32_t Prepare(TVORKELExprToken* Token, const TVORKELLocateFieldEvent& OnLocateField);
    uint16_t Run(int32_t Index, const uint8_t* RecordData);
    uint16_t RunComparison(TNode& Node, const uint8_t* RecordData);
    void Release(int32_t Index);
    bool NeedsEvaluationScope() const;

    TVORKELExprToken* FRoot;
    uint32_t FLocaleID;
    TVORKELEvaluateFieldEvent FOnEvaluateField;
    bool FNeedsScope = true;
    std::vector<TNode> FNodes;
};

}  // namespace vorkellb
