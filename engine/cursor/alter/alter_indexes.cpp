// The two lighter ways of AlterTable: the changed indexes rebuilt in place
// (the index file saved first and put back when the rebuild stops), and
// the definitions and header alone. Records that break a new unique index
// leave the table only once the whole pass has completed.
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/alter/alter_request.h"
#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/fulltext/text_gather.h"
#include "engine/cursor/indexes/index_copy.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

// Changes no record and no index tree. It is also the last step of AlterIndexRebuild, after the
// new trees are complete.
void TVORKELCursor::AlterDefinitionsOnly(TAlterRequest& Request) {
    TVORKELTableManager& table = Table();
    // Field positions count from 1 while the request's array counts from 0.
    for (uint16_t i = 1; i <= Request.FieldCount; ++i) {
        table.UpdateFieldDefinitionByPos(i, Request.FieldDefinitions[i - 1]);
    }
    // The bound is inclusive, as IndexCount leaves position 0 out: a count of 2 means positions 0,
    // 1 and 2.
    for (uint8_t p = 0; p <= Request.IndexCount; ++p) table.UpdateIndexDefinition(p, Request.IndexDefinitions[p]);
    table.UpdateDataHeader(Request.LocaleID, Request.UserMajorVersion, Request.UserMinorVersion, Request.Encrypted,
                           Request.Password, Request.Description, Request.IndexPageSize, Request.BlobBlockSize,
                           Request.LastAutoIncValue);
    table.FlushBuffers(false, true, true, false, false);
}

void TVORKELCursor::AlterIndexRebuild(TAlterRequest& Request) {
    TVORKELTableManager& table = Table();
    TVORKELDatabaseManager& work = *Request.WorkDatabase;
    // Taken before the first change to the index file, because both the stopped and the failed
    // alter end in copy.Restore.
    TIndexFileCopy copy(table, work.Directory(), work.InMemory());
    try {
        // Removed positions first, highest first; then each changed or new
        // position gets its new, empty tree.
        const uint8_t oldCount = table.GetIndexCount();
        // With 5 old and 3 new indexes this deletes position 5, then 4.
        for (int32_t p = oldCount; p > Request.IndexCount; --p) {
            DeleteIndexByPos(static_cast<uint8_t>(p), false, true);
        }
        table.SetIndexCount(Request.IndexCount);
        std::vector<uint8_t> changed;
        // Replaces the tree at an existing position. The old pages are freed while the old
        // definition is still installed, and only then does the new definition take its place.
        // FIndexPos is reset afterwards so that the cursor does not count the replaced index as
        // chosen.
        auto reinstall = [&](uint8_t Position) {
            FIndexPos = NoIndexChosen;
            SelectIndexPosition(Position);
            FreeIndexPages();
            FIndexPos = NoIndexChosen;
            Request.IndexDefinitions[Position]->IndexChanged = true;
            table.SetIndexDefinition(Position, Request.IndexDefinitions[Position]);
        };
        for (uint8_t p = 0; p <= Request.IndexCount; ++p) {
            // With 2 old and 4 new indexes, positions 3 and 4 are new. They have no old definition
            // to compare and no pages to free, so the test for isNew has to come first.
            const bool isNew = p > oldCount;
            if (isNew || IndexDefinitionChanged(*table.GetIndexDefinition(p), *Request.IndexDefinitions[p],
                                                Request.FieldCount, Request.FieldDefinitions)) {
                if (isNew) {
                    Request.IndexDefinitions[p]->IndexChanged = true;
                    table.SetIndexDefinition(p, Request.IndexDefinitions[p]);
                } else {
                    reinstall(p);
                }
                changed.push_back(p);
            }
        }
        // The full-text index has a position of its own outside the loop above. A change of its
        // parameters forces a rebuild even when its definition is equal, since the keys depend on
        // them.
        const bool textChanged =
            Request.TextParamsChanged || IndexDefinitionChanged(*table.GetIndexDefinition(TextIndexPosition),
                                                                *Request.IndexDefinitions[TextIndexPosition],
                                                                Request.FieldCount, Request.FieldDefinitions);
        if (textChanged) {
            reinstall(TextIndexPosition);
            SetTextIndexParams(&Request.StopWords, Request.SpaceChars, Request.IncludeChars);
        }

        std::vector<int32_t> dropped;
        uint16_t reported = 0;
        if (!changed.empty() || textChanged) {
            const uint16_t step = GetProgressPercent();
            const int32_t used = table.GetPhysicalRecordsUsed();
            // Whatever the pass throws outside the key checks goes to the
            // data-lost handler; without one it stops the alter.
            auto answer = [&](const std::exception& E) {
                // Decides what becomes of a record whose keys failed; true means it is to be
                // dropped. Once StopAsking is set no further question is asked and the last
                // Continue stands.
                const auto* engine = dynamic_cast<const EVORKELEngineError*>(&E);
                if (engine != nullptr && engine->ErrorCode == vorkelcn::VORKEL_KEYVIOL) {
                    if (!Request.StopAsking) {
                        DoDataLost(AlterCauseKeyViolation, engine->ErrorIndexName, Request.Continue,
                                   Request.StopAsking);
                    }
                    return true;
                }
                // Rethrows the exception being handled, so this lambda may be called only from
                // inside a catch block.
                if (!OnDataLost) throw;
                if (!Request.StopAsking) DoDataLost(AlterCauseUnknown, {}, Request.Continue, Request.StopAsking);
                return false;
            };
            auto report = [&](int32_t Number) {
                // The product is taken in 64 bits, as Number * 100 leaves the 32-bit range from
                // record 21474837 on. The division needs no test for zero because the loops that
                // call this do not run when used is 0. With 200 records and a step of 5, the first
                // report comes at record 10.
                const auto percent = static_cast<uint16_t>(static_cast<int64_t>(Number) * 100 / used);
                if (percent >= reported + step) {
                    DoProgress(percent);
                    reported = percent;
                }
            };
            std::size_t keyBytes = 0;
            // Estimates the memory for one record: its key in each changed index plus one slot
            // number for sorting. Keys of 12 and 20 bytes give 20 + 28 = 48 with an 8-byte size_t.
            // Full-text keys are not counted.
            for (uint8_t p : changed) keyBytes += table.GetIndexDefinition(p)->KeySize + sizeof(std::size_t);
            std::vector<uint8_t> record;
            std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
            // Copies record Number into record when it is live.
            auto readLive = [&](int32_t Number) {
                TVORKELRecord* stored = GetStoredRecord(Number);
                const bool live = stored->Status() != vorkelcn::rsFree;
                // The bytes are copied so that the stored record can be given back at once;
                // PutRecord has to follow for free records as well.
                if (live) record.assign(stored->Buffer(), stored->Buffer() + stored->Size());
                PutRecord(stored);
                return live;
            };
            // The full-text keys are gathered as the records pass and written
            // in index order once the records dropped are known; a dropped
            // record has none left to delete.
            std::optional<TTextKeyGathering> textKeys;
            if (textChanged) textKeys.emplace(*this);
            const auto writeTextKeys = [&] {
                // After a stop nothing is written, since the saved index file is about to be put
                // back.
                if (!textKeys || !Request.Continue) return;
                std::vector<int32_t> gone = dropped;
                std::sort(gone.begin(), gone.end());
                textKeys->Forget(gone);
                textKeys->Write();
            };
            if (FitsBulkBuild(static_cast<uint64_t>(table.GetRecordCount()), keyBytes)) {
                // The changed indexes' keys are gathered in one pass and each
                // tree written bottom-up from them; the unique checks a pass
                // record by record makes are answered afterwards, in physical
                // order, from the sorted keys.
                std::vector<std::vector<uint8_t>> keys(changed.size());
                std::vector<int32_t> numbers;
                for (int32_t number = 1; number <= used && Request.Continue; ++number) {
                    if (readLive(number)) {
                        // Marks where this record's text keys begin, so that a failure part-way
                        // can take back just these.
                        const std::size_t textMark = textKeys ? textKeys->Count() : 0;
                        try {
                            for (std::size_t i = 0; i < changed.size(); ++i) {
                                SelectIndexPosition(changed[i]);
                                GetKeyValues(record.data(), key.data());
                                // Keys lie end to end without separators: slot s of index i starts
                                // at s * FKeySize and belongs to record numbers[s]. FKeySize is
                                // that of the index selected last, so SelectIndexPosition must
                                // come before each use.
                                keys[i].insert(keys[i].end(), key.data(), key.data() + FKeySize);
                            }
                            if (textChanged) BuildTextIndexKeys(record.data(), number);
                            // Must stay the last step of the try block. The catch block takes
                            // numbers.size() as the count of records whose keys are complete.
                            numbers.push_back(number);
                        } catch (const std::exception& E) {
                            // A record whose keys could not all be made is in no index.
                            for (std::size_t i = 0; i < changed.size(); ++i) {
                                SelectIndexPosition(changed[i]);
                                // Cuts each index back to the complete records, whether or not it
                                // had already received the failed record's key. With 3 complete
                                // records and 10-byte keys, 30 bytes remain.
                                keys[i].resize(numbers.size() * FKeySize);
                            }
                            if (textKeys) textKeys->Truncate(textMark);
                            if (answer(E) && Request.Continue) dropped.push_back(number);
                        }
                    }
                    report(number);
                }
                std::vector<std::vector<std::size_t>> orders(changed.size());
                std::vector<std::vector<std::size_t>> runs;
                std::vector<std::string> uniqueNames;
                for (std::size_t i = 0; i < changed.size() && Request.Continue; ++i) {
                    SelectIndexPosition(changed[i]);
                    // The order holds slots, that is indexes into numbers and keys, and not record
                    // numbers.
                    orders[i] = SortedKeyOrder(*this, keys[i], numbers, KeyLayout().PlainBytes);
                    if (FKeyUnique) {
                        // Both lists grow together and only for unique indexes, so their index
                        // differs from that of changed: if only the third changed index is unique,
                        // it is entry 0 here.
                        runs.push_back(EqualKeyRuns(*this, keys[i], orders[i]));
                        uniqueNames.push_back(FIndexName.empty() ? std::string("Primary") : FIndexName);
                    }
                }
                std::vector<bool> refused(numbers.size(), false);
                if (Request.Continue && !runs.empty()) {
                    for (const auto& [slot, index] : RefusedByUniqueKeys(runs, numbers.size())) {
                        if (!Request.StopAsking) {
                            DoDataLost(AlterCauseKeyViolation, uniqueNames[index], Request.Continue,
                                       Request.StopAsking);
                        }
                        // Leaves before marking, so the record at which the user stopped is not
                        // dropped.
                        if (!Request.Continue) break;
                        refused[slot] = true;
                        dropped.push_back(numbers[slot]);
                    }
                    // Records that failed while their keys were made came first, those refused by
                    // unique keys after them. Sorting merges both: 7, then 3 and 12, become 3, 7,
                    // 12.
                    std::sort(dropped.begin(), dropped.end());
                }
                for (std::size_t i = 0; i < changed.size() && Request.Continue; ++i) {
                    SelectIndexPosition(changed[i]);
                    std::vector<std::size_t>& order = orders[i];
                    // Only the order is thinned out. The key bytes and numbers stay where they
                    // are, so the slots that remain are still valid.
                    std::erase_if(order, [&](std::size_t Slot) { return refused[Slot]; });
                    WriteSortedKeys(*this, table, changed[i], keys[i], numbers, order);
                    // Swapping with an empty vector releases the memory before the next tree is
                    // written; clear would keep the capacity.
                    std::vector<uint8_t>().swap(keys[i]);
                }
                writeTextKeys();
            } else {
                for (int32_t number = 1; number <= used && Request.Continue; ++number) {
                    if (readLive(number)) {
                        const std::size_t textMark = textKeys ? textKeys->Count() : 0;
                        try {
                            // All unique indexes are checked before any key is inserted. If
                            // checking and inserting shared one loop, a record refused by the
                            // second index would leave its key in the first. Since records pass in
                            // ascending order, the lowest-numbered of several equal ones is kept.
                            for (uint8_t p : changed) {
                                SelectIndexPosition(p);
                                if (!FKeyUnique) continue;
                                GetKeyValues(record.data(), key.data());
                                if (KeyExists(key.data())) RaiseKeyViolation();
                            }
                            for (uint8_t p : changed) {
                                SelectIndexPosition(p);
                                GetKeyValues(record.data(), key.data());
                                InsertKey(key.data(), number);
                            }
                            if (textChanged) BuildTextIndexKeys(record.data(), number);
                        } catch (const std::exception& E) {
                            if (textKeys) textKeys->Truncate(textMark);
                            if (answer(E) && Request.Continue) dropped.push_back(number);
                        }
                    }
                    report(number);
                }
                writeTextKeys();
            }
        }
        FIndexPos = NoIndexChosen;
        // A stop by the user is no error: the old index file comes back and the call returns
        // normally, before a record is dropped or a definition written. Clearing the two flags
        // discards the text parameters set above, which do not belong to the restored file.
        if (!Request.Continue) {
            copy.Restore();
            FTextParamsRead = false;
            FTextParamsDirty = false;
            SelectIndexPosition(PhysicalOrder);
            return;
        }
        for (int32_t number : dropped) DropUnindexableRecord(number, changed, false);
        FIndexPos = NoIndexChosen;
        SelectIndexPosition(PhysicalOrder);
        AlterDefinitionsOnly(Request);
        if (!Request.SuppressBackups) {
            TVORKELEngineManager& manager = GetEngineManager();
            // The copy still holds the index file as it was before the alter, so it can serve as
            // the backup.
            copy.SaveAs(FDatabaseManager->Directory() + FTableName + manager.IndexBackupExtension());
        }
        // The steps need not meet 100: with a step of 30 the last report is 90, and this closes
        // the progress.
        if (reported != 100 && (!changed.empty() || textChanged)) DoProgress(100);
    } catch (...) {
        // The cursor's state is reset before the restore, so it is in order even when the restore
        // itself throws.
        FIndexPos = NoIndexChosen;
        FTextParamsRead = false;
        FTextParamsDirty = false;
        try {
            copy.Restore();
        } catch (...) {
            // The alter's own failure is the one reported.
        }
        // The inner handler has ended by now, so this rethrows the first exception and not one
        // from Restore.
        throw;
    }
}

}  // namespace vorkelen
