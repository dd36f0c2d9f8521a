// TVORKELFilter: one filter of a cursor, either a condition tree (from a
// filter text, an SQL condition or Locate) or a callback that decides record
// by record. It keeps its result as a set of record numbers and, for a tree,
// the optimise level of the tree (filters/filter_optimizer.cpp) and the
// cached sets of its nodes, which live until Reset or a changed parameter
// value drops them.
//
// Ownership: the cursor's filter registry owns the filter (DropFilter frees
// it); the filter owns its result set and, with FreeFilterTokens, its tree.
// The cursor's FFilters list only refers to it. Destruction takes the filter
// off both.
// Locks: the cursor's; filters are used by their cursor's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"

namespace vorkelen {

class TVORKELFilter : public vorkellb::TVORKELHandleObject {
public:
    // A callback filter when Tokens is null and OnFilter is assigned.
    TVORKELFilter(TVORKELCursor& Cursor, const std::string& FilterExpr, vorkellb::TVORKELExprToken* Tokens,
                  bool FreeTokens, const TVORKELFilterEvent& OnFilter, bool UseExisting, bool CalculateCosts);
    ~TVORKELFilter() override;
    TVORKELFilter(const TVORKELFilter&) = delete;
    TVORKELFilter& operator=(const TVORKELFilter&) = delete;

    int32_t GetRemoteID() const { return FRemoteID; }
    void SetRemoteID(int32_t Value) { FRemoteID = Value; }
    bool GetIsCallbackFilter() const { return FIsCallbackFilter; }
    bool GetIsActive() const { return FIsActive; }
    vorkellb::TVORKELOptimizeLevel GetOptimizeLevel() const { return FOptimizeLevel; }
    void SetOptimizeLevelValue(vorkellb::TVORKELOptimizeLevel Value) { FOptimizeLevel = Value; }
    bool GetUseExistingBitmaps() const { return FUseExistingBitmaps; }
    const std::string& GetFilterExpr() const { return FFilterExpr; }
    vorkellb::TVORKELExprToken* GetFilterTokens() const { return FFilterTokens; }
    // The result set; one that activation put off is built now.
    vorkellb::TVORKELSparseBitmap* GetFilterBitmap() const;
    bool GetRewritten() const { return FRewritten; }
    bool GetCosts() const { return FCosts; }
    const TVORKELFilterEvent& GetOnFilter() const { return FOnFilter; }
    void SetOnFilter(const TVORKELFilterEvent& Value) { FOnFilter = Value; }

    // Labels the tree (levels, counts, costs, indexes) and reorders its AND
    // chains; callback filters stay olNone.
    void SetOptimizeLevel();
    void Activate() { FIsActive = true; }
    void Deactivate() {
        FIsActive = false;
        FSetPending = false;
        FRepositionPending = false;
    }
    // The count of the records the filter lets through, from the keys of
    // its indexes alone (key counts of ranges, or the sets of AND and OR
    // nodes), with no record read; false when the tree is not answered by
    // indexes in full.
    bool CountFromIndex(int32_t& Count);
    // Activation counted the filter without building its result: the set,
    // the cursor's visible set and (when Reposition) the cursor's position
    // wait until something needs them.
    void PutOffSet(bool Reposition) {
        FSetPending = true;
        FRepositionPending = FRepositionPending || Reposition;
    }
    bool GetSetPending() const { return FSetPending; }
    // The set is about to be built: nothing of it waits any more.
    void TakeSetOff() { FSetPending = false; }
    // Activation of Filter alone: when it is the only filter in effect and
    // its indexes count it, the cursor takes that count and the rest is put
    // off; false when the set must be built now.
    static bool CountInsteadOfBuilding(TVORKELCursor& Cursor, TVORKELFilter& Filter);
    // Builds what activation put off for every active filter of Cursor:
    // the result sets, the visible set, the key list and, when Reposition
    // and a reposition waits, the position. Without a filter waiting it
    // costs a look at the filter list.
    static void BuildPutOffSets(TVORKELCursor& Cursor, bool Reposition);
    // The cursor repositioned itself: a reposition put off is done with.
    static void ForgetPutOffReposition(TVORKELCursor& Cursor);
    // Gives the text's tree, freed of its sets, to the caller when the
    // filter was added from a text and owns its tree: the filter is about
    // to be dropped. Null otherwise.
    vorkellb::TVORKELExprToken* ReleaseParsedTree();
    void SetParsedSignature(std::string Value) { FParsedSignature = std::move(Value); }
    const std::string& GetParsedSignature() const { return FParsedSignature; }
    void SetRewritten(bool Value) { FRewritten = Value; }
    // Computes the result set: over the bits already in it when
    // UpperOperatorIsAnd, else over every record.
    void Update(bool UpperOperatorIsAnd);
    // Drops every cached node set.
    void Reset();
    // The result is about to be overwritten by the cursor (a new start
    // before Update).
    void PrepareResultForUpdate() { GiveBackTreeSet(); }
    bool VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer);
    // A record of the result about to be handed out or changed: for every
    // node whose set an index range answered, whether the set holds
    // RecordNumber must agree with the key built from RecordBuffer (inside
    // the range, or outside it for a complement). On a disagreement the range
    // is scanned again: when the index as stored still disagrees with the
    // record, 8965 naming the table; a set merely older than a change to the
    // record takes the record's bit from that scan.
    void CheckRecordInRanges(int32_t RecordNumber, const uint8_t* RecordBuffer);
    void UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer);
    void DeleteRecord(int32_t RecordDeleted);
    // Re-evaluates the parameter constants; true when any value changed.
    bool ResetFilterExpression(const uint8_t* RecordBuffer, int32_t LocaleID, bool ForceReset,
                               const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler);

    // The set of one node, computed when missing (or when Candidates are
    // given for nodes evaluated per record); true when computed now.
    bool BuildTokenBitmap(vorkellb::TVORKELExprToken* Token, vorkellb::TVORKELSparseBitmap* Candidates);
    // For an AND of two comparisons that one index answers with one key
    // range each (v >= 10 AND v < 20): the range where the two overlap, empty
    // when they do not, with the cursor left on that index (the caller
    // restores it). False for any other AND. The overlap holds the records
    // of both, read with one scan instead of a scan of each range whole.
    bool OverlapOfRanges(vorkellb::TVORKELExprToken* Token, TVORKELCursor::TFilterRanges& Overlap);
    // Owner is the node whose set Bitmap is: its ranges are kept for
    // CheckRecordInRanges.
    void ComparisonToBitmap(vorkellb::TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprOperator Operator,
                            int32_t PartialLength, vorkellb::TVORKELExprToken* Constant,
                            vorkellb::TVORKELExprToken* Field, const vorkellb::TVORKELExprToken* Owner);
    void BetweenToBitmap(vorkellb::TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprOperator Operator,
                         vorkellb::TVORKELExprToken* Upper, vorkellb::TVORKELExprToken* Lower,
                         vorkellb::TVORKELExprToken* Field, const vorkellb::TVORKELExprToken* Owner);
    void TextSearchToBitmap(vorkellb::TVORKELSparseBitmap& Bitmap, uint16_t FieldNum, int32_t WordBufferSize,
                            const char* WordBuffer, const std::string& FieldName);

private:
    // The set of a TEXTSEARCH(words IN field) call from the full-text index.
    void TextSearchTokenToBitmap(vorkellb::TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprToken* Call);
    // The tree's set becomes the result without a copy: the root's cached
    // set moves into FFilterBitmap and the root keeps the former result set
    // as a spare until the two part again.
    void MoveTreeSetToResult(int32_t Slots);
    // The result is about to be overwritten: the root gets its set back.
    void GiveBackTreeSet();
    // The result is about to change in part: the root gets its set back and
    // the result a copy of it.
    void SeparateTreeSet();
    bool RefreshConstants(vorkellb::TVORKELExprToken* Token, const uint8_t* RecordBuffer, int32_t LocaleID,
                          bool ForceReset, const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler);
    bool RefreshConstant(vorkellb::TVORKELExprToken* Token, const uint8_t* RecordBuffer, int32_t LocaleID,
                         bool ForceReset, const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler);
    // A comparison of a column with a constant refreshed from another row,
    // as the last refresh left it: when the column's type could not hold the
    // value, the comparison became one that picks the same rows (another
    // operator and value, or every row or none with its operands set aside
    // here), and takes its own operator and operands back at the next refresh.
    struct TLinkedComparison {
        vorkellb::TVORKELExprToken* Node = nullptr;
        vorkellb::TVORKELExprTokenType Type{};
        vorkellb::TVORKELExprOperator Operator{};
        vorkellb::TVORKELExprToken* Left = nullptr;
        vorkellb::TVORKELExprToken* Right = nullptr;
        std::string Literal;
    };
    // Puts the comparison back as it was built; false when it was not changed.
    bool RestoreLinkedComparison(vorkellb::TVORKELExprToken* Node);
    // Decides the comparison anew after its constant was refreshed.
    void TightenLinkedComparison(vorkellb::TVORKELExprToken* Node);
    // A node's cached set, created (sized to the record slots) when missing;
    // true when created now.
    bool CheckTokenBitmap(vorkellb::TVORKELExprToken* Token);
    // Every live record slot.
    void SetLiveRecords(vorkellb::TVORKELSparseBitmap& Bitmap);
    // The index of a comparison node, chosen now when not yet chosen; false
    // when no index fits any more.
    bool SelectTokenIndex(vorkellb::TVORKELExprToken* Token, vorkellb::TVORKELExprToken* Field);
    // SelectTokenIndex, then Field's definition; null when no index fits or
    // the field is not defined.
    const vorkelcn::TVORKELFieldDefinition* SelectTokenIndexField(vorkellb::TVORKELExprToken* Token,
                                                                  vorkellb::TVORKELExprToken* Field);
    // Scans the keys of the current index between the bounds into Bitmap.
    void ScanOperatorRange(vorkellb::TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprOperator Operator,
                           uint8_t DataType, bool KeepNulls, bool IsNull, const uint8_t* ConstantKey,
                           int32_t PartialLength, int32_t FieldKeySize, const uint8_t* EndConstantKey = nullptr);

    // The count of one node from its index; false when only its set can tell.
    bool CountToken(vorkellb::TVORKELExprToken* Token, int64_t& Count);
    // The records of a node as sorted record numbers, or (Complement) every
    // live record but those: what the node's set would hold, gathered from
    // index leaves without building a set.
    enum class TSetOperation { Intersect, Unite, Subtract };
    struct TNumbers {
        // Sorted and unique; or, when Dense, a bit per record slot.
        std::vector<int32_t> Numbers;
        std::vector<uint64_t> Bits;
        bool Dense = false;
        bool Complement = false;
        int64_t Size() const;
        int64_t Count(int64_t LiveRecords) const;
        bool Holds(int32_t Number) const;
        void MakeDense(int32_t Slots);
        void MakeList();
        // This set becomes this set op Other (both taken as plain sets);
        // Other may be changed.
        void Combine(TNumbers& Other, TSetOperation Operation, int32_t Slots);
        void And(TNumbers& Other, int32_t Slots);
        void Or(TNumbers& Other, int32_t Slots);
    };
    static bool HasNodeSet(const vorkellb::TVORKELExprToken* Token);
    // False when a node of the tree is not answered by its index (a node
    // below an AND may be evaluated on the AND's records instead), or when
    // a node already has a set.
    bool GatherToken(vorkellb::TVORKELExprToken* Token, TNumbers& Out);
    // The records of Ranges of the current index.
    void GatherRanges(const TVORKELCursor::TFilterRanges& Ranges, TNumbers& Out);
    // The records of Candidates (not a complement) that Token accepts, read
    // one by one.
    void EvaluateNumbers(vorkellb::TVORKELExprToken* Token, TNumbers& Candidates);
    // The count of the keys in Ranges; false when two of them overlap.
    bool CountRanges(const TVORKELCursor::TFilterRanges& Ranges, int64_t& Count);

    // The node's set, which may have moved into the result.
    const vorkellb::TVORKELSparseBitmap* TokenSet(const vorkellb::TVORKELExprToken* Token) const;
    void NoteRanges(const vorkellb::TVORKELExprToken* Owner, const TVORKELCursor::TFilterRanges& Ranges);
    void ForgetRanges(const vorkellb::TVORKELExprToken* Owner);

    // The ranges a node's set was scanned from, and the index scanned. An
    // entry outlives its ranges (Noted false) so that a node scanned again
    // for the next outer row of a join takes its entry back without
    // clearing a new one.
    struct TNodeRanges {
        const vorkellb::TVORKELExprToken* Owner = nullptr;
        bool Noted = false;
        uint8_t IndexPos = 0;
        TVORKELCursor::TFilterRanges Ranges;
    };

    TVORKELCursor& FCursor;
    std::vector<TNodeRanges> FNodeRanges;
    // The ranges of the comparison being scanned, kept between scans so
    // that each scan does not clear a new set of key buffers; a scan that
    // starts inside another (a change found by a page read rebuilding the
    // sets) takes buffers of its own.
    class TScanRanges;
    TVORKELCursor::TFilterRanges FScanRanges;
    bool FScanRangesInUse = false;
    std::vector<TLinkedComparison> FLinkedComparisons;
    std::string FFilterExpr;
    // What the text was parsed under; empty when its tree is not kept after
    // the filter is dropped.
    std::string FParsedSignature;
    vorkellb::TVORKELExprToken* FFilterTokens = nullptr;
    bool FFreeFilterTokens = false;
    TVORKELFilterEvent FOnFilter;
    bool FIsCallbackFilter = false;
    std::unique_ptr<vorkellb::TVORKELSparseBitmap> FFilterBitmap;
    // FFilterBitmap holds the root's cached set (MoveTreeSetToResult), whose
    // own size was FTreeSetBitCount.
    bool FTreeSetMoved = false;
    int32_t FTreeSetBitCount = 0;
    bool FIsActive = false;
    bool FSetPending = false;
    bool FRepositionPending = false;
    vorkellb::TVORKELOptimizeLevel FOptimizeLevel = vorkellb::olNone;
    bool FUseExistingBitmaps = false;
    bool FCosts = false;
    bool FRewritten = false;
    int32_t FRemoteID = 0;
};

}  // namespace vorkelen
