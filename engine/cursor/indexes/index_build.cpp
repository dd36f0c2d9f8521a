// Adding an index to a table with records: the definition is checked and
// added, then every live record gets its key in one pass in physical order.
// Records whose key breaks a new unique index are dropped from the table,
// but only once the whole pass has completed: a build that stops (an
// OnDataLost answer, or a failure without a handler) restores the index
// file from its copy and leaves the data and BLOB files untouched.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/cursor/btree/tree_bulk.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/indexes/index_copy.h"
#include "engine/storage/manager/errors/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

namespace {

constexpr int32_t MaxKeySize = 4106;
// Bytes of an index page buffer that are not keys, before three keys fit.
constexpr int32_t PageOverheadForKeys = 13;
constexpr uint8_t CauseUnknown = 0;
constexpr uint8_t CauseKeyViolation = 1;

}  // namespace

void TVORKELCursor::AddPrimaryIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                                    bool SendProgress, bool SendDataLost) {
    if (GetIsRemote()) return RemoteAddIndex(NewIndexDefinition, true, SendProgress, SendDataLost);
    AddIndex(NewIndexDefinition, true, SuppressKeyViolation);
}

void TVORKELCursor::AddSecondaryIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition,
                                      bool SuppressKeyViolation, bool SendProgress, bool SendDataLost) {
    if (GetIsRemote()) return RemoteAddIndex(NewIndexDefinition, false, SendProgress, SendDataLost);
    AddIndex(NewIndexDefinition, false, SuppressKeyViolation);
}

void TVORKELCursor::ComputeNewIndexKeySize(vorkelcn::TVORKELIndexDefinition& Definition, bool Primary) {
    int32_t keySize = 0;
    uint8_t count = 0;
    for (int16_t entry : Definition.KeyFields) {
        if (entry == 0) break;
        ++count;
        if (entry == vorkelcn::RecordIDFieldNum) {
            keySize += vorkelcn::RecordIDKeyPartSize;
        } else if (entry == vorkelcn::RecordHashFieldNum) {
            keySize += vorkelcn::RecordHashKeyPartSize;
        } else if (entry > 0) {
            const auto number = static_cast<uint16_t>(entry);
            const vorkelcn::TVORKELFieldDefinition* field =
                FRemoteTable ? FRemoteTable->FieldByNumber(number) : Table().GetFieldDefinitionByNumber(number);
            if (field != nullptr) keySize += vorkelcn::KeySizeOfType(field->DataType, field->DataSize) + 1;
        }
    }
    const int32_t pageLimit = (GetIndexPageSize() - PageOverheadForKeys) / 3;
    if (keySize > MaxKeySize || keySize > pageLimit || (!Primary && keySize == 0)) {
        RaiseCursorError(vorkelcn::VORKEL_INVALIDKEY, {}, Primary ? std::string("Primary") : Definition.IndexName);
    }
    if (Primary) Definition.KeyUnique = true;
    if (!Definition.KeyUnique) keySize += 4;
    Definition.KeySize = static_cast<uint16_t>(keySize);
    Definition.KeyFieldCount = count;
}

void TVORKELCursor::AddIndex(vorkelcn::TVORKELIndexDefinition& NewIndexDefinition, bool Primary,
                             bool SuppressKeyViolation) {
    CheckTransaction();
    CheckExclusive();
    CheckNotReadOnly();
    ComputeNewIndexKeySize(NewIndexDefinition, Primary);
    TVORKELTableManager& table = Table();
    TVORKELDatabaseManager& database = *table.GetDatabaseManager();

    TIndexFileCopy copy(table, database.Directory(), database.InMemory());
    if (Primary) table.AddPrimaryIndex(NewIndexDefinition);
    else table.AddSecondaryIndex(NewIndexDefinition);
    const uint8_t newPos = Primary ? PrimaryIndexPosition : table.GetIndexCount();

    const uint8_t previous = FIndexPos;
    FIndexPos = NoIndexChosen;
    bool completed = true;
    std::vector<int32_t> dropped;
    try {
        if (table.GetRecordCount() > 0) {
            bool keepGoing = true;
            bool stopAsking = false;
            const uint16_t step = GetProgressPercent();
            uint16_t reported = 0;
            SelectIndexPosition(newPos);
            const bool unique = FKeyUnique;
            const std::string indexName = Primary ? std::string("Primary") : FIndexName;
            const std::size_t keySize = FKeySize;
            // Runs Body for each physical record in turn: a key violation or
            // other failure goes to the data-lost handler, which decides whether
            // the record is dropped and the build goes on; progress is reported
            // as the pass moves.
            const auto forEachRecord = [&](const auto& Body) {
                for (int32_t number = 1; number <= table.GetPhysicalRecordsUsed(); ++number) {
                    try {
                        Body(number);
                    } catch (const EVORKELEngineError& E) {
                        if (E.ErrorCode == vorkelcn::VORKEL_KEYVIOL) {
                            if (!stopAsking) {
                                DoDataLost(CauseKeyViolation, E.ErrorIndexName.empty() ? indexName : E.ErrorIndexName,
                                           keepGoing, stopAsking);
                            }
                            if (keepGoing) dropped.push_back(number);
                        } else {
                            // Without a handler a failure that is no data case stops the build.
                            if (!OnDataLost) throw;
                            if (!stopAsking) DoDataLost(CauseUnknown, {}, keepGoing, stopAsking);
                        }
                    } catch (const std::exception&) {
                        if (!OnDataLost) throw;
                        if (!stopAsking) DoDataLost(CauseUnknown, {}, keepGoing, stopAsking);
                    }
                    if (!keepGoing) break;
                    const int32_t used = table.GetPhysicalRecordsUsed();
                    const auto percent = static_cast<uint16_t>(static_cast<int64_t>(number) * 100 / used);
                    if (percent >= reported + step) {
                        DoProgress(percent);
                        reported = percent;
                    }
                }
            };
            // Keys that fit in memory are gathered and written bottom-up; past
            // that each record's key is inserted in turn.
            if (FitsBulkBuild(static_cast<uint64_t>(table.GetRecordCount()), keySize)) {
                // Every live record's key, gathered in physical order; the tree is
                // written from them in key order once the pass is through.
                std::vector<uint8_t> keys;
                std::vector<int32_t> numbers;
                keys.reserve(static_cast<std::size_t>(table.GetRecordCount()) * keySize);
                numbers.reserve(static_cast<std::size_t>(table.GetRecordCount()));
                // The records come in long runs of the data file past the block
                // cache (those it holds, through it): one pass that reads each once.
                std::vector<uint8_t> record;
                forEachRecord([&](int32_t number) {
                    if (!ReadRecordOfPass(*this, number, table.GetPhysicalRecordsUsed(), record)) return;
                    keys.resize(keys.size() + keySize);
                    try {
                        GetKeyValues(record.data(), keys.data() + keys.size() - keySize);
                    } catch (...) {
                        keys.resize(keys.size() - keySize);
                        throw;
                    }
                    numbers.push_back(number);
                });
                std::vector<std::size_t> order;
                if (keepGoing) {
                    order = SortedKeyOrder(*this, keys, numbers, KeyLayout().PlainBytes);
                    const uint8_t* base = keys.data();
                    if (unique) {
                        // A key equal to one of a record before it in physical order
                        // breaks the index; those are answered for in physical order.
                        std::vector<std::size_t> kept;
                        std::vector<int32_t> violating;
                        kept.reserve(order.size());
                        for (std::size_t i = 0; i < order.size(); ++i) {
                            if (!kept.empty() && CompareKeys(base + kept.back() * keySize, base + order[i] * keySize,
                                                             static_cast<uint16_t>(keySize)) == 0) {
                                violating.push_back(numbers[order[i]]);
                            } else {
                                kept.push_back(order[i]);
                            }
                        }
                        std::sort(violating.begin(), violating.end());
                        for (int32_t number : violating) {
                            if (!SuppressKeyViolation && !stopAsking) {
                                DoDataLost(CauseKeyViolation, indexName, keepGoing, stopAsking);
                            }
                            if (!keepGoing) break;
                            dropped.push_back(number);
                        }
                        std::sort(dropped.begin(), dropped.end());
                        order = std::move(kept);
                    }
                }
                if (keepGoing) WriteSortedKeys(*this, table, newPos, keys, numbers, order);
            } else {
                std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
                forEachRecord([&](int32_t number) {
                    TVORKELRecord* record = GetStoredRecord(number);
                    const bool live = record->Status() != vorkelcn::rsFree;
                    if (live) GetKeyValues(record->Buffer(), key.data());
                    PutRecord(record);
                    if (live) {
                        if (!unique) {
                            InsertKey(key.data(), number);
                        } else if (KeyExists(key.data())) {
                            if (!SuppressKeyViolation) RaiseKeyViolation();
                            dropped.push_back(number);
                        } else {
                            InsertKey(key.data(), number);
                        }
                    }
                });
            }
            completed = keepGoing;
            if (completed && reported != 100) DoProgress(100);
        }
        if (completed) {
            for (int32_t number : dropped) DropUnindexableRecord(number, {newPos}, false);
            FIndexPos = NoIndexChosen;
            table.UpdateIndexDefinition(newPos, table.GetIndexDefinition(newPos));
            table.FlushBuffers(false, true, true, dropped.empty() ? false : GetBlobFieldCount() > 0, false);
        } else {
            copy.Restore();
        }
    } catch (...) {
        FIndexPos = NoIndexChosen;
        try {
            copy.Restore();
        } catch (...) {
            // The build's own failure is the one reported.
        }
        try {
            if (previous != NoIndexChosen && previous <= table.GetIndexCount()) SelectIndexPosition(previous);
        } catch (...) {
        }
        throw;
    }
    FIndexPos = NoIndexChosen;
    ClearRange();
    SelectIndexPosition(previous == NoIndexChosen ? PrimaryIndexPosition : previous);
    UpdateFiltersInEffect();
    RefreshRangeAndFilters();
    SetToBegin();
}

void TVORKELCursor::DropUnindexableRecord(int32_t RecordNumber, const std::vector<uint8_t>& SkipPositions,
                                          bool SkipTextIndex) {
    const uint8_t previous = FIndexPos;
    TVORKELRecord* record = GetStoredRecord(RecordNumber);
    try {
        if (record->Status() == vorkelcn::rsFree) {
            PutRecord(record);
            return;
        }
        std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
        const uint8_t count = GetIndexCount();
        for (uint8_t index = 0; index <= count; ++index) {
            if (std::find(SkipPositions.begin(), SkipPositions.end(), index) != SkipPositions.end()) continue;
            SelectIndexPosition(index);
            GetKeyValues(record->Buffer(), key.data());
            DeleteKey(key.data());
        }
        DecTotalRecordCount();
        uint8_t* buffer = record->Buffer();
        if (GetBlobFieldCount() > 0) {
            DeleteAllBlobs(buffer);
            if (!SkipTextIndex) DeleteTextIndexKeys(buffer);
            UpdateBlobSignatures(buffer, true);
            WriteDirtyBlobs();
            UpdateBlobBlocks(buffer, false, true);
            FreeAllBlobs(false, false);
        } else if (!SkipTextIndex) {
            DeleteTextIndexKeys(buffer);
        }
        FreeRecordSlot(record);
    } catch (...) {
        PutRecord(record);
        throw;
    }
    PutRecord(record);
    if (previous == NoIndexChosen) FIndexPos = NoIndexChosen;
    else SelectIndexPosition(previous);
}

}  // namespace vorkelen
