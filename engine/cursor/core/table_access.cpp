// The operations through which every cursor topic reaches the table
// manager's pages, records and blocks: each forwards with this cursor as the
// block cache's reading cursor and, where one is needed, the cursor's index
// position; the free chains of the three files; the root page check; the
// parent-page stack of B-tree walks; the sorted filter keys.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/support/lists/list_comparers.h"
#include "engine/storage/tables/blob_file.h"

namespace vorkelen {

// ---- Index pages ------------------------------------------------------------------------

bool TVORKELCursor::GetIndexPage(int32_t PageNum, TVORKELPage*& Page) {
    return Table().GetPage(this, FIndexPos, PageNum, Page);
}

bool TVORKELCursor::GetRawPage(int32_t PageNum, TVORKELPage*& Page) {
    return Table().GetPage(this, TextIndexPosition, PageNum, Page);
}

void TVORKELCursor::PutPage(TVORKELPage* Page) { Table().PutPage(Page); }

namespace {

// Takes the head of the free-page chain (a new page at the end when the
// chain is empty) for DefinitionPos; its right link becomes the new head.
void TakeFreePage(TVORKELCursor& Cursor, TVORKELTableManager& Table, uint8_t DefinitionPos, TVORKELPage*& Page) {
    const int32_t number = Table.GetNextFreePageNumber();
    // A page past the file's end comes from the cache as a new block,
    // already initialised for DefinitionPos; only a page of the free chain
    // holds what it held before and is cleared here.
    const bool ending = number == Table.GetPhysicalPagesUsed() + 1;
    TVORKELPage* page = nullptr;
    // A new page is never refused for a change: it is not read from disk.
    while (!Table.GetPage(&Cursor, DefinitionPos, number, page)) {
    }
    Table.SetNextFreePageNumber(page->RightNumber());
    if (!ending) page->Initialize(DefinitionPos);
    page->SetNumber(number);
    page->SetIsDirty(true);
    Page = page;
}

}  // namespace

void TVORKELCursor::NewIndexPage(TVORKELPage*& Page) { TakeFreePage(*this, Table(), FIndexPos, Page); }

void TVORKELCursor::NewRawPage(TVORKELPage*& Page) { TakeFreePage(*this, Table(), TextIndexPosition, Page); }

void TVORKELCursor::FreeIndexPage(TVORKELPage* Page) {
    TVORKELTableManager& table = Table();
    const int32_t head = table.GetNextFreePageNumber();
    // The page after the last used one stands for an empty chain.
    Page->SetRightNumber(head == table.GetPhysicalPagesUsed() + 1 ? 0 : head);
    Page->SetNumberOfKeys(0);
    Page->SetIsDirty(true);
    table.SetNextFreePageNumber(Page->Number());
}

bool TVORKELCursor::GetRootPage(TVORKELPage*& Page, bool& Restart) {
    TVORKELTableManager& table = Table();
    const int32_t root = table.GetRootPageNumber(FIndexPos);
    if (root == 0) return false;
    if (!GetIndexPage(root, Page)) {
        Restart = true;
        return false;
    }
    const uint8_t type = Page->PageType();
    if (!((type == vorkelcn::ptRoot || type == vorkelcn::ptRootLeaf) && Page->NumberOfKeys() > 0)) {
        PutPage(Page);
        Page = nullptr;
        RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    }
    return true;
}

bool TVORKELCursor::GetTextParamsPage(TVORKELPage*& Page) {
    TVORKELTableManager& table = Table();
    const int32_t first = table.GetDataRootPageNumber(TextIndexPosition);
    if (first == 0) return false;
    // Each refusal dropped the stale blocks; the next try reads afresh.
    while (!GetRawPage(first, Page)) {
    }
    if (Page->PageType() != vorkelcn::ptRaw) {
        PutPage(Page);
        Page = nullptr;
        RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    }
    return true;
}

bool TVORKELCursor::FindFilterKey(const uint8_t* Key, int32_t& Index) {
    if (!FFilterKeys) {
        Index = 0;
        return false;
    }
    return FindSortedItem(
        *FFilterKeys,
        [&](const std::vector<uint8_t>& Item) { return CompareFilterKeyItem(*this, FKeySize, Item.data(), Key); },
        Index);
}

// ---- Parent-page stack ----------------------------------------------------------------------

void TVORKELCursor::ClearParentPages() {
    FParentPages.fill(0);
    FIndexKeyCounters.fill(0);
    FCurIndexLevel = 0;
}

void TVORKELCursor::PushParentPage(int32_t PageNum, int32_t KeyCounter) {
    if (FCurIndexLevel >= MaxIndexLevels) RaiseCursorError(vorkelcn::VORKEL_INDEXCORRUPT);
    ++FCurIndexLevel;
    FParentPages[FCurIndexLevel - 1] = PageNum;
    FIndexKeyCounters[FCurIndexLevel - 1] = KeyCounter;
}

void TVORKELCursor::PopParentPage() {
    if (FCurIndexLevel > 1) --FCurIndexLevel;
}

// ---- Records ----------------------------------------------------------------------------------

void TVORKELCursor::NewRecord(TVORKELRecord*& Record) {
    TVORKELTableManager& table = Table();
    const int32_t number = table.GetNextFreeRecordNumber();
    TVORKELRecord* record = nullptr;
    while (!table.GetRecord(this, number, false, 0, record)) {
    }
    table.SetNextFreeRecordNumber(record->NextFreeNumber());
    record->SetOriginalNumber(number);
    Record = record;
}

void TVORKELCursor::FreeRecordSlot(TVORKELRecord* Record) {
    Record->SetStatus(vorkelcn::rsFree);
    Record->SetIsDirty(true);
    TVORKELTableManager& table = Table();
    table.MarkSlot(Record->Number());
    if (FCachedUpdates) return;
    const int32_t head = table.GetNextFreeRecordNumber();
    Record->SetNextFreeNumber(head == table.GetPhysicalRecordsUsed() + 1 ? 0 : head);
    table.SetNextFreeRecordNumber(Record->Number());
}

bool TVORKELCursor::GetRecord(int32_t RecordNum, bool ReadAhead, bool KeepNumber, TVORKELRecord*& Record,
                              uint8_t Direction) {
    if (!Table().GetRecord(this, RecordNum, ReadAhead, Direction, Record)) return false;
    if (KeepNumber && !FCachedUpdates && Record->Status() != vorkelcn::rsFree) Record->SetOriginalNumber(RecordNum);
    Record->SetSize(FRecordSize);
    return true;
}

void TVORKELCursor::PutRecord(TVORKELRecord* Record) { Table().PutRecord(Record); }

// ---- BLOB blocks ------------------------------------------------------------------------------

void TVORKELCursor::NewBlock(TVORKELBlock*& Block) {
    TVORKELTableManager& table = Table();
    const int32_t number = table.GetNextFreeBlockNumber();
    TVORKELBlock* block = nullptr;
    while (!table.GetBlock(this, number, false, 0, block)) {
    }
    table.SetNextFreeBlockNumber(block->NextNumber());
    block->Initialize(0);
    block->SetNumber(number);
    block->SetIsDirty(true);
    Block = block;
}

bool TVORKELCursor::GetBlock(int32_t BlockNum, int32_t BlocksToRead, TVORKELBlock*& Block, uint8_t Direction) {
    FReadAheadBlocks = BlocksToRead;
    return Table().GetBlock(this, BlockNum, BlocksToRead > 1, Direction, Block);
}

void TVORKELCursor::PutBlock(TVORKELBlock* Block) { Table().PutBlock(Block); }

}  // namespace vorkelen
