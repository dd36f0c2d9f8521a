// TVORKELFilter: life, result sets, the per-record upkeep, the refresh of
// parameter constants, and the evaluation of a labelled tree into record
// sets: index range scans for the nodes the optimiser marked, bitmap algebra
// for AND, OR and NOT, record-by-record evaluation for the rest.
#include "engine/cursor/filters/filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/cursor/filters/filter_support.h"
#include "engine/expr/eval/expr_in_list.h"
#include "engine/expr/tree/expr_operators.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/collation.h"

namespace vorkelen {

using vorkellb::IsComparisonOperator;
using vorkellb::TVORKELExprToken;
using vorkellb::TVORKELSparseBitmap;

namespace {

// The column a comparison, IN or BETWEEN is about: the column itself or the
// argument of UPPER or LOWER.
TVORKELExprToken* ColumnOf(TVORKELExprToken* Token) {
    // Callers may pass a missing operand: null in gives null out. A null result also covers an
    // operand that is neither a plain column nor UPPER or LOWER of one, and the callers then give
    // up on an index for that node.
    if (Token == nullptr) return nullptr;
    if (Token->TokenType == vorkellb::etFIELD) return Token;
    // The inner field token is handed back, not the function token, so its pointer differs from
    // the node's operand. SelectTokenIndex reads that difference as a request for a
    // case-insensitive index.
    if (vorkellb::IsUpperLowerOfFieldToken(Token)) return Token->GetArgumentToken(0);
    return nullptr;
}

// Whether the tree has a full-text search, which only its own index answers.
bool HasTextSearch(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (vorkellb::IsTextSearchToken(Token) || HasTextSearch(Token->LeftExpToken) ||
        HasTextSearch(Token->RightExpToken)) {
        return true;
    }
    // Functions and extended operators such as IN keep their operands in the argument list, while
    // binary nodes use the two child pointers; a search nested in either place has to be found.
    return std::any_of(Token->ArgumentExpTokens.begin(), Token->ArgumentExpTokens.end(),
                       [](const TVORKELExprToken* Argument) { return HasTextSearch(Argument); });
}

}  // namespace

// ---- Life ----------------------------------------------------------------------------------------

TVORKELFilter::TVORKELFilter(TVORKELCursor& Cursor, const std::string& FilterExpr, TVORKELExprToken* Tokens,
                             bool FreeTokens, const TVORKELFilterEvent& OnFilter, bool UseExisting,
                             bool CalculateCosts)
    : FCursor(Cursor), FUseExistingBitmaps(UseExisting) {
    // A missing tree is what makes this a callback filter. Expression text, ownership flag and
    // cost flag are then left unset, because the methods that would use them branch on
    // FIsCallbackFilter or on the null tree first.
    if (Tokens == nullptr) {
        FIsCallbackFilter = true;
        FOnFilter = OnFilter;
    } else {
        FFilterExpr = FilterExpr;
        FFilterTokens = Tokens;
        FFreeFilterTokens = FreeTokens;
        FCosts = CalculateCosts;
    }
    // A remote cursor gets no result set. Update, VerifyRecord, DeleteRecord, CheckRecordInRanges
    // and CountFromIndex test for that null: VerifyRecord then lets the record pass, and the
    // others leave without doing anything.
    if (!Cursor.GetIsRemote()) FFilterBitmap = std::make_unique<TVORKELSparseBitmap>(false, false);
}

// The order matters. The filter first leaves the cursor's lists, then returns the root's set and
// the changed comparisons to the tree, and frees the tree last of these, since both give-back
// steps write into its nodes.
TVORKELFilter::~TVORKELFilter() {
    if (FCursor.FFilterHandles) FCursor.FFilterHandles->RemoveObject(this, false);
    if (FCursor.FFilters) FCursor.FFilters->Remove(this);
    // A tree the filter does not own keeps its cached set.
    GiveBackTreeSet();
    // A tree the filter does not own goes back as it was built.
    while (!FLinkedComparisons.empty()) RestoreLinkedComparison(FLinkedComparisons.back().Node);
    // Freed after the restoring loop on purpose: a comparison replaced by an every-row or no-row
    // condition has its real operands parked in FLinkedComparisons, outside the tree, where
    // freeing the tree would not reach them.
    if (FFreeFilterTokens) vorkellb::FreeExpressionTree(FFilterTokens);
    FFilterBitmap.reset();
    FIsActive = false;
    FOptimizeLevel = vorkellb::olNone;
}

// The tree is rated, offered for rewriting, and rated again when the rewrite changed it: a level
// worked out for the old shape would say nothing reliable about the new one. Callback filters have
// no tree to rate and stay at olNone.
void TVORKELFilter::SetOptimizeLevel() {
    if (FIsCallbackFilter || FFilterTokens == nullptr) {
        FOptimizeLevel = vorkellb::olNone;
        return;
    }
    FOptimizeLevel = FCursor.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
    FRewritten = FCursor.RewriteExpression(FFilterTokens, FCosts);
    if (FRewritten) FOptimizeLevel = FCursor.GetExpressionOptimizeLevel(FFilterTokens, FCosts);
}

// Hands the parsed tree over for reuse, or returns null when there is no signature to find it by
// or the filter does not own it. Afterwards this filter holds no tree and will not free one, so
// the receiver has to.
TVORKELExprToken* TVORKELFilter::ReleaseParsedTree() {
    if (FParsedSignature.empty() || !FFreeFilterTokens || FFilterTokens == nullptr) return nullptr;
    GiveBackTreeSet();
    // The sets belong to the records as they are now: a later filter of the
    // same text builds its own.
    auto dropSets = [](auto& Self, TVORKELExprToken* Token) -> void {
        if (Token == nullptr) return;
        Token->FreeBitmap();
        Self(Self, Token->LeftExpToken);
        Self(Self, Token->RightExpToken);
        for (TVORKELExprToken* argument : Token->ArgumentExpTokens) Self(Self, argument);
    };
    dropSets(dropSets, FFilterTokens);
    // The noted ranges point at nodes of the tree by address. They go before the tree leaves, or a
    // later lookup could compare against nodes that somebody else has freed.
    FNodeRanges.clear();
    FFreeFilterTokens = false;
    return std::exchange(FFilterTokens, nullptr);
}

// ---- Result sets -------------------------------------------------------------------------------

void TVORKELFilter::Update(bool UpperOperatorIsAnd) {
    // Works in two modes. With UpperOperatorIsAnd the bits already in the result are kept as
    // candidates and narrowed: {2, 5, 9} with a tree set of {5, 9, 12} leaves {5, 9}. Without it
    // the old bits are replaced and only the slot count is carried over.
    if (!FFilterBitmap) return;
    // Cleared before any building starts, so a call of GetFilterBitmap from within the work does
    // not send this filter through BuildPutOffSets again.
    FSetPending = false;
    if (FIsCallbackFilter) {
        FOptimizeLevel = vorkellb::olNone;
        FCursor.EvaluateRecordsToBitmap(*FFilterBitmap, nullptr, FOnFilter, UpperOperatorIsAnd);
        return;
    }
    if (UpperOperatorIsAnd) {
        // The result may at this point be the root's own cached set. Parting them copies the bits,
        // which are needed here as candidates; GiveBackTreeSet alone would leave the result empty.
        SeparateTreeSet();
        BuildTokenBitmap(FFilterTokens, FFilterBitmap.get());
        if (FFilterTokens->Bitmap) FFilterBitmap->AndBits(*FFilterTokens->Bitmap);
    } else {
        // Returning the cached set to the root first lets BuildTokenBitmap find it there and skip
        // the scan when nothing in the tree has changed.
        GiveBackTreeSet();
        BuildTokenBitmap(FFilterTokens, nullptr);
        const int32_t slots = FFilterBitmap->GetBitCount();
        if (FFilterTokens->Bitmap) {
            MoveTreeSetToResult(slots);
        } else {
            FFilterBitmap->ClearBits();
        }
        FFilterBitmap->SetBitCount(slots);
    }
}

// Swaps the two pointers instead of copying the bits. While FTreeSetMoved is true the root's
// Bitmap member holds the former result, whose bits mean nothing, so the root's set must be read
// through TokenSet.
void TVORKELFilter::MoveTreeSetToResult(int32_t Slots) {
    std::unique_ptr<TVORKELSparseBitmap>& tree = FFilterTokens->Bitmap;
    // The set's own size is remembered because the result is resized to the record slots. A set
    // built for 1000 slots and shown at 1200 goes back with 1000, so records added since still
    // count as unknown to it.
    FTreeSetBitCount = tree->GetBitCount();
    std::swap(FFilterBitmap, tree);
    FFilterBitmap->SetBitCount(Slots);
    FTreeSetMoved = true;
}

// Undoes MoveTreeSetToResult. The result comes out of it empty but with its slot count unchanged;
// a caller that still needs the bits has to use SeparateTreeSet instead.
void TVORKELFilter::GiveBackTreeSet() {
    if (!FTreeSetMoved) return;
    FTreeSetMoved = false;
    std::unique_ptr<TVORKELSparseBitmap>& tree = FFilterTokens->Bitmap;
    const int32_t slots = FFilterBitmap->GetBitCount();
    if (tree) {
        std::swap(FFilterBitmap, tree);
    } else {
        // The root's set was dropped meanwhile: the result keeps its bits.
        return;
    }
    tree->SetBitCount(FTreeSetBitCount);
    FFilterBitmap->ClearBits();
    FFilterBitmap->SetBitCount(slots);
}

// Ends the sharing without losing the result: the root gets its set back and the result receives a
// copy. From then on setting or clearing a bit of the result leaves the root's cached set as it
// was scanned.
void TVORKELFilter::SeparateTreeSet() {
    if (!FTreeSetMoved) return;
    GiveBackTreeSet();
    const int32_t slots = FFilterBitmap->GetBitCount();
    if (FFilterTokens->Bitmap) FFilterBitmap->Assign(*FFilterTokens->Bitmap);
    FFilterBitmap->SetBitCount(slots);
}

// Runs the refresh with force and without an evaluation handler. No constant is evaluated and no
// comparison is changed that way; the walk just drops the set of each node it visits, so the next
// Update builds them afresh.
void TVORKELFilter::Reset() {
    if (FIsCallbackFilter || FFilterTokens == nullptr) return;
    RefreshConstants(FFilterTokens, nullptr, FCursor.FLocaleID, true, {});
    // The root's set is gone; the result keeps its bits.
    FTreeSetMoved = false;
}

// Evaluates one record and brings its bit in the result up to date, returning whether it passes.
// While the result is shared with the tree, an unchanged bit costs no copy; the first differing
// bit parts the two sets.
bool TVORKELFilter::VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer) {
    if (!FFilterBitmap) return true;
    const int32_t slots = FCursor.GetPhysicalRecordsUsed();
    if (FTreeSetMoved) {
        // The result still is the tree's set: it is parted from it only when
        // the record's bit changes.
        FFilterBitmap->SetBitCount(std::max(FFilterBitmap->GetBitCount(), slots));
        // No callback is passed here: Update returns early for callback filters, so a moved tree
        // set means that there is a tree to evaluate.
        const bool passed = FCursor.EvaluateRecord(RecordBuffer, RecordToVerify, {}, FFilterTokens, nullptr);
        if (passed == FFilterBitmap->BitSet(RecordToVerify)) return passed;
        SeparateTreeSet();
        if (passed) {
            FFilterBitmap->SetBit(RecordToVerify);
        } else {
            FFilterBitmap->ClearBit(RecordToVerify);
        }
        return passed;
    }
    // The count may grow here but not shrink. With 100 bits and 103 slots it becomes 103, which
    // gives a record just added at slot 103 a bit to set.
    FFilterBitmap->SetBitCount(std::max(FFilterBitmap->GetBitCount(), slots));
    FFilterBitmap->SetBit(RecordToVerify);
    return FCursor.EvaluateRecord(RecordBuffer, RecordToVerify, FIsCallbackFilter ? FOnFilter : TVORKELFilterEvent{},
                                  FFilterTokens, FFilterBitmap.get());
}

void TVORKELFilter::UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer) {
    VerifyRecord(RecordToUpdate, RecordBuffer);
}

// The sharing is ended first, so that the bit is cleared in the result alone and not in the set
// cached at the root.
void TVORKELFilter::DeleteRecord(int32_t RecordDeleted) {
    if (!FFilterBitmap) return;
    SeparateTreeSet();
    FFilterBitmap->ClearBit(RecordDeleted);
}

// ---- Records handed out through the result --------------------------------------------------------

// The ranges of one comparison, built in the filter's kept buffer: a scan
// started while that buffer is in use (a change found by a page read
// rebuilding the sets) gets one of its own.
class TVORKELFilter::TScanRanges {
public:
    explicit TScanRanges(TVORKELFilter& Filter) : FInUse(Filter.FScanRangesInUse) {
        if (FInUse) {
            FOwn = std::make_unique<TVORKELCursor::TFilterRanges>();
            FRanges = FOwn.get();
        } else {
            FRanges = &Filter.FScanRanges;
            FInUse = true;
            FTaken = true;
        }
    }
    // Only the holder that took the filter's buffer lowers the flag. An inner scan that had to
    // allocate its own ranges must leave it raised, because the outer scan is still using the
    // shared buffer.
    ~TScanRanges() {
        if (FTaken) FInUse = false;
    }
    TScanRanges(const TScanRanges&) = delete;
    TScanRanges& operator=(const TScanRanges&) = delete;
    TVORKELCursor::TFilterRanges& Get() { return *FRanges; }

private:
    bool& FInUse;
    bool FTaken = false;
    std::unique_ptr<TVORKELCursor::TFilterRanges> FOwn;
    TVORKELCursor::TFilterRanges* FRanges = nullptr;
};

// The one way to read a node's set while the result may be shared: for a moved root the bits live
// in FFilterBitmap, and Token->Bitmap would give the swapped-out former result.
const TVORKELSparseBitmap* TVORKELFilter::TokenSet(const TVORKELExprToken* Token) const {
    if (FTreeSetMoved && Token == FFilterTokens) return FFilterBitmap.get();
    return Token->Bitmap.get();
}

// Remembers which key ranges produced a node's set, for CheckRecordInRanges to test records
// against. It has to run while the node's index is still selected, because it stores the cursor's
// FIndexPos and copies FKeySize bytes per key.
void TVORKELFilter::NoteRanges(const TVORKELExprToken* Owner, const TVORKELCursor::TFilterRanges& Ranges) {
    // Full-text keys name words, not fields: nothing to build from a record.
    if (Owner == nullptr || FCursor.FIndexPos == TextIndexPosition || FCursor.FIndexPos == PhysicalOrder) return;
    // A node's set is computed again for each outer row of a join: its
    // entry is kept, and only the keys in use, FKeySize bytes each, copied.
    auto node = std::find_if(FNodeRanges.begin(), FNodeRanges.end(),
                             [Owner](const TNodeRanges& Node) { return Node.Owner == Owner; });
    if (node == FNodeRanges.end()) {
        FNodeRanges.emplace_back();
        node = std::prev(FNodeRanges.end());
        node->Owner = Owner;
    }
    // Raised again on a reused entry, which ForgetRanges may have switched off before the node's
    // set was rebuilt.
    node->Noted = true;
    node->IndexPos = FCursor.FIndexPos;
    node->Ranges.Count = Ranges.Count;
    node->Ranges.Complement = Ranges.Complement;
    const std::size_t size = FCursor.FKeySize;
    for (int32_t i = 0; i < Ranges.Count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        std::memcpy(node->Ranges.Begin[at].data(), Ranges.Begin[at].data(), size);
        std::memcpy(node->Ranges.End[at].data(), Ranges.End[at].data(), size);
    }
}

// Called before a node's set is filled again. If the node is then answered record by record, no
// ranges of the earlier scan remain in force. Entries are switched off rather than erased, so
// their key buffers can be reused.
void TVORKELFilter::ForgetRanges(const TVORKELExprToken* Owner) {
    for (TNodeRanges& node : FNodeRanges) {
        if (node.Owner == Owner) node.Noted = false;
    }
}

namespace {

// Takes a cursor's page out of its slot for a scope and puts it back on every
// path: code inside the scope that only builds and compares keys finds no
// page to clear or copy.
class TPageAside {
public:
    explicit TPageAside(TVORKELCursor::TVORKELPagePtr& Slot) : FSlot(Slot), FPage(std::move(Slot)) {}
    ~TPageAside() { FSlot = std::move(FPage); }
    TPageAside(const TPageAside&) = delete;
    TPageAside& operator=(const TPageAside&) = delete;

private:
    TVORKELCursor::TVORKELPagePtr& FSlot;
    TVORKELCursor::TVORKELPagePtr FPage;
};

// The cursor's page set aside while a node's set is scanned from another
// index (the scan reads its own pages): the switch there and back then
// leaves the page as it was instead of clearing it each time. Should the
// cursor have been positioned meanwhile (a change found during the scan),
// the page is cleared for its index as the switch back would have done.
class TPageAsideForScan {
public:
    // Must be declared ahead of the TIndexRestore of the same scope. C++ destroys locals in
    // reverse order, so the index has already been switched back when the destructor below
    // compares the cursor's position with the one noted here.
    TPageAsideForScan(const TVORKELCursor& Cursor, TVORKELCursor::TVORKELPagePtr& Slot)
        : FCursor(Cursor), FSlot(Slot), FIndexPos(Cursor.GetIndexPos()), FPage(std::move(Slot)) {}
    ~TPageAsideForScan() {
        // Read before the slot is refilled. A page found in the slot means that something
        // positioned the cursor during the scan, and the page set aside no longer matches that
        // position.
        const bool positioned = FSlot != nullptr;
        FSlot = std::move(FPage);
        if ((positioned || FCursor.GetIndexPos() != FIndexPos) && FSlot) FSlot->Initialize(FCursor.GetIndexPos());
    }
    TPageAsideForScan(const TPageAsideForScan&) = delete;
    TPageAsideForScan& operator=(const TPageAsideForScan&) = delete;

private:
    const TVORKELCursor& FCursor;
    TVORKELCursor::TVORKELPagePtr& FSlot;
    uint8_t FIndexPos;
    TVORKELCursor::TVORKELPagePtr FPage;
};

}  // namespace

// Tests a record handed out through the result against the indexes that chose it. For each noted
// node the record's key is rebuilt and compared with the node's ranges; a mismatch is settled by a
// fresh scan, ending either in a corrected bit or in VORKEL_INDEXCORRUPT. Records outside the
// result and free slots are not tested.
void TVORKELFilter::CheckRecordInRanges(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    if (FNodeRanges.empty() || !FFilterBitmap || RecordNumber < 1 || RecordNumber > FFilterBitmap->GetBitCount() ||
        !FFilterBitmap->BitSet(RecordNumber) || TVORKELCursor::GetRecordStatus(RecordBuffer) == vorkelcn::rsFree) {
        return;
    }
    for (TNodeRanges& node : FNodeRanges) {
        if (!node.Noted) continue;
        const TVORKELSparseBitmap* set = TokenSet(node.Owner);
        // A record added after the set was built is not in its count yet.
        if (set == nullptr || RecordNumber > set->GetBitCount()) continue;
        // An index that no longer exists cannot confirm or deny anything, so its node is passed
        // over.
        if (FCursor.GetIndexDefinition(node.IndexPos) == nullptr) continue;
        // Whether the record's key under the node's index lies in its ranges.
        const auto keyInRanges = [&] {
            // Taken inside the lambda because the key size belongs to the index selected at the
            // time of the call; the lambda may therefore run only once the node's index is the
            // current one.
            const uint16_t size = FCursor.FKeySize;
            // GetKeyValues sets the key's size bytes, the only ones compared.
            std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
            FCursor.GetKeyValues(RecordBuffer, key.data());
            bool found = false;
            for (int32_t i = 0; i < node.Ranges.Count && !found; ++i) {
                const auto at = static_cast<std::size_t>(i);
                // Both bounds are inclusive, and lying in one of the ranges is enough.
                found = FCursor.CompareKeys(key.data(), node.Ranges.Begin[at].data(), size) >= 0 &&
                        FCursor.CompareKeys(key.data(), node.Ranges.End[at].data(), size) <= 0;
            }
            return found;
        };
        bool inside = false;
        if (FCursor.FIndexPos == node.IndexPos) {
            inside = keyInRanges();
        } else {
            // The key is built and compared under the node's index with the
            // cursor's page set aside: the switch there and back then neither
            // clears nor copies the page, which keeps what it held.
            TPageAside aside(FCursor.FCurrentPage);
            TVORKELCursor::TIndexRestore restore(FCursor);
            FCursor.SelectIndexPosition(node.IndexPos);
            inside = keyInRanges();
        }
        // The set should hold the record exactly when inside differs from Complement. For a plain
        // range a key inside means a set bit; for a complemented one, where the ranges name what
        // is excluded, a key inside means a clear bit.
        if (set->BitSet(RecordNumber) == (inside != node.Ranges.Complement)) continue;
        std::optional<TVORKELCursor::TIndexRestore> restore;
        if (FCursor.FIndexPos != node.IndexPos) {
            // Filled only when a switch is needed, and kept to the end of this loop pass, so that
            // the rescan below runs under the node's index before the cursor returns to its own.
            restore.emplace(FCursor);
            FCursor.SelectIndexPosition(node.IndexPos);
        }
        // The set and the record disagree. Either the set predates a change
        // to the record, or the index points a key of the range at a record
        // that does not carry it, or lacks the record's own key: the index
        // as stored now decides.
        TVORKELCursor::TFilterRanges plain = node.Ranges;
        // Without the complement the scan lists just the records that the index's keys in the
        // ranges point at, which can be compared with inside directly.
        plain.Complement = false;
        TVORKELSparseBitmap scanned(false, false);
        // Sized to include the record even when its number lies beyond the slots in use, since its
        // bit is read right after the scan.
        scanned.SetBitCount(std::max(FCursor.GetPhysicalRecordsUsed(), RecordNumber));
        FCursor.ScanFilterRanges(plain, scanned);
        // The record's own key says one thing and the index, read just now, says the other: no
        // stale set can explain that, so the index is reported as corrupt.
        if (scanned.BitSet(RecordNumber) != inside) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_INDEXCORRUPT,
                                          {.DatabaseName = FCursor.GetProperDatabaseName(),
                                           .TableName = FCursor.GetProperTableName()});
        }
        // An older set: the node's own copy learns the record's bit, so that
        // the scan is not repeated at the next read (the result, when it is
        // that set, stays as the filter keeps it).
        if (set == node.Owner->Bitmap.get()) {
            // The same formula as in the test above, now written instead of checked. The scan has
            // agreed with the record, so its key can be taken as the truth for this node.
            if (inside != node.Ranges.Complement) {
                node.Owner->Bitmap->SetBit(RecordNumber);
            } else {
                node.Owner->Bitmap->ClearBit(RecordNumber);
            }
        }
    }
}

// ---- Parameter constants ------------------------------------------------------------------------

bool TVORKELFilter::ResetFilterExpression(const uint8_t* RecordBuffer, int32_t LocaleID, bool ForceReset,
                                          const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler) {
    // Brings the constants linked to parameters or outer-row values up to date and returns whether
    // a condition changed. Sets that depend on a changed value are dropped on the way, the others
    // stay for the next Update to reuse.
    if (FIsCallbackFilter || FFilterTokens == nullptr) return false;
    const bool changed = RefreshConstants(FFilterTokens, RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler);
    // When the root's set was dropped there is nothing to swap back. The result keeps the bits it
    // has until it is updated.
    if (!FFilterTokens->Bitmap) FTreeSetMoved = false;
    return changed;
}

bool TVORKELFilter::RefreshConstants(TVORKELExprToken* Token, const uint8_t* RecordBuffer, int32_t LocaleID,
                                     bool ForceReset,
                                     const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler) {
    // Works from the leaves upward: a node whose value or operands changed drops its set, and so
    // do its ancestors. In (A = 5) AND (B = :p) a new value of p drops the sets of the second
    // comparison and of the AND, while the set for A = 5 survives.
    if (Token == nullptr) return false;
    bool changed = false;
    switch (Token->TokenType) {
        case vorkellb::etUNARY:
            changed = RefreshConstants(Token->LeftExpToken, RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler);
            break;
        case vorkellb::etBINARY:
        case vorkellb::etCOMPARE: {
            // A comparison changed at the last refresh is decided anew from
            // its own operator and operands.
            const auto state = [this](const TVORKELExprToken* Node) {
                // Describes how a comparison currently stands: 0 is as written, 1 has a changed
                // operator, 2 has its operands parked and stands for every row or none. Together
                // with the operator this is compared before and after the refresh.
                const auto linked = std::find_if(FLinkedComparisons.begin(), FLinkedComparisons.end(),
                                                 [Node](const TLinkedComparison& L) { return L.Node == Node; });
                const int kind = linked == FLinkedComparisons.end() ? 0 : linked->Left != nullptr ? 2 : 1;
                return std::make_pair(kind, Node->TokenOperator);
            };
            const auto before = state(Token);
            // The original operands have to be back in the tree before the descent, or the refresh
            // would not reach a parked constant. Without a handler no constant is evaluated, so
            // the comparison is left as it stands.
            if (FieldEvaluationHandler) RestoreLinkedComparison(Token);
            const bool left =
                RefreshConstants(Token->LeftExpToken, RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler);
            // A changed left side forces the right one too. Under an AND the right set may have
            // been built from the left set's records alone, and would be too small for the new
            // left side even if its own constants are the same.
            const bool right = RefreshConstants(Token->RightExpToken, RecordBuffer, LocaleID, ForceReset || left,
                                                FieldEvaluationHandler);
            changed = left || right;
            if (FieldEvaluationHandler) {
                // Decided after both operands are refreshed, because the decision looks at the new
                // value and at what its conversion lost.
                TightenLinkedComparison(Token);
                // The constant alone can hide a change. If the outer value goes from 100000 to
                // 32767, a SMALLINT constant holds 32767 both times, yet the comparison may now be
                // read differently; then the set has to go as well.
                if (state(Token) != before) changed = true;
            }
            break;
        }
        case vorkellb::etEXTBINARY:
        case vorkellb::etFUNC:
            for (TVORKELExprToken* argument : Token->ArgumentExpTokens) {
                if (RefreshConstants(argument, RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler)) {
                    changed = true;
                }
            }
            break;
        case vorkellb::etCONST:
            // A constant without a ParamExpToken is a literal and keeps its value. One that has it
            // can be evaluated again only through the handler.
            if (Token->ParamExpToken != nullptr && FieldEvaluationHandler) {
                changed = RefreshConstant(Token, RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler);
            }
            break;
        default:
            break;
    }
    if (changed || ForceReset) Token->FreeBitmap();
    return changed;
}

bool TVORKELFilter::RefreshConstant(TVORKELExprToken* Token, const uint8_t* RecordBuffer, int32_t LocaleID,
                                    bool ForceReset,
                                    const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler) {
    TVORKELExprToken* source = Token->ParamExpToken;
    // The source expression is evaluated in place and its result then compared with the value the
    // constant holds. Reporting no change when both agree is what lets the sets of the last round
    // be used again.
    vorkellb::EvaluateExpression(source, RecordBuffer, static_cast<uint32_t>(LocaleID), FieldEvaluationHandler);
    if (source->DataType == vorkelcn::dtString || source->DataType == Token->DataType) {
        // A move to or from NULL counts as a change by itself, whatever the value bytes are.
        const bool changed = ForceReset || source->IsNull != Token->IsNull ||
                             !Token->CompareValue(source->Value(), source->DataSize());
        if (changed) Token->CopyValue(*source);
        return changed;
    }
    std::vector<uint8_t> converted(64, 0);
    bool overflow = false;
    if (!source->IsNull && !vorkellb::CoerceNativeValue(source->DataType, source->Value(), Token->DataType,
                                                        Token->DataDecimals, converted.data(), overflow)) {
        std::memcpy(converted.data(), source->Value(), std::min<std::size_t>(converted.size(), 34));
    }
    // At least one byte is compared and copied, even for a constant that reports a size of zero.
    const int32_t size = std::max(Token->DataSize(), 1);
    const bool changed = ForceReset || source->IsNull != Token->IsNull ||
                         (!source->IsNull && !Token->CompareValue(converted.data(), size));
    if (changed) {
        Token->IsNull = source->IsNull;
        if (!source->IsNull) {
            std::memcpy(Token->Value(), converted.data(), std::min<std::size_t>(converted.size(), size));
        }
        // Keeps with the constant whether the conversion overflowed, since the stored value no
        // longer shows it.
        Token->InvalidValue = overflow;
    }
    return changed;
}

// Puts a comparison back as it was before TightenLinkedComparison changed it and forgets the
// entry. Returns false when the node was not changed, so it can be called on each comparison
// without asking first.
bool TVORKELFilter::RestoreLinkedComparison(TVORKELExprToken* Node) {
    const auto linked = std::find_if(FLinkedComparisons.begin(), FLinkedComparisons.end(),
                                     [Node](const TLinkedComparison& L) { return L.Node == Node; });
    if (linked == FLinkedComparisons.end()) return false;
    if (linked->Left != nullptr) {
        // The operands now in the node are those of the every-row or no-row condition. They are
        // freed before the parked ones take their place, and the parked ones get back the upward
        // links they lost when they were detached.
        vorkellb::FreeExpressionTree(Node->LeftExpToken);
        vorkellb::FreeExpressionTree(Node->RightExpToken);
        Node->LeftExpToken = linked->Left;
        Node->RightExpToken = linked->Right;
        Node->LeftExpToken->UpperExpToken = Node;
        Node->RightExpToken->UpperExpToken = Node;
    }
    Node->TokenType = linked->Type;
    Node->TokenOperator = linked->Operator;
    Node->TokenLiteral = std::move(linked->Literal);
    FLinkedComparisons.erase(linked);
    return true;
}

void TVORKELFilter::TightenLinkedComparison(TVORKELExprToken* Node) {
    // Column <op> constant, the constant refreshed from another row's value:
    // a value the column's type cannot hold was converted with a loss
    // (100000 into SMALLINT is 32767), and the comparison as it stands would
    // pick the rows of the converted value.
    // (A compare token, the outer row's value against a sub-query's column,
    // is an equality; a text never is converted so.)
    const bool compare = Node->TokenType == vorkellb::etCOMPARE && Node->PartialLength == 0;
    if ((Node->TokenType != vorkellb::etBINARY && !compare) || !IsComparisonOperator(Node->TokenOperator)) return;
    TVORKELExprToken* constant = Node->RightExpToken;
    if (constant == nullptr || constant->TokenType != vorkellb::etCONST || constant->ParamExpToken == nullptr ||
        constant->IsNull || constant->DataType == vorkelcn::dtString ||
        !vorkellb::ExpressionHasFields(Node->LeftExpToken)) {
        return;
    }
    vorkellb::TVORKELExprOperator tightened = Node->TokenOperator;
    const vorkellb::TVORKELLinkedAnswer answer =
        vorkellb::TightenLinkedConstant(Node->TokenOperator, *constant->ParamExpToken, *constant, tightened);
    if (answer == vorkellb::TVORKELLinkedAnswer::Exact) return;
    // The node is recorded before it is touched, because the entry must carry the old type,
    // operator and text. The operand pointers stay null unless the operands are really taken out,
    // and RestoreLinkedComparison goes by that.
    TLinkedComparison linked{Node, Node->TokenType, Node->TokenOperator, nullptr, nullptr, Node->TokenLiteral};
    if (answer == vorkellb::TVORKELLinkedAnswer::Changed) {
        Node->TokenOperator = tightened;
        Node->TokenLiteral = tightened == vorkellb::eoLE ? "<=" : ">=";
    } else {
        // The operands are detached before the node is rewritten, so that they pass into the entry
        // whole and can be put back at the next refresh.
        linked.Left = Node->LeftExpToken;
        linked.Right = Node->RightExpToken;
        linked.Left->UpperExpToken = nullptr;
        linked.Right->UpperExpToken = nullptr;
        Node->LeftExpToken = nullptr;
        Node->RightExpToken = nullptr;
        vorkellb::MakeEveryRowOrNoRow(*Node, answer == vorkellb::TVORKELLinkedAnswer::EveryRow);
    }
    FLinkedComparisons.push_back(std::move(linked));
}

// ---- Counts from the indexes and the sets put off ------------------------------------------------------

bool TVORKELFilter::CountFromIndex(int32_t& Count) {
    // Tries to learn how many records pass without building the result set. An OR within one index
    // is counted from key statistics, other AND, OR and NOT trees from gathered record numbers,
    // and the rest by CountToken. False leaves Count untouched, and the set has to be built
    // instead.
    if (FIsCallbackFilter || FFilterTokens == nullptr || !FFilterBitmap || FOptimizeLevel == vorkellb::olNone) {
        return false;
    }
    // The sets of AND and OR nodes are sized to the record slots, as the
    // result is.
    GiveBackTreeSet();
    // Safe to clear only after GiveBackTreeSet, or the root's cached set would be wiped through
    // the shared pointer. The slot count matters because sets built further down take their size
    // from this one.
    FFilterBitmap->ClearBits();
    FFilterBitmap->SetBitCount(FCursor.GetPhysicalRecordsUsed());
    int64_t count = 0;
    // AND, OR and NOT are counted from the record numbers their indexes
    // list; a tree some of whose sets were built counts from those sets.
    const bool combined = FFilterTokens->TokenType == vorkellb::etUNARY ||
                          FFilterTokens->TokenOperator == vorkellb::eoAND ||
                          FFilterTokens->TokenOperator == vorkellb::eoOR;
    auto countOrOfRanges = [&](int64_t& Result) -> bool {
        // An OR of comparisons of one index: the union of their key ranges,
        // where ranges that meet or overlap are joined so that no key is counted
        // twice, counted from the pages' key statistics.
        using TKey = std::array<uint8_t, vorkelcn::MaxKeyBufferSize>;
        std::vector<std::pair<TKey, TKey>> all;
        // -1 stands for no index chosen yet. The first comparison fixes the index and the others
        // must match it, because keys of different indexes have no common order in which to join
        // ranges.
        int32_t position = -1;
        TVORKELCursor::TIndexRestore restore(FCursor);
        auto collect = [&](auto& Self, TVORKELExprToken* Token) -> bool {
            if (Token == nullptr || !vorkellb::ExpressionHasFields(Token)) return false;
            const vorkellb::TVORKELExprOperator op = Token->TokenOperator;
            if (Token->TokenType == vorkellb::etBINARY && op == vorkellb::eoOR) {
                // Nested ORs are flattened: A = 1 OR (A = 3 OR A = 7) gives three ranges in one
                // list. A single part that cannot be expressed as ranges ends the whole attempt.
                return Self(Self, Token->LeftExpToken) && Self(Self, Token->RightExpToken);
            }
            const bool comparison = (Token->TokenType == vorkellb::etBINARY || Token->TokenType == vorkellb::etCOMPARE) &&
                                    IsComparisonOperator(op) && !vorkellb::IsTextSearchToken(Token->LeftExpToken);
            const bool extended = Token->TokenType == vorkellb::etEXTBINARY &&
                                  (op == vorkellb::eoIN || op == vorkellb::eoBETWEEN || op == vorkellb::eoNOTBETWEEN);
            if ((!comparison && !extended) || Token->OptimizeLevel == vorkellb::olNone || Token->OptimizeNumber < 0) {
                return false;
            }
            if (position >= 0 && Token->OptimizeNumber != position) return false;
            TVORKELExprToken* field = ColumnOf(comparison ? Token->LeftExpToken : Token->GetArgumentToken(0));
            // Selecting the index here is needed before the ranges are built, as the keys are made
            // for the index that is current.
            if (field == nullptr || !SelectTokenIndex(Token, field)) return false;
            position = Token->OptimizeNumber;
            const vorkelcn::TVORKELFieldDefinition* definition =
                FCursor.GetPhysicalFieldDefinitionByNumber(field->FieldNumber);
            if (definition == nullptr) return false;
            TVORKELCursor::TFilterRanges ranges;
            auto add = [&] {
                for (int32_t r = 0; r < ranges.Count; ++r) {
                    all.emplace_back(ranges.Begin[static_cast<std::size_t>(r)], ranges.End[static_cast<std::size_t>(r)]);
                }
                // Complemented ranges name the records to leave out and cannot be joined with the
                // others; the false return drops this way of counting.
                return !ranges.Complement;
            };
            if (comparison) {
                FCursor.BuildComparisonRanges(op, Token->TokenType == vorkellb::etCOMPARE ? Token->PartialLength : 0,
                                              Token->RightExpToken, *definition, ranges);
                return add();
            }
            if (op != vorkellb::eoIN) {
                FCursor.BuildBetweenRanges(op, Token->GetArgumentToken(2), Token->GetArgumentToken(1), *definition, ranges);
                return add();
            }
            // Argument 0 is the column and the values start at 1. Each value is an equality of its
            // own, and equal values disappear when the ranges are joined.
            for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
                FCursor.BuildComparisonRanges(vorkellb::eoEQ, 0, Token->GetArgumentToken(static_cast<std::size_t>(i)),
                                              *definition, ranges);
                if (!add()) return false;
            }
            return true;
        };
        if (!collect(collect, FFilterTokens) || position < 0) return false;
        FCursor.SelectIndexPosition(static_cast<uint8_t>(position));
        const uint16_t size = FCursor.FKeySize;
        auto compare = [&](const TKey& Left, const TKey& Right) {
            return FCursor.CompareKeys(Left.data(), Right.data(), size);
        };
        // Empty ranges select nothing.
        std::erase_if(all, [&](const auto& Range) { return compare(Range.first, Range.second) > 0; });
        // With the ranges in order of their begin key, one pass is enough: a range that does not
        // touch the current one cannot be touched by anything before it either.
        std::sort(all.begin(), all.end(), [&](const auto& Left, const auto& Right) {
            return compare(Left.first, Right.first) < 0;
        });
        int64_t keys = 0;
        for (std::size_t i = 0; i < all.size();) {
            TKey end = all[i].second;
            std::size_t next = i + 1;
            // Ranges that overlap or share a bound grow into one: 1 to 5, 3 to 8 and 10 to 12 are
            // counted as 1 to 8 and 10 to 12, so keys 3 to 5 count once. The end moves only
            // forward, which keeps a range lying wholly inside another from shortening it.
            for (; next < all.size() && compare(all[next].first, end) <= 0; ++next) {
                if (compare(all[next].second, end) > 0) end = all[next].second;
            }
            keys += FCursor.CountKeysInRange(all[i].first.data(), end.data());
            i = next;
        }
        Result = keys;
        return true;
    };
    bool counted = false;
    // A text search is kept out because GatherToken cannot answer it from a field index and, below
    // an AND, would evaluate it record by record.
    if (combined && !HasNodeSet(FFilterTokens) && !HasTextSearch(FFilterTokens)) {
        TNumbers numbers;
        // Tried first because it reads no record numbers. It assigns count only on success, so a
        // failed attempt leaves nothing behind for the next one.
        if (FFilterTokens->TokenOperator == vorkellb::eoOR && countOrOfRanges(count)) {
            counted = true;
        } else if (GatherToken(FFilterTokens, numbers)) {
            count = numbers.Count(FCursor.GetTotalRecordCount());
            counted = true;
        }
    }
    if (!counted && (FOptimizeLevel != vorkellb::olFull || !CountToken(FFilterTokens, count))) return false;
    // Keeps the figure between zero and the number of records before it is narrowed to 32 bits.
    Count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, FCursor.GetTotalRecordCount()));
    return true;
}

// ---- Record numbers gathered from index leaves -----------------------------------------------------

bool TVORKELFilter::HasNodeSet(const TVORKELExprToken* Token) {
    // One cached set anywhere below the token is enough for true.
    if (Token == nullptr) return false;
    if (Token->Bitmap || HasNodeSet(Token->LeftExpToken) || HasNodeSet(Token->RightExpToken)) return true;
    return std::any_of(Token->ArgumentExpTokens.begin(), Token->ArgumentExpTokens.end(),
                       [](const TVORKELExprToken* Argument) { return HasNodeSet(Argument); });
}

// In list form the size is the length of the list, which relies on the numbers being distinct;
// GatherRanges removes duplicates before a list gets here.
int64_t TVORKELFilter::TNumbers::Size() const {
    if (!Dense) return static_cast<int64_t>(Numbers.size());
    int64_t size = 0;
    for (const uint64_t word : Bits) size += std::popcount(word);
    return size;
}

void TVORKELFilter::TNumbers::MakeDense(int32_t Slots) {
    if (Dense) return;
    // Record n takes bit n % 64 of word n / 64, so record 130 is bit 2 of word 2. The extra word
    // gives the highest slot a place: with 128 slots, record 128 is bit 0 of word 2.
    Bits.assign(static_cast<std::size_t>(Slots) / 64 + 1, 0);
    for (const int32_t number : Numbers) {
        Bits[static_cast<std::size_t>(number) / 64] |= uint64_t{1} << (static_cast<uint32_t>(number) % 64);
    }
    Numbers.clear();
    Dense = true;
}

void TVORKELFilter::TNumbers::MakeList() {
    if (!Dense) return;
    Numbers.clear();
    for (std::size_t word = 0; word < Bits.size(); ++word) {
        // The expression bits & (bits - 1) removes the lowest set bit, so a word of binary 1100
        // yields 2 and then 3. The list comes out ascending, as the binary search and the set
        // algorithms on it require.
        for (uint64_t bits = Bits[word]; bits != 0; bits &= bits - 1) {
            Numbers.push_back(static_cast<int32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        }
    }
    Bits.clear();
    Dense = false;
}

bool TVORKELFilter::TNumbers::Holds(int32_t Number) const {
    if (Dense) {
        const auto word = static_cast<std::size_t>(Number) / 64;
        // A number beyond the last word is simply not held. The list form below needs ascending
        // numbers.
        return word < Bits.size() && (Bits[word] >> (static_cast<uint32_t>(Number) % 64) & 1) != 0;
    }
    return std::binary_search(Numbers.begin(), Numbers.end(), Number);
}

// Combines the stored numbers and leaves the outcome in this object; Other may be converted or
// swapped and is not to be used afterwards. Complement is ignored here: And and Or choose the
// operation that makes the flags come out right.
void TVORKELFilter::TNumbers::Combine(TNumbers& Other, TSetOperation Operation, int32_t Slots) {
    if (!Dense && !Other.Dense) {
        std::vector<int32_t> result;
        switch (Operation) {
            case TSetOperation::Intersect:
                std::set_intersection(Numbers.begin(), Numbers.end(), Other.Numbers.begin(), Other.Numbers.end(),
                                      std::back_inserter(result));
                break;
            case TSetOperation::Unite:
                std::set_union(Numbers.begin(), Numbers.end(), Other.Numbers.begin(), Other.Numbers.end(),
                               std::back_inserter(result));
                break;
            case TSetOperation::Subtract:
                std::set_difference(Numbers.begin(), Numbers.end(), Other.Numbers.begin(), Other.Numbers.end(),
                                    std::back_inserter(result));
                break;
        }
        Numbers.swap(result);
        return;
    }
    // A short list against a bit vector stays a list: each number is looked up.
    if (!Dense && Operation != TSetOperation::Unite) {
        // Intersect keeps the numbers the other side holds, Subtract those it does not. Taking {3,
        // 8, 20} against a vector holding 8 leaves {8} for the first and {3, 20} for the second.
        const bool keep = Operation == TSetOperation::Intersect;
        std::erase_if(Numbers, [&](int32_t Number) { return Other.Holds(Number) != keep; });
        return;
    }
    // Intersection is symmetric, so the short list on the other side does the work and is swapped
    // in. The swap moves the Complement flags too, which does no harm: And and Or ask for
    // Intersect only when both flags are equal.
    if (!Other.Dense && Operation == TSetOperation::Intersect) {
        Other.Combine(*this, Operation, Slots);
        std::swap(*this, Other);
        return;
    }
    MakeDense(Slots);
    Other.MakeDense(Slots);
    const std::size_t words = std::min(Bits.size(), Other.Bits.size());
    for (std::size_t i = 0; i < words; ++i) {
        switch (Operation) {
            case TSetOperation::Intersect:
                Bits[i] &= Other.Bits[i];
                break;
            case TSetOperation::Unite:
                Bits[i] |= Other.Bits[i];
                break;
            case TSetOperation::Subtract:
                Bits[i] &= ~Other.Bits[i];
                break;
        }
    }
}

// Complement means every live record but the stored ones, and each pairing becomes one operation
// on the stored numbers. With A = {1, 2, 3} and all but {2}, subtracting gives {1, 3}. All but A
// and all but B is all but their union, so the flag stays set.
void TVORKELFilter::TNumbers::And(TNumbers& Other, int32_t Slots) {
    if (!Complement && !Other.Complement) {
        Combine(Other, TSetOperation::Intersect, Slots);
    } else if (!Complement) {
        Combine(Other, TSetOperation::Subtract, Slots);
    } else if (!Other.Complement) {
        Other.Combine(*this, TSetOperation::Subtract, Slots);
        std::swap(*this, Other);
    } else {
        Combine(Other, TSetOperation::Unite, Slots);
    }
}

// The mirror of And. {1, 2} or all but {2, 3} is stored as {3} with Complement set: only record 3
// is missing. The swap in that case also brings over Other's flag, which the outcome needs.
void TVORKELFilter::TNumbers::Or(TNumbers& Other, int32_t Slots) {
    if (!Complement && !Other.Complement) {
        Combine(Other, TSetOperation::Unite, Slots);
    } else if (!Complement) {
        // Every live record but those of Other outside this one.
        Other.Combine(*this, TSetOperation::Subtract, Slots);
        std::swap(*this, Other);
    } else if (!Other.Complement) {
        Combine(Other, TSetOperation::Subtract, Slots);
    } else {
        Combine(Other, TSetOperation::Intersect, Slots);
    }
}

int64_t TVORKELFilter::TNumbers::Count(int64_t LiveRecords) const {
    // With 100 live records and 7 stored numbers a complemented set counts 93. That holds as long
    // as the stored numbers name live records.
    return Complement ? LiveRecords - Size() : Size();
}

void TVORKELFilter::GatherRanges(const TVORKELCursor::TFilterRanges& Ranges, TNumbers& Out) {
    // Turns key ranges into distinct record numbers, as an ascending list or as a bit vector. The
    // index returns them in key order, and overlapping ranges may name a record twice.
    Out = TNumbers{};
    Out.Complement = Ranges.Complement;
    for (int32_t i = 0; i < Ranges.Count; ++i) {
        FCursor.ScanRangeToNumbers(Ranges.Begin[static_cast<std::size_t>(i)].data(),
                                   Ranges.End[static_cast<std::size_t>(i)].data(), Out.Numbers);
    }
    // Numbers already in order, as a scan can deliver them, need only their duplicates removed and
    // no sorting.
    if (std::is_sorted(Out.Numbers.begin(), Out.Numbers.end())) {
        Out.Numbers.erase(std::unique(Out.Numbers.begin(), Out.Numbers.end()), Out.Numbers.end());
        return;
    }
    // Many numbers out of order: a bit per record slot costs less than sorting them.
    const int32_t slots = FCursor.GetPhysicalRecordsUsed();
    // With 64000 slots, 1000 numbers are still sorted and 1001 go into the vector. The vector
    // absorbs duplicates by itself.
    if (static_cast<int64_t>(Out.Numbers.size()) * 64 > slots) {
        Out.MakeDense(slots);
        return;
    }
    std::sort(Out.Numbers.begin(), Out.Numbers.end());
    Out.Numbers.erase(std::unique(Out.Numbers.begin(), Out.Numbers.end()), Out.Numbers.end());
}

void TVORKELFilter::EvaluateNumbers(TVORKELExprToken* Token, TNumbers& Candidates) {
    // Narrows the candidates to those for which the token holds, reading only their records. It
    // works on the stored numbers as they are, so Candidates must not be complemented; GatherToken
    // gives up before the call when it is.
    Candidates.MakeList();
    if (Candidates.Numbers.empty()) return;
    TVORKELSparseBitmap set(false, false);
    set.SetBitCount(FCursor.GetPhysicalRecordsUsed());
    for (const int32_t number : Candidates.Numbers) set.SetBit(number);
    FCursor.EvaluateRecordsToBitmap(set, Token, {}, true);
    Candidates.Numbers.clear();
    for (int32_t number = 0; set.NextBitSet(number);) Candidates.Numbers.push_back(number);
}

bool TVORKELFilter::GatherToken(TVORKELExprToken* Token, TNumbers& Out) {
    // Answers a condition as record numbers taken from index leaves, without leaving sets on the
    // nodes. False means that the indexes could not answer it, and Out is then not to be used.
    if (Token == nullptr) return false;
    const int32_t slots = FCursor.GetPhysicalRecordsUsed();
    if (!vorkellb::ExpressionHasFields(Token)) {
        // A constant condition: every live record or none.
        vorkellb::EvaluateExpression(Token, nullptr, static_cast<uint32_t>(FCursor.FLocaleID), {});
        uint16_t truth = 0;
        std::memcpy(&truth, Token->Value(), sizeof(truth));
        Out = TNumbers{};
        // An empty list does for both outcomes: with Complement set it stands for every live
        // record, without it for none.
        Out.Complement = truth != 0;
        return true;
    }
    const vorkellb::TVORKELExprOperator op = Token->TokenOperator;
    switch (Token->TokenType) {
        case vorkellb::etUNARY:
            if (op != vorkellb::eoNOT || !GatherToken(Token->LeftExpToken, Out)) return false;
            // NOT costs no scan: the stored numbers stay and the flag turns, so {4, 9} becomes
            // every live record but 4 and 9.
            Out.Complement = !Out.Complement;
            return true;
        case vorkellb::etBINARY:
        case vorkellb::etCOMPARE: {
            if (op == vorkellb::eoAND) {
                // The scans read their own pages: the cursor's page is set
                // aside, so the index switches neither copy nor clear it.
                TPageAsideForScan aside(FCursor, FCursor.FCurrentPage);
                TVORKELCursor::TIndexRestore restore(FCursor);
                TScanRanges scan(*this);
                TVORKELCursor::TFilterRanges& overlap = scan.Get();
                // A >= 10 AND A <= 20 is read as the single range 10 to 20 instead of two long
                // scans. If the sides do not fit together, the guards end with this block, so the
                // recursion below starts from the cursor's own index with the kept range buffer
                // free again.
                if (OverlapOfRanges(Token, overlap)) {
                    GatherRanges(overlap, Out);
                    return true;
                }
            }
            if (op == vorkellb::eoAND || op == vorkellb::eoOR) {
                TNumbers right;
                const bool left = GatherToken(Token->LeftExpToken, Out);
                // The right side is tried even if the left one failed, because an AND can be
                // finished from either side alone.
                const bool gathered = GatherToken(Token->RightExpToken, right);
                if (left && gathered) {
                    if (op == vorkellb::eoAND) {
                        Out.And(right, slots);
                    } else {
                        Out.Or(right, slots);
                    }
                    return true;
                }
                // Below an AND, a condition its index does not answer is
                // evaluated on the other side's records.
                if (op == vorkellb::eoOR || (!left && !gathered)) return false;
                if (!left) std::swap(Out, right);
                // A complemented side would mean evaluating almost every record, which is no gain
                // over building the set.
                if (Out.Complement) return false;
                // If the index gives {3, 8} for one side, the other condition is evaluated on
                // records 3 and 8 and on nothing else.
                EvaluateNumbers(left ? Token->RightExpToken : Token->LeftExpToken, Out);
                return true;
            }
            if (!IsComparisonOperator(op) || vorkellb::IsTextSearchToken(Token->LeftExpToken)) return false;
            // A comparison no index was found for stays unanswered; one the
            // optimiser chose to evaluate on other records has its index.
            if (Token->OptimizeLevel == vorkellb::olNone && Token->OptimizeNumber < 0) return false;
            TVORKELExprToken* field = ColumnOf(Token->LeftExpToken);
            if (field == nullptr) return false;
            TPageAsideForScan aside(FCursor, FCursor.FCurrentPage);
            TVORKELCursor::TIndexRestore restore(FCursor);
            const vorkelcn::TVORKELFieldDefinition* definition = SelectTokenIndexField(Token, field);
            if (definition == nullptr) return false;
            TScanRanges scan(*this);
            TVORKELCursor::TFilterRanges& ranges = scan.Get();
            FCursor.BuildComparisonRanges(op, Token->TokenType == vorkellb::etCOMPARE ? Token->PartialLength : 0,
                                          Token->RightExpToken, *definition, ranges);
            GatherRanges(ranges, Out);
            return true;
        }
        case vorkellb::etEXTBINARY: {
            const bool in = op == vorkellb::eoIN || op == vorkellb::eoNOTIN;
            const bool between = op == vorkellb::eoBETWEEN || op == vorkellb::eoNOTBETWEEN;
            if (!in && !between) return false;
            if (Token->OptimizeLevel == vorkellb::olNone && Token->OptimizeNumber < 0) return false;
            TVORKELExprToken* field = ColumnOf(Token->GetArgumentToken(0));
            if (field == nullptr) return false;
            TPageAsideForScan aside(FCursor, FCursor.FCurrentPage);
            TVORKELCursor::TIndexRestore restore(FCursor);
            const vorkelcn::TVORKELFieldDefinition* definition = SelectTokenIndexField(Token, field);
            if (definition == nullptr) return false;
            TScanRanges scan(*this);
            TVORKELCursor::TFilterRanges& ranges = scan.Get();
            if (between) {
                FCursor.BuildBetweenRanges(op, Token->GetArgumentToken(2), Token->GetArgumentToken(1), *definition,
                                           ranges);
                GatherRanges(ranges, Out);
                return true;
            }
            // IN: the union of the values' records; NOT IN: the records
            // unequal to every value, as the sets of the values give them.
            Out = TNumbers{};
            // The start value changes nothing when the first value is combined with it: an empty
            // list for the OR of IN, every live record for the AND of NOT IN.
            Out.Complement = op == vorkellb::eoNOTIN;
            for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
                TNumbers value;
                FCursor.BuildComparisonRanges(op == vorkellb::eoIN ? vorkellb::eoEQ : vorkellb::eoNE, 0,
                                              Token->GetArgumentToken(static_cast<std::size_t>(i)), *definition,
                                              ranges);
                GatherRanges(ranges, value);
                if (op == vorkellb::eoIN) {
                    Out.Or(value, slots);
                } else {
                    Out.And(value, slots);
                }
            }
            return true;
        }
        default:
            return false;
    }
}

bool TVORKELFilter::CountRanges(const TVORKELCursor::TFilterRanges& Ranges, int64_t& Count) {
    // Counts keys from the index without listing records. False means that two ranges overlap, as
    // 1 to 5 and 4 to 9 do at 4 and 5, and the caller then builds the set. An empty range is
    // harmless, since it adds nothing to count twice.
    const uint16_t size = FCursor.FKeySize;
    const auto& begin = Ranges.Begin;
    const auto& end = Ranges.End;
    if (Ranges.Count == 2) {
        const bool apart = FCursor.CompareKeys(end[0].data(), begin[1].data(), size) < 0 ||
                           FCursor.CompareKeys(end[1].data(), begin[0].data(), size) < 0;
        const bool anEmptyOne = FCursor.CompareKeys(begin[0].data(), end[0].data(), size) > 0 ||
                                FCursor.CompareKeys(begin[1].data(), end[1].data(), size) > 0;
        // Overlapping ranges would count their common keys twice.
        if (!apart && !anEmptyOne) return false;
    }
    int64_t count = 0;
    for (int32_t i = 0; i < Ranges.Count; ++i) {
        count += FCursor.CountKeysInRange(begin[static_cast<std::size_t>(i)].data(),
                                          end[static_cast<std::size_t>(i)].data());
    }
    // Every live record has a key in every index.
    if (Ranges.Complement) count = FCursor.GetTotalRecordCount() - count;
    Count = count;
    return true;
}

bool TVORKELFilter::CountToken(TVORKELExprToken* Token, int64_t& Count) {
    // Counts one optimised node, from the index where the ranges allow it and otherwise from the
    // node's set. False is returned for conditions without columns, without an index or without a
    // usable column operand.
    if (Token == nullptr || !vorkellb::ExpressionHasFields(Token) || Token->OptimizeLevel == vorkellb::olNone) {
        return false;
    }
    // The node's own set, as navigation would build it.
    auto fromSet = [&] {
        // The return value says whether the set was computed just now, not whether there is one; a
        // cached set gives false. So the Bitmap is tested instead.
        BuildTokenBitmap(Token, nullptr);
        if (!Token->Bitmap) return false;
        Count = Token->Bitmap->TotalBitsSet();
        return true;
    };
    // A set built before is what navigation would use.
    if (Token->Bitmap) return fromSet();
    const vorkellb::TVORKELExprOperator op = Token->TokenOperator;
    switch (Token->TokenType) {
        case vorkellb::etBINARY:
        case vorkellb::etCOMPARE: {
            if (!IsComparisonOperator(op) || vorkellb::IsTextSearchToken(Token->LeftExpToken)) return fromSet();
            TVORKELExprToken* field = ColumnOf(Token->LeftExpToken);
            if (field == nullptr) return false;
            // Declared outside the inner block so that the fallback runs after the guards have
            // ended: by then the index and the page are back and the kept range buffer is free for
            // the scan in fromSet.
            bool counted = false;
            {
                // The counts read their own pages: the cursor's page is set
                // aside, so the index switches neither copy nor clear it.
                TPageAsideForScan aside(FCursor, FCursor.FCurrentPage);
                TVORKELCursor::TIndexRestore restore(FCursor);
                const vorkelcn::TVORKELFieldDefinition* definition = SelectTokenIndexField(Token, field);
                if (definition == nullptr) return false;
                TScanRanges scan(*this);
                TVORKELCursor::TFilterRanges& ranges = scan.Get();
                FCursor.BuildComparisonRanges(op, Token->TokenType == vorkellb::etCOMPARE ? Token->PartialLength : 0,
                                              Token->RightExpToken, *definition, ranges);
                counted = CountRanges(ranges, Count);
            }
            return counted || fromSet();
        }
        case vorkellb::etEXTBINARY: {
            TVORKELExprToken* field = ColumnOf(Token->GetArgumentToken(0));
            if (field == nullptr || (op != vorkellb::eoIN && op != vorkellb::eoNOTIN && op != vorkellb::eoBETWEEN &&
                                     op != vorkellb::eoNOTBETWEEN)) {
                return fromSet();
            }
            bool counted = false;
            {
                // The counts read their own pages: the cursor's page is set
                // aside, so the index switches neither copy nor clear it.
                TPageAsideForScan aside(FCursor, FCursor.FCurrentPage);
                TVORKELCursor::TIndexRestore restore(FCursor);
                const vorkelcn::TVORKELFieldDefinition* definition = SelectTokenIndexField(Token, field);
                if (definition == nullptr) return false;
                TScanRanges scan(*this);
                TVORKELCursor::TFilterRanges& ranges = scan.Get();
                if (op == vorkellb::eoBETWEEN || op == vorkellb::eoNOTBETWEEN) {
                    FCursor.BuildBetweenRanges(op, Token->GetArgumentToken(2), Token->GetArgumentToken(1),
                                               *definition, ranges);
                    counted = CountRanges(ranges, Count);
                } else {
                    // One range per value; equal values give equal ranges,
                    // counted once.
                    vorkellb::ExpandPackedInList(*Token);
                    using TKey = std::array<uint8_t, vorkelcn::MaxKeyBufferSize>;
                    std::vector<std::pair<TKey, TKey>> all;
                    bool nullValue = false;
                    for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
                        const TVORKELExprToken* value = Token->GetArgumentToken(static_cast<std::size_t>(i));
                        nullValue = nullValue || value == nullptr || value->IsNull;
                        FCursor.BuildComparisonRanges(vorkellb::eoEQ, 0, value, *definition, ranges);
                        for (int32_t r = 0; r < ranges.Count; ++r) {
                            all.emplace_back(ranges.Begin[static_cast<std::size_t>(r)],
                                             ranges.End[static_cast<std::size_t>(r)]);
                        }
                    }
                    const uint16_t size = FCursor.FKeySize;
                    auto below = [&](const TKey& Left, const TKey& Right) {
                        return FCursor.CompareKeys(Left.data(), Right.data(), size) < 0;
                    };
                    std::sort(all.begin(), all.end(),
                              [&](const auto& Left, const auto& Right) { return below(Left.first, Right.first); });
                    // NOT IN: every live record outside the values' ranges;
                    // a NULL among the values has rules of its own.
                    const bool notIn = op == vorkellb::eoNOTIN;
                    // In the NULL case nothing is counted here and the set built by fromSet
                    // decides.
                    counted = !(notIn && nullValue);
                    int64_t count = 0;
                    for (std::size_t i = 0; counted && i < all.size(); ++i) {
                        // Two ranges are the same when neither begin key and neither end key is
                        // below the other. After sorting, equal ones are neighbours: for IN (4, 4,
                        // 6) the second 4 is skipped.
                        if (i > 0 && !below(all[i - 1].first, all[i].first) && !below(all[i].first, all[i - 1].first) &&
                            !below(all[i - 1].second, all[i].second) && !below(all[i].second, all[i - 1].second)) {
                            continue;  // the same range again
                        }
                        // The previous range reaches into this one without being equal to it, so
                        // adding up would count the shared keys twice; the set is built instead.
                        if (i > 0 && !below(all[i - 1].second, all[i].first)) {
                            counted = false;
                            break;
                        }
                        count += FCursor.CountKeysInRange(all[i].first.data(), all[i].second.data());
                    }
                    // With 500 live records and 20 keys in the values' ranges, IN gives 20 and NOT
                    // IN gives 480.
                    if (counted) Count = notIn ? FCursor.GetTotalRecordCount() - count : count;
                }
            }
            return counted || fromSet();
        }
        default:
            return fromSet();
    }
}

bool TVORKELFilter::CountInsteadOfBuilding(TVORKELCursor& Cursor, TVORKELFilter& Filter) {
    // Only a filter that is the whole of what the cursor shows.
    if (Cursor.FRangeInEffect || Cursor.GetPhysicalRecordsUsed() <= 0) return false;
    // Another active filter would narrow what is shown, and the count of this filter alone would
    // then not be the cursor's count.
    for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) {
        const TVORKELFilter* other = Cursor.GetFilterAt(i);
        if (other != &Filter && other->GetIsActive()) return false;
    }
    int32_t count = 0;
    if (!Filter.CountFromIndex(count)) return false;
    Cursor.FFilterRecordCount = count;
    // The visible set, the key list and the position wait until navigation
    // or a write needs them (TVORKELFilter::BuildPutOffSets).
    if (Cursor.FFilterKeys) Cursor.FFilterKeys->clear();
    Cursor.FFilterKeysPending = false;
    Filter.PutOffSet(true);
    return true;
}

vorkellb::TVORKELSparseBitmap* TVORKELFilter::GetFilterBitmap() const {
    // Reading the set is what ends the delay, even though the method is const. False is passed for
    // the repositioning, so a caller that only wants the bits does not move the cursor.
    if (FSetPending && FIsActive) BuildPutOffSets(FCursor, false);
    return FFilterBitmap.get();
}

void TVORKELFilter::ForgetPutOffReposition(TVORKELCursor& Cursor) {
    if (!Cursor.FFilters) return;
    // Drops the repositioning that was put off and nothing else; a set still waiting to be built
    // keeps waiting.
    for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) Cursor.GetFilterAt(i)->FRepositionPending = false;
}

void TVORKELFilter::BuildPutOffSets(TVORKELCursor& Cursor, bool Reposition) {
    // Every move and read comes here: a cursor without filters leaves at once.
    if (Cursor.GetFilterCount() == 0 || !Cursor.FIsOpen || Cursor.GetIsRemote()) return;
    // First finds out what is due, then builds the waiting sets, then derives count and key list
    // from them, and moves the cursor last. With Reposition false a pending repositioning stays
    // pending for a later call.
    std::vector<TVORKELFilter*> waiting;
    bool reposition = false;
    for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) {
        TVORKELFilter* filter = Cursor.GetFilterAt(i);
        if (!filter->FIsActive) continue;
        if (filter->FSetPending) waiting.push_back(filter);
        reposition = reposition || (Reposition && filter->FRepositionPending);
    }
    if (waiting.empty() && !reposition) return;
    // Nothing waits any more while the work below runs, which comes back here.
    for (TVORKELFilter* filter : waiting) filter->FSetPending = false;
    std::vector<TVORKELFilter*> repositioning;
    if (reposition) {
        for (int32_t i = 0; i < Cursor.GetFilterCount(); ++i) {
            TVORKELFilter* filter = Cursor.GetFilterAt(i);
            // Takes in inactive filters as well, unlike the loop above: the single repositioning
            // below settles the request for all of them.
            if (!filter->FRepositionPending) continue;
            filter->FRepositionPending = false;
            repositioning.push_back(filter);
        }
    }
    try {
        if (!waiting.empty()) {
            // The old value is put back instead of false, on the failing path too, because this
            // may run inside an update that had already raised the flag.
            const bool updating = Cursor.FRangeFilterUpdating;
            Cursor.FRangeFilterUpdating = true;
            try {
                for (TVORKELFilter* filter : waiting) Cursor.UpdateFilterBitmap(filter);
            } catch (...) {
                Cursor.FRangeFilterUpdating = updating;
                throw;
            }
            Cursor.FRangeFilterUpdating = updating;
            // Both are derived from the filters' sets, so they follow once the last waiting set is
            // complete.
            Cursor.ComputeFilterRecordCount();
            Cursor.BuildFilterKeyList();
        }
        if (reposition) Cursor.RepositionCurrentRecord();
    } catch (...) {
        // Tried again by the next operation.
        for (TVORKELFilter* filter : waiting) filter->FSetPending = true;
        for (TVORKELFilter* filter : repositioning) filter->FRepositionPending = true;
        throw;
    }
}

// ---- Evaluation of the tree ---------------------------------------------------------------------------

bool TVORKELFilter::CheckTokenBitmap(TVORKELExprToken* Token) {
    // True means that the node had no set and the one just made has to be filled. False means that
    // a set from an earlier round is there and may be used as it is.
    const bool created = Token->CheckBitmap();
    if (created) Token->Bitmap->SetBitCount(FFilterBitmap->GetBitCount());
    return created;
}

void TVORKELFilter::SetLiveRecords(TVORKELSparseBitmap& Bitmap) {
    // The count is set before the bits, so that SetBits covers each slot. With 10 slots of which 4
    // and 7 are free, 8 bits remain.
    Bitmap.SetBitCount(FFilterBitmap->GetBitCount());
    Bitmap.SetBits();
    FCursor.ClearFreeRecordBits(Bitmap);
}

bool TVORKELFilter::BuildTokenBitmap(TVORKELExprToken* Token, TVORKELSparseBitmap* Candidates) {
    // Fills Token->Bitmap and returns true when it was computed now, false when a cached set
    // stands or the node has no answer here. Candidates is the set an AND above has reached so
    // far: constant conditions and those without an index restrict themselves to it, index scans
    // do not.
    if (Token == nullptr) return false;
    const int32_t slots = FFilterBitmap->GetBitCount();
    if (!vorkellb::ExpressionHasFields(Token)) {
        // The check comes first in the test because it also creates the set written to below. With
        // candidates a cached set is not reused, since it may have been narrowed to the candidates
        // of an earlier round.
        if (!CheckTokenBitmap(Token) && Candidates == nullptr) return false;
        vorkellb::EvaluateExpression(Token, nullptr, static_cast<uint32_t>(FCursor.FLocaleID), {});
        uint16_t truth = 0;
        std::memcpy(&truth, Token->Value(), sizeof(truth));
        if (truth == 0) {
            Token->Bitmap->ClearBits();
            Token->Bitmap->SetBitCount(slots);
        } else if (Candidates != nullptr) {
            Token->Bitmap->Assign(*Candidates);
            Token->Bitmap->SetBitCount(slots);
        } else {
            SetLiveRecords(*Token->Bitmap);
        }
        return true;
    }
    if (Token->OptimizeLevel == vorkellb::olNone) {
        if (!CheckTokenBitmap(Token) && Candidates == nullptr) return false;
        // With candidates only their records are evaluated and the failing ones drop out; without
        // them the set starts empty and the whole table is evaluated.
        if (Candidates != nullptr) {
            Token->Bitmap->Assign(*Candidates);
            Token->Bitmap->SetBitCount(slots);
            FCursor.EvaluateRecordsToBitmap(*Token->Bitmap, Token, {}, true);
        } else {
            Token->Bitmap->ClearBits();
            Token->Bitmap->SetBitCount(slots);
            FCursor.EvaluateRecordsToBitmap(*Token->Bitmap, Token, {}, false);
        }
        return true;
    }
    switch (Token->TokenType) {
        case vorkellb::etUNARY: {
            if (Token->TokenOperator != vorkellb::eoNOT) return false;
            // The operand is built without the candidates. If it holds for {2, 3} but was narrowed
            // to candidates {1, 2}, its complement would contain record 3, for which the NOT is
            // false.
            const bool operand = BuildTokenBitmap(Token->LeftExpToken, nullptr);
            const bool created = CheckTokenBitmap(Token);
            // Neither the operand nor this node was new, so the negated set from before still
            // fits.
            if (!operand && !created) return false;
            Token->Bitmap->Assign(*Token->LeftExpToken->Bitmap);
            Token->Bitmap->SetBitCount(slots);
            Token->Bitmap->NotBits();
            // Negation also sets the bits of free slots. With 5 slots, slot 4 free and the operand
            // true for record 2, records 1, 3, 4 and 5 come out, and 4 is removed here.
            FCursor.ClearFreeRecordBits(*Token->Bitmap);
            return true;
        }
        case vorkellb::etBINARY:
        case vorkellb::etCOMPARE: {
            if (Token->TokenOperator == vorkellb::eoAND || Token->TokenOperator == vorkellb::eoOR) {
                const bool isAnd = Token->TokenOperator == vorkellb::eoAND;
                if (isAnd) {
                    // Two ranges of one index: the overlap is this node's set
                    // and its noted range; the operands keep no set of their
                    // own (comparisons answered from an index take no
                    // candidates, so none are lost).
                    TVORKELCursor::TIndexRestore restore(FCursor);
                    TScanRanges scan(*this);
                    TVORKELCursor::TFilterRanges& overlap = scan.Get();
                    if (OverlapOfRanges(Token, overlap)) {
                        // The ranges are worked out before it is known whether they are needed. If
                        // the node still has its set from an earlier round, that set is kept and
                        // no scan is made.
                        if (!CheckTokenBitmap(Token)) return false;
                        ForgetRanges(Token);
                        Token->Bitmap->ClearBits();
                        Token->Bitmap->SetBitCount(slots);
                        FCursor.ScanFilterRanges(overlap, *Token->Bitmap);
                        NoteRanges(Token, overlap);
                        return true;
                    }
                }
                const bool left = BuildTokenBitmap(Token->LeftExpToken, Candidates);
                // The right side of an AND is handed the left set as its candidates, so the left
                // has to be built first. This is the dependence RefreshConstants honours by
                // forcing the right side when the left one changed. An OR needs the right side in
                // full.
                const bool right =
                    BuildTokenBitmap(Token->RightExpToken, isAnd ? Token->LeftExpToken->Bitmap.get() : nullptr);
                const bool created = CheckTokenBitmap(Token);
                // If neither side was computed anew and the node already had its set, the
                // combination would come out the same.
                if (!left && !right && !created) return false;
                Token->Bitmap->Assign(*Token->LeftExpToken->Bitmap);
                Token->Bitmap->SetBitCount(slots);
                if (isAnd) {
                    Token->Bitmap->AndBits(*Token->RightExpToken->Bitmap);
                } else {
                    Token->Bitmap->OrBits(*Token->RightExpToken->Bitmap);
                }
                return true;
            }
            if (!IsComparisonOperator(Token->TokenOperator)) return false;
            if (!CheckTokenBitmap(Token)) return false;
            ForgetRanges(Token);
            Token->Bitmap->ClearBits();
            Token->Bitmap->SetBitCount(slots);
            // Left empty at first, because a text search and an evaluation record by record do
            // without it. It stands before the restore all the same: destruction follows the order
            // of declaration, and the page must return after the index.
            std::optional<TPageAsideForScan> aside;
            TVORKELCursor::TIndexRestore restore(FCursor);
            TVORKELExprToken* left = Token->LeftExpToken;
            if (vorkellb::IsTextSearchToken(left)) {
                TextSearchTokenToBitmap(*Token->Bitmap, left);
                return true;
            }
            TVORKELExprToken* field = ColumnOf(left);
            if (field != nullptr) aside.emplace(FCursor, FCursor.FCurrentPage);
            if (field == nullptr || !SelectTokenIndex(Token, field)) {
                // No index fits any more: the comparison is answered record
                // by record, on the cursor's own page.
                aside.reset();
                FCursor.EvaluateRecordsToBitmap(*Token->Bitmap, Token, {}, false);
                return true;
            }
            ComparisonToBitmap(*Token->Bitmap, Token->TokenOperator,
                               Token->TokenType == vorkellb::etCOMPARE ? Token->PartialLength : 0,
                               Token->RightExpToken, field, Token);
            return true;
        }
        case vorkellb::etEXTBINARY: {
            const vorkellb::TVORKELExprOperator op = Token->TokenOperator;
            TVORKELExprToken* field = ColumnOf(Token->GetArgumentToken(0));
            if (op == vorkellb::eoIN || op == vorkellb::eoNOTIN) {
                const bool in = op == vorkellb::eoIN;
                // Each value of the list keeps a set of its own on its constant. For IN (1, :p, 3)
                // a new p rescans one value and takes the other two from their cached sets.
                bool computed = CheckTokenBitmap(Token);
                std::optional<TPageAsideForScan> aside;
                if (field != nullptr) aside.emplace(FCursor, FCursor.FCurrentPage);
                TVORKELCursor::TIndexRestore restore(FCursor);
                const bool indexed = field != nullptr && SelectTokenIndex(Token, field);
                // Has to precede the loop, which expects one argument token per value.
                if (indexed) vorkellb::ExpandPackedInList(*Token);
                for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
                    TVORKELExprToken* value = Token->GetArgumentToken(static_cast<std::size_t>(i));
                    if (!CheckTokenBitmap(value)) continue;
                    computed = true;
                    ForgetRanges(value);
                    value->Bitmap->ClearBits();
                    value->Bitmap->SetBitCount(slots);
                    if (indexed) {
                        ComparisonToBitmap(*value->Bitmap, in ? vorkellb::eoEQ : vorkellb::eoNE, 0, value, field,
                                           value);
                    }
                }
                // Neither the node nor one of its values was new, so the combined set is still
                // right.
                if (!computed) return false;
                Token->Bitmap->ClearBits();
                Token->Bitmap->SetBitCount(slots);
                if (!indexed) {
                    aside.reset();
                    FCursor.EvaluateRecordsToBitmap(*Token->Bitmap, Token, {}, false);
                    return true;
                }
                // NOT IN begins with the live records and each value takes some away; IN begins
                // with nothing and each value adds its own.
                if (!in) SetLiveRecords(*Token->Bitmap);
                for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
                    TVORKELExprToken* value = Token->GetArgumentToken(static_cast<std::size_t>(i));
                    if (in) {
                        Token->Bitmap->OrBits(*value->Bitmap);
                    } else {
                        Token->Bitmap->AndBits(*value->Bitmap);
                    }
                }
                return true;
            }
            if (op == vorkellb::eoBETWEEN || op == vorkellb::eoNOTBETWEEN) {
                if (!CheckTokenBitmap(Token)) return false;
                ForgetRanges(Token);
                Token->Bitmap->ClearBits();
                Token->Bitmap->SetBitCount(slots);
                TVORKELCursor::TIndexRestore restore(FCursor);
                if (field == nullptr || !SelectTokenIndex(Token, field)) {
                    FCursor.EvaluateRecordsToBitmap(*Token->Bitmap, Token, {}, false);
                    return true;
                }
                // Argument 1 is the lower bound and argument 2 the upper, while the parameters
                // take the upper one first.
                BetweenToBitmap(*Token->Bitmap, op, Token->GetArgumentToken(2), Token->GetArgumentToken(1), field,
                                Token);
                return true;
            }
            return false;
        }
        case vorkellb::etFUNC: {
            // Of the functions only a text search can stand as a condition with an index here;
            // others return false and get no set from this branch.
            if (!vorkellb::IsTextSearchToken(Token) || !CheckTokenBitmap(Token)) return false;
            Token->Bitmap->ClearBits();
            Token->Bitmap->SetBitCount(slots);
            TVORKELCursor::TIndexRestore restore(FCursor);
            TextSearchTokenToBitmap(*Token->Bitmap, Token);
            return true;
        }
        default:
            return false;
    }
}

void TVORKELFilter::TextSearchTokenToBitmap(TVORKELSparseBitmap& Bitmap, TVORKELExprToken* Call) {
    TVORKELExprToken* words = Call->GetArgumentToken(0);
    TVORKELExprToken* field = Call->GetArgumentToken(1);
    // Selected before the search because the keys built there are scanned in the current index.
    // The callers hold a TIndexRestore that brings the cursor back.
    FCursor.SelectIndexPosition(TextIndexPosition);
    const char* text = words != nullptr && !words->IsNull ? reinterpret_cast<const char*>(words->Value()) : "";
    TextSearchToBitmap(Bitmap, field != nullptr ? field->FieldNumber : 0, static_cast<int32_t>(std::strlen(text)), text,
                       field != nullptr ? field->FieldName : std::string());
}

bool TVORKELFilter::SelectTokenIndex(TVORKELExprToken* Token, TVORKELExprToken* Field) {
    // A negative number means that no index has been settled for the node. The one found is stored
    // in the token, so later calls select it directly; false means that none fits.
    if (Token->OptimizeNumber < 0) {
        // ColumnOf returned a token that is neither the left operand nor the first argument, so
        // the column sits inside UPPER or LOWER and an index that ignores case is wanted.
        const bool upperLower = Field != Token->LeftExpToken && Field != Token->GetArgumentToken(0);
        const bool caseInsensitive = upperLower || (Token->TokenType == vorkellb::etCOMPARE && Token->CaseInsensitive);
        if (!FCursor.ChangeToIndexForFields(Field->FieldNumber, caseInsensitive, false)) return false;
        Token->OptimizeNumber = FCursor.FIndexPos;
        return true;
    }
    FCursor.SelectIndexPosition(static_cast<uint8_t>(Token->OptimizeNumber));
    return true;
}

const vorkelcn::TVORKELFieldDefinition* TVORKELFilter::SelectTokenIndexField(TVORKELExprToken* Token,
                                                                             TVORKELExprToken* Field) {
    if (!SelectTokenIndex(Token, Field)) return nullptr;
    return FCursor.GetPhysicalFieldDefinitionByNumber(Field->FieldNumber);
}

bool TVORKELFilter::OverlapOfRanges(TVORKELExprToken* Token, TVORKELCursor::TFilterRanges& Overlap) {
    // Each side must be a comparison its index answers with one range; the
    // index is selected for it (the caller restores the cursor's own).
    int32_t index = -1;
    const auto answered = [&](TVORKELExprToken* Comparison) -> const vorkelcn::TVORKELFieldDefinition* {
        // Both sides must be fully answered by an index, since the overlap replaces them and
        // nothing is evaluated afterwards. The not-equal operator is refused because it does not
        // select one connected range.
        if (Comparison == nullptr || Comparison->OptimizeLevel != vorkellb::olFull) return nullptr;
        if ((Comparison->TokenType != vorkellb::etBINARY && Comparison->TokenType != vorkellb::etCOMPARE) ||
            !IsComparisonOperator(Comparison->TokenOperator) || Comparison->TokenOperator == vorkellb::eoNE) {
            return nullptr;
        }
        if (vorkellb::IsTextSearchToken(Comparison->LeftExpToken) || !vorkellb::ExpressionHasFields(Comparison)) {
            return nullptr;
        }
        TVORKELExprToken* field = ColumnOf(Comparison->LeftExpToken);
        if (field == nullptr) return nullptr;
        const vorkelcn::TVORKELFieldDefinition* definition = SelectTokenIndexField(Comparison, field);
        // The second side has to land on the index of the first: ranges of A and of B in two
        // indexes cannot be laid over each other.
        if (definition == nullptr || (index >= 0 && FCursor.FIndexPos != index)) return nullptr;
        index = FCursor.FIndexPos;
        if (index == TextIndexPosition || index == PhysicalOrder) return nullptr;
        return definition;
    };
    const auto build = [&](TVORKELExprToken* Comparison, const vorkelcn::TVORKELFieldDefinition& Definition,
                           TVORKELCursor::TFilterRanges& Ranges) {
        const bool compare = Comparison->TokenType == vorkellb::etCOMPARE;
        FCursor.BuildComparisonRanges(Comparison->TokenOperator, compare ? Comparison->PartialLength : 0,
                                      Comparison->RightExpToken, Definition, Ranges);
        return Ranges.Count == 1 && !Ranges.Complement;
    };
    // The left side's range is built where the overlap is wanted and
    // narrowed there by the right side's.
    const vorkelcn::TVORKELFieldDefinition* left = answered(Token->LeftExpToken);
    // Overlap is written before the right side has been looked at. After a false return its
    // contents mean nothing.
    if (left == nullptr || !build(Token->LeftExpToken, *left, Overlap)) return false;
    const vorkelcn::TVORKELFieldDefinition* right = answered(Token->RightExpToken);
    if (right == nullptr) return false;
    // A buffer of its own is needed, because the filter's kept one usually is the Overlap being
    // narrowed.
    TVORKELCursor::TFilterRanges other;
    if (!build(Token->RightExpToken, *right, other)) return false;
    // Keys of one index in one order: the overlap of two inclusive ranges
    // runs from the higher begin to the lower end.
    const uint16_t size = FCursor.FKeySize;
    // If the left side runs from 10 to the top and the right from the bottom to 20, the begin
    // stays at 10 and the end drops to 20.
    if (FCursor.CompareKeys(other.Begin[0].data(), Overlap.Begin[0].data(), size) > 0) {
        std::memcpy(Overlap.Begin[0].data(), other.Begin[0].data(), size);
    }
    if (FCursor.CompareKeys(other.End[0].data(), Overlap.End[0].data(), size) < 0) {
        std::memcpy(Overlap.End[0].data(), other.End[0].data(), size);
    }
    // A > 20 AND A < 10 ends with its begin above its end. That is still an answer, with no ranges
    // and so no records, and the function returns true for it.
    if (FCursor.CompareKeys(Overlap.Begin[0].data(), Overlap.End[0].data(), size) > 0) Overlap.Count = 0;
    return true;
}

void TVORKELFilter::ComparisonToBitmap(TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprOperator Operator,
                                       int32_t PartialLength, TVORKELExprToken* Constant, TVORKELExprToken* Field,
                                       const TVORKELExprToken* Owner) {
    // Builds the ranges, scans them into Bitmap and notes them for CheckRecordInRanges. The caller
    // has selected the index and has cleared and sized the set; without a field definition the set
    // stays empty.
    const vorkelcn::TVORKELFieldDefinition* definition =
        FCursor.GetPhysicalFieldDefinitionByNumber(Field->FieldNumber);
    if (definition == nullptr) return;
    TScanRanges scan(*this);
    TVORKELCursor::TFilterRanges& ranges = scan.Get();
    FCursor.BuildComparisonRanges(Operator, PartialLength, Constant, *definition, ranges);
    FCursor.ScanFilterRanges(ranges, Bitmap);
    // Noted after the scan, so a scan that fails with an exception leaves no ranges in force for a
    // half-filled set.
    NoteRanges(Owner, ranges);
}

void TVORKELFilter::BetweenToBitmap(TVORKELSparseBitmap& Bitmap, vorkellb::TVORKELExprOperator Operator,
                                    TVORKELExprToken* Upper, TVORKELExprToken* Lower, TVORKELExprToken* Field,
                                    const TVORKELExprToken* Owner) {
    // Follows the same steps and the same preconditions as ComparisonToBitmap, with two bounds
    // instead of one constant.
    const vorkelcn::TVORKELFieldDefinition* definition =
        FCursor.GetPhysicalFieldDefinitionByNumber(Field->FieldNumber);
    if (definition == nullptr) return;
    TScanRanges scan(*this);
    TVORKELCursor::TFilterRanges& ranges = scan.Get();
    FCursor.BuildBetweenRanges(Operator, Upper, Lower, *definition, ranges);
    FCursor.ScanFilterRanges(ranges, Bitmap);
    NoteRanges(Owner, ranges);
}

void TVORKELFilter::TextSearchToBitmap(TVORKELSparseBitmap& Bitmap, uint16_t FieldNum, int32_t WordBufferSize,
                                       const char* WordBuffer, const std::string& FieldName) {
    // Scans the text index once per word and intersects the outcomes, so a record must contain
    // each word that is looked up. The text index has to be selected already.
    const int32_t slots = Bitmap.GetBitCount();
    vorkellb::TVORKELLocaleStringList words;
    words.SetLocaleID(static_cast<uint32_t>(FCursor.FLocaleID));
    FCursor.BuildFieldWordList(FieldName, WordBuffer, WordBufferSize, words, false, true);
    // Reads the table's text parameters first if that has not been done yet, which may itself read
    // pages of the index file.
    vorkellb::TVORKELLocaleStringList& stopWords = FCursor.GetTextStopWords();
    bool first = true;
    TVORKELSparseBitmap found(false, false);
    for (int i = 0; i < words.Count(); ++i) {
        std::string word = words.Get(i);
        // A trailing asterisk asks for words that begin so: data* is looked up as the characters
        // data.
        bool prefix = !word.empty() && word.back() == '*';
        if (prefix) word.pop_back();
        int index = 0;
        // Prefixes are not stop words: they select every word they begin.
        if (!prefix && stopWords.Find(word, index)) continue;
        // The same limit is passed as the length to BuildRangeKeys below, so the two numbers have
        // to change together.
        if (word.size() > 61) word.resize(61);
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> begin{};
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> end{};
        std::vector<char> upper(word.begin(), word.end());
        // The terminator is added before the conversion, which works on the buffer in place and is
        // given no length.
        upper.push_back('\0');
        vorkellb::UpperCaseWithLocale(static_cast<uint32_t>(FCursor.FLocaleID), upper.data());
        TVORKELCursor::BuildTextIndexKey(FieldNum, upper.data(), 0, begin.data());
        // The flag byte, the field number and the word (or the characters
        // before the asterisk) are significant; the rest spans every value.
        const auto characters = static_cast<int32_t>(std::strlen(upper.data()));
        // The partial length tells the three cases apart: -1 for a bare asterisk, the number of
        // characters for a prefix, such as 3 for dat*, and 0 for a whole word.
        if (prefix && characters == 0) {
            // "*" alone: every word of the field.
            FCursor.BuildRangeKeys(vorkellb::eoEQ, vorkelcn::dtString, false, false, end.data(), begin.data(), -1, 61);
        } else {
            FCursor.BuildRangeKeys(vorkellb::eoEQ, vorkelcn::dtString, false, false, end.data(), begin.data(),
                                   prefix ? characters : 0, 61);
        }
        // One set serves all the words, so the records of the previous word must go before the
        // next scan adds its own.
        found.ClearBits();
        found.SetBitCount(slots);
        FCursor.ScanRangeToBitmap(begin.data(), end.data(), found);
        // The first word looked up supplies the starting set and the later ones narrow it: {2, 5,
        // 9} and then {5, 9, 11} leave {5, 9}. Skipped stop words do not clear the flag.
        if (first) {
            Bitmap.Assign(found);
            Bitmap.SetBitCount(slots);
            first = false;
        } else {
            Bitmap.AndBits(found);
        }
    }
    // No word to look for (only stop words, or an empty search): TEXTSEARCH
    // holds for every record, as it does record by record.
    if (first) SetLiveRecords(Bitmap);
}

}  // namespace vorkelen
