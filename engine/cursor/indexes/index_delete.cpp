// Removing indexes: the pages of a removed tree go on the free-page chain,
// the definition leaves the index file, and removing a user-defined primary
// index brings back the record-ID primary index over every live record.
#include <vector>

#include "engine/cursor/core/cursor.h"

#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"
#include "engine/storage/support/text/text_utils.h"
#include "engine/storage/tables/table_file_header.h"

namespace vorkelen {

// Finds the index by name, ignoring letter case and outer blanks, and the first match wins.
// Afterwards the cursor stands at the start of the primary index order, whichever index was active
// before.
void TVORKELCursor::DeleteIndex(const std::string& DeleteIndexName) {
    if (GetIsRemote()) return RemoteDeleteIndex(DeleteIndexName);
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    TVORKELTableManager& table = Table();
    const std::string wanted = TrimBlanks(DeleteIndexName);
    const uint8_t count = table.GetIndexCount();
    int32_t found = -1;
    // The count is itself the highest position, so the loop includes it; position 0 is searched
    // too.
    for (uint8_t position = 0; position <= count && found < 0; ++position) {
        const vorkelcn::TVORKELIndexDefinition* definition = table.GetIndexDefinition(position);
        if (definition != nullptr &&
            vorkellb::CompareAnsiTextNoCase(TrimBlanks(definition->IndexName), wanted) == 0) {
            found = position;
        }
    }
    if (found < 0) {
        GetEngineManager().RaiseError(vorkelcn::VORKEL_INVALIDINDEXNAME, {.DatabaseName = GetProperDatabaseName(),
                                                                          .TableName = GetProperTableName(),
                                                                          .IndexName = DeleteIndexName});
    }
    ClearRange();
    DeleteIndexByPos(static_cast<uint8_t>(found), true, true);
    // The old position may no longer name the same index, so it is forgotten before the primary
    // index is selected.
    FIndexPos = NoIndexChosen;
    SelectIndexPosition(PrimaryIndexPosition);
    UpdateFiltersInEffect();
    RefreshRangeAndFilters();
    SetToBegin();
}

// The order matters: the tree's pages are freed while its definition still exists, then the
// definition goes, then the automatic primary index is built if a user-defined one was removed,
// and the flush comes last.
void TVORKELCursor::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions) {
    TVORKELTableManager& table = Table();
    const uint8_t previous = FIndexPos;
    // Read before the delete, which may change what the table answers, and needed again after it.
    const bool userPrimary = CurIndexPos == PrimaryIndexPosition && !table.GetAutoPrimaryIndex();
    if (CurIndexPos != PrimaryIndexPosition || userPrimary) {
        // FreeIndexPages works on the active index, so the doomed one is selected first. A root of
        // 0 means there is no tree to free.
        SelectIndexPosition(CurIndexPos);
        if (table.GetRootPageNumber(CurIndexPos) != 0) FreeIndexPages();
    }
    table.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
    FIndexPos = NoIndexChosen;
    if (userPrimary && AddPrimaryIfNeeded) BuildAutoPrimaryIndexKeys();
    FIndexPos = NoIndexChosen;
    // A position past the new count is not selected again: if the count falls from 3 to 2, a
    // previous position of 3 is left unchosen. PhysicalOrder is tested apart because it is not
    // bound by the count.
    if (previous != NoIndexChosen && (previous == PhysicalOrder || previous <= table.GetIndexCount())) {
        SelectIndexPosition(previous);
    }
    table.FlushBuffers(false, true, true, false, false);
}

void TVORKELCursor::DeleteAllIndexes() {
    if (GetIsRemote()) return RemoteDeleteAllIndexes();
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    ClearRange();
    // Counting down removes the highest position first, so those still to come keep their numbers
    // and the primary index goes last. The counter is signed because an unsigned one would never
    // fall below 0 and end the loop.
    for (int32_t position = GetIndexCount(); position >= 0; --position) {
        DeleteIndexByPos(static_cast<uint8_t>(position), true, true);
    }
    FIndexPos = NoIndexChosen;
    SelectIndexPosition(PrimaryIndexPosition);
    UpdateFiltersInEffect();
    RefreshRangeAndFilters();
    SetToBegin();
}

// Frees the active index's tree from the bottom up: a page goes after all its children, since
// their numbers are found in it.
void TVORKELCursor::FreeIndexPages() {
    TVORKELTableManager& table = Table();
    const int32_t root = table.GetRootPageNumber(FIndexPos);
    if (root == 0) return;
    auto free = [&](auto& Self, int32_t Number, int32_t Depth) -> void {
        // Stops the recursion on a damaged tree whose pages point back to each other. The root
        // counts as level 1.
        if (Depth > MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
        TVORKELPage* page = nullptr;
        while (!GetIndexPage(Number, page)) {
        }
        // The child numbers are copied out so that the page can be given back before the descent;
        // the walk then holds one page at a time and fetches this one again to free it.
        std::vector<int32_t> children;
        const uint8_t type = page->PageType();
        if (type == vorkelcn::ptRoot || type == vorkelcn::ptInternal) {
            for (int32_t slot = 1; slot <= page->NumberOfKeys(); ++slot) children.push_back(page->GetRecordNumber(slot));
        }
        PutPage(page);
        for (int32_t child : children) Self(Self, child, Depth + 1);
        while (!GetIndexPage(Number, page)) {
        }
        FreeIndexPage(page);
        PutPage(page);
    };
    free(free, root, 1);
    // Cleared after the whole walk, so that the index no longer points at freed pages and a second
    // call returns at once.
    table.SetRootPageNumber(FIndexPos, 0);
}

}  // namespace vorkelen
