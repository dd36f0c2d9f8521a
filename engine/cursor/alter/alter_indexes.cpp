// The two lighter ways of AlterTable: the changed indexes rebuilt in place
// (the index file saved first and put back when the rebuild stops), and
// the definitions and header alone. Records that break a new unique index
// leave the table only once the whole pass has completed.
#include <algorithm>
#include <array>
#include <vector>

#include "engine/cursor/alter/alter_request.h"
#include "engine/cursor/indexes/index_copy.h"
#include "engine/storage/manager/engine_error.h"
#include "engine/storage/manager/engine_manager.h"
#include "engine/storage/os/error_codes.h"

namespace vorkelen {

void TVORKELCursor::AlterDefinitionsOnly(TAlterRequest& Request) {
    TVORKELTableManager& table = Table();
    for (uint16_t i = 1; i <= Request.FieldCount; ++i) {
        table.UpdateFieldDefinitionByPos(i, Request.FieldDefinitions[i - 1]);
    }
    for (uint8_t p = 0; p <= Request.IndexCount; ++p) table.UpdateIndexDefinition(p, Request.IndexDefinitions[p]);
    table.UpdateDataHeader(Request.LocaleID, Request.UserMajorVersion, Request.UserMinorVersion, Request.Encrypted,
                           Request.Password, Request.Description, Request.IndexPageSize, Request.BlobBlockSize,
                           Request.LastAutoIncValue);
    table.FlushBuffers(false, true, true, false, false);
}

void TVORKELCursor::AlterIndexRebuild(TAlterRequest& Request) {
    TVORKELTableManager& table = Table();
    TVORKELDatabaseManager& work = *Request.WorkDatabase;
    TIndexFileCopy copy(table, work.Directory(), work.InMemory());
    try {
        // Removed positions first, highest first; then each changed or new
        // position gets its new, empty tree.
        const uint8_t oldCount = table.GetIndexCount();
        for (int32_t p = oldCount; p > Request.IndexCount; --p) {
            DeleteIndexByPos(static_cast<uint8_t>(p), false, true);
        }
        table.SetIndexCount(Request.IndexCount);
        std::vector<uint8_t> changed;
        auto reinstall = [&](uint8_t Position) {
            FIndexPos = NoIndexChosen;
            SelectIndexPosition(Position);
            FreeIndexPages();
            FIndexPos = NoIndexChosen;
            Request.IndexDefinitions[Position]->IndexChanged = true;
            table.SetIndexDefinition(Position, Request.IndexDefinitions[Position]);
        };
        for (uint8_t p = 0; p <= Request.IndexCount; ++p) {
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
            std::vector<uint8_t> record;
            std::array<uint8_t, vorkelcn::MaxKeyBufferSize> key{};
            for (int32_t number = 1; number <= used && Request.Continue; ++number) {
                TVORKELRecord* stored = GetStoredRecord(number);
                const bool live = stored->Status() != vorkelcn::rsFree;
                if (live) record.assign(stored->Buffer(), stored->Buffer() + stored->Size());
                PutRecord(stored);
                if (live) {
                    try {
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
                    } catch (const EVORKELEngineError& E) {
                        if (E.ErrorCode == vorkelcn::VORKEL_KEYVIOL) {
                            if (!Request.StopAsking) {
                                DoDataLost(AlterCauseKeyViolation, E.ErrorIndexName, Request.Continue,
                                           Request.StopAsking);
                            }
                            if (Request.Continue) dropped.push_back(number);
                        } else {
                            // Without a handler a failure that is no data case stops the alter.
                            if (!OnDataLost) throw;
                            if (!Request.StopAsking) {
                                DoDataLost(AlterCauseUnknown, {}, Request.Continue, Request.StopAsking);
                            }
                        }
                    } catch (const std::exception&) {
                        if (!OnDataLost) throw;
                        if (!Request.StopAsking) {
                            DoDataLost(AlterCauseUnknown, {}, Request.Continue, Request.StopAsking);
                        }
                    }
                }
                const auto percent = static_cast<uint16_t>(static_cast<int64_t>(number) * 100 / used);
                if (percent >= reported + step) {
                    DoProgress(percent);
                    reported = percent;
                }
            }
        }
        FIndexPos = NoIndexChosen;
        if (!Request.Continue) {
            copy.Restore();
            FTextParamsRead = false;
            FTextParamsDirty = false;
            SelectIndexPosition(PhysicalOrder);
            return;
        }
        for (int32_t number : dropped) DropUnindexableRecord(number, changed, textChanged);
        FIndexPos = NoIndexChosen;
        SelectIndexPosition(PhysicalOrder);
        AlterDefinitionsOnly(Request);
        if (!Request.SuppressBackups) {
            TVORKELEngineManager& manager = GetEngineManager();
            copy.SaveAs(FDatabaseManager->Directory() + FTableName + manager.IndexBackupExtension());
        }
        if (reported != 100 && (!changed.empty() || textChanged)) DoProgress(100);
    } catch (...) {
        FIndexPos = NoIndexChosen;
        FTextParamsRead = false;
        FTextParamsDirty = false;
        try {
            copy.Restore();
        } catch (...) {
            // The alter's own failure is the one reported.
        }
        throw;
    }
}

}  // namespace vorkelen
