#include "engine/expr/eval/expr_prepared.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "engine/expr/eval/expr_eval_values.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/storage/support/text/collation.h"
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

enum class TOperandKind : uint8_t { Constant, Placed, Loaded };

// An operand of a comparison: a constant, a column read at its place in the
// record, or a column its loader fills.
struct TOperand {
    TOperandKind Kind = TOperandKind::Loaded;
    TVORKELExprToken* Token = nullptr;
    TVORKELFieldPlace Place;
};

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

// The operator with its operands exchanged: a < b is b > a.
TVORKELExprOperator Mirrored(TVORKELExprOperator Operator) {
    switch (Operator) {
        case eoGT: return eoLT;
        case eoLT: return eoGT;
        case eoGE: return eoLE;
        case eoLE: return eoGE;
        default: return Operator;
    }
}

}  // namespace

// A comparison of any prepared form, run by RunComparison: columns loaded or
// placed, constants, texts under a locale, case and prefix rules.
struct TVORKELPreparedExpression::TComparison {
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
    uint16_t NullWords[2] = {0, 0};           // by "both NULL"
    uint16_t OutcomeWords[4] = {0, 0, 0, 0};  // by OutcomeIndex
};

// One step of the program. Each step leaves the value word of its node in
// the program's one register and goes on to IfTrue or IfFalse by that word;
// the program ends when it reaches the end (the number of steps), with the
// root's word in the register. The common comparisons of a placed column
// with a constant have steps of their own that read the record directly.
enum class TStepKind : uint8_t {
    Whole,       // EvaluateExpression of the token's sub-tree
    IntegerSmall,  // placed SMALLINT with an integer constant
    IntegerWord,   // placed WORD with an integer constant
    Integer32,     // placed INTEGER, DATE or TIME with a constant of its family
    Integer64,     // placed LARGEINT with an integer constant
    Float,         // placed FLOAT or TIMESTAMP with a constant of its family
    FloatInteger,  // placed FLOAT with an integer constant, in extended precision
    TextEqual,     // placed text EQ or NE a constant, in byte order
    Comparison,    // any other prepared comparison
    Not,           // 0 becomes the true word, anything else 0
    Normalize,     // anything but 0 becomes the true word
    JumpIfZero,    // only while preparing: removed by ResolveJumps
    JumpIfNonZero,
};

struct TVORKELPreparedExpression::TStep {
    // The step's work for one record, chosen when the program is prepared
    // for the step's kind and operator: the step's word from the record and
    // the register (the word of the step before).
    using TRun = uint16_t (*)(const TStep& Step, const uint8_t* RecordData, uint16_t Word,
                              TVORKELPreparedExpression& Program);
    TRun Run = nullptr;
    union {
        int64_t IntegerConstant = 0;
        double FloatConstant;
        long double ExtendedConstant;
    };
    const char* Text = nullptr;  // the constant of TextEqual, with its terminator
    std::size_t TextSize = 0;    // its length + 1
    TVORKELExprToken* Token = nullptr;
    int32_t Offset = 0;  // the placed column's flag byte
    int32_t Size = 0;    // and its value's size
    int32_t IfTrue = 0;
    int32_t IfFalse = 0;
    int32_t Target = 0;  // of a jump, while preparing
    int32_t Comparison = -1;
    TStepKind Kind = TStepKind::Whole;
    uint8_t Code = 255;  // how Execute runs it (TVORKELPreparedSteps)
    TVORKELExprOperator Operator = eoEQ;  // of a placed comparison, the constant on the right
    bool ReleaseAfter = false;            // a Whole sub-tree below the root
    uint16_t TrueWord = 1;
    uint16_t NullWord = 0;  // the placed column NULL
};

// The work of each kind of step, chosen per step when the program is
// prepared: the typed comparisons are instantiated for each operator, so a
// record costs one call per step with the compare itself inline.
struct TVORKELPreparedSteps {
    using TStep = TVORKELPreparedExpression::TStep;
    using TRun = TStep::TRun;

    template <typename C>
    static C ConstantOf(const TStep& Step) {
        if constexpr (std::is_same_v<C, int64_t>) {
            return Step.IntegerConstant;
        } else if constexpr (std::is_same_v<C, double>) {
            return Step.FloatConstant;
        } else {
            return Step.ExtendedConstant;
        }
    }

    // The operator over two values of the common type. An unordered pair (a
    // NaN) satisfies only NE, as the evaluator's outcome 2 does.
    template <TVORKELExprOperator Op, typename C>
    static bool Holds(C Left, C Right) {
        if constexpr (Op == eoEQ) return Left == Right;
        if constexpr (Op == eoNE) return !(Left == Right);
        if constexpr (Op == eoGT) return Left > Right;
        if constexpr (Op == eoLT) return Left < Right;
        if constexpr (Op == eoGE) return Left >= Right;
        if constexpr (Op == eoLE) return Left <= Right;
        return false;
    }

    // A placed column of native type T against the step's constant, both in C.
    template <typename T, typename C, TVORKELExprOperator Op>
    static uint16_t Placed(const TStep& Step, const uint8_t* RecordData, uint16_t, TVORKELPreparedExpression&) {
        const uint8_t* place = RecordData + Step.Offset;
        if (place[0] == 0) return Step.NullWord;
        return Holds<Op>(static_cast<C>(platform::ReadLE<T>(place + 1)), ConstantOf<C>(Step)) ? Step.TrueWord : 0;
    }

    template <typename T, typename C>
    static TRun PlacedFor(TVORKELExprOperator Op) {
        switch (Op) {
            case eoEQ: return &Placed<T, C, eoEQ>;
            case eoNE: return &Placed<T, C, eoNE>;
            case eoGT: return &Placed<T, C, eoGT>;
            case eoLT: return &Placed<T, C, eoLT>;
            case eoGE: return &Placed<T, C, eoGE>;
            case eoLE: return &Placed<T, C, eoLE>;
            default: return nullptr;
        }
    }

    // Whether Count bytes at Left and Right are the same; short runs by
    // whole words, read as two overlapping halves.
    static bool SameBytes(const uint8_t* Left, const char* Right, std::size_t Count) {
        const auto* right = reinterpret_cast<const uint8_t*>(Right);
        if (Count > 16) return std::memcmp(Left, right, Count) == 0;
        if (Count >= 8) {
            return platform::ReadLE<uint64_t>(Left) == platform::ReadLE<uint64_t>(right) &&
                   platform::ReadLE<uint64_t>(Left + Count - 8) == platform::ReadLE<uint64_t>(right + Count - 8);
        }
        if (Count >= 4) {
            return platform::ReadLE<uint32_t>(Left) == platform::ReadLE<uint32_t>(right) &&
                   platform::ReadLE<uint32_t>(Left + Count - 4) == platform::ReadLE<uint32_t>(right + Count - 4);
        }
        for (std::size_t i = 0; i < Count; ++i) {
            if (Left[i] != right[i]) return false;
        }
        return true;
    }

    // A placed text against a constant without a zero byte: the same text
    // exactly when its bytes and its terminator are there, or when it fills
    // the place whole without a terminator.
    template <bool Equal>
    static uint16_t TextEqual(const TStep& Step, const uint8_t* RecordData, uint16_t, TVORKELPreparedExpression&) {
        const uint8_t* place = RecordData + Step.Offset;
        if (place[0] == 0) return Step.NullWord;
        const auto size = static_cast<std::size_t>(Step.Size);
        bool equal = false;
        if (Step.TextSize <= size) {
            equal = SameBytes(place + 1, Step.Text, Step.TextSize);
        } else if (Step.TextSize == size + 1) {
            equal = SameBytes(place + 1, Step.Text, size);
        }
        return equal == Equal ? Step.TrueWord : 0;
    }

    static uint16_t Comparison(const TStep& Step, const uint8_t* RecordData, uint16_t,
                               TVORKELPreparedExpression& Program) {
        return Program.RunComparison(Program.FComparisons[static_cast<std::size_t>(Step.Comparison)], RecordData);
    }

    static uint16_t Whole(const TStep& Step, const uint8_t* RecordData, uint16_t, TVORKELPreparedExpression& Program) {
        EvaluateExpression(Step.Token, RecordData, Program.FLocaleID, Program.FOnEvaluateField);
        const uint16_t word = ReadValueWord(*Step.Token);
        if (Step.ReleaseAfter) ReleaseLargeIntermediate(Step.Token);
        return word;
    }

    static uint16_t Not(const TStep& Step, const uint8_t*, uint16_t Word, TVORKELPreparedExpression&) {
        return Word == 0 ? Step.TrueWord : 0;
    }

    static uint16_t Normalize(const TStep& Step, const uint8_t*, uint16_t Word, TVORKELPreparedExpression&) {
        return Word != 0 ? Step.TrueWord : 0;
    }

    // The step codes Execute runs inline: six operators (EQ, NE, GT, LT, GE,
    // LE) for each placed type, then texts, NOT and the normalising step;
    // kOtherCode runs the step's function.
    static constexpr uint8_t kSmallCodes = 0;
    static constexpr uint8_t kWordCodes = 6;
    static constexpr uint8_t kInteger32Codes = 12;
    static constexpr uint8_t kInteger64Codes = 18;
    static constexpr uint8_t kFloatCodes = 24;
    static constexpr uint8_t kTextEqualCode = 30;
    static constexpr uint8_t kTextNotEqualCode = 31;
    static constexpr uint8_t kNotCode = 32;
    static constexpr uint8_t kNormalizeCode = 33;
    static constexpr uint8_t kOtherCode = 255;

    static uint8_t OperatorIndex(TVORKELExprOperator Op) {
        switch (Op) {
            case eoEQ: return 0;
            case eoNE: return 1;
            case eoGT: return 2;
            case eoLT: return 3;
            case eoGE: return 4;
            default: return 5;
        }
    }

    static uint8_t CodeOf(const TStep& Step) {
        const auto op = OperatorIndex(Step.Operator);
        switch (Step.Kind) {
            case TStepKind::IntegerSmall: return static_cast<uint8_t>(kSmallCodes + op);
            case TStepKind::IntegerWord: return static_cast<uint8_t>(kWordCodes + op);
            case TStepKind::Integer32: return static_cast<uint8_t>(kInteger32Codes + op);
            case TStepKind::Integer64: return static_cast<uint8_t>(kInteger64Codes + op);
            case TStepKind::Float: return static_cast<uint8_t>(kFloatCodes + op);
            case TStepKind::TextEqual: return Step.Operator == eoEQ ? kTextEqualCode : kTextNotEqualCode;
            case TStepKind::Not: return kNotCode;
            case TStepKind::Normalize: return kNormalizeCode;
            default: return kOtherCode;
        }
    }

    static TRun Select(const TStep& Step) {
        const TVORKELExprOperator op = Step.Operator;
        switch (Step.Kind) {
            case TStepKind::IntegerSmall: return PlacedFor<int16_t, int64_t>(op);
            case TStepKind::IntegerWord: return PlacedFor<uint16_t, int64_t>(op);
            case TStepKind::Integer32: return PlacedFor<int32_t, int64_t>(op);
            case TStepKind::Integer64: return PlacedFor<int64_t, int64_t>(op);
            case TStepKind::Float: return PlacedFor<double, double>(op);
            case TStepKind::FloatInteger: return PlacedFor<double, long double>(op);
            case TStepKind::TextEqual: return op == eoEQ ? &TextEqual<true> : &TextEqual<false>;
            case TStepKind::Comparison: return &Comparison;
            case TStepKind::Not: return &Not;
            case TStepKind::Normalize: return &Normalize;
            case TStepKind::Whole:
            case TStepKind::JumpIfZero:
            case TStepKind::JumpIfNonZero: break;
        }
        return &Whole;
    }
};

TVORKELPreparedExpression::TVORKELPreparedExpression(TVORKELExprToken* Root, uint32_t LocaleID,
                                                     TVORKELEvaluateFieldEvent OnEvaluateField,
                                                     const TVORKELLocateFieldEvent& OnLocateField)
    : FRoot(Root), FLocaleID(LocaleID), FOnEvaluateField(std::move(OnEvaluateField)) {
    if (FRoot == nullptr) return;
    Emit(FRoot, true, OnLocateField);
    ResolveJumps();
    FNeedsScope = false;
    for (const TStep& step : FSteps) {
        if (step.Kind == TStepKind::Whole) FNeedsScope = true;
    }
    for (const TComparison& node : FComparisons) {
        if (node.A.Kind == TOperandKind::Loaded || node.B.Kind == TOperandKind::Loaded) FNeedsScope = true;
    }
    EnsureValueBuffer(*FRoot);
}


TVORKELPreparedExpression::~TVORKELPreparedExpression() = default;

int32_t TVORKELPreparedExpression::PreparedNodeCount() const { return FPreparedNodes; }

void TVORKELPreparedExpression::EmitWhole(TVORKELExprToken* Token, bool IsRoot) {
    TStep step;
    step.Kind = TStepKind::Whole;
    step.Token = Token;
    step.ReleaseAfter = !IsRoot;
    FSteps.push_back(step);
}

uint16_t TVORKELPreparedExpression::Emit(TVORKELExprToken* Token, bool IsRoot,
                                         const TVORKELLocateFieldEvent& OnLocateField) {
    const TVORKELExprOperator op = Token->TokenOperator;
    TVORKELExprToken* left = Token->LeftExpToken;
    TVORKELExprToken* right = Token->RightExpToken;
    const uint16_t trueWord = Token->DataType == dtBoolean ? 1 : 0xFFFF;
    uint16_t onlyWord = trueWord;
    if (Token->TokenType == etUNARY && op == eoNOT && left != nullptr) {
        Emit(left, false, OnLocateField);
        TStep step;
        step.Kind = TStepKind::Not;
        step.TrueWord = trueWord;
        FSteps.push_back(step);
    } else if (Token->TokenType == etBINARY && (op == eoAND || op == eoOR) && left != nullptr && right != nullptr) {
        // AND: a left word of 0 decides, and stays the word; OR: a left word
        // other than 0 decides, and stays the word as it is. Otherwise the
        // right operand's truth, as this node's true word or 0.
        const uint16_t leftWord = Emit(left, false, OnLocateField);
        const auto jump = static_cast<int32_t>(FSteps.size());
        TStep step;
        step.Kind = op == eoAND ? TStepKind::JumpIfZero : TStepKind::JumpIfNonZero;
        FSteps.push_back(step);
        if (Emit(right, false, OnLocateField) != trueWord) {
            TStep normalize;
            normalize.Kind = TStepKind::Normalize;
            normalize.TrueWord = trueWord;
            FSteps.push_back(normalize);
        }
        FSteps[static_cast<std::size_t>(jump)].Target = static_cast<int32_t>(FSteps.size());
        if (op == eoOR && leftWord != trueWord) onlyWord = 0;
    } else if (!EmitComparison(Token, OnLocateField)) {
        EmitWhole(Token, IsRoot);
        return 0;
    }
    ++FPreparedNodes;
    if (IsRoot) FRootWhole = false;
    return onlyWord;
}

bool TVORKELPreparedExpression::EmitComparison(TVORKELExprToken* Token,
                                               const TVORKELLocateFieldEvent& OnLocateField) {
    TVORKELExprOperator op = Token->TokenOperator;
    TVORKELExprToken* left = Token->LeftExpToken;
    TVORKELExprToken* right = Token->RightExpToken;
    if (!((Token->TokenType == etBINARY || Token->TokenType == etCOMPARE) && IsComparisonOperator(op) &&
          left != nullptr && right != nullptr)) {
        return false;
    }
    TComparison node;
    if (!PrepareOperand(left, OnLocateField, node.A) || !PrepareOperand(right, OnLocateField, node.B)) return false;
    const uint16_t trueWord = Token->DataType == dtBoolean ? 1 : 0xFFFF;
    const bool texts = left->DataType == dtString && right->DataType == dtString;
    const bool stringToken = Token->TokenType == etCOMPARE && texts;
    if (texts) {
        // A prepared string comparison takes only EQ and NE, with its case and length.
        if (stringToken && op != eoEQ && op != eoNE) return false;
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
        if (node.CompareValues == nullptr) return false;
    }
    for (int both = 0; both < 2; ++both) node.NullWords[both] = NullOutcome(op, both != 0) ? trueWord : 0;
    for (int outcome = -1; outcome <= 2; ++outcome) {
        node.OutcomeWords[OutcomeIndex(outcome)] = Satisfies(op, outcome) ? trueWord : 0;
    }

    TStep step;
    step.Kind = TStepKind::Comparison;
    step.TrueWord = trueWord;
    // A placed column with a constant that is not NULL: a step of its own,
    // the constant on the right.
    const TOperand* placed = &node.A;
    const TOperand* constant = &node.B;
    if (node.A.Kind == TOperandKind::Constant && node.B.Kind == TOperandKind::Placed) {
        std::swap(placed, constant);
        op = Mirrored(op);
    }
    if (node.NullRules && placed->Kind == TOperandKind::Placed && constant->Kind == TOperandKind::Constant &&
        !constant->Token->IsNull) {
        const uint8_t placedType = placed->Token->DataType;
        const uint8_t constantType = constant->Token->DataType;
        const bool integerConstant = IsIntegerType(constantType) || constantType == dtDate || constantType == dtTime;
        if (texts) {
            if (node.PlacedByteTexts && (op == eoEQ || op == eoNE)) {
                step.Kind = TStepKind::TextEqual;
                step.Text = node.ConstantText;
                step.TextSize = node.ConstantLength + 1;
            }
        } else if (integerConstant && placedType != dtFloat && placedType != dtTimestamp) {
            step.IntegerConstant = constantType == dtDate || constantType == dtTime
                                       ? platform::ReadLE<int32_t>(constant->Token->Value())
                                       : ReadIntegerValue(*constant->Token);
            switch (placedType) {
                case dtSmallInt: step.Kind = TStepKind::IntegerSmall; break;
                case dtWord: step.Kind = TStepKind::IntegerWord; break;
                case dtInteger:
                case dtDate:
                case dtTime: step.Kind = TStepKind::Integer32; break;
                case dtLargeInt: step.Kind = TStepKind::Integer64; break;
                default: break;
            }
        } else if ((placedType == dtFloat && constantType == dtFloat) ||
                   (placedType == dtTimestamp && constantType == dtTimestamp)) {
            step.Kind = TStepKind::Float;
            step.FloatConstant = platform::ReadLE<double>(constant->Token->Value());
        } else if (placedType == dtFloat && IsIntegerType(constantType)) {
            step.Kind = TStepKind::FloatInteger;
            step.ExtendedConstant = static_cast<long double>(ReadIntegerValue(*constant->Token));
        }
    }
    if (step.Kind == TStepKind::Comparison) {
        step.Comparison = static_cast<int32_t>(FComparisons.size());
        FComparisons.push_back(node);
    } else {
        step.Offset = placed->Place.Offset;
        step.Size = placed->Place.Size;
        step.NullWord = node.NullWords[0];
        step.Operator = op;
    }
    FSteps.push_back(step);
    return true;
}

void TVORKELPreparedExpression::ResolveJumps() {
    const auto count = static_cast<int32_t>(FSteps.size());
    // Where the program goes on from Position with a register of the given
    // truth: jumps change nothing in the register, so they are followed here.
    const auto follow = [this, count](int32_t Position, bool Truth) {
        while (Position < count) {
            const TStep& step = FSteps[static_cast<std::size_t>(Position)];
            if (step.Kind == TStepKind::JumpIfZero) {
                Position = Truth ? Position + 1 : step.Target;
            } else if (step.Kind == TStepKind::JumpIfNonZero) {
                Position = Truth ? step.Target : Position + 1;
            } else {
                break;
            }
        }
        return Position;
    };
    std::vector<int32_t> newIndex(static_cast<std::size_t>(count) + 1, 0);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        newIndex[static_cast<std::size_t>(i)] = kept;
        const TStepKind kind = FSteps[static_cast<std::size_t>(i)].Kind;
        if (kind != TStepKind::JumpIfZero && kind != TStepKind::JumpIfNonZero) ++kept;
    }
    newIndex[static_cast<std::size_t>(count)] = kept;
    std::vector<TStep> steps;
    steps.reserve(static_cast<std::size_t>(kept));
    for (int32_t i = 0; i < count; ++i) {
        TStep step = FSteps[static_cast<std::size_t>(i)];
        if (step.Kind == TStepKind::JumpIfZero || step.Kind == TStepKind::JumpIfNonZero) continue;
        step.IfTrue = newIndex[static_cast<std::size_t>(follow(i + 1, true))];
        step.IfFalse = newIndex[static_cast<std::size_t>(follow(i + 1, false))];
        step.Run = TVORKELPreparedSteps::Select(step);
        step.Code = TVORKELPreparedSteps::CodeOf(step);
        steps.push_back(step);
    }
    FSteps = std::move(steps);
}

// Inline in Matches and Evaluate: a call per record counts here.
[[gnu::always_inline]] inline uint16_t TVORKELPreparedExpression::Execute(const uint8_t* RecordData) {
    using Steps = TVORKELPreparedSteps;
    const TStep* const steps = FSteps.data();
    const auto end = static_cast<int32_t>(FSteps.size());
    uint16_t word = 0;
    for (int32_t position = 0; position < end;) {
        const TStep& step = steps[position];
        // The common steps inline, one case for each kind and operator;
        // the rest through their function.
        switch (step.Code) {
#define VORKEL_PLACED_CASES(Base, T, C)                                                         \
    case (Base) + 0: word = Steps::Placed<T, C, eoEQ>(step, RecordData, word, *this); break; \
    case (Base) + 1: word = Steps::Placed<T, C, eoNE>(step, RecordData, word, *this); break; \
    case (Base) + 2: word = Steps::Placed<T, C, eoGT>(step, RecordData, word, *this); break; \
    case (Base) + 3: word = Steps::Placed<T, C, eoLT>(step, RecordData, word, *this); break; \
    case (Base) + 4: word = Steps::Placed<T, C, eoGE>(step, RecordData, word, *this); break; \
    case (Base) + 5: word = Steps::Placed<T, C, eoLE>(step, RecordData, word, *this); break;
            VORKEL_PLACED_CASES(Steps::kSmallCodes, int16_t, int64_t)
            VORKEL_PLACED_CASES(Steps::kWordCodes, uint16_t, int64_t)
            VORKEL_PLACED_CASES(Steps::kInteger32Codes, int32_t, int64_t)
            VORKEL_PLACED_CASES(Steps::kInteger64Codes, int64_t, int64_t)
            VORKEL_PLACED_CASES(Steps::kFloatCodes, double, double)
#undef VORKEL_PLACED_CASES
            case Steps::kTextEqualCode: word = Steps::TextEqual<true>(step, RecordData, word, *this); break;
            case Steps::kTextNotEqualCode: word = Steps::TextEqual<false>(step, RecordData, word, *this); break;
            case Steps::kNotCode: word = word == 0 ? step.TrueWord : 0; break;
            case Steps::kNormalizeCode: word = word != 0 ? step.TrueWord : 0; break;
            default: word = step.Run(step, RecordData, word, *this); break;
        }
        position = word != 0 ? step.IfTrue : step.IfFalse;
    }
    return word;
}

void TVORKELPreparedExpression::Evaluate(const uint8_t* RecordData) {
    if (FRoot == nullptr) return;
    uint16_t word = 0;
    if (FNeedsScope) {
        TEvaluationScope evaluation;
        word = Execute(RecordData);
    } else {
        // Nothing here builds values: no work budget to keep.
        word = Execute(RecordData);
    }
    if (FRootWhole) return;  // the root token holds its value already
    FRoot->InvalidValue = false;
    FRoot->IsNull = false;
    WriteValueWord(*FRoot, word);
}

bool TVORKELPreparedExpression::Matches(const uint8_t* RecordData) {
    if (FRoot == nullptr) return false;
    if (FNeedsScope) {
        TEvaluationScope evaluation;
        return Execute(RecordData) != 0;
    }
    return Execute(RecordData) != 0;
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

uint16_t TVORKELPreparedExpression::RunComparison(TComparison& Node, const uint8_t* RecordData) {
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
