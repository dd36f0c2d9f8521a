// The filter optimiser: labels every node of a condition tree with how far
// indexes answer it (olNone, olPartial, olFull), with, when asked, the
// records it is estimated to yield and the bytes it costs to find them;
// picks the index of each indexable comparison; and reorders AND chains so
// that the cheapest (or best answered) condition is computed first and the
// others only over its result.
#include <algorithm>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/filter_support.h"
#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"

namespace vorkelen {

using vorkellb::olFull;
using vorkellb::olNone;
using vorkellb::olPartial;
using vorkellb::TVORKELExprOperator;
using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELOptimizeLevel;

namespace {

bool IsConstant(const TVORKELExprToken* Token) { return Token != nullptr && Token->TokenType == vorkellb::etCONST; }

bool IsAnd(const TVORKELExprToken* Token) {
    return Token != nullptr && Token->TokenType == vorkellb::etBINARY && Token->TokenOperator == vorkellb::eoAND;
}

bool IsTrueConstant(const TVORKELExprToken* Token) {
    if (!IsConstant(Token) || Token->IsNull || Token->DataType != vorkelcn::dtBoolean) return false;
    // A boolean constant takes two bytes and is TRUE when either is not zero. NULL was sorted out
    // above, so its value bytes are not read.
    return Token->Value()[0] != 0 || Token->Value()[1] != 0;
}

}  // namespace

// For an AND, one side found through an index is enough to narrow the records, so olFull with
// olNone gives olPartial; olFull needs both sides answered in full.
TVORKELOptimizeLevel TVORKELCursor::EvaluateAndOptimizeLevels(TVORKELOptimizeLevel LeftLevel,
                                                              TVORKELOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull) return olFull;
    if (LeftLevel == olNone && RightLevel == olNone) return olNone;
    return olPartial;
}

// For an OR, a side without index help may match any record, so olFull with olNone gives olNone,
// where the AND gives olPartial.
TVORKELOptimizeLevel TVORKELCursor::EvaluateOrOptimizeLevels(TVORKELOptimizeLevel LeftLevel,
                                                             TVORKELOptimizeLevel RightLevel) {
    if (LeftLevel == olFull && RightLevel == olFull) return olFull;
    if (LeftLevel != olNone && RightLevel != olNone) return olPartial;
    return olNone;
}

// Among the indexes whose first key field is FieldNum, picks the one with the smallest key; on a
// tie the lowest position stays. A string field also needs an index of the same case sensitivity,
// unless AnyIndex is set. On success the cursor is left on the chosen index, so the caller has to
// restore the earlier one; on failure it is not moved.
bool TVORKELCursor::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
    const uint8_t count = GetIndexCount();
    int32_t best = -1;
    uint16_t bestSize = 0;
    for (uint8_t position = 0; position <= count; ++position) {
        const vorkelcn::TVORKELIndexDefinition* definition = GetIndexDefinition(position);
        if (definition == nullptr || definition->KeyFieldCount == 0) continue;
        if (definition->KeyFields[0] != static_cast<int16_t>(FieldNum)) continue;
        const vorkelcn::TVORKELFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(FieldNum);
        const bool isString = field != nullptr && field->DataType == vorkelcn::dtString;
        if (!AnyIndex && isString && definition->KeyCaseInsensitive != IsCaseInsensitive) continue;
        if (best < 0 || definition->KeySize < bestSize) {
            best = position;
            bestSize = definition->KeySize;
        }
    }
    if (best < 0) return false;
    SelectIndexPosition(static_cast<uint8_t>(best));
    return true;
}

// With 20-byte keys and a count of 1000 the keys take 20000 bytes, and the cost is 26000 for a
// compressed index and 28000 for an uncompressed one. The key size is widened to 64 bits before
// the multiplication, so large counts do not overflow.
int64_t TVORKELCursor::IndexCost(int32_t Count) const {
    const int64_t bytes = static_cast<int64_t>(FKeySize) * Count;
    const double factor = FKeyCompressionType != vorkelcn::icNone ? 0.3 : 0.4;
    return bytes + static_cast<int64_t>(static_cast<double>(bytes) * factor);
}

// Turns the comparison into key ranges and counts them in the current index, so
// ChangeToIndexForFields must have chosen that index first. A field without a definition gives 0.
int32_t TVORKELCursor::GetOptimizationCount(TVORKELExprOperator Operator, TVORKELExprToken* FieldToken,
                                            TVORKELExprToken* ConstantToken, int32_t PartialLength) {
    const vorkelcn::TVORKELFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(FieldToken->FieldNumber);
    if (field == nullptr) return 0;
    TFilterRanges ranges;
    BuildComparisonRanges(Operator, PartialLength, ConstantToken, *field, ranges);
    return CountFilterRanges(ranges);
}

int32_t TVORKELCursor::GetTextSearchOptimizationCount(uint16_t, const std::string&, const char*, int32_t) {
    return 0;
}

// Labels the tree from the bottom up: a node starts as olNone, its operands are labelled by
// recursion, and the switch raises the label where an index helps. A break before that leaves the
// node at olNone. UpperExpToken must be set beforehand, because the label of a constant depends on
// its parent.
TVORKELOptimizeLevel TVORKELCursor::GetExpressionOptimizeLevel(TVORKELExprToken* NextToken, bool CalculateCosts) {
    TVORKELExprToken* T = NextToken;
    if (T == nullptr) return olNone;
    // Choosing an index for a comparison moves the cursor to it; this puts the earlier index back
    // on every return, also in the recursive calls.
    TIndexRestore restore(*this);
    const int32_t slots = std::max(GetPhysicalRecordsUsed(), 0);
    const int64_t recordSize = GetPhysicalRecordSize();
    T->OptimizeLevel = olNone;
    if (CalculateCosts) {
        // The starting estimate is a read of the whole table: 10000 slots of 200 bytes cost
        // 2000000. Conditions without index help keep it.
        T->OptimizeCount = slots;
        T->OptimizeCost = recordSize * slots;
    }
    // A label of an indexable node on the index just chosen.
    auto indexed = [&](TVORKELOptimizeLevel Level, int32_t Count, bool AddReads) {
        T->OptimizeLevel = Level;
        T->OptimizeNumber = FIndexPos;
        if (!CalculateCosts) return;
        // Without key statistics the count becomes 0 and the cost with it, so such a condition
        // ranks among the cheapest.
        T->OptimizeCount = FNoKeyStatistics ? 0 : Count;
        T->OptimizeCost = IndexCost(T->OptimizeCount) + (AddReads ? recordSize * T->OptimizeCount : 0);
    };
    // Returns the field token the index has to match, or null. Callers compare it with the
    // operand: a difference means that the field stood inside UPPER or LOWER and needs a
    // case-insensitive index.
    auto column = [&](TVORKELExprToken* Operand, bool AllowUpperLower) -> TVORKELExprToken* {
        if (Operand == nullptr) return nullptr;
        if (Operand->TokenType == vorkellb::etFIELD) return Operand;
        if (AllowUpperLower && vorkellb::IsUpperLowerOfFieldToken(Operand)) return Operand->GetArgumentToken(0);
        return nullptr;
    };

    // 1. A constant condition.
    if (!vorkellb::ExpressionHasFields(T)) {
        // Below an AND a constant gets olNone, so an indexed condition beside it makes the AND
        // olPartial; elsewhere it is olFull.
        T->OptimizeLevel = IsAnd(T->UpperExpToken) ? olNone : olFull;
        return T->OptimizeLevel;
    }
    switch (T->TokenType) {
        case vorkellb::etUNARY: {
            if (T->TokenOperator != vorkellb::eoNOT) break;
            const TVORKELOptimizeLevel operand = GetExpressionOptimizeLevel(T->LeftExpToken, CalculateCosts);
            if (operand == olNone) break;
            T->OptimizeLevel = olPartial;
            if (CalculateCosts) {
                T->OptimizeCount = T->LeftExpToken->OptimizeCount;
                T->OptimizeCost = T->LeftExpToken->OptimizeCost + recordSize * T->OptimizeCount;
            }
            break;
        }
        case vorkellb::etBINARY: {
            if (T->TokenOperator == vorkellb::eoAND || T->TokenOperator == vorkellb::eoOR) {
                TVORKELExprToken* left = T->LeftExpToken;
                TVORKELExprToken* right = T->RightExpToken;
                TVORKELOptimizeLevel leftLevel = GetExpressionOptimizeLevel(left, CalculateCosts);
                TVORKELOptimizeLevel rightLevel = GetExpressionOptimizeLevel(right, CalculateCosts);
                if (T->TokenOperator == vorkellb::eoOR) {
                    T->OptimizeLevel = EvaluateOrOptimizeLevels(leftLevel, rightLevel);
                    if (CalculateCosts && T->OptimizeLevel != olNone) {
                        // Records matching both sides are counted twice, so the sum leans high. An
                        // OR labelled olNone keeps the whole-table estimate.
                        T->OptimizeCount = left->OptimizeCount + right->OptimizeCount;
                        T->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
                    }
                    break;
                }
                if (CalculateCosts) {
                    // With 200-byte records, a cheaper side of 50 records at cost 1400 and a
                    // dearer side at cost 28000, reading the 50 records costs 10000, which is less
                    // than 28000. The dearer side becomes olNone with count 50 and cost 10000, and
                    // the AND gets count 50, cost 11400 and, if the cheaper side is olFull, level
                    // olPartial.
                    TVORKELExprToken* cheaper = left->OptimizeCost <= right->OptimizeCost ? left : right;
                    TVORKELExprToken* dearer = cheaper == left ? right : left;
                    // Reading the cheaper side's records costs less than the
                    // dearer side's index scan: the dearer side is evaluated
                    // record by record on the cheaper side's result.
                    if (recordSize * cheaper->OptimizeCount < dearer->OptimizeCost) {
                        dearer->OptimizeLevel = olNone;
                        dearer->OptimizeCount = cheaper->OptimizeCount;
                        dearer->OptimizeCost = recordSize * cheaper->OptimizeCount;
                    }
                    leftLevel = left->OptimizeLevel;
                    rightLevel = right->OptimizeLevel;
                    T->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
                    // Equal costs are counted once: two conditions without an index each cost a
                    // read of the whole table, but one pass can test both.
                    T->OptimizeCost = left->OptimizeCost == right->OptimizeCost
                                          ? left->OptimizeCost
                                          : left->OptimizeCost + right->OptimizeCost;
                }
                T->OptimizeLevel = EvaluateAndOptimizeLevels(leftLevel, rightLevel);
                break;
            }
            if (!vorkellb::IsComparisonOperator(T->TokenOperator) || !IsConstant(T->RightExpToken)) break;
            TVORKELExprToken* left = T->LeftExpToken;
            if (vorkellb::IsTextSearchToken(left)) {
                // Only TEXTSEARCH(...) = TRUE is the text search itself.
                TVORKELExprToken* field = left->GetArgumentToken(1);
                const bool textField = field != nullptr && field->TokenType == vorkellb::etFIELD &&
                                       IsTextIndexField(field->FieldNumber);
                if (!textField || T->TokenOperator != vorkellb::eoEQ || !IsTrueConstant(T->RightExpToken)) break;
                T->OptimizeLevel = olFull;
                T->OptimizeNumber = TextIndexPosition;
                if (CalculateCosts) {
                    T->OptimizeCount = GetTextSearchOptimizationCount(field->FieldNumber, field->FieldName, nullptr, 0);
                    T->OptimizeCost = 0;
                }
                break;
            }
            TVORKELExprToken* field = column(left, T->CaseInsensitive);
            if (field == nullptr) break;
            if (!ChangeToIndexForFields(field->FieldNumber, field != left, false)) break;
            indexed(olFull, CalculateCosts ? GetOptimizationCount(T->TokenOperator, field, T->RightExpToken, 0) : 0,
                    false);
            break;
        }
        case vorkellb::etCOMPARE: {
            if (!vorkellb::IsComparisonOperator(T->TokenOperator) || !IsConstant(T->RightExpToken)) break;
            TVORKELExprToken* left = T->LeftExpToken;
            TVORKELExprToken* field = column(left, T->CaseInsensitive);
            if (field == nullptr) break;
            // A plain field follows the node's own CaseInsensitive setting here, unlike in the
            // etBINARY case, where a plain string field needs a case-sensitive index.
            if (!ChangeToIndexForFields(field->FieldNumber, field != left ? true : T->CaseInsensitive, false)) break;
            const int32_t count = CalculateCosts ? GetOptimizationCount(T->TokenOperator, field, T->RightExpToken,
                                                                        T->PartialLength)
                                                 : 0;
            if (T->TokenOperator == vorkellb::eoNE && T->PartialLength > 0) {
                indexed(olPartial, count, true);
            } else {
                indexed(olFull, count, false);
            }
            break;
        }
        case vorkellb::etEXTBINARY: {
            const TVORKELExprOperator op = T->TokenOperator;
            const bool in = op == vorkellb::eoIN || op == vorkellb::eoNOTIN;
            const bool between = op == vorkellb::eoBETWEEN || op == vorkellb::eoNOTBETWEEN;
            if (!in && !between) break;
            TVORKELExprToken* first = T->GetArgumentToken(0);
            TVORKELExprToken* field = column(first, T->CaseInsensitive);
            if (field == nullptr) break;
            // BETWEEN needs the column and two bounds, IN the column and at least one value. A
            // single argument that is not a constant rules the index out for the whole condition.
            bool constants = T->ArgumentCount() >= (between ? 3 : 2);
            for (int32_t i = 1; i < T->ArgumentCount(); ++i) {
                if (!IsConstant(T->GetArgumentToken(static_cast<std::size_t>(i)))) constants = false;
            }
            if (!constants || (between && T->ArgumentCount() != 3)) break;
            if (!ChangeToIndexForFields(field->FieldNumber, field != first, false)) break;
            // The index answers IN value by value.
            if (in) vorkellb::ExpandPackedInList(*T);
            // The arguments are counted only after a packed list has been expanded, which may
            // change their number. For IN the counts of the values are added: 4, 0 and 6 records
            // give 10.
            int32_t count = 0;
            if (CalculateCosts && in) {
                for (int32_t i = 1; i < T->ArgumentCount(); ++i) {
                    count += GetOptimizationCount(op == vorkellb::eoIN ? vorkellb::eoEQ : vorkellb::eoNE, field,
                                                  T->GetArgumentToken(static_cast<std::size_t>(i)), 0);
                }
            } else if (CalculateCosts) {
                // For BETWEEN the smaller one-sided count is a cheap upper estimate: of 10000
                // keys, 3000 at or above the low bound and 8000 at or below the high bound give
                // 3000, while 1000 lie between.
                count = std::min(GetOptimizationCount(vorkellb::eoGE, field, T->GetArgumentToken(1), 0),
                                 GetOptimizationCount(vorkellb::eoLE, field, T->GetArgumentToken(2), 0));
            }
            indexed(olFull, count, false);
            break;
        }
        case vorkellb::etFUNC: {
            // A bare TEXTSEARCH(...) as a condition is the text search itself.
            if (!vorkellb::IsTextSearchToken(T)) break;
            TVORKELExprToken* field = T->GetArgumentToken(1);
            if (field == nullptr || field->TokenType != vorkellb::etFIELD || !IsTextIndexField(field->FieldNumber)) {
                break;
            }
            T->OptimizeLevel = olFull;
            T->OptimizeNumber = TextIndexPosition;
            if (CalculateCosts) {
                T->OptimizeCount = GetTextSearchOptimizationCount(field->FieldNumber, field->FieldName, nullptr, 0);
                T->OptimizeCost = 0;
            }
            break;
        }
        default:
            break;
    }
    return T->OptimizeLevel;
}

// ---- Reordering ------------------------------------------------------------------------------------

TVORKELExprToken* TVORKELCursor::CompareCosts(TVORKELExprToken* LeftToken, TVORKELExprToken* RightToken,
                                              bool UseCosts) {
    // Picks the condition to compute first. With costs, the cheaper one wins, except that a
    // cheaper right side at olNone loses to a left side with index help. With equal or unused
    // costs, the right side wins only by a better level; a tie stays with the left, so the written
    // order is kept.
    const TVORKELOptimizeLevel left = LeftToken->OptimizeLevel;
    const TVORKELOptimizeLevel right = RightToken->OptimizeLevel;
    if (UseCosts && LeftToken->OptimizeCost != RightToken->OptimizeCost) {
        if (LeftToken->OptimizeCost < RightToken->OptimizeCost) return LeftToken;
        return right == olNone && left != olNone ? LeftToken : RightToken;
    }
    if ((left == olNone && right != olNone) || (left == olPartial && right == olFull)) return RightToken;
    return LeftToken;
}

// Descends through nested ANDs and returns the best condition below them; any other node, an OR
// included, counts as one condition. Parent links and levels are set on the way down, because
// RewriteExpression decides by the levels how to move the winner.
TVORKELExprToken* TVORKELCursor::GetSmallestCost(TVORKELExprToken* UpperToken, TVORKELExprToken* NextToken,
                                                 bool UseCosts) {
    NextToken->UpperExpToken = UpperToken;
    NextToken->Level = UpperToken->Level + 1;
    if (!IsAnd(NextToken)) return NextToken;
    TVORKELExprToken* left = GetSmallestCost(NextToken, NextToken->LeftExpToken, UseCosts);
    TVORKELExprToken* right = GetSmallestCost(NextToken, NextToken->RightExpToken, UseCosts);
    return CompareCosts(left, right, UseCosts);
}

bool TVORKELCursor::RewriteExpression(TVORKELExprToken* NextToken, bool UseCosts) {
    TVORKELExprToken* T = NextToken;
    if (T == nullptr) return false;
    // Levels are counted from the AND being handled, so each recursive call starts again at 1.
    T->Level = 1;
    if (!IsAnd(T)) return false;
    TVORKELExprToken* ls = GetSmallestCost(T, T->LeftExpToken, UseCosts);
    TVORKELExprToken* rs = GetSmallestCost(T, T->RightExpToken, UseCosts);
    TVORKELExprToken* best = CompareCosts(ls, rs, UseCosts);
    bool changed = false;
    if (best == ls) {
        // Here the best condition lies deeper on the left than its rival on the right. (x AND
        // best) AND rs becomes (x AND rs) AND best by the exchange and best AND (x AND rs) by the
        // swap. Otherwise it is already the left operand or is moved forward by the recursion.
        if (rs->Level < ls->Level) {
            vorkellb::ExchangeExprTokens(ls, rs);
            vorkellb::SwapOperandTokens(T);
            changed = true;
        }
    } else {
        changed = true;
        // A deeper winner on the right trades places with its rival: ls AND (x AND best) becomes
        // best AND (x AND ls). Otherwise swapping the operands is enough: (x AND ls) AND best
        // becomes best AND (x AND ls).
        if (rs->Level > ls->Level) {
            vorkellb::ExchangeExprTokens(ls, rs);
        } else {
            vorkellb::SwapOperandTokens(T);
        }
    }
    // Both sides are rewritten before the results are joined, since || would skip the right side
    // once something had changed.
    const bool left = RewriteExpression(T->LeftExpToken, UseCosts);
    const bool right = RewriteExpression(T->RightExpToken, UseCosts);
    return changed || left || right;
}

}  // namespace vorkelen
