#include "engine/expr/expr_prepared.h"

#include <cstring>
#include <utility>

#include "engine/expr/expr_eval_values.h"
#include "engine/storage/support/collation.h"
#include "engine/storage/values/data_types.h"
#include "platform/core/byte_image.h"

namespace vorkellb {

namespace {

using namespace vorkelcn;

// Two native values compared as the evaluator orders them: -1, 0, 1, or 2
// when unordered (a NaN).
using TCompareValues = int (*)(const uint8_t* Left, const uint8_t* Right);

template <typename T>
int CompareOrdered(T Left, T Right) {
    if (Left < Right) return -1;
    if (Right < Left) return 1;
    return Left == Right ? 0 : 2;
}

// Reads each side in its native type and compares both in the common type C.
template <typename L, typename R, typename C>
int CompareNative(const uint8_t* Left, const uint8_t* Right) {
    return CompareOrdered(static_cast<C>(platform::ReadLE<L>(Left)), static_cast<C>(platform::ReadLE<R>(Right)));
}

template <typename C, typename L>
TCompareValues WithRight(uint8_t Right) {
    switch (Right) {
        case dtSmallInt: return &CompareNative<L, int16_t, C>;
        case dtWord: return &CompareNative<L, uint16_t, C>;
        case dtInteger: return &CompareNative<L, int32_t, C>;
        case dtLargeInt: return &CompareNative<L, int64_t, C>;
        case dtFloat: return &CompareNative<L, double, C>;
        default: return nullptr;
    }
}

template <typename C>
TCompareValues NumericComparison(uint8_t Left, uint8_t Right) {
    switch (Left) {
        case dtSmallInt: return WithRight<C, int16_t>(Right);
        case dtWord: return WithRight<C, uint16_t>(Right);
        case dtInteger: return WithRight<C, int32_t>(Right);
        case dtLargeInt: return WithRight<C, int64_t>(Right);
        case dtFloat: return WithRight<C, double>(Right);
        default: return nullptr;
    }
}

// The typed comparison of a pair of non-text types, null when the pair is
// left to the evaluator. Integers compare in 64 bits, FLOAT with FLOAT as
// doubles, an integer with FLOAT in extended precision, as the evaluator does.
TCompareValues SelectComparison(uint8_t Left, uint8_t Right) {
    if (Left == dtDate && Right == dtDate) return &CompareNative<int32_t, int32_t, int32_t>;
    if (Left == dtTime && Right == dtTime) return &CompareNative<int32_t, int32_t, int32_t>;
    if (Left == dtTimestamp && Right == dtTimestamp) return &CompareNative<double, double, double>;
    const bool leftNumber = IsIntegerType(Left) || Left == dtFloat;
    const bool rightNumber = IsIntegerType(Right) || Right == dtFloat;
    if (!leftNumber || !rightNumber) return nullptr;
    if (Left == dtFloat && Right == dtFloat) return NumericComparison<double>(Left, Right);
    if (Left == dtFloat || Right == dtFloat) return NumericComparison<long double>(Left, Right);
    return NumericComparison<int64_t>(Left, Right);
}

bool IsComparisonOperator(TVORKELExprOperator Operator) {
    return Operator == eoEQ || Operator == eoNE || Operator == eoGT || Operator == eoLT || Operator == eoGE ||
           Operator == eoLE;
}

bool IsOrderingOperator(TVORKELExprOperator Operator) {
    return Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE;
}

// Whether an outcome (-1, 0, 1, unordered) satisfies the operator.
bool Satisfies(TVORKELExprOperator Operator, int Outcome) {
    switch (Operator) {
        case eoEQ: return Outcome == 0;
        case eoNE: return Outcome != 0;
        case eoGT: return Outcome == 1;
        case eoLT: return Outcome == -1;
        case eoGE: return Outcome == 0 || Outcome == 1;
        case eoLE: return Outcome == 0 || Outcome == -1;
        default: return false;
    }
}

// The comparison's value when one operand (or both) is NULL.
bool NullOutcome(TVORKELExprOperator Operator, bool BothNull) {
    switch (Operator) {
        case eoEQ:
        case eoGE:
        case eoLE: return BothNull;
        case eoNE: return !BothNull;
        default: return false;
    }
}

// -1, 0, 1 and anything else (unordered) as 0 to 3.
int OutcomeIndex(int Outcome) { return Outcome < 0 ? 0 : Outcome == 0 ? 1 : Outcome == 1 ? 2 : 3; }

enum class TNodeKind : uint8_t { Whole, Compare, And, Or, Not };
enum class TOperandKind : uint8_t { Constant, Placed, Loaded };

// An operand of a prepared comparison: a constant, a column read at its
// place in the record, or a column its loader fills.
struct TOperand {
    TOperandKind Kind = TOperandKind::Loaded;
    TVORKELExprToken* Token = nullptr;
    TVORKELFieldPlace Place;
};

}  // namespace

struct TVORKELPreparedExpression::TNode {
    TNodeKind Kind = TNodeKind::Whole;
    TVORKELExprToken* Token = nullptr;
    int32_t Left = -1;
    int32_t Right = -1;
    // Comparisons.
    TOperand A;
    TOperand B;
    TCompareValues CompareValues = nullptr;  // null for texts
    // Whole texts in byte order (locale 0, case kept) of a placed column
    // against a constant: compared in place, bounded by the column's place.
    bool PlacedByteTexts = false;
    const char* ConstantText = nullptr;
    std::size_t ConstantLength = 0;
    bool CaseInsensitive = false;
    int32_t PartialLength = 0;
    bool NullRules = true;
    uint16_t NullWords[2] = {0, 0};     // by "both NULL"
    uint16_t OutcomeWords[4] = {0, 0, 0, 0};  // by OutcomeIndex
    // The word written for true: 1 for a BOOLEAN result, all bits otherwise.
    uint16_t TrueWord = 1;
};

namespace {

// A column or constant operand of a prepared comparison; false for anything else.
bool PrepareOperand(TVORKELExprToken* Token, const TVORKELLocateFieldEvent& OnLocateField, TOperand& Operand) {
    Operand.Token = Token;
    if (Token->TokenType == etCONST) {
        EnsureValueBuffer(*Token);
        Operand.Kind = TOperandKind::Constant;
        return true;
    }
    if (Token->TokenType != etFIELD) return false;
    Operand.Kind = TOperandKind::Loaded;
    if (OnLocateField && Token->DataType != dtBlob && OnLocateField(*Token, Operand.Place) && Operand.Place.Size > 0) {
        Operand.Kind = TOperandKind::Placed;
    }
    return true;
}

}  // namespace

TVORKELPreparedExpression::TVORKELPreparedExpression(TVORKELExprToken* Root, uint32_t LocaleID,
                                                     TVORKELEvaluateFieldEvent OnEvaluateField,
                                                     const TVORKELLocateFieldEvent& OnLocateField)
    : FRoot(Root), FLocaleID(LocaleID), FOnEvaluateField(std::move(OnEvaluateField)) {
    if (FRoot != nullptr) Prepare(FRoot, OnLocateField);
    FNeedsScope = NeedsEvaluationScope();
}

TVORKELPreparedExpression::~TVORKELPreparedExpression() = default;

int32_t TVORKELPreparedExpression::PreparedNodeCount() const {
    int32_t count = 0;
    for (const TNode& node : FNodes) count += node.Kind == TNodeKind::Whole ? 0 : 1;
    return count;
}

int32_t TVORKELPreparedExpression::Prepare(TVORKELExprToken* Token, const TVORKELLocateFieldEvent& OnLocateField) {
    const auto index = static_cast<int32_t>(FNodes.size());
    FNodes.emplace_back();
    FNodes[index].Token = Token;
    const TVORKELExprOperator op = Token->TokenOperator;
    TVORKELExprToken* left = Token->LeftExpToken;
    TVORKELExprToken* right = Token->RightExpToken;
    TNode node;
    node.Token = Token;
    node.TrueWord = Token->DataType == dtBoolean ? 1 : 0xFFFF;
    if (Token->TokenType == etUNARY && op == eoNOT && left != nullptr) {
        node.Kind = TNodeKind::Not;
        node.Left = Prepare(left, OnLocateField);
    } else if (Token->TokenType == etBINARY && (op == eoAND || op == eoOR) && left != nullptr && right != nullptr) {
        node.Kind = op == eoAND ? TNodeKind::And : TNodeKind::Or;
        node.Left = Prepare(left, OnLocateField);
        node.Right = Prepare(right, OnLocateField);
    } else if ((Token->TokenType == etBINARY || Token->TokenType == etCOMPARE) && IsComparisonOperator(op) &&
               left != nullptr && right != nullptr && PrepareOperand(left, OnLocateField, node.A) &&
               PrepareOperand(right, OnLocateField, node.B)) {
        const bool texts = left->DataType == dtString && right->DataType == dtString;
        const bool stringToken = Token->TokenType == etCOMPARE && texts;
        if (texts) {
            // A prepared string comparison takes only EQ and NE, with its case and length.
            if (stringToken && op != eoEQ && op != eoNE) return index;
            node.CaseInsensitive = stringToken && Token->CaseInsensitive;
            node.PartialLength = stringToken ? Token->PartialLength : 0;
            // Ordering comparisons of texts read null texts as they stand.
            node.NullRules = stringToken || !IsOrderingOperator(op);
            node.PlacedByteTexts = FLocaleID == 0 && !node.CaseInsensitive && node.PartialLength <= 0 &&
                                   node.A.Kind == TOperandKind::Placed && node.B.Kind == TOperandKind::Constant;
            if (node.PlacedByteTexts) {
                node.ConstantText = TerminatedText(*right);
                node.ConstantLength = std::strlen(node.ConstantText);
            }
        } else {
            node.CompareValues = SelectComparison(left->DataType, right->DataType);
            if (node.CompareValues == nullptr) return index;
        }
        node.Kind = TNodeKind::Compare;
        for (int both = 0; both < 2; ++both) node.NullWords[both] = NullOutcome(op, both != 0) ? node.TrueWord : 0;
        for (int outcome = -1; outcome <= 2; ++outcome) {
            node.OutcomeWords[OutcomeIndex(outcome)] = Satisfies(op, outcome) ? node.TrueWord : 0;
        }
    } else {
        return index;
    }
    EnsureValueBuffer(*Token);
    FNodes[index] = node;
    return index;
}

bool TVORKELPreparedExpression::NeedsEvaluationScope() const {
    for (const TNode& node : FNodes) {
        if (node.Kind == TNodeKind::Whole) return true;
        if (node.Kind == TNodeKind::Compare &&
            (node.A.Kind == TOperandKind::Loaded || node.B.Kind == TOperandKind::Loaded)) {
            return true;
        }
    }
    return false;
}

void TVORKELPreparedExpression::Evaluate(const uint8_t* RecordData) {
    if (FRoot == nullptr) return;
    if (!FNeedsScope) {
        // Nothing here builds values: no work budget to keep.
        Run(0, RecordData);
        return;
    }
    TEvaluationScope evaluation;
    Run(0, RecordData);
}

bool TVORKELPreparedExpression::Matches(const uint8_t* RecordData) {
    Evaluate(RecordData);
    return FRoot != nullptr && ReadValueWord(*FRoot) != 0;
}

void TVORKELPreparedExpression::Release(int32_t Index) {
    if (FNodes[Index].Kind == TNodeKind::Whole) ReleaseLargeIntermediate(FNodes[Index].Token);
}

uint16_t TVORKELPreparedExpression::Run(int32_t Index, const uint8_t* RecordData) {
    TNode& node = FNodes[Index];
    TVORKELExprToken& token = *node.Token;
    uint16_t word = 0;
    switch (node.Kind) {
        case TNodeKind::Whole:
            EvaluateExpression(&token, RecordData, FLocaleID, FOnEvaluateField);
            return ReadValueWord(token);
        case TNodeKind::Compare: word = RunComparison(node, RecordData); break;
        case TNodeKind::Not:
            word = Run(node.Left, RecordData) == 0 ? node.TrueWord : 0;
            Release(node.Left);
            break;
        case TNodeKind::And:
        case TNodeKind::Or: {
            const bool isAnd = node.Kind == TNodeKind::And;
            const uint16_t leftWord = Run(node.Left, RecordData);
            if (isAnd ? leftWord == 0 : leftWord != 0) {
                // Decided by the left operand: its value word, as it is.
                word = leftWord;
            } else {
                // Undecided: the left operand is true for AND and false for OR.
                word = Run(node.Right, RecordData) != 0 ? node.TrueWord : 0;
                Release(node.Right);
            }
            Release(node.Left);
            break;
        }
    }
    token.InvalidValue = false;
    token.IsNull = false;
    WriteValueWord(token, word);
    return word;
}

namespace {

// The operand's value (and whether it is NULL) for one record.
const uint8_t* OperandValue(const TOperand& Operand, const uint8_t* RecordData, uint32_t LocaleID,
                            const TVORKELEvaluateFieldEvent& OnEvaluateField, bool& IsNull) {
    if (Operand.Kind == TOperandKind::Placed) {
        IsNull = RecordData[Operand.Place.Offset] == 0;
        return RecordData + Operand.Place.Offset + 1;
    }
    if (Operand.Kind == TOperandKind::Loaded) EvaluateExpression(Operand.Token, RecordData, LocaleID, OnEvaluateField);
    IsNull = Operand.Token->IsNull;
    return Operand.Token->Value();
}

// A placed text of at most Size bytes (zero-terminated within them or taken
// whole) against a constant text of ConstantLength bytes, in byte order as
// strcmp orders them.
int CompareBoundedText(const char* Placed, std::size_t Size, const char* Constant, std::size_t ConstantLength) {
    const int c = std::strncmp(Placed, Constant, Size);
    if (c != 0) return c < 0 ? -1 : 1;
    // Equal over Size bytes: the same text when the constant ends within them
    // or right after; otherwise the placed text, ending after Size bytes, is a
    // prefix of the constant.
    return ConstantLength <= Size ? 0 : -1;
}

// The operand's text, zero-terminated: a placed string that fills its place
// without a terminator is copied into its token and terminated there.
const char* OperandText(const TOperand& Operand, const uint8_t* Value) {
    if (Operand.Kind != TOperandKind::Placed) return TerminatedText(*Operand.Token);
    const auto size = static_cast<std::size_t>(Operand.Place.Size);
    if (std::memchr(Value, 0, size) != nullptr) return reinterpret_cast<const char*>(Value);
    TVORKELExprToken& token = *Operand.Token;
    if (token.ValueBufferSize() <= Operand.Place.Size) token.ResizeValueBuffer(Operand.Place.Size + 1);
    std::memcpy(token.Value(), Value, size);
    token.Value()[size] = 0;
    return reinterpret_cast<const char*>(token.Value());
}

}  // namespace

uint16_t TVORKELPreparedExpression::RunComparison(TNode& Node, const uint8_t* RecordData) {
    bool leftNull = false;
    bool rightNull = false;
    const uint8_t* left = OperandValue(Node.A, RecordData, FLocaleID, FOnEvaluateField, leftNull);
    const uint8_t* right = OperandValue(Node.B, RecordData, FLocaleID, FOnEvaluateField, rightNull);
    if (Node.NullRules && (leftNull || rightNull)) return Node.NullWords[leftNull && rightNull ? 1 : 0];
    int outcome = 0;
    if (Node.CompareValues != nullptr) {
        outcome = Node.CompareValues(left, right);
    } else if (Node.PlacedByteTexts) {
        outcome = CompareBoundedText(reinterpret_cast<const char*>(left), static_cast<std::size_t>(Node.A.Place.Size),
                                     Node.ConstantText, Node.ConstantLength);
    } else {
        const int32_t partialLength = Node.PartialLength;
        const uint16_t partial =
            partialLength <= 0 ? 0 : partialLength > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(partialLength);
        outcome = CompareLocaleText(FLocaleID, OperandText(Node.A, left), OperandText(Node.B, right),
                                    Node.CaseInsensitive, partial);
    }
    return Node.OutcomeWords[OutcomeIndex(outcome)];
}

}  // namespace vorkellb
