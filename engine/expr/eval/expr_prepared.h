// A typed expression prepared once for evaluation over many records, as a
// filter is: the expression becomes a flat program of typed steps, each
// column read at its resolved place in the record and each constant
// converted to the comparison's type beforehand, so each record costs only
// a tight loop over the reads and compares themselves, with no allocation
// and no walk that decides every type again.
//
// Prepared are AND, OR, NOT and the comparisons EQ, NE, GT, LT, GE and LE of
// a column or constant with a column or constant of the same family (the
// integer types, FLOAT with them, DATE, TIME, TIMESTAMP, strings). AND and OR
// become jumps that skip what the left operand already decides. Every other
// node (functions, arithmetic, predicates, BCD, BOOLEAN and byte
// comparisons, NULL literals) is left to EvaluateExpression as a whole
// sub-tree, so any typed tree can be prepared. The results, NULL rules and
// collation are those of EvaluateExpression, and the root token holds the
// result afterwards; the tokens of prepared nodes below the root are not
// written, and columns read through their place in the record are not
// copied into their tokens. The evaluation's work-memory budget and the
// release of large intermediate values hold as in EvaluateExpression.
//
// Ownership: the tree stays its holder's and must outlive the prepared
// expression without being changed or evaluated by anyone else meanwhile
// (its constants are read once, when it is prepared).
// Locks: none; one caller at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/expr/eval/expr_evaluator.h"
#include "engine/expr/tree/expr_token.h"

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
    // Whether the expression's value word for the record is non-zero (a
    // filter's "the record passes"), as Evaluate would leave it in the root
    // token; the root token itself is not written unless the root is left
    // whole to EvaluateExpression.
    bool Matches(const uint8_t* RecordData);

    // How many nodes got a prepared form (0 when the root is left whole to
    // EvaluateExpression).
    int32_t PreparedNodeCount() const;

private:
    struct TComparison;
    struct TStep;
    friend struct TVORKELPreparedSteps;

    // Appends the steps of a sub-tree. Returns the one word other than 0
    // that its value can have, 0 when it can have any (a sub-tree left whole).
    uint16_t Emit(TVORKELExprToken* Token, bool IsRoot, const TVORKELLocateFieldEvent& OnLocateField);
    bool EmitComparison(TVORKELExprToken* Token, const TVORKELLocateFieldEvent& OnLocateField);
    void EmitWhole(TVORKELExprToken* Token, bool IsRoot);
    void ResolveJumps();
    uint16_t Execute(const uint8_t* RecordData);
    uint16_t RunComparison(TComparison& Node, const uint8_t* RecordData);

    TVORKELExprToken* FRoot;
    uint32_t FLocaleID;
    TVORKELEvaluateFieldEvent FOnEvaluateField;
    bool FNeedsScope = true;
    bool FRootWhole = true;
    int32_t FPreparedNodes = 0;
    std::vector<TStep> FSteps;
    std::vector<TComparison> FComparisons;
};

}  // namespace vorkellb
