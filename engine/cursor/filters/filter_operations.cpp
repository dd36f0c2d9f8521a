// The cursor's filter operations: adding (parse, check, rewrite, optimise),
// finding, dropping, activating and deactivating filters; the recomputation
// of the filter sets and of the visible set with its count; and the upkeep
// of those sets for one record after it was read, written or deleted.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "engine/cursor/filters/filter.h"
#include "engine/cursor/search/search_support.h"
#include "engine/expr/check/expr_rewrite.h"
#include "engine/storage/remote/remote_wire.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

using vorkellb::TVORKELExprToken;

}  // namespace

// ---- Adding and finding ------------------------------------------------------------------------

void TVORKELCursor::AddFilter(const std::string* FilterExpr, TVORKELExprToken* NextToken, bool FreeTokens,
                              const TVORKELFilterEvent& FilterHandler, bool UseExisting, bool CalculateCosts,
                              bool CaseInsensitive, bool NoPartialMatch, int32_t& FilterHandle) {
    // A tree handed over with FreeTokens is freed here when adding fails.
    vorkellb::TVORKELExprTree given(FreeTokens ? NextToken : nullptr);
    CheckNotReset();
    if (GetFilterCount() >= MaxCursorFilters) RaiseCursorError(vorkelcn::VORKEL_INTERNALLIMIT);
    std::string text;
    TVORKELExprToken* tree = nullptr;
    bool freeTree = FreeTokens;
    // Holds the tree made from a text, parsed now or taken from the kept ones, until the new
    // filter takes it over; an exception before that, such as one from the remote request, frees
    // it.
    vorkellb::TVORKELExprTree rewritten;
    // A text parsed before under the same options and definitions takes
    // that tree, its labels and its order as they were.
    std::string signature;
    const TParsedFilter* reused = nullptr;
    // The matching entry is moved in here before its place in FParsedFilters is erased, so reused
    // points at something that lasts for the whole call.
    TParsedFilter kept;
    // A remote cursor leaves the signature empty, and further down the empty signature keeps its
    // filter from being marked for reuse.
    if (FilterExpr != nullptr && !GetIsRemote()) {
        signature = ParsedFilterSignature(CaseInsensitive, NoPartialMatch, CalculateCosts);
        auto same = std::find_if(FParsedFilters.begin(), FParsedFilters.end(),
                                 [&](const TParsedFilter& Parsed) { return Parsed.Text == *FilterExpr; });
        // The entry for this text leaves the list either way. With an equal signature its tree
        // moves to the new filter, so that two filters do not share one tree; with a different one
        // it was made under other options or definitions and is discarded.
        if (same != FParsedFilters.end()) {
            if (same->Signature == signature) {
                kept = std::move(*same);
                reused = &kept;
            }
            FParsedFilters.erase(same);
        }
    }
    if (reused != nullptr) {
        text = *FilterExpr;
        rewritten = std::move(kept.Tree);
        tree = rewritten.get();
        freeTree = true;
    } else if (FilterExpr != nullptr) {
        text = *FilterExpr;
        vorkellb::TVORKELExprParser& parser = *FFilterExpressionParser;
        parser.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
        parser.ErrorDBName = GetProperDatabaseName();
        parser.ErrorTableName = GetProperTableName();
        parser.ErrorContext = "filter expression";
        parser.ObjectContext = this;
        parser.SetExpression(text, 1, 1);
        parser.NextToken();
        vorkellb::TVORKELExprTree parsed =
            parser.ParseFilterExpression(vorkellb::TVORKELParseOptions{vorkellb::pmAllowExtPredicates});
        vorkellb::TVORKELExprVerifier& verifier = *FFilterExpressionVerifier;
        verifier.ErrorCode = vorkelcn::VORKEL_INVALIDFILTER;
        verifier.ErrorDBName = GetProperDatabaseName();
        verifier.ErrorTableName = GetProperTableName();
        verifier.ErrorContext = "filter expression";
        verifier.OnVerifyField = {[this](TVORKELExprToken& Token) { return BindFilterField(Token); }, this};
        verifier.VerifyExpression(parsed.get(), false, false, false);
        if (parsed->DataType != vorkelcn::dtBoolean) {
            GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDFILTER,
                                          {.DatabaseName = GetProperDatabaseName(),
                                           .TableName = GetProperTableName(),
                                           .Message = "filter expression must be a boolean expression",
                                           .Line = parsed->Line,
                                           .Column = parsed->Column});
        }
        NormalizeFilterComparison(parsed.get());
        // The rewrite returns a tree with an owner of its own, while parsed frees the first tree
        // at the end of this block, so the two must not share nodes.
        rewritten = vorkellb::RewriteExpressionTree(
            parsed.get(), static_cast<uint32_t>(FLocaleID), CaseInsensitive, NoPartialMatch,
            [this](const uint8_t* Record, TVORKELExprToken& Token) { GetFilterFieldValue(Record, Token); });
        tree = rewritten.get();
        freeTree = true;
    } else if (NextToken != nullptr) {
        // A tree given by the caller is taken as it stands: it is not verified, normalised or
        // rewritten here, so it must already be a checked boolean condition.
        tree = NextToken;
    } else if (!FilterHandler) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDFILTER, {.DatabaseName = GetProperDatabaseName(),
                                                                     .TableName = GetProperTableName(),
                                                                     .Message = "invalid filter specified"});
    }
    int32_t remoteID = 0;
    vorkellb::TVORKELOptimizeLevel remoteLevel = vorkellb::olNone;
    // The server is asked before the local filter exists, because its ID and level are stored in
    // that filter. If the request raises an error, nothing has been added to the cursor's lists.
    if (GetIsRemote()) remoteID = RemoteAddFilter(tree, freeTree, UseExisting, CalculateCosts, remoteLevel);
    auto filter = std::make_unique<TVORKELFilter>(*this, text, tree, tree != nullptr && freeTree,
                                                  tree == nullptr ? FilterHandler : TVORKELFilterEvent{}, UseExisting,
                                                  CalculateCosts);
    // The filter owns the tree from here on.
    if (tree != nullptr && freeTree) {
        // The tree has one holder, rewritten for a text and given for a tree handed over. That
        // holder lets go only once the filter has been constructed.
        if (tree == rewritten.get()) {
            static_cast<void>(rewritten.release());
        } else {
            static_cast<void>(given.release());
        }
    }
    if (GetIsRemote()) {
        // The server labelled its copy.
        filter->SetRemoteID(remoteID);
        filter->SetOptimizeLevelValue(remoteLevel);
    } else if (reused != nullptr) {
        filter->SetOptimizeLevelValue(reused->Level);
        filter->SetRewritten(reused->Rewritten);
    } else {
        TReadScope read(*this);
        filter->SetOptimizeLevel();
    }
    // The tree is kept for its text when the filter is dropped, unless it
    // calls a registered function, whose definition may go away meanwhile.
    if (!signature.empty() && tree != nullptr && !CallsRegisteredFunction(tree)) {
        filter->SetParsedSignature(std::move(signature));
    }
    // The unique pointer keeps the filter until both lists have it, so that a failure in between
    // still frees it.
    FFilterHandles->AddObject(filter.get(), false);
    // Filters that start from their predecessors' results go last.
    int32_t position = FFilters->GetCount();
    // With filters A, B and U, where only U uses existing results, a new plain filter C gets
    // position 2 and the order becomes A, B, C, U; a new one that uses existing results goes after
    // U. StartAndUpdateFilter relies on this, since it takes in only the sets standing before the
    // filter.
    if (!UseExisting) {
        for (int32_t i = 0; i < FFilters->GetCount(); ++i) {
            if (static_cast<TVORKELFilter*>(FFilters->GetObjectAt(i))->GetUseExistingBitmaps()) {
                position = i;
                break;
            }
        }
    }
    FFilters->Insert(position, filter.get());
    FilterHandle = filter.release()->GetHandle();
}

// Builds a byte string that AddFilter compares whole; equal strings mean that a kept tree may
// serve again. A new setting or definition member that changes how a text is bound, rewritten or
// labelled has to be added here, otherwise a tree made under the old value would be reused.
std::string TVORKELCursor::ParsedFilterSignature(bool CaseInsensitive, bool NoPartialMatch, bool CalculateCosts) {
    // Everything a text's tree and labels depend on besides the text: the
    // options, the locale, the fields the names bind to and the indexes the
    // optimiser chose from.
    std::string signature;
    // Copies the bytes of the value itself, so it suits plain values only. For a string it would
    // take the object's bytes instead of the characters, which is why strings go through addText.
    auto add = [&](const auto& Value) {
        signature.append(reinterpret_cast<const char*>(&Value), sizeof(Value));
    };
    auto addText = [&](const std::string& Value) {
        // The length goes first so that neighbouring texts cannot run together: "ab" then "c" and
        // "a" then "bc" would otherwise give the same bytes.
        add(Value.size());
        signature += Value;
    };
    add(CaseInsensitive);
    add(NoPartialMatch);
    add(CalculateCosts);
    add(FLocaleID);
    add(FCharMap);
    auto addField = [&](const vorkelcn::TVORKELFieldDefinition& Field) {
        add(Field.FieldNum);
        addText(Field.FieldName);
        add(Field.DataType);
        add(Field.SubType);
        add(Field.Length);
        add(Field.Decimals);
        add(Field.DataSize);
        add(Field.Offset);
        add(Field.ExpressionField);
        add(Field.ExpressionTokens);
    };
    const uint16_t physical = GetPhysicalFieldCount();
    add(physical);
    for (uint16_t number = 1; number <= physical; ++number) {
        if (const vorkelcn::TVORKELFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(number)) {
            addField(*field);
        }
    }
    add(FFieldDefinitions.size());
    for (const auto& field : FFieldDefinitions) {
        if (field) addField(*field);
    }
    const uint8_t indexes = GetIndexCount();
    add(indexes);
    // Positions run from 0 up to and including the index count, the same span
    // ChangeToIndexForFields picks from; a count of 3 covers four positions.
    for (uint8_t position = 0; position <= indexes; ++position) {
        const vorkelcn::TVORKELIndexDefinition* index = GetIndexDefinition(position);
        add(index != nullptr);
        if (index == nullptr) continue;
        addText(index->IndexName);
        add(index->KeySize);
        add(index->KeyDescending);
        add(index->KeyCaseInsensitive);
        add(index->KeyUnique);
        add(index->KeyCompressionType);
        add(index->KeyFieldCount);
        add(index->KeyDescendingFields);
        add(index->KeyFields);
        add(index->NoKeyStatistics);
    }
    return signature;
}

// Walks the operands and then the arguments, and stops at the first node with a function
// definition. A null token counts as calling none, so missing operands need no test before the
// recursion.
bool TVORKELCursor::CallsRegisteredFunction(const TVORKELExprToken* Token) {
    if (Token == nullptr) return false;
    if (Token->FunctionDefinition != nullptr || CallsRegisteredFunction(Token->LeftExpToken) ||
        CallsRegisteredFunction(Token->RightExpToken)) {
        return true;
    }
    return std::any_of(Token->ArgumentExpTokens.begin(), Token->ArgumentExpTokens.end(),
                       [](const TVORKELExprToken* Argument) { return CallsRegisteredFunction(Argument); });
}

void TVORKELCursor::KeepParsedFilter(TVORKELFilter& Filter) {
    // A handful of texts: enough for a user going back and forth between
    // filters, little memory for a cursor that sees many.
    constexpr std::size_t KeptTexts = 8;
    // What is needed from the filter's state is read before ReleaseParsedTree takes the tree away
    // from it. A filter that yields no tree leaves the kept list as it is.
    std::string signature = Filter.GetParsedSignature();
    const vorkellb::TVORKELOptimizeLevel level = Filter.GetOptimizeLevel();
    const bool rewritten = Filter.GetRewritten();
    vorkellb::TVORKELExprTree tree(Filter.ReleaseParsedTree());
    if (!tree) return;
    // An older entry for the same text is replaced, since AddFilter looks at the first match only.
    // New entries go to the end, so the front one is the oldest: with eight texts kept, a ninth
    // pushes out the first.
    std::erase_if(FParsedFilters, [&](const TParsedFilter& Parsed) { return Parsed.Text == Filter.GetFilterExpr(); });
    if (FParsedFilters.size() >= KeptTexts) FParsedFilters.erase(FParsedFilters.begin());
    FParsedFilters.push_back({Filter.GetFilterExpr(), std::move(signature), std::move(tree), level, rewritten});
}

TVORKELFilter* TVORKELCursor::FindFilter(int32_t FilterHandle) {
    // The handle list holds general handle objects, so the cast checks that this one is a filter.
    // Zero, negative and unknown handles raise an error, which is why callers that take 0 for all
    // filters test for it beforehand.
    vorkellb::TVORKELHandleObject* object = FFilterHandles ? FFilterHandles->FindObject(FilterHandle) : nullptr;
    auto* filter = dynamic_cast<TVORKELFilter*>(object);
    if (FilterHandle <= 0 || filter == nullptr) RaiseCursorError(vorkelcn::VORKEL_NOSUCHFILTER);
    return filter;
}

TVORKELFilter* TVORKELCursor::GetFilterAt(int32_t Index) const {
    return static_cast<TVORKELFilter*>(FFilters->GetObjectAt(Index));
}

// ---- Dropping, activating, deactivating ---------------------------------------------------------

void TVORKELCursor::DropAllFilters() {
    // The ordered list lets go of the filters before the handle list frees them, so that it is not
    // left with pointers to freed objects. Unlike the drop of a single filter, this keeps none of
    // their trees for later.
    if (FFilters) FFilters->Clear();
    if (FFilterHandles) FFilterHandles->FreeObjects();
}

void TVORKELCursor::DropFilter(int32_t FilterHandle, bool NoRemoteCall) {
    CheckNotReset();
    // Handle 0 stands for all filters. Any other handle is checked before the server is told, so
    // an unknown one changes nothing on either side.
    TVORKELFilter* filter = FilterHandle == 0 ? nullptr : FindFilter(FilterHandle);
    if (GetIsRemote() && !NoRemoteCall)
        RemoteFilterRequest(vorkelcn::REQUEST_DROPFILTER, filter == nullptr ? 0 : filter->GetRemoteID());
    if (filter == nullptr) {
        DropAllFilters();
    } else {
        KeepParsedFilter(*filter);
        delete filter;
    }
    // The flag comes first, because ComputeFilterRecordCount and BuildFilterKeyList return at once
    // without it. The count comes before the key list, which measures it against the threshold,
    // and the current record is settled last, against the finished set.
    UpdateFiltersInEffect();
    if (!FIsOpen || GetIsRemote()) return;
    TReadScope read(*this);
    ComputeRangeSequenceNumbers();
    ComputeFilterRecordCount();
    BuildFilterKeyList();
    RepositionCurrentRecord();
}

void TVORKELCursor::DeactivateFilter(int32_t FilterHandle) {
    CheckNotReset();
    TVORKELFilter* filter = FilterHandle == 0 ? nullptr : FindFilter(FilterHandle);
    if (GetIsRemote())
        RemoteFilterRequest(vorkelcn::REQUEST_DEACTIVATEFILTER, filter == nullptr ? 0 : filter->GetRemoteID());
    if (filter == nullptr) {
        for (int32_t i = 0; i < GetFilterCount(); ++i) GetFilterAt(i)->Deactivate();
    } else {
        filter->Deactivate();
    }
    UpdateFiltersInEffect();
    if (!FIsOpen || GetIsRemote()) return;
    TReadScope read(*this);
    ComputeRangeSequenceNumbers();
    // The filters still active keep the sets they have; they are only combined anew, without the
    // ones just switched off.
    ComputeFilterRecordCount();
    BuildFilterKeyList();
    RepositionCurrentRecord();
}

void TVORKELCursor::ActivateFilter(int32_t FilterHandle) {
    CheckNotReset();
    TVORKELFilter* filter = nullptr;
    if (FilterHandle == 0) {
        if (GetIsRemote()) RemoteFilterRequest(vorkelcn::REQUEST_ACTIVATEFILTER, 0);
        for (int32_t i = 0; i < GetFilterCount(); ++i) GetFilterAt(i)->Activate();
    } else {
        filter = FindFilter(FilterHandle);
        if (GetIsRemote()) RemoteFilterRequest(vorkelcn::REQUEST_ACTIVATEFILTER, filter->GetRemoteID());
        filter->Activate();
    }
    UpdateFiltersInEffect();
    if (!FIsOpen || GetIsRemote()) return;
    TReadScope read(*this);
    ComputeRangeSequenceNumbers();
    const auto start = std::chrono::steady_clock::now();
    // After a successful CountInsteadOfBuilding the filter's set is left to be built later.
    // ComputeFilterRecordCount must not follow on this path, because its call of BuildPutOffSets
    // would build the set right away.
    if (filter != nullptr && TVORKELFilter::CountInsteadOfBuilding(*this, *filter)) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Whole milliseconds become seconds: 1500 give 1.5, and anything under one millisecond
        // gives 0.0.
        FFilterExecutionTime = elapsed > 0 ? static_cast<double>(elapsed) / 1000.0 : 0.0;
        // The set was sized to the table's slots before its first cache miss
        // ran the change detection: another process's change found there (a
        // table grown by appends) is taken in by building the sets again.
        DetectChanges();
        return;
    }
    {
        TFlagScope updating(FRangeFilterUpdating);
        if (filter != nullptr) {
            UpdateFilterBitmap(filter);
        } else {
            UpdateAllFilterBitmaps();
        }
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    FFilterExecutionTime = elapsed > 0 ? static_cast<double>(elapsed) / 1000.0 : 0.0;
    ComputeFilterRecordCount();
    BuildFilterKeyList();
    RepositionCurrentRecord();
    // The set was sized to the table's slots before its first cache miss
    // ran the change detection: another process's change found there (a
    // table grown by appends) is taken in by building the sets again.
    DetectChanges();
}

void TVORKELCursor::ResetFilter(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler, int32_t LocaleID,
                                bool ForceReset) {
    ResetFilterAndPosition(FilterHandle, RecordBuffer, FieldEvaluationHandler, LocaleID, ForceReset, true);
}

void TVORKELCursor::ResetFilterUnpositioned(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                            const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler,
                                            int32_t LocaleID, bool ForceReset) {
    ResetFilterAndPosition(FilterHandle, RecordBuffer, FieldEvaluationHandler, LocaleID, ForceReset, false);
}

void TVORKELCursor::ResetFilterAndPosition(int32_t FilterHandle, const uint8_t* RecordBuffer,
                                           const vorkellb::TVORKELEvaluateFieldEvent& FieldEvaluationHandler,
                                           int32_t LocaleID, bool ForceReset, bool Reposition) {
    CheckNotReset();
    TReadScope read(*this);
    TVORKELFilter* filter = FindFilter(FilterHandle);
    // Activation has to come before the rebuild below, because UpdateFilterBitmap passes over an
    // inactive filter.
    filter->Activate();
    UpdateFiltersInEffect();
    if (!filter->ResetFilterExpression(RecordBuffer, LocaleID, ForceReset, FieldEvaluationHandler)) return;
    {
        TFlagScope updating(FRangeFilterUpdating);
        UpdateFilterBitmap(filter);
    }
    ComputeFilterRecordCount();
    BuildFilterKeyList();
    // ResetFilter and ResetFilterUnpositioned differ only here: the first settles the current
    // record against the new set, the second gives the position up.
    if (Reposition) {
        RepositionCurrentRecord();
    } else {
        LeaveCurrentRecord();
    }
    // The set was sized to the table's slots before its first cache miss
    // ran the change detection: another process's change found there (a
    // table grown by appends) is taken in by building the sets again.
    DetectChanges();
}

void TVORKELCursor::SetFilterEventHandlers(const TVORKELFilterEvent& FilterHandler) {
    FFilterEventHandler = FilterHandler;
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        // Filters with an expression are passed over. Nothing is recomputed here, so sets built
        // with the earlier handler stand until the next update.
        if (filter->GetIsCallbackFilter()) filter->SetOnFilter(FilterHandler);
    }
}

vorkellb::TVORKELOptimizeLevel TVORKELCursor::GetFilterOptimizeLevel() {
    if (GetFilterCount() == 0) return vorkellb::olNone;
    // The fold starts from the first filter's own level, not from olNone, which would turn a lone
    // olFull filter into olPartial. Inactive filters count too: olFull, olFull and olNone give
    // olPartial.
    vorkellb::TVORKELOptimizeLevel level = GetFilterAt(0)->GetOptimizeLevel();
    for (int32_t i = 1; i < GetFilterCount(); ++i) {
        level = EvaluateAndOptimizeLevels(level, GetFilterAt(i)->GetOptimizeLevel());
    }
    return level;
}

bool TVORKELCursor::HasActiveCallbackFilter() const {
    if (!FFilters) return false;
    for (int32_t i = 0; i < FFilters->GetCount(); ++i) {
        const auto* filter = static_cast<const TVORKELFilter*>(FFilters->GetObjectAt(i));
        if (filter->GetIsActive() && filter->GetIsCallbackFilter()) return true;
    }
    return false;
}

// ---- Recomputation ----------------------------------------------------------------------------------

void TVORKELCursor::UpdateFiltersInEffect() {
    // Physical navigation alone turns the flag on, even without a filter; ComputeFilterRecordCount
    // then marks every slot unless a range narrows them.
    bool active = GetIsPhysicalNavigation();
    for (int32_t i = 0; !active && i < GetFilterCount(); ++i) active = GetFilterAt(i)->GetIsActive();
    FFiltersInEffect = active;
}

void TVORKELCursor::StartAndUpdateFilter(TVORKELFilter* Filter) {
    // This filter's set is built here; the others' sets that wait are built
    // first, so that no set is built while this one is half made.
    Filter->TakeSetOff();
    TVORKELFilter::BuildPutOffSets(*this, false);
    const int32_t slots = GetPhysicalRecordsUsed();
    Filter->PrepareResultForUpdate();
    vorkellb::TVORKELSparseBitmap& bitmap = *Filter->GetFilterBitmap();
    bool combined = false;
    if (FRangeInEffect) {
        // With a range in effect its set is the starting point, so records outside it need not be
        // considered. The bit count is set again after Assign, which brings in the content of
        // another set.
        bitmap.Assign(*FRangeBitmap);
        bitmap.SetBitCount(slots);
        combined = true;
    } else {
        bitmap.ClearBits();
        bitmap.SetBitCount(slots);
    }
    // A fully optimised filter starts without its predecessors' sets; the visible set is the same,
    // since ComputeFilterRecordCount ANDs them all later. For the others, a range {4, 7, 9} and a
    // predecessor {1, 4, 7} leave {4, 7} as candidates.
    if (Filter->GetOptimizeLevel() != vorkellb::olFull && Filter->GetUseExistingBitmaps()) {
        for (int32_t i = 0; i < GetFilterCount(); ++i) {
            TVORKELFilter* before = GetFilterAt(i);
            if (before == Filter) break;
            if (!before->GetIsActive()) continue;
            // The first set is copied, because an AND with the freshly cleared bitmap would leave
            // nothing; later sets narrow it.
            if (!combined) {
                bitmap.Assign(*before->GetFilterBitmap());
                bitmap.SetBitCount(slots);
                combined = true;
            } else {
                bitmap.AndBits(*before->GetFilterBitmap());
            }
        }
    }
    // The argument tells Update whether the bitmap holds candidates. An empty set with true means
    // that no record can pass, with false that nothing has been worked out yet.
    Filter->Update(combined);
}

void TVORKELCursor::UpdateFilterBitmap(TVORKELFilter* Filter) {
    const int32_t slots = GetPhysicalRecordsUsed();
    if (!Filter->GetIsActive() || slots <= 0) return;
    // FFilterBitmap is sized first, because RebuildRangeBitmap takes its bit count from there.
    FFilterBitmap->SetBitCount(slots);
    if (FRangeInEffect) RebuildRangeBitmap();
    StartAndUpdateFilter(Filter);
}

void TVORKELCursor::UpdateAllFilterBitmaps() {
    const int32_t slots = GetPhysicalRecordsUsed();
    if (!FFiltersInEffect || slots <= 0) return;
    FFilterBitmap->SetBitCount(slots);
    RebuildRangeBitmap();
    // List order matters: a filter that uses existing results reads the sets of those before it,
    // which must be up to date by then.
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (filter->GetIsActive()) StartAndUpdateFilter(filter);
    }
}

void TVORKELCursor::RebuildRangeBitmap() {
    if (!FRangeInEffect) return;
    FRangeBitmap->ClearBits();
    FRangeBitmap->SetBitCount(FFilterBitmap->GetBitCount());
    ScanRangeToBitmap(FBeginBuffer.data(), FEndBuffer.data(), *FRangeBitmap);
}

void TVORKELCursor::ComputeFilterRecordCount() {
    // Without filters in effect the set and the count keep their old content, so they say nothing
    // about the table while the flag is off.
    if (!FFiltersInEffect) return;
    TVORKELFilter::BuildPutOffSets(*this, false);
    const int32_t slots = GetPhysicalRecordsUsed();
    if (slots <= 0) {
        FFilterBitmap->ClearBits();
        FFilterBitmap->SetBitCount(0);
        FFilterRecordCount = 0;
        return;
    }
    FFilterBitmap->SetBitCount(slots);
    bool anyActive = false;
    // Range and active filters are joined by AND, the first set copied and the others ANDed into
    // it: a range {2, 3, 5, 8}, filter A {3, 5, 9} and filter B {5, 8} leave {5} and a count of 1.
    if (FRangeInEffect) {
        FFilterBitmap->Assign(*FRangeBitmap);
        FFilterBitmap->SetBitCount(slots);
        anyActive = true;
    }
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (!filter->GetIsActive()) continue;
        if (!anyActive) {
            FFilterBitmap->Assign(*filter->GetFilterBitmap());
            FFilterBitmap->SetBitCount(slots);
            anyActive = true;
        } else {
            FFilterBitmap->AndBits(*filter->GetFilterBitmap());
        }
    }
    if (anyActive) {
        FFilterRecordCount = std::min(FFilterBitmap->TotalBitsSet(), GetTotalRecordCount());
        return;
    }
    // Physical order without an active filter: every slot is visited (the
    // deleted ones are passed over as they are read); the count is that of
    // the live records, not of the slots.
    FFilterBitmap->SetBits();
    FFilterRecordCount = GetTotalRecordCount();
}

void TVORKELCursor::ResetActiveFilters() {
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (filter->GetIsActive()) filter->Reset();
    }
}

// ---- One record -----------------------------------------------------------------------------------

namespace {

bool KeyInRange(TVORKELCursor& Cursor, const uint8_t* Key, const uint8_t* Begin, const uint8_t* End,
                uint16_t KeySize) {
    // Both ends belong to the range, and CompareKeys decides what lies before or after. With
    // limits 10 and 20 in an ascending index, 10 and 20 are inside and 21 is not.
    return Cursor.CompareKeys(Key, Begin, KeySize) >= 0 && Cursor.CompareKeys(Key, End, KeySize) <= 0;
}

}  // namespace

bool TVORKELCursor::VerifyRecordForRangeAndFilters(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    TVORKELFilter::BuildPutOffSets(*this, false);
    const int32_t slots = GetPhysicalRecordsUsed();
    if (slots <= 0) return false;
    // In physical order the answer is yes for any record, even a free one, and neither the range
    // nor the filters are tested or updated.
    if (GetIsPhysicalNavigation()) return true;
    const bool live = GetRecordStatus(RecordBuffer) != vorkelcn::rsFree;
    bool inRange = true;
    if (FRangeInEffect) {
        // GetKeyValues sets the key's own bytes, the only ones compared: the
        // rest of the buffer is not cleared for every record checked.
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
        GetKeyValues(RecordBuffer, key.data());
        // A free record is outside the range; live is tested first, so the key taken from its
        // buffer is not compared.
        inRange = live && KeyInRange(*this, key.data(), FBeginBuffer.data(), FEndBuffer.data(), FKeySize);
    }
    if (!FFiltersInEffect) return live && inRange;
    if (FRangeInEffect) {
        // The set may grow here but not shrink: it has to cover all slots before a bit is set, and
        // bits beyond them are kept.
        FRangeBitmap->SetBitCount(std::max(FRangeBitmap->GetBitCount(), slots));
        if (inRange) {
            FRangeBitmap->SetBit(RecordNumber);
        } else {
            FRangeBitmap->ClearBit(RecordNumber);
        }
    }
    bool passed = live;
    // The loop goes on after a filter has refused the record, because each active filter must
    // bring its own bit for this record up to date. Leaving early would keep stale bits in the
    // later filters' sets.
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (!filter->GetIsActive()) continue;
        if (live) {
            if (!filter->VerifyRecord(RecordNumber, RecordBuffer)) passed = false;
        } else {
            filter->DeleteRecord(RecordNumber);
        }
    }
    // This is the rule ComputeFilterRecordCount applies to whole sets, here for one record.
    // FFilterRecordCount is not adjusted.
    const bool visible = passed && inRange;
    FFilterBitmap->SetBitCount(std::max(FFilterBitmap->GetBitCount(), slots));
    if (visible) {
        FFilterBitmap->SetBit(RecordNumber);
    } else {
        FFilterBitmap->ClearBit(RecordNumber);
    }
    return visible;
}

// Brings the range set and the active filters' sets up to date for one record. The visible set is
// only resized; this record's bit there and the count stay unchanged. The status is not tested, so
// the buffer must hold a live record.
void TVORKELCursor::UpdateRecordForRangeAndFilters(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    TVORKELFilter::BuildPutOffSets(*this, false);
    const int32_t slots = GetPhysicalRecordsUsed();
    if (!FFiltersInEffect || slots <= 0) return;
    FFilterBitmap->SetBitCount(slots);
    if (FRangeInEffect) {
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key;
        GetKeyValues(RecordBuffer, key.data());
        FRangeBitmap->SetBitCount(slots);
        if (KeyInRange(*this, key.data(), FBeginBuffer.data(), FEndBuffer.data(), FKeySize)) {
            FRangeBitmap->SetBit(RecordNumber);
        } else {
            FRangeBitmap->ClearBit(RecordNumber);
        }
    }
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (filter->GetIsActive()) filter->UpdateRecord(RecordNumber, RecordBuffer);
    }
}

void TVORKELCursor::DeleteRecordForRangeAndFilters(int32_t RecordNumber) {
    if (!FFiltersInEffect) return;
    TVORKELFilter::BuildPutOffSets(*this, false);
    if (FRangeInEffect) FRangeBitmap->ClearBit(RecordNumber);
    for (int32_t i = 0; i < GetFilterCount(); ++i) {
        TVORKELFilter* filter = GetFilterAt(i);
        if (filter->GetIsActive()) filter->DeleteRecord(RecordNumber);
    }
    // The deleted record is taken to have been a counted one; the test keeps the count from going
    // below zero.
    if (FFilterRecordCount > 0) --FFilterRecordCount;
}

}  // namespace vorkelen
